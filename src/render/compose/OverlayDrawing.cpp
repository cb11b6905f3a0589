/*
 * Draws video and image overlays with their shadow, plate, rounded shape and border onto a canvas.
 * For each frame overlayRect gives the rectangle, decor supplies the shape's mask and what lies
 * beneath it, and the picture is blended through that mask; drawBorders does the strokes in a
 * separate pass over the same rectangles. Masks, shadows and borders are cached by size, radius
 * and position within a pixel, in eighths, and shared between threads under one mutex. Where the
 * painter is a plain 32-bit image the pixels are blended directly, run by run; otherwise QPainter
 * draws them.
 */
#include "render/compose/OverlayDrawing.h"

#include "render/compose/ImageBlocks.h"
#include "render/compose/OffscreenLayer.h"
#include "render/compose/PersonSegmentation.h"
#include "render/compose/RoundedClipPath.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace ombrix::render {

using model::VideoOverlayClip;

namespace {

// The painter's image, when writing its pixels directly gives what drawing through
// the painter would: a 32-bit raster image without transform, clip, opacity or
// another composition mode. The raster engine draws at once, so direct writes and
// painter calls may follow each other.
QImage *directTarget(QPainter &painter)
{
    // Each test below rules out a painter state that direct writes would ignore; a caller that
    // gets null has to draw through the painter.
    QPaintDevice *device = painter.device();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    auto *image = static_cast<QImage *>(device);
    if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    if (!painter.deviceTransform().isIdentity() || painter.hasClipping() || painter.opacity() != 1
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    return image;
}

// Each channel of a premultiplied pixel times a / 255, rounded.
inline quint32 byteMul(quint32 x, quint32 a)
{
    // Two channels are multiplied at once, each in its own 16 bits, where 255 * 255 still fits.
    // Adding the product's high byte and 128 before the shift divides by 255 with rounding: 200 *
    // 128 = 25600, plus 100 plus 128 is 25828, which gives 100.
    quint32 t = (x & 0xff00ff) * a;
    t = ((t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return x | t;
}

// Source-over for premultiplied pixels. No channel can carry into the next one, since a source
// channel is at most a and the scaled target at most 255 - a: white at alpha 128 over opaque white
// is 128 + 127 = 255.
inline quint32 over(quint32 source, quint32 target)
{
    const quint32 a = source >> 24;
    if (a == 255)
        return source;
    if (a == 0)
        return target;
    return source + byteMul(target, 255 - a);
}

// A run of one row's pixels that are not transparent: [x0, x1), opaque throughout or
// nowhere.
struct Run {
    int y = 0;
    int x0 = 0;
    int x1 = 0;
    bool opaque = false;
};
using Runs = std::vector<Run>;

// The runs of a premultiplied image's pixels that show: drawing only them gives what
// drawing the whole image gives, and the shadows, masks and borders drawn over and
// over are mostly transparent.
Runs runsOf(const QImage &image)
{
    Runs runs;
    // A null image has another format as well and gets no runs, so blending it draws nothing.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        return runs;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        for (int x = 0; x < image.width();) {
            const quint32 a = row[x] >> 24;
            if (a == 0) {
                ++x;
                continue;
            }
            const bool opaque = a == 255;
            const int x0 = x;
            // The run ends at a transparent pixel and also where opaque turns to partly covered or
            // back. Alphas 0, 0, 128, 255, 255, 0 give [2, 3) not opaque and [3, 5) opaque.
            while (x < image.width() && (row[x] >> 24) != 0 && ((row[x] >> 24) == 255) == opaque)
                ++x;
            runs.push_back(Run { y, x0, x, opaque });
        }
    }
    return runs;
}

// `source` (premultiplied, its runs `runs`) over `target` with its top-left at `at`.
void blendRuns(QImage &target, QPoint at, const QImage &source, const Runs &runs)
{
    // The runs must have been made from this same source, because its pixels are read without a
    // further check against its size.
    for (const Run &run : runs) {
        const int y = run.y + at.y();
        if (y < 0 || y >= target.height())
            continue;
        const int x0 = std::max(run.x0 + at.x(), 0);
        const int x1 = std::min(run.x1 + at.x(), target.width());
        if (x0 >= x1)
            continue;
        auto *out = reinterpret_cast<quint32 *>(target.scanLine(y));
        // Moved back by at.x() so that one x indexes both rows. With at.x() = -3 the run [2, 5) is
        // clipped to [0, 2) on the target, and in[0] is the source's pixel 3.
        const auto *in = reinterpret_cast<const quint32 *>(source.constScanLine(run.y)) - at.x();
        if (run.opaque) {
            std::memcpy(out + x0, in + x0, size_t(x1 - x0) * sizeof(quint32));
            continue;
        }
        for (int x = x0; x < x1; ++x)
            out[x] = over(in[x], out[x]);
    }
}

// `picture` (32-bit, premultiplied or opaque) over `target` with its top-left at
// `at`, its alpha scaled by the coverage `mask` (its runs `runs`) whose top-left is
// at `maskAt`; nothing outside the picture.
void blendMasked(QImage &target, QPoint at, const QImage &picture, QPoint maskAt, const QImage &mask, const Runs &runs)
{
    const bool opaqueSource = picture.format() == QImage::Format_RGB32;
    // The picture's rectangle cut to the target; runs are clipped to it, so neither image is read
    // or written outside its pixels.
    const int left = std::max(at.x(), 0);
    const int right = std::min(at.x() + picture.width(), target.width());
    const int top = std::max(at.y(), 0);
    const int bottom = std::min(at.y() + picture.height(), target.height());
    for (const Run &run : runs) {
        const int y = run.y + maskAt.y();
        if (y < top || y >= bottom)
            continue;
        const int x0 = std::max(run.x0 + maskAt.x(), left);
        const int x1 = std::min(run.x1 + maskAt.x(), right);
        if (x0 >= x1)
            continue;
        auto *out = reinterpret_cast<quint32 *>(target.scanLine(y));
        const auto *in = reinterpret_cast<const quint32 *>(picture.constScanLine(y - at.y())) - at.x();
        if (run.opaque) {
            if (opaqueSource) {
                // The top byte of an RGB32 pixel is not dependable as alpha, so it is set to 255
                // before the pixel is stored or scaled.
                for (int x = x0; x < x1; ++x)
                    out[x] = in[x] | 0xff000000u;
            } else {
                for (int x = x0; x < x1; ++x)
                    out[x] = over(in[x], out[x]);
            }
            continue;
        }
        const auto *cover = reinterpret_cast<const quint32 *>(mask.constScanLine(run.y)) - maskAt.x();
        for (int x = x0; x < x1; ++x) {
            const quint32 px = opaqueSource ? (in[x] | 0xff000000u) : in[x];
            // Coverage scales the whole premultiplied pixel, alpha included, before it goes over
            // the target; this is what smooths the shape's edge.
            out[x] = over(byteMul(px, cover[x] >> 24), out[x]);
        }
    }
}

} // namespace

QRectF overlayRect(const VideoOverlayClip &clip, const QRectF &canvas, double faceCamScale)
{
    // Only video shrinks, never below a tenth, and a scale of 1 or more (or NaN) leaves the full
    // size.
    const double k
        = clip.mediaKind == VideoOverlayClip::MediaKind::video && faceCamScale < 1 ? std::max(faceCamScale, 0.1) : 1.0;
    const QRectF &n = clip.normalizedFrame;
    // The scale is applied about the centre, which stays in place. On a canvas 1000 wide, x 0.5
    // and width 0.2 put the centre at 600; at scale 0.5 the overlay runs from 550 to 650 instead
    // of 500 to 700.
    const double cx = canvas.left() + canvas.width() * (n.x() + n.width() / 2);
    const double cy = canvas.top() + canvas.height() * (n.y() + n.height() / 2);
    const double w = canvas.width() * n.width() * k;
    const double h = canvas.height() * n.height() * k;
    return QRectF(cx - w / 2, cy - h / 2, w, h);
}

QRectF overlayRect(const OverlayFrame &frame, const QRectF &canvas, double faceCamScale)
{
    // A frame's own displayScale replaces faceCamScale altogether; the two are not multiplied.
    if (!frame.displayScale)
        return overlayRect(frame.clip, canvas, faceCamScale);
    VideoOverlayClip clip = frame.clip;
    clip.mediaKind = VideoOverlayClip::MediaKind::video; // scaled whatever its kind
    return overlayRect(clip, canvas, *frame.displayScale);
}

void drawOverlayBorder(
    QPainter &painter, const VideoOverlayClip::BorderStyle &style, const QRectF &rect, double cornerRadius)
{
    using Kind = VideoOverlayClip::BorderStyle::Kind;
    QColor color;
    double width = 0;
    // The stroke is centred on the path, so an inset of half its width keeps its outer edge on the
    // rectangle. The 1 and 1.5 wide strokes do so, while width 3 at inset 0.5 reaches 1 outside.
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
        // The bounds need room for the stroke and the glow's full reach, since the layer cuts off
        // what falls outside them.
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
    // Measured, like underOrigin, from the whole pixel that decor takes off the rectangle's
    // position, so both need `shift` added before drawing.
    QRect area; // the picture's pixels: the rectangle aligned outward, on the canvas
    QImage mask; // the rounded shape's coverage over `area`
    QPoint underOrigin;
    QImage under; // shadow and plate
    QImage underFringe; // the same without what an opaque picture filling the shape hides
    // The pixels of each that show.
    Runs maskRuns;
    Runs underRuns;
    Runs fringeRuns;
};

// The origin is relative in the same way as in Decor. The image stays null where the bounds are
// empty or too large.
struct OverlayRenderer::Border {
    QPoint origin;
    QImage image;
    Runs runs; // its pixels that show
};

// The segmenter may be null; a clip's background blur is then skipped and the rest is drawn as
// usual.
OverlayRenderer::OverlayRenderer(std::shared_ptr<PersonSegmenter> segmenter)
    : m_segmenter(std::move(segmenter))
{
}

OverlayRenderer::~OverlayRenderer() = default;

namespace {

qint64 eighthOf(double v)
{
    return std::isfinite(v) ? qint64(std::llround(v * 8)) : 0;
}

// The whole pixels of a position in eighths, and the eighths left within the pixel.
std::pair<int, qint64> pixelAndPhase(double v)
{
    const qint64 e = eighthOf(v);
    // Division rounded down, so the phase is 0 to 7 for negative positions too: -0.375 is -3
    // eighths, which gives pixel -1 and phase 5. Truncation would give pixel 0 and a negative
    // phase.
    const qint64 whole = e >= 0 ? e / 8 : -((-e + 7) / 8);
    return { int(whole), e - whole * 8 };
}

} // namespace

// Returns the decor for a rectangle from the cache, or builds it. Only the position within the
// pixel enters the key; the whole pixels go out through `shift`, so an overlay moved by whole
// pixels reuses the same pictures.
std::shared_ptr<const OverlayRenderer::Decor> OverlayRenderer::decor(
    const QRectF &rect, double radius, QPoint &shift) const
{
    const auto eighth = eighthOf;
    const auto [px, fx] = pixelAndPhase(rect.x());
    const auto [py, fy] = pixelAndPhase(rect.y());
    shift = QPoint(px, py);
    const auto key
        = std::make_tuple(fx, fy, eighth(rect.width()), eighth(rect.height()), eighth(std::max(radius, 0.0)));
    {
        // Held for the lookup alone, so a slow build does not stop other threads. Two threads may
        // then build the same key; emplace keeps the first result and both return that one.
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
    // The area is multiplied in 64 bits because a huge rectangle would overflow an int. Beyond 64
    // * 1024 * 1024 pixels, 256 MiB at four bytes each, the mask stays null and drawOne leaves the
    // picture out.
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
    // Uniting with r makes this rectangle contain the mask's area, which the fringe loop below
    // relies on when it indexes the rows of underFringe.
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
        // Painting has to be finished before the pixels are copied and read.
        p.end();
        made->underFringe = made->under.copy();
        if (!made->mask.isNull()) {
            const QPoint offset = made->area.topLeft() - under.topLeft();
            for (int y = 0; y < made->mask.height(); ++y) {
                const auto *m = reinterpret_cast<const quint32 *>(made->mask.constScanLine(y));
                auto *u = reinterpret_cast<quint32 *>(made->underFringe.scanLine(y + offset.y())) + offset.x();
                for (int x = 0; x < made->mask.width(); ++x) {
                    // Only fully covered pixels are cleared. Under a partly covered edge pixel the
                    // shadow and plate still show through, so they stay.
                    if ((m[x] >> 24) == 255)
                        u[x] = 0;
                }
            }
        }
    }
    made->maskRuns = runsOf(made->mask);
    made->underRuns = runsOf(made->under);
    made->fringeRuns = runsOf(made->underFringe);
    std::lock_guard lock(m_mutex);
    // The whole cache is dropped once it holds 16 entries. Callers keep theirs through the shared
    // pointer, so a picture being drawn elsewhere survives this.
    if (m_decor.size() >= 16)
        m_decor.clear();
    return m_decor.emplace(key, std::move(made)).first->second;
}

QImage OverlayRenderer::contentPicture(const OverlayFrame &frame, QRectF *sourceRect) const
{
    // For a null picture `sourceRect` is not written, so the caller has to test the result before
    // using the rectangle.
    QImage picture = frame.picture ? frame.picture->image : QImage();
    if (picture.isNull())
        return picture;
    const VideoOverlayClip &clip = frame.clip;
    // The blur works on the whole picture before the crop is chosen, so the person mask sees what
    // the crop will cut away.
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
    // The negated comparisons also turn away a NaN width or height.
    if (picture.isNull() || !(rect.width() > 0) || !(rect.height() > 0))
        return;
    QPoint shift;
    const std::shared_ptr<const Decor> d = decor(rect, clip.cornerRadius, shift);
    const QRect area = d->area.translated(shift);
    const QPoint underOrigin = d->underOrigin + shift;
    // Without a mask the picture cannot be cut to its shape, so at most the shadow and plate are
    // drawn.
    if (d->mask.isNull()) {
        if (!d->under.isNull())
            painter.drawImage(underOrigin, d->under);
        return;
    }

    // About one to one and upright (pictures are decoded and fitted at the size they
    // are shown): the picture is copied onto whole pixels through the shape's mask,
    // several times faster than resampling it.
    const QRectF fitted = aspectRect(clip.mediaKind, source.size(), QRectF(QPointF(0, 0), rect.size()));
    const bool turned = clip.rotationRadians != 0 && std::isfinite(clip.rotationRadians);
    const QRect whole = source.toAlignedRect();
    QImage *direct = directTarget(painter);
    // Copying needs a crop on whole pixels and a fitted size within 1.5 pixels of it. A 640 x 360
    // video in a 640.5 x 360 rectangle fits at about 640.5 x 360.3 and is copied; in 640 x 361 it
    // needs about 641.8 x 361 and is resampled.
    if (direct && !turned && whole == source && std::abs(fitted.width() - source.width()) <= 1.5
        && std::abs(fitted.height() - source.height()) <= 1.5
        && (picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32_Premultiplied)) {
        QImage part = whole == picture.rect() ? picture : picture.copy(whole);
        if (clip.mirrored)
            part = part.mirrored(true, false);
        // Centred on the rectangle and then rounded to a whole pixel, which shares any difference
        // in size between both sides.
        const QPoint at(int(std::lround(rect.center().x() - part.width() / 2.0)),
            int(std::lround(rect.center().y() - part.height() / 2.0)));
        // An opaque picture that covers the shape hides the plate under it.
        const bool covers = part.format() == QImage::Format_RGB32 && QRect(at, part.size()).contains(area);
        // The fringe leaves out pixels that the picture is about to overwrite. A picture that fits
        // inside and leaves gaps needs the full plate, as does one with alpha.
        if (covers)
            blendRuns(*direct, underOrigin, d->underFringe, d->fringeRuns);
        else
            blendRuns(*direct, underOrigin, d->under, d->underRuns);
        blendMasked(*direct, at, part, area.topLeft(), d->mask, d->maskRuns);
        return;
    }

    if (!d->under.isNull()) {
        if (direct)
            blendRuns(*direct, underOrigin, d->under, d->underRuns);
        else
            painter.drawImage(underOrigin, d->under);
    }

    // The picture on a scratch layer of the rectangle's pixels, then cut to the shape.
    thread_local QImage scratch;
    // Kept per thread, so that workers do not share it and overlays of equal size reuse the
    // memory. It still holds the previous overlay, so it is cleared before each use.
    if (scratch.size() != area.size())
        scratch = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (scratch.isNull())
        return;
    scratch.fill(Qt::transparent);
    {
        QPainter p(&scratch);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(-QPointF(area.topLeft()));
        // The origin moves to the rectangle's centre, so the picture turns and mirrors about it
        // while the shape's mask stays upright. Mirroring is set last and so acts first, on the
        // picture's own axes.
        p.translate(rect.center());
        if (clip.rotationRadians != 0 && std::isfinite(clip.rotationRadians))
            p.rotate(-clip.rotationRadians * 180 / std::numbers::pi); // counter-clockwise on screen
        if (clip.mirrored)
            p.scale(-1, 1);
        const QRectF local(-rect.width() / 2, -rect.height() / 2, rect.width(), rect.height());
        p.drawImage(aspectRect(clip.mediaKind, source.size(), local), picture, source);
        if (direct) {
            // Cut to the shape while copying: the same pixels, one pass fewer.
            p.end();
            // The painter has to end before its pixels are read here.
            blendMasked(*direct, area.topLeft(), scratch, area.topLeft(), d->mask, d->maskRuns);
            return;
        }
        // The mask is laid out in the scratch layer's own pixels, so the picture's transform must
        // be gone. DestinationIn then multiplies what is there by the mask's alpha.
        p.setTransform(QTransform());
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(QPoint(0, 0), d->mask);
    }
    painter.drawImage(area.topLeft(), scratch);
}

void OverlayRenderer::drawOverlays(
    QPainter &painter, const OverlayFrames &frames, const QRectF &canvas, double faceCamScale) const
{
    // Drawn in list order, so a later overlay and its shadow lie over earlier ones.
    for (const OverlayFrame &frame : frames)
        drawOne(painter, frame, overlayRect(frame, canvas, faceCamScale));
}

// Works as decor does, with the same key in eighths, `shift`, locking and limit of 16 entries, but
// the key also holds the border's kind and colour.
std::shared_ptr<const OverlayRenderer::Border> OverlayRenderer::border(
    const VideoOverlayClip::BorderStyle &style, const QRectF &rect, double radius, QPoint &shift) const
{
    const auto eighth = eighthOf;
    const auto [px, fx] = pixelAndPhase(rect.x());
    const auto [py, fy] = pixelAndPhase(rect.y());
    shift = QPoint(px, py);
    const auto level
        = [](double v) { return std::isfinite(v) ? qint64(std::llround(std::clamp(v, 0.0, 1.0) * 255)) : 0; };
    // Four levels of 0 to 255 packed into one number: red 1, green 0.5, blue 0, alpha 1 gives 255,
    // 128, 0, 255. Other kinds ignore the style's colour, so it is 0 for them and they share one
    // entry.
    const qint64 colour = style.kind == VideoOverlayClip::BorderStyle::Kind::colored
        ? (level(style.color.red) << 24 | level(style.color.green) << 16 | level(style.color.blue) << 8
            | level(style.color.alpha))
        : 0;
    const BorderKey key { fx, fy, eighth(rect.width()), eighth(rect.height()),
        radius >= 999 ? 999 * 8 : eighth(std::max(radius, 0.0)), qint64(style.kind), colour };
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_borders.find(key); found != m_borders.end())
            return found->second;
    }
    const QRectF r(std::get<0>(key) / 8.0, std::get<1>(key) / 8.0, std::get<2>(key) / 8.0, std::get<3>(key) / 8.0);
    const double corner = radius >= 999 ? radius : std::get<4>(key) / 8.0;
    auto made = std::make_shared<Border>();
    // Room for the widest case, the glow: 4 pixels for the stroke and 37 for the blur, 41 on each
    // side. The narrower strokes reach at most 1 outside the rectangle.
    const QRect bounds = blurBounds(r.adjusted(-4, -4, 4, 4), 12).toAlignedRect();
    if (!bounds.isEmpty() && qint64(bounds.width()) * bounds.height() <= 64ll * 1024 * 1024) {
        made->origin = bounds.topLeft();
        made->image = QImage(bounds.size(), QImage::Format_ARGB32_Premultiplied);
        made->image.fill(Qt::transparent);
        QPainter p(&made->image);
        p.translate(-QPointF(bounds.topLeft()));
        drawOverlayBorder(p, style, r, corner);
        p.end();
        made->runs = runsOf(made->image);
    }
    std::lock_guard lock(m_mutex);
    if (m_borders.size() >= 16)
        m_borders.clear();
    return m_borders.emplace(key, std::move(made)).first->second;
}

void OverlayRenderer::drawBorders(
    QPainter &painter, const OverlayFrames &frames, const QRectF &canvas, double faceCamScale) const
{
    using Kind = VideoOverlayClip::BorderStyle::Kind;
    for (const OverlayFrame &frame : frames) {
        const VideoOverlayClip::BorderStyle &style = frame.clip.borderStyle;
        // An overlay without a picture gets no border either, and the two kinds that draw no
        // stroke never take up a cache entry.
        if (!frame.picture || frame.picture->image.isNull() || style.kind == Kind::none
            || style.kind == Kind::softShadow)
            continue;
        // Stroked once per rectangle and style, then copied.
        QPoint shift;
        // The canvas and scale have to be those given to drawOverlays, or the border would not
        // line up with its picture.
        const std::shared_ptr<const Border> b
            = border(style, overlayRect(frame, canvas, faceCamScale), frame.clip.cornerRadius, shift);
        if (b->image.isNull())
            continue;
        if (QImage *direct = directTarget(painter))
            blendRuns(*direct, b->origin + shift, b->image, b->runs);
        else
            painter.drawImage(b->origin + shift, b->image);
    }
}

} // namespace ombrix::render
