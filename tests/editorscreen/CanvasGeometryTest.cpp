// The preview canvas's geometry: the recording's rectangle, the column's scale, the
// camera as a pane transform, focus points through a crop, the overlays and the
// caption at a time.
#include "editor/screen/CanvasGeometry.h"
#include "render/compose/FrameGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

// The sides are compared one by one with a small tolerance, since the expected values come from
// divisions such as 16 / 9. The trace puts the case's text into the failure message, and the
// checks do not stop at the first wrong side.
void expectRect(const QRectF &actual, const QRectF &expected, const char *what)
{
    SCOPED_TRACE(what);
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

// The common starting point for the cases: a background and a video size, with the other fields at
// their defaults. A case then changes just the field it is about.
CanvasLayoutInputs wallpaper(QSizeF video = { 1920, 1080 })
{
    CanvasLayoutInputs in;
    in.background = model::BackgroundStyle::bone;
    in.videoSize = video;
    return in;
}

} // namespace

TEST(CanvasGeometry, TheRecordingRectangle)
{
    const QSizeF wide(1920, 1080);
    const QSizeF tall(1080, 1920);
    struct Case {
        const char *what;
        CanvasLayoutInputs in;
        QSizeF canvas;
        QRectF expected;
    };
    // Frame, inset and window chrome are set here on purpose, and without a background none of
    // them counts. On the tall canvas the video is 1080 × 9 / 16 = 607.5 high and starts at (1920
    // − 607.5) / 2 = 656.25.
    CanvasLayoutInputs none = wallpaper();
    none.background = model::BackgroundStyle::none;
    none.recordingFrame = QRectF(0.1, 0.1, 0.3, 0.3);
    none.inset = 0.1;
    none.showWindowChrome = true;
    // A frame half the canvas in size can start at 0.5 at most, so 0.8 becomes 0.5, which is 960
    // and 540 in pixels. The size is kept.
    CanvasLayoutInputs pulledBack = wallpaper();
    pulledBack.recordingFrame = QRectF(0.8, 0.8, 0.5, 0.5);
    // The width 1.5 is cut to 1, which leaves 0 as the one possible x. The vertical values were
    // fine and stay: 108 and 540.
    CanvasLayoutInputs tooWide = wallpaper();
    tooWide.recordingFrame = QRectF(0.3, 0.1, 1.5, 0.5);
    CanvasLayoutInputs zeroWidth = wallpaper();
    zeroWidth.recordingFrame = QRectF(0.3, 0.1, 0, 0.5);
    // With no usable size the width-to-height ratio falls to 0.1, so the pane is 108 wide and
    // starts at (1920 − 108) / 2 = 906.
    CanvasLayoutInputs unknownSize = wallpaper({ 0, 0 });
    // 1080 − 2 × 96 leaves a height of 888, and the width follows from 16:9, centred on 960.
    CanvasLayoutInputs inset = wallpaper();
    inset.inset = 0.05; // 96 on every side
    // The strip takes 37.8 of the 1080, the video gets 1042.2 and is therefore 1852.8 wide. That
    // leaves (1920 − 1852.8) / 2 = 33.6 on the left.
    CanvasLayoutInputs chrome = wallpaper();
    chrome.showWindowChrome = true;
    CanvasLayoutInputs cropped = wallpaper();
    cropped.cropRect = QRectF(0, 0, 0.5, 1); // 8:9
    const Case cases[] = {
        { "none: the recording alone at its aspect", none, tall, { 0, 656.25, 1080, 607.5 } },
        { "a frame past the corner is pulled back", pulledBack, wide, { 960, 540, 960, 540 } },
        { "a frame wider than the canvas is cut and put at 0", tooWide, wide, { 0, 108, 1920, 540 } },
        { "a frame of no width: the centred default", zeroWidth, wide, { 0, 0, 1920, 1080 } },
        { "an unknown video size: the ratio floor 0.1", unknownSize, wide, { 906, 0, 108, 1080 } },
        { "the inset on both axes, from the width", inset, wide, { 960 - 888 * 8 / 9.0, 96, 888 * 16 / 9.0, 888 } },
        { "the chrome strip is part of the pane", chrome, wide, { 33.6, 0, 1852.8, 1080 } },
        { "a crop changes the aspect", cropped, wide, { 480, 0, 960, 1080 } },
    };
    for (const Case &c : cases)
        expectRect(recordingRect(c.in, c.canvas), c.expected, c.what);

    // The chrome strip: 0.035 of the height, at least 34.
    EXPECT_NEAR(render::chromeBarHeight(true, 1080), 37.8, 1e-9);
    EXPECT_NEAR(render::chromeBarHeight(true, 1920), 67.2, 1e-9);
    // 0.035 × 900 is 31.5, so the least height of 34 applies.
    EXPECT_DOUBLE_EQ(render::chromeBarHeight(true, 900), 34);
    EXPECT_DOUBLE_EQ(render::chromeBarHeight(false, 1080), 0);
}

