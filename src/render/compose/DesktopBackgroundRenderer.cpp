/*
 * Paints desktop backgrounds, either a wallpaper built from a palette or the user's own image, and
 * keeps finished pictures for reuse. A request through makeImage becomes a key of what affects its
 * pixels, is looked up in a process-wide cache, then in the store if one is given, and is drawn
 * when neither has it; a newly drawn picture is written to the store afterwards. draw paints
 * straight onto the caller's painter and uses neither cache nor store. Both ways meet in
 * paintBackground, which moves the origin to the area's corner, as the drawing steps expect.
 */
#include "render/compose/DesktopBackgroundRenderer.h"

#include "render/compose/DesktopWallpaperPalette.h"
#include "render/compose/DesktopWallpaperShapes.h"
#include "render/compose/DesktopWallpaperStore.h"
#include "render/compose/ImageBlocks.h"
#include "render/compose/OffscreenLayer.h"
#include "render/RenderVersion.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QLinearGradient>
#include <QRadialGradient>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

namespace ombrix::render::DesktopBackgroundRenderer {

namespace {

using model::BackgroundStyle;

// Beyond these nothing is drawn: no display or export is larger, and the pixel
// count of a background must fit a QImage comfortably.
constexpr double kMaxSidePixels = 16384;
// Half of the largest square, 134,217,728 pixels or 512 MiB at four bytes each: 16384 by 8192
// still passes, 16384 by 16384 does not.
constexpr double kMaxPixels = 16384.0 * 16384.0 / 2;
constexpr qreal kMaxPixelRatio = 8;
// A custom image with more pixels than this is refused before it is decoded.
constexpr qint64 kMaxCustomImagePixels = 100'000'000;
// Blurred layers are drawn at a lower resolution where the blur is wide enough to
// hide it: at most this many device pixels of standard deviation per layer pixel.
constexpr double kLayerPixelsPerSigma = 6;
// Reached once the blur spreads over 48 device pixels (8 times 6).
constexpr int kMaxLayerReduction = 8;
constexpr double kCustomImageDimming = 0.08;
constexpr std::size_t kCacheEntries = 6;

std::atomic<int> g_renders { 0 };

// A layer for content blurred by `sigma` points, drawn at a lower resolution (by a
// whole factor) when the blur spreads over many device pixels. Its pixels are
// plain (ratio 1) images with an explicit scale: QPainter does not honour device
// pixel ratios below 1.
class BlurLayer {
public:
    // Picks the reduction from the blur's width in device pixels: 20 points at ratio 2 are 40
    // pixels, 40 / 6 rounds down to 6, and the layer gets 2 / 6 of a pixel per point. A narrow
    // blur would round down to 0, so the clamp keeps it at 1, which is full resolution.
    BlurLayer(const QRectF &bounds, qreal ratio, double sigma)
    {
        const int reduction = std::clamp(int(std::floor(sigma * ratio / kLayerPixelsPerSigma)), 1, kMaxLayerReduction);
        m_scale = ratio / reduction;
        const double left = std::floor(bounds.left() * m_scale);
        const double top = std::floor(bounds.top() * m_scale);
        const double right = std::ceil(bounds.right() * m_scale);
        const double bottom = std::ceil(bounds.bottom() * m_scale);
        // The edges were rounded outwards to whole layer pixels; turning them back into points
        // makes the image cover m_bounds exactly, so drawInto places it without a shift or a
        // stretch.
        m_bounds = QRectF(left / m_scale, top / m_scale, (right - left) / m_scale, (bottom - top) / m_scale);
        m_image = QImage(
            std::max(1, int(right - left)), std::max(1, int(bottom - top)), QImage::Format_ARGB32_Premultiplied);
        m_image.fill(Qt::transparent);
        m_painter.emplace(&m_image);
        m_painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        m_painter->scale(m_scale, m_scale);
        // With the scale set first, this offset is in points: callers draw in the same coordinates
        // as on the target, and the corner of m_bounds lands on pixel (0, 0).
        m_painter->translate(-m_bounds.topLeft());
        m_sigma = sigma;
    }

