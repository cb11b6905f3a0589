// The permissions walkthrough over scripted permission stores, device layers and desktop
// settings, with the real login item in a temporary XDG_CONFIG_HOME.
#include "LoginItemTestSupport.h"
#include "TempHome.h"

#include "app/LaunchAtLoginController.h"
#include "app/RecordingAnalyticsSink.h"
#include "app/ui/SettingsWiring.h"
#include "capture/ScreenCapturePermission.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "platform/BundleInfo.h"
#include "platform/fake/FakeDesktopSettings.h"
#include "platform/LoginItem.h"
#include "services/AppAnalytics.h"
#include "settings/ui/PermissionsWalkthroughView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

using namespace ombrix;
using namespace ombrix::settings;
using namespace ombrix::settings::ui;
using capture::DeviceAccess;
using capture::DeviceAccessState;
using Step = PermissionsWalkthroughStep;

namespace {

// Everything the walkthrough asks is answered from fields a test can change while the view is
// open. The view gets pointers and callbacks into this object, so it must be gone, and the workers
// finished, before the members are destroyed.
struct Walkthrough {
    // First member, so the temporary home is in place before the others are built and outlasts
    // them.
    test::TempHome home;
    platform::BundleInfo::ScopedOverride bundle { QVariantMap {
        { QStringLiteral("CFBundleDisplayName"), QStringLiteral("Ombrix") } } };
    app::RecordingAnalyticsSink analytics;
    app::AppAnalytics::ScopedSink sink { analytics };
    std::atomic<bool> display { true };
    std::atomic<bool> trusted { true };
    // Atomic because the device checks read these on worker threads while the test changes them.
    std::atomic<DeviceAccessState> microphone { DeviceAccessState::ready };
    std::atomic<DeviceAccessState> camera { DeviceAccessState::ready };
    std::atomic<int> deviceDelayMs { 0 };
    std::atomic<int> deviceQueries { 0 };
    // Moves only when advanced, so the waits between screen re-checks take no real time and end
    // when the test says so.
    VirtualClock screenClock;
    // Uses screenClock and display through its hooks, hence its place after both.
    std::unique_ptr<capture::ScreenCapturePermission> screen;
    capture::AccessibilityPermission accessibility { [this] { return trusted.load(); }, [] {} };
    test::AutostartLoginItem loginItem;
    app::LaunchAtLoginController *login = loginItem.controller.get();
    app::LaunchAtLoginLink *loginLink = loginItem.link.get();
    platform::FakeDesktopSettings desktop;
    // Turns null when the view is deleted, which is how the tests recognise that the walkthrough
    // has closed.
    QPointer<PermissionsWalkthroughView> view;
    // One entry for each completion signal, in order: true for finished, false for sent back to
    // the screen step. Empty means nothing has been recorded.
    QList<bool> recorded;
    QString autostartEntry;

    Walkthrough()
    {
        capture::ScreenCapturePermission::Hooks hooks;
        // Reads the flag at each probe, so a change made by the test counts from the next check
        // on.
        hooks.probe = [this]() -> QCoro::Task<bool> { co_return display.load(); };
        // Does nothing, so asking for a relaunch cannot restart the test process.
        hooks.relaunch = [] {};
        hooks.clock = &screenClock;
        screen = std::make_unique<capture::ScreenCapturePermission>(hooks);
        autostartEntry = home.configHome() + QStringLiteral("/autostart/ombrix.desktop");
    }
    ~Walkthrough()
    {
        if (view)
            delete view.data();
        // Device checks still on a worker read this fixture's atomics.
        QThreadPool::globalInstance()->waitForDone();
    }