TEST(CanvasGeometry, TheCanvasAndTheColumnScale)
{
    EXPECT_EQ(referenceCanvasSize(model::ExportAspectRatio::automatic), QSizeF(1920, 1080));
    EXPECT_EQ(referenceCanvasSize(model::ExportAspectRatio::widescreen), QSizeF(1920, 1080));
    EXPECT_EQ(referenceCanvasSize(model::ExportAspectRatio::vertical), QSizeF(1080, 1920));
    EXPECT_EQ(referenceCanvasSize(model::ExportAspectRatio::square), QSizeF(1080, 1080));

    // A column of no size: the least scale, times the zoom.
    EXPECT_DOUBLE_EQ(previewScale({ 0, 0 }, { 1920, 1080 }, 1), 0.01);
    EXPECT_DOUBLE_EQ(previewScale({ 0, 0 }, { 1920, 1080 }, 2), 0.02);
    // The smaller of the two ratios decides: 960 / 1920 = 0.5 against 1000 / 1080, about 0.93. The
    // zoom multiplies the result afterwards and may take it past the column.
    EXPECT_DOUBLE_EQ(previewScale({ 960, 1000 }, { 1920, 1080 }, 1), 0.5);
    EXPECT_DOUBLE_EQ(previewScale({ 960, 1000 }, { 1920, 1080 }, 2), 1.0);

    QStringList labels;
    for (double factor : kPreviewZoomFactors)
        labels.append(previewZoomLabel(factor));
    EXPECT_EQ(labels, QStringList({ "50%", "75%", "100%", "125%", "150%", "200%" }));
    // The percentage is cut, not rounded: 125.9 reads as 125%.
    EXPECT_EQ(previewZoomLabel(1.259), QStringLiteral("125%"));

    EXPECT_NEAR(captionMaxWidth(false, {}, 1920), 920, 1e-9);
    // 777.6 is 0.72 of 1080. The same share of 1920 would be 1382.4, so the 920 above acts as an
    // upper limit.
    EXPECT_NEAR(captionMaxWidth(false, {}, 1080), 777.6, 1e-9);
    EXPECT_NEAR(captionMaxWidth(true, QRectF(0, 0, 200, 100), 1920), 220, 1e-9);
}

