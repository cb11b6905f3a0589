#include "render/compose/FrameCompositor.h"

#include "render/compose/BilinearScaling.h"
#include "render/compose/ImageBlocks.h"
#include "render/compose/OffscreenLayer.h"
#include "render/compose/SourceChangeLog.h"
#include "render/DecodedFrameImage.h"

#include "media/PicturePool.h"

#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace ombrix::render {

namespace {

// Beyond this many standard deviations a shadow is invisible.
constexpr double kShadowReach = kBlurReach * kFrameShadowBlur;
// The flat background used until a wallpaper is given.
const QColor kFlatBackground(232, 226, 214);
// The shadows' colour copies kept for reuse: a 1080p frame's is some 0.6 MB, one for
// each painting thread that draws a shadow at the same time (more at once have a
// mapping of their own).
constexpr std::int64_t kShadowColourKeptBytes = std::int64_t(4) << 20;
constexpr size_t kShadowColourStep = size_t(256) << 10;

int eighths(double v)
{
    return int(std::lround(v * 8));
}

bool isOpaque32(const QImage &image)
{
    return image.format() == QImage::Format_RGB32;
}

// The pixels whose centres lie inside `r`.
QRect pixelsOf(const QRectF &r)
{
    const int left = int(std::lround(r.left()));
    const int top = int(std::lround(r.top()));
    const int right = int(std::lround(r.right()));
    const int bottom = int(std::lround(r.bottom()));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Copies `from` into `to` with its top-left corner at `at` (same format, inside `to`).
void pasteImage(const QImage &from, QImage &to, QPoint at)
{
    const qsizetype bytes = qsizetype(from.width()) * (to.depth() / 8);
    const qsizetype offset = qsizetype(at.x()) * (to.depth() / 8);
    for (int y = 0; y < from.height(); ++y)
        std::memcpy(to.scanLine(at.y() + y) + offset, from.constScanLine(y), size_t(bytes));
}

// The part of `from`, placed at `at` in `to`, that lies inside `part`.
void pasteImagePart(const QImage &from, QImage &to, QPoint at, const QRect &part)
{
    const QRect r = part.intersected(QRect(at, from.size()));
    if (r.isEmpty())
        return;
    const int bytesPerPixel = to.depth() / 8;
    const qsizetype bytes = qsizetype(r.width()) * bytesPerPixel;
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(to.scanLine(y) + qsizetype(r.left()) * bytesPerPixel,
            from.constScanLine(y - at.y()) + qsizetype(r.left() - at.x()) * bytesPerPixel, size_t(bytes));
}

// The canvas pixels (within `pixels`) whose bilinear samples of the recording drawn
// from `source` over `target` read any of the `changed` source pixels, with weight:
// canvas pixel c samples at source position from + (c + ½ − to) × step − ½ and reads
// the whole pixel at or below it and the next one, so source pixel i is read from
// position i − 1 up to i + 1, and held edge pixels on to the target's edge. A canvas
// pixel more on the near side for the rounding of the positions.
QRegion canvasPixelsReading(const QRegion &changed, const QRectF &source, const QRectF &target, const QRect &pixels)
{
    const double kx = target.width() / source.width();
    const double ky = target.height() / source.height();
    const int left = int(std::floor(source.left()));
    const int top = int(std::floor(source.top()));
    const int right = int(std::ceil(source.right())) - 1;
    const int bottom = int(std::ceil(source.bottom())) - 1;
    // The canvas position whose sample lies at source position `at`.
    const auto canvasAt
        = [](double to, double at, double origin, double k) { return to + (at + 0.5 - origin) * k - 0.5; };
    QRegion result;
    for (const QRect &r : changed) {
        const int x0 = r.left() <= left ? pixels.left()
                                        : int(std::ceil(canvasAt(target.left(), r.left() - 1, source.left(), kx))) - 1;
        const int x1 = r.right() >= right ? pixels.right()
                                          : int(std::ceil(canvasAt(target.left(), r.right() + 1, source.left(), kx)));
        const int y0
            = r.top() <= top ? pixels.top() : int(std::ceil(canvasAt(target.top(), r.top() - 1, source.top(), ky))) - 1;
        const int y1 = r.bottom() >= bottom ? pixels.bottom()
                                            : int(std::ceil(canvasAt(target.top(), r.bottom() + 1, source.top(), ky)));
        const QRect area = QRect(QPoint(x0, y0), QPoint(x1, y1)).intersected(pixels);
        if (!area.isEmpty())
            result += area;
    }
    return result;
}

// The pixels that the outline of `frame` rounded by `radius` covers whole, as the
// band of its full rows or of its full columns that holds `area` (pixels): past the
// corners' squares the outline runs straight. Nothing when neither band holds it.
std::optional<QRect> wholePixelBand(const QRectF &frame, double radius, const QRect &area)
{
    // Pixel x covers [x, x + 1].
    const auto first = [](double from) { return int(std::ceil(from)); };
    const auto last = [](double to) { return int(std::floor(to)) - 1; };
    const QRect rows(QPoint(first(frame.left()), first(frame.top() + radius)),
        QPoint(last(frame.right()), last(frame.bottom() - radius)));
    const QRect columns(QPoint(first(frame.left() + radius), first(frame.top())),
        QPoint(last(frame.right() - radius), last(frame.bottom())));
    for (const QRect &band : { rows, columns }) {
        if (band.isValid() && (area.isEmpty() || band.contains(area)))
            return band;
    }
    return std::nullopt;
}

} // namespace

bool FrameCompositor::CanvasHistory::Mapping::operator==(const Mapping &other) const
{
    const auto same = [](const QRectF &a, const QRectF &b) {
        return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
    };
    return same(content, other.content) && same(visible, other.visible) && same(source, other.source)
        && image == other.image;
}

QPainterPath roundedFramePath(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (r > 0)
        path.addRoundedRect(rect, r, r);
    else
        path.addRect(rect);
    return path;
}

FrameCompositor::FrameCompositor(
    const SceneRenderSnapshot &snapshot, QSize canvas, int fps, qint64 lower, qint64 upper, CompositorLayers layers)
    : m_snapshot(snapshot)
    , m_canvas(canvas)
    , m_states(snapshot, fps, lower, upper)
    , m_layers(std::move(layers))
{
    if (m_snapshot.background != model::BackgroundStyle::none) {
        std::optional<QImage> made;
        if (m_layers.background)
            made = m_layers.background(m_snapshot, m_canvas);
        if (made && made->size() == m_canvas) {
            m_background = made->convertToFormat(QImage::Format_RGB32);
        } else {
            m_background = QImage(m_canvas, QImage::Format_RGB32);
            m_background.fill(kFlatBackground);
        }
    }
}

FrameCompositor::~FrameCompositor() = default;

namespace {

// The shadow's shape, opacity folded in, on a transparent margin as wide as the blur
// reaches: black, so only its alpha is not zero.
QImage frameShadowShape(const FrameShadowKey &key)
{
    const double radius = key.radius8 / 8.0;
    const double reach = kBlurReach * key.blur;
    const QSizeF shape = key.width8 < 0 ? QSizeF(2 * (radius + reach) + 2, 2 * (radius + reach) + 2)
                                        : QSizeF(key.width8 / 8.0, key.height8 / 8.0);
    const int margin = int(std::ceil(reach));
    QImage image(QSize(int(std::ceil(shape.width())) + 2 * margin, int(std::ceil(shape.height())) + 2 * margin),
        QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(roundedFramePath(QRectF(QPointF(margin, margin), shape), radius),
        QColor::fromRgbF(0, 0, 0, float(key.opacity)));
    return image;
}

// The alpha of a premultiplied picture as a plane of its own.
QImage alphaOf(const QImage &image)
{
    QImage alpha(image.size(), QImage::Format_Alpha8);
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const auto *from = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        uchar *to = alpha.scanLine(y);
        for (int x = 0; x < width; ++x)
            to[x] = uchar(from[x] >> 24);
    }
    return alpha;
}

// The buffers of the shadows' colour copies. A copy is made for every frame that draws
// a shadow and lives while it is drawn: a few kept buffers serve them all, where a
// mapping of its own each time was faulted in and unmapped anew.
media::PicturePool &shadowColourPool()
{
    static const std::shared_ptr<media::PicturePool> pool = media::PicturePool::createMapped(kShadowColourKeptBytes);
    return *pool;
}

// The premultiplied black picture of an alpha plane (every pixel written).
QImage blackOf(const QImage &alpha)
{
    // Taken in whole steps: through a zoom's ease each frame's shadow is a little larger
    // than the last, and a buffer of the step serves them all. The part of a buffer that
    // no picture needed is never written, so it is never resident either.
    const qsizetype rowBytes = qsizetype(alpha.width()) * 4;
    const size_t bytes = size_t(rowBytes) * size_t(alpha.height());
    const media::PicturePool::Block block
        = shadowColourPool().acquireBlock((bytes + kShadowColourStep - 1) / kShadowColourStep * kShadowColourStep);
    QImage image(block.data, alpha.width(), alpha.height(), rowBytes, QImage::Format_ARGB32_Premultiplied,
        &media::PicturePool::releaseBlock, block.handle);
    // The width read once: called in the loop, it kept the loop from being vectorised.
    const int width = alpha.width();
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar *from = alpha.constScanLine(y);
        auto *to = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            to[x] = quint32(from[x]) << 24;
    }
    return image;
}

} // namespace

