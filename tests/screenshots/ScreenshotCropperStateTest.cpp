/*
 * Checks the cropper's geometry, crop history, zoom, pan and key mapping as plain values, without
 * a window. Free functions convert between stage points and picture pixels, while the state object
 * holds the crop with its undo and redo stacks and the view's zoom, anchor and pan. Gestures come
 * as a run of changed calls closed by an ended call, which makes the result the base of the next
 * gesture. States are copied and compared with == to show that a call did nothing.
 */
#include "capture/ScreenshotCropperState.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace ombrix::capture;

namespace {

void expectRect(const QRectF &actual, const QRectF &expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

// One crop drag from `a` to `b` over a 1000 x 500 picture shown at (0, 0, 1000, 500).
void drag(ScreenshotCropperState &state, QPointF a, QPointF b)
{
    // The picture is shown at its own size from the origin, so stage points and pixels are the
    // same numbers and a test can read its crop straight from the drag.
    state.cropDragChanged(a, b, QSizeF(1000, 500), QRectF(0, 0, 1000, 500));
    state.cropDragEnded();
}

} // namespace

TEST(CropperGeometry, FitAndZoom)
{
    // The smaller of the two scales wins and the rest is split evenly: 1000 x 500 in 800 x 600
    // scales by 0.8 to 800 x 400, leaving 100 above and below. When the picture or the stage has
    // no area, the whole stage comes back.
    const struct {
        QSizeF stage;
        QSizeF image;
        QRectF fitted;
    } fits[] = {
        { { 800, 600 }, { 1000, 500 }, { 0, 100, 800, 400 } },
        { { 800, 600 }, { 100, 300 }, { 300, 0, 200, 600 } }, // scaled up too
        { { 800, 600 }, { 0, 0 }, { 0, 0, 800, 600 } },
        { { 0, 600 }, { 100, 100 }, { 0, 0, 0, 600 } },
    };
    for (const auto &c : fits)
        expectRect(cropperFitRect(c.stage, c.image), c.fitted);

    const QRectF fitted(0, 100, 800, 400);
    ScreenshotCropperState state;
    expectRect(state.displayedImageRect(fitted), fitted);
    state.zoom = 2;
    // The default anchor is the centre, so half of the growth goes to each side: x is 0 - 0.5 x
    // 800 = -400 and y is 100 - 0.5 x 400 = -100.
    expectRect(state.displayedImageRect(fitted), QRectF(-400, -100, 1600, 800));
    state.zoomAnchor = QPointF(0, 0);
    state.pan = QSizeF(10, -20);
    // Anchored at the top left, that corner stays where it is and only the pan moves it, from (0,
    // 100) to (10, 80).
    expectRect(state.displayedImageRect(fitted), QRectF(10, 80, 1600, 800));
    // An empty fitted rectangle comes back untouched, although zoom and pan are still set.
    expectRect(state.displayedImageRect(QRectF(5, 5, 0, 10)), QRectF(5, 5, 0, 10));
}

TEST(CropperGeometry, StageAndPixelMappings)
{
    const QSizeF pixels(1000, 500);
    const QRectF shown(0, 100, 800, 400); // 1.25 pixels per point
    // The shown rectangle's origin is taken off before scaling: in the first case y 140 becomes 40
    // and then 50 pixels. Clipping keeps the far edge, so the second case starts at 875 and is cut
    // to 125 wide. A stage rectangle that only touches the top edge keeps its width with no
    // height, while one wholly above gives the zero rectangle.
    const struct {
        QRectF stage;
        QRectF expected;
    } cases[] = {
        { { 80, 140, 160, 80 }, { 100, 50, 200, 100 } },
        { { 700, 450, 300, 300 }, { 875, 437.5, 125, 62.5 } }, // clipped at the far edges
        { { -50, 50, 100, 100 }, { 0, 0, 62.5, 62.5 } }, // clipped at the origin
        { { 0, 0, 800, 50 }, { 0, 0, 0, 0 } }, // wholly in the margin above
        { { 0, 0, 800, 100 }, { 0, 0, 1000, 0 } }, // touching the top edge
    };
    for (const auto &c : cases)
        expectRect(cropperViewRectToPixels(c.stage, pixels, shown), c.expected);
    // A shown rectangle without size gives no scale to divide by, so the result is the null
    // rectangle. The reverse mapping below does the same for a picture with no width.
    expectRect(cropperViewRectToPixels(QRectF(0, 0, 10, 10), pixels, QRectF(0, 0, 0, 0)), QRectF());
    expectRect(cropperPixelsToViewRect(QRectF(100, 50, 200, 100), pixels, shown), QRectF(80, 140, 160, 80));
    expectRect(cropperPixelsToViewRect(QRectF(100, 50, 200, 100), QSizeF(0, 10), shown), QRectF());
}

TEST(CropperGeometry, CropTakesTheWholePixelsItTouches)
{
    // Red and green hold each pixel's own x and y, so the first pixel of a crop tells where it was
    // cut.
    QImage image(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y, 0));
    // Edges move outwards to whole pixels. Across, 10.4 to 110.6 becomes 10 to 111, which is 101
    // wide; down, 20.7 to 71.2 becomes 20 to 72, which is 52 high.
    const QImage cropped = cropperCropImage(image, QRectF(10.4, 20.7, 100.2, 50.5));
    EXPECT_EQ(cropped.size(), QSize(101, 52));
    EXPECT_EQ(cropped.pixel(0, 0), qRgb(10, 20, 0));
    EXPECT_EQ(cropperCropImage(image, QRectF(250, 150, 200, 200)).size(), QSize(50, 50));

