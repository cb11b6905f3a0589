// The desktop portal's screen share on the Wayland test desktop, read through the
// capture layer: what the user shared is listed, and its frames show the desktop as it
// is, native Wayland windows included (which an X11 capture through XWayland misses).
#include "WaylandTestDesktop.h"

#include "foundation/Async.h"
#include "platform/DesktopSourceChooser.h"
#include "platform/ScreenCapture.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace ombrix;
using namespace ombrix::test::wayland;

TEST(IntegrationWaylandShare, TheSharedScreenShowsTheBackgroundAndANativeWindowWhereTheyAre)
{
    OMBRIX_REQUIRE_WAYLAND_DESKTOP();
    const QRect placed(300, 200, 640, 400);
    WaylandWindow window(QStringLiteral("ombrix-share-window"), 0x2060d0, placed);
    ASSERT_TRUE(window.isPlaced());

    auto capture = platform::ScreenCapture::createPortal();
    platform::DesktopSourceChooser *chooser = capture->desktopChooser();
    ASSERT_NE(chooser, nullptr);
    const platform::DesktopChooserOffer offer = ombrix::waitFor(chooser->offer());
    EXPECT_TRUE(offer.screens);
    EXPECT_TRUE(capture->shareableContent({}).displays.isEmpty()) << "nothing is listed before the user shares";

    const platform::DesktopChoice choice = chooseAndWait(*chooser, platform::DesktopSourceKind::screen);
    const platform::ShareableContent content = capture->shareableContent({});
    ASSERT_EQ(content.displays.size(), 1);
    EXPECT_EQ(content.displays.first().id, choice.id);
    EXPECT_EQ(content.displays.first().nativeGeometry, QRect(QPoint(0, 0), outputSize()));
    EXPECT_TRUE(chooser->current().has_value());

    auto grabber = capture->createDisplayGrabber(content.displays.first(), {});
    ASSERT_NE(grabber, nullptr);
    EXPECT_EQ(grabber->frameSize(), outputSize());
    EXPECT_FALSE(chooser->current().has_value()) << "the take owns the share now";
    std::atomic<int> ready { 0 };
    ASSERT_TRUE(grabber->setFrameReadyHandler([&] { ++ready; })) << "a share pushes its frames";

    platform::GrabResult grab;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            grab = grabber->grab();
            return grab.status == platform::GrabResult::Status::Frame;
        },
        15000));
    EXPECT_GT(ready.load(), 0);
    const QImage frame = grab.frame.image();
    ASSERT_EQ(frame.size(), outputSize());
    test::saveScreenshot(frame, QStringLiteral("wayland-share-frame"));
    for (const QPoint at : { QPoint(40, 40), QPoint(1880, 1040), QPoint(placed.left() - 20, placed.center().y()) })
        EXPECT_TRUE(near(colourAt(frame, at), background(), 2))
            << at.x() << "," << at.y() << " " << colourAt(frame, at).name().toStdString();
    EXPECT_TRUE(near(colourAt(frame, placed.topLeft() + QPoint(10, 10)), QColor(0x2060d0), 2));
    EXPECT_TRUE(near(colourAt(frame, placed.center()), Qt::white, 2));
    EXPECT_EQ(qAlpha(frame.pixel(10, 10)), 255);
    // The frame carries the stream's own time, on the clock of sound and pointer.
    EXPECT_LT(std::abs(grab.frame.timestampNs - platform::monotonicNowNs()), 5'000'000'000LL);
}
