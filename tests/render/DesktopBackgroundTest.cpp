/*
 * Tests the wallpapers from their ingredients up to the stored files. The palette, grain and
 * ribbon tests check plain numbers; the renderer tests compare makeImage with direct drawing
 * through Renderer::draw; the store tests check that pictures survive on disk unchanged and that
 * damaged files are replaced. renderCount() tells a fresh drawing from a reused one. Since
 * pictures are also reused within the process, tests that count drawings use sizes of their own
 * and compare the count before and after.
 */
#include "ImageDifference.h"
#include "render/compose/DesktopBackgroundRenderer.h"
#include "render/compose/DesktopWallpaperPalette.h"
#include "render/compose/DesktopWallpaperShapes.h"
#include "render/compose/DesktopWallpaperStore.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <QDateTime>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

using namespace ombrix;
using namespace ombrix::render;
using model::BackgroundStyle;
namespace Renderer = ombrix::render::DesktopBackgroundRenderer;

namespace {

// Starts transparent, so whatever alpha the result has was put there by the renderer.
QImage drawn(BackgroundStyle style, const std::optional<QUrl> &custom, QSize size, bool grain = true)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Renderer::draw(painter, style, custom, QRectF(QPointF(0, 0), QSizeF(size)), grain);
    return image;
}

// A file of `image` in the given format.
QUrl writeImage(const QTemporaryDir &dir, const QString &name, const QImage &image, const char *format,
    QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone)
{
    const QString path = dir.filePath(name);
    QImageWriter writer(path, format);
    // Stored as a tag beside the pixels where the format supports it; the pixels themselves are
    // written as given.
    writer.setTransformation(transformation);
    writer.setQuality(100);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return QUrl::fromLocalFile(path);
}

// The file is closed when the function returns, so the content is complete on disk before a caller
// uses the URL.
QUrl writeBytes(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QUrl::fromLocalFile(file.fileName());
}

// A valid small PNG whose header claims `width` x `height` pixels.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
    // Signature (8), IHDR length (4), "IHDR" (4), width, height at 16 and 20.
    qToBigEndian(width, bytes.data() + 16);
    qToBigEndian(height, bytes.data() + 20);
    // The checksum covers the chunk's type and its 13 data bytes, 17 in all, but not the length
    // before them. It follows directly, at 12 + 17 = 29.
    const QByteArray chunk = bytes.mid(12, 17);
    // CRC-32 of the chunk type and data, as PNG asks.
    quint32 crc = 0xffffffffu;
    // Goes bit by bit without a table. Subtracting the low bit from 0 gives a mask of all ones or
    // all zeros, so the polynomial is mixed in only when that bit was set.
    for (const char c : chunk) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // The inverted result replaces the old checksum. With a stale one a decoder could reject the
    // header for that reason, and the claimed size would never be tested.
    qToBigEndian(crc ^ 0xffffffffu, bytes.data() + 29);
    return bytes;
}

} // namespace

TEST(WallpaperPalette, ShapesOfTheStyles)
{
    for (const BackgroundStyle style : model::kAllBackgroundStyles) {
        const DesktopWallpaperPalette p = DesktopWallpaperPalette::forStyle(style);
        const QString name = model::rawValue(style);
        // These two styles have nothing drawn over their base, so they carry only a two-colour
        // gradient, without glows, ribbons, grain or vignette.
        if (style == BackgroundStyle::none || style == BackgroundStyle::customImage) {
            EXPECT_TRUE(p.glows.isEmpty() && p.ribbons.isEmpty()) << name.toStdString();
            EXPECT_EQ(p.grainOpacity, 0);
            EXPECT_EQ(p.vignette, 0);
            EXPECT_EQ(p.base.size(), 2);
        } else {
            EXPECT_EQ(p.glows.size(), 3) << name.toStdString();
            EXPECT_EQ(p.ribbons.size(), style == BackgroundStyle::chalk ? 1 : 2) << name.toStdString();
            EXPECT_EQ(p.base.size(), 3);
            EXPECT_GT(p.grainOpacity, 0);
        }
    }
    const auto none = DesktopWallpaperPalette::forStyle(BackgroundStyle::none);
    // "None" still has two base colours, but both are fully transparent.
    EXPECT_EQ(none.base[0].alpha(), 0);
    EXPECT_EQ(none.base[1].alpha(), 0);
    const auto custom = DesktopWallpaperPalette::forStyle(BackgroundStyle::customImage);
    // The same two colours are looked for in the corners when a custom image cannot be used.
    EXPECT_EQ(custom.base[0], QColor::fromRgbF(0.1f, 0.11f, 0.14f));
    EXPECT_EQ(custom.base[1], QColor::fromRgbF(0.24f, 0.25f, 0.3f));

    // Accent and shade: the first ribbon ends in white at 0.85 under the ribbon's 0.24.
    const auto teal = DesktopWallpaperPalette::forStyle(BackgroundStyle::sequoiaTeal);
    // The colour's own alpha and the ribbon's opacity multiply: 0.85 x 0.24 = 0.204.
    EXPECT_NEAR(teal.ribbons[0].colors[1].alphaF() * teal.ribbons[0].opacity, 0.204, 1e-6);
}

