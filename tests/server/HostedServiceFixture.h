#pragma once

#include "account/KeychainStore.h"
#include "account/SupabaseAuthClient.h"
#include "api/RemoteAPIClient.h"
#include "OmbrixServerProcess.h"
#include "platform/BundleInfo.h"
#include "platform/fake/InMemorySecretStore.h"
#include "server/crypto/SecretKey.h"
#include "server/store/Database.h"
#include "TempHome.h"
#include "TestDatabases.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>

#include <memory>
#include <optional>

namespace ombrix::test {

// A real ombrix-server with accounts on it, for tests of the app's hosted clients: the
// service on the engine of the test's parameter, accounts signed up through the app's
// own auth client, a hosted API client per account, the admin commands, and the
// service's database and key for seeding rows through its own repositories.
class HostedServiceTest : public ::testing::TestWithParam<TestEngine> {
protected:
    struct Account {
        QString id;
        QString email;
        QString accessToken;
        QString refreshToken;
    };

    void SetUp() override;
    void TearDown() override;

    OmbrixServerProcess &server() { return *m_server; }
    QUrl baseUrl() const { return m_server->baseUrl(); }
    QNetworkAccessManager &network() { return m_network; }

    // Signs `email` up (confirmed at once) and keeps its session.
    Account signUp(const QString &email);
    // Ends `account`'s session through the app's auth client: its token is stale.
    void signOut(const Account &account);
    // The app's hosted API client, sending `account`'s token.
    api::RemoteAPIClient &client(const Account &account);
    // The same with a token of the test's choice (none: no sign-in).
    std::unique_ptr<api::RemoteAPIClient> clientWithToken(std::optional<QString> token);

    // `ombrix-server <arguments>`; its output, with a failure when it does not end with 0.
    QString command(const QStringList &arguments);
    // `teams create NAME --owner EMAIL`: the team's id.
    QString createTeam(const QString &name, const QString &ownerEmail);
    void addMember(const QString &team, const QString &email, const QString &role);

    // The service's own database and key (rows seeded with its repositories).
    server::store::Database &database();
    server::crypto::SecretKey secretKey() const;

    // One request through the app's HTTP layer, with "Authorization: Bearer <token>"
    // when a token is given.
    api::HttpResponse request(const QByteArray &method, const QString &pathAndQuery,
        const std::optional<QString> &token, const QByteArray &jsonBody = {});

    TempHome m_home;
    platform::BundleInfo::ScopedOverride m_bundle { QVariantMap {
        { QStringLiteral("OmbrixBuildChannel"), QStringLiteral("production") } } };
    platform::InMemorySecretStore m_keyring;
    account::ScopedKeychainBackend m_installed { m_keyring };
    QNetworkAccessManager m_network;
    std::unique_ptr<OmbrixServerProcess> m_server;
    std::unique_ptr<server::store::Database> m_database;
    std::vector<std::unique_ptr<api::RemoteAPIClient>> m_clients;
};

// The same with a team on it: "Studio", owned by owner@example.com, with
// admin@example.com and member@example.com in those roles, and outsider@example.com
// in no team but their own.
class HostedTeamTest : public HostedServiceTest {
protected:
    void SetUp() override;

    Account owner, admin, member, outsider;
    QString team;
};

} // namespace ombrix::test
