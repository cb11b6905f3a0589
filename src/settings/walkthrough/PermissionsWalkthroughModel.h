#pragma once

#include "capture/DeviceAccess.h"
#include "capture/ScreenCapturePermission.h"
#include "settings/PermissionsWalkthroughStep.h"

#include <QString>

#include <optional>

// What the permissions walkthrough shows, as pure functions of one state value: the
// step list's availability and colours, each step's status line, symbol and detail,
// the explanations, and the primary button's title. Told truthfully for this desktop:
// X11 lets every client read the screen and press controls, so those two steps only
// check that the display answers; the microphone and the camera need a device this
// account may open; nothing shows a system prompt. Texts naming the application and
// its command-line tool read the bundle's values each time they are built.
namespace ombrix::settings::walkthrough {

using Grant = capture::ScreenCapturePermission::Status;

struct WalkthroughState {
    PermissionsWalkthroughStep step = PermissionsWalkthroughStep::screen;
    Grant screen = Grant::unknown;
    bool screenRequesting = false; // a screen request runs, whoever started it
    Grant accessibility = Grant::unknown;
    // None while the device is being checked.
    std::optional<capture::DeviceAccessState> microphone;
    std::optional<capture::DeviceAccessState> camera;
    bool loginEnabled = false;
    bool loginNeedsApproval = false;
    bool isWorking = false; // a step's action runs
    bool hasSoundSettings = false; // the desktop has a sound settings program

    bool operator==(const WalkthroughState &) const = default;
};

enum class Tone { success, warning };

struct StepStatus {
    QString text;
    QString symbol;
    Tone tone = Tone::warning;
    QString detail; // may be empty (while checking)
    bool operator==(const StepStatus &) const = default;
};

QString headerTitle();
QString headerSubtitle();
QString footnote();

// Why the step matters, whatever the state.
QString explanation(PermissionsWalkthroughStep step);
// The screen step always; every other step once the screen answers.
bool isStepAvailable(const WalkthroughState &state, PermissionsWalkthroughStep step);
StepStatus stepStatus(const WalkthroughState &state, PermissionsWalkthroughStep step);
// The colour of a step's dot in the list.
inline Tone stepTone(const WalkthroughState &state, PermissionsWalkthroughStep step)
{
    return stepStatus(state, step).tone;
}

// "Waiting..." while anything runs; else by the current step.
QString primaryButtonTitle(const WalkthroughState &state);
bool isPrimaryEnabled(const WalkthroughState &state);
// "Skip for now" on the microphone, camera and startup steps.
bool offersSkip(PermissionsWalkthroughStep step);
// "Quit & Reopen" on the screen step while the display does not answer.
bool offersRelaunch(const WalkthroughState &state);

// The steps around the current one, in list order; none at either end.
std::optional<PermissionsWalkthroughStep> nextStep(PermissionsWalkthroughStep step);
std::optional<PermissionsWalkthroughStep> previousStep(PermissionsWalkthroughStep step);

// What a device state means on its step: ready, or what the primary action does next.
bool isDeviceReady(const std::optional<capture::DeviceAccessState> &access);

} // namespace ombrix::settings::walkthrough
