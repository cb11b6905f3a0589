/*
 * Checks that each kind of recording source leads to the matching kind of grabber with the right
 * options. createFrameGrabber() runs against a fake capture that records every request, so the
 * test creates one grabber for a display, one for a window and one for an application, then reads
 * the requests back in that order. The crop comes from the same functions that a recording uses,
 * captureCropInsets() and captureGeometry().
 */
#include "capture/CaptureFrameSource.h"
#include "platform/fake/FakeScreenCapture.h"

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::capture;
using platform::FakeScreenCapture;
using Kind = FakeScreenCapture::GrabberRequest::Kind;

TEST(CaptureFrameSource, EachSourceGetsItsGrabber)
{
    FakeScreenCapture fake;

    recording::DisplaySource display;
    display.id = 3;
    display.width = 1920;
    display.height = 1080;
    display.platformDisplay.id = 3;
    display.platformDisplay.nativeGeometry = QRect(0, 0, 1920, 1080);
    display.platformDisplay.reservedTop = 24; // a top panel
    platform::CaptureApplication own;
    own.processID = 4242;
    // Excluded applications belong to the display source; further down their process ids are
    // expected in the grab options.
    display.excludedApplications = { own };
    const recording::RecordingSource displaySource(display);
    const CaptureGeometry cropped = captureGeometry(displaySource, captureCropInsets(false, displaySource).insets);
    auto grabber = createFrameGrabber(fake, displaySource, cropped, true);
    EXPECT_EQ(grabber->frameSize(), cropped.outputSize);
    // The reserved strip of 24 is cut at scale 1, so 1080 − 24 = 1056 rows remain.
    EXPECT_EQ(grabber->frameSize(), QSize(1920, 1056));

    recording::WindowSource window;
    window.id = 77;
    window.width = 640;
    window.height = 480;
    window.platformWindow.id = 77;
    window.platformWindow.nativeGeometry = QRect(10, 10, 640, 480);
    const recording::RecordingSource windowSource(window);
    const CaptureGeometry whole = captureGeometry(windowSource, {});
    EXPECT_EQ(createFrameGrabber(fake, windowSource, whole, false)->frameSize(), QSize(640, 480));

    recording::ApplicationSource app;
    app.id = 812;
    app.displayID = 3;
    app.platformApplication.processID = 812;
    app.platformDisplay = display.platformDisplay;
    const recording::RecordingSource appSource(app);
    // The grabber is dropped at once, since the fake has noted the request by then.
    createFrameGrabber(fake, appSource, captureGeometry(appSource, {}), false);

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].kind, Kind::Display);
    EXPECT_EQ(requests[0].targetID, 3u);
    EXPECT_EQ(requests[0].options.sourceRect, QRect(0, 24, 1920, 1056));
    EXPECT_TRUE(requests[0].options.drawCursor);
    EXPECT_EQ(requests[0].options.excludedProcessIDs, QList<qint32> { 4242 });
    EXPECT_EQ(requests[1].kind, Kind::Window);
    EXPECT_EQ(requests[1].targetID, 77u);
    // Not cropped: the whole window, and no pointer.
    EXPECT_TRUE(requests[1].options.sourceRect.isEmpty());
    EXPECT_FALSE(requests[1].options.drawCursor);
    EXPECT_EQ(requests[2].kind, Kind::Application);
    EXPECT_EQ(requests[2].targetID, 812u);
    // The exclusion set on the display source must not turn up in an application's request.
    EXPECT_TRUE(requests[2].options.excludedProcessIDs.isEmpty());
}
