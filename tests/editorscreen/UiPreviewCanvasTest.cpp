// The preview column on the editor screen, offscreen: the composed picture, clicks
// through the column's scale and the preview zoom, the focus picker's undo step, the
// layout popover, the polish chip, the resize handle and screenshots.
#include "ScreenFixture.h"

#include "editor/model/ZoomRegion.h"
#include "editor/screen/CanvasGeometry.h"
#include "editor/screen/EditorScreen.h"
#include "editor/screen/PreviewCanvas.h"
#include "editor/screen/PreviewFaceTakeFrame.h"
#include "editor/screen/TimelineResizeHandle.h"
#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"
#include "services/ui/ManualFocusPicker.h"
#include "TempHome.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using namespace std::chrono_literals;

namespace {

// A recognisable source picture: a window-like test card.
QImage testCard()
{
    // Flat blocks at fixed places let a test name a colour by its share of the picture. The blue
    // block spans x 440 to 1820 and y 120 to 540, so the point at 60% across and 30% down, (1152,
    // 324), lies well inside it.
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(QColor(246, 247, 249));
    QPainter p(&image);
    p.fillRect(QRect(0, 0, 360, 1080), QColor(226, 230, 238));
    for (int i = 0; i < 8; ++i)
        p.fillRect(QRect(40, 80 + i * 70, 280, 36), QColor(200, 206, 218));
    p.fillRect(QRect(440, 120, 1380, 420), QColor(64, 120, 230));
    p.fillRect(QRect(440, 600, 660, 380), QColor(255, 184, 77));
    p.fillRect(QRect(1160, 600, 660, 380), QColor(92, 190, 140));
    return image;
}

// An editor screen on a 12-second take whose fake player delivers the test card, so the canvas has
// a real picture to compose without decoding a video.
struct CanvasFixture {
    CanvasFixture()
    {
        take.setDuration(QStringLiteral("screen.mp4"), 12);
        screen = std::make_unique<EditorScreen>(take.inputs(), take.screenServices());
        screen->resize(1280, 800);
        EditorState &state = screen->state();
        take.settle();
        state.setDuration(12);
        // The card is handed over before the player reports ready, so a picture asked for on
        // readiness already finds it.
        player().setPictureImage(testCard());
        player().becomeReady(12);
        screen->show();
        QCoreApplication::processEvents();
    }
    // The newest player the take has handed out. The list must not be empty, so this is called
    // after the screen has been built and settled.
    FakePreviewPlayer &player() { return *take.players.last(); }
    PreviewColumn &column() { return *screen->previewColumn(); }
    PreviewCanvas &canvas() { return column().canvas(); }
    EditorState &state() { return screen->state(); }

    // Runs events until the newest requested picture is on show.
    bool settle()
    {
        // Events run once before the first check, so a change made just before the call can start
        // its composing. Waiting ends after five seconds, and a canvas still composing then gives
        // false, which the tests assert on.
        QDeadlineTimer deadline(5000);
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Qualified on purpose: a plain settle() here would call this method again.
            TakeFixture::settle();
        } while ((canvas().isComposing() || canvas().picture().isNull()) && !deadline.hasExpired());
        return !canvas().isComposing();
    }
    // The point is in the widget's own logical pixels, rounded to a whole one. Callers with a
    // point in reference units multiply it by the canvas scale first.
    void click(QWidget *widget, QPointF at) { QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.toPoint()); }

    ScreenFixture take;
    std::unique_ptr<EditorScreen> screen;
};

} // namespace

