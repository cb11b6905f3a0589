/*
 * Checks caption layout and drawing in two stages: first the geometry makeCaptionLayout gives for
 * a text and a canvas, then the pixels drawCaption paints and the cache that finds the caption for
 * a time. The pixel tests start from a magenta canvas, so a pixel of another colour means
 * something was drawn there. Drawing with a cache and without one has to agree, and the cache is
 * also tested for shared layouts and for times that go backwards.
 */
#include "render/compose/CaptionRendering.h"
#include "render/compose/ExportText.h"
#include "render/SceneRenderSnapshot.h"

#include "RenderTestSupport.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::render;

namespace {

model::CaptionSegment caption(double start, double end, const QString &text)
{
    return { QUuid::createUuid(), start, end, text, {} };
}

SceneRenderSnapshot withCaptions(const QList<model::CaptionSegment> &captions)
{
    SceneRenderSnapshot s;
    s.captions = captions;
    s.showCaptions = true;
    return s;
}

// With a null cache drawCaption has only the snapshot to work from. Tests that pass a cache build
// it for 640 x 360, the default canvas here, so that layout and picture match.
QImage drawn(const SceneRenderSnapshot &s, CaptionRenderCache *cache, double t, QSize canvas = QSize(640, 360))
{
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(255, 0, 255));
    QPainter painter(&image);
    drawCaption(painter, s, cache, t, QRectF(QPointF(0, 0), QSizeF(canvas)));
    return image;
}

// Compares with the exact colour drawn() fills in, so the two have to change together.
bool untouched(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != QColor(255, 0, 255))
                return false;
    return true;
}

const QString kLong = QStringLiteral(
    "Open the project settings, pick the team that owns the release, and confirm the schedule before sharing it");

} // namespace

TEST(CaptionLayout, SizesForTheCanvas)
{
    // The large canvas follows ratios: 33.8 is 0.65 x 52 and 19.76 is 0.38 x 52. On the small one
    // the same ratios of 24 would give 15.6 and 9.12, but 18 and 10 are expected, so small
    // captions keep a minimum padding. Text width works the other way round: 473.6 is 0.74 x 640,
    // while 0.74 x 1920 would be 1420.8 and is held to 1120.
    const struct {
        QSize canvas;
        double font, textWidth, padX, padY, bottom, widestBox;
    } cases[] = {
        { { 1920, 1080 }, 52, 1120, 33.8, 19.76, 81, 1872 },
        { { 640, 360 }, 24, 473.6, 18, 10, 36, 592 },
    };
    for (const auto &c : cases) {
        // The doubled text is far too long for one line, so the width limits are really put to
        // use.
        const auto layout = makeCaptionLayout(kLong + kLong, c.canvas);
        ASSERT_TRUE(layout);
        EXPECT_DOUBLE_EQ(layout->fontSize, c.font);
        EXPECT_NEAR(layout->maxTextWidth, c.textWidth, 1e-9);
        EXPECT_NEAR(layout->textRect.left() - layout->backgroundRect.left(), c.padX, 1e-9);
        EXPECT_NEAR(layout->textRect.top() - layout->backgroundRect.top(), c.padY, 1e-9);
        EXPECT_NEAR(c.canvas.height() - layout->backgroundRect.bottom(), c.bottom, 1e-9);
        EXPECT_LE(layout->backgroundRect.width(), c.widestBox);
        EXPECT_NEAR(layout->backgroundRect.center().x(), c.canvas.width() / 2.0, 1e-9);
        // QFontInfo reports the font actually in use, not the one asked for, so a silent
        // substitution fails here.
        EXPECT_EQ(QFontInfo(layout->font).family(), QString::fromLatin1(kExportFontFamily));
        EXPECT_TRUE(QFontInfo(layout->font).bold());
    }
    // A short caption: the box is at least 160 wide and one line plus padding high.
    const auto one = makeCaptionLayout(QStringLiteral("Hi"), QSize(640, 360));
    ASSERT_TRUE(one);
    EXPECT_DOUBLE_EQ(one->backgroundRect.width(), 160);
    EXPECT_GE(one->backgroundRect.height(), 24 + 2 * 10);
    EXPECT_EQ(one->lines.size(), 1);
}

TEST(CaptionLayout, LongWordsWrapAndTooManyLinesEndWithAnEllipsis)
{
    // There is no space to break at, so the layout has to split inside the word to stay within
    // maxTextWidth.
    const auto word = makeCaptionLayout(QString(200, QLatin1Char('w')), QSize(1920, 1080));
    ASSERT_TRUE(word);
    ASSERT_GE(word->lines.size(), 2);
    const QFontMetricsF metrics(word->font);
    for (const auto &line : word->lines) {
        EXPECT_LE(metrics.horizontalAdvance(line.text), word->maxTextWidth);
        EXPECT_GE(line.position.x(), word->textRect.left() - 1e-9);
    }

    const auto five = makeCaptionLayout(
        QStringLiteral("First line\nSecond line\nThird line\nFourth line\nFifth line"), QSize(1920, 1080));
    ASSERT_TRUE(five);
    // 3.6 x 52 px hold three lines of Liberation Sans Bold.
    ASSERT_EQ(five->lines.size(), 3);
    EXPECT_EQ(five->lines[0].text, QStringLiteral("First line"));
    EXPECT_TRUE(five->lines.back().text.startsWith(QStringLiteral("Third line")));
    EXPECT_TRUE(five->lines.back().text.endsWith(QChar(0x2026)));
    // The line's y is its baseline. Adding the descent gives the lowest reach of its glyphs, which
    // must stay in the text area, give or take a pixel.
    EXPECT_LE(five->lines.back().position.y() + metrics.descent(), five->textRect.bottom() + 1);

    // Text of nothing but white space has no layout at all, so callers must test the result before
    // using it.
    EXPECT_FALSE(makeCaptionLayout(QStringLiteral(" \n\t "), QSize(640, 360)));
}

