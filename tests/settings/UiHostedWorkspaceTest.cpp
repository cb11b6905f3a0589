// The workspace page of the settings window over the app's own account stack, signed
// in against a real ombrix-server with a Studio team on it.
#include "HostedServiceFixture.h"
#include "RecordingOpener.h"
#include "SettingsWindowLookup.h"

#include "account/BackendStore.h"
#include "account/TeamStore.h"
#include "agent/KovaDeepLink.h"
#include "app/RecordingAnalyticsSink.h"
#include "foundation/Async.h"
#include "server/config/ServerConfig.h"
#include "settings/ui/SettingsWidgets.h"
#include "settings/ui/window/SettingsWindow.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::settings::ui;

namespace {

// Waits on a real service: bounded only so that a fault ends the test.
constexpr int kServiceWait = 60000;

class UiHostedWorkspace : public test::HostedTeamTest, public test::SettingsWindowLookup {
protected:
    void TearDown() override
    {
        if (window)
            delete window.data();
        EXPECT_TRUE(test::waitUntil([] { return SettingsWindow::teamReloadsRunning() == 0; }, kServiceWait));
        backend.reset();
        HostedTeamTest::TearDown();
    }

    // The app's stack on the service, as a build pointed at it makes it.
    account::BackendStore &stack()
    {
        account::BackendStore::Setup setup;
        const QString base = baseUrl().toString();
        setup.auth
            = { base, QString::fromLatin1(server::config::kDefaultAnonKey), base + QStringLiteral("/auth/confirmed") };
        setup.apiBaseURL = baseUrl();
        setup.session = &network();
        backend = std::make_unique<account::BackendStore>(std::move(setup));
        return *backend;
    }

    SettingsWindow *open()
    {
        SettingsServices s;
        s.backend = backend.get();
        s.cameras = [] { return QList<capture::CaptureDevice> {}; };
        s.microphones = s.cameras;
        s.network = &network();
        s.deepLink = &router;
        s.opener = &opener;
        window = SettingsWindow::present(nullptr, s);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.data()));
        window->showPage(SettingsPage::workspace);
        return window;
    }

    app::RecordingAnalyticsSink analytics;
    app::AppAnalytics::ScopedSink sink { analytics };
    agent::KovaDeepLink router;
    test::RecordingOpener opener;
    std::unique_ptr<account::BackendStore> backend;
};

} // namespace

TEST_P(UiHostedWorkspace, TheTeamsAdminSeesTheTeamItsCreatorsAndItsPendingInvitation)
{
    // The owner has invited someone before the admin looks (with the client alone: a
    // store here would leave its choice of workspace in this home's preferences).
    ombrix::waitFor(
        client(owner).createInvitation(team, QStringLiteral("joiner@example.com"), QStringLiteral("member"), false));

    account::BackendStore &app = stack();
    ombrix::waitFor(app.signIn(admin.email, QStringLiteral("horse-battery-1")));
    ASSERT_TRUE(app.auth().status().is(account::AuthStore::Status::Kind::signedIn));
    ASSERT_EQ(app.team().teamCount(), 2);

    open();
    // Two workspaces: the switcher, on the personal one until the admin chooses.
    auto *switcher = child<QComboBox>(QStringLiteral("settings.workspace.switcher"));
    ASSERT_TRUE(switcher);
    EXPECT_TRUE(shown(QStringLiteral("settings.workspace.switcher")));
    ASSERT_EQ(switcher->count(), 2);
    EXPECT_EQ(switcher->itemText(0), QStringLiteral("Personal workspace"));
    EXPECT_EQ(switcher->itemText(1), QStringLiteral("Studio"));
    EXPECT_EQ(text(QStringLiteral("settings.workspace.badge")), QStringLiteral("Personal"));

    // The admin picks the team as a user does; the store reloads it from the service.
    const int studio = switcher->findData(team);
    ASSERT_EQ(studio, 1);
    switcher->setCurrentIndex(studio);
    Q_EMIT switcher->activated(studio);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return app.team().usage() && app.team().members().size() == 3 && !app.team().invitations().isEmpty()
                && SettingsWindow::teamReloadsRunning() == 0;
        },
        kServiceWait));
    QCoreApplication::processEvents();

    EXPECT_EQ(switcher->currentText(), QStringLiteral("Studio"));
    EXPECT_EQ(text(QStringLiteral("settings.workspace.badge")), QStringLiteral("Admin"));
    EXPECT_FALSE(shown(QStringLiteral("settings.workspace.caption")));
    ASSERT_TRUE(shown(QStringLiteral("settings.workspace.sharing")));
    child<Disclosure>(QStringLiteral("settings.workspace.sharing"))->setExpanded(true);
    QCoreApplication::processEvents();
    // The owner, the admin and the member are the team's three creators.
    EXPECT_EQ(text(QStringLiteral("settings.workspace.creators")), QStringLiteral("Creators: 3"));
    EXPECT_EQ(text(QStringLiteral("settings.workspace.pendingInvites")), QStringLiteral("Pending invites: 1"));
    EXPECT_EQ(text(QStringLiteral("settings.workspace.pendingBadge")), QStringLiteral("1 pending"));
    ASSERT_TRUE(shown(QStringLiteral("settings.workspace.invites")));
    EXPECT_EQ(text(QStringLiteral("settings.workspace.invite.email")), QStringLiteral("joiner@example.com"));
    EXPECT_TRUE(shown(QStringLiteral("settings.workspace.createLink")));
    EXPECT_TRUE(shown(QStringLiteral("settings.workspace.token")));

    // What the store read for the section: each member with their role, as the service has them.
    QStringList roles;
    for (const api::KovaTeamMember &m : app.team().members())
        roles << (m.profile ? m.profile->email.value_or(QString()) : QString()) + QLatin1Char(':') + m.role;
    EXPECT_EQ(roles,
        (QStringList { QStringLiteral("owner@example.com:owner"), QStringLiteral("admin@example.com:admin"),
            QStringLiteral("member@example.com:member") }));

    test::saveScreenshot(window, QStringLiteral("settings-workspace-hosted-team"));
}

INSTANTIATE_TEST_SUITE_P(Engines, UiHostedWorkspace, ::testing::Values(ombrix::test::TestEngine::SQLite),
    [](const auto &engine) { return ombrix::test::testEngineName(engine.param); });