QImage makeFrameShadow(const FrameShadowKey &key)
{
    QImage image = frameShadowShape(key);
    blurImage(image, key.blur * kBlurSigmaPerRadius);
    return image;
}

PictureCache<FrameShadowKey> &frameShadowCache()
{
    // A zoom's ease passes through a new corner radius every frame; the ease out and
    // every zoom of the same depth pass through the same ones again. Kept as their
    // alpha alone (the colour is black): about 0.17 MB a 1080p template.
    static PictureCache<FrameShadowKey> cache(kFrameShadowCacheBytes);
    return cache;
}

QImage frameShadow(const FrameShadowKey &key)
{
    PictureCache<FrameShadowKey> &cache = frameShadowCache();
    std::shared_ptr<const QImage> alpha = cache.find(key);
    if (!alpha) {
        // Blurring the alpha alone gives the alpha of the whole blur, and black stays black.
        QImage plane = alphaOf(frameShadowShape(key));
        blurAlpha(plane, key.blur * kBlurSigmaPerRadius);
        alpha = cache.insert(key, std::make_shared<const QImage>(std::move(plane)));
    }
    return blackOf(*alpha);
}

QImage FrameCompositor::shadowTemplate(double radius, QSizeF size, bool nineSlice) const
{
    // Made from the key's own values, so that a cached shadow is the same whichever
    // frame (and thread) asked first.
    return frameShadow({ eighths(radius), nineSlice ? -1 : eighths(size.width()),
        nineSlice ? -1 : eighths(size.height()), kFrameShadowOpacity, kFrameShadowBlur });
}