    PermissionsWalkthroughServices services()
    {
        PermissionsWalkthroughServices s;
        s.screen = screen.get();
        s.accessibility = &accessibility;
        s.launchAtLogin = loginLink;
        s.devices = [this](DeviceAccess::Kind kind) {
            ++deviceQueries;
            // Blocks the calling thread for the whole delay, as a slow device layer would. It must
            // therefore not be called on the thread that paints.
            QThread::msleep(deviceDelayMs);
            return kind == DeviceAccess::Kind::microphone ? microphone.load() : camera.load();
        };
        s.desktopSettings = &desktop;
        return s;
    }
    PermissionsWalkthroughView *open(Step step)
    {
        view = PermissionsWalkthroughView::present(nullptr, services(), step);
        // Connected after present() returns, so a completion signalled during that call would be
        // missed; tests that expect one at once rely on it coming later. With the view as context,
        // the connection ends with the view.
        QObject::connect(view, &PermissionsWalkthroughView::completionRecorded, view,
            [this](bool completed) { recorded.append(completed); });
        return view;
    }
    // The appear checks have ended.
    bool settled() const { return view && view->actionsRunning() == 0 && view->state().microphone; }
    QString primary() const { return view->primaryButton()->accessibleName(); }
    QString status() const { return view->statusTextLabel()->text(); }
    WalkthroughStepRow *row(Step step) const
    {
        for (WalkthroughStepRow *r : view->rows()) {
            if (r->step() == step)
                return r;
        }
        // Null when no row stands for the step.
        return nullptr;
    }
    void press()
    {
        // A click on a disabled button does nothing, so this check reports the cause where it
        // happens and not in a later expectation.
        EXPECT_TRUE(view->primaryButton()->isEnabled()) << primary().toStdString();
        view->primaryButton()->click();
    }
    bool waitIdle()
    {
        // A closed view also counts as idle, so a true result does not say that the view may still
        // be used.
        return test::waitUntil([this] { return !view || view->actionsRunning() == 0; });
    }
    // The screen request's re-checks, on the virtual clock.
    void runOutScreenRequest()
    {
        // Runs one round more than the number of attempts: with 5 attempts, up to 6 advances. It
        // stops early when no action is left, and the view is tested each time because handling
        // events may close it.
        for (int i = 0; i <= capture::ScreenCapturePermission::kRecheckAttempts && view && view->actionsRunning();
             ++i) {
            screenClock.advance(capture::ScreenCapturePermission::kRecheckInterval);
            QCoreApplication::processEvents();
        }
    }
    // Counts prompts, grants and denials together; other events the walkthrough sends are left
    // out.
    int permissionEvents() const
    {
        int n = 0;
        for (const auto &event : analytics.events()) {
            using E = app::AppAnalytics::Event;
            if (event.event == E::permissionPromptShown || event.event == E::permissionGranted
                || event.event == E::permissionDenied)
                ++n;
        }
        return n;
    }
};

} // namespace

TEST(UiPermissionsWalkthrough, OpenedAtTheScreenWithADisplayItFinishesAtOnceAndADisplayArrivingFinishesIt)
{
    {
        // In its own block, so that this fixture's home, bundle and analytics sink are undone
        // before the next one sets up its own.
        Walkthrough w;
        w.open(Step::screen);
        ASSERT_TRUE(test::waitUntil([&] { return !w.view; }));
        EXPECT_EQ(w.recorded, QList<bool> { true });
    }
    Walkthrough w;
    // Set before opening, since the check made on appearing would otherwise finish the walkthrough
    // at once.
    w.display = false;
    w.open(Step::screen);
    ASSERT_TRUE(test::waitUntil([&] { return w.settled(); }));
    EXPECT_TRUE(w.view->isVisible());
    EXPECT_EQ(w.view->size(), QSize(640, 520));
    EXPECT_EQ(w.status(), QStringLiteral("Needs an X11 display"));
    EXPECT_EQ(w.primary(), QStringLiteral("Check Again"));
    EXPECT_FALSE(w.view->relaunchButton()->isHidden());
    EXPECT_FALSE(w.view->backButton()->isEnabled());
    EXPECT_TRUE(w.view->skipButton()->isHidden());
    // "Check Again" with no display: the step stays.
    w.press();
    // Checked straight after the click: the request is still running, because the virtual clock
    // has not moved.
    EXPECT_EQ(w.primary(), QStringLiteral("Waiting..."));
    EXPECT_FALSE(w.view->primaryButton()->isEnabled());
    w.runOutScreenRequest();
    ASSERT_TRUE(w.waitIdle());
    EXPECT_EQ(w.view->step(), Step::screen);
    // A check that finds no display records nothing at all, not a false.
    EXPECT_TRUE(w.recorded.isEmpty());
    // The display comes up and the store notices: the walkthrough finishes by itself.
    w.display = true;
    // The refresh is made on the permission store, not through the view, so the view has to react
    // to the store's change.
    ombrix::waitFor(w.screen->refresh());
    ASSERT_TRUE(test::waitUntil([&] { return !w.view; }));
    EXPECT_EQ(w.recorded, QList<bool> { true });
}