    // The second crop is refused at 1.5 wide, although it touches two pixel columns. The third is
    // 20 wide, but only one column of it lies inside the picture, so the size that counts is the
    // one after clipping.
    const struct {
        QRectF crop;
        ScreenshotCropperError::Code code;
    } failures[] = {
        { { 400, 0, 10, 10 }, ScreenshotCropperError::emptyCrop },
        { { 10, 10, 1.5, 40 }, ScreenshotCropperError::emptyCrop },
        { { 299, 10, 20, 40 }, ScreenshotCropperError::emptyCrop }, // one pixel wide inside
    };
    for (const auto &c : failures) {
        // Catches by hand because the error's code and domain are checked as well as its type.
        try {
            cropperCropImage(image, c.crop);
            ADD_FAILURE() << "no error";
        } catch (const ScreenshotCropperError &error) {
            EXPECT_EQ(error.errorCode(), c.code);
            EXPECT_EQ(error.errorDomain(), QStringLiteral("ScreenshotCropper"));
        }
    }
    EXPECT_THROW(cropperCropImage(QImage(), QRectF(0, 0, 5, 5)), ScreenshotCropperError);
    // A save falls back to the whole picture.
    EXPECT_EQ(cropperPictureToWrite(image, QRectF(400, 0, 10, 10)).size(), image.size());
    EXPECT_EQ(cropperPictureToWrite(image, std::nullopt).size(), image.size());
}

TEST(CropperHistory, DragsUndoRedoAndReset)
{
    ScreenshotCropperState state;
    // A drag before the picture is there changes nothing.
    state.cropDragChanged(QPointF(0, 0), QPointF(50, 50), QSizeF(0, 0), QRectF(0, 0, 100, 100));
    EXPECT_FALSE(state.cropRectPixels);
    // No start point is kept either, so a drag begun too early leaves nothing for a later one to
    // continue from.
    EXPECT_FALSE(state.dragStart);

    // Outside the picture: the zero crop, which a save ignores.
    state.cropDragChanged(QPointF(-20, -20), QPointF(-5, -5), QSizeF(1000, 500), QRectF(0, 0, 1000, 500));
    // The optional holds an empty rectangle here rather than nothing, so testing it for a value
    // does not tell whether there is a usable crop; effectiveCrop does.
    EXPECT_EQ(state.cropRectPixels, QRectF());
    EXPECT_FALSE(state.effectiveCrop());
    state = {};

    // The history holds 32 steps. The 33rd drag pushes out the oldest, the uncropped picture,
    // which is why undoing everything ends at the first drag's crop.
    for (int i = 0; i < 33; ++i)
        drag(state, QPointF(i, i), QPointF(100 + i, 100 + i));
    EXPECT_EQ(state.undoStack.size(), 32);
    for (int i = 0; i < 32; ++i)
        state.undo();
    EXPECT_EQ(state.cropRectPixels, QRectF(0, 0, 100, 100)); // the first drag's crop
    const ScreenshotCropperState exhausted = state;
    state.undo();
    EXPECT_EQ(state, exhausted);
    EXPECT_EQ(state.redoStack.size(), 32);

    state.redo();
    EXPECT_EQ(state.cropRectPixels, QRectF(1, 1, 100, 100));
    // A new drag clears the redo steps, since they no longer follow from the present crop.
    drag(state, QPointF(5, 5), QPointF(50, 60));
    EXPECT_TRUE(state.redoStack.isEmpty());
    const ScreenshotCropperState noRedo = state;
    state.redo();
    EXPECT_EQ(state, noRedo);

    state.zoom = 3;
    state.zoomGestureBase = 3;
    state.pan = QSizeF(4, 4);
    state.reset();
    EXPECT_FALSE(state.cropRectPixels);
    EXPECT_EQ(state.zoom, 1.0);
    EXPECT_EQ(state.pan, QSizeF(0, 0));
    state.undo();
    // The reset was itself a history step, so undo brings back the crop from (5, 5) to (50, 60).
    // Zoom stays at 1 because the history does not restore it.
    EXPECT_EQ(state.cropRectPixels, QRectF(5, 5, 45, 55));
    EXPECT_EQ(state.zoom, 1.0);

    // Back to the uncropped picture through the history.
    ScreenshotCropperState fresh;
    drag(fresh, QPointF(0, 0), QPointF(10, 10));
    fresh.undo();
    EXPECT_FALSE(fresh.cropRectPixels);
    fresh.redo();
    EXPECT_EQ(fresh.cropRectPixels, QRectF(0, 0, 10, 10));
}

