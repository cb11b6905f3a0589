/*
 * Checks the pointer overlay that is laid over a recorded window while a plan runs under virtual
 * control. Time comes from a virtual clock, so the pointer moves only when a test advances the
 * clock and calls tick; the plan itself is read in the background and announced by planRead. One
 * test uses a window of another process to see placement, click-through and captures, the other
 * tries the start conditions and the mapping of points without such a window.
 */
#include "agent/ui/AgentCursorOverlayController.h"
#include "foundation/Clock.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "X11TestDesktop.h"

using namespace ombrix;
using namespace std::chrono_literals;

namespace {

class IntegrationAgentCursorOverlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(below.isRunning());
        capture = platform::ScreenCapture::createX11();
        const std::optional<platform::CaptureWindow> found = test::waitForWindow(*capture, below.window());
        ASSERT_TRUE(found);
        // The source is filled from the window as the capture side reports it, so the overlay is
        // later compared with the geometry the window manager really gave.
        window.id = found->id;
        window.title = found->title;
        window.platformWindow = *found;
        window.width = found->pointSize().width();
        window.height = found->pointSize().height();
        // The leading space and the capital are deliberate input: the mode has to be recognised in
        // spite of them.
        request.controlMode = QStringLiteral(" Virtual");
        request.actionPlanURL = QUrl::fromLocalFile(path);
        request.origin = agent::RequestOrigin::tool(dir.path());
    }

    void writePlan(const QByteArray &json)
    {
        // The file is closed when this function returns, so a read started afterwards finds the
        // whole text.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }
    // Moves the clock past the read interval and waits for the read that the tick starts.
    void readAgain(agent::ui::AgentCursorOverlayController &overlay)
    {
        // The spy must exist before the tick that starts the read, or a quick read could be
        // missed. The first tick starts the read and the second one, after planRead, moves the
        // pointer by the new plan.
        QSignalSpy read(&overlay, &agent::ui::AgentCursorOverlayController::planRead);
        clock.advance(200ms);
        overlay.tick();
        ASSERT_TRUE(read.wait(3000));
        overlay.tick();
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plan.json"));
    test::TestWindowProcess below { QStringLiteral("overlay-below"), QStringLiteral("OverlayBelow"),
        QStringLiteral("Under the pointer"), 0x3366aa, QRect(500, 300, 400, 300),
        { QStringLiteral("--log-input"), QStringLiteral("1") } };
    std::unique_ptr<platform::ScreenCapture> capture;
    recording::WindowSource window;
    agent::KovaDeepLink::AgentRecordingRequest request;
    VirtualClock clock { 1000 };
};

} // namespace

TEST_F(IntegrationAgentCursorOverlay, CoversTheSourceLetsClicksThroughDrawsThePointerAndStaysOutOfCaptures)
{
    writePlan(R"({"steps": [{"time": 1, "x": 0.5, "y": 0.5}]})");
    agent::ui::AgentCursorOverlayController overlay(&clock);
    QSignalSpy read(&overlay, &agent::ui::AgentCursorOverlayController::planRead);
    overlay.start(request, recording::RecordingSource(window));
    ASSERT_TRUE(overlay.isRunning());
    // start begins the first read by itself, without a tick. The clock then passes the step's time
    // of 1 s, so the pointer has arrived at its point: 0.5 of 400 by 0.5 of 300 is (200, 150).
    ASSERT_TRUE(read.wait(3000));
    clock.advance(2s);
    overlay.tick();
    agent::ui::AgentCursorView *view = overlay.view();
    EXPECT_EQ(QRectF(view->geometry()), window.platformWindow.logicalGeometry) << "it covers the source";
    ASSERT_TRUE(view->cursorPoint());
    EXPECT_EQ(*view->cursorPoint(), QPointF(200, 150));
    ASSERT_TRUE(test::waitUntil([&] { return view->isVisible() && view->windowHandle()->isExposed(); }, 5000));

    // The arrow's tip is the point: just right of and below it the arrow is black.
    const QImage drawn = view->grab().toImage();
    test::saveScreenshot(view, QStringLiteral("agent-cursor-overlay"));
    // The samples lie 3 right and 12 below the tip at (200, 150), then 2 left and 5 above it.
    // Image pixels equal view points here only at a scale of 1.
    EXPECT_LT(qGray(drawn.pixel(203, 162)), 60) << "inside the arrow";
    EXPECT_GT(qGray(drawn.pixel(198, 145)), 120) << "above and left of the tip, nothing dark";

    // A click passes through to the window below.
    const QPoint centre = window.platformWindow.nativeGeometry.topLeft() + QPoint(200, 150);
    QProcess::execute(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
            QStringLiteral("click"), QStringLiteral("1") });
    // The window logs the click at the same point the overlay shows, since both share one corner.
    EXPECT_TRUE(
        test::waitUntil([&] { return below.output().filter(QStringLiteral("press 1 200 150")).size() == 1; }, 5000))
        << below.output().join(u'|').toStdString();

    // A display capture meanwhile shows the window below, not the pointer.
    auto grabber = capture->createDisplayGrabber(test::rootDisplay(), {});
    // The same spot was dark in the overlay's own image. In the capture it must have the window's
    // colour 0x3366aa; the mask drops the alpha byte before the comparison.
    const QPoint inArrow = window.platformWindow.nativeGeometry.topLeft() + QPoint(203, 162);
    EXPECT_TRUE(test::waitForFrame(*grabber,
        [&](const platform::VideoFrame &frame) { return (test::pixelAt(frame, inArrow) & 0xffffff) == 0x3366aa; }));

    // A half-written plan keeps the last one; the next whole one is followed.
    writePlan(R"({"steps": [{"time": 1, "x": 0.1,)");
    // The read is still announced for broken JSON, which is why this wait ends; the pointer simply
    // keeps its place.
    readAgain(overlay);
    EXPECT_EQ(*view->cursorPoint(), QPointF(200, 150));
    writePlan(R"({"steps": [{"time": 1, "x": 0.1, "y": 0.1, "action": "press"}]})");
    readAgain(overlay);
    EXPECT_EQ(*view->cursorPoint(), QPointF(40, 30));

    overlay.stop();
    EXPECT_FALSE(overlay.isRunning());
    // A tick after stop has nothing to move and only has to return.
    overlay.tick();
}