void FrameCompositor::drawShadow(QPainter &p, const QRectF &frame, double radius, const QRect &covered) const
{
    const double r = std::clamp(radius, 0.0, std::min(frame.width(), frame.height()) / 2);
    const QRectF dropped = frame.translated(0, kFrameShadowDrop);
    const double margin = std::ceil(kShadowReach);
    const QRectF area = dropped.adjusted(-margin, -margin, margin, margin);
    if (!area.intersects(QRectF(QPointF(0, 0), QSizeF(m_canvas))))
        return;
    // A corner slice reaches from the outer margin to where the edge's profile no
    // longer changes along the edge.
    const double corner = std::ceil(margin + r + kShadowReach);
    const bool nineSlice = 2 * corner <= area.width() && 2 * corner <= area.height();
    const QImage shadow = shadowTemplate(r, frame.size(), nineSlice);
    if (!nineSlice) {
        p.drawImage(area.topLeft(), shadow);
        return;
    }
    // The stretched slices are constant along their stretch: no filtering needed.
    const bool smooth = p.testRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const double sw = shadow.width();
    const double sh = shadow.height();
    const double xs[] = { 0, corner, sw - corner, sw };
    const double ys[] = { 0, corner, sh - corner, sh };
    // Slices meet on whole pixels, so that no row or column is covered twice.
    const double left = std::round(area.left());
    const double top = std::round(area.top());
    const double right = left + std::round(area.width());
    const double bottom = top + std::round(area.height());
    const double xt[] = { left, left + corner, right - corner, right };
    const double yt[] = { top, top + corner, bottom - corner, bottom };
    // Only painter coordinates that are target pixels can be left out where covered.
    const bool trims = !covered.isEmpty() && p.transform().isIdentity();
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // The middle lies under the opaque recording.
            if (row == 1 && col == 1)
                continue;
            const QRectF to(QPointF(xt[col], yt[row]), QPointF(xt[col + 1], yt[row + 1]));
            if (!to.isValid())
                continue;
            const QRectF from(QPointF(xs[col], ys[row]), QPointF(xs[col + 1], ys[row + 1]));
            const QRect whole = to.toRect();
            if (!trims || !whole.intersects(covered)) {
                p.drawImage(to, shadow, from);
                continue;
            }
            // The parts the recording leaves visible, each drawn with the slice's own
            // mapping: a part of a stretched slice keeps the stretch's whole extent
            // and is cut only across it, where the slice is not scaled.
            const QRegion parts = QRegion(whole).subtracted(QRegion(covered));
            const bool cutAcross = std::all_of(parts.begin(), parts.end(), [&](const QRect &part) {
                return (col != 1 || (part.left() == whole.left() && part.right() == whole.right()))
                    && (row != 1 || (part.top() == whole.top() && part.bottom() == whole.bottom()));
            });
            if (!cutAcross) {
                p.drawImage(to, shadow, from);
                continue;
            }
            for (const QRect &part : parts) {
                const double x0 = col == 1 ? from.left() : from.left() + (part.left() - whole.left());
                const double x1 = col == 1 ? from.right() : x0 + part.width();
                const double y0 = row == 1 ? from.top() : from.top() + (part.top() - whole.top());
                const double y1 = row == 1 ? from.bottom() : y0 + part.height();
                p.drawImage(QRectF(part), shadow, QRectF(QPointF(x0, y0), QPointF(x1, y1)));
            }
        }
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

