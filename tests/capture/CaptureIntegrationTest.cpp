// Capture on the harness's X display: windows of other programs, virtual monitors,
// covered windows, the application's own panels and the crop geometry.
#include "X11TestDesktop.h"

#include "capture/CaptureArea.h"
#include "foundation/Async.h"
#include "foundation/Geometry.h"
#include "foundation/Logging.h"
#include "platform/CapturePanelRegistry.h"
#include "recording/SourceCatalog.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace ombrix;
using namespace ombrix::test;
using platform::GrabOptions;
using platform::GrabResult;
using recording::RecordingSource;
using recording::SourceCatalog::Snapshot;

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Colours are 0xAARRGGBB with full alpha and are compared for exact equality, so a blended or
// shaded pixel counts as wrong.
constexpr QRgb kRed = 0xffd02020;
constexpr QRgb kBlue = 0xff2040d0;
constexpr QRgb kGreen = 0xff20b040;
// What an application grab shows wherever none of that application's windows stands.
constexpr QRgb kBlack = 0xff000000;

class CaptureOnX : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on a display, a
    // capture object and Composite.
    void SetUp() override
    {
        ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY")) << "run under scripts/test-session";
        capture = platform::ScreenCapture::createX11();
        ASSERT_TRUE(capture->hasComposite());
    }
    // Works by window id, not by pointer: a panel is a local of the test body and is already
    // destroyed at this point.
    void TearDown() override { platform::CapturePanelRegistry::shared().remove(m_registered); }

    void registerPanel(QWindow *panel)
    {
        // Noted before the panel is added, so that TearDown() can take it out again even if the
        // test stops early.
        m_registered = quint32(panel->winId());
        platform::CapturePanelRegistry::shared().add(panel);
    }

    std::unique_ptr<platform::ScreenCapture> capture;

private:
    quint32 m_registered = 0;
};

// Both use the same setup; the separate classes only give catalog tests and grab tests suite names
// of their own.
class IntegrationSourceCatalog : public CaptureOnX { };
class IntegrationFrameGrab : public CaptureOnX { };

Snapshot load(platform::ScreenCapture &capture, bool includeOwnApp)
{
    return ombrix::waitFor(recording::SourceCatalog::load(includeOwnApp, &capture));
}

// The result points into the snapshot, so the snapshot has to outlive it and stay unchanged. Null
// means that the window is not listed.
const recording::WindowSource *windowIn(const Snapshot &s, quint32 id)
{
    for (const auto &w : s.windows) {
        if (w.id == id)
            return &w;
    }
    return nullptr;
}

} // namespace

