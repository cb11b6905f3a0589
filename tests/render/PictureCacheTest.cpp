/*
 * Compares blurred and cached pictures, pixel for pixel, with references made without the cache or
 * by a plain, slow calculation. The cache tests make the reference pictures first, then fill the
 * caches, then ask again and expect identical results. The frame shadow and mark layer caches are
 * shared by the tests, so CacheBudgets empties them and sets their budgets for a scope, then puts
 * the old budgets back. One test works on a small PictureCache of its own to check its bound and
 * the order in which pictures are dropped.
 */
#include "render/compose/PictureCache.h"
#include "model/InteractionOverlayGeometry.h"
#include "render/compose/ExportLayers.h"
#include "render/compose/FrameCompositor.h"
#include "render/compose/OffscreenLayer.h"
#include "render/compose/OverlayMarkPainter.h"
#include "render/DecodedFrameImage.h"
#include "render/SceneRenderSnapshot.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace ombrix;
using namespace ombrix::render;

namespace {

// Sets the budgets of the drawing caches for the test's scope and empties them.
class CacheBudgets {
public:
    // The initialisers read the budgets in force before set() overwrites them; the destructor
    // relies on that order.
    CacheBudgets(std::size_t shadows, std::size_t marks)
        : m_shadows(frameShadowCache().budget())
        , m_marks(markLayerCache().budget())
    {
        set(shadows, marks);
    }
    // Going through set() also empties the caches, so pictures made in this scope are not handed
    // to a later test.
    ~CacheBudgets() { set(m_shadows, m_marks); }
    static void set(std::size_t shadows, std::size_t marks)
    {
        frameShadowCache().clear();
        frameShadowCache().setBudget(shadows);
        markLayerCache().clear();
        markLayerCache().setBudget(marks);
    }

private:
    // The budgets found at construction, put back at destruction.
    std::size_t m_shadows;
    std::size_t m_marks;
};

// Exact, with no tolerance: one step in one colour channel makes the pictures differ. Two null
// images would compare equal, but the tests of key parts also require each variant to differ from
// the base, which two null pictures would fail.
bool samePixels(const QImage &a, const QImage &b)
{
    return a.size() == b.size() && a.format() == b.format() && a == b;
}

// The blur as it is defined: three box means per axis (each pixel the mean of the
// pixels within r of it, the outside transparent, each channel on its own, with the
// 24-bit fixed-point reciprocal of the box width), rows first; every sum made anew.
QImage definedBlur(QImage image, double sigma)
{
    // The three widths are chosen so that together they come close to the wanted sigma. For sigma
    // 3, ideal is the root of 37, about 6.08, so lower becomes 6 and then 5; lowerCount is -36 /
    // -24 = 1.5, rounded to 2. The boxes are then 5, 5 and 7 wide, with radii 2, 2 and 3.
    constexpr int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    // A box of 2r + 1 pixels centred on a pixel needs an odd width, so an even one goes down by
    // one.
    if (lower % 2 == 0)
        --lower;
    const int lowerCount
        = int(std::lround((12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4)));
    const auto pass = [&](const QImage &from, int r, bool rows) {
        QImage to(from.size(), from.format());
        // Adding r, half the width rounded down, rounds the quotient to the nearest: for r = 2 it
        // is 16777218 / 5 = 3355443.
        const qint64 reciprocal = ((qint64(1) << 24) + r) / (2 * r + 1);
        for (int y = 0; y < from.height(); ++y) {
            for (int x = 0; x < from.width(); ++x) {
                quint32 pixel = 0;
                for (int channel = 0; channel < 4; ++channel) {
                    qint64 total = 0;
                    for (int d = -r; d <= r; ++d) {
                        const int sx = rows ? x + d : x;
                        const int sy = rows ? y : y + d;
                        // Pixels outside add nothing, yet the divisor stays the full box width, so
                        // edges fade. A single pixel of value 255 under r = 1 becomes 85. For the
                        // premultiplied format used here pixel() gives the stored value, so the
                        // means are of premultiplied channels.
                        if (sx >= 0 && sy >= 0 && sx < from.width() && sy < from.height())
                            total += (from.pixel(sx, sy) >> (8 * channel)) & 0xff;
                    }
                    // Adding half of 2^24 rounds to the nearest. The product can come near 255 *
                    // 2^24, beyond a signed 32-bit int, hence qint64.
                    const qint64 mean = r == 0 ? total : (total * reciprocal + (qint64(1) << 23)) >> 24;
                    // Capped before the shift, since a value above 255 would spill into the next
                    // channel.
                    pixel |= quint32(std::min<qint64>(mean, 255)) << (8 * channel);
                }
                to.setPixel(x, y, pixel);
            }
        }
        return to;
    };
    // The narrower boxes come first, and each box does its rows and then its columns. Every pass
    // rounds to whole values, so another order could change a pixel by a step and break the exact
    // comparison.
    for (int i = 0; i < n; ++i) {
        const int r = ((i < lowerCount ? lower : lower + 2) - 1) / 2;
        image = pass(pass(image, r, true), r, false);
    }
    return image;
}

} // namespace