TEST(UiPreviewCanvas, TheCanvasShowsTheComposedTakeAndTakesClicksInReferenceUnits)
{
    CanvasFixture f;
    ASSERT_TRUE(f.settle());
    PreviewCanvas &canvas = f.canvas();
    EXPECT_EQ(canvas.referenceSize(), QSizeF(1920, 1080));
    // Fitted: the whole canvas in the column.
    EXPECT_LE(canvas.width(), f.column().width());
    EXPECT_NEAR(canvas.scale(), previewScale(QSizeF(f.column().size()), { 1920, 1080 }, 1), 1e-9);
    // Composed at the size shown times the pixel ratio (run at QT_SCALE_FACTOR=2 too).
    const double ratio = canvas.devicePixelRatioF();
    // The picture is counted in device pixels. At a scale of 0.4 and a pixel ratio of 2, 1920 ×
    // 1080 becomes 1536 × 864.
    EXPECT_EQ(canvas.picture().size(), (QSizeF(1920, 1080) * canvas.scale() * ratio).toSize());
    // The source picture lies in the pane: the blue block of the test card is drawn.
    const QRectF pane = canvas.recordingRect();
    const QPointF blue = (pane.topLeft() + QPointF(pane.width() * 0.6, pane.height() * 0.3)) * canvas.scale();
    const QColor shown = canvas.picture().pixelColor((blue * ratio).toPoint());
    // The block's own colour is (64, 120, 230). The limits are wide enough for the small shifts
    // that scaling and composing bring.
    EXPECT_LT(shown.red(), 110);
    EXPECT_GT(shown.blue(), 180);

    f.state().setRecordingFrame(QRectF(0.4, 0.4, 0.2, 0.2)); // (768, 432, 384, 216)
    // The frame covers x 768 to 1152 and y 432 to 648, so a click at 800 is inside and one at 700
    // is outside. Both points stay the same at either zoom; only the scale that turns them into
    // widget pixels changes.
    for (double zoom : { 1.0, 2.0 }) {
        SCOPED_TRACE(zoom);
        f.screen->screenState().setPreviewZoom(zoom);
        // Lets the canvas take its new size before its scale is read and used for the clicks.
        QCoreApplication::processEvents();
        EXPECT_NEAR(canvas.scale(), previewScale(QSizeF(f.column().size()), { 1920, 1080 }, zoom), 1e-9);
        f.click(&canvas, QPointF(800, 540) * canvas.scale());
        EXPECT_TRUE(f.state().isRecordingFrameSelected());
        // This click also clears the selection for the next round, where the click at zoom 2 has
        // to select the frame by itself.
        f.click(&canvas, QPointF(700, 540) * canvas.scale());
        EXPECT_FALSE(f.state().isRecordingFrameSelected());
    }
}

TEST(UiPreviewCanvas, AFixedFocusZoomShowsThePickerWhoseDragIsOneUndoStep)
{
    CanvasFixture f;
    EditorState &state = f.state();
    ZoomRegion follow;
    follow.id = QUuid::createUuid();
    // Both zooms lie past the end of the 12-second take, so no playhead position in the take falls
    // inside them and the picker has to come up from the selection alone.
    follow.start = 20;
    follow.end = 22;
    follow.followCursor = true;
    // A copy that differs in its id and its focus mode. The id has to be new, because the
    // selection and the picker tell zooms apart by it.
    ZoomRegion fixed = follow;
    fixed.id = QUuid::createUuid();
    fixed.followCursor = false;
    state.setZoomRegions({ follow, fixed });
    state.selectZoom(follow.id);
    EXPECT_FALSE(f.canvas().focusPicker()->isVisible());
    state.selectZoom(fixed.id);
    QCoreApplication::processEvents();
    app::ManualFocusPicker *picker = f.canvas().focusPicker();
    ASSERT_TRUE(picker->isVisible());
    EXPECT_EQ(f.canvas().focusPickerZoom(), std::optional<QUuid>(fixed.id));

    // Counted after the zooms are in place and selected, so the setup doesn't enter into the
    // comparison.
    const qsizetype steps = state.undoStack().size();
    // A press and a release without a move between them already place the focus and make one undo
    // step.
    QTest::mousePress(picker, Qt::LeftButton, Qt::NoModifier, QPoint(picker->width() - 1, picker->height() / 2));
    QTest::mouseRelease(picker, Qt::LeftButton, Qt::NoModifier, QPoint(picker->width() - 1, picker->height() / 2));
    EXPECT_EQ(state.undoStack().size(), steps + 1);
    // Index 1 is the fixed zoom, second in the list set above. The press is on the last pixel,
    // just short of the full width: 799 of 800 is about 0.999, which the tolerance covers.
    EXPECT_NEAR(state.zoomRegions()[1].focusX, 1.0, 0.01);
    // The canvas itself takes no click meanwhile.
    state.setRecordingFrameSelected(false);
    // The event goes straight to the canvas and not to the picker lying over it, so it is the
    // canvas's own handling that must leave the selected zoom alone.
    f.click(&f.canvas(), QPointF(960, 540) * f.canvas().scale() + QPointF(0, 1));
    EXPECT_EQ(state.selectedZoomID(), std::optional<QUuid>(fixed.id));
}