    QPainter &painter() { return *m_painter; }

    // Blurs what was drawn and composites it onto `target` with `mode`.
    void drawInto(QPainter &target, QPainter::CompositionMode mode)
    {
        // Painting has to end before the pixels are changed. This also makes drawInto the last
        // step of a layer, as painter() has nothing to return afterwards.
        m_painter.reset();
        if (m_image.isNull())
            return;
        // The blur's width was given in points; m_scale turns it into pixels of the reduced layer,
        // so the look stays the same whatever the reduction.
        blurImage(m_image, m_sigma * kBlurSigmaPerRadius * m_scale);
        target.save();
        target.setCompositionMode(mode);
        target.setRenderHint(QPainter::SmoothPixmapTransform);
        target.drawImage(m_bounds, m_image);
        target.restore();
    }

private:
    QRectF m_bounds;
    double m_scale = 1;
    double m_sigma = 0;
    QImage m_image;
    // Declared after m_image so that it is destroyed first: a QPainter must not outlive the image
    // it paints on.
    std::optional<QPainter> m_painter;
};

// Fills the area with the palette's gradient, whose ends are given as fractions of the area. The
// end points leave out the area's own corner, so the area has to start at (0, 0); the glows,
// ribbons and vignette rely on the same.
void drawBase(QPainter &painter, const DesktopWallpaperPalette &palette, const QRectF &area)
{
    if (palette.base.isEmpty())
        return;
    QLinearGradient gradient(QPointF(area.width() * palette.start.x(), area.height() * palette.start.y()),
        QPointF(area.width() * palette.end.x(), area.height() * palette.end.y()));
    const int count = int(palette.base.size());
    // Spreads the colours evenly: three of them sit at 0, 0.5 and 1. A single colour goes to 0,
    // which avoids dividing 0 by 0, and the padding carries it over the whole area.
    for (int i = 0; i < count; ++i)
        gradient.setColorAt(count == 1 ? 0 : double(i) / (count - 1), palette.base[i]);
    gradient.setSpread(QGradient::PadSpread);
    painter.fillRect(area, gradient);
}

// Draws one blurred ellipse on a layer of its own and blends the result in. The blend mode is
// applied when the layer lands on the painter, not while the ellipse is drawn, because the layer
// starts out transparent and has no background to blend with.
void drawGlow(QPainter &painter, const DesktopWallpaperPalette::Glow &glow, const QRectF &area, qreal ratio)
{
    const QRectF ellipse = glow.ellipse(area.size());
    const QPointF centre = ellipse.center();
    const double sigma = glow.blurRadius(area.size());
    // Paint just outside the area still bleeds into it through the blur, so the layer may extend
    // past the area by that reach. Cutting it at the edge itself would make the glow fade along
    // the border.
    const double reach = sigma * kBlurReach + 1;
    const QRectF bounds = blurBounds(ellipse, sigma).intersected(area.adjusted(-reach, -reach, reach, reach));
    if (bounds.isEmpty())
        return;
    QRadialGradient gradient(centre, glow.gradientRadius(area.size()));
    gradient.setColorAt(0, withAlpha(glow.color, glow.opacity));
    // The same colour with no opacity, so the glow fades by its alpha alone, without drifting
    // towards another colour.
    gradient.setColorAt(1, withAlpha(glow.color, 0));
    gradient.setSpread(QGradient::PadSpread);

    BlurLayer layer(bounds, ratio, sigma);
    QPainterPath path;
    path.addEllipse(ellipse);
    layer.painter().fillPath(path, gradient);
    layer.drawInto(painter, glow.blendMode);
}

// Draws one blurred band like a glow, with its shape turned, stretched and moved first. The index
// is the ribbon's place in the palette and selects its blend mode, so reordering the ribbons
// changes the picture.
void drawRibbon(
    QPainter &painter, const DesktopWallpaperPalette::Ribbon &ribbon, int index, const QRectF &area, qreal ratio)
{
    if (ribbon.colors.isEmpty())
        return;
    const double w = area.width();
    const double h = area.height();
    const QPointF centre = area.center();
    QTransform transform;
    // QTransform applies the call made last first: a point is taken relative to the centre,
    // rotated (in degrees), scaled, and then moved to the shifted centre. The stretch therefore
    // follows the area's axes and not those of the turned ribbon.
    transform.translate(centre.x() + ribbon.offsetX * w, centre.y() + ribbon.offsetY * h);
    transform.scale(1.25, ribbon.scaleY);
    transform.rotate(ribbon.rotation);
    transform.translate(-centre.x(), -centre.y());

    const QPainterPath outline = desktopRibbonPath(area, ribbon.phase, ribbon.amplitude);
    const double reach = ribbon.blur * kBlurReach + 1;
    // Measured on the transformed outline, since that is where the paint lands; the untransformed
    // one could cut off a turned or shifted ribbon.
    const QRectF bounds = blurBounds(transform.map(outline).boundingRect(), ribbon.blur)
                              .intersected(area.adjusted(-reach, -reach, reach, reach));
    if (bounds.isEmpty())
        return;
    QLinearGradient gradient(
        QPointF(w * ribbon.start.x(), h * ribbon.start.y()), QPointF(w * ribbon.end.x(), h * ribbon.end.y()));
    const int count = int(ribbon.colors.size());
    for (int i = 0; i < count; ++i)
        gradient.setColorAt(count == 1 ? 0 : double(i) / (count - 1), withAlpha(ribbon.colors[i], ribbon.opacity));
    gradient.setSpread(QGradient::PadSpread);

    BlurLayer layer(bounds, ratio, ribbon.blur);
    QPainter &p = layer.painter();
    // Combined with the layer's own scale and offset; replacing them would draw at the wrong size
    // and place. The gradient is transformed along with the outline.
    p.setTransform(transform, true);
    p.fillPath(outline, gradient);
    layer.drawInto(painter, DesktopWallpaperPalette::ribbonBlendMode(index));
}

// Lays the dots on a separate layer and blends it in soft light as a whole. The negated comparison
// also skips a NaN opacity.
void drawGrain(QPainter &painter, const QRectF &area, qreal ratio, double opacity)
{
    if (!(opacity > 0))
        return;
    OffscreenLayer layer(area, ratio);
    // At ratio 2 a dot of one point is a block of 2 by 2 pixels and can be written directly. At
    // 1.5 its edges fall between pixels, so the painter further down has to smooth them.
    const bool wholePixels = std::abs(ratio - std::round(ratio)) < 1e-9;
    if (wholePixels) {
        // Dots on whole device pixels: written straight into the layer.
        QImage image = layer.takeImage();
        const int side = int(std::round(ratio));
        const int width = image.width();
        const int height = image.height();
        forEachDesktopGrainDot(area.width(), area.height(), [&](const DesktopGrainDot &dot) {
            const int alpha = int(std::lround(dot.opacity * 255));
            // Premultiplied colour: a white dot of opacity 0.2 becomes 51 in all four channels, a
            // black one has 51 in alpha alone.
            const int level = dot.white ? alpha : 0;
            const QRgb pixel = qRgba(level, level, level, alpha);
            const int x0 = int(dot.x) * side;
            const int y0 = int(dot.y) * side;
            // Blocks that reach past the right or lower edge are cut off there. The left and upper
            // edges are not checked, so dots must not have negative places. Where blocks overlap,
            // the later dot replaces the earlier one.
            for (int y = y0; y < std::min(y0 + side, height); ++y) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                for (int x = x0; x < std::min(x0 + side, width); ++x)
                    line[x] = pixel;
            }
        });
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_SoftLight);
        // Multiplied, so that an opacity the caller has already set still counts.
        painter.setOpacity(painter.opacity() * opacity);
        painter.drawImage(area.topLeft(), image);
        painter.restore();
        return;
    }
    QPainter &p = layer.painter();
    forEachDesktopGrainDot(area.width(), area.height(), [&](const DesktopGrainDot &dot) {
        p.fillRect(QRectF(dot.x, dot.y, 1, 1),
            dot.white ? withAlpha(Qt::white, dot.opacity) : withAlpha(Qt::black, dot.opacity));
    });
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SoftLight);
    layer.drawInto(painter, opacity);
    painter.restore();
}