TEST(WallpaperPalette, GlowsFollowTheLongerSideAndRibbonsAlternateBlends)
{
    const auto glow = DesktopWallpaperPalette::forStyle(BackgroundStyle::bone).glows[0];
    // m is the longer side. Size, gradient radius and blur are fractions of it, so a glow keeps
    // its shape when the area is turned from 300 x 600 to 600 x 300. Only the centre follows each
    // side separately.
    const struct {
        QSizeF area;
        double m;
    } cases[] = { { { 300, 600 }, 600 }, { { 600, 300 }, 600 }, { { 400, 400 }, 400 } };
    for (const auto &c : cases) {
        const QRectF ellipse = glow.ellipse(c.area);
        EXPECT_DOUBLE_EQ(ellipse.width(), glow.width * c.m);
        EXPECT_DOUBLE_EQ(ellipse.height(), glow.height * c.m);
        EXPECT_DOUBLE_EQ(ellipse.center().x(), glow.x * c.area.width());
        EXPECT_DOUBLE_EQ(ellipse.center().y(), glow.y * c.area.height());
        EXPECT_DOUBLE_EQ(glow.gradientRadius(c.area), glow.radius * c.m);
        EXPECT_DOUBLE_EQ(glow.blurRadius(c.area), glow.blur * c.m);
    }
    // The blend depends on whether the index is even or odd, so inserting a ribbon changes the
    // mode of those after it.
    EXPECT_EQ(DesktopWallpaperPalette::ribbonBlendMode(0), QPainter::CompositionMode_Screen);
    EXPECT_EQ(DesktopWallpaperPalette::ribbonBlendMode(1), QPainter::CompositionMode_SoftLight);
    EXPECT_EQ(DesktopWallpaperPalette::ribbonBlendMode(2), QPainter::CompositionMode_Screen);
}

TEST(WallpaperGrain, FixedSequenceOfDots)
{
    std::vector<DesktopGrainDot> dots;
    forEachDesktopGrainDot(12, 3, [&](const DesktopGrainDot &dot) { dots.push_back(dot); });
    // Dots stand 3 apart, starting at 0: 12 x 3 holds x = 0, 3, 6 and 9 in a single row, since 12
    // itself and the next row at y = 3 are outside.
    ASSERT_EQ(dots.size(), 4u);
    const struct {
        double x;
        int value;
        bool white;
    } expected[] = { { 0, 184, true }, { 3, 47, false }, { 6, 84, false }, { 9, 172, true } };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(dots[i].x, expected[i].x);
        EXPECT_EQ(dots[i].y, 0);
        EXPECT_EQ(dots[i].value, expected[i].value);
        EXPECT_EQ(dots[i].white, expected[i].white);
        // The value sets the opacity between 0.08 and 0.22: 184 gives 0.08 + 0.14 x 184 / 255 =
        // 0.181.
        EXPECT_NEAR(dots[i].opacity, 0.08 + 0.14 * expected[i].value / 255.0, 1e-12);
    }
    EXPECT_NEAR(dots[0].opacity, 0.181, 5e-4);
    EXPECT_NEAR(dots[1].opacity, 0.106, 5e-4);

    // Returns the dots themselves, not only how many there are.
    const auto count = [](double w, double h) {
        std::vector<DesktopGrainDot> all;
        forEachDesktopGrainDot(w, h, [&](const DesktopGrainDot &dot) { all.push_back(dot); });
        return all;
    };
    EXPECT_TRUE(count(0, 10).empty());
    EXPECT_TRUE(count(10, 0).empty());
    // 1 x 7 has room for one dot per row, at y = 0, 3 and 6.
    const auto narrow = count(1, 7);
    ASSERT_EQ(narrow.size(), 3u);
    for (const auto &dot : narrow)
        EXPECT_EQ(dot.x, 0);
    EXPECT_EQ(narrow[1].y, 3);
    EXPECT_EQ(narrow[1].value, 47) << "the generator steps once per dot, across rows";
}

