/*
 * Drives the screen recording permission through its hooks, with a scripted probe and a virtual
 * clock in place of the system and real time. A request first probes silently; if that fails it
 * asks the system once, then probes again after each 250 ms wait until a grant or the last
 * attempt. Tests move through that loop with clock.advance and read the outcome from the status,
 * the recorded analytics events and the isRequesting changes. The last test alone runs the real
 * probe and needs an X display.
 */
#include "capture/ScreenCapturePermission.h"

#include "app/RecordingAnalyticsSink.h"
#include "foundation/Async.h"
#include "services/AppAnalytics.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QGuiApplication>

using namespace ombrix;
using namespace std::chrono_literals;
using app::AppAnalytics;
using capture::AccessibilityPermission;
using capture::ScreenCapturePermission;
using Status = ScreenCapturePermission::Status;

namespace {

// The hooks and the signal handler capture this fixture, so a permission must not outlive it; the
// tests keep theirs in local variables.
class ScreenCapturePermissionTest : public ::testing::Test {
protected:
    ScreenCapturePermissionTest()
        : scoped(analytics)
    {
    }

    // The probe grants from the `grantAtProbe`-th call on (0: never).
    std::unique_ptr<ScreenCapturePermission> make()
    {
        ScreenCapturePermission::Hooks hooks;
        hooks.probe = [this]() -> QCoro::Task<bool> {
            ++probes;
            co_return grantAtProbe > 0 && probes >= grantAtProbe;
        };
        // Returns false, so a grant can come only from a later probe.
        hooks.systemRequest = [this] {
            ++systemRequests;
            return false;
        };
        // Waits end only when a test advances this clock, which makes twenty of them instant and
        // exact.
        hooks.clock = &clock;
        auto permission = std::make_unique<ScreenCapturePermission>(std::move(hooks));
        QCoreApplication::processEvents(); // the creation's refresh
        // The refresh above has already used one probe. Zeroing the count makes the first probe
        // after make() number 1, which the grantAtProbe values rely on.
        probes = 0;
        QObject::connect(permission.get(), &ScreenCapturePermission::isRequestingChanged,
            [this](bool requesting) { requestingChanges.push_back(requesting); });
        return permission;
    }

    int count(AppAnalytics::Event event) const { return analytics.count(event); }

    app::RecordingAnalyticsSink analytics;
    // Built from analytics, so it must be declared after it: members are constructed in this order
    // and destroyed in reverse.
    AppAnalytics::ScopedSink scoped;
    VirtualClock clock;
    int probes = 0;
    int grantAtProbe = 0;
    int systemRequests = 0;
    // Values in the order they were signalled; one complete request leaves true, then false.
    std::vector<bool> requestingChanges;
};

} // namespace

TEST_F(ScreenCapturePermissionTest, CreationRefreshesOnTheNextTurn)
{
    grantAtProbe = 1;
    // Built by hand because make() runs the event loop before returning, which would hide the
    // initial unknown status.
    ScreenCapturePermission::Hooks hooks;
    hooks.probe = [this]() -> QCoro::Task<bool> {
        ++probes;
        co_return true;
    };
    ScreenCapturePermission permission(std::move(hooks));
    EXPECT_EQ(permission.status(), Status::unknown);
    QCoreApplication::processEvents();
    EXPECT_EQ(permission.status(), Status::granted);
    EXPECT_EQ(probes, 1);
}

TEST_F(ScreenCapturePermissionTest, AlreadyGrantedSendsNothing)
{
    grantAtProbe = 1;
    auto permission = make();
    // The clock is not advanced here, so the request has to finish on its silent check without
    // entering the wait loop.
    ombrix::waitFor(permission->request());
    EXPECT_EQ(permission->status(), Status::granted);
    EXPECT_TRUE(analytics.events().isEmpty());
    EXPECT_TRUE(requestingChanges.empty());
    EXPECT_EQ(systemRequests, 0);
}

