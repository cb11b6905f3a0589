#pragma once

#include "model/BackgroundStyle.h"

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QUrl>

#include <optional>

namespace ombrix::render {

class DesktopWallpaperStore;

// The wallpaper behind every frame, for the editor's background view and the export
// alike: one renderer, so the export shows the picture the user picked.
//
// Sizes are points; `pixelRatio` device pixels per point (an export asks at its
// output size with ratio 1, so an output pixel is a point). Lengths the look gives
// in points (ribbon blur, grain pitch and dots) follow the ratio; fractions of the
// longer side follow the size. Every function is thread safe and never throws.
namespace DesktopBackgroundRenderer {

// The background of `style` rendered once at width x height points (each side
// truncated to whole points, at least 2): a premultiplied ARGB32 image of
// sides x ratio pixels whose device pixel ratio is `pixelRatio`, converted to
// `format` when another is asked (an export asks for the RGB32 it draws from, so the
// cache holds the one picture it keeps instead of a second of another format). Nothing
// for "none" and for a size or ratio that is not finite, not positive or absurd.
//
// Results come from one process-wide cache (style, custom image path, size and
// modification time, pixel size, ratio, grain, format): repeated and concurrent calls
// for the same background render once and share one image. Callers reuse the image
// for every frame; it is never modified afterwards.
//
// The custom image is read here (off the GUI thread is the caller's business): an
// unreadable, oversized or non-image file draws the dark "custom" fallback gradient.
std::optional<QImage> makeImage(model::BackgroundStyle style, const std::optional<QUrl> &customImage, double width,
    double height, qreal pixelRatio = 1, bool grain = true,
    QImage::Format format = QImage::Format_ARGB32_Premultiplied);

// makeImage() that, when the process has not made the picture yet, reads it from
// `store`, where an earlier process kept it, and keeps there what it draws (written
// after the picture is handed out; a custom image that could not be read is not kept).
std::optional<QImage> makeImage(const DesktopWallpaperStore &store, model::BackgroundStyle style,
    const std::optional<QUrl> &customImage, double width, double height, qreal pixelRatio = 1, bool grain = true,
    QImage::Format format = QImage::Format_ARGB32_Premultiplied);

// The name under which makeImage() keeps a picture in a store: everything that decides
// its pixels (the style, the custom image's path, size and modification time, the
// sides, ratio, grain and format, the render version and the drawing library's
// version). Empty when nothing would be drawn.
QByteArray storedName(model::BackgroundStyle style, const std::optional<QUrl> &customImage, double width, double height,
    qreal pixelRatio = 1, bool grain = true, QImage::Format format = QImage::Format_ARGB32_Premultiplied);

// The picture an export of `size` output pixels draws its frames on: ratio 1, with
// grain, in RGB32; through `store` when one is given.
std::optional<QImage> exportImage(model::BackgroundStyle style, const std::optional<QUrl> &customImage, QSize size,
    const DesktopWallpaperStore *store = nullptr);

// Draws the background straight into `target` of `painter`, for when no image is at
// hand (makeImage gave nothing). "none" clears the target. Uncached: a whole render
// per call.
void draw(QPainter &painter, model::BackgroundStyle style, const std::optional<QUrl> &customImage, const QRectF &target,
    bool grain = true);

// How many backgrounds makeImage has rendered (cache misses) in this process.
int renderCount();

} // namespace DesktopBackgroundRenderer
} // namespace ombrix::render