TEST(WallpaperRibbon, OutlineFollowsPhaseAndAmplitude)
{
    const QRectF rect(0, 0, 200, 100);
    // Phase and amplitude are fractions of the height: 0.2 moves the outline down by 20 and 0.1
    // makes it start 10 above the middle, at 40.
    const QPainterPath base = desktopRibbonPath(rect, 0, 0.1);
    const QPainterPath lower = desktopRibbonPath(rect, 0.2, 0.1);
    ASSERT_EQ(base.elementCount(), lower.elementCount());
    EXPECT_EQ(base.elementAt(0).x, -20);
    EXPECT_EQ(base.elementAt(0).y, 50 - 10);
    // The elements include the control points of curves, so this compares the whole shape and not
    // only its end points.
    for (int i = 0; i < base.elementCount(); ++i) {
        EXPECT_DOUBLE_EQ(lower.elementAt(i).x, base.elementAt(i).x);
        EXPECT_DOUBLE_EQ(lower.elementAt(i).y, base.elementAt(i).y + 20) << i;
    }
    const QPainterPath flat = desktopRibbonPath(rect, 0, 0);
    for (int i = 0; i < flat.elementCount(); ++i)
        EXPECT_DOUBLE_EQ(flat.elementAt(i).y, 50);
    // The ribbon runs 20, a tenth of the width, past both sides of the area, so its ends lie
    // outside the picture.
    EXPECT_DOUBLE_EQ(flat.boundingRect().left(), -20);
    EXPECT_DOUBLE_EQ(flat.boundingRect().right(), 220);
    EXPECT_DOUBLE_EQ(flat.boundingRect().height(), 0);
}

TEST(DesktopBackground, MakeImageSizesAndNothingForNone)
{
    EXPECT_EQ(Renderer::makeImage(BackgroundStyle::none, std::nullopt, 640, 360), std::nullopt);
    const struct {
        double width;
        double height;
        qreal ratio;
        QSize pixels;
    } cases[] = {
        { 1.7, 1.7, 1, { 2, 2 } },
        { 1919.9, 3, 1, { 1919, 3 } },
        { 0.2, 10, 1, { 2, 10 } },
        { 100, 50, 2, { 200, 100 } },
    };
    for (const auto &c : cases) {
        const auto image = Renderer::makeImage(BackgroundStyle::chalk, std::nullopt, c.width, c.height, c.ratio);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.pixels) << c.width;
        EXPECT_EQ(image->devicePixelRatio(), c.ratio);
        EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Sides or ratios that are zero, negative, not finite or far too large give no image. The last
    // case has a plausible length for each side, but its 400 million pixels are refused.
    const std::tuple<double, double, qreal> absurd[] = { { nan, 10, 1 }, { 10, inf, 1 }, { 0, 10, 1 }, { -5, 10, 1 },
        { 1e9, 10, 1 }, { 100, 100, nan }, { 100, 100, 0 }, { 20000, 20000, 1 } };
    for (const auto &[w, h, r] : absurd)
        EXPECT_EQ(Renderer::makeImage(BackgroundStyle::bone, std::nullopt, w, h, r), std::nullopt) << w << " " << h;
}