TEST(CaptionLayout, SmallCanvasesKeepEveryPixelInsideTheBox)
{
    for (const QSize canvas : { QSize(320, 180), QSize(200, 100) }) {
        // Three shapes of text: one that overflows the lines, one word without a break, and one
        // shorter than the minimum box.
        for (const QString &text : { kLong + kLong, QString(80, QLatin1Char('m')), QStringLiteral("OK") }) {
            const SceneRenderSnapshot s = withCaptions({ caption(0, 5, text) });
            const auto layout = makeCaptionLayout(text, canvas);
            ASSERT_TRUE(layout) << canvas.width();
            const QRectF box = layout->backgroundRect;
            EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(canvas)).contains(box)) << canvas.width();
            const QImage image = drawn(s, nullptr, 1, canvas);
            // Rounded outwards, so that partly covered pixels on the box's edge count as inside.
            const QRect inside = box.toAlignedRect();
            int outside = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (!inside.contains(x, y) && image.pixelColor(x, y) != QColor(255, 0, 255))
                        ++outside;
            EXPECT_EQ(outside, 0) << canvas.width() << " " << text.size();
            // Without this, a caption that was not drawn at all would pass the count above.
            EXPECT_NE(image.pixelColor(box.center().toPoint()), QColor(255, 0, 255));
            if (canvas.width() == 200 && text.size() > 100)
                test::saveImage(image, QStringLiteral("export-caption-200x100"));
        }
    }
    test::saveImage(drawn(withCaptions({ caption(0, 5, kLong) }), nullptr, 1, QSize(1280, 720)),
        QStringLiteral("export-caption-1280x720"));
}

TEST(CaptionRenderCache, ActiveCaptionsBothEndsInclusive)
{
    // The list is out of time order on purpose. The blank caption spans 1 to 9 and so covers each
    // time tested: at 1.5 it is the only one active, and nothing may show.
    const SceneRenderSnapshot s = withCaptions({ caption(6, 7, QStringLiteral("Later")),
        caption(2, 4, QStringLiteral("Hello")), caption(1, 9, QStringLiteral("  \n")) });
    const std::pair<double, bool> times[]
        = { { 1.5, false }, { 2.0, true }, { 3.0, true }, { 4.0, true }, { 4.001, false }, { 6.5, true } };
    CaptionRenderCache cache(s, QSize(640, 360));
    EXPECT_EQ(cache.captions().size(), 2) << "blank captions are left out";
    for (const auto &[t, shown] : times) {
        EXPECT_EQ(cache.layout(t) != nullptr, shown) << t;
        EXPECT_EQ(!untouched(drawn(s, nullptr, t)), shown) << t << " without a cache";
    }
    // Time 3 would show "Hello", so an untouched canvas can only come from the switch.
    SceneRenderSnapshot hidden = s;
    hidden.showCaptions = false;
    CaptionRenderCache other(hidden, QSize(640, 360));
    EXPECT_TRUE(untouched(drawn(hidden, &other, 3)));
    // Only blanks: nothing, with or without a cache.
    const SceneRenderSnapshot blanks = withCaptions({ caption(0, 9, QStringLiteral("   ")) });
    CaptionRenderCache blankCache(blanks, QSize(640, 360));
    EXPECT_TRUE(untouched(drawn(blanks, &blankCache, 1)));
    EXPECT_TRUE(untouched(drawn(blanks, nullptr, 1)));
}

TEST(CaptionRenderCache, SharedLayoutsAndAnIndexThatOnlyMovesForward)
{
    const SceneRenderSnapshot s = withCaptions({ caption(0, 1, QStringLiteral("Hello")),
        caption(2, 3, QStringLiteral(" Hello\n")), caption(4, 5, QStringLiteral("Bye")) });
    CaptionRenderCache cache(s, QSize(640, 360));
    const auto first = cache.layout(0.5);
    const auto second = cache.layout(2.5);
    ASSERT_TRUE(first && second);
    // The pointers are compared, not the contents: " Hello\n" must lead to the very layout made
    // for "Hello".
    EXPECT_EQ(first, second) << "equal texts share one layout";
    EXPECT_EQ(cache.layoutCount(), 1);

    ASSERT_TRUE(cache.layout(4.5));
    EXPECT_EQ(cache.activeIndex(), 2);
    // A worker drawing an earlier frame gets that frame's caption; the index stays.
    const auto earlier = cache.layout(0.5);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->layout.text, QStringLiteral("Hello"));
    // 1.5 lies in the gap between the first two captions, so looking backwards must also be able
    // to find nothing.
    EXPECT_FALSE(cache.layout(1.5));
    EXPECT_EQ(cache.activeIndex(), 2);

    // The cached picture is what drawing afresh gives.
    CaptionRenderCache fresh(s, QSize(640, 360));
    EXPECT_EQ(drawn(s, &fresh, 4.5), drawn(s, nullptr, 4.5));
}
