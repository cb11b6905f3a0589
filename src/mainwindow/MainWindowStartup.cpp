/*
 * Steers a window's first-run sheets by reading grants and preferences through callbacks and
 * raising flags on the shared window state. Control enters through the start-up coroutine, through
 * a report of changed grants, and through the state's own signals when onboarding or the
 * walkthrough opens or closes. Closing one sheet thus leads to the check for the next, so no step
 * has to wait for a sheet itself.
 */
#include "mainwindow/MainWindowStartup.h"

#include "agent/KovaDeepLink.h"
#include "foundation/UserDefaults.h"
#include "mainwindow/MainWindowState.h"
#include "settings/PermissionsWalkthroughStep.h"

namespace ombrix::mainwindow {

using settings::PermissionsWalkthroughStep;

MainWindowStartup::MainWindowStartup(Environment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    // Baseline for permissionsChanged(), which compares new readings with these two fields.
    m_screenGranted = screenGranted();
    m_accessibilityGranted = accessibilityGranted();
    connect(m_env.state, &MainWindowState::showOnboardingChanged, this, &MainWindowStartup::onboardingShownChanged);
    connect(m_env.state, &MainWindowState::showPermissionsWalkthroughChanged, this,
        &MainWindowStartup::walkthroughShownChanged);
}

UserDefaults &MainWindowStartup::defaults() const
{
    return m_env.defaults ? *m_env.defaults : UserDefaults::standard();
}

QCoro::Task<void> MainWindowStartup::handleAppear()
{
    // The object may be destroyed while the refresh is awaited; the guard then reads null and the
    // coroutine ends before touching a member.
    QPointer<MainWindowStartup> self = this;
    if (m_env.refreshPermissions)
        co_await m_env.refreshPermissions();
    if (!self)
        co_return;
    // Read again after the refresh, so a later permissionsChanged() with the same grants does not
    // rerun the check.
    m_screenGranted = screenGranted();
    m_accessibilityGranted = accessibilityGranted();
    if (m_env.handlePendingTeamInvitation)
        m_env.handlePendingTeamInvitation();

    // A pending permission link wins: the walkthrough at its page, nothing else.
    if (m_env.deepLink && m_env.deepLink->pendingPermissionSetupRequestID()) {
        const auto request = m_env.deepLink->consumePermissionSetupRequest();
        std::optional<PermissionsWalkthroughStep> step;
        // A request without a step, or with a raw value that maps to none, ends at the screen page
        // through value_or() below.
        if (request && request->step)
            step = settings::PermissionsWalkthroughSteps::fromRawValue(*request->step);
        m_env.state->presentPermissionsWalkthrough(step.value_or(PermissionsWalkthroughStep::screen));
        co_return;
    }
    if (defaults().boolValue(kOnboardingCompletedKey)) {
        // Check first: a walkthrough it raises makes the shortcut offer return, and
        // walkthroughShownChanged() repeats the offer later.
        checkScreenPermission();
        maybeShowHotkeyOnboarding();
    } else {
        m_env.state->setShowOnboarding(true);
    }
}

void MainWindowStartup::checkScreenPermission()
{
    MainWindowState &state = *m_env.state;
    if (state.showPermissionsWalkthrough() || state.showSheet() || state.showSettings())
        return;
    if (screenGranted()) {
        state.setPermissionsWalkthroughCompleted(true);
        return;
    }
    // Cleared before the sheet opens, so the stored flag follows the grant even when an earlier
    // run had set it.
    state.setPermissionsWalkthroughCompleted(false);
    state.presentPermissionsWalkthrough(PermissionsWalkthroughStep::screen);
}

void MainWindowStartup::maybeShowHotkeyOnboarding()
{
    MainWindowState &state = *m_env.state;
    if (!signedIn() || state.hotkeyOnboardingShown())
        return;
    if (state.showOnboarding() || state.showPermissionsWalkthrough() || state.showSheet() || state.showSettings())
        return;
    state.setShowHotkeyOnboarding(true);
}

void MainWindowStartup::permissionsChanged()
{
    const bool screen = screenGranted();
    const bool accessibility = accessibilityGranted();
    const bool changed = screen != m_screenGranted || accessibility != m_accessibilityGranted;
    // Stored before the check runs. Screen going from false to true counts as a change; a repeated
    // true and true does not.
    m_screenGranted = screen;
    m_accessibilityGranted = accessibility;
    if (changed)
        checkScreenPermission();
}

void MainWindowStartup::walkthroughShownChanged()
{
    // The signal fires on opening as well as closing; only a close with the grant goes on.
    if (m_env.state->showPermissionsWalkthrough() || !screenGranted())
        return;
    if (m_env.deepLink)
        m_env.deepLink->endPermissionSetupBypass();
    maybeShowHotkeyOnboarding();
}

void MainWindowStartup::onboardingShownChanged()
{
    if (m_env.state->showOnboarding())
        return;
    checkScreenPermission();
    maybeShowHotkeyOnboarding();
}

} // namespace ombrix::mainwindow