QRectF FrameCompositor::recordingSource(const QImage &image) const
{
    // The crop region, y down.
    if (m_snapshot.cropRect && m_snapshot.cropRect->width() > 0 && m_snapshot.cropRect->height() > 0) {
        const QRectF &c = *m_snapshot.cropRect;
        return QRectF(
            image.width() * c.x(), image.height() * c.y(), image.width() * c.width(), image.height() * c.height());
    }
    return QRectF(QPointF(0, 0), QSizeF(image.size()));
}

bool FrameCompositor::drawRecording(
    QPainter &p, const QImage &image, const QRectF &target, const QRectF &visible, const QRegion *only) const
{
    if (image.isNull() || target.width() <= 0 || target.height() <= 0)
        return only != nullptr;
    // The part of the source that the target shows.
    const QRectF source = recordingSource(image);
    // Only what lands on the canvas is drawn.
    const QRectF shown = target.intersected(visible);
    if (shown.isEmpty())
        return only != nullptr;
    const double sx = source.width() / target.width();
    const double sy = source.height() / target.height();
    const QRectF from(source.x() + (shown.x() - target.x()) * sx, source.y() + (shown.y() - target.y()) * sy,
        shown.width() * sx, shown.height() * sy);
    // On the canvas's own pixels (an image painted untransformed) an opaque recording
    // replaces what lies under it: the scaler writes it straight in, clipped to what is
    // shown (and to `only`: each of its pixels is the one the whole drawing gives).
    if (isOpaque32(image) && p.device()->devType() == QInternal::Image && p.transform().isIdentity() && p.opacity() == 1
        && p.compositionMode() == QPainter::CompositionMode_SourceOver) {
        QImage &canvas = *static_cast<QImage *>(p.device());
        const QRect pixels = pixelsOf(shown);
        if (only) {
            // What the scaler does not draw it draws nowhere: then all of it is drawn.
            const bool drawn = std::all_of(only->begin(), only->end(), [&](const QRect &r) {
                const QRect part = r.intersected(pixels);
                return part.isEmpty() || drawOpaqueImageBilinear(canvas, target, image, source, part);
            });
            if (drawn)
                return true;
        }
        if (drawOpaqueImageBilinear(canvas, target, image, source, pixels))
            return false;
    }
    drawImageInRowBands(p, shown, image, from);
    return false;
}

