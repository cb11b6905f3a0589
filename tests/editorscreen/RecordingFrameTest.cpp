// Moving and resizing the recording's frame: the rectangle rules in canvas points,
// then pointer drags over the overlay of a canvas shown at half size, where every
// pointer move is divided by the display scale.
#include "ScreenFixture.h"

#include "editor/screen/PreviewCanvas.h"
#include "editor/screen/RecordingFrameOverlay.h"
#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using Corner = RecordingCorner;

namespace {

// The canvas size in points. The geometry tests snap against it, and the overlay tests use it to
// turn the state's 0 to 1 frame into points.
constexpr double W = 1920;
constexpr double H = 1080;

void expectRect(const QRectF &actual, const QRectF &expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

} // namespace

TEST(RecordingFrameGeometry, AMovedFrameSnapsToTheEdgesAndTheCentreLineAndStaysInside)
{
    // The centre check works on the x that the edge snap left. In the override case x 14 puts the
    // right edge at 1924, which snaps x to 10; the centre is then 965, within 8 of 960, so x ends
    // at 5. From 14 the centre would be 969, 9 away, and would not snap. The limit itself is
    // exclusive: 7 snaps, 8 stays.
    const struct {
        const char *name;
        QRectF proposed;
        QRectF expected;
    } cases[] = {
        { "left edge within 8", { 7, 100, 400, 300 }, { 0, 100, 400, 300 } },
        { "left edge 8 away stays", { 8, 100, 400, 300 }, { 8, 100, 400, 300 } },
        { "right edge within 8", { 1515, 100, 400, 300 }, { 1520, 100, 400, 300 } },
        { "centre within 8", { 765, 100, 400, 300 }, { 760, 100, 400, 300 } },
        { "the centre overrides the right edge", { 14, 100, 1910, 300 }, { 5, 100, 1910, 300 } },
        { "top within 8, bottom kept inside", { 300, -6, 400, 300 }, { 300, 0, 400, 300 } },
        { "below the canvas", { 300, 900, 400, 300 }, { 300, 780, 400, 300 } },
        { "vertical centre", { 300, 386, 400, 300 }, { 300, 390, 400, 300 } },
        { "wider than the canvas", { 300, 100, 2000, 300 }, { 0, 100, 2000, 300 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(snapRecordingRect(false, std::nullopt, c.proposed, W, H), c.expected);
    }
}

TEST(RecordingFrameGeometry, AResizeKeepsTheOppositeCornerTheRatioOrTheMinimumSides)
{
    const QRectF o(100, 100, 800, 450);
    const double ratio = recordingAspectRatio(o);
    // With the ratio kept, one side decides and the other follows: dragging the top left by -100
    // makes the width 900 and the height 900 * 9 / 16 = 506.25, so the top is 550 - 506.25 =
    // 43.75. The minimum of 80 then binds the width only, and 80 x 45 is accepted. These rules
    // know no canvas, so x may go to -60; cutting is left to the snap.
    const struct {
        const char *name;
        Corner corner;
        bool keepAspect;
        QPointF drag;
        QRectF expected;
    } cases[] = {
        { "shrunk past the minimum, aspect kept", Corner::bottomRight, true, { -1000, -1000 }, { 100, 100, 80, 45 } },
        { "shrunk past the minimum, free", Corner::bottomRight, false, { -1000, -1000 }, { 100, 100, 80, 80 } },
        { "the larger change wins", Corner::topLeft, true, { -100, 0 }, { 0, 43.75, 900, 506.25 } },
        { "the vertical change wins", Corner::bottomLeft, true, { 0, 90 }, { -60, 100, 960, 540 } },
        { "free top right", Corner::topRight, false, { 50, 30 }, { 100, 130, 850, 420 } },
        { "free bottom left", Corner::bottomLeft, false, { 20, 10 }, { 120, 100, 780, 460 } },
        { "free top left past the minimum", Corner::topLeft, false, { 900, 500 }, { 820, 470, 80, 80 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(resizedRecordingRect(c.corner, c.keepAspect, o, c.drag, ratio), c.expected);
    }
    // The plain quotients would be 20 and 0.01; the expected values stay at 10 and 0.1 for such
    // extreme shapes.
    EXPECT_DOUBLE_EQ(recordingAspectRatio({ 0, 0, 10, 0.5 }), 10);
    EXPECT_DOUBLE_EQ(recordingAspectRatio({ 0, 0, 1, 100 }), 0.1);
}

TEST(RecordingFrameGeometry, AResizedEdgeSnapsBackToTheStartingRatioAndIsCutAtTheCanvas)
{
    // A resize passes true and an anchor, which tells the snap which corner moves and what
    // rectangle the drag started from.
    const auto snapped = [](Corner corner, const QRectF &start, const QRectF &proposed) {
        return snapRecordingRect(true, RecordingResizeAnchor { corner, start }, proposed, W, H);
    };
    // Free (Shift): the left edge 5 from the canvas's edge snaps there with the 4:3 start.
    const QRectF start(100, 100, 400, 300);
    // The bottom right corner stays at (500, 400). When the left edge snaps from 5 to 0 the width
    // is 500, the height becomes 500 * 3 / 4 = 375 and the top 400 - 375 = 25, so the freely
    // dragged height of 310 is given up.
    const QRectF free = resizedRecordingRect(Corner::topLeft, false, start, { -95, -10 }, 4.0 / 3);
    expectRect(free, { 5, 90, 495, 310 });
    expectRect(snapped(Corner::topLeft, start, free), { 0, 25, 500, 375 });
    // The right edge onto the centre line.
    expectRect(snapped(Corner::bottomRight, start, { 100, 100, 856, 300 }), { 100, 100, 860, 645 });
    // Past the canvas: cut at its edges, the opposite corner where it was.
    const QRectF big(1000, 500, 800, 450);
    // The drag gives 1100 x 618.75, reaching 2100 and 1118.75. Each side is cut on its own,
    // leaving 1920 - 1000 = 920 by 1080 - 500 = 580, so a cut does not keep the ratio.
    const QRectF past = resizedRecordingRect(Corner::bottomRight, true, big, { 300, 0 }, recordingAspectRatio(big));
    expectRect(snapped(Corner::bottomRight, big, past), { 1000, 500, 920, 580 });
    // The top left goes to (-200, -200) and is cut to the origin, while the bottom right stays at
    // (1800, 950).
    const QRectF up = resizedRecordingRect(Corner::topLeft, false, big, { -1200, -700 }, 1);
    expectRect(snapped(Corner::topLeft, big, up), { 0, 0, 1800, 950 });
    // Without a positive starting width the fitted height is the rectangle's own.
    expectRect(fitResizeToWidth(Corner::bottomRight, { 10, 10, 50, 70 }, 100, { 0, 0, 0, 40 }), { 10, 10, 100, 70 });
    // Nothing to snap against without an anchor.
    expectRect(snapRecordingRect(true, std::nullopt, { 3, 3, 100, 100 }, W, H), { 3, 3, 100, 100 });
}

namespace {

// The preview column at 960 × 540, which shows the canvas at a display scale of 0.5:
// 1 screen pixel is 2 canvas points.
struct OverlayFixture {
    // The overlay is not stored: it is looked up as a child of the canvas, which owns it. A
    // background and a selected frame are both needed before the overlay shows, so they are set
    // here for every test.
    OverlayFixture()
    {
        screen = take.makeScreen();
        column = std::make_unique<PreviewColumn>(*screen, screen->previewPlayers());
        column->resize(960, 540);
        new RecordingFrameOverlay(column->canvas());
        TakeFixture::settle();
        column->show();
        QCoreApplication::processEvents();
        state().setBackground(model::BackgroundStyle::bone);
        state().setRecordingFrame(QRectF(0.25, 0.25, 0.5, 0.5)); // (480, 270, 960, 540)
        state().setRecordingFrameSelected(true);
        QCoreApplication::processEvents();
    }
    PreviewCanvas &canvas() { return column->canvas(); }
    EditorState &state() { return screen->state(); }
    RecordingFrameOverlay *overlay() { return canvas().findChild<RecordingFrameOverlay *>(); }
    // Without a frame of its own the state gives an empty rectangle here, so tests of automatic
    // placement read the canvas's rectangle instead.
    QRectF frameInPoints()
    {
        const QRectF f = state().recordingFrame().value_or(QRectF());
        return { f.x() * W, f.y() * H, f.width() * W, f.height() * H };
    }

    // Sends a mouse event at `at` (the canvas's pixels, fractional) to the overlay
    // where it is at that moment.
    void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The overlay follows the frame during a drag, so its position is read anew for each
        // event. A position kept in overlay pixels would drift as the frame moves.
        RecordingFrameOverlay *view = overlay();
        const QPointF local = at - QPointF(view->pos());
        QMouseEvent event(type, local, view->mapToGlobal(local), button, buttons, modifiers);
        QCoreApplication::sendEvent(view, &event);
    }
    QPointF onCanvas(QPointF local) { return local + QPointF(overlay()->pos()); }

    // A drag from `from` (the overlay's pixels) through screen-pixel offsets.
    void drag(QPointF from, const QList<std::pair<QPointF, Qt::KeyboardModifiers>> &path, bool release = true)
    {
        // The press point is fixed in canvas pixels before anything moves, so each offset in the
        // path counts from the press and not from the previous move.
        const QPointF press = onCanvas(from);
        send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        for (const auto &[offset, modifiers] : path)
            send(QEvent::MouseMove, press + offset, Qt::NoButton, Qt::LeftButton, modifiers);
        // The release repeats the last offset, so it adds no movement. Passing false leaves the
        // button down for tests that look at a drag in progress.
        if (release)
            send(QEvent::MouseButtonRelease, press + (path.isEmpty() ? QPointF() : path.back().first), Qt::LeftButton,
                Qt::NoButton);
    }
    // Not the exact middle, but a point inside the pane and well away from the corner handles, so
    // a press here moves the frame and does not resize it.
    QPointF paneMiddle() { return overlay()->handleCentre(Corner::topLeft) + QPointF(100, 60); }

    // The order matters on destruction: the column goes first, then the screen it was built on,
    // then the take that made the screen.
    ScreenFixture take;
    std::unique_ptr<EditorScreenState> screen;
    std::unique_ptr<PreviewColumn> column;
};

} // namespace

TEST(UiRecordingFrameOverlay, TheOverlayLiesOnTheSelectedFrameAtTheDisplayScale)
{
    OverlayFixture f;
    RecordingFrameOverlay *overlay = f.overlay();
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(overlay->isVisible());
    const QRectF shown = overlay->displayedRect();
    EXPECT_NEAR(shown.x(), 240, 1e-9);
    EXPECT_NEAR(shown.width(), 480, 1e-9);
    // The frame's bottom right is (1440, 810) in canvas points, so (720, 405) on screen. The
    // handle's centre is in the overlay's own pixels and has to be mapped to the canvas first.
    EXPECT_EQ(overlay->mapTo(&f.canvas(), overlay->handleCentre(Corner::bottomRight).toPoint()), QPoint(720, 405));
    f.state().setRecordingFrameSelected(false);
    // Checked without running the event loop, so the overlay must react to the state change at
    // once.
    EXPECT_FALSE(overlay->isVisible());
    f.state().setRecordingFrameSelected(true);
    f.state().setBackground(model::BackgroundStyle::none);
    EXPECT_FALSE(overlay->isVisible());
}

TEST(UiRecordingFrameOverlay, EachDragIsOneUndoStepAndAWiggleNone)
{
    OverlayFixture f;
    EditorState &state = f.state();
    // Counted after the fixture's own edits, so the tests compare only what the drags add.
    const qsizetype steps = state.undoStack().size();

    // Under the move's 2 points (1 screen pixel here): nothing.
    f.drag(f.paneMiddle(), { { { 0.5, 0.4 }, Qt::NoModifier }, { { -0.5, 0.2 }, Qt::NoModifier } });
    // The longest wiggle, (0.5, 0.4) pixels, is (1, 0.8) points or about 1.28, still under the
    // threshold.
    EXPECT_EQ(state.undoStack().size(), steps);
    expectRect(f.frameInPoints(), { 480, 270, 960, 540 });

    // Three moves, one step; the translation is in canvas points.
    f.drag(f.paneMiddle(),
        { { { 10, 0 }, Qt::NoModifier }, { { 30, 10 }, Qt::NoModifier }, { { 50, 20 }, Qt::NoModifier } });
    EXPECT_EQ(state.undoStack().size(), steps + 1);
    // Only the last offset counts: (50, 20) pixels is (100, 40) points from the start, so 480
    // becomes 580 and 270 becomes 310.
    expectRect(f.frameInPoints(), { 580, 310, 960, 540 });
    EXPECT_FALSE(f.screen->recordingMoveAnchor());

    // The snap at 8 canvas points is 4 screen pixels here: 3.5 snaps, 4.5 does not.
    f.drag(f.paneMiddle(), { { { -290 + 3.5, 0 }, Qt::NoModifier } });
    // The frame starts at 580 points, and -290 pixels would bring it exactly to 0. The extra 3.5
    // pixels leave it at 7 points, inside the limit; 4.5 leave it at 9, outside.
    EXPECT_NEAR(f.frameInPoints().x(), 0, 1e-9);
    // Puts the frame back at 580, so the second drag starts from the same place as the first.
    state.undo();
    f.drag(f.paneMiddle(), { { { -290 + 4.5, 0 }, Qt::NoModifier } });
    EXPECT_NEAR(f.frameInPoints().x(), 9, 1e-9);
    // Two steps and not three: the undone snap is replaced by the drag that followed it.
    EXPECT_EQ(state.undoStack().size(), steps + 2);

    state.undo();
    state.undo();
    expectRect(f.frameInPoints(), { 480, 270, 960, 540 });
}

TEST(UiRecordingFrameOverlay, TheFirstDragOfAnAutomaticFrameIsUndoneToAutomatic)
{
    OverlayFixture f;
    EditorState &state = f.state();
    state.setRecordingFrame(std::nullopt);
    QCoreApplication::processEvents();
    // Read before the drag, as the placement exists only on the canvas while the state holds no
    // frame.
    const QRectF placed = f.canvas().recordingRect();
    f.drag(f.paneMiddle(), { { { 20, 20 }, Qt::NoModifier } });
    ASSERT_TRUE(state.recordingFrame());
    const QRectF moved = f.frameInPoints();
    EXPECT_NEAR(moved.width(), placed.width(), 1e-6);
    // 20 pixels are 40 points, held between 0 and the last x at which the frame still fits the
    // canvas.
    EXPECT_NEAR(moved.x(), std::max(0.0, std::min(placed.x() + 40, W - placed.width())), 1e-6);
    state.undo();
    // The undo has to bring back the missing value itself; a stored rectangle equal to the old
    // placement would no longer be automatic.
    EXPECT_FALSE(state.recordingFrame());
}

TEST(UiRecordingFrameOverlay, ShiftPressedMidResizeFreesTheRatioForThatMove)
{
    OverlayFixture f;
    EditorState &state = f.state();
    const qsizetype steps = state.undoStack().size();
    const QPointF handle = f.overlay()->handleCentre(Corner::bottomRight);
    // Bottom right from (1440, 810): +100 points wide with the ratio, then with Shift
    // 40 points lower only, then without Shift the ratio again.
    f.drag(handle, { { { 50, 0 }, Qt::NoModifier } }, false);
    expectRect(f.frameInPoints(), { 480, 270, 1060, 596.25 });
    // Still the original press point although the frame has grown: a bottom right resize leaves
    // the top left, and so the overlay's position, where it was.
    const QPointF press = f.onCanvas(handle);
    f.send(QEvent::MouseMove, press + QPointF(50, 20), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    // The same drag distance is read freely: 100 points wider and 40 lower give 1060 x 580.
    expectRect(f.frameInPoints(), { 480, 270, 1060, 580 });
    f.send(QEvent::MouseMove, press + QPointF(50, 20), Qt::NoButton, Qt::LeftButton);
    // Each move is worked out from the starting rectangle, so the ratio returns exactly: the
    // width's change is the larger one, and 1060 * 9 / 16 = 596.25.
    expectRect(f.frameInPoints(), { 480, 270, 1060, 596.25 });
    f.send(QEvent::MouseButtonRelease, press + QPointF(50, 20), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(state.undoStack().size(), steps + 1);
    EXPECT_FALSE(f.screen->recordingResizeAnchor());
    state.undo();
    expectRect(f.frameInPoints(), { 480, 270, 960, 540 });
}

TEST(UiRecordingFrameOverlay, HidingMidDragEndsTheDrag)
{
    OverlayFixture f;
    f.drag(f.paneMiddle(), { { { 20, 0 }, Qt::NoModifier } }, false);
    EXPECT_TRUE(f.screen->recordingMoveAnchor());
    EXPECT_TRUE(f.overlay()->isDragging());
    // No release is ever sent, so hiding the overlay must itself clear both the screen's anchor
    // and the overlay's drag flag.
    f.state().setRecordingFrameSelected(false);
    EXPECT_FALSE(f.screen->recordingMoveAnchor());
    EXPECT_FALSE(f.overlay()->isDragging());
}

TEST(UiRecordingFrameOverlay, ARightClickOnTheFrameOpensTheLayoutMenu)
{
    OverlayFixture f;
    RecordingFrameOverlay *overlay = f.overlay();
    const QPoint at = f.paneMiddle().toPoint();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, overlay->mapToGlobal(at));
    QApplication::sendEvent(overlay, &event);
    // The menu opens without blocking, so it can be found by its object name once the event has
    // been delivered.
    QMenu *menu = f.canvas().findChild<QMenu *>(QStringLiteral("previewLayoutMenu"));
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            titles.append(action->text());
    }
    EXPECT_EQ(titles,
        QStringList({ "Adjust Border Radius, Inset & Top Crop…", "Show window chrome", "Reset Layout to Default" }));
    // Closes the popup so that it does not stay open over the fixture's teardown.
    menu->close();
}

TEST(UiRecordingFrameOverlay, Screenshots)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "OMBRIX_SCREENSHOT_DIR is not set";
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // Set before the fixture is built, so its widgets are created in the appearance being
        // captured.
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        OverlayFixture f;
        QImage card(1920, 1080, QImage::Format_RGB32);
        card.fill(QColor(246, 247, 249));
        QPainter p(&card);
        p.fillRect(QRect(0, 0, 360, 1080), QColor(226, 230, 238));
        p.fillRect(QRect(440, 120, 1380, 420), QColor(64, 120, 230));
        p.fillRect(QRect(440, 600, 660, 380), QColor(255, 184, 77));
        p.end();
        f.take.players.last()->setPictureImage(card);
        f.take.players.last()->becomeReady(12);
        f.state().setCornerRadius(18);
        f.state().setShowWindowChrome(true);
        // Composing runs on while events are processed, so the loop waits for a finished picture.
        // After 5 seconds it goes on and grabs whatever is there, without failing.
        QDeadlineTimer deadline(5000);
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            TakeFixture::settle();
        } while ((f.canvas().isComposing() || f.canvas().picture().isNull()) && !deadline.hasExpired());
        f.column->grab().save(dir + QStringLiteral("/recording-frame-handles-") + suffix + QStringLiteral(".png"));
        // Mid-resize with Shift: the frame follows the handle.
        f.drag(f.overlay()->handleCentre(Corner::bottomRight), { { { 60, -30 }, Qt::ShiftModifier } }, false);
        // A new deadline, since the first wait may have used up most of the old one.
        deadline = QDeadlineTimer(5000);
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            TakeFixture::settle();
        } while (f.canvas().isComposing() && !deadline.hasExpired());
        f.column->grab().save(dir + QStringLiteral("/recording-frame-resizing-") + suffix + QStringLiteral(".png"));
    }
    // Removes the override, which would otherwise carry over to tests run later in the same
    // process.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