TEST(DesktopBackground, RendersAreRepeatableAndMatchTheDirectDrawing)
{
    const QSize size(160, 90);
    const QImage first = drawn(BackgroundStyle::obsidian, std::nullopt, size);
    const QImage second = drawn(BackgroundStyle::obsidian, std::nullopt, size);
    EXPECT_EQ(first, second);
    // Passes no grain argument, so matching `first` also shows that grain is on by default.
    const auto cached = Renderer::makeImage(BackgroundStyle::obsidian, std::nullopt, 160, 90);
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, first);
    EXPECT_NE(drawn(BackgroundStyle::obsidian, std::nullopt, size, false), first) << "the grain shows";
}

TEST(DesktopBackground, ConcurrentRequestsRenderOnce)
{
    // The counter belongs to the whole process and earlier tests have raised it, so only the
    // difference means anything.
    const int before = Renderer::renderCount();
    std::vector<QImage> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&results, i] {
            // A failed request becomes a null image, which then fails the size check on the main
            // thread.
            results[i] = Renderer::makeImage(BackgroundStyle::venturaBlue, std::nullopt, 333, 211).value_or(QImage());
        });
    for (auto &thread : threads)
        thread.join();
    // No other test here asks for this style and size, so the picture cannot be ready beforehand.
    // The four requests have to share one drawing even if they arrive while it is still being
    // made.
    EXPECT_EQ(Renderer::renderCount() - before, 1);
    for (const QImage &image : results) {
        EXPECT_EQ(image.size(), QSize(333, 211));
        // Equal addresses mean the same pixel buffer: QImage shares its data between copies, and
        // constBits does not detach.
        EXPECT_EQ(image.constBits(), results[0].constBits()) << "one shared image";
    }
}

TEST(DesktopBackground, NoneLeavesTheTargetTransparent)
{
    QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
    // Starts opaque, because transparent colours blended over red would leave the red. The style
    // has to clear its area.
    image.fill(Qt::red);
    QPainter painter(&image);
    Renderer::draw(painter, BackgroundStyle::none, std::nullopt, QRectF(0, 0, 40, 30));
    painter.end();
    for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 40; x += 7)
            EXPECT_EQ(qAlpha(image.pixel(x, y)), 0);
}

TEST(DesktopBackground, CustomWithoutAnImageIsTheDarkGradient)
{
    QTemporaryDir dir;
    // Each input fails at a different point: no URL, no file, a PNG signature followed by rubbish,
    // a sound header claiming 3.6 billion pixels, and text named as a JPEG. All must end in the
    // same picture without a crash or an empty result.
    const std::optional<QUrl> inputs[] = { std::nullopt, QUrl::fromLocalFile(dir.filePath("missing.png")),
        writeBytes(dir, "corrupt.png", QByteArray("\x89PNG\r\n\x1a\nnot really", 18)),
        writeBytes(dir, "huge.png", pngClaiming(60000, 60000)), writeBytes(dir, "text.jpg", "hello") };
    const QImage fallback = drawn(BackgroundStyle::customImage, std::nullopt, QSize(200, 100));
    // The corners carry the gradient's two colours.
    const QColor topLeft = fallback.pixelColor(0, 0);
    const QColor bottomRight = fallback.pixelColor(199, 99);
    // The tolerance of 0.01 is about two and a half of 255 levels, enough for rounding and for the
    // corner pixel's centre lying a little way into the gradient.
    EXPECT_NEAR(topLeft.redF(), 0.1, 0.01);
    EXPECT_NEAR(topLeft.blueF(), 0.14, 0.01);
    EXPECT_NEAR(bottomRight.redF(), 0.24, 0.01);
    EXPECT_NEAR(bottomRight.blueF(), 0.3, 0.01);
    for (const auto &input : inputs) {
        const auto image = Renderer::makeImage(BackgroundStyle::customImage, input, 200, 100);
        ASSERT_TRUE(image);
        EXPECT_EQ(*image, fallback) << (input ? input->toString().toStdString() : "none");
    }
}

