// The bubble on the harness's X display, and this machine's cameras.
#include "FaceCameraTesting.h"
#include "SyntheticCamera.h"
#include "TempHome.h"

#include "capture/CameraSession.h"
#include "capture/ui/FaceCameraPanel.h"
#include "capture/WebcamDevices.h"
#include "capture/WebcamRecorder.h"
#include "foundation/Async.h"
#include "foundation/Logging.h"
#include "foundation/UserDefaults.h"
#include "platform/CapturePanelRegistry.h"
#include "platform/ScreenCapture.h"
#include "platform/VideoDevices.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::test;

namespace {

// A window of one known colour to lie beneath the bubble, so a captured pixel tells which of the
// two was seen.
class SolidWidget : public QWidget {
public:
    explicit SolidWidget(QColor colour)
        : m_colour(colour)
    {
        // Without a frame, the painted area is the whole window and no title bar can fall under a
        // probe.
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

// Takes p in pixels of the frame. A null frame or a point outside it gives 0, which no opaque
// colour equals.
QRgb pixelAt(const platform::VideoFrame &frame, QPoint p)
{
    if (frame.isNull() || !QRect(QPoint(0, 0), frame.size).contains(p))
        return 0;
    // The row is found through the stride before the cast, since rows may be padded; p.x() then
    // counts whole 32-bit pixels. Alpha is forced to 255 so that the value compares with an opaque
    // constant.
    return reinterpret_cast<const QRgb *>(frame.data + p.y() * frame.stride)[p.x()] | 0xff000000;
}

// Grabs the whole display until `accept` holds for a frame.
template <typename Accept>
bool displayShows(const platform::CaptureDisplay &display, Accept accept, QImage *last = nullptr)
{
    // Each attempt makes a new grabber, and a grab that yields no frame counts as a miss to be
    // tried again.
    return waitUntil([&] {
        auto grabber = platform::ScreenCapture::system().createDisplayGrabber(display, {});
        const auto result = grabber->grab();
        if (result.status != platform::GrabResult::Status::Frame)
            return false;
        // Stored before the frame is judged, so after a failed wait the caller still holds the
        // last frame grabbed. The copy is deep because the frame goes away with result.
        if (last)
            *last = result.frame.image().copy();
        return accept(result.frame);
    });
}

// The bubble as the X server shows it, for the eye.
void saveScreen(const QImage &screen, const QRect &area, const QString &name)
{
    // Nothing is written unless the variable names a folder that exists or can be created.
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (!dir.isEmpty() && QDir().mkpath(dir))
        screen.copy(area.adjusted(-12, -12, 12, 12)).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

TEST(IntegrationFaceCamera, DisplayCaptureUnderTheBubbleDoesNotShowIt)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY")) << "run under scripts/test-session";
    const auto content = platform::ScreenCapture::system().shareableContent(platform::currentScreenScales());
    ASSERT_FALSE(content.displays.isEmpty());
    const platform::CaptureDisplay display = content.displays.front();

    constexpr QRgb kBacking = 0xff20b040;
    SolidWidget backing { QColor::fromRgb(kBacking) };
    // The backing spans 100 to 700 across and 100 to 500 down, so it surrounds the bubble below.
    // Even squared for a circle about its centre, to 260 × 260, the bubble would span only 130 to
    // 390 down.
    backing.setGeometry(100, 100, 600, 400);
    backing.show();

    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("Ombrix.conf")));
    const QRect bubble(200, 180, 260, 160);
    // Stored before the panel is made, so it opens at a known place. At 260 × 160 the frame is
    // above the 180 × 120 minimum that initialFrame keeps.
    defaults.setString(capture::FaceCameraPanel::kFrameKey, capture::FaceCameraGeometry::frameToString(QRectF(bubble)));
    capture::FaceCameraPanel panel(&defaults);
    VirtualClock clock;
    SyntheticCamera camera(clock);
    capture::CameraSession session;
    session.setInput(camera.open(SyntheticCamera::kDevicePath, {}));
    session.startRunning();
    pass(clock, 40);
    panel.show(&session);
    // The window handle is used only after show, and the wait ensures that the window system has
    // exposed the window before any pixels are judged.
    ASSERT_TRUE(waitUntil([&] { return panel.panel()->windowHandle()->isExposed(); }));
    QWindow *window = panel.panel()->windowHandle();
    // Widget geometry is in desktop coordinates while frame pixels count from the display's own
    // corner, so this origin is subtracted from each point. That relies on one Qt unit being one
    // native pixel.
    const QPoint origin = display.nativeGeometry.topLeft();

