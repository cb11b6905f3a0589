// What the permissions walkthrough shows for each step in each state, on this desktop.
#include "settings/walkthrough/PermissionsWalkthroughModel.h"
#include "platform/BundleInfo.h"

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::settings;
using namespace ombrix::settings::walkthrough;
using capture::DeviceAccessState;
using Step = PermissionsWalkthroughStep;

namespace {

// Checks the functions that turn a WalkthroughState into status lines, button titles and step
// rules, comparing their results with the exact wording and with no window involved. at() builds a
// state in which screen, accessibility, microphone and camera are all in order, and with() changes
// it for one case, so a table row shows just what differs. Fields that at() leaves alone keep
// their defaults, which is what the "startup off" row relies on. Two inputs lie outside the state:
// the bundle values, replaced through scoped overrides, and the WAYLAND_DISPLAY variable, which
// the last test sets and then puts back.
WalkthroughState at(Step step)
{
    WalkthroughState state;
    state.step = step;
    state.screen = Grant::granted;
    state.accessibility = Grant::granted;
    state.microphone = DeviceAccessState::ready;
    state.camera = DeviceAccessState::ready;
    state.hasSoundSettings = true;
    return state;
}

// The change runs after at() has filled the state and gets it by reference, so it has the last
// word and may set several fields at once. Setting the screen to denied this way still leaves the
// microphone and camera ready.
template <typename Change> WalkthroughState with(Step step, Change change)
{
    WalkthroughState state = at(step);
    change(state);
    return state;
}

// The two symbols that several rows share; a symbol that occurs in a single row is spelled out
// there.
const QString kReady = QStringLiteral("checkmark.circle.fill");
const QString kNeeds = QStringLiteral("exclamationmark.triangle.fill");

} // namespace