TEST(UiAgentCursorOverlay, StartsOnlyForAVirtualRequestWithAPlanOverALargeEnoughSource)
{
    VirtualClock clock;
    agent::ui::AgentCursorOverlayController overlay(&clock);
    const auto source = [](int width, int height) {
        recording::WindowSource w;
        w.id = 1;
        // The size is set in this geometry alone, so the smallest allowed source is judged by it.
        // The corner (10, 20) is not zero, which shows below that view points do not include it.
        w.platformWindow.logicalGeometry = QRectF(10, 20, width, height);
        return recording::RecordingSource(w);
    };
    agent::KovaDeepLink::AgentRecordingRequest request;
    // No such file exists: starting depends on the request having a plan address, not on the plan
    // being readable.
    request.actionPlanURL = QUrl::fromLocalFile(QStringLiteral("/nonexistent/plan.json"));
    // The widths 11 and 10 mark the limit: a source of 11 by 11 starts, one 10 wide does not,
    // however high it is.
    const struct {
        const char *name;
        std::optional<QString> controlMode;
        bool hasPlan;
        QSize size;
        bool starts;
    } cases[] = {
        { "virtual", QStringLiteral("  VIRTUAL\n"), true, { 11, 11 }, true },
        { "no control mode", std::nullopt, true, { 400, 300 }, false },
        { "real control", QStringLiteral("real"), true, { 400, 300 }, false },
        { "no plan", QStringLiteral("virtual"), false, { 400, 300 }, false },
        { "too narrow", QStringLiteral("virtual"), true, { 10, 300 }, false },
    };
    for (const auto &c : cases) {
        // Without this a case that must not start could still see the overlay of the case before
        // it.
        overlay.stop();
        request.controlMode = c.controlMode;
        if (!c.hasPlan)
            request.actionPlanURL.reset();
        else
            request.actionPlanURL = QUrl::fromLocalFile(QStringLiteral("/nonexistent/plan.json"));
        overlay.start(request, source(c.size.width(), c.size.height()));
        EXPECT_EQ(overlay.isRunning(), c.starts) << c.name;
        if (c.starts) {
            EXPECT_FALSE(overlay.view()->cursorPoint()) << "no plan read: no pointer";
        }
    }
    overlay.stop();
    // With a crop, the unit square is the crop's part of the source.
    request.controlMode = QStringLiteral("virtual");
    request.actionPlanURL = QUrl::fromLocalFile(QStringLiteral("/nonexistent/plan.json"));
    request.cropRect = QRectF(0.5, 0.5, 0.5, 0.5);
    overlay.start(request, source(400, 200));
    // The crop's corner is half of 400 by half of 200, so (0, 0) maps to (200, 100).
    EXPECT_EQ(overlay.viewPoint(0, 0), QPointF(200, 100));
    // Points outside the unit square are clamped first: (2, -1) becomes (1, 0), hence (400, 100).
    // Unclamped it would be (600, 0), outside the source.
    EXPECT_EQ(overlay.viewPoint(2, -1), QPointF(400, 100));
    overlay.stop();
}
