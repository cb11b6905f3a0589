/*
 * Works out how large overlay pictures need to be from the rectangle they are drawn in at scale 1,
 * and brings stills down to that size; unusable geometry falls back to a one-pixel side for images
 * and to the limit for videos.
 */
#include "render/frames/OverlayPictureFit.h"

#include "render/compose/OverlayDrawing.h"

#include <algorithm>
#include <cmath>

namespace ombrix::render {

using model::VideoOverlayClip;

QSize overlayImageFit(const VideoOverlayClip &clip, QSize canvas)
{
    const QRectF r = overlayRect(clip, QRectF(QPointF(0, 0), QSizeF(canvas)), 1);
    double w = r.width();
    double h = r.height();
    if (clip.sourceCropRect && clip.sourceCropRect->width() > 0 && clip.sourceCropRect->height() > 0) {
        // A crop shows only part of the picture, so the whole must be larger: 400 wide with a crop
        // width of 0.5 needs 800, which `side` makes 801. Crops above 1 count as 1.
        w /= std::min(1.0, clip.sourceCropRect->width());
        h /= std::min(1.0, clip.sourceCropRect->height());
    }
    const auto side = [](double v) { return std::isfinite(v) ? int(std::clamp(std::ceil(v) + 1, 1.0, 16384.0)) : 1; };
    return QSize(side(w), side(h));
}

QSize overlayVideoFit(const VideoOverlayClip &clip, QSize natural, QSize canvas, QSize limit)
{
    const bool cropped = clip.autoFrameFaceCam
        || (clip.sourceCropRect && clip.sourceCropRect->width() > 0 && clip.sourceCropRect->height() > 0);
    if (cropped || natural.isEmpty())
        return limit;
    const QSizeF size(natural);
    const QRectF r = overlayRect(clip, QRectF(QPointF(0, 0), QSizeF(canvas)), 1);
    // The larger ratio covers both sides: 1600x800 in a 400x400 rectangle gives max(0.25, 0.5), so
    // 800x400.
    const double k = std::max(r.width() / size.width(), r.height() / size.height());
    if (!std::isfinite(k) || !(k > 0))
        return limit;
    QSize fit(int(std::ceil(size.width() * k)), int(std::ceil(size.height() * k)));
    if (!limit.isEmpty())
        fit = fit.boundedTo(limit);
    return fit.expandedTo(QSize(1, 1));
}

QImage fittedOverlayStill(QImage image, QSize fit)
{
    // Premultiplied before scaling, so that the colour of transparent pixels does not bleed into
    // the edges.
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.width() > fit.width() || image.height() > fit.height())
        image = image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace ombrix::render