void FrameCompositor::drawBackground(QPainter &p, const QRect &covered) const
{
    if (covered.isEmpty()) {
        p.drawImage(QPointF(0, 0), m_background);
        return;
    }
    // What an opaque recording covers is never seen: only the rest is drawn.
    for (const QRect &r : QRegion(QRect(QPoint(0, 0), m_canvas)).subtracted(QRegion(covered)))
        p.drawImage(r.topLeft(), m_background, r);
}

bool FrameCompositor::LayoutKey::operator==(const LayoutKey &other) const
{
    const auto same = [](const QRectF &a, const QRectF &b) {
        return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
    };
    return same(frame, other.frame) && radius == other.radius && chrome.has_value() == other.chrome.has_value()
        && (!chrome || same(*chrome, *other.chrome)) && covered == other.covered && format == other.format;
}

std::shared_ptr<const FrameCompositor::Underlay> FrameCompositor::underlayFor(const LayoutKey &key, bool &build) const
{
    std::lock_guard lock(m_mutex);
    build = false;
    if (m_underlay && m_underlay->key == key)
        return m_underlay;
    // A layout seen once may be a camera in motion: drawn afresh until seen again.
    build = m_lastLayout == key;
    m_lastLayout = key;
    return nullptr;
}

void FrameCompositor::render(QImage &target, const DecodedFrameImage *source, double t,
    const OverlayFrames *overlayFrames, CanvasHistory *history, SourceVersion version) const
{
    compose(target, 1, source, t, cameraState(m_snapshot, &m_states, t), overlayFrames, history, version);
}

void FrameCompositor::renderScaled(QImage &target, const DecodedFrameImage *source, double t, const CameraState &camera,
    const OverlayFrames *overlayFrames) const
{
    if (m_canvas.isEmpty() || target.isNull())
        return;
    compose(target, double(target.width()) / m_canvas.width(), source, t, camera, overlayFrames, nullptr, {});
}

QImage FrameCompositor::backgroundAt(QSize size) const
{
    std::lock_guard lock(m_mutex);
    if (m_scaledBackground.size() != size)
        m_scaledBackground = m_background.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return m_scaledBackground;
}

