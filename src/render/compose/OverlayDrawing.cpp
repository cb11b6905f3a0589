#include "render/compose/OverlayDrawing.h"

#include "render/compose/ImageBlocks.h"
#include "render/compose/OffscreenLayer.h"
#include "render/compose/PersonSegmentation.h"
#include "render/compose/RoundedClipPath.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ombrix::render {

using model::VideoOverlayClip;

QRectF overlayRect(const VideoOverlayClip &clip, const QRectF &canvas, double faceCamScale)
{
    const double k
        = clip.mediaKind == VideoOverlayClip::MediaKind::video && faceCamScale < 1 ? std::max(faceCamScale, 0.1) : 1.0;
    const QRectF &n = clip.normalizedFrame;
    const double cx = canvas.left() + canvas.width() * (n.x() + n.width() / 2);
    const double cy = canvas.top() + canvas.height() * (n.y() + n.height() / 2);
    const double w = canvas.width() * n.width() * k;
    const double h = canvas.height() * n.height() * k;
    return QRectF(cx - w / 2, cy - h / 2, w, h);
}

void drawOverlayBorder(
    QPainter &painter, const VideoOverlayClip::BorderStyle &style, const QRectF &rect, double cornerRadius)
{
    using Kind = VideoOverlayClip::BorderStyle::Kind;
    QColor color;
    double width = 0;
    double inset = 0.5;
    switch (style.kind) {
    case Kind::none:
    case Kind::softShadow:
        return;
    case Kind::thinWhite:
        color = QColor::fromRgbF(1, 1, 1, 0.55f);
        width = 1.0;
        break;
    case Kind::thickWhite:
        color = QColor::fromRgbF(1, 1, 1, 0.85f);
        width = 3.0;
        break;
    case Kind::colored:
        color = srgbColor(style.color);
        width = 2.0;
        break;
    case Kind::glowRing:
        color = QColor::fromRgbF(1, 1, 1, 0.75f);
        width = 1.5;
        inset = 0.75;
        break;
    }
    const QPainterPath path = roundedClipPath(rect.adjusted(inset, inset, -inset, -inset), cornerRadius);
    const QPen pen(color, width);
    if (style.kind == Kind::glowRing) {
        // The glow belongs to the ring alone: drawn on a layer of its own.
        constexpr double kGlowBlur = 12;
        OffscreenLayer layer(blurBounds(path.boundingRect().adjusted(-width, -width, width, width), kGlowBlur),
            devicePixelRatio(painter));
        layer.painter().strokePath(path, pen);
        layer.addShadow(QColor::fromRgbF(1, 1, 1, 0.55f), kGlowBlur);
        layer.drawInto(painter);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(path, pen);
    painter.restore();
}

// What an overlay's rectangle and radius draw around its picture, made once.
struct OverlayRenderer::Decor {
    QRect area; // the picture's pixels: the rectangle aligned outward, on the canvas
    QImage mask; // the rounded shape's coverage over `area`
    QPoint underOrigin;
    QImage under; // shadow and plate
};

OverlayRenderer::OverlayRenderer(std::shared_ptr<PersonSegmenter> segmenter)
    : m_segmenter(std::move(segmenter))
{
}

OverlayRenderer::~OverlayRenderer() = default;

std::shared_ptr<const OverlayRenderer::Decor> OverlayRenderer::decor(const QRectF &rect, double radius) const
{
    const auto eighth = [](double v) { return std::isfinite(v) ? qint64(std::llround(v * 8)) : 0; };
    const auto key = std::make_tuple(
        eighth(rect.x()), eighth(rect.y()), eighth(rect.width()), eighth(rect.height()), eighth(std::max(radius, 0.0)));
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_decor.find(key); found != m_decor.end())
            return found->second;
    }
    // Built from the key's values, so a picture never depends on which worker asked first.
    const QRectF r(std::get<0>(key) / 8.0, std::get<1>(key) / 8.0, std::get<2>(key) / 8.0, std::get<3>(key) / 8.0);
    const double corner = radius >= 999 ? radius : std::get<4>(key) / 8.0;
    auto made = std::make_shared<Decor>();
    const QPainterPath shape = roundedClipPath(r, corner);
    made->area = r.toAlignedRect();
    if (!made->area.isEmpty() && qint64(made->area.width()) * made->area.height() <= 64ll * 1024 * 1024) {
        made->mask = QImage(made->area.size(), QImage::Format_ARGB32_Premultiplied);
        made->mask.fill(Qt::transparent);
        QPainter p(&made->mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-QPointF(made->area.topLeft()));
        p.fillPath(shape, Qt::white);
    }
    const RoundedShape rounded = roundedClipShape(r, corner);
    const QPointF drop(0, kOverlayShadowDrop);
    const QRect under = blurBounds(rounded.rect, kOverlayShadowBlur, drop).united(r).toAlignedRect();
    if (!under.isEmpty() && qint64(under.width()) * under.height() <= 64ll * 1024 * 1024) {
        made->underOrigin = under.topLeft();
        made->under = QImage(under.size(), QImage::Format_ARGB32_Premultiplied);
        made->under.fill(Qt::transparent);
        QPainter p(&made->under);
        p.translate(-QPointF(under.topLeft()));
        drawDropShadow(p, rounded.rect, rounded.radius, kOverlayShadowOpacity, kOverlayShadowBlur, drop);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(shape, QColor::fromRgbF(0, 0, 0, float(kOverlayPlateAlpha)));
    }
    std::lock_guard lock(m_mutex);
    if (m_decor.size() >= 16)
        m_decor.clear();
    return m_decor.emplace(key, std::move(made)).first->second;
}