TEST(PermissionsWalkthroughModel, EachStepAndStateGivesItsLineSymbolToneDetailAndPrimaryTitle)
{
    // A named object, because the override lasts as long as its scope: a temporary would be gone
    // before the first row is checked. The display name ends up inside the detail sentences, and
    // the production channel gives the plain command name quoted in the accessibility row.
    const platform::BundleInfo::ScopedOverride bundle(
        QVariantMap { { QStringLiteral("CFBundleDisplayName"), QStringLiteral("Ombrix") },
            { QStringLiteral("OmbrixBuildChannel"), QStringLiteral("production") } });
    // Stores the value "none", meaning that the check ran and found no device. That is not the
    // same as an empty optional: the "microphone checking" row calls reset() and gets "Checking…"
    // with a waiting button, while "none" gives "No microphone found".
    const auto none = [](std::optional<DeviceAccessState> &device) { device = DeviceAccessState::none; };
    const struct {
        const char *name;
        WalkthroughState state;
        StepStatus status;
        // Serves two checks: the title itself, and through it whether the button is enabled.
        QString primary;
    } cases[] = {
        { "screen answers", at(Step::screen),
            { QStringLiteral("Ready"), kReady, Tone::success,
                QStringLiteral("Ombrix can now fetch capture sources and start recordings.") },
            QStringLiteral("Continue") },
        { "no display", with(Step::screen, [](WalkthroughState &s) { s.screen = Grant::denied; }),
            { QStringLiteral("Needs an X11 display"), kNeeds, Tone::warning,
                QStringLiteral("Ombrix cannot reach an X11 display. Sign in to an X11 session, or a Wayland session "
                               "with XWayland, then check again.") },
            QStringLiteral("Check Again") },
        { "screen unknown reads as missing", with(Step::screen, [](WalkthroughState &s) { s.screen = Grant::unknown; }),
            { QStringLiteral("Needs an X11 display"), kNeeds, Tone::warning,
                QStringLiteral("Ombrix cannot reach an X11 display. Sign in to an X11 session, or a Wayland session "
                               "with XWayland, then check again.") },
            QStringLiteral("Check Again") },
        { "accessibility", at(Step::accessibility),
            { QStringLiteral("Accessibility ready"), kReady, Tone::success,
                QStringLiteral("Ombrix can read window positions and press controls for agents on this display; "
                               "agents using `ombrix` need no grant either.") },
            QStringLiteral("Continue") },
        { "untrusted display", with(Step::accessibility, [](WalkthroughState &s) { s.accessibility = Grant::denied; }),
            { QStringLiteral("Needs Accessibility"), kNeeds, Tone::warning,
                QStringLiteral("This display does not let Ombrix press controls for agents; recording still works.") },
            QStringLiteral("Continue") },
        { "microphone ready", at(Step::microphone),
            { QStringLiteral("Microphone ready"), kReady, Tone::success,
                QStringLiteral("Ombrix can use the microphone when you turn it on for a recording.") },
            QStringLiteral("Continue") },
        { "no microphone", with(Step::microphone, [&](WalkthroughState &s) { none(s.microphone); }),
            { QStringLiteral("No microphone found"), kNeeds, Tone::warning,
                QStringLiteral("Connect a microphone, then return to this setup.") },
            QStringLiteral("Open Sound Settings") },
        { "no microphone, no sound settings",
            with(Step::microphone,
                [&](WalkthroughState &s) {
                    // The same missing device as in the row before, with the same line and detail;
                    // the second change affects nothing but the button.
                    none(s.microphone);
                    // Without a sound settings panel to open, the button falls back from "Open
                    // Sound Settings" to "Check Again".
                    s.hasSoundSettings = false;
                }),
            { QStringLiteral("No microphone found"), kNeeds, Tone::warning,
                QStringLiteral("Connect a microphone, then return to this setup.") },
            QStringLiteral("Check Again") },
        { "no sound server",
            with(Step::microphone, [](WalkthroughState &s) { s.microphone = DeviceAccessState::noServer; }),
            { QStringLiteral("Permission status unknown"), QStringLiteral("questionmark.circle.fill"), Tone::warning,
                QStringLiteral("Ombrix cannot reach the sound server (PulseAudio or PipeWire).") },
            QStringLiteral("Open Sound Settings") },
        { "microphone checking", with(Step::microphone, [](WalkthroughState &s) { s.microphone.reset(); }),
            { QStringLiteral("Checking…"), QStringLiteral("circle.dotted"), Tone::warning, QString() },
            QStringLiteral("Waiting...") },
        { "camera ready", at(Step::camera),
            { QStringLiteral("Camera ready"), kReady, Tone::success,
                QStringLiteral("Ombrix can use the camera when you turn it on for a recording.") },
            QStringLiteral("Continue") },
        { "camera refused", with(Step::camera, [](WalkthroughState &s) { s.camera = DeviceAccessState::blocked; }),
            { QStringLiteral("Permission blocked"), QStringLiteral("xmark.circle.fill"), Tone::warning,
                QStringLiteral("Your account may not open the camera. Add it to the \"video\" group, sign in again, "
                               "then return to this setup.") },
            QStringLiteral("Check Again") },
        { "no camera", with(Step::camera, [&](WalkthroughState &s) { none(s.camera); }),
            { QStringLiteral("No camera found"), kNeeds, Tone::warning,
                QStringLiteral("Connect a camera, then return to this setup.") },
            QStringLiteral("Check Again") },
        { "startup off", at(Step::startup),
            { QStringLiteral("Open at Login off"), QStringLiteral("power.circle.fill"), Tone::warning,
                QStringLiteral("Recommended for quick recordings from the system tray. Click Enable to add Ombrix to "
                               "your desktop's startup applications.") },
            QStringLiteral("Enable Open at Login") },
        { "startup on", with(Step::startup, [](WalkthroughState &s) { s.loginEnabled = true; }),
            { QStringLiteral("Open at Login enabled"), kReady, Tone::success,
                QStringLiteral("Ombrix will start automatically and keep the recording menu available from the "
                               "system tray.") },
            QStringLiteral("Continue") },
        { "startup awaiting approval",
            with(Step::startup,
                [](WalkthroughState &s) {
                    // Both flags are set, so this row also fixes their priority: a login item that
                    // is enabled but still awaits approval shows the approval text, not "Open at
                    // Login enabled".
                    s.loginEnabled = true;
                    s.loginNeedsApproval = true;
                }),
            { QStringLiteral("Approve Login Item"), kNeeds, Tone::warning,
                QStringLiteral("Your desktop needs you to approve Ombrix among its startup applications before it can "
                               "start at login.") },
            QStringLiteral("Open Startup Applications") },
        { "sharing without any grant",
            with(Step::sharing,
                [](WalkthroughState &s) {
                    // The sharing step reports success even though the screen is denied and there
                    // is no microphone, so its status must not be derived from the other grants.
                    // Whether the step can be reached is a separate question, answered by
                    // isStepAvailable.
                    s.screen = Grant::denied;
                    s.microphone = DeviceAccessState::none;
                }),
            { QStringLiteral("No system permission needed"), kReady, Tone::success,
                QStringLiteral("The only choice here is the share permission level on each export: view, comment, or "
                               "edit.") },
            QStringLiteral("Finish Setup") },
    };
    // Fields are compared one at a time, so a failure names the part that differs, and the trace
    // adds the row's name.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // stepStatus takes the step as its own argument; here it is the state's current step, the
        // one whose button primaryButtonTitle describes.
        const StepStatus status = stepStatus(c.state, c.state.step);
        EXPECT_EQ(status.text, c.status.text);
        EXPECT_EQ(status.symbol, c.status.symbol);
        EXPECT_EQ(status.tone, c.status.tone);
        EXPECT_EQ(status.detail, c.status.detail);
        // The tone is available by two routes, alone and as part of the status, and the two must
        // agree or a step could be coloured differently from its own line.
        EXPECT_EQ(stepTone(c.state, c.state.step), c.status.tone);
        EXPECT_EQ(primaryButtonTitle(c.state), c.primary);
        // The expected value is derived from the title: a button that says "Waiting..." is
        // disabled and one with another title is enabled. In this table "microphone checking" is
        // the one row that expects a disabled button.
        EXPECT_EQ(isPrimaryEnabled(c.state), c.primary != QStringLiteral("Waiting..."));
    }

    // Anything running makes the primary button wait, on every step.
    for (Step step : PermissionsWalkthroughSteps::allCases()) {
        SCOPED_TRACE(PermissionsWalkthroughSteps::rawValue(step).toStdString());
        // The state is otherwise all in order, so without the flag the screen step would say
        // "Continue"; the running work has to win over the finished status.
        EXPECT_EQ(primaryButtonTitle(with(step, [](WalkthroughState &s) { s.isWorking = true; })),
            QStringLiteral("Waiting..."));
        // A pending screen request blocks the button on the other steps too, not just on the
        // screen step.
        EXPECT_EQ(primaryButtonTitle(with(step, [](WalkthroughState &s) { s.screenRequesting = true; })),
            QStringLiteral("Waiting..."));
        // Skipping depends on the step alone. Screen, accessibility and sharing do not offer it.
        EXPECT_EQ(offersSkip(step), step == Step::microphone || step == Step::camera || step == Step::startup);
    }
}