void drawVignette(QPainter &painter, const QRectF &area, double strength)
{
    if (!(strength > 0))
        return;
    QLinearGradient gradient(QPointF(0, 0), QPointF(area.width(), area.height()));
    gradient.setColorAt(0, QColor::fromRgbF(0, 0, 0, float(std::min(strength, 1.0))));
    gradient.setColorAt(0.5, QColor::fromRgbF(0, 0, 0, 0));
    gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, float(std::min(0.75 * strength, 1.0))));
    painter.fillRect(area, gradient);
}

// The order matters, as glows, ribbons and grain blend with what is already there: the base has to
// come first, and the vignette darkens the finished picture.
void paintWallpaper(
    QPainter &painter, const DesktopWallpaperPalette &palette, const QRectF &area, qreal ratio, bool grain)
{
    drawBase(painter, palette, area);
    for (const auto &glow : palette.glows)
        drawGlow(painter, glow, area, ratio);
    for (int i = 0; i < int(palette.ribbons.size()); ++i)
        drawRibbon(painter, palette.ribbons[i], i, area, ratio);
    if (grain)
        drawGrain(painter, area, ratio, palette.grainOpacity);
    drawVignette(painter, area, palette.vignette);
}

// The user's image, upright, or a null image when it cannot be shown.
QImage loadCustomImage(const std::optional<QUrl> &url)
{
    if (!url || !url->isLocalFile())
        return {};
    QImageReader reader(url->toLocalFile());
    reader.setAutoTransform(true);
    const QSize declared = reader.size();
    // The size comes from the header, before the pixels are decoded. The product is taken in 64
    // bits, as two large sides could overflow an int. 10000 by 10000 is just allowed, 12000 by
    // 9000 is refused.
    if (declared.isValid() && qint64(declared.width()) * declared.height() > kMaxCustomImagePixels)
        return {};
    // The reader's allocation limit refuses what the header hid.
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The image scaled to cover `area`, centred, its overflow cut off; dimmed.
void paintCustomImage(QPainter &painter, const QImage &image, const QRectF &area, qreal ratio)
{
    // The larger ratio wins, so that no side is left uncovered: an image of 4000 by 3000 over 1600
    // by 1000 gets 0.4 instead of 0.33. What shows is then 4000 by 2500 image pixels, with 250
    // rows cut off above and below.
    const double scale = std::max(area.width() / image.width(), area.height() / image.height());
    const QSizeF visible(area.width() / scale, area.height() / scale);
    QRectF source(QPointF(0, 0), visible);
    source.moveCenter(QRectF(image.rect()).center());
    const QSize pixels(
        std::max(1, int(std::lround(area.width() * ratio))), std::max(1, int(std::lround(area.height() * ratio))));
    // Rounded outwards to whole pixels, then held within the image, because QImage::copy fills
    // what lies outside with transparent pixels, which would show up as a faint border.
    const QRect whole = source.toAlignedRect().intersected(image.rect());
    const QImage scaled = scaledImage(image.copy(whole), pixels);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!scaled.isNull())
        painter.drawImage(area, scaled);
    painter.fillRect(area, QColor::fromRgbF(0, 0, 0, float(kCustomImageDimming)));
    painter.restore();
}