QImage OverlayRenderer::contentPicture(const OverlayFrame &frame, QRectF *sourceRect) const
{
    QImage picture = frame.picture ? frame.picture->image : QImage();
    if (picture.isNull())
        return picture;
    const VideoOverlayClip &clip = frame.clip;
    if (clip.mediaKind == VideoOverlayClip::MediaKind::video && clip.backgroundBlur > 0 && m_segmenter)
        picture = blurBackground(picture, clip.backgroundBlur, m_segmenter->personMask(picture));
    if (sourceRect)
        *sourceRect = cropSourceRect(QSizeF(picture.size()), frame.crop);
    return picture;
}

void OverlayRenderer::drawOne(QPainter &painter, const OverlayFrame &frame, const QRectF &rect) const
{
    const VideoOverlayClip &clip = frame.clip;
    QRectF source;
    const QImage picture = contentPicture(frame, &source);
    if (picture.isNull() || !(rect.width() > 0) || !(rect.height() > 0))
        return;
    const std::shared_ptr<const Decor> d = decor(rect, clip.cornerRadius);
    if (!d->under.isNull())
        painter.drawImage(d->underOrigin, d->under);
    if (d->mask.isNull())
        return;

    // The picture on a scratch layer of the rectangle's pixels, then cut to the shape.
    thread_local QImage scratch;
    if (scratch.size() != d->area.size())
        scratch = QImage(d->area.size(), QImage::Format_ARGB32_Premultiplied);
    if (scratch.isNull())
        return;
    scratch.fill(Qt::transparent);
    {
        QPainter p(&scratch);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(-QPointF(d->area.topLeft()));
        p.translate(rect.center());
        if (clip.rotationRadians != 0 && std::isfinite(clip.rotationRadians))
            p.rotate(-clip.rotationRadians * 180 / std::numbers::pi); // counter-clockwise on screen
        if (clip.mirrored)
            p.scale(-1, 1);
        const QRectF local(-rect.width() / 2, -rect.height() / 2, rect.width(), rect.height());
        p.drawImage(aspectRect(clip.mediaKind, source.size(), local), picture, source);
        p.setTransform(QTransform());
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(QPoint(0, 0), d->mask);
    }
    painter.drawImage(d->area.topLeft(), scratch);
}

void OverlayRenderer::drawOverlays(
    QPainter &painter, const OverlayFrames &frames, const QRectF &canvas, double faceCamScale) const
{
    for (const OverlayFrame &frame : frames)
        drawOne(painter, frame, overlayRect(frame.clip, canvas, faceCamScale));
}

void OverlayRenderer::drawBorders(
    QPainter &painter, const OverlayFrames &frames, const QRectF &canvas, double faceCamScale) const
{
    for (const OverlayFrame &frame : frames) {
        if (frame.picture && !frame.picture->image.isNull())
            drawOverlayBorder(painter, frame.clip.borderStyle, overlayRect(frame.clip, canvas, faceCamScale),
                frame.clip.cornerRadius);
    }
}

} // namespace ombrix::render