TEST_F(IntegrationSourceCatalog, ListsMonitorsWindowsAndApplications)
{
    // Two halves of the 1920-pixel screen, side by side: columns 0 to 959 and 960 to 1919.
    VirtualMonitors monitors(
        { { "ombrix-left", QRect(0, 0, 960, 1080) }, { "ombrix-right", QRect(960, 0, 960, 1080) } });
    TestWindowProcess alpha("ombrix-alpha", "OmbrixAlpha", "Alpha notes", kRed, QRect(60, 80, 400, 300));
    TestWindowProcess beta(
        "ombrix-beta", "OmbrixBeta", QString::fromUtf8("Beta — sketches"), kBlue, QRect(1200, 80, 360, 240));
    ASSERT_TRUE(alpha.isRunning() && beta.isRunning());
    // A display's id is the atom of its monitor's name, so interning the same name gives the id to
    // look up.
    const quint32 left = internAtom("ombrix-left");
    const quint32 right = internAtom("ombrix-right");

    Snapshot s;
    // Windows of other processes appear in their own time, so the catalog is loaded again until it
    // lists all four. The last snapshot is kept, and every check below reads that one state.
    ASSERT_TRUE(waitUntil([&] {
        s = load(*capture, false);
        return windowIn(s, alpha.window()) && windowIn(s, beta.window())
            && s.source(QStringLiteral("display:%1").arg(left)) && s.source(QStringLiteral("display:%1").arg(right));
    })) << "the catalog never listed both monitors and both windows";

    // Displays: every monitor, numbered in order, the primary one first.
    ASSERT_GE(s.displays.size(), 2);
    // Names follow the position in the list, not the monitor's id or its own name. The size is
    // only checked as at least two, since the screen may have further monitors.
    for (qsizetype i = 0; i < s.displays.size(); ++i)
        EXPECT_EQ(s.displays[i].name, QStringLiteral("Display %1").arg(i + 1));
    // Read without a check of its own because the wait above ended only once this source was
    // found.
    const auto leftSource = s.source(QStringLiteral("display:%1").arg(left));
    EXPECT_EQ(leftSource->title(), leftSource->display()->name);
    EXPECT_EQ(leftSource->subtitle(), QString::fromUtf8("960 × 1080"));
    EXPECT_EQ(leftSource->display()->platformDisplay.nativeGeometry, QRect(0, 0, 960, 1080));
    EXPECT_EQ(s.source(QStringLiteral("display:%1").arg(right))->display()->platformDisplay.nativeGeometry,
        QRect(960, 0, 960, 1080));

    // Windows of the two programs, by window id, with their titles and identities.
    const auto alphaSource = s.source(QStringLiteral("window:%1").arg(alpha.window()));
    ASSERT_TRUE(alphaSource);
    EXPECT_EQ(alphaSource->title(), "Alpha notes");
    EXPECT_EQ(alphaSource->subtitle(), QString::fromUtf8("OmbrixAlpha · 400 × 300"));
    EXPECT_EQ(alphaSource->window()->processID, alpha.pid());
    // The identifier is the window class in lower case, while the name shown keeps its capitals.
    EXPECT_EQ(alphaSource->window()->bundleIdentifier, QStringLiteral("ombrixalpha"));
    EXPECT_EQ(alphaSource->window()->platformWindow.wmInstance, "ombrix-alpha");
    const auto betaSource = s.source(QStringLiteral("window:%1").arg(beta.window()));
    ASSERT_TRUE(betaSource);
    EXPECT_EQ(betaSource->title(), QString::fromUtf8("Beta — sketches"));
    EXPECT_EQ(betaSource->subtitle(), QString::fromUtf8("OmbrixBeta · 360 × 240"));

    // Each program is an application on the main (first) display.
    const quint32 mainDisplay = s.displays.front().id;
    const auto alphaApp = s.source(QStringLiteral("app:%1:%2").arg(alpha.pid()).arg(mainDisplay));
    ASSERT_TRUE(alphaApp);
    EXPECT_EQ(alphaApp->title(), "OmbrixAlpha");
    EXPECT_EQ(alphaApp->subtitle(), "On main display");
    // An application is looked up by process id and the first display's id, wherever its windows
    // are: Beta stands in the right half and Alpha in the left, yet both use the same display id.
    const auto betaApp = s.source(QStringLiteral("app:%1:%2").arg(beta.pid()).arg(mainDisplay));
    ASSERT_TRUE(betaApp);
    EXPECT_EQ(betaApp->application()->bundleIdentifier, QStringLiteral("ombrixbeta"));
}

TEST_F(IntegrationSourceCatalog, OwnWindowsOnlyWhenIncluded)
{
    SolidWindow own(QColor(0x30, 0x30, 0x90));
    own.setTitle(QStringLiteral("Ombrix own window"));
    own.setGeometry(700, 500, 300, 200);
    own.show();
    const auto ownWindow = quint32(own.winId());
    const qint32 ownPid = qint32(QCoreApplication::applicationPid());
    // Without this wait the window could be absent from the first snapshot merely because it had
    // not appeared yet, and the check would prove nothing.
    ASSERT_TRUE(waitForWindow(*capture, ownWindow));

    const Snapshot without = load(*capture, false);
    EXPECT_FALSE(windowIn(without, ownWindow));
    for (const auto &a : without.applications)
        EXPECT_NE(a.id, ownPid);
    ASSERT_FALSE(without.displays.isEmpty());
    // When the own application is not to be listed, the display source names it as excluded as
    // well, so that a recording of the whole display leaves it out too.
    ASSERT_EQ(without.displays.front().excludedApplications.size(), 1);
    EXPECT_EQ(without.displays.front().excludedApplications.front().processID, ownPid);

    const Snapshot with = load(*capture, true);
    const auto *listed = windowIn(with, ownWindow);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->title, "Ombrix own window");
    // Qt names every window's WM_CLASS class after the application.
    EXPECT_EQ(listed->appName, QCoreApplication::applicationName());
    EXPECT_TRUE(with.source(QStringLiteral("app:%1:%2").arg(ownPid).arg(with.displays.front().id)));
    EXPECT_TRUE(with.displays.front().excludedApplications.isEmpty());
}

