// The order in which a shown main window offers onboarding, the permissions walkthrough
// and the shortcut introduction, over a state of its own and the real deep-link router.
#include "TempHome.h"

#include "agent/KovaDeepLink.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "mainwindow/MainWindowStartup.h"
#include "mainwindow/MainWindowState.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace ombrix;
using mainwindow::MainWindowStartup;
using settings::PermissionsWalkthroughStep;

namespace {

// The startup logic without a window. Order matters: `defaults` needs the home's path, `deepLink`
// and `state` take pointers to members above them, and `startup` comes last so that it is
// destroyed before the things it points to.
struct Startup {
    test::TempHome home;
    UserDefaults defaults { home.path() + QStringLiteral("/Ombrix.conf") };
    VirtualClock clock;
    agent::KovaDeepLink deepLink { &clock };
    mainwindow::MainWindowState state { &defaults };
    // The grants and the sign-in are read through the hooks whenever they are asked for, so a test
    // can change them halfway and the next check sees the new value.
    bool screen = false;
    bool accessibility = false;
    bool signedIn = true;
    int invitations = 0;
    int refreshes = 0;
    std::unique_ptr<MainWindowStartup> startup;

    Startup(bool onboardingDone, bool screenGranted)
        : screen(screenGranted)
    {
        // A first start leaves the key out altogether instead of storing false.
        if (onboardingDone)
            defaults.setBool(MainWindowStartup::kOnboardingCompletedKey, true);
        MainWindowStartup::Environment env;
        env.state = &state;
        env.defaults = &defaults;
        env.deepLink = &deepLink;
        // The `co_return` makes this lambda a coroutine. It awaits nothing and changes no grant,
        // so the startup goes on with the values the test has set.
        env.refreshPermissions = [this]() -> QCoro::Task<void> {
            ++refreshes;
            co_return;
        };
        env.screenCaptureGranted = [this] { return screen; };
        env.accessibilityGranted = [this] { return accessibility; };
        env.isSignedIn = [this] { return signedIn; };
        env.handlePendingTeamInvitation = [this] { ++invitations; };
        startup = std::make_unique<MainWindowStartup>(env);
    }
    // Blocks until the appear task has finished, so the tests can check the state on the very next
    // line.
    void appear() { ombrix::waitFor(startup->handleAppear()); }
};

} // namespace

TEST(MainWindowStartup, AFirstStartShowsOnboardingAndItsClosingChecksTheGrant)
{
    Startup s(false, false);
    s.appear();
    EXPECT_EQ(s.refreshes, 1);
    EXPECT_EQ(s.invitations, 1) << "a waiting invitation is handed on";
    EXPECT_TRUE(s.state.showOnboarding());
    EXPECT_FALSE(s.state.showPermissionsWalkthrough()) << "onboarding first, not the walkthrough";

    // Nothing is called on `startup` here: changing the state is enough for it to notice that
    // onboarding closed and to run the grant check.
    s.state.setShowOnboarding(false);
    EXPECT_TRUE(s.state.showPermissionsWalkthrough());
    EXPECT_EQ(s.state.permissionsWalkthroughStep(), PermissionsWalkthroughStep::screen);
    // The key being present while the value is false shows that the check ran and found no grant,
    // as opposed to never having run.
    EXPECT_TRUE(s.defaults.contains(mainwindow::MainWindowState::kWalkthroughCompletedKey));
    EXPECT_FALSE(s.state.permissionsWalkthroughCompleted());
    EXPECT_FALSE(s.state.showHotkeyOnboarding()) << "the walkthrough is up";

    // Closed without the grant: nothing more. Granted later: the check and the offer run.
    s.state.setShowPermissionsWalkthrough(false);
    EXPECT_FALSE(s.state.showHotkeyOnboarding());
    s.screen = true;
    // The screen grant went from false to true, and the completed flag follows even though the
    // walkthrough is already closed.
    s.startup->permissionsChanged();
    EXPECT_TRUE(s.state.permissionsWalkthroughCompleted());
}