TEST_F(ScreenCapturePermissionTest, NeverGrantedEndsAfterTwentyWaits)
{
    auto permission = make();
    bool done = false;
    auto requesting = permission->request();
    // Takes the task by value so that the coroutine keeps it alive across the wait. The lambda is
    // a named variable because its captures must last as long as the coroutine.
    auto track = [&](QCoro::Task<void> task) -> QCoro::Task<void> {
        co_await std::move(task);
        done = true;
    };
    auto running = track(std::move(requesting));
    EXPECT_TRUE(permission->isRequesting());
    EXPECT_EQ(systemRequests, 1);
    // Covers waits 1 to 19, none of which may settle the request; the advance after the loop is
    // the twentieth.
    for (int wait = 1; wait < ScreenCapturePermission::kRecheckAttempts; ++wait) {
        clock.advance(250ms);
        ASSERT_FALSE(done) << "settled after " << wait << " waits";
    }
    clock.advance(250ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(permission->status(), Status::denied);
    // One silent check, then one probe after each wait.
    EXPECT_EQ(probes, 1 + 20);
    EXPECT_EQ(count(AppAnalytics::Event::permissionPromptShown), 1);
    // Running out of attempts is reported as a needed relaunch, not as a denial, although the
    // status reads denied.
    EXPECT_EQ(count(AppAnalytics::Event::permissionRelaunchRequired), 1);
    EXPECT_EQ(count(AppAnalytics::Event::permissionGranted), 0);
    EXPECT_EQ(count(AppAnalytics::Event::permissionDenied), 0);
    EXPECT_EQ(analytics.last(AppAnalytics::Event::permissionRelaunchRequired)
                  ->value(QStringLiteral("permission_kind"))
                  .string(),
        QStringLiteral("screen_recording"));
    EXPECT_EQ(requestingChanges, (std::vector<bool> { true, false }));
}

TEST_F(ScreenCapturePermissionTest, GrantDuringTheLoopSettlesAtThatAttempt)
{
    // First, middle and last attempt. They rise, so the probe count left from one round stays
    // below the next threshold and the refresh inside make() does not grant: 9 + 1 is under 21.
    for (int attempt : { 1, 8, 20 }) {
        analytics.clear();
        grantAtProbe = 1 + attempt; // the silent check is probe 1
        auto permission = make();
        auto running = permission->request();
        // Stops one wait short. For attempt 8 this is 1750 ms, so 1 + 7 = 8 probes have run and
        // the ninth, after the next 250 ms, grants.
        clock.advance(250ms * (attempt - 1));
        EXPECT_TRUE(permission->isRequesting()) << attempt;
        clock.advance(250ms);
        EXPECT_FALSE(permission->isRequesting()) << attempt;
        EXPECT_EQ(permission->status(), Status::granted);
        EXPECT_EQ(count(AppAnalytics::Event::permissionGranted), 1);
        EXPECT_EQ(count(AppAnalytics::Event::permissionRelaunchRequired), 0);
        // A grant must end the loop without leaving a timer on the clock.
        EXPECT_EQ(clock.pendingCount(), 0);
    }
}

TEST_F(ScreenCapturePermissionTest, ASecondRequestOnlyChecks)
{
    auto permission = make();
    auto first = permission->request();
    clock.advance(500ms);
    auto second = permission->request();
    EXPECT_EQ(count(AppAnalytics::Event::permissionPromptShown), 1);
    EXPECT_EQ(systemRequests, 1);
    // Based on the live count, so the very next probe grants however many the second request used.
    grantAtProbe = probes + 1;
    clock.advance(250ms);
    EXPECT_EQ(permission->status(), Status::granted);
    // A single pair shows that the second request did not signal a start or end of its own.
    EXPECT_EQ(requestingChanges, (std::vector<bool> { true, false }));
}

TEST_F(ScreenCapturePermissionTest, ActivationRefreshesBoth)
{
    auto permission = make();
    bool trusted = false;
    AccessibilityPermission accessibility([&] { return trusted; }, {});
    EXPECT_EQ(accessibility.status(), Status::unknown);
    grantAtProbe = 1;
    trusted = true;
    // Emitted by hand to stand for the user returning to the application; both objects refresh on
    // it. The event loop turn that follows lets queued work finish.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QCoreApplication::processEvents();
    EXPECT_EQ(permission->status(), Status::granted);
    EXPECT_EQ(accessibility.status(), Status::granted);
    // The Accessibility status changes only when it is refreshed.
    trusted = false;
    EXPECT_EQ(accessibility.status(), Status::granted);
    accessibility.refresh();
    EXPECT_EQ(accessibility.status(), Status::denied);
    // The default trust query: X11 lets every client read window geometry.
    EXPECT_TRUE(AccessibilityPermission().isTrusted());
}

TEST(IntegrationScreenCapturePermission, ProbeGrantsOnTheDisplayAndDeniesWithoutOne)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY")) << "run under scripts/test-session";
    EXPECT_TRUE(ombrix::waitFor(ScreenCapturePermission::listingProbe()));
    // Naming the current display must give the same answer as the default.
    EXPECT_TRUE(ombrix::waitFor(ScreenCapturePermission::listingProbe(qgetenv("DISPLAY"))));
    // No X server is expected under this display number; a failed connection has to come back as
    // false.
    EXPECT_FALSE(ombrix::waitFor(ScreenCapturePermission::listingProbe(QByteArrayLiteral(":9876"))));
}