// Paints either kind of background into the area and nothing beyond it. A custom image that could
// not be loaded falls back to the wallpaper that the palette gives for its style.
void paintBackground(
    QPainter &painter, BackgroundStyle style, const QImage &custom, const QRectF &area, qreal ratio, bool grain)
{
    painter.save();
    // Clipped before the origin moves, since the area is in the caller's coordinates.
    painter.setClipRect(area, Qt::IntersectClip);
    painter.translate(area.topLeft());
    const QRectF local(QPointF(0, 0), area.size());
    if (style == BackgroundStyle::customImage && !custom.isNull())
        paintCustomImage(painter, custom, local, ratio);
    else
        paintWallpaper(painter, DesktopWallpaperPalette::forStyle(style), local, ratio, grain);
    painter.restore();
}

// Image sides for a request, or nothing when it cannot be drawn.
std::optional<QSize> pointSize(double width, double height, qreal ratio)
{
    // The negated comparisons and finite checks turn away NaN, infinite, zero and negative values,
    // so the conversions to int below stay in range.
    if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(ratio) || !(width > 0) || !(height > 0)
        || !(ratio > 0) || ratio > kMaxPixelRatio)
        return std::nullopt;
    if (width * ratio > kMaxSidePixels || height * ratio > kMaxSidePixels
        || width * height * ratio * ratio > kMaxPixels)
        return std::nullopt;
    // Fractions of a point are dropped and a side is at least 2: 1279.7 becomes 1279 and 0.5
    // becomes 2. These whole sizes go into the cache key, so requests for 1279.2 and 1279.7 share
    // one picture.
    return QSize(std::max(2, int(width)), std::max(2, int(height)));
}