TEST(DesktopBackground, CustomImageCoversCentredUnderADimming)
{
    QTemporaryDir dir;
    // 300 x 100: red, green, blue thirds. On a 100 x 100 canvas only the green third shows.
    QImage picture(300, 100, QImage::Format_RGB32);
    picture.fill(Qt::green);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            picture.setPixel(x, y, qRgb(255, 0, 0));
            picture.setPixel(x + 200, y, qRgb(0, 0, 255));
        }
    const QUrl url = writeImage(dir, "wide.png", picture, "PNG");
    const auto image = Renderer::makeImage(BackgroundStyle::customImage, url, 100, 100, 1, true);
    ASSERT_TRUE(image);
    // The picture is darkened to 92 percent: 255 x 0.92 = 234.6, rounded to 235.
    const int dimmed = qRound(255 * 0.92);
    // Two points lie one pixel from opposite corners. They would show red or blue if the crop were
    // off centre, and a darker green if there were a vignette. Grain is requested in the call
    // above, yet must not appear on a custom image.
    for (const QPoint p : { QPoint(1, 1), QPoint(50, 50), QPoint(98, 98) }) {
        const QColor c = image->pixelColor(p);
        EXPECT_NEAR(c.green(), dimmed, 1) << "no grain, no vignette";
        EXPECT_EQ(c.red(), 0);
        EXPECT_EQ(c.blue(), 0);
        EXPECT_EQ(c.alpha(), 255);
    }

    // An upright photo stored sideways with an orientation tag: red on top once turned.
    QImage sideways(40, 20, QImage::Format_RGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            sideways.setPixel(x, y, x < 20 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    // A quarter turn clockwise takes the left, red half to the top and makes the 40 x 20 picture
    // 20 x 40, the size requested below, so nothing is cropped.
    const QUrl rotated = writeImage(dir, "rotated.jpg", sideways, "JPEG", QImageIOHandler::TransformationRotate90);
    const auto upright = Renderer::makeImage(BackgroundStyle::customImage, rotated, 20, 40);
    ASSERT_TRUE(upright);
    // Wide limits, as JPEG does not keep colours exactly. Rows 4 and 36 are well away from the
    // seam at 20.
    EXPECT_GT(upright->pixelColor(10, 4).red(), 180);
    EXPECT_LT(upright->pixelColor(10, 4).blue(), 60);
    EXPECT_GT(upright->pixelColor(10, 36).blue(), 180);
}

namespace {

// Today's drawing of a request, as makeImage gives it: sides x ratio pixels in `format`.
QImage drawnAt(BackgroundStyle style, QSize points, qreal ratio, bool grain, QImage::Format format)
{
    QImage image(points * ratio, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter starts, so that drawing is in points while the image has points x
    // ratio pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Renderer::draw(painter, style, std::nullopt, QRectF(QPointF(0, 0), QSizeF(points)), grain);
    painter.end();
    return image.convertToFormat(format);
}

// An unreadable file gives empty bytes, the same as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

TEST(DesktopWallpaperStore, KeepsTheDrawnPixelsAndReadsThemBackInAnotherProcess)
{
    const struct {
        BackgroundStyle style;
        QSize points;
        qreal ratio;
        bool grain;
        QImage::Format format;
    } cases[] = {
        { BackgroundStyle::chalk, { 191, 107 }, 1, true, QImage::Format_RGB32 },
        { BackgroundStyle::obsidian, { 322, 181 }, 1, true, QImage::Format_RGB32 },
        { BackgroundStyle::sonomaPurple, { 97, 131 }, 2, true, QImage::Format_ARGB32_Premultiplied },
        { BackgroundStyle::bone, { 150, 84 }, 1, false, QImage::Format_RGB32 },
    };
    for (const auto &c : cases) {
        // A new folder for each case, so the picture found by load() below must have been put
        // there by this makeImage call.
        QTemporaryDir dir;
        const DesktopWallpaperStore store(dir.filePath("WallpaperCache"));
        const QImage expected = drawnAt(c.style, c.points, c.ratio, c.grain, c.format);
        const auto made = Renderer::makeImage(
            store, c.style, std::nullopt, c.points.width(), c.points.height(), c.ratio, c.grain, c.format);
        ASSERT_TRUE(made) << model::rawValue(c.style).toStdString();
        EXPECT_EQ(*made, expected) << model::rawValue(c.style).toStdString();
        const QByteArray name = Renderer::storedName(
            c.style, std::nullopt, c.points.width(), c.points.height(), c.ratio, c.grain, c.format);
        // Reads from disk without going through makeImage, so a copy kept in memory cannot stand
        // in for the file. The ratio is passed in by the caller.
        const auto loaded = store.load(name, c.ratio);
        ASSERT_TRUE(loaded) << model::rawValue(c.style).toStdString();
        EXPECT_EQ(*loaded, expected) << model::rawValue(c.style).toStdString();
        EXPECT_EQ(loaded->format(), c.format);
        EXPECT_EQ(loaded->devicePixelRatio(), c.ratio);
    }

    // A process that has not drawn the picture takes the stored one without drawing.
    QTemporaryDir dir;
    const DesktopWallpaperStore store(dir.filePath("WallpaperCache"));
    QImage planted(203, 117, QImage::Format_RGB32);
    planted.fill(QColor(12, 200, 34));
    // The plain green picture is not what chalk looks like. Getting it back, with the count
    // unchanged, proves that the stored file was used.
    ASSERT_TRUE(store.store(
        Renderer::storedName(BackgroundStyle::chalk, std::nullopt, 203, 117, 1, true, QImage::Format_RGB32), planted));
    const int before = Renderer::renderCount();
    const auto read
        = Renderer::makeImage(store, BackgroundStyle::chalk, std::nullopt, 203, 117, 1, true, QImage::Format_RGB32);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, planted);
    EXPECT_EQ(Renderer::renderCount(), before);
}

TEST(DesktopWallpaperStore, ADamagedOrForeignFileIsDrawnAgainNeverShown)
{
    const QImage::Format format = QImage::Format_RGB32;
    // The name differs only by the width, which gives each case an entry of its own.
    const auto nameOf = [&](int width) {
        return Renderer::storedName(BackgroundStyle::venturaBlue, std::nullopt, width, 90, 1, true, format);
    };
    const struct {
        const char *damage;
        // `stored` is the file under test, `other` the intact file of a picture 1000 wider. That
        // one is sound in itself and is refused only if the content is tied to the name it is
        // asked for.
        std::function<QByteArray(const QByteArray &stored, const QByteArray &other)> change;
    } cases[] = {
        { "a pixel changed",
            [](QByteArray b, const QByteArray &) {
                // Flips a single bit halfway through the file, the smallest change the check has
                // to notice.
                b[b.size() / 2] = char(b[b.size() / 2] ^ 0x10);
                return b;
            } },
        { "cut short", [](const QByteArray &b, const QByteArray &) { return b.left(b.size() - 100); } },
        { "one byte more", [](const QByteArray &b, const QByteArray &) { return b + 'x'; } },
        { "another picture's file", [](const QByteArray &, const QByteArray &other) { return other; } },
        { "not a picture", [](const QByteArray &, const QByteArray &) { return QByteArray("hello"); } },
        { "the checksum changed",
            [](QByteArray b, const QByteArray &) {
                b[b.size() - 1] = char(b[b.size() - 1] ^ 1);
                return b;
            } },
    };
    int width = 141;
    for (const auto &c : cases) {
        // A size of its own, so that the process has not made this picture before.
        ++width;
        QTemporaryDir dir;
        const DesktopWallpaperStore store(dir.filePath("WallpaperCache"));
        QImage wrong(width, 90, format);
        // No wallpaper is plain magenta, so if a damaged file were accepted, the result could not
        // match the drawing further down.
        wrong.fill(Qt::magenta);
        ASSERT_TRUE(store.store(nameOf(width), wrong));
        ASSERT_TRUE(store.store(nameOf(width + 1000), wrong));
        const QString path = store.entryPath(nameOf(width));
        const QByteArray damaged = c.change(fileBytes(path), fileBytes(store.entryPath(nameOf(width + 1000))));
        writeFileBytes(path, damaged);
        EXPECT_EQ(store.load(nameOf(width)), std::nullopt) << c.damage;
        EXPECT_FALSE(QFile::exists(path)) << c.damage << ": a damaged file is removed";

        // The failed load has just removed the file, so it is planted again for makeImage to run
        // into.
        writeFileBytes(path, damaged);
        const int before = Renderer::renderCount();
        const auto made
            = Renderer::makeImage(store, BackgroundStyle::venturaBlue, std::nullopt, width, 90, 1, true, format);
        ASSERT_TRUE(made) << c.damage;
        EXPECT_EQ(Renderer::renderCount() - before, 1) << c.damage;
        EXPECT_EQ(*made, drawnAt(BackgroundStyle::venturaBlue, { width, 90 }, 1, true, format)) << c.damage;
        // Loading now succeeds under the same name, so the new drawing has taken the damaged
        // file's place and the next start need not draw again.
        const auto stored = store.load(nameOf(width));
        ASSERT_TRUE(stored) << c.damage << ": drawn again and kept";
        EXPECT_EQ(*stored, *made) << c.damage;
    }
}

TEST(DesktopWallpaperStore, TheNameChangesWithEverythingThatDecidesThePixels)
{
    QTemporaryDir dir;
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::red);
    const QUrl custom = writeImage(dir, "mine.png", small, "PNG");
    // Holds the same pixels as the first file, so a name made from the pixels alone could not tell
    // the two apart.
    const QUrl other = writeImage(dir, "other.png", small, "PNG");
    const auto name
        = [](BackgroundStyle style, std::optional<QUrl> url, double width, double height, qreal ratio, bool grain,
              QImage::Format format) { return Renderer::storedName(style, url, width, height, ratio, grain, format); };
    const QImage::Format rgb = QImage::Format_RGB32;
    const QByteArray base = name(BackgroundStyle::customImage, custom, 1920, 1080, 1, true, rgb);
    EXPECT_EQ(name(BackgroundStyle::customImage, custom, 1920.4, 1080, 1, true, rgb), base) << "whole points";
    // There is no picture to keep for this style, and the empty name says so.
    EXPECT_EQ(name(BackgroundStyle::none, std::nullopt, 1920, 1080, 1, true, rgb), QByteArray());
    // Each entry differs from the base in one argument only, so a failure names the field that was
    // left out. Were one missing, two different pictures would share a file.
    const std::pair<const char *, QByteArray> changed[] = {
        { "style", name(BackgroundStyle::chalk, custom, 1920, 1080, 1, true, rgb) },
        { "image", name(BackgroundStyle::customImage, other, 1920, 1080, 1, true, rgb) },
        { "width", name(BackgroundStyle::customImage, custom, 1921, 1080, 1, true, rgb) },
        { "height", name(BackgroundStyle::customImage, custom, 1920, 1081, 1, true, rgb) },
        { "ratio", name(BackgroundStyle::customImage, custom, 1920, 1080, 2, true, rgb) },
        { "grain", name(BackgroundStyle::customImage, custom, 1920, 1080, 1, false, rgb) },
        { "format",
            name(BackgroundStyle::customImage, custom, 1920, 1080, 1, true, QImage::Format_ARGB32_Premultiplied) },
    };
    for (const auto &[field, changedName] : changed)
        EXPECT_NE(changedName, base) << field;

    // The custom image's content changes its size and modification time.
    QImage bigger(16, 16, QImage::Format_RGB32);
    bigger.fill(Qt::blue);
    const QString path = custom.toLocalFile();
    writeImage(dir, "mine.png", bigger, "PNG");
    QFile touched(path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    // Moves the time a minute ahead, as both writes could otherwise fall within the file system's
    // time resolution. ReadWrite leaves the new content in place.
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    EXPECT_NE(name(BackgroundStyle::customImage, custom, 1920, 1080, 1, true, rgb), base) << "the image's content";
}
