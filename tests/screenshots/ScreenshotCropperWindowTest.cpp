/*
 * Drives the real cropper window with made-up mouse, wheel, gesture and key events, then checks
 * the view's state, the written file, the clipboard, the toasts and the change notifications. The
 * fixture writes a picture into a temporary home, and its open helper shows the file and waits
 * until the picture is loaded. Tests name points in picture pixels and convert them to stage
 * points at the moment of use. Saves finish later than the call that starts them, so a signal spy
 * has to be in place before the save or close it watches.
 */
#include "capture/ui/ScreenshotCropperWindow.h"
#include "capture/ScreenRecorder.h"
#include "capture/ScreenshotService.h"
#include "capture/ui/ScreenshotCropperView.h"
#include "foundation/AppEvents.h"
#include "services/ToastCenter.h"
#include "TempHome.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

using namespace ombrix;
using capture::ScreenshotCropperState;
using capture::ui::CropperStage;
using capture::ui::ScreenshotCropperView;
using capture::ui::ScreenshotCropperWindow;

namespace {

// A made-up desktop: a gradient with a few windows and some text, so a crop and a
// zoom are easy to see in the screenshots.
QImage desktopPicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(40, 70, 120));
    gradient.setColorAt(1, QColor(120, 60, 110));
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(QRect(60, 50, 420, 280), QColor(245, 245, 240));
    painter.fillRect(QRect(60, 50, 420, 26), QColor(210, 210, 205));
    painter.fillRect(QRect(520, 200, 360, 240), QColor(30, 30, 34));
    painter.setPen(QColor(30, 30, 30));
    // A size in pixels keeps the text the same whatever the screen's resolution setting.
    QFont font;
    font.setPixelSize(22);
    painter.setFont(font);
    painter.drawText(QRect(80, 100, 380, 200), Qt::TextWordWrap, QStringLiteral("Quarterly walkthrough — step 3 of 7"));
    painter.setPen(QColor(120, 230, 160));
    painter.drawText(QRect(540, 230, 320, 180), Qt::TextWordWrap, QStringLiteral("$ ombrix export --gif"));
    return image;
}

void sendMouse(QWidget *widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // A move has no button of its own and only reports the ones held. A release names the left
    // button, while its held buttons no longer include it, so callers pass none there.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, modifiers);
    // The event is handled before this returns, so a test can read the new state on its next line.
    QApplication::sendEvent(widget, &event);
}

// The halfway move makes the stage handle two changes in one drag, so the crop must follow the
// latest point while keeping its first corner.
void dragOn(QWidget *widget, QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
    sendMouse(widget, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton, modifiers);
    sendMouse(widget, QEvent::MouseMove, to, Qt::LeftButton, modifiers);
    sendMouse(widget, QEvent::MouseButtonRelease, to, Qt::NoButton, modifiers);
}

// A continuation may have run already when the future was quick: count, then wait.
bool waitForSignals(const QSignalSpy &spy, int count = 1)
{
    // `count` is the total since the spy was made, not the number still to come, so a test that
    // reuses a spy for a second save must ask for 2.
    return test::waitUntil([&] { return spy.size() >= count; });
}

// Goes through the rectangle shown at this moment, so zoom and pan are included, and asking again
// for the same pixel after a zoom tells whether it moved. If 960 x 600 is shown 480 wide, pixel
// 300 lies 150 points from the left edge. The picture must be loaded, as its size is the divisor.
QPointF stagePoint(CropperStage *stage, QPointF pixel)
{
    const QRectF shown = stage->displayedRect();
    const QSizeF size = stage->imagePixelSize();
    return QPointF(shown.left() + pixel.x() * shown.width() / size.width(),
        shown.top() + pixel.y() * shown.height() / size.height());
}