    const struct {
        capture::FaceCameraShapePreset shape;
        const char *name;
    } shapes[] = {
        { capture::FaceCameraShapePreset::rounded, "face-camera-on-screen-rounded" },
        { capture::FaceCameraShapePreset::rectangle, "face-camera-on-screen-rectangle" },
        { capture::FaceCameraShapePreset::circle, "face-camera-on-screen-circle" },
    };
    for (const auto &entry : shapes) {
        SCOPED_TRACE(entry.name);
        panel.applyShape(entry.shape);
        pass(clock, 40);
        // Read anew for each shape, because a preset may resize the window.
        const QRect placed = panel.panel()->geometry();
        const QPoint centre = placed.center() - origin;
        // The probes lie at mid-height, where a circle is widest, so they are inside all three
        // shapes. In a circle 260 wide, a point 20 from the edge is about 110 from the centre,
        // within the radius of 130.
        const QList<QPoint> probes { centre, QPoint(placed.left() + 20, placed.center().y()) - origin,
            QPoint(placed.right() - 20, placed.center().y()) - origin };

        // Left out of the registry, the bubble is on screen and a capture shows it...
        platform::CapturePanelRegistry::shared().remove(window);
        QImage screen;
        // This half keeps the next one honest: a bubble that was never drawn would also leave the
        // backing colour in the capture.
        EXPECT_TRUE(displayShows(
            display, [&](const platform::VideoFrame &f) { return pixelAt(f, centre) != kBacking; }, &screen))
            << "the bubble never showed on screen";
        saveScreen(screen, placed.translated(-origin), QString::fromLatin1(entry.name));
        // ...registered as the panel does it, the capture shows what lies beneath.
        platform::CapturePanelRegistry::shared().add(window);
        // All three probes must show the backing in the same frame; matches spread over several
        // grabs do not count.
        EXPECT_TRUE(displayShows(display, [&](const platform::VideoFrame &f) {
            return std::all_of(probes.begin(), probes.end(), [&](QPoint p) { return pixelAt(f, p) == kBacking; });
        })) << "the bubble shows in the display capture";
    }
    // Locals are destroyed in reverse order, so the session goes before the panel that was given
    // its address. Hiding and stopping here happens while both still exist.
    panel.hide();
    session.stopRunning();
}

TEST(IntegrationFaceCamera, WithoutACameraTheTakeGoesOnWithoutAFaceTrack)
{
    // Both skips protect the expected outcome: the test needs a machine where no camera is found
    // and no video node is merely denied.
    if (!platform::VideoDevices::system().cameras().isEmpty())
        GTEST_SKIP() << "this machine has a camera";
    if (!platform::VideoDevices::system().accessDeniedNodes().isEmpty())
        GTEST_SKIP() << "this machine has video nodes this account may not open";
    TempHome home;
    // Has to be in place before the recorder starts, as the retry message is looked up in it
    // afterwards.
    logging::LogCapture log;
    EXPECT_EQ(capture::resolveTakeCamera(std::nullopt), std::nullopt);
    EXPECT_FALSE(ombrix::waitFor(capture::WebcamRecorder::requestCameraAccess()));

    // Asked for a camera that is not there, the recorder tries four times and reports
    // the device's own error.
    VirtualClock clock;
    capture::WebcamRecorder::Dependencies deps;
    // The recorder gets the same clock that runVirtually drives below, so its start is run on
    // virtual time.
    deps.clock = &clock;
    deps.runBlocking = inlineRunner();
    capture::WebcamRecorder recorder(deps);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("webcam.mp4"));
    const capture::CaptureDevice missing { capture::CaptureDevice::Kind::camera, QStringLiteral("/dev/video0"),
        QStringLiteral("Camera") };
    try {
        runVirtually(clock, recorder.start(missing, path, false, std::nullopt));
        // Reached only if start returns normally; without it, a recorder that wrongly started
        // would pass this block unnoticed.
        ADD_FAILURE() << "started";
    } catch (const media::CameraError &e) {
        EXPECT_EQ(e.kind(), media::CameraError::Kind::NotFound);
    }
    // The message of the last attempt shows that the recorder used up all four tries before giving
    // up.
    EXPECT_TRUE(log.contains(QStringLiteral("[Ombrix.Webcam] camera open busy (attempt 4/4)")));
    EXPECT_FALSE(recorder.isRunning());
    // A failed start must not leave an empty movie behind at the path it was given.
    EXPECT_FALSE(QFile::exists(path));
}