TEST(CanvasGeometry, TheCameraAndFocusThroughACrop)
{
    // Zoom 2 with the focus at a quarter of a 1000-wide pane moves it 250 to the right.
    const CameraTransform zoomed = cameraTransform({ 1000, 500 }, { 2, 0.25, 0.5 }, std::nullopt);
    EXPECT_DOUBLE_EQ(zoomed.scale, 2);
    // (0.5 − 0.25) × 1000 × (2 − 1) = 250. Vertically the focus is in the middle, so that offset
    // is 0.
    EXPECT_DOUBLE_EQ(zoomed.offset.x(), 250);
    EXPECT_DOUBLE_EQ(zoomed.offset.y(), 0);
    // Below 1 or not a number: untouched.
    EXPECT_EQ(cameraTransform({ 1000, 500 }, { 0.5, 0.1, 0.1 }, std::nullopt), CameraTransform {});
    // Comparisons with a NaN are false, so a plain "below 1" test would let it through; it has to
    // be caught separately.
    EXPECT_EQ(cameraTransform({ 1000, 500 }, { std::nan(""), 0.1, 0.1 }, std::nullopt), CameraTransform {});

    const QRectF crop(0.25, 0, 0.5, 1);
    // (0.5 − 0.25) / 0.5 = 0.5. The next focus, 0.1, lies left of the crop and would give −0.3, so
    // it is held at 0.
    EXPECT_DOUBLE_EQ(cropRelativeFocus({ 0.5, 0.5 }, crop).x(), 0.5);
    EXPECT_DOUBLE_EQ(cropRelativeFocus({ 0.1, 0.5 }, crop).x(), 0);
    EXPECT_DOUBLE_EQ(cropRelativeFocus({ 0.1, 0.5 }, QRectF(0.2, 0, 0, 1)).x(), 0.1); // an empty crop is no crop
    // The picker's right edge on crop (0.2, 0, 0.5, 1) is 0.7 of the recording.
    EXPECT_DOUBLE_EQ(wholeRecordingFocus({ 1, 0.5 }, QRectF(0.2, 0, 0.5, 1)).x(), 0.7);
    EXPECT_DOUBLE_EQ(wholeRecordingFocus({ 1.4, -0.2 }, std::nullopt).x(), 1);
    EXPECT_DOUBLE_EQ(wholeRecordingFocus({ 1.4, -0.2 }, std::nullopt).y(), 0);

    const QRectF pane(100, 100, 1000, 500);
    const QRectF shown = visiblePaneRect(pane, zoomed);
    // Centre (600, 350) moved 250 to the right, twice the size.
    EXPECT_EQ(shown, QRectF(-150, -150, 2000, 1000));
}

TEST(CanvasGeometry, OverlaysCaptionsAndTimes)
{
    // The clips are copies of this one and run from 1 to 3. The list is passed as a, b, c with
    // lanes 2, 1, 1, so the result must be sorted by lane without swapping b and c.
    model::VideoOverlayClip a;
    a.id = QUuid::createUuid();
    a.startTime = 1;
    a.duration = 2;
    a.lane = 2;
    model::VideoOverlayClip b = a;
    b.id = QUuid::createUuid();
    b.lane = 1;
    model::VideoOverlayClip c = a;
    c.id = QUuid::createUuid();
    c.lane = 1;
    model::VideoOverlayClip later = a;
    later.id = QUuid::createUuid();
    later.startTime = 3.0001;
    const QList<model::VideoOverlayClip> shown = visibleVideoOverlays({ a, b, c, later }, 3);
    ASSERT_EQ(shown.size(), 3); // the end is included, a later start is not
    EXPECT_EQ(shown[0].id, b.id); // equal lanes in list order, lane 2 on top
    EXPECT_EQ(shown[1].id, c.id);
    EXPECT_EQ(shown[2].id, a.id);

    // Both captions cover time 2, and the blank one comes first; it has to be skipped instead of
    // hiding the one behind it.
    const QList<model::CaptionSegment> captions = {
        { QUuid::createUuid(), 0, 5, QStringLiteral("  \n "), {} },
        { QUuid::createUuid(), 1, 4, QStringLiteral(" hello "), {} },
    };
    ASSERT_TRUE(captionAtTime(true, captions, 2));
    EXPECT_EQ(captionAtTime(true, captions, 2)->text, QStringLiteral(" hello "));
    // At 4.5 the second caption is over and the blank one still runs, so there is nothing to show.
    EXPECT_FALSE(captionAtTime(true, captions, 4.5));
    EXPECT_FALSE(captionAtTime(false, captions, 2));

    EXPECT_DOUBLE_EQ(canvasTime(true, 3.5, 1), 3.5);
    EXPECT_DOUBLE_EQ(canvasTime(false, 3.5, 1), 1);
    // The second time is used when the flag is set and the value is finite; otherwise the third
    // argument stands in, here 1.
    EXPECT_DOUBLE_EQ(canvasTime(true, std::nan(""), 1), 1);
    EXPECT_DOUBLE_EQ(canvasTime(true, std::numeric_limits<double>::infinity(), 1), 1);
    EXPECT_DOUBLE_EQ(canvasTime(true, std::nullopt, 1), 1);

    EXPECT_DOUBLE_EQ(resizedTimelineHeight(150, -500), 360);
    EXPECT_DOUBLE_EQ(resizedTimelineHeight(150, 100), 88);
    EXPECT_DOUBLE_EQ(resizedTimelineHeight(150, -40), 190);
}