TEST(MainWindowStartup, AGrantedStartOffersTheShortcutsOnlyToASignedInUserWithEverySheetDown)
{
    struct Case {
        const char *name;
        bool signedIn;
        bool alreadyShown;
        bool settingsUp;
        bool offered;
    };
    for (const Case &c : {
             // The columns are signed in, already shown, settings up and offered. The first row
             // meets all the conditions, and each later row breaks a single one, so a failure
             // names its cause.
             Case { "signed in", true, false, false, true },
             Case { "signed out", false, false, false, false },
             Case { "seen before", true, true, false, false },
             Case { "settings up", true, false, true, false },
         }) {
        // A new fixture for each row, because the stored flags of one case would otherwise decide
        // the next.
        Startup s(true, true);
        s.signedIn = c.signedIn;
        s.state.setHotkeyOnboardingShown(c.alreadyShown);
        s.state.setShowSettings(c.settingsUp);
        s.appear();
        EXPECT_FALSE(s.state.showOnboarding()) << c.name;
        EXPECT_FALSE(s.state.showPermissionsWalkthrough()) << c.name;
        EXPECT_EQ(s.state.showHotkeyOnboarding(), c.offered) << c.name;
        // With the settings up the grant check may be held back, so the completed flag isn't
        // tested for that row.
        if (!c.settingsUp) {
            EXPECT_TRUE(s.state.permissionsWalkthroughCompleted()) << c.name;
        }
    }
}

TEST(MainWindowStartup, APermissionLinkWinsOverOnboardingAtItsPage)
{
    struct Case {
        const char *url;
        PermissionsWalkthroughStep step;
    };
    // An unknown step such as "webcam" and a link with no step both lead to the screen page.
    for (const Case &c : {
             Case { "ombrix://permissions?step=camera", PermissionsWalkthroughStep::camera },
             Case { "ombrix://permissions?step=Camera", PermissionsWalkthroughStep::camera }, // the router lower-cases
             Case { "ombrix://permissions?step=webcam", PermissionsWalkthroughStep::screen },
             Case { "ombrix://permissions", PermissionsWalkthroughStep::screen },
         }) {
        // Onboarding is still due and the screen grant is missing, the setup that shows onboarding
        // when no link is waiting.
        Startup s(false, false);
        // The link arrives before the window appears, so it has to stay pending until `appear`
        // picks it up.
        s.deepLink.handle(QUrl(QString::fromUtf8(c.url)));
        ASSERT_TRUE(s.deepLink.pendingPermissionSetupRequestID()) << c.url;
        s.state.setSearchFocused(true);
        s.appear();
        EXPECT_TRUE(s.state.showPermissionsWalkthrough()) << c.url;
        EXPECT_EQ(s.state.permissionsWalkthroughStep(), c.step) << c.url;
        EXPECT_FALSE(s.state.searchFocused()) << c.url;
        EXPECT_FALSE(s.state.showOnboarding()) << c.url;
        EXPECT_FALSE(s.deepLink.pendingPermissionSetupRequestID()) << "the request is used up";
    }
}

TEST(MainWindowStartup, TheGrantCheckWaitsForOpenSheetsAndFollowsOnlyChangesOfTheGrants)
{
    Startup s(true, false);
    s.state.setShowSheet(true);
    s.appear();
    EXPECT_FALSE(s.state.showPermissionsWalkthrough()) << "the new-recording sheet is up";
    s.state.setShowSheet(false);

    // Accessibility alone changing reruns the check, which still decides on the screen grant.
    s.accessibility = true;
    // The accessibility change is what gets the check to run: with both grants as last seen this
    // call would do nothing, as the end of the test shows.
    s.startup->permissionsChanged();
    EXPECT_TRUE(s.state.showPermissionsWalkthrough());
    EXPECT_FALSE(s.state.permissionsWalkthroughCompleted());

    // The walkthrough closing with the grant offers the shortcuts; no change, no check.
    s.screen = true;
    // The grant is set before the walkthrough closes, because the closing is the moment at which
    // the startup decides whether to offer the shortcuts.
    s.state.setShowPermissionsWalkthrough(false);
    EXPECT_TRUE(s.state.showHotkeyOnboarding());
    s.state.setShowHotkeyOnboarding(false);
    // Set back to false so that a new run of the check can be seen: just a check that finds the
    // grant turns it true again.
    s.state.setPermissionsWalkthroughCompleted(false);
    s.startup->permissionsChanged(); // the screen grant changed since it was last seen
    EXPECT_TRUE(s.state.permissionsWalkthroughCompleted());
    s.state.setPermissionsWalkthroughCompleted(false);
    // Same grants as in the call before, so the flag must stay as the test left it.
    s.startup->permissionsChanged();
    EXPECT_FALSE(s.state.permissionsWalkthroughCompleted()) << "no change of a grant, no check";
}