// Gives each test its own picture file and cropper. The clipboard, the toast centre and the event
// hub are shared by the whole process, so the constructor empties the first two and listens on the
// third.
class CropperWindow : public ::testing::Test {
protected:
    CropperWindow()
    {
        QDir().mkpath(home.path() + QStringLiteral("/shots"));
        // The error text expected for a failed save contains this file name, so the two have to
        // change together.
        path = home.path() + QStringLiteral("/shots/Ombrix 2025-03-07 at 14.05.09.png");
        picture = desktopPicture(QSize(960, 600));
        picture.save(path);
        // With `receiver` as the context the connection ends when the fixture is destroyed, so a
        // notification posted in a later test cannot reach this object.
        QObject::connect(&AppEvents::shared(), &AppEvents::posted, &receiver, [this](const QString &name) {
            if (name == capture::ScreenshotService::kScreenshotsDidChangeNotification)
                ++notifications;
        });
        QGuiApplication::clipboard()->clear();
        // Walks a copy of the list, because each dismiss changes the original.
        const auto earlier = app::ToastCenter::shared().toasts();
        for (const auto &toast : earlier)
            app::ToastCenter::shared().dismiss(toast.id);
    }

    // Shows the file and returns its view with the picture loaded. The spy is made only when the
    // picture is not there yet, since after that no signal would come. A later show replaces the
    // view, so the pointer must not be kept past it.
    ScreenshotCropperView *open(const QString &file)
    {
        cropper.show(file);
        ScreenshotCropperView *view = cropper.view();
        if (!view->sourceImage()) {
            QSignalSpy loaded(view, &ScreenshotCropperView::imageLoaded);
            EXPECT_TRUE(waitForSignals(loaded));
        }
        return view;
    }

    // Drags over the picture from one pixel to another.
    void cropPixels(ScreenshotCropperView *view, QPointF from, QPointF to)
    {
        dragOn(view->stage(), stagePoint(view->stage(), from), stagePoint(view->stage(), to));
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The key goes to the native window rather than to a widget, so it takes the normal route
        // through the application, including shortcuts and event filters.
        QTest::keyClick(cropper.window()->windowHandle(), key, modifiers);
    }

    // Declared first and so destroyed last: the temporary folder is still there while the cropper
    // is taken down.
    test::TempHome home;
    QString path;
    QImage picture;
    ScreenshotCropperWindow cropper;
    QObject receiver;
    int notifications = 0;
};

} // namespace

TEST_F(CropperWindow, UiOpensCentredWithItsTitleAndLoadsThePicture)
{
    ScreenshotCropperView *view = open(path);
    QWidget *window = cropper.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ombrix — Crop screenshot"));
    EXPECT_EQ(window->size(), QSize(900, 620));
    // The picture is wider than the window, so it is shown scaled down while the source keeps its
    // full size.
    EXPECT_EQ(view->sourceImage()->size(), QSize(960, 600));
    test::saveScreenshot(window, QStringLiteral("cropper-open"));
}

TEST_F(CropperWindow, UiADragCropsAndAClickAddsNothing)
{
    ScreenshotCropperView *view = open(path);
    CropperStage *stage = view->stage();
    const QPointF at = stagePoint(stage, QPointF(300, 300));
    // A click, and a movement of less than 2 points.
    sendMouse(stage, QEvent::MouseButtonPress, at, Qt::LeftButton);
    sendMouse(stage, QEvent::MouseButtonRelease, at, Qt::NoButton);
    // 1.2 points each way make about 1.7 in a straight line.
    dragOn(stage, at, at + QPointF(1.2, 1.2));
    EXPECT_FALSE(view->state().cropRectPixels);
    EXPECT_TRUE(view->state().undoStack.isEmpty());

    cropPixels(view, QPointF(40, 30), QPointF(500, 350));
    ASSERT_TRUE(view->state().cropRectPixels);
    const QRectF crop = *view->state().cropRectPixels;
    // The tolerance is a little over one stage point, which covers more than one pixel because the
    // picture is shown smaller than it is.
    EXPECT_NEAR(crop.x(), 40, 1.5);
    EXPECT_NEAR(crop.y(), 30, 1.5);
    EXPECT_NEAR(crop.width(), 460, 1.5);
    EXPECT_NEAR(crop.height(), 320, 1.5);
    EXPECT_EQ(view->state().undoStack.size(), 1);
    test::saveScreenshot(cropper.window(), QStringLiteral("cropper-cropped"));

    // Out past the picture's edge: clipped there.
    cropPixels(view, QPointF(800, 500), QPointF(1100, 700));
    // The drag aimed at (1100, 700), and clipping puts the far edges on the picture's own size, so
    // the tolerance here can be much tighter than above.
    EXPECT_NEAR(view->state().cropRectPixels->right(), 960, 1e-6);
    EXPECT_NEAR(view->state().cropRectPixels->bottom(), 600, 1e-6);
}