// The sigmas reach quite different boxes: 0.5 gives widths 1, 1, 1, so the picture must come back
// unchanged, while 8 gives 15, 15, 17, all wider than the 12 by 9 picture.
TEST(DrawingCaches, TheBlurGivesThePixelsOfItsDefinition)
{
    struct Case {
        QSize size;
        double sigma;
    };
    // Boxes narrower and wider than the picture, odd and even sizes, one pixel.
    const Case cases[] = { { { 37, 23 }, 0.5 }, { { 37, 23 }, 1 }, { { 40, 31 }, 3 }, { { 19, 50 }, 6 },
        { { 12, 9 }, 8 }, { { 1, 1 }, 2 }, { { 64, 3 }, 2.5 } };
    // A fixed seed, so a failure comes back with the same pictures on the next run.
    QRandomGenerator random(7);
    for (const Case &c : cases) {
        QImage image(c.size, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int a = random.bounded(256);
                // Premultiplied: no channel above alpha; some pixels left transparent.
                image.setPixel(x, y,
                    random.bounded(4) == 0
                        ? 0
                        : qRgba(random.bounded(a + 1), random.bounded(a + 1), random.bounded(a + 1), a));
            }
        }
        // The blur works in place, so it gets a copy; image is still needed for the reference and
        // for the alpha plane.
        QImage blurred = image;
        blurImage(blurred, c.sigma);
        const QImage defined = definedBlur(image, c.sigma);
        EXPECT_TRUE(samePixels(blurred, defined)) << c.size.width() << "x" << c.size.height() << " sigma " << c.sigma;
        // The alpha plane alone blurs to the alpha of the whole.
        QImage alpha(image.size(), QImage::Format_Alpha8);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                alpha.scanLine(y)[x] = uchar(qAlpha(image.pixel(x, y)));
        }
        blurAlpha(alpha, c.sigma);
        // Gathered into one flag so that a bad blur reports one failure per case and not one per
        // pixel. samePixels cannot serve here, as the two formats differ.
        bool sameAlpha = true;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                sameAlpha = sameAlpha && alpha.constScanLine(y)[x] == qAlpha(defined.pixel(x, y));
        }
        EXPECT_TRUE(sameAlpha) << c.size.width() << "x" << c.size.height() << " sigma " << c.sigma;
    }
}