TEST(UiPreviewCanvas, TheLayoutMenuAndItsPopoverCommitOnceHoweverItCloses)
{
    CanvasFixture f;
    EditorState &state = f.state();
    // Made without a parent, so the pointer here is its owner.
    std::unique_ptr<QMenu> menu(f.canvas().makeLayoutMenu(nullptr));
    QStringList items;
    // A separator is written as a dash, so the comparison also fixes where the groups of the menu
    // divide.
    for (QAction *action : menu->actions())
        items.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(items,
        QStringList({ QStringLiteral("Adjust Border Radius, Inset & Top Crop…"), QStringLiteral("—"),
            QStringLiteral("Show window chrome"), QStringLiteral("—"), QStringLiteral("Reset Layout to Default") }));

    const qsizetype steps = state.undoStack().size();
    // Triggers the entry without showing the menu. Index 0 is the adjuster entry, as the list
    // above has it.
    menu->actions()[0]->trigger();
    ASSERT_TRUE(f.canvas().layoutPopover());
    EXPECT_TRUE(f.canvas().layoutPopover()->isVisible());
    // Written to the take directly, not through a slider: closing commits whatever differs from
    // the opening, whoever wrote it.
    state.setCornerRadius(state.cornerRadius() + 1);
    f.canvas().layoutPopover()->hide(); // a click outside
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.screen->screenState().showingRecordingLayoutAdjuster());
    EXPECT_FALSE(f.canvas().layoutPopover());
    EXPECT_EQ(state.undoStack().size(), steps + 1);
}

TEST(UiPreviewCanvas, TheResizeHandleDragsTheTimelineByTheGlobalY)
{
    CanvasFixture f;
    auto *handle = f.screen->findChild<TimelineResizeHandle *>();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->cursor().shape(), Qt::SizeVerCursor);
    EditorScreenState &screen = f.screen->screenState();
    // The local point stays the same while the global one moves. The handle shifts as the timeline
    // grows, so a height worked out from local positions would chase its own movement; here such a
    // handle would not resize at all.
    const auto send = [&](QEvent::Type type, double globalY, Qt::MouseButtons buttons) {
        const QPointF local(10, 4);
        QMouseEvent event(type, local, QPointF(100, globalY), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, 600, Qt::LeftButton);
    send(QEvent::MouseMove, 300, Qt::LeftButton);
    send(QEvent::MouseMove, 100, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 100, Qt::NoButton);
    // Dragging up makes the timeline taller. The 500 pixels from 600 to 100 would carry it past
    // its limit, so it stops at 360.
    EXPECT_DOUBLE_EQ(screen.timelineViewportHeight(), 360);
    // The start height is kept for the length of a drag and dropped on release, so the next press
    // starts from the height of that moment.
    EXPECT_FALSE(screen.timelineResizeStartHeight());

    screen.setTimelineViewportHeight(150);
    send(QEvent::MouseButtonPress, 600, Qt::LeftButton);
    send(QEvent::MouseMove, 700, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 700, Qt::NoButton);
    // Dragging down by 100 from a height of 150 would leave 50, which is held to the smallest
    // height, 88.
    EXPECT_DOUBLE_EQ(screen.timelineViewportHeight(), 88);
}