TEST_F(IntegrationFrameGrab, CoveredWindowShowsItsOwnPixels)
{
    TestWindowProcess below("ombrix-below", "OmbrixBelow", "Below", kRed, QRect(100, 420, 320, 240));
    ASSERT_TRUE(below.isRunning());
    // Waits for the first window before the second is started, so there is real geometry to build
    // the grabber from and something to cover.
    const auto belowWindow = waitForWindow(*capture, below.window());
    ASSERT_TRUE(belowWindow);
    // The same rectangle as the window below, so nothing of that one is left visible on screen.
    TestWindowProcess above("ombrix-above", "OmbrixAbove", "Above", kBlue, QRect(100, 420, 320, 240));
    ASSERT_TRUE(above.isRunning());
    const auto aboveWindow = waitForWindow(*capture, above.window());
    ASSERT_TRUE(aboveWindow);
    above.send("raise");

    // On screen the covering window is what shows.
    const QPoint centre = belowWindow->nativeGeometry.center();
    auto display = capture->createDisplayGrabber(rootDisplay(), {});
    // Proves that the window really is covered; until then, red pixels in its own grab could
    // simply come from the screen.
    ASSERT_TRUE(waitForFrame(*display, [&](const auto &f) { return pixelAt(f, centre) == kBlue; }))
        << "the covering window never showed on screen";

    // The grab of the covered window has its own pixels, edge to edge.
    auto grabber = capture->createWindowGrabber(*belowWindow, {});
    // True means that the window's own contents are read, not the part of the screen where it
    // stands.
    EXPECT_TRUE(grabber->readsOwnContent());
    EXPECT_EQ(grabber->frameSize(), belowWindow->nativeGeometry.size());
    platform::VideoFrame frame;
    EXPECT_TRUE(waitForFrame(
        *grabber,
        [&](const auto &f) {
            // The four corners and the centre. A picture shifted by the window manager's frame, or
            // one row or column short, would show another colour in a corner.
            const QSize s = f.size;
            for (QPoint p : { QPoint(0, 0), QPoint(s.width() - 1, s.height() - 1),
                     QPoint(s.width() / 2, s.height() / 2), QPoint(s.width() - 1, 0), QPoint(0, s.height() - 1) }) {
                if (pixelAt(f, p) != kRed)
                    return false;
            }
            return true;
        },
        &frame))
        << "covered window grab shows " << std::hex << pixelAt(frame, QPoint(10, 10));
    // Four bytes per pixel and no padding at the end of a row.
    EXPECT_EQ(frame.stride, frame.size.width() * 4);
    EXPECT_GT(frame.timestampNs, 0);

    // A window that is gone says so.
    below.quit();
    // The grabber made while the window existed is used again. Quitting takes the other process a
    // moment, so the status is polled.
    EXPECT_TRUE(waitUntil([&] { return grabber->grab().status == GrabResult::Status::Gone; }));
}

