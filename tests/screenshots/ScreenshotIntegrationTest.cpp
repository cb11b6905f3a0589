/*
 * Takes one real screenshot on an X display split into two virtual monitors and compares the saved
 * file with what stood on screen. A separate process supplies a green window and this process
 * floats a magenta panel over it. The capture starts only after a grabbed frame has shown both,
 * and the panel sits in the shared registry while the capture runs. Pixels that were magenta on
 * screen must therefore be green in the file.
 */
#include "app/RecordingAnalyticsSink.h"
#include "capture/ScreenshotService.h"
#include "capture/X11TestDesktop.h"
#include "foundation/Paths.h"
#include "platform/CapturePanelRegistry.h"
#include "services/ToastCenter.h"
#include "TempHome.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::test;
using capture::ScreenshotService;

// Two monitors, the pointer moved onto the second, one of our panels over a window of
// another program there: the file has that monitor's size and shows the window where
// the panel floats.
TEST(IntegrationScreenshot, CapturesTheMonitorUnderThePointerWithoutOurPanels)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY")) << "run under scripts/test-session";
    TempHome home;
    app::RecordingAnalyticsSink analytics;
    app::AppAnalytics::ScopedSink scoped(analytics);
    VirtualMonitors monitors({ { "shot-left", QRect(0, 0, 1000, 1080) }, { "shot-right", QRect(1000, 0, 920, 1080) } });
    constexpr QRgb kGreen = 0xff20b040;
    TestWindowProcess backing("ombrix-backing", "OmbrixBacking", "Backing", kGreen, QRect(1100, 300, 500, 400));
    ASSERT_TRUE(backing.isRunning());

    SolidWindow panel(QColor(0xff, 0x00, 0xff));
    panel.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    const QRect panelRect(1200, 400, 200, 150);
    panel.setGeometry(panelRect);
    panel.show();
    auto capture = platform::ScreenCapture::createX11();
    auto grabber = capture->createDisplayGrabber(rootDisplay(), {});
    // Without this wait, a panel that never reached the screen would let the later checks pass.
    // The point (1150, 350) is inside the window but left of the panel, which starts at x 1200.
    ASSERT_TRUE(waitForFrame(*grabber, [&](const auto &f) {
        return pixelAt(f, panelRect.center()) == 0xffff00ff && pixelAt(f, QPoint(1150, 350)) == kGreen;
    })) << "the panel and the window never showed on screen";
    platform::CapturePanelRegistry::shared().add(&panel);

    // x 1500 lies on the right monitor, which spans 1000 to 1919, and y 900 is below both windows,
    // so a drawn cursor stays off the sampled pixels.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), { "mousemove", "1500", "900" }), 0);
    app::ToastCenter toasts;
    QStringList opened;
    capture::ScreenshotEnvironment environment;
    environment.toasts = &toasts;
    environment.openCropper = [&](const QString &path) { opened << path; };
    QCoro::waitFor(ScreenshotService::capture(QStringLiteral("Screenshots"), environment));
    platform::CapturePanelRegistry::shared().remove(&panel);

    ASSERT_EQ(opened.size(), 1) << (toasts.toasts().isEmpty() ? "" : toasts.toasts().first().detail->toStdString());
    const QString folder = QDir(Paths::pictures()).filePath(QStringLiteral("Ombrix Screenshots/Screenshots"));
    EXPECT_EQ(QFileInfo(opened.first()).path(), folder);
    EXPECT_TRUE(QFileInfo(opened.first()).fileName().startsWith(QStringLiteral("Ombrix ")));
    const QImage shot(opened.first());
    ASSERT_EQ(shot.size(), QSize(920, 1080));
    // The file starts at the monitor's own corner, so the panel's centre (1299, 474) on the
    // desktop is (299, 474) in the image.
    const QPoint local = panelRect.center() - QPoint(1000, 0);
    EXPECT_EQ(shot.pixel(local), kGreen);
    // A step of 9 samples 17 rows of 23 points, which also catches a panel that was only partly
    // left out.
    for (int y = 0; y < panelRect.height(); y += 9)
        for (int x = 0; x < panelRect.width(); x += 9)
            ASSERT_NE(shot.pixel(panelRect.topLeft() - QPoint(1000, 0) + QPoint(x, y)), 0xffff00ffu) << x << "," << y;
    const auto captured = analytics.last(app::AppAnalytics::Event::screenshotCaptured);
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->value(QStringLiteral("width_px")), app::AppAnalytics::Value(920));
    EXPECT_EQ(captured->value(QStringLiteral("height_px")), app::AppAnalytics::Value(1080));
    EXPECT_TRUE(toasts.toasts().isEmpty());
}