TEST(UiPermissionsWalkthrough, WithoutTheScreenOnlyItsRowIsChosenAndFinishingSendsBack)
{
    Walkthrough w;
    w.display = false;
    w.open(Step::accessibility);
    ASSERT_TRUE(w.waitIdle());
    ASSERT_TRUE(test::waitUntil([&] { return w.settled(); }));
    for (WalkthroughStepRow *row : w.view->rows()) {
        // The other rows are disabled while the screen is missing, yet they keep their names and
        // focus policy.
        EXPECT_EQ(row->isEnabled(), row->step() == Step::screen);
        EXPECT_FALSE(row->accessibleName().isEmpty());
        EXPECT_EQ(row->focusPolicy(), Qt::StrongFocus);
    }
    EXPECT_TRUE(w.row(Step::accessibility)->isCurrent());
    EXPECT_EQ(w.primary(), QStringLiteral("Continue"));
    EXPECT_TRUE(w.view->relaunchButton()->isHidden());
    // Back, Skip and the primary button still move through the steps.
    w.press();
    EXPECT_EQ(w.view->step(), Step::microphone);
    EXPECT_FALSE(w.view->skipButton()->isHidden());
    w.view->skipButton()->click();
    EXPECT_EQ(w.view->step(), Step::camera);
    w.view->backButton()->click();
    EXPECT_EQ(w.view->step(), Step::microphone);
    // From the microphone again, two skips pass the camera and reach the startup step.
    w.view->skipButton()->click();
    w.view->skipButton()->click();
    EXPECT_EQ(w.view->step(), Step::startup);
    w.view->skipButton()->click();
    EXPECT_EQ(w.view->step(), Step::sharing);
    EXPECT_TRUE(w.view->skipButton()->isHidden());
    EXPECT_EQ(w.status(), QStringLiteral("No system permission needed"));
    EXPECT_EQ(w.primary(), QStringLiteral("Finish Setup"));
    // Return presses the primary button: back to the screen step, recorded as not done.
    QTest::keyClick(w.view, Qt::Key_Return);
    EXPECT_EQ(w.recorded, QList<bool> { false });
    EXPECT_EQ(w.view->step(), Step::screen);
    EXPECT_TRUE(w.view->isVisible());
    // Escape closes and records nothing.
    QTest::keyClick(w.view, Qt::Key_Escape);
    // The closed view is deleted through a posted DeferredDelete event. It is sent explicitly
    // here, as processEvents called from the test body would not deliver it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(w.view);
    EXPECT_EQ(w.recorded, QList<bool> { false });
}

TEST(UiPermissionsWalkthrough, DeviceStepsCheckAfreshOpenTheSoundSettingsAndSendNoPermissionEvent)
{
    Walkthrough w;
    // No microphone and a blocked camera are different cases: the first offers the sound settings,
    // the second only another check.
    w.microphone = DeviceAccessState::none;
    w.camera = DeviceAccessState::blocked;
    w.open(Step::microphone);
    ASSERT_TRUE(test::waitUntil([&] { return w.settled(); }));
    EXPECT_EQ(w.status(), QStringLiteral("No microphone found"));
    EXPECT_EQ(w.primary(), QStringLiteral("Open Sound Settings"));
    w.press();
    ASSERT_TRUE(w.waitIdle());
    EXPECT_EQ(w.desktop.opened, QList<platform::DesktopSettings::Pane> { platform::DesktopSettings::Pane::sound });
    EXPECT_EQ(w.view->step(), Step::microphone);
    // A microphone plugged in meanwhile: the next press finds it and moves on.
    w.microphone = DeviceAccessState::ready;
    // The state shown was still "none" before this press. The press asks the device again, so it
    // moves on and does not open the settings a second time.
    w.press();
    ASSERT_TRUE(w.waitIdle());
    EXPECT_EQ(w.view->step(), Step::camera);
    EXPECT_EQ(w.desktop.opened.size(), 1);

    // Nodes refusing this account.
    EXPECT_EQ(w.status(), QStringLiteral("Permission blocked"));
    EXPECT_EQ(w.view->statusDetailLabel()->text(),
        QStringLiteral("Your account may not open the camera. Add it to the \"video\" group, sign in again, then "
                       "return to this setup."));
    EXPECT_EQ(w.primary(), QStringLiteral("Check Again"));
    w.press();
    ASSERT_TRUE(w.waitIdle());
    EXPECT_EQ(w.view->step(), Step::camera);
    EXPECT_EQ(w.desktop.opened.size(), 1) << "the camera opens no settings";
    w.camera = DeviceAccessState::ready;
    w.press();
    ASSERT_TRUE(w.waitIdle());
    EXPECT_EQ(w.view->step(), Step::startup);
    // Two device steps were refused and then passed without a prompt, grant or denial event.
    EXPECT_EQ(w.permissionEvents(), 0);
    delete w.view.data();

    // Without a sound settings program the microphone step only checks again.
    Walkthrough bare;
    // Cleared before opening, so the step has no settings program to offer and its button only
    // checks again.
    bare.desktop.available.clear();
    bare.microphone = DeviceAccessState::noServer;
    bare.open(Step::microphone);
    ASSERT_TRUE(test::waitUntil([&] { return bare.settled(); }));
    EXPECT_EQ(bare.status(), QStringLiteral("Permission status unknown"));
    EXPECT_EQ(bare.primary(), QStringLiteral("Check Again"));
    bare.press();
    ASSERT_TRUE(bare.waitIdle());
    EXPECT_TRUE(bare.desktop.opened.isEmpty());
}