TEST_F(IntegrationFrameGrab, RegisteredPanelIsLeftOutOfEveryGrab)
{
    TestWindowProcess backing("ombrix-backing", "OmbrixBacking", "Backing", kGreen, QRect(1100, 300, 500, 400));
    ASSERT_TRUE(backing.isRunning());
    const auto backingWindow = waitForWindow(*capture, backing.window());
    ASSERT_TRUE(backingWindow);

    SolidWindow panel(QColor(0xff, 0x00, 0xff));
    // Without a frame the panel's window is exactly the rectangle that is probed, and staying on
    // top keeps it over the green backing.
    panel.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    panel.setGeometry(1200, 400, 200, 150);
    panel.show();
    const QRect panelRect(1200, 400, 200, 150);
    // The corner probes lie 2 pixels inside the panel, clear of its very edge.
    const QList<QPoint> probes { panelRect.center(), panelRect.topLeft() + QPoint(2, 2),
        panelRect.bottomRight() - QPoint(2, 2) };
    const QRgb magenta = 0xffff00ff;

    // Unregistered, the panel shows in a display grab.
    auto display = capture->createDisplayGrabber(rootDisplay(), {});
    // Has to come first: green pixels later on could otherwise mean that the panel had not been
    // shown yet.
    ASSERT_TRUE(waitForFrame(*display, [&](const auto &f) { return pixelAt(f, panelRect.center()) == magenta; }))
        << "the panel never showed on screen";

    // Registered after the display grabber was created, and the same grabber is used again, so a
    // registration has to take effect on grabs already running.
    registerPanel(&panel);
    platform::VideoFrame frame;
    EXPECT_TRUE(waitForFrame(
        *display,
        [&](const auto &f) {
            for (QPoint p : probes) {
                if (pixelAt(f, p) != kGreen)
                    return false;
            }
            return true;
        },
        &frame))
        << "under the panel the grab shows " << std::hex << pixelAt(frame, panelRect.center());
    // Samples the whole panel every 7 pixels, 22 rows of 29 points, to catch a strip of it that
    // the three probes would miss.
    for (int y = panelRect.top(); y <= panelRect.bottom(); y += 7) {
        for (int x = panelRect.left(); x <= panelRect.right(); x += 7)
            ASSERT_NE(pixelAt(frame, QPoint(x, y)), magenta) << x << "," << y;
    }

    // An application grab of this process itself leaves the panel out too.
    platform::CaptureApplication self;
    self.processID = qint32(QCoreApplication::applicationPid());
    auto selfGrab = capture->createApplicationGrabber(self, rootDisplay(), {});
    auto result = selfGrab->grab();
    ASSERT_EQ(result.status, GrabResult::Status::Frame);
    // The panel's process was asked for by name here, yet its place stays black: registration
    // outranks the choice of application.
    EXPECT_EQ(pixelAt(result.frame, panelRect.center()), kBlack);

    // Windows of excluded processes are left out the same way.
    platform::CapturePanelRegistry::shared().remove(&panel);
    GrabOptions excluding;
    excluding.excludedProcessIDs = { qint32(QCoreApplication::applicationPid()) };
    auto excludingGrab = capture->createDisplayGrabber(rootDisplay(), excluding);
    EXPECT_TRUE(waitForFrame(*excludingGrab, [&](const auto &f) { return pixelAt(f, panelRect.center()) == kGreen; }));
}

namespace {

// The child of the root that holds `window`: the window manager's frame, or the window.
xcb_window_t topLevelOf(xcb_connection_t *c, xcb_window_t window)
{
    // Climbs parent by parent until the next one up is the root. If the window disappears on the
    // way there is no reply, and the result is XCB_WINDOW_NONE.
    for (;;) {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree)
            return XCB_WINDOW_NONE;
        const xcb_window_t parent = tree->parent;
        const xcb_window_t root = tree->root;
        // The reply belongs to the caller, so both ids are copied out of it before it is freed.
        free(tree);
        // A window without a parent is the root itself, which is returned as it is; without that
        // test the loop would go on to query window 0.
        if (parent == root || parent == XCB_WINDOW_NONE)
            return window;
        window = parent;
    }
}

bool isViewable(xcb_connection_t *c, xcb_window_t window)
{
    xcb_get_window_attributes_reply_t *attributes
        = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    // No reply means that the window no longer exists, which counts as not viewable. The free()
    // below accepts a null pointer.
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    return viewable;
}

} // namespace