TEST(DrawingCaches, ACachedFrameShadowIsTheFreshOneAndEveryKeyPartSeparatesPictures)
{
    // Starting from empty caches keeps shadows made by earlier tests out of the comparison.
    const CacheBudgets budgets(kFrameShadowCacheBytes, kMarkLayerCacheBytes);
    const FrameShadowKey base { 96, -1, -1, kFrameShadowOpacity, kFrameShadowBlur };
    struct Variant {
        const char *name;
        std::function<void(FrameShadowKey &)> change;
    };
    // Each change is applied to a new copy of base. "width" and "height" differ from "sized" by a
    // few units in one part, 1603 against 1600 and 965 against 960, so a key that rounded them off
    // could hand out the wrong picture.
    const Variant variants[] = {
        { "base", [](FrameShadowKey &) {} },
        { "radius", [](FrameShadowKey &k) { k.radius8 += 1; } },
        { "sized", [](FrameShadowKey &k) { k.width8 = 8 * 200, k.height8 = 8 * 120; } },
        { "width", [](FrameShadowKey &k) { k.width8 = 8 * 200 + 3, k.height8 = 8 * 120; } },
        { "height", [](FrameShadowKey &k) { k.width8 = 8 * 200, k.height8 = 8 * 120 + 5; } },
        { "opacity", [](FrameShadowKey &k) { k.opacity = 0.3; } },
        { "blur", [](FrameShadowKey &k) { k.blur = 12; } },
    };
    // Each variant asked after all the others are cached: a part left out of the key
    // would hand it another variant's picture.
    std::vector<QImage> fresh;
    for (const Variant &v : variants) {
        FrameShadowKey key = base;
        v.change(key);
        fresh.push_back(makeFrameShadow(key));
        // The returned picture is dropped; the call is there to fill the cache.
        frameShadow(key);
    }
    for (size_t i = 0; i < std::size(variants); ++i) {
        FrameShadowKey key = base;
        variants[i].change(key);
        EXPECT_TRUE(samePixels(frameShadow(key), fresh[i])) << variants[i].name;
        // The base is not compared with itself. For the others this shows that the changed part
        // matters: if it altered no pixel, leaving it out of the key would go unnoticed above.
        if (i > 0) {
            EXPECT_FALSE(samePixels(fresh[i], fresh[0])) << variants[i].name << " changes no pixel";
        }
    }
}

