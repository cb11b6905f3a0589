/*
 * Turns one WalkthroughState value into the texts, symbols, tones and button titles of the setup
 * steps, and finds the step before or after a given one. No function here changes the state or
 * starts an action, so calls may come in any order. stepStatus() branches on the step and hands
 * the microphone and camera to deviceStatus(). primaryButtonTitle() reads the same fields on its
 * own, so a new condition on a step usually has to be added to both. isPrimaryEnabled() is derived
 * from the title, not from the state.
 */
#include "settings/walkthrough/PermissionsWalkthroughModel.h"

#include "api/Configuration.h"
#include "platform/ScreenCapture.h"

namespace ombrix::settings::walkthrough {

namespace {

using Step = PermissionsWalkthroughStep;
using capture::DeviceAccessState;

// Decodes as UTF-8 because the literals are not all ASCII: the "…" in the checking text would come
// out wrong if read as Latin-1.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

QString name()
{
    return api::bundleDisplayName();
}

// Tone has only two values, so the symbol is what tells a blocked, missing, unknown or still
// checking device apart: all four are Tone::warning.
const QString kReady = QStringLiteral("checkmark.circle.fill");
const QString kNeeds = QStringLiteral("exclamationmark.triangle.fill");
const QString kBlocked = QStringLiteral("xmark.circle.fill");
const QString kUnknown = QStringLiteral("questionmark.circle.fill");
const QString kChecking = QStringLiteral("circle.dotted");

// Only the microphone is tested for; any other step gets the camera's words. Call it with those
// two steps only.
StepStatus deviceStatus(const std::optional<DeviceAccessState> &access, Step step)
{
    const bool microphone = step == Step::microphone;
    const QString device = microphone ? s("microphone") : s("camera");
    // Must stay ahead of the switch, which dereferences the optional: an empty one means the check
    // has not answered yet.
    if (!access)
        return { s("Checking…"), kChecking, Tone::warning, QString() };
    switch (*access) {
    case DeviceAccessState::ready:
        return { microphone ? s("Microphone ready") : s("Camera ready"), kReady, Tone::success,
            name() + s(" can use the ") + device + s(" when you turn it on for a recording.") };
    case DeviceAccessState::blocked:
        return { s("Permission blocked"), kBlocked, Tone::warning,
            microphone ? s("Your account may not open the microphone. Allow it in the sound server, then return to "
                           "this setup.")
                       : s("Your account may not open the camera. Add it to the \"video\" group, sign in again, then "
                           "return to this setup.") };
    case DeviceAccessState::none:
        return { microphone ? s("No microphone found") : s("No camera found"), kNeeds, Tone::warning,
            s("Connect a ") + device + s(", then return to this setup.") };
    // Leaves the switch for the return below it. With no default label, a compiler can warn when a
    // new DeviceAccessState has no case here.
    case DeviceAccessState::noServer:
        break;
    }
    return { s("Permission status unknown"), kUnknown, Tone::warning,
        name() + s(" cannot reach the sound server (PulseAudio or PipeWire).") };
}

} // namespace

QString headerTitle()
{
    return s("Set Up ") + name();
}

QString headerSubtitle()
{
    return s("Each check runs only when you choose its step, so the setup matches what ") + name()
        + s(" is about to do.");
}

QString footnote()
{
    // The session type is asked for at each call and is not part of WalkthroughState, so two equal
    // states can still give different texts in different sessions.
    if (platform::ScreenCapture::sessionIsWayland())
        return s("Screen access is required. On Wayland your desktop asks at the first take which screen or window "
                 "to share, in its own dialog, and remembers the answer; the microphone and camera need a device "
                 "your account may use.");
    return s("Screen access is required. On X11 the screen and agent clicks need no grant; the microphone and camera "
             "need a device your account may use.");
}

QString explanation(PermissionsWalkthroughStep step)
{
    switch (step) {
    case Step::screen:
        if (platform::ScreenCapture::sessionIsWayland())
            return s("Required before ") + name()
                + s(" can record. On Wayland nothing needs granting here: your desktop asks at the first take which "
                    "screen or window to share, and ")
                + name() + s(" records only what you share.");
        return s("Required before ") + name()
            + s(" can list displays, windows, or apps. X11 lets every app read the screen, so this step only checks "
                "that the display answers.");
    case Step::accessibility:
        return s("Used for agent automation. X11 gives it to every app, including the terminal or agent host running "
                 "the CLI.");
    case Step::microphone:
        return s("Needed only when the Mic toggle is on. ") + name()
            + s(" records the microphone you choose from the sound server.");
    case Step::camera:
        return s("Needed only when Front Camera is on. This controls the face bubble that records alongside the "
                 "screen.");
    case Step::startup:
        return s("Keeps ") + name()
            + s(" available from the system tray after you restart or sign back in. You can turn this off later in "
                "Settings.");
    case Step::sharing:
        return s("Share Link uploads the exported video to the configured ") + name()
            + s(" backend and copies a URL. Viewer, commenter, and editor access are chosen at share time.");
    }
    // Reached only for a value outside the enumerators, since each case above returns; the result
    // is then a null string.
    return {};
}

// The screen step is the way to unlock the others, so it must never depend on the grant.
// Grant::unknown locks like a refusal: with the default state, screen gives true and camera gives
// false.
bool isStepAvailable(const WalkthroughState &state, PermissionsWalkthroughStep step)
{
    return step == Step::screen || state.screen == Grant::granted;
}

// Looks at the `step` argument and not at state.step, so a list can ask for the status of each row
// from one state. primaryButtonTitle() does the opposite and follows state.step.
StepStatus stepStatus(const WalkthroughState &state, PermissionsWalkthroughStep step)
{
    switch (step) {
    case Step::screen:
        if (state.screen == Grant::granted)
            return { s("Ready"), kReady, Tone::success,
                name() + s(" can now fetch capture sources and start recordings.") };
        // Everything but granted ends here, Grant::unknown included; unlike the devices, this step
        // has no separate text for a check still running.
        return { s("Needs an X11 display"), kNeeds, Tone::warning,
            name()
                + s(" cannot reach an X11 display. Sign in to an X11 session, or a Wayland session with XWayland, then "
                    "check again.") };
    case Step::accessibility:
        if (state.accessibility == Grant::granted)
            return { s("Accessibility ready"), kReady, Tone::success,
                name() + s(" can read window positions and press controls for agents on this display; agents using `")
                    + api::cliCommandName() + s("` need no grant either.") };
        return { s("Needs Accessibility"), kNeeds, Tone::warning,
            s("This display does not let ") + name() + s(" press controls for agents; recording still works.") };
    case Step::microphone:
        return deviceStatus(state.microphone, step);
    case Step::camera:
        return deviceStatus(state.camera, step);
    case Step::startup:
        // Approval is tested before loginEnabled, so it wins when both are set.
        // primaryButtonTitle() tests in the same order, which keeps the status line and the button
        // in agreement.
        if (state.loginNeedsApproval)
            return { s("Approve Login Item"), kNeeds, Tone::warning,
                s("Your desktop needs you to approve ") + name()
                    + s(" among its startup applications before it can start at login.") };
        if (state.loginEnabled)
            return { s("Open at Login enabled"), kReady, Tone::success,
                name() + s(" will start automatically and keep the recording menu available from the system tray.") };
        return { s("Open at Login off"), QStringLiteral("power.circle.fill"), Tone::warning,
            s("Recommended for quick recordings from the system tray. Click Enable to add ") + name()
                + s(" to your desktop's startup applications.") };
    // Reads nothing from the state, so this step shows success even while the screen step is not
    // granted and isStepAvailable() refuses it.
    case Step::sharing:
        return { s("No system permission needed"), kReady, Tone::success,
            s("The only choice here is the share permission level on each export: view, comment, or edit.") };
    }
    return {};
}

bool isDeviceReady(const std::optional<capture::DeviceAccessState> &access)
{
    // Comparing the optional itself needs no check for a value: an empty one is unequal to ready,
    // so a device still being checked counts as not ready.
    return access == DeviceAccessState::ready;
}

QString primaryButtonTitle(const WalkthroughState &state)
{
    // isPrimaryEnabled() compares with this exact text. Change both literals together, or the
    // button stays enabled while an action runs.
    const QString waiting = s("Waiting...");
    // Comes before the switch so that running work wins on whatever step is current: a screen
    // request also holds the button while the camera step is shown.
    if (state.isWorking || state.screenRequesting)
        return waiting;
    switch (state.step) {
    case Step::screen:
        return state.screen == Grant::granted ? s("Continue") : s("Check Again");
    // Continue whatever the grant, because recording does not depend on accessibility and the step
    // must not hold up the setup.
    case Step::accessibility:
        return s("Continue");
    case Step::microphone:
        if (!state.microphone)
            return waiting;
        if (isDeviceReady(state.microphone))
            return s("Continue");
        // Blocked, no device and no server all come here. Sound settings are offered only if the
        // desktop has such a program; the camera step has no counterpart and just checks again.
        return state.hasSoundSettings ? s("Open Sound Settings") : s("Check Again");
    case Step::camera:
        if (!state.camera)
            return waiting;
        return isDeviceReady(state.camera) ? s("Continue") : s("Check Again");
    case Step::startup:
        if (state.loginNeedsApproval)
            return s("Open Startup Applications");
        return state.loginEnabled ? s("Continue") : s("Enable Open at Login");
    case Step::sharing:
        return s("Finish Setup");
    }
    return {};
}

bool isPrimaryEnabled(const WalkthroughState &state)
{
    // Besides running work, this covers a device check that has not answered: on the camera step
    // with `camera` empty and isWorking false, the title is "Waiting..." and the result false.
    return primaryButtonTitle(state) != s("Waiting...");
}

// The screen step is left out because the other steps stay locked without it. Accessibility and
// sharing need no skip, as their button moves on whatever their status.
bool offersSkip(PermissionsWalkthroughStep step)
{
    return step == Step::microphone || step == Step::camera || step == Step::startup;
}

bool offersRelaunch(const WalkthroughState &state)
{
    // Compares with granted rather than with a refusal, so the offer also stands while the status
    // is still unknown.
    return state.step == Step::screen && state.screen != Grant::granted;
}

std::optional<PermissionsWalkthroughStep> nextStep(PermissionsWalkthroughStep step)
{
    const QList<Step> &steps = PermissionsWalkthroughSteps::allCases();
    const qsizetype at = steps.indexOf(step);
    // Compares the following index with the size so that the last step gives none: in a list of
    // six, index 5 gives 6 < 6, which is false.
    return at + 1 < steps.size() ? std::optional(steps.at(at + 1)) : std::nullopt;
}

std::optional<PermissionsWalkthroughStep> previousStep(PermissionsWalkthroughStep step)
{
    const QList<Step> &steps = PermissionsWalkthroughSteps::allCases();
    const qsizetype at = steps.indexOf(step);
    // The test shuts out index 0, the first step, and also the -1 that indexOf() gives for a step
    // not in the list, so at - 1 is never negative.
    return at > 0 ? std::optional(steps.at(at - 1)) : std::nullopt;
}

} // namespace ombrix::settings::walkthrough