TEST_F(IntegrationFrameGrab, AWindowLeftOutThatGoesAwayWhileTheFirstPictureIsReadStaysOutOfIt)
{
    // A window of this process that is hidden between the first grab's screen read and
    // its listing afterwards (the main window, hidden as a take starts): the read still
    // holds it, the listing no longer names it.
    TestWindowProcess backing("ombrix-backing", "OmbrixBacking", "Backing", kGreen, QRect(1100, 300, 500, 400));
    ASSERT_TRUE(backing.isRunning());
    ASSERT_TRUE(waitForWindow(*capture, backing.window()));
    SolidWindow own(QColor(0xff, 0x00, 0xff));
    own.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    const QRect place(1200, 400, 200, 150);
    own.setGeometry(place);
    own.show();
    const QRgb magenta = 0xffff00ff;
    auto plain = capture->createDisplayGrabber(rootDisplay(), {});
    // Shows that the window is on screen over the green backing, so a green pixel later can only
    // come from leaving it out.
    ASSERT_TRUE(waitForFrame(*plain, [&](const auto &f) { return pixelAt(f, place.center()) == magenta; }))
        << "the window never showed on screen";

    // A connection of the test's own, so the window's state can be asked for inside the hook
    // without going through the capture's connection or Qt's.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    // A window manager may have put the window into a frame of its own. The outermost window is
    // watched, since it is the one that has to leave the screen.
    const xcb_window_t topLevel = topLevelOf(c, xcb_window_t(own.winId()));
    ASSERT_NE(topLevel, xcb_window_t(XCB_WINDOW_NONE));
    ASSERT_TRUE(isViewable(c, topLevel));

    GrabOptions excluding;
    excluding.excludedProcessIDs = { qint32(QCoreApplication::applicationPid()) };
    bool hidden = false;
    bool gone = false;
    excluding.afterScreenRead = [&] {
        // The hook may run after further screen reads, but the window is to vanish after the first
        // one only. The flag is set before hiding, so a second run does nothing.
        if (hidden)
            return;
        hidden = true;
        own.hide();
        // Keeps the grab waiting inside the hook until the server has really unmapped the window,
        // so the listing that follows can no longer find it.
        gone = waitUntil([&] { return !isViewable(c, topLevel); });
    };
    auto grabber = capture->createDisplayGrabber(rootDisplay(), excluding);
    // A single grab without a retry: any later picture would be taken with the window already gone
    // and would pass regardless.
    const GrabResult first = grabber->grab();
    xcb_disconnect(c);
    ASSERT_EQ(first.status, GrabResult::Status::Frame);
    // If the window had stayed, the situation was never reached and the pixels below would prove
    // nothing.
    ASSERT_TRUE(gone) << "the window stayed on screen";
    for (const QPoint p : { place.center(), place.topLeft() + QPoint(2, 2), place.bottomRight() - QPoint(2, 2) })
        EXPECT_EQ(pixelAt(first.frame, p), kGreen) << p.x() << "," << p.y();
}

TEST_F(IntegrationFrameGrab, ApplicationGrabShowsOnlyItsWindows)
{
    TestWindowProcess mine("ombrix-mine", "OmbrixMine", "Mine", kRed, QRect(300, 700, 300, 200));
    ASSERT_TRUE(mine.isRunning());
    const auto mineWindow = waitForWindow(*capture, mine.window());
    ASSERT_TRUE(mineWindow);
    TestWindowProcess other("ombrix-other", "OmbrixOther", "Other", kBlue, QRect(450, 760, 300, 200));
    ASSERT_TRUE(other.isRunning());
    const auto otherWindow = waitForWindow(*capture, other.window());
    ASSERT_TRUE(otherWindow);
    other.send("raise");

    // Computed from the geometry the server reports, since the window manager may have placed the
    // windows elsewhere. As requested they share columns 450 to 599 and rows 760 to 899.
    const QRect overlap = mineWindow->nativeGeometry.intersected(otherWindow->nativeGeometry);
    ASSERT_FALSE(overlap.isEmpty());
    // Ten pixels inside the far corner of the blue window, at (739, 889) as placed, well past the
    // red window's last column of 599.
    const QPoint otherOnly(otherWindow->nativeGeometry.right() - 10, otherWindow->nativeGeometry.bottom() - 10);
    const QPoint mineOnly = mineWindow->nativeGeometry.topLeft() + QPoint(10, 10);

    platform::CaptureApplication app;
    const platform::ShareableContent content = capture->shareableContent({});
    for (const auto &a : content.applications) {
        if (a.processID == mine.pid())
            app = a;
    }
    // If the loop found no match, app still holds its defaults; this stops the test before a
    // grabber is made for the wrong process.
    ASSERT_EQ(app.processID, mine.pid());
    EXPECT_EQ(app.name, "OmbrixMine");

    auto grabber = capture->createApplicationGrabber(app, rootDisplay(), {});
    // The picture has the size of the whole display, however little of it the application covers,
    // so screen coordinates can be used directly in the frame.
    EXPECT_EQ(grabber->frameSize(), QSize(1920, 1080));
    platform::VideoFrame frame;
    EXPECT_TRUE(waitForFrame(
        *grabber,
        [&](const auto &f) {
            // Red inside the overlap is the point: the blue window lies on top there, so copying
            // the screen would show blue.
            return pixelAt(f, overlap.center()) == kRed && pixelAt(f, mineOnly) == kRed
                && pixelAt(f, otherOnly) == kBlack;
        },
        &frame))
        << std::hex << pixelAt(frame, overlap.center()) << " " << pixelAt(frame, otherOnly);
}