TEST(DrawingCaches, ACachedMarkLayerDrawsThePixelsOfAFreshOneAndEveryKeyPartSeparatesPictures)
{
    using Layer = model::OverlayMarkLayer;
    // Blur and shadow are both on in the base so that changing one of their values can show; a
    // shadow radius, for instance, alters nothing when there is no shadow.
    Layer base;
    base.shape = Layer::Shape::ring;
    base.diameter = 30;
    base.lineWidth = 3;
    base.colorAlpha = 0.8;
    base.opacity = 0.9;
    base.blurRadius = 2;
    base.shadowAlpha = 0.5;
    base.shadowRadius = 4;
    struct Variant {
        const char *name;
        std::function<void(Layer &, QPointF &, QColor &, qreal &)> change;
    };
    // "whole pixels away" moves the centre from 40.3, 37.8 to 47.3, 34.8 and so keeps its
    // fractions: a picture cached for the base may serve it only if it is drawn at the new place.
    const Variant variants[] = {
        { "base", [](Layer &, QPointF &, QColor &, qreal &) {} },
        { "shape", [](Layer &l, QPointF &, QColor &, qreal &) { l.shape = Layer::Shape::disc; } },
        { "diameter", [](Layer &l, QPointF &, QColor &, qreal &) { l.diameter = 31.5; } },
        { "line width", [](Layer &l, QPointF &, QColor &, qreal &) { l.lineWidth = 4.25; } },
        { "colour alpha", [](Layer &l, QPointF &, QColor &, qreal &) { l.colorAlpha = 0.5; } },
        { "opacity", [](Layer &l, QPointF &, QColor &, qreal &) { l.opacity = 0.4; } },
        { "blur", [](Layer &l, QPointF &, QColor &, qreal &) { l.blurRadius = 3; } },
        { "no blur", [](Layer &l, QPointF &, QColor &, qreal &) { l.blurRadius = 0; } },
        { "shadow alpha", [](Layer &l, QPointF &, QColor &, qreal &) { l.shadowAlpha = 0.9; } },
        { "no shadow", [](Layer &l, QPointF &, QColor &, qreal &) { l.shadowAlpha = 0; } },
        { "shadow radius", [](Layer &l, QPointF &, QColor &, qreal &) { l.shadowRadius = 7; } },
        { "scale", [](Layer &l, QPointF &, QColor &, qreal &) { l.scale = 1.37; } },
        { "colour", [](Layer &, QPointF &, QColor &c, qreal &) { c = QColor(250, 40, 90); } },
        { "pixel ratio", [](Layer &, QPointF &, QColor &, qreal &r) { r = 2; } },
        { "place across", [](Layer &, QPointF &p, QColor &, qreal &) { p += QPointF(0.3, 0); } },
        { "place down", [](Layer &, QPointF &p, QColor &, qreal &) { p += QPointF(0, 0.45); } },
        { "whole pixels away", [](Layer &, QPointF &p, QColor &, qreal &) { p += QPointF(7, -3); } },
    };
    // Each variant drawn twice over a pattern (the second from the cache), into a
    // painter moved by a fraction of a pixel as the pointer layer's can be.
    const auto draw = [&](const Variant &v) {
        // New copies for each call, so the changes of one variant do not carry over to the next.
        Layer layer = base;
        QPointF centre(40.3, 37.8);
        QColor colour(20, 120, 240);
        qreal ratio = 1;
        v.change(layer, centre, colour, ratio);
        std::vector<QImage> drawn;
        for (int pass = 0; pass < 2; ++pass) {
            // With ratio 2 the canvas has 200 by 180 pixels but still measures 100 by 90 in
            // painter coordinates, so the same drawing code fits both.
            QImage canvas(QSize(100, 90) * ratio, QImage::Format_RGB32);
            canvas.setDevicePixelRatio(ratio);
            canvas.fill(QColor(200, 210, 190));
            QPainter p(&canvas);
            // The dark corner ends at 50, 45, and the mark, 30 across around about 40.5, 38.3,
            // reaches past both edges. It therefore blends with dark and light ground, where a
            // wrong alpha would show.
            p.fillRect(QRectF(0, 0, 50, 45), QColor(30, 30, 30));
            p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            p.translate(0.25, 0.5);
            paintMarkLayer(p, centre, layer, colour);
            // The painter has to finish before the canvas is copied into the list.
            p.end();
            drawn.push_back(canvas);
        }
        return drawn;
    };
    std::vector<QImage> fresh;
    {
        // With a budget of 0 no mark layer is kept, so these pictures are drawn anew; the check on
        // bytes() confirms it. The inner scope ends before the next CacheBudgets is made, so that
        // one saves the original budgets and not 0.
        const CacheBudgets none(kFrameShadowCacheBytes, 0);
        for (const Variant &v : variants)
            fresh.push_back(draw(v).front());
        EXPECT_EQ(markLayerCache().bytes(), 0u);
    }
    const CacheBudgets budgets(kFrameShadowCacheBytes, kMarkLayerCacheBytes);
    for (const Variant &v : variants)
        draw(v);
    // Without this the comparison could pass with nothing cached at all.
    EXPECT_GT(markLayerCache().bytes(), 0u);
    for (size_t i = 0; i < std::size(variants); ++i) {
        for (const QImage &drawn : draw(variants[i]))
            EXPECT_TRUE(samePixels(drawn, fresh[i])) << variants[i].name;
        if (i > 0) {
            EXPECT_FALSE(samePixels(fresh[i], fresh[0])) << variants[i].name << " changes no pixel";
        }
    }
}