TEST(UiPermissionsWalkthrough, EnableWritesTheAutostartEntryAndMovesOn)
{
    Walkthrough w;
    w.open(Step::startup);
    ASSERT_TRUE(test::waitUntil([&] { return w.settled(); }));
    EXPECT_EQ(w.status(), QStringLiteral("Open at Login off"));
    EXPECT_EQ(w.primary(), QStringLiteral("Enable Open at Login"));
    EXPECT_FALSE(QFile::exists(w.autostartEntry));
    w.press();
    // No waiting is needed: the entry is written and the step changes within the click.
    EXPECT_TRUE(QFile::exists(w.autostartEntry));
    EXPECT_TRUE(w.login->isEnabled());
    EXPECT_EQ(w.view->step(), Step::sharing);
    w.view->backButton()->click();
    EXPECT_EQ(w.status(), QStringLiteral("Open at Login enabled"));
    EXPECT_EQ(w.primary(), QStringLiteral("Continue"));
    // The step is judged anew on return, so the row and the button follow the entry just written.
    EXPECT_EQ(w.row(Step::startup)->tone(), walkthrough::Tone::success);
    // The last step finishes with the display answering: completed, closed.
    w.press();
    // The first press continues from startup to the last step, the second one finishes there.
    w.press();
    ASSERT_TRUE(test::waitUntil([&] { return !w.view; }));
    EXPECT_EQ(w.recorded, QList<bool> { true });
}

TEST(UiPermissionsWalkthrough, ASlowDeviceCheckNeverStopsPainting)
{
    Walkthrough w;
    // Each device query now takes at least 2 seconds, and the limits below are measured against
    // that.
    w.deviceDelayMs = 2000;
    QElapsedTimer clock;
    clock.start();
    w.open(Step::microphone);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.view.data()));
    // Under 2000 ms, so the window cannot have waited for a device answer before showing.
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(w.status(), QStringLiteral("Checking…"));
    EXPECT_EQ(w.primary(), QStringLiteral("Waiting..."));
    EXPECT_FALSE(w.view->primaryButton()->isEnabled());
    for (int i = 0; i < 5; ++i) {
        w.view->repaint();
        QCoreApplication::processEvents();
    }
    // Still short of the first possible answer, so all five repaints took place while the checks
    // were running.
    EXPECT_LT(clock.elapsed(), 1800);
    // The limit is longer than the 4 seconds two queries in a row would take. Such a run therefore
    // ends in the comparison below, with its message, and not in this wait.
    ASSERT_TRUE(test::waitUntil([&] { return w.settled(); }, 6000));
    EXPECT_GE(clock.elapsed(), 2000);
    // Asked together, the devices need about 2000 ms; one after the other they need at least 4000,
    // which is over this limit.
    EXPECT_LT(clock.elapsed(), 3800) << "both devices are asked side by side";
    EXPECT_EQ(w.status(), QStringLiteral("Microphone ready"));
    EXPECT_EQ(w.primary(), QStringLiteral("Continue"));
}

TEST(UiPermissionsWalkthrough, EachStepReadyAndNot)
{
    // A new fixture for each round, so the login entry made in the ready round is not there in the
    // other.
    for (bool ready : { true, false }) {
        Walkthrough w;
        w.trusted = ready;
        w.microphone = ready ? DeviceAccessState::ready : DeviceAccessState::none;
        w.camera = ready ? DeviceAccessState::ready : DeviceAccessState::blocked;
        if (ready) {
            w.login->setEnabled(true);
        } else {
            w.display = false;
        }
        // Opened past the screen step so that a display does not finish it.
        w.open(Step::accessibility);
        ASSERT_TRUE(test::waitUntil([&] { return w.settled(); }));
        for (Step step : PermissionsWalkthroughSteps::allCases()) {
            // Goes to the step directly, without the buttons, so steps that are not ready can be
            // reached as well.
            w.view->showStep(step);
            QCoreApplication::processEvents();
            test::saveScreenshot(w.view,
                QStringLiteral("walkthrough-") + PermissionsWalkthroughSteps::rawValue(step)
                    + (ready ? QStringLiteral("-ready") : QStringLiteral("-not")));
            // Checks that the label follows the shared status function; the wording itself is
            // compared in the tests above.
            EXPECT_EQ(w.view->statusTextLabel()->text(), walkthrough::stepStatus(w.view->state(), step).text);
        }
    }
}