TEST_F(IntegrationFrameGrab, CropGeometryHoldsOnTheDisplay)
{
    TestWindowProcess marker("ombrix-marker", "OmbrixMarker", "Marker", kGreen, QRect(1500, 800, 200, 150));
    ASSERT_TRUE(marker.isRunning());
    const auto markerWindow = waitForWindow(*capture, marker.window());
    ASSERT_TRUE(markerWindow);

    // The catalog is built from a hand-made listing of one display and one window, so other
    // windows that happen to be on the screen cannot change the result.
    platform::ShareableContent content;
    content.displays = { rootDisplay() };
    content.windows = { *markerWindow };
    content.applications = { { marker.pid(), "OmbrixMarker", "ombrixmarker", "ombrix-marker", "OmbrixMarker" } };
    const Snapshot s = recording::SourceCatalog::build(content, recording::SourceCatalog::OwnProcess::current(), false);
    ASSERT_EQ(s.displays.size(), 1);
    ASSERT_EQ(s.windows.size(), 1);

    // A display without a top panel is recorded whole...
    const RecordingSource bare(s.displays.front());
    const capture::CropDecision none = capture::captureCropInsets(false, bare);
    EXPECT_EQ(none.insets, capture::CropInsets {});
    EXPECT_EQ(capture::captureGeometry(bare, none.insets).outputSize, QSize(1920, 1080));
    // ...and one with a 24-pixel panel reserved at its top loses that strip.
    recording::DisplaySource panelled = s.displays.front();
    // Only the description is changed; the screen has no such panel. The grabs below therefore
    // read real pixels through a crop worked out for it.
    panelled.platformDisplay.reservedTop = 24;
    const RecordingSource display(panelled);
    const capture::CropDecision crop = capture::captureCropInsets(false, display);
    EXPECT_EQ(crop.insets, (capture::CropInsets { 24, 0, 0, 0 }));
    const capture::CaptureGeometry g = capture::captureGeometry(display, crop.insets);
    EXPECT_EQ(g.outputSize, QSize(1920, 1056));

    GrabOptions cropped;
    // The grabber takes native pixels, so it gets the pixel rectangle and not the one in points.
    cropped.sourceRect = g.pixelSourceRect;
    auto croppedGrab = capture->createDisplayGrabber(rootDisplay(), cropped);
    auto wholeGrab = capture->createDisplayGrabber(rootDisplay(), {});
    EXPECT_EQ(croppedGrab->frameSize(), g.outputSize);
    const QPoint probe = markerWindow->nativeGeometry.center();
    // Waits until the marker is drawn, so that the cropped picture can be taken once and compared
    // directly.
    EXPECT_TRUE(waitForFrame(*wholeGrab, [&](const auto &f) { return pixelAt(f, probe) == kGreen; }));
    auto croppedFrame = croppedGrab->grab();
    ASSERT_EQ(croppedFrame.status, GrabResult::Status::Frame);
    EXPECT_EQ(croppedFrame.frame.size, QSize(1920, 1056));
    // Rows in the cropped picture count from the crop, so a screen point lies 24 rows higher: a
    // probe on row 875 is found on row 851.
    EXPECT_EQ(pixelAt(croppedFrame.frame, probe - QPoint(0, 24)), kGreen);
    // A second point, 30 pixels above the marker's content, whose colour is not known beforehand.
    // It only has to match the same screen point in the whole picture.
    EXPECT_EQ(pixelAt(croppedFrame.frame, QPoint(probe.x(), markerWindow->nativeGeometry.top() - 24 - 30)),
        pixelAt(wholeGrab->grab().frame, QPoint(probe.x(), markerWindow->nativeGeometry.top() - 30)));

    // The window manager draws this window's title bar outside its content, so the
    // window's crop is empty and its frames are the content's size.
    const RecordingSource window(s.windows.front());
    // Confirms that a window manager has framed the window; without a frame the empty crop below
    // would not test the rule.
    EXPECT_GT(markerWindow->frameExtents.top(), 0);
    const capture::CropDecision windowCrop = capture::captureCropInsets(false, window);
    EXPECT_EQ(windowCrop.insets, capture::CropInsets {});
    const capture::CaptureGeometry wg = capture::captureGeometry(window, windowCrop.insets);
    EXPECT_EQ(wg.outputSize, QSize(200, 150));
    EXPECT_TRUE(exactlyEqual(wg.sourceFrameInPoints, markerWindow->logicalGeometry));
    EXPECT_EQ(capture->createWindowGrabber(*markerWindow, {})->frameSize(), QSize(200, 150));

    // A cropped window grab starts at the crop.
    GrabOptions windowCropped;
    // 150 − 28 = 122 rows are left. The probe below at (100, 60) is therefore row 88 of the
    // window.
    windowCropped.sourceRect = QRect(0, 28, 200, 122);
    auto windowGrab = capture->createWindowGrabber(*markerWindow, windowCropped);
    EXPECT_EQ(windowGrab->frameSize(), QSize(200, 122));
    EXPECT_TRUE(waitForFrame(*windowGrab, [&](const auto &f) { return pixelAt(f, QPoint(100, 60)) == kGreen; }));
}