TEST(CropperZoom, PinchClampsAnchorsAndPans)
{
    const QRectF fitted(0, 100, 800, 400);
    ScreenshotCropperState state;
    // The pinch factor multiplies the zoom the gesture began with, and the result is held between
    // 1 and 6: 1 x 10 gives 6, and after the end 6 x 0.1 gives 1.
    state.zoomChanged(10, fitted);
    EXPECT_EQ(state.zoom, 6.0);
    state.zoomEnded();
    state.zoomChanged(0.1, fitted);
    EXPECT_EQ(state.zoom, 1.0);
    state.zoomEnded();

    // At zoom 1 a pan moves nothing.
    state.panChanged(QSizeF(30, 30));
    EXPECT_EQ(state.pan, QSizeF(0, 0));

    // The pointer outside the stage keeps the previous anchor.
    state.zoomChanged(2, fitted);
    EXPECT_EQ(state.zoomAnchor, QPointF(0.5, 0.5));
    state.zoomEnded();
    state.panChanged(QSizeF(30, -10));
    state.panEnded();
    state.panChanged(QSizeF(5, 5));
    // The second pan adds to what panEnded committed: (30, -10) + (5, 5).
    EXPECT_EQ(state.pan, QSizeF(35, -5));
    state.panEnded();

    // A new pinch re-anchors under the pointer at its first change: besides the zoom,
    // the picture shifts by (new anchor - old anchor) x fitted size x (1 - zoom).
    state.hoverChanged(QPointF(200, 200)); // (0.25, 0.25) of the fitted rectangle
    const QRectF before = state.displayedImageRect(fitted);
    // A factor of 1 keeps the zoom at 2, so the whole shift comes from the new anchor: 200 to the
    // right and 100 down.
    state.zoomChanged(1.0, fitted);
    EXPECT_EQ(state.zoomAnchor, QPointF(0.25, 0.25));
    const QRectF after = state.displayedImageRect(fitted);
    EXPECT_NEAR(after.x() - before.x(), (0.25 - 0.5) * 800 * (1 - 2), 1e-9);
    EXPECT_NEAR(after.y() - before.y(), (0.25 - 0.5) * 400 * (1 - 2), 1e-9);
    state.zoomEnded();

    // The anchor is clamped to the fitted rectangle and stays for the rest of the pinch.
    state.hoverChanged(QPointF(-100, 900));
    state.zoomChanged(1.2, fitted);
    // Unclamped, the pointer would lie at (-0.125, 2) of the fitted rectangle.
    EXPECT_EQ(state.zoomAnchor, QPointF(0, 1));
    state.hoverChanged(QPointF(200, 200));
    state.zoomChanged(1.5, fitted);
    EXPECT_EQ(state.zoomAnchor, QPointF(0, 1));
    // Factors within one pinch are counted from its start and do not build on each other: 2 x 1.5
    // is 3, without the earlier 1.2.
    EXPECT_DOUBLE_EQ(state.zoom, 3.0);
    // Reaching 1.001 or less recentres with no pan.
    state.zoomChanged(0.5005, fitted);
    EXPECT_DOUBLE_EQ(state.zoom, 1.001);
    EXPECT_EQ(state.pan, QSizeF(0, 0));
    EXPECT_EQ(state.zoomAnchor, QPointF(0.5, 0.5));

    // The last pinch has not been ended, so resetZoom runs here in the middle of a gesture.
    state.zoom = 4;
    state.pan = QSizeF(9, 9);
    state.resetZoom();
    // The pointer position is cleared by hand before the comparison, as the default state has
    // none.
    state.cursorInStage.reset();
    EXPECT_EQ(state, ScreenshotCropperState {});
}

TEST(CropperKeys, CommandsForKeys)
{
    using M = Qt::KeyboardModifier;
    // Control is needed for S and Z, and an added Alt does not stop a save. Shift turns undo into
    // redo but does nothing to Z alone. The keypad's Enter arrives with its own modifier and must
    // still save. No value means that the key has no command here.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<CropperCommand> command;
    } cases[] = {
        { Qt::Key_S, M::ControlModifier, CropperCommand::save },
        { Qt::Key_S, M::ControlModifier | M::AltModifier, CropperCommand::save },
        { Qt::Key_S, M::NoModifier, std::nullopt },
        { Qt::Key_Z, M::ControlModifier, CropperCommand::undo },
        { Qt::Key_Z, M::ControlModifier | M::ShiftModifier, CropperCommand::redo },
        { Qt::Key_Z, M::ShiftModifier, std::nullopt },
        { Qt::Key_Return, M::NoModifier, CropperCommand::save },
        { Qt::Key_Enter, M::KeypadModifier, CropperCommand::save },
        { Qt::Key_Escape, M::ShiftModifier, CropperCommand::reset },
        { Qt::Key_A, M::ControlModifier, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(cropperCommandForKey(c.key, c.modifiers), c.command) << c.key;
}
