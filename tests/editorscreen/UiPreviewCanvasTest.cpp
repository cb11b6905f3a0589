// The preview column on the editor screen, offscreen: the composed picture, clicks
// through the column's scale and the preview zoom, the focus picker's undo step, the
// layout popover, the polish chip, the resize handle and screenshots.
#include "ScreenFixture.h"

#include "editor/model/ZoomRegion.h"
#include "editor/screen/CanvasGeometry.h"
#include "editor/screen/EditorScreen.h"
#include "editor/screen/PreviewCanvas.h"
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

struct CanvasFixture {
    CanvasFixture()
    {
        take.setDuration(QStringLiteral("screen.mp4"), 12);
        screen = std::make_unique<EditorScreen>(take.inputs(), take.screenServices());
        screen->resize(1280, 800);
        EditorState &state = screen->state();
        take.settle();
        state.setDuration(12);
        player().setPictureImage(testCard());
        player().becomeReady(12);
        screen->show();
        QCoreApplication::processEvents();
    }
    FakePreviewPlayer &player() { return *take.players.last(); }
    PreviewColumn &column() { return *screen->previewColumn(); }
    PreviewCanvas &canvas() { return column().canvas(); }
    EditorState &state() { return screen->state(); }

    // Runs events until the newest requested picture is on show.
    bool settle()
    {
        QDeadlineTimer deadline(5000);
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            TakeFixture::settle();
        } while ((canvas().isComposing() || canvas().picture().isNull()) && !deadline.hasExpired());
        return !canvas().isComposing();
    }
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
    EXPECT_EQ(canvas.picture().size(), (QSizeF(1920, 1080) * canvas.scale()).toSize());
    // The source picture lies in the pane: the blue block of the test card is drawn.
    const QRectF pane = canvas.recordingRect();
    const QPointF blue = (pane.topLeft() + QPointF(pane.width() * 0.6, pane.height() * 0.3)) * canvas.scale();
    const QColor shown = canvas.picture().pixelColor(blue.toPoint());
    EXPECT_LT(shown.red(), 110);
    EXPECT_GT(shown.blue(), 180);

    f.state().setRecordingFrame(QRectF(0.4, 0.4, 0.2, 0.2)); // (768, 432, 384, 216)
    for (double zoom : { 1.0, 2.0 }) {
        SCOPED_TRACE(zoom);
        f.screen->screenState().setPreviewZoom(zoom);
        QCoreApplication::processEvents();
        EXPECT_NEAR(canvas.scale(), previewScale(QSizeF(f.column().size()), { 1920, 1080 }, zoom), 1e-9);
        f.click(&canvas, QPointF(800, 540) * canvas.scale());
        EXPECT_TRUE(f.state().isRecordingFrameSelected());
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
    follow.start = 20;
    follow.end = 22;
    follow.followCursor = true;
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

    const qsizetype steps = state.undoStack().size();
    QTest::mousePress(picker, Qt::LeftButton, Qt::NoModifier, QPoint(picker->width() - 1, picker->height() / 2));
    QTest::mouseRelease(picker, Qt::LeftButton, Qt::NoModifier, QPoint(picker->width() - 1, picker->height() / 2));
    EXPECT_EQ(state.undoStack().size(), steps + 1);
    EXPECT_NEAR(state.zoomRegions()[1].focusX, 1.0, 0.01);
    // The canvas itself takes no click meanwhile.
    state.setRecordingFrameSelected(false);
    f.click(&f.canvas(), QPointF(960, 540) * f.canvas().scale() + QPointF(0, 1));
    EXPECT_EQ(state.selectedZoomID(), std::optional<QUuid>(fixed.id));
}

TEST(UiPreviewCanvas, TheLayoutMenuAndItsPopoverCommitOnceHoweverItCloses)
{
    CanvasFixture f;
    EditorState &state = f.state();
    std::unique_ptr<QMenu> menu(f.canvas().makeLayoutMenu(nullptr));
    QStringList items;
    for (QAction *action : menu->actions())
        items.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(items,
        QStringList({ QStringLiteral("Adjust Border Radius, Inset & Top Crop…"), QStringLiteral("—"),
            QStringLiteral("Show window chrome"), QStringLiteral("—"), QStringLiteral("Reset Layout to Default") }));

    const qsizetype steps = state.undoStack().size();
    menu->actions()[0]->trigger();
    ASSERT_TRUE(f.canvas().layoutPopover());
    EXPECT_TRUE(f.canvas().layoutPopover()->isVisible());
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
    const auto send = [&](QEvent::Type type, double globalY, Qt::MouseButtons buttons) {
        const QPointF local(10, 4);
        QMouseEvent event(type, local, QPointF(100, globalY), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, 600, Qt::LeftButton);
    send(QEvent::MouseMove, 300, Qt::LeftButton);
    send(QEvent::MouseMove, 100, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 100, Qt::NoButton);
    EXPECT_DOUBLE_EQ(screen.timelineViewportHeight(), 360);
    EXPECT_FALSE(screen.timelineResizeStartHeight());

    screen.setTimelineViewportHeight(150);
    send(QEvent::MouseButtonPress, 600, Qt::LeftButton);
    send(QEvent::MouseMove, 700, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 700, Qt::NoButton);
    EXPECT_DOUBLE_EQ(screen.timelineViewportHeight(), 88);
}

TEST(UiPreviewCanvas, Screenshots)
{
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark");
        CanvasFixture f;
        EditorState &state = f.state();
        state.setShowWindowChrome(true);
        state.setWindowTitle(QStringLiteral("Ombrix — Walkthrough"));
        state.setCornerRadius(14);
        state.setRecordingFrameSelected(true);
        ASSERT_TRUE(f.settle());
        ombrix::test::saveScreenshot(f.screen.get(), QStringLiteral("preview-canvas-") + suffix);

        f.screen->screenState().setPreviewZoom(2);
        ASSERT_TRUE(f.settle());
        ombrix::test::saveScreenshot(&f.column(), QStringLiteral("preview-column-zoom-200-") + suffix);
        f.screen->screenState().setPreviewZoom(1);

        model::AudioClip voice;
        voice.id = QUuid::createUuid();
        voice.duration = 2;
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
        state.setLoadError(QStringLiteral("The file screen.mp4 cannot be read."));
        ASSERT_TRUE(f.settle());
        ombrix::test::saveScreenshot(&f.column(), QStringLiteral("preview-load-error-none-") + suffix);
    }
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