TEST_F(IntegrationFrameGrab, PointerIsDrawnOnlyWhenAsked)
{
    TestWindowProcess plain("ombrix-plain", "OmbrixPlain", "Plain", kBlue, QRect(700, 80, 240, 200));
    ASSERT_TRUE(plain.isRunning());
    const auto plainWindow = waitForWindow(*capture, plain.window());
    ASSERT_TRUE(plainWindow);
    GrabOptions withCursor;
    withCursor.drawCursor = true;
    // Two grabbers of the same window that differ only in the pointer option, so a difference near
    // the pointer can come from nothing else in the request.
    auto drawn = capture->createWindowGrabber(*plainWindow, withCursor);
    auto bare = capture->createWindowGrabber(*plainWindow, {});

    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const QPoint inside = plainWindow->nativeGeometry.center();
    // The screen position is first made relative to the window, because its frame starts at its
    // own top left. Of the 25 × 25 pixels around the pointer a single one that is not blue is
    // enough, so the pointer's shape does not matter; the square fits well inside the 240 × 200
    // window.
    const auto differsNearPointer = [&](const platform::VideoFrame &f) {
        const QPoint local = inside - plainWindow->nativeGeometry.topLeft();
        for (int dy = -12; dy <= 12; ++dy) {
            for (int dx = -12; dx <= 12; ++dx) {
                if (pixelAt(f, local + QPoint(dx, dy)) != kBlue)
                    return true;
            }
        }
        return false;
    };
    // Other tests may move the pointer meanwhile: warp it back on every attempt.
    const bool sawPointer = waitUntil([&] {
        // With no source window and the root as destination, the coordinates are absolute
        // positions on the screen.
        xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, int16_t(inside.x()), int16_t(inside.y()));
        // xcb only buffers requests. Without the flush the pointer might still be elsewhere when
        // the grab reads the screen.
        xcb_flush(c);
        auto result = drawn->grab();
        return result.status == GrabResult::Status::Frame && differsNearPointer(result.frame);
    });
    EXPECT_TRUE(sawPointer);
    // Taken right after the pointer was seen at this place, so a plain blue picture means that it
    // was left out, not that it was absent.
    auto result = bare->grab();
    ASSERT_EQ(result.status, GrabResult::Status::Frame);
    EXPECT_FALSE(differsNearPointer(result.frame));
    xcb_disconnect(c);
}