TEST_F(CropperWindow, UiCtrlWheelZoomsAboutThePointerAndShiftDragPans)
{
    ScreenshotCropperView *view = open(path);
    CropperStage *stage = view->stage();
    cropPixels(view, QPointF(60, 50), QPointF(480, 330));
    const QRectF crop = *view->state().cropRectPixels;
    // The middle of the crop just made. The event position stays the same for all six turns, as a
    // moving pointer would move the fixed point too.
    const QPointF at = stagePoint(stage, QPointF(270, 190));
    // Each turn of 120 multiplies the zoom by 1.1, so six of them reach about 1.77, well inside
    // the limit of 6.
    for (int i = 0; i < 6; ++i) {
        QWheelEvent wheel(at, stage->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(stage, &wheel);
    }
    EXPECT_NEAR(view->state().zoom, std::pow(1.1, 6), 1e-9);
    // The point under the pointer stays put.
    EXPECT_NEAR(stagePoint(stage, QPointF(270, 190)).x(), at.x(), 1e-6);
    // The crop is kept in picture pixels, so zooming the view must not change it.
    EXPECT_EQ(view->state().cropRectPixels, crop);
    test::saveScreenshot(cropper.window(), QStringLiteral("cropper-zoomed"));

    // A wheel without Ctrl does not zoom.
    QWheelEvent plain(
        at, stage->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(stage, &plain);
    EXPECT_NEAR(view->state().zoom, std::pow(1.1, 6), 1e-9);

    const QSizeF panBefore = view->state().pan;
    // Needs the zoom from above, because at zoom 1 a pan has no effect. The pan grows by the full
    // distance of the drag, 60 across and 30 down.
    dragOn(stage, QPointF(100, 100), QPointF(160, 130), Qt::ShiftModifier);
    EXPECT_EQ(view->state().pan, panBefore + QSizeF(60, 30));
    // The Shift-drag also dragged out a crop, as the pan and crop share the gesture.
    EXPECT_EQ(view->state().undoStack.size(), 2);

    // One key clears zoom, pan and crop together.
    press(Qt::Key_Escape);
    EXPECT_EQ(view->state().zoom, 1.0);
    EXPECT_EQ(view->state().pan, QSizeF(0, 0));
    EXPECT_FALSE(view->state().cropRectPixels);
}

TEST_F(CropperWindow, UiKeysRunTheirCommandsOnlyInTheCropperWindow)
{
    ScreenshotCropperView *view = open(path);
    cropPixels(view, QPointF(100, 100), QPointF(300, 250));
    const auto crop = view->state().cropRectPixels;

    // A second visible window gets the same keys. Code that listened to the whole application
    // without checking the window would reset, undo or save here.
    QWidget other;
    other.resize(200, 100);
    other.show();
    for (Qt::Key key : { Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter })
        QTest::keyClick(other.windowHandle(), key);
    QTest::keyClick(other.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->state().cropRectPixels, crop);
    EXPECT_FALSE(view->isWriting());

    press(Qt::Key_Escape);
    EXPECT_FALSE(view->state().cropRectPixels);
    press(Qt::Key_Z, Qt::ControlModifier);
    // The reset by Escape can be undone like a drag, so the crop comes back unchanged.
    EXPECT_EQ(view->state().cropRectPixels, crop);
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(view->state().cropRectPixels);
    press(Qt::Key_Z, Qt::ControlModifier);
    press(Qt::Key_S); // without Ctrl: nothing
    EXPECT_FALSE(view->isWriting());

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } saves[] = { { Qt::Key_S, Qt::ControlModifier }, { Qt::Key_Return, Qt::NoModifier },
        { Qt::Key_Enter, Qt::KeypadModifier } };
    // Views replaced by the next show no longer hear the keys, even before they are
    // deleted: each view saves once, for its own key, and only three toasts come.
    std::vector<std::unique_ptr<QSignalSpy>> saveSpies;
    // The first spy watches the view that the loop's first show replaces. It never gets a save
    // key, so its count has to stay at zero. The spies are held by pointer because they can be
    // neither copied nor moved into the vector.
    saveSpies.push_back(std::make_unique<QSignalSpy>(view, &ScreenshotCropperView::saveFinished));
    for (const auto &save : saves) {
        // Each save hides the window, so every round has to show the file again and gets a new
        // view.
        ScreenshotCropperView *current = open(path);
        saveSpies.push_back(std::make_unique<QSignalSpy>(current, &ScreenshotCropperView::saveFinished));
        press(save.key, save.modifiers);
        ASSERT_TRUE(waitForSignals(*saveSpies.back())) << save.key;
        EXPECT_FALSE(cropper.window()->isVisible());
    }
    // Waits for at least three toasts and then lets pending events run, so that a surplus save or
    // toast has time to appear before the exact counts below.
    ASSERT_TRUE(test::waitUntil([&] { return app::ToastCenter::shared().toasts().size() >= 3; }));
    ASSERT_TRUE(test::waitUntil([&] { return !cropper.view()->isWriting(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(saveSpies.front()->size(), 0);
    for (size_t i = 1; i < saveSpies.size(); ++i)
        EXPECT_EQ(saveSpies[i]->size(), 1) << i;
    EXPECT_EQ(app::ToastCenter::shared().toasts().size(), 3);
}

TEST_F(CropperWindow, UiASaveWritesTheCropCopiesItAndHides)
{
    ScreenshotCropperView *view = open(path);
    view->stage()->resize(view->stage()->size()); // layout settled
    cropPixels(view, QPointF(60, 50), QPointF(480, 330));
    const QRectF crop = *view->state().cropRectPixels;
    QSignalSpy finished(view, &ScreenshotCropperView::saveFinished);
    view->save();
    ASSERT_TRUE(waitForSignals(finished));
    EXPECT_TRUE(finished.first().first().toBool());

    const QImage written(path);
    // The expected picture comes from the same crop function applied to the picture in memory.
    // This tests which crop was used and how it was stored, not the cropping itself.
    const QImage expected = capture::cropperCropImage(picture, crop);
    EXPECT_EQ(written.size(), expected.size());
    // Reading a PNG back may give another pixel format, so both sides are brought to one format
    // before they are compared.
    EXPECT_EQ(written.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(clipboard && clipboard->hasFormat(QStringLiteral("image/png")));
    // Decodes the clipboard's bytes, so a mere format entry without a readable picture would fail.
    EXPECT_EQ(QImage::fromData(clipboard->data(QStringLiteral("image/png")), "PNG").size(), expected.size());
    const auto &toasts = app::ToastCenter::shared().toasts();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts.first().level, app::ToastCenter::Level::success);
    EXPECT_EQ(toasts.first().title, QStringLiteral("Screenshot saved"));
    EXPECT_EQ(toasts.first().detail, QStringLiteral("Copied to clipboard."));
    EXPECT_FALSE(cropper.window()->isVisible());
    EXPECT_TRUE(view->didSave());
    // An explicit save does not announce the change; closing after it writes nothing.
    EXPECT_EQ(notifications, 0);
    QSignalSpy disappeared(view, &ScreenshotCropperView::disappearSaveFinished);
    cropper.window()->close();
    // A write started by the close would show at once, so this is checked without waiting.
    EXPECT_FALSE(view->isWriting());
    EXPECT_EQ(disappeared.size(), 0);
}

TEST_F(CropperWindow, UiAFailedSaveShowsTheErrorAndKeepsTheWindowOpen)
{
    ScreenshotCropperView *view = open(path);
    cropPixels(view, QPointF(10, 10), QPointF(200, 200));
    const QString folder = QFileInfo(path).path();
    // With the folder gone the write cannot succeed. The picture was loaded before, so the crop
    // and the save still have all they need in memory.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QSignalSpy finished(view, &ScreenshotCropperView::saveFinished);
    view->save();
    ASSERT_TRUE(waitForSignals(finished));
    EXPECT_FALSE(finished.first().first().toBool());
    ASSERT_TRUE(view->saveError());
    // Only the start of the message is compared, because the reason after the colon can differ
    // between systems.
    EXPECT_TRUE(view->saveError()->startsWith(
        QStringLiteral("Couldn't save: “Ombrix 2025-03-07 at 14.05.09.png” could not be written: ")))
        << view->saveError()->toStdString();
    EXPECT_TRUE(cropper.window()->isVisible());
    EXPECT_FALSE(view->didSave());
    EXPECT_TRUE(app::ToastCenter::shared().toasts().isEmpty());
    test::saveScreenshot(cropper.window(), QStringLiteral("cropper-save-error"));

    // Once the folder is back the next save goes through; the old message stays.
    QDir().mkpath(folder);
    view->save();
    // The same spy already holds the failed attempt, so the retry is complete at two signals.
    ASSERT_TRUE(waitForSignals(finished, 2));
    EXPECT_TRUE(finished.last().first().toBool());
    EXPECT_FALSE(cropper.window()->isVisible());
    EXPECT_TRUE(view->saveError());
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(CropperWindow, UiClosingUnsavedWritesTheCropAndAnnouncesIt)
{
    ScreenshotCropperView *view = open(path);
    cropPixels(view, QPointF(100, 100), QPointF(400, 300));
    const QRectF crop = *view->state().cropRectPixels;
    QSignalSpy disappeared(view, &ScreenshotCropperView::disappearSaveFinished);
    // Closing without a save starts a write of its own, which reports through a signal of its own.
    cropper.window()->close();
    ASSERT_TRUE(waitForSignals(disappeared));
    EXPECT_TRUE(disappeared.first().first().toBool());
    EXPECT_EQ(QImage(path).size(), capture::cropperCropImage(picture, crop).size());
    // The effects are the reverse of an explicit save: the change is announced, but there is no
    // toast and nothing is copied.
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(app::ToastCenter::shared().toasts().isEmpty());
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    // The fixture emptied the clipboard, so a PNG found here could only have come from the close.
    EXPECT_FALSE(clipboard && clipboard->hasFormat(QStringLiteral("image/png")));

    // Also with nothing cropped: the picture is written again as it is.
    const QString second = QFileInfo(path).path() + QStringLiteral("/second.png");
    picture.save(second);
    ScreenshotCropperView *untouched = open(second);
    QSignalSpy again(untouched, &ScreenshotCropperView::disappearSaveFinished);
    cropper.window()->close();
    ASSERT_TRUE(waitForSignals(again));
    EXPECT_EQ(QImage(second).size(), picture.size());
    // Exactly one more: replacing the first view, which had already written its crop on closing,
    // did not announce it again.
    EXPECT_EQ(notifications, 2);
}

TEST_F(CropperWindow, UiASecondShowReusesTheWindowAndARecordingStartReleasesIt)
{
    ScreenshotCropperView *first = open(path);
    // A guarded pointer turns null when the window is deleted, so the test can hold it past that
    // point and check both the reuse and the release.
    QPointer<QWidget> window = cropper.window();
    window->resize(700, 480);
    window->move(40, 60);
    // Read back after the move rather than assumed, since the window system may adjust the
    // requested place.
    const QRect placed = window->geometry();
    window->close();
    const QString second = QFileInfo(path).path() + QStringLiteral("/second.png");
    picture.save(second);
    QPointer<ScreenshotCropperView> firstView(first);

    ScreenshotCropperView *next = open(second);
    EXPECT_EQ(cropper.window(), window.data());
    EXPECT_EQ(window->geometry(), placed);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(next->imagePath(), second);
    // Deletes what was marked for later deletion now, without going back to the application's main
    // loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstView.isNull());

    // The replaced view saved what it had when it went away: the second view did not.
    cropPixels(next, QPointF(10, 10), QPointF(300, 300));
    // Closing the first view gave one notification. Releasing the window writes the unsaved crop
    // of the second view and gives the other, which the wait below counts up to.
    AppEvents::shared().post(capture::ScreenRecorder::kRecordingDidStartNotification);
    // The cropper lets go of the window at once, while the object itself is deleted later, which
    // is checked further down.
    EXPECT_FALSE(cropper.window());
    ASSERT_TRUE(test::waitUntil([&] { return notifications >= 2; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    // The drag went from 10 to 300, so 290 pixels. The allowance covers the crop's rounding
    // outwards to whole pixels.
    EXPECT_NEAR(QImage(second).width(), 290, 2);
    EXPECT_NEAR(QImage(second).height(), 290, 2);

    // The next show makes a new centred window of the initial size.
    open(path);
    EXPECT_EQ(cropper.window()->size(), QSize(900, 620));
    // The place the user gave the old window went with it and is not carried over.
    EXPECT_NE(cropper.window()->geometry(), placed);
}

TEST_F(CropperWindow, UiAnUnreadableFileKeepsTheProgressIndicatorAndDoesNothing)
{
    const QString broken = QFileInfo(path).path() + QStringLiteral("/broken.png");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    // Shown directly instead of through `open`, which would wait for a loaded signal that does not
    // come for this file.
    cropper.show(broken);
    ScreenshotCropperView *view = cropper.view();
    QSignalSpy loaded(view, &ScreenshotCropperView::imageLoaded);
    // The read ends on a worker without a picture and announces nothing.
    EXPECT_FALSE(test::waitUntil([&] { return !loaded.isEmpty(); }, 300));
    EXPECT_FALSE(view->sourceImage());
    // These are plain stage points, as there is no picture to map pixels from.
    dragOn(view->stage(), QPointF(50, 50), QPointF(300, 300));
    EXPECT_FALSE(view->state().cropRectPixels);
    press(Qt::Key_Return);
    EXPECT_FALSE(view->isWriting());
    test::saveScreenshot(cropper.window(), QStringLiteral("cropper-loading"));
    cropper.window()->close();
    // Neither the key nor the close may start a write without a picture, as it would replace the
    // file's content; the bytes are compared at the end.
    EXPECT_FALSE(view->isWriting());
    EXPECT_EQ(notifications, 0);
    QFile again(broken);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("not a picture"));
}

TEST_F(CropperWindow, UiAPinchZoomsAboutThePointerWithinItsLimits)
{
    ScreenshotCropperView *view = open(path);
    CropperStage *stage = view->stage();
    const QPointF at = stagePoint(stage, QPointF(700, 300));
    // Tells the stage where the pointer is, with no button held so that no crop begins.
    sendMouse(stage, QEvent::MouseMove, at, Qt::NoButton);
    // Sends one step of a two-finger gesture at the same point. A zoom step's value is a change,
    // not a factor: 0.5 multiplies the zoom by 1.5.
    auto gesture = [&](Qt::NativeGestureType type, qreal value) {
        QNativeGestureEvent event(
            type, QPointingDevice::primaryPointingDevice(), 2, at, at, stage->mapToGlobal(at), value, QPointF());
        QApplication::sendEvent(stage, &event);
    };
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 0.5);
    gesture(Qt::ZoomNativeGesture, 0.2); // 1.5 x 1.2
    EXPECT_NEAR(view->state().zoom, 1.8, 1e-9);
    EXPECT_NEAR(stagePoint(stage, QPointF(700, 300)).x(), at.x(), 1e-6);
    // A factor of 10 would lead to 18, so the zoom stops at 6.
    gesture(Qt::ZoomNativeGesture, 9);
    EXPECT_EQ(view->state().zoom, 6.0);
    gesture(Qt::EndNativeGesture, 0);
    // Ending the gesture commits the limited zoom as the next base, not the 18 that was asked for.
    EXPECT_EQ(view->state().zoomGestureBase, 6.0);
    gesture(Qt::BeginNativeGesture, 0);
    // The factor is 0.05, and 6 x 0.05 = 0.3 is raised to 1.
    gesture(Qt::ZoomNativeGesture, -0.95);
    EXPECT_EQ(view->state().zoom, 1.0);
    // Back at zoom 1 the anchor returns to the middle, although the pointer is still at pixel
    // (700, 300).
    EXPECT_EQ(view->state().zoomAnchor, QPointF(0.5, 0.5));
    gesture(Qt::EndNativeGesture, 0);
}