TEST(UiPreviewCanvas, TheFaceTakeFrameOutlinesTheCameraInRedWithItsRecBadge)
{
    // A plain dark widget takes the canvas's place, its fill far from red so that the colour
    // checks can't pass on the background. It needs no window: grab() renders it together with its
    // children.
    QWidget canvas;
    canvas.resize(300, 220);
    canvas.setAutoFillBackground(true);
    QPalette palette = canvas.palette();
    palette.setColor(QPalette::Window, QColor(40, 44, 52));
    canvas.setPalette(palette);
    // Owned by its parent, which deletes it at the end of the test.
    auto *frame = new PreviewFaceTakeFrame(&canvas);
    const QColor red = app::KovaTheme::color(app::KovaTheme::Color::solidRed);
    // Takes a point in logical pixels and scales it to the grabbed image. Forty levels of slack
    // per channel allow for smoothed edges.
    const auto isRed = [&](const QImage &image, QPointF at) {
        const QColor c = image.pixelColor((at * image.devicePixelRatio()).toPoint());
        return std::abs(c.red() - red.red()) < 40 && std::abs(c.green() - red.green()) < 40
            && std::abs(c.blue() - red.blue()) < 40;
    };
    for (const double scale : { 1.0, 0.5 }) {
        SCOPED_TRACE(scale);
        // The aligned rectangle rounds outwards, so a scaled size with a fraction isn't cut off at
        // the right or the bottom.
        frame->setGeometry(QRectF(20, 20, PreviewFaceTakeFrame::kWidth * scale, PreviewFaceTakeFrame::kHeight * scale)
                               .toAlignedRect());
        frame->setScale(scale);
        const QImage image = canvas.grab().toImage();
        // The outline on the left edge halfway down, the badge inside the top-leading
        // corner (8 units in), never smaller than three quarters.
        EXPECT_TRUE(isRed(image, QPointF(20 + 0.6 * scale, 20 + PreviewFaceTakeFrame::kHeight * scale / 2)));
        const QRectF badge = frame->badgeRect();
        // At half size the badge stops shrinking at three quarters, so its corner offset is 8 ×
        // 0.75 = 6 where plain scaling would give 4.
        const double badgeScale = std::max(scale, PreviewFaceTakeFrame::kSmallestBadgeScale);
        EXPECT_NEAR(badge.left(), 8 * badgeScale, 1e-9);
        EXPECT_NEAR(badge.top(), 8 * badgeScale, 1e-9);
        // The badge rectangle is relative to the frame, hence the added (20, 20). The dot is
        // looked for 11 units into the badge: at full size that is x = 20 + 8 + 11 = 39.
        EXPECT_TRUE(isRed(image, QPointF(20, 20) + badge.topLeft() + QPointF((7 + 4) * badgeScale, badge.height() / 2)))
            << "the dot";
        ombrix::test::saveScreenshot(&canvas, QStringLiteral("preview-face-take-frame-%1").arg(int(scale * 100)));
    }
    // The frame lies over the canvas, and with this attribute Qt passes clicks through to what is
    // below.
    EXPECT_TRUE(frame->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(UiPreviewCanvas, Screenshots)
{
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark");
        // Built anew under each appearance, after the override is set. Inside a round the pictures
        // share this one state, so every section puts back what would show in the next.
        CanvasFixture f;
        EditorState &state = f.state();
        state.setShowWindowChrome(true);
        state.setWindowTitle(QStringLiteral("Ombrix — Walkthrough"));
        state.setCornerRadius(14);
        state.setRecordingFrameSelected(true);
        // A settled canvas makes sure the picture saved next is the composed one for the state
        // just set.
        ASSERT_TRUE(f.settle());
        ombrix::test::saveScreenshot(f.screen.get(), QStringLiteral("preview-canvas-") + suffix);
        ombrix::test::saveScreenshot(
            f.column().polishChip()->parentWidget(), QStringLiteral("preview-chip-idle-") + suffix);

        // The open menus and the layout popover.
        std::unique_ptr<QMenu> layout(f.canvas().makeLayoutMenu(&f.canvas()));
        // Unlike exec(), popup() returns at once, so the test can go on and grab the open menu. It
        // is closed before the next one opens.
        layout->popup(f.canvas().mapToGlobal(QPoint(200, 150)));
        QCoreApplication::processEvents();
        ombrix::test::saveScreenshot(layout.get(), QStringLiteral("preview-layout-menu-") + suffix);
        layout->close();
        f.column().zoomMenu()->popup(f.column().zoomMenuButton()->mapToGlobal(QPoint(0, 30)));
        QCoreApplication::processEvents();
        ombrix::test::saveScreenshot(f.column().zoomMenu(), QStringLiteral("preview-zoom-menu-") + suffix);
        f.column().zoomMenu()->close();
        // The flag alone brings up the popover, and clearing it takes the popover away again
        // before the next pictures.
        f.screen->screenState().setShowingRecordingLayoutAdjuster(true);
        QCoreApplication::processEvents();
        ombrix::test::saveScreenshot(f.canvas().layoutPopover(), QStringLiteral("preview-layout-popover-") + suffix);
        f.screen->screenState().setShowingRecordingLayoutAdjuster(false);
        QCoreApplication::processEvents();

        // A fixed-focus zoom with its picker, and a selected image overlay with its handles.
        ZoomRegion fixed;
        fixed.id = QUuid::createUuid();
        fixed.start = 0;
        fixed.end = 4;
        fixed.scale = 1.6;
        // Off the centre, so the picker's mark can be told apart from a default position in the
        // picture.
        fixed.focusX = 0.4;
        fixed.focusY = 0.45;
        fixed.followCursor = false;
        state.setZoomRegions({ fixed });
        state.setSelectedZoomID(fixed.id);
        ASSERT_TRUE(f.settle());
        ombrix::test::saveScreenshot(&f.column(), QStringLiteral("preview-focus-picker-") + suffix);
        // While a fixed-focus zoom is selected its picker lies over the canvas, so the zoom goes
        // before the overlay is shown with its handles.
        state.setSelectedZoomID(std::nullopt);
        state.setZoomRegions({});
        model::VideoOverlayClip logo;
        logo.id = QUuid::createUuid();
        logo.duration = 12;
        logo.mediaKind = model::VideoOverlayClip::MediaKind::image;
        // Shares of the canvas: on 1920 × 1080 the overlay starts at about (1306, 670) and is
        // about 461 × 302 in size, in the lower right.
        logo.normalizedFrame = QRectF(0.68, 0.62, 0.24, 0.28);
        logo.cornerRadius = 24;
        state.setVideoOverlays({ logo });
        state.selectVideoOverlay(logo.id);
        ASSERT_TRUE(f.settle());
        ombrix::test::saveScreenshot(&f.column(), QStringLiteral("preview-overlay-selected-") + suffix);
        state.setVideoOverlays({});
        state.setRecordingFrameSelected(true);

        // A zoom of 2 is the 200 in the file name. It goes back to 1 below, so the error picture
        // at the end is taken at the fitted size.
        f.screen->screenState().setPreviewZoom(2);
        ASSERT_TRUE(f.settle());
        ombrix::test::saveScreenshot(&f.column(), QStringLiteral("preview-column-zoom-200-") + suffix);
        f.screen->screenState().setPreviewZoom(1);

        model::AudioClip voice;
        voice.id = QUuid::createUuid();
        voice.duration = 2;
        // The idle chip was saved earlier, before there was a voice clip. Active and busy follow
        // here on the same clip.
        state.setVoiceClips({ voice });
        state.setAudioEnhancementActive(true);
        QCoreApplication::processEvents();
        ombrix::test::saveScreenshot(
            f.column().polishChip()->parentWidget(), QStringLiteral("preview-chip-active-") + suffix);
        state.setAudioEnhancementBusy(true);
        QCoreApplication::processEvents();
        ombrix::test::saveScreenshot(
            f.column().polishChip()->parentWidget(), QStringLiteral("preview-chip-busy-") + suffix);

        state.setBackground(model::BackgroundStyle::none);
        // Comes last because nothing clears the error again; the next round starts with a new
        // fixture.
        state.setLoadError(QStringLiteral("The file screen.mp4 cannot be read."));
        ASSERT_TRUE(f.settle());
        ombrix::test::saveScreenshot(&f.column(), QStringLiteral("preview-load-error-none-") + suffix);
    }
    // The override holds for the whole process, so it is lifted for the tests that run after this
    // one.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
