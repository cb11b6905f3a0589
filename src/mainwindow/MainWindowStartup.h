#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>

namespace ombrix {
class UserDefaults;
}

namespace ombrix::agent {
class KovaDeepLink;
}

namespace ombrix::mainwindow {

class MainWindowState;

// The order in which a shown window offers its first-run sheets, and the checks that
// keep them honest while it is open:
// - the start-up task waits for the permission refresh, hands a waiting team invitation
//   on, then opens the walkthrough at the page a pending permission link names (and
//   nothing else), or the onboarding sheet until it was finished, or else checks the
//   screen grant and offers the shortcut introduction (the library browser lists the
//   screenshots itself, at start-up, on a change and on activation);
// - closing onboarding runs the grant check, then the shortcut offer;
// - a change of whether screen capture or accessibility is granted reruns the check,
//   which decides on screen capture alone and waits while the walkthrough, the
//   new-recording sheet or settings are up;
// - closing the walkthrough with the grant clears the link's sign-in bypass and offers
//   the shortcut introduction, which only a signed-in user who has not seen it gets,
//   with every sheet down.
// Writes only the window state (and the deep link's bypass flag). GUI thread.
class MainWindowStartup final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        MainWindowState *state = nullptr;
        // The standard domain when null (the onboarding flag is read there).
        UserDefaults *defaults = nullptr;
        agent::KovaDeepLink *deepLink = nullptr;
        // Awaits the start-up refresh of the screen-capture and accessibility grants.
        std::function<QCoro::Task<void>()> refreshPermissions;
        std::function<bool()> screenCaptureGranted;
        std::function<bool()> accessibilityGranted;
        std::function<bool()> isSignedIn;
        // Hands a waiting team invitation on (it asks first, and waits while signed out).
        std::function<void()> handlePendingTeamInvitation;
    };

    static inline const QString kOnboardingCompletedKey = QStringLiteral("ombrix.onboarding.completedV1");

    explicit MainWindowStartup(Environment environment, QObject *parent = nullptr);

    // The start-up task, once per showing of the window's content.
    QCoro::Task<void> handleAppear();
    void checkScreenPermission();
    void maybeShowHotkeyOnboarding();
    // Either grant may have changed: reruns the check when whether one is granted did.
    void permissionsChanged();

private:
    void walkthroughShownChanged();
    void onboardingShownChanged();
    UserDefaults &defaults() const;
    bool signedIn() const { return m_env.isSignedIn && m_env.isSignedIn(); }
    bool screenGranted() const { return m_env.screenCaptureGranted && m_env.screenCaptureGranted(); }
    bool accessibilityGranted() const { return m_env.accessibilityGranted && m_env.accessibilityGranted(); }

    Environment m_env;
    bool m_screenGranted = false;
    bool m_accessibilityGranted = false;
};

} // namespace ombrix::mainwindow