void FrameCompositor::compose(QImage &target, double scale, const DecodedFrameImage *source, double t,
    const CameraState &camera, const OverlayFrames *overlayFrames, CanvasHistory *history, SourceVersion version) const
{
    // What the canvas holds from its last frame; this frame is drawn over it.
    std::shared_ptr<const Underlay> held;
    QRegion heldPainted;
    std::optional<CanvasHistory::Mapping> heldMapping;
    const SourceChangeLog *heldLog = nullptr;
    std::uint64_t heldSerial = 0;
    QRegion heldLayered;
    if (history) {
        held = std::exchange(history->m_underlay, nullptr);
        heldPainted = history->m_painted;
        heldMapping = std::exchange(history->m_mapping, std::nullopt);
        heldLog = history->m_log;
        heldSerial = history->m_serial;
        heldLayered = history->m_layered;
        history->m_changed.reset();
    }
    // The underlay this frame leaves on the canvas, and where it paints over it; how
    // its recording lies on it and where the layers over the recording paint.
    std::shared_ptr<const Underlay> leftOnCanvas;
    QRegion painted;
    std::optional<CanvasHistory::Mapping> mapping;
    QRegion layered;
    // Where this frame draws the underlay and the recording again, when not everywhere.
    std::optional<QRegion> redraw;
    static const OverlayFrames noOverlays;
    const OverlayFrames &shownOverlays = overlayFrames ? *overlayFrames : noOverlays;
    const QRectF canvasUp(QPointF(0, 0), QSizeF(m_canvas));
    const QRectF canvas = canvasUp; // the same rectangle in painter coordinates
    const double H = m_canvas.height();
    const bool hasPicture = source && !source->image.isNull();
    const double faceCam = faceCamScale(m_snapshot, t);
    const bool scaled = scale != 1;

    QPainter p(&target);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (scaled)
        p.scale(scale, scale);
    // The background, the whole of it on a scaled target (drawn at the target's own size).
    const auto paintBackground = [&](const QRect &covered) {
        if (!scaled) {
            drawBackground(p, covered);
            return;
        }
        const QImage shown = backgroundAt(target.size());
        p.save();
        p.resetTransform();
        p.drawImage(QPointF(0, 0), shown);
        p.restore();
    };
    if (m_snapshot.background == model::BackgroundStyle::none) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(canvas, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (hasPicture) {
            const QRectF content = toTopDown(noBackgroundContentRect(m_snapshot, camera, canvasUp), H);
            drawRecording(p, source->image, content, canvas);
            if (m_layers.overlays)
                m_layers.overlays(p, shownOverlays, canvas, faceCam);
            if (m_layers.pointer)
                m_layers.pointer(p, t, content, camera.scale);
        } else if (m_layers.overlays) {
            m_layers.overlays(p, shownOverlays, canvas, faceCam);
        }
    } else {
        if (hasPicture) {
            const FrameLayout layout = frameLayout(m_snapshot, camera, canvasUp);
            const QRectF frame = toTopDown(layout.frameRect, H);
            const QRectF content = toTopDown(layout.contentRect, H);
            const double radius = std::clamp(layout.cornerRadius, 0.0, std::min(frame.width(), frame.height()) / 2);
            const QPainterPath outline = roundedFramePath(frame, radius);

            // The background where the opaque recording will not cover it, a pixel of
            // margin kept at its edges and the frame's corner squares (saved below) kept.
            QRect covered;
            if (isOpaque32(source->image)) {
                const QRectF shown = content.intersected(frame).intersected(canvas);
                const double corner = std::ceil(radius) + 2;
                covered = pixelsOf(shown).adjusted(1, 1, -1, -1);
                covered.setTop(std::max(covered.top(), int(std::ceil(frame.top() + corner))));
                covered.setBottom(std::min(covered.bottom(), int(std::floor(frame.bottom() - corner)) - 1));
                if (!covered.isValid())
                    covered = QRect();
            }
            // Unscaled, what the recording leaves visible under it depends on the layout
            // only: kept from one frame and copied into the next while it is unchanged.
            std::shared_ptr<const Underlay> underlay;
            bool keep = false;
            const std::optional<QRectF> chrome
                = layout.chromeRect ? std::optional<QRectF>(toTopDown(*layout.chromeRect, H)) : std::nullopt;
            const LayoutKey key { frame, radius, chrome, covered, target.format() };
            if (!scaled && m_reuseLayouts && !covered.isEmpty() && target.size() == m_canvas)
                underlay = underlayFor(key, keep);
            const QRectF visible = frame.intersected(canvas);
            // While the recording lies where it did over the same underlay, a canvas
            // needs again only the underlay and the recording where the picture changed
            // since its last frame and where that frame's layers painted over them: the
            // rest holds what this frame has under its layers.
            if (history && version.log && (underlay || keep) && (!m_layers.pointer || m_layers.pointerBounds))
                mapping
                    = CanvasHistory::Mapping { content, visible, recordingSource(source->image), source->image.size() };
            if (mapping && underlay && held == underlay && heldMapping == mapping && heldLog == version.log) {
                if (const std::optional<QRegion> changed = version.log->changedBetween(heldSerial, version.serial))
                    redraw = canvasPixelsReading(
                                 *changed, mapping->source, content, pixelsOf(content.intersected(visible)))
                        + heldLayered;
            }
            if (underlay) {
                // A canvas that holds this underlay already needs back only what its
                // last frame painted over.
                for (const auto &[rect, strip] : underlay->strips) {
                    if (redraw) {
                        for (const QRect &part : redraw->intersected(rect))
                            pasteImagePart(strip, target, rect.topLeft(), part);
                    } else if (held == underlay) {
                        for (const QRect &part : heldPainted.intersected(rect))
                            pasteImagePart(strip, target, rect.topLeft(), part);
                    } else {
                        pasteImage(strip, target, rect.topLeft());
                    }
                }
            } else {
                // A frame that keeps its underlay draws it whole, as one without a
                // covering recording would.
                const QRect left = keep ? QRect() : covered;
                paintBackground(left);
                drawShadow(p, frame, radius, left);
                // The faint fill shows only where the recording does not cover it: along
                // the outline. It is filled in a ring there, not under the whole recording.
                const double ring = radius + 2;
                QRegion edge(frame.toAlignedRect());
                if (frame.width() > 2 * ring && frame.height() > 2 * ring)
                    edge -= QRegion(frame.adjusted(ring, ring, -ring, -ring).toRect());
                p.save();
                p.setClipRegion(edge);
                p.setRenderHint(QPainter::Antialiasing);
                p.fillPath(outline, QColor::fromRgbF(0, 0, 0, float(kFrameHairlineAlpha)));
                p.restore();
            }

            // The corners as they are before the recording covers them; put back
            // through the antialiased outline afterwards.
            QList<std::pair<QRect, QImage>> corners;
            if (!underlay && radius >= 0.5) {
                const double side = radius + 1;
                const QRectF cornerRects[] = {
                    { frame.left(), frame.top(), side, side },
                    { frame.right() - side, frame.top(), side, side },
                    { frame.left(), frame.bottom() - side, side, side },
                    { frame.right() - side, frame.bottom() - side, side, side },
                };
                for (const QRectF &c : cornerRects) {
                    const QRect r = p.transform().mapRect(c).toAlignedRect().intersected(target.rect());
                    if (r.isEmpty())
                        continue;
                    QImage patch = target.copy(r).convertToFormat(QImage::Format_ARGB32_Premultiplied);
                    QPainter cut(&patch);
                    cut.setRenderHint(QPainter::Antialiasing);
                    cut.setCompositionMode(QPainter::CompositionMode_DestinationOut);
                    cut.translate(-QPointF(r.topLeft()));
                    cut.scale(scale, scale);
                    cut.fillPath(outline, Qt::black);
                    cut.end();
                    corners.append({ r, std::move(patch) });
                }
            }

            p.save();
            p.setClipRect(visible);
            if (chrome && !underlay)
                p.fillRect(*chrome, QColor::fromRgbF(kChromeFillWhite, kChromeFillWhite, kChromeFillWhite));
            if (keep) {
                auto kept = std::make_shared<Underlay>();
                kept->key = key;
                for (const QRect &r : QRegion(target.rect()).subtracted(QRegion(covered)))
                    kept->strips.append({ r, target.copy(r) });
                kept->corners = corners;
                leftOnCanvas = kept;
                std::lock_guard lock(m_mutex);
                m_underlay = std::move(kept);
            }
            if (underlay)
                leftOnCanvas = underlay;
            // The recording, its corners, the chrome and the pointer stay inside the
            // frame (and the shown part of it); antialiasing reaches at most a pixel out.
            painted = frame.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(target.rect());
            // Where the recording could not be drawn over the redraw region alone it was
            // drawn whole: then the frame may have changed the canvas anywhere.
            if (!drawRecording(p, source->image, content, visible, redraw ? &*redraw : nullptr))
                redraw.reset();
            p.restore();

            p.save();
            p.resetTransform();
            for (const auto &[rect, patch] : underlay ? underlay->corners : corners) {
                p.drawImage(rect.topLeft(), patch);
                layered += rect;
            }
            p.restore();

            if (m_layers.overlays)
                m_layers.overlays(p, shownOverlays, canvas, faceCam);
            const bool drawsChrome = layout.chromeRect && m_layers.windowChrome;
            const std::optional<QRectF> pointerArea = m_layers.pointer && m_layers.pointerBounds
                ? std::optional<QRectF>(m_layers.pointerBounds(t, content, layout.zoomScale))
                : std::nullopt;
            if (drawsChrome || m_layers.pointer) {
                p.save();
                if (drawsChrome) {
                    p.setClipPath(outline);
                    m_layers.windowChrome(p, toTopDown(*layout.chromeRect, H), layout.zoomScale);
                }
                if (m_layers.pointer) {
                    // A clip to the outline is rasterised again at every restore of the
                    // painter under it (the pointer's layers save and restore a few
                    // times a frame); a pointer that lies where the outline covers whole
                    // pixels needs only those pixels' rectangle, which clips it alike.
                    const std::optional<QRect> band = pointerArea && !scaled
                        ? wholePixelBand(frame, radius, pointerArea->toAlignedRect().adjusted(-1, -1, 1, 1))
                        : std::nullopt;
                    if (band)
                        p.setClipRect(*band);
                    else if (!drawsChrome)
                        p.setClipPath(outline);
                    m_layers.pointer(p, t, content, layout.zoomScale);
                }
                p.restore();
            }
            if (mapping) {
                // Both clipped to the frame; a pixel more for antialiasing, the chrome's
                // a little more for its title.
                const QRect inFrame = frame.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(target.rect());
                if (layout.chromeRect && m_layers.windowChrome)
                    layered
                        += toTopDown(*layout.chromeRect, H).toAlignedRect().adjusted(-4, -4, 4, 4).intersected(inFrame);
                if (pointerArea && !pointerArea->isEmpty())
                    layered += pointerArea->toAlignedRect().adjusted(-1, -1, 1, 1).intersected(inFrame);
            }
        } else {
            paintBackground(QRect());
            if (m_layers.overlays)
                m_layers.overlays(p, shownOverlays, canvas, faceCam);
        }
    }
    if (m_layers.overlayBorders)
        m_layers.overlayBorders(p, shownOverlays, canvas, faceCam);
    if (m_layers.captions) {
        // Drawn smoothly at a fractional place, a caption may reach a pixel further.
        const QRectF caption = m_layers.captions(p, t, canvas);
        if (!caption.isEmpty()) {
            const QRect area
                = p.transform().mapRect(caption).toAlignedRect().adjusted(-1, -1, 1, 1).intersected(target.rect());
            painted += area;
            layered += area;
        }
    }
    // Overlays may paint anywhere: a canvas that had them is pasted whole.
    if (history && leftOnCanvas && !m_layers.overlays && !m_layers.overlayBorders) {
        history->m_underlay = std::move(leftOnCanvas);
        history->m_painted = painted;
        if (mapping) {
            history->m_mapping = mapping;
            history->m_log = version.log;
            history->m_serial = version.serial;
            history->m_layered = layered;
            // Outside what it drew again the canvas holds what the last frame left.
            if (redraw)
                history->m_changed = *redraw + layered;
        }
    }
}

} // namespace ombrix::render