namespace {

// A second, private X server without Composite and without a window manager.
class PlainXServer {
public:
    // With -displayfd 1 the server picks a free display number itself and writes it, with a line
    // end, to its standard output once it is ready. This avoids clashes with other servers and a
    // guess at the start-up time.
    PlainXServer()
    {
        m_process.setProgram(QStringLiteral("Xvfb"));
        m_process.setArguments(
            { "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-extension", "Composite" });
        m_process.start();
        QByteArray out;
        // The number may arrive in pieces, so reading goes on until the line end. The wait returns
        // false when the server exits or stays silent for 5 s, which ends the loop.
        while (!out.contains('\n') && m_process.waitForReadyRead(5000))
            out += m_process.readAllStandardOutput();
        // "7" becomes ":7". If the server did not start, the name stays empty and the test has to
        // check for that.
        if (!out.trimmed().isEmpty())
            m_display = ":" + out.trimmed();
    }
    ~PlainXServer()
    {
        // The server is asked to end first and killed only if it has not done so within 3 s.
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }
    QByteArray display() const { return m_display; }

private:
    QProcess m_process;
    QByteArray m_display;
};

// Points DISPLAY elsewhere for the helpers it starts, and back afterwards.
class DisplayOverride {
public:
    // Child processes inherit the environment at the moment they start, so only programs started
    // while this object exists go to the other display.
    explicit DisplayOverride(const QByteArray &display)
        : m_saved(qgetenv("DISPLAY"))
    {
        qputenv("DISPLAY", display);
    }
    ~DisplayOverride() { qputenv("DISPLAY", m_saved); }

private:
    QByteArray m_saved;
};

} // namespace

// Does not use the CaptureOnX fixture, whose setup insists on Composite.
TEST(IntegrationPlainServer, WithoutCompositeTheScreenIsCaptured)
{
    PlainXServer server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    // Has to exist before the capture is created, because the message about the missing extension
    // is logged during that call.
    logging::LogCapture log;
    auto capture = platform::ScreenCapture::createX11(server.display().constData());
    EXPECT_FALSE(capture->hasComposite());
    EXPECT_TRUE(log.contains(QStringLiteral("[Ombrix.Capture] the X server has no Composite extension")))
        << log.lines().join('\n').toStdString();

    // Optional, so that the helpers can be started inside the inner scope, where DISPLAY is
    // changed, and still be alive after it. Declared after the server, they also end before it.
    std::optional<TestWindowProcess> below, above;
    {
        DisplayOverride overriding(server.display());
        below.emplace("ombrix-plain-below", "OmbrixPlainBelow", "Below", kRed, QRect(40, 40, 200, 150));
        // Shares columns 140 to 239 with the window below. Without a window manager a newly shown
        // window goes on top.
        above.emplace("ombrix-plain-above", "OmbrixPlainAbove", "Above", kBlue, QRect(140, 40, 200, 150));
    }
    ASSERT_TRUE(below->isRunning() && above->isRunning());

    // Without a window manager the root's children are the windows; one display, the screen.
    const platform::ShareableContent content = capture->shareableContent({});
    ASSERT_EQ(content.displays.size(), 1);
    EXPECT_EQ(content.displays.front().nativeGeometry, QRect(0, 0, 640, 480));
    const auto window = findWindow(content, below->window());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "Below");
    EXPECT_EQ(window->processID, below->pid());

    // The covered part shows the window above it, as the screen does.
    auto grabber = capture->createWindowGrabber(*window, {});
    // False here: the grabber copies the part of the screen where the window stands.
    EXPECT_FALSE(grabber->readsOwnContent());
    // Points in the window's own coordinates. (20, 20) is (60, 60) on the screen, left of the
    // upper window, so it is red; (150, 20) is (190, 60), inside the upper one, so it is blue.
    EXPECT_TRUE(waitForFrame(*grabber,
        [](const auto &f) { return pixelAt(f, QPoint(20, 20)) == kRed && pixelAt(f, QPoint(150, 20)) == kBlue; }));
}