// `customShown` tells whether the custom image was read (false for its fallback).
std::optional<QImage> render(BackgroundStyle style, const std::optional<QUrl> &customImage, QSize points, qreal ratio,
    bool grain, bool *customShown = nullptr)
{
    g_renders.fetch_add(1, std::memory_order_relaxed);
    const QSize pixels(int(std::lround(points.width() * ratio)), int(std::lround(points.height() * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    // From here on a painter on this image works in points, while the image itself has points
    // times ratio pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    const QImage custom = style == BackgroundStyle::customImage ? loadCustomImage(customImage) : QImage();
    if (customShown)
        *customShown = !custom.isNull();
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    paintBackground(painter, style, custom, QRectF(QPointF(0, 0), QSizeF(points)), ratio, grain);
    // Painting has to end before the image is handed on, as the painter still refers to it.
    painter.end();
    return image;
}

// Identifies a finished picture by what its pixels depend on. The file's size and modification
// time are part of it, so an edited custom image gets a new key and is drawn again. The size of -1
// stands for no file, which keeps it apart from an empty one.
struct CacheKey {
    int style = 0;
    QString path;
    qint64 fileSize = -1;
    qint64 modified = 0;
    int width = 0;
    int height = 0;
    // A whole number compares exactly where a floating-point one might not; 1.25 is kept as 1250.
    qint64 ratio = 0; // in 1/1000
    bool grain = false;
    int format = 0;

    // Both comparisons go through here: a new field has to be added to this list, or pictures that
    // differ in it would be taken for the same.
    auto tie() const { return std::tie(style, path, fileSize, modified, width, height, ratio, grain, format); }
    bool operator<(const CacheKey &other) const { return tie() < other.tie(); }
    bool operator==(const CacheKey &other) const { return tie() == other.tie(); }
};

// Keeps the pictures used last and has each one made by a single caller while others asking for
// the same key wait. The map holds futures, so an entry exists before its picture does. The map
// and the order list change together under the mutex, with the key used last at the front. The
// work itself runs outside the lock, so other keys are not held up; make must not ask for its own
// key, as it would wait for itself.
class BackgroundCache {
public:
    std::optional<QImage> get(const CacheKey &key, const std::function<std::optional<QImage>()> &make)
    {
        std::shared_future<std::optional<QImage>> future;
        std::promise<std::optional<QImage>> promise;
        bool maker = false;
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_entries.find(key);
            if (found != m_entries.end()) {
                m_order.remove(key);
                m_order.push_front(key);
                future = found->second;
            } else {
                future = promise.get_future().share();
                m_entries.emplace(key, future);
                m_order.push_front(key);
                // This may drop a picture that is still being made. Callers already waiting hold
                // their own copy of the future and still receive it.
                while (m_order.size() > kCacheEntries) {
                    m_entries.erase(m_order.back());
                    m_order.pop_back();
                }
                maker = true;
            }
        }
        if (maker) {
            std::optional<QImage> made;
            try {
                made = make();
            } catch (...) {
                // An exception counts as a failure. If it escaped, the promise would be destroyed
                // without a value and the waiting callers would get an exception of their own.
                made.reset();
            }
            if (!made) {
                // Nothing is remembered of a failure: the next caller tries again.
                std::lock_guard lock(m_mutex);
                m_entries.erase(key);
                m_order.remove(key);
            }
            // Set after a failed entry is gone, so a caller that arrives once the waiters have
            // woken cannot find the failure in the map.
            promise.set_value(made);
        }
        return future.get();
    }

private:
    std::mutex m_mutex;
    std::map<CacheKey, std::shared_future<std::optional<QImage>>> m_entries;
    std::list<CacheKey> m_order;
};

// Created on first use; C++ makes that safe when several threads arrive at once.
BackgroundCache &cache()
{
    static BackgroundCache instance;
    return instance;
}

// The process cache's key of a request, nothing when it cannot be drawn.
std::optional<CacheKey> cacheKey(BackgroundStyle style, const std::optional<QUrl> &customImage, double width,
    double height, qreal pixelRatio, bool grain, QImage::Format format)
{
    if (style == BackgroundStyle::none)
        return std::nullopt;
    const std::optional<QSize> points = pointSize(width, height, pixelRatio);
    if (!points)
        return std::nullopt;
    CacheKey key;
    key.style = int(style);
    key.width = points->width();
    key.height = points->height();
    key.ratio = std::llround(pixelRatio * 1000);
    key.grain = grain;
    key.format = int(format);
    if (style == BackgroundStyle::customImage && customImage && customImage->isLocalFile()) {
        const QFileInfo info(customImage->toLocalFile());
        key.path = info.absoluteFilePath();
        // A missing file keeps the defaults, so the key changes as soon as the file appears.
        if (info.exists()) {
            key.fileSize = info.size();
            key.modified = info.lastModified().toMSecsSinceEpoch();
        }
    }
    return key;
}

// A key's name in a store: the key, the render version and the drawing library's
// version (either may change the pixels).
QByteArray storedName(const CacheKey &key)
{
    QByteArray name = QByteArrayLiteral("wallpaper");
    // The order of the fields is part of the name; changing it would leave pictures already stored
    // unfound. A grained wallpaper of 1920 by 1080 at ratio 1 has 1920 1080 1000 1 after its
    // style, then the format, then -1 0 for the absent file.
    for (const qint64 field : { qint64(kRenderVersion), qint64(key.style), qint64(key.width), qint64(key.height),
             key.ratio, qint64(key.grain), qint64(key.format), key.fileSize, key.modified })
        name.append(' ').append(QByteArray::number(field));
    name.append(" qt ").append(qVersion());
    // The path goes last because it may contain spaces, which also separate the fields.
    if (!key.path.isEmpty())
        name.append(' ').append(key.path.toUtf8());
    return name;
}

// Goes through cache, store and drawing in that order. keep is set when this very call has drawn
// the picture, which works because the cache runs the function on the calling thread. A picture
// found in memory, loaded from the store or made by another caller leaves it false and is not
// written again.
std::optional<QImage> makeFor(const CacheKey &key, const DesktopWallpaperStore *store, BackgroundStyle style,
    const std::optional<QUrl> &customImage, qreal pixelRatio, bool grain, QImage::Format format)
{
    const QByteArray name = store ? storedName(key) : QByteArray();
    bool keep = false;
    std::optional<QImage> image = cache().get(key, [&]() -> std::optional<QImage> {
        if (store) {
            if (std::optional<QImage> stored = store->load(name, pixelRatio))
                return stored;
        }
        bool customShown = false;
        std::optional<QImage> drawn
            = render(style, customImage, QSize(key.width, key.height), pixelRatio, grain, &customShown);
        // Converted before it enters the cache, since the key names the requested format and
        // render draws in premultiplied ARGB.
        if (drawn && format != drawn->format())
            drawn = std::move(*drawn).convertToFormat(format);
        // A custom image that could not be read is not kept: it may be readable later.
        keep = drawn && (style != BackgroundStyle::customImage || customShown);
        return drawn;
    });
    // Written once the picture is handed out, so nobody waits for the disk.
    if (store && keep && image)
        store->store(name, *image);
    return image;
}

} // namespace

// Uses the process cache alone. Returns nothing for the style none, for a size or ratio that
// pointSize refuses, and when drawing fails.
std::optional<QImage> makeImage(model::BackgroundStyle style, const std::optional<QUrl> &customImage, double width,
    double height, qreal pixelRatio, bool grain, QImage::Format format)
{
    const std::optional<CacheKey> key = cacheKey(style, customImage, width, height, pixelRatio, grain, format);
    if (!key)
        return std::nullopt;
    return makeFor(*key, nullptr, style, customImage, pixelRatio, grain, format);
}

std::optional<QImage> makeImage(const DesktopWallpaperStore &store, model::BackgroundStyle style,
    const std::optional<QUrl> &customImage, double width, double height, qreal pixelRatio, bool grain,
    QImage::Format format)
{
    const std::optional<CacheKey> key = cacheKey(style, customImage, width, height, pixelRatio, grain, format);
    if (!key)
        return std::nullopt;
    return makeFor(*key, &store, style, customImage, pixelRatio, grain, format);
}

// The name under which makeImage would keep this picture, or an empty one when there is none to
// draw. For a custom image it reads the file's present size and time, so the name changes when the
// file does.
QByteArray storedName(model::BackgroundStyle style, const std::optional<QUrl> &customImage, double width, double height,
    qreal pixelRatio, bool grain, QImage::Format format)
{
    const std::optional<CacheKey> key = cacheKey(style, customImage, width, height, pixelRatio, grain, format);
    return key ? storedName(*key) : QByteArray();
}

// At ratio 1 points and pixels are the same, so the size is in output pixels; a side of 1 still
// comes back as 2. The grain is on, and the format has no alpha channel.
std::optional<QImage> exportImage(model::BackgroundStyle style, const std::optional<QUrl> &customImage, QSize size,
    const DesktopWallpaperStore *store)
{
    if (store)
        return makeImage(*store, style, customImage, size.width(), size.height(), 1, true, QImage::Format_RGB32);
    return makeImage(style, customImage, size.width(), size.height(), 1, true, QImage::Format_RGB32);
}

// Counts the pictures render has started on, failed ones included. Requests answered by the cache
// or the store leave it unchanged, and so does draw. Relaxed order is enough, as no other data
// depends on the number.
int renderCount()
{
    return g_renders.load(std::memory_order_relaxed);
}

void draw(QPainter &painter, model::BackgroundStyle style, const std::optional<QUrl> &customImage, const QRectF &target,
    bool grain)
{
    if (!target.isValid() || target.isEmpty())
        return;
    if (style == BackgroundStyle::none) {
        painter.save();
        // Clear mode erases the target to transparent, where an ordinary fill with a transparent
        // colour would change nothing.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(target, Qt::transparent);
        painter.restore();
        return;
    }
    const QImage custom = style == BackgroundStyle::customImage ? loadCustomImage(customImage) : QImage();
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Uses the painter's own pixel ratio, so that blur layers and grain match the resolution of
    // the device they land on.
    paintBackground(painter, style, custom, target, devicePixelRatio(painter), grain);
    painter.restore();
}

} // namespace ombrix::render::DesktopBackgroundRenderer