TEST(PermissionsWalkthroughModel, StepsNeedTheScreenAndTextsUseTheBundleNames)
{
    // The current step is accessibility on purpose: availability is asked for the step passed as
    // argument, so the current one must not count as available merely because it is showing.
    WalkthroughState state = at(Step::accessibility);
    state.screen = Grant::unknown;
    for (Step step : PermissionsWalkthroughSteps::allCases())
        EXPECT_EQ(isStepAvailable(state, step), step == Step::screen);
    // Granting the screen is the single change between the two loops, which shows that it alone
    // unlocks the remaining steps.
    state.screen = Grant::granted;
    for (Step step : PermissionsWalkthroughSteps::allCases())
        EXPECT_TRUE(isStepAvailable(state, step));
    // A relaunch is offered under two conditions together: the screen step is showing and the
    // screen is not granted. The next two lines each take one of them away.
    EXPECT_TRUE(offersRelaunch(with(Step::screen, [](WalkthroughState &s) { s.screen = Grant::denied; })));
    EXPECT_FALSE(offersRelaunch(at(Step::screen)));
    EXPECT_FALSE(offersRelaunch(with(Step::camera, [](WalkthroughState &s) { s.screen = Grant::denied; })));

    // Both ends of the sequence give no step rather than wrapping around or repeating the last
    // one.
    EXPECT_EQ(previousStep(Step::screen), std::nullopt);
    EXPECT_EQ(nextStep(Step::screen), Step::accessibility);
    EXPECT_EQ(nextStep(Step::startup), Step::sharing);
    EXPECT_EQ(nextStep(Step::sharing), std::nullopt);
    EXPECT_EQ(previousStep(Step::sharing), Step::startup);
    // Raw values match exactly: a capital letter or a trailing space is rejected, with no trimming
    // or case folding.
    EXPECT_EQ(PermissionsWalkthroughSteps::fromRawValue(QStringLiteral("Startup")), std::nullopt);
    EXPECT_EQ(PermissionsWalkthroughSteps::fromRawValue(QStringLiteral("startup ")), std::nullopt);
    EXPECT_EQ(PermissionsWalkthroughSteps::fromRawValue(QStringLiteral("startup")), Step::startup);

    // Each row pairs bundle values with the names they must produce. A missing, blank or
    // unexpanded display name falls back to "Ombrix". The channel is read without regard to case,
    // so "STAGING" gives "ombrix-staging", and an explicit command name such as "om" is used as it
    // is.
    const struct {
        const char *name;
        QVariantMap bundle;
        QString display;
        QString command;
    } bundles[] = {
        { "none", {}, QStringLiteral("Ombrix"), QStringLiteral("ombrix") },
        { "blank name, staging in capitals",
            { { QStringLiteral("CFBundleDisplayName"), QStringLiteral("  ") },
                { QStringLiteral("OmbrixBuildChannel"), QStringLiteral("STAGING") } },
            QStringLiteral("Ombrix"), QStringLiteral("ombrix-staging") },
        { "unexpanded variable", { { QStringLiteral("CFBundleDisplayName"), QStringLiteral("$(PRODUCT_NAME)") } },
            QStringLiteral("Ombrix"), QStringLiteral("ombrix") },
        { "named",
            { { QStringLiteral("CFBundleDisplayName"), QStringLiteral("Ombrix Staging") },
                { QStringLiteral("OmbrixCLICommandName"), QStringLiteral("om") } },
            QStringLiteral("Ombrix Staging"), QStringLiteral("om") },
    };
    for (const auto &b : bundles) {
        SCOPED_TRACE(b.name);
        // Created anew in each pass and dropped at its end, so one row's values do not reach the
        // next row.
        const platform::BundleInfo::ScopedOverride bundle(b.bundle);
        EXPECT_EQ(headerTitle(), QStringLiteral("Set Up ") + b.display);
        EXPECT_EQ(headerSubtitle(),
            QStringLiteral("Each check runs only when you choose its step, so the setup matches what ") + b.display
                + QStringLiteral(" is about to do."));
        // The backticks are part of the search. Without the closing one, looking for "ombrix"
        // would also succeed on a text that says "ombrix-staging". The state has accessibility
        // granted because that detail is the one that quotes the command.
        EXPECT_TRUE(stepStatus(at(Step::accessibility), Step::accessibility)
                        .detail.contains(QLatin1Char('`') + b.command + QLatin1Char('`')));
        EXPECT_EQ(explanation(Step::microphone),
            QStringLiteral("Needed only when the Mic toggle is on. ") + b.display
                + QStringLiteral(" records the microphone you choose from the sound server."));
        // This is the wording for X11; the last test gets a different one by setting
        // WAYLAND_DISPLAY.
        EXPECT_EQ(explanation(Step::screen),
            QStringLiteral("Required before ") + b.display
                + QStringLiteral(" can list displays, windows, or apps. X11 lets every app read the screen, so this "
                                 "step only checks that the display answers."));
    }
    EXPECT_EQ(footnote(),
        QStringLiteral("Screen access is required. On X11 the screen and agent clicks need no grant; the microphone "
                       "and camera need a device your account may use."));
}

TEST(PermissionsWalkthroughModel, OnWaylandTheScreenStepSaysTheDesktopAsksAtTheFirstTake)
{
    // Presence is kept apart from the value, since a variable that is set but empty has to be
    // restored as empty and one that was absent has to be removed again.
    const bool had = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    const QByteArray before = qgetenv("WAYLAND_DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    // Both texts are fetched while the variable is set and kept as strings, so the environment can
    // be restored before anything is asserted.
    const QString step = explanation(Step::screen);
    const QString foot = footnote();
    // The environment belongs to the whole process, so a value left behind would change the screen
    // texts for tests that run later.
    if (had)
        qputenv("WAYLAND_DISPLAY", before);
    else
        qunsetenv("WAYLAND_DISPLAY");
    EXPECT_TRUE(step.contains(QStringLiteral("asks at the first take"))) << step.toStdString();
    // The X11 sentence must be replaced, not just extended. The footnote is checked only for the
    // new phrase.
    EXPECT_FALSE(step.contains(QStringLiteral("X11"))) << step.toStdString();
    EXPECT_TRUE(foot.contains(QStringLiteral("asks at the first take"))) << foot.toStdString();
}