TEST(DrawingCaches, ACacheKeepsWithinItsBoundAndLetsTheLeastRecentlyUsedGo)
{
    // Each call allocates a new image, so comparing pointers tells two pictures apart even though
    // their pixels are equal.
    const auto picture = [](int side) {
        auto image = std::make_shared<QImage>(side, side, QImage::Format_ARGB32_Premultiplied);
        image->fill(Qt::transparent);
        return std::shared_ptr<const QImage>(image);
    };
    const std::size_t one = std::size_t(picture(16)->sizeInBytes());
    // One picture takes 16 * 16 * 4 = 1024 bytes, so the bound is 3584: three fit with 3072, a
    // fourth would make 4096.
    PictureCache<int> cache(3 * one + one / 2);
    for (int key = 0; key < 3; ++key)
        cache.insert(key, picture(16));
    ASSERT_TRUE(cache.find(0)); // now the most recently used
    // After the find above, key 1 is the one unused for longest, so it has to go and not key 0,
    // which was inserted first.
    cache.insert(3, picture(16));
    EXPECT_LE(cache.bytes(), cache.budget());
    EXPECT_TRUE(cache.find(0));
    EXPECT_FALSE(cache.find(1));
    EXPECT_TRUE(cache.find(2));
    EXPECT_TRUE(cache.find(3));
    // A picture larger than the whole bound is handed back but not kept.
    const std::shared_ptr<const QImage> large = picture(64);
    EXPECT_EQ(cache.insert(4, large), large);
    EXPECT_FALSE(cache.find(4));
    EXPECT_LE(cache.bytes(), cache.budget());
    // A key kept first wins: every caller draws the same picture.
    const std::shared_ptr<const QImage> first = cache.find(3);
    // If the large picture had pushed key 3 out, first would be null and this would fail too.
    EXPECT_EQ(cache.insert(3, picture(16)), first);
    // Lowering the budget must drop pictures at once, without waiting for an insert. Only one fits
    // now, and key 3, the last one used, is the one to stay.
    cache.setBudget(one);
    EXPECT_LE(cache.bytes(), one);
    EXPECT_TRUE(cache.find(3));
}

TEST(DrawingCaches, ZoomingFramesWithClickMarksAreThoseDrawnWithoutCaches)
{
    SceneRenderSnapshot s;
    s.trimStart = 0;
    s.trimEnd = 4;
    s.videoSize = QSizeF(1280, 720);
    s.background = model::BackgroundStyle::sonomaPurple;
    s.inset = 0.05;
    s.cornerRadius = 14;
    s.zoomRegions.append({ QUuid::createUuid(), 0.2, 2.2, 2, 0.35, 0.4, false, 0.5 });
    // One click of each of three styles, at different times and at 0.33, 0.41 and 0.5 across, so
    // their marks do not share one place.
    for (const auto &[at, style] : { std::pair { 0.3, model::CursorClickAnimationStyle::ripple },
             std::pair { 1.1, model::CursorClickAnimationStyle::bounce },
             std::pair { 2.0, model::CursorClickAnimationStyle::pulse } }) {
        model::ClickAnnotation click;
        click.id = QUuid::createUuid();
        click.time = at;
        click.cx = 0.3 + at / 10;
        click.cy = 0.45;
        click.animationStyle = style;
        s.annotations.append(click);
    }
    const QSize canvas(640, 360);
    QImage picture(QSize(1280, 720), QImage::Format_RGB32);
    picture.fill(QColor(240, 240, 236));
    {
        QPainter p(&picture);
        // On a plain picture a wrong zoom or offset could go unseen; the edges of this rectangle
        // make it show.
        p.fillRect(QRect(100, 80, 400, 300), QColor(60, 110, 220));
    }
    const DecodedFrameImage source { 0, picture };
    // The ease in, the hold, the ease out; each click's frames.
    std::vector<double> times;
    // Every third frame at 30 a second: 32 times from 0 to 3.1, a tenth of a second apart.
    for (int i = 0; i < 96; i += 3)
        times.push_back(i / 30.0);
    // Layers and compositor are built anew for each run, so a run cannot lean on anything the
    // previous compositor held.
    const auto frames = [&] {
        const FrameCompositor compositor(s, canvas, 30, 0, 120, exportLayers(s, canvas));
        std::vector<QImage> out;
        for (const double t : times) {
            QImage frame(canvas, QImage::Format_RGB32);
            compositor.render(frame, &source, t);
            out.push_back(frame);
        }
        return out;
    };
    std::vector<QImage> fresh;
    {
        const CacheBudgets none(0, 0);
        fresh = frames();
    }
    const CacheBudgets budgets(kFrameShadowCacheBytes, kMarkLayerCacheBytes);
    frames(); // fills the caches
    // The second run with budgets is the one compared, as the first started from empty caches.
    const std::vector<QImage> cached = frames();
    // Shows that both caches were really in use; otherwise two uncached runs would be compared.
    EXPECT_GT(frameShadowCache().bytes(), 0u);
    EXPECT_GT(markLayerCache().bytes(), 0u);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_TRUE(samePixels(cached[i], fresh[i])) << "t = " << times[i];
}
