/*
 * Runs a real service process for each test, on the SQLite or PostgreSQL engine the test parameter
 * names, and gives tests several ways at it. SetUp starts the process, and everything else needs
 * it running. Accounts come from sign-ups over HTTP, teams from the service's own command line,
 * and calls go through either a typed client or a raw request. Tests can also open the service's
 * database and read its key directly, beside the running process. The team fixture builds on this
 * with four accounts and one team.
 */
#include "HostedServiceFixture.h"

#include "foundation/Async.h"
#include "server/config/ServerConfig.h"

namespace ombrix::test {

void HostedServiceTest::SetUp()
{
    // The skip returns from here, so the server pointer is never set; a derived SetUp has to check
    // for that itself.
    if (GetParam() == TestEngine::PostgreSQL && !OmbrixServerProcess::postgresAvailable())
        GTEST_SKIP() << TestDatabase::unavailableReason(GetParam()).toStdString();
    OmbrixServerProcess::Options options;
    options.database = GetParam() == TestEngine::SQLite ? OmbrixServerProcess::Database::SQLite
                                                        : OmbrixServerProcess::Database::PostgreSQL;
    m_server = std::make_unique<OmbrixServerProcess>(options);
    ASSERT_TRUE(m_server->start()) << m_server->failure().toStdString();
}

void HostedServiceTest::TearDown()
{
    // googletest calls TearDown after a skipped or failed SetUp too, so nothing here may assume a
    // server or a database. The database is null unless the test asked for it, and this thread's
    // connection is closed while the object that owns it still exists.
    m_clients.clear();
    if (m_database)
        m_database->closeThreadConnection();
    m_database.reset();
}

HostedServiceTest::Account HostedServiceTest::signUp(const QString &email)
{
    const QString base = baseUrl().toString();
    const account::SupabaseAuthClient auth(
        { base, QString::fromLatin1(server::config::kDefaultAnonKey), base + QStringLiteral("/auth/confirmed") },
        &m_network);
    const account::SupabaseSignUpResult result = ombrix::waitFor(auth.signUp(email, QStringLiteral("horse-battery-1")));
    const auto *session = std::get_if<account::SupabaseAuthSession>(&result);
    // The failure recorded here does not stop the caller, which goes on with an account whose
    // fields are all empty.
    if (!session) {
        ADD_FAILURE() << "the sign-up of " << email.toStdString() << " gave no session";
        return {};
    }
    return { session->user.id, email, session->accessToken, session->refreshToken };
}

void HostedServiceTest::signOut(const Account &account)
{
    const QString base = baseUrl().toString();
    const account::SupabaseAuthClient auth(
        { base, QString::fromLatin1(server::config::kDefaultAnonKey), base + QStringLiteral("/auth/confirmed") },
        &m_network);
    ombrix::waitFor(auth.signOut(account.accessToken));
}

std::unique_ptr<api::RemoteAPIClient> HostedServiceTest::clientWithToken(std::optional<QString> token)
{
    // The callback ignores its argument and gives the same token each time, so a client made with
    // an expired or missing token keeps it.
    return std::make_unique<api::RemoteAPIClient>(
        baseUrl(), &m_network, [token](bool) -> QCoro::Task<std::optional<QString>> { co_return token; });
}

api::RemoteAPIClient &HostedServiceTest::client(const Account &account)
{
    // The fixture owns the client until TearDown. Each sits behind its own pointer, so references
    // handed out earlier stay valid when the vector grows.
    m_clients.push_back(clientWithToken(account.accessToken));
    return *m_clients.back();
}

QString HostedServiceTest::command(const QStringList &arguments)
{
    const OmbrixServerProcess::CommandResult result = m_server->runCommand(arguments);
    EXPECT_EQ(result.exitCode, 0) << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                                  << result.standardError.toStdString();
    return result.standardOutput;
}

QString HostedServiceTest::createTeam(const QString &name, const QString &ownerEmail)
{
    const QString out
        = command({ QStringLiteral("teams"), QStringLiteral("create"), name, QStringLiteral("--owner"), ownerEmail });
    // The team's id is the text before the first tab: "42\tStudio\n" gives "42". Without a tab the
    // whole output is taken, less its outer whitespace.
    return out.section(QLatin1Char('\t'), 0, 0).trimmed();
}

void HostedServiceTest::addMember(const QString &team, const QString &email, const QString &role)
{
    command({ QStringLiteral("teams"), QStringLiteral("add-member"), team, email, QStringLiteral("--role"), role });
}

server::store::Database &HostedServiceTest::database()
{
    // Opened on first use and kept for the rest of the test.
    if (!m_database) {
        const QString spec = m_server->databaseArgument();
        m_database = std::make_unique<server::store::Database>(GetParam() == TestEngine::SQLite
                ? server::store::DatabaseLocation::sqlite(spec)
                : server::store::DatabaseLocation::postgres(spec));
    }
    return *m_database;
}

server::crypto::SecretKey HostedServiceTest::secretKey() const
{
    auto key = server::config::loadOrCreateSecretKey(m_server->dataFolder() + QStringLiteral("/secret.key"));
    // A key must be returned even on failure, so a fresh one stands in; the test has already been
    // marked failed.
    if (!std::holds_alternative<QByteArray>(key)) {
        ADD_FAILURE() << "the service's key cannot be read";
        return server::crypto::SecretKey::generate();
    }
    return server::crypto::SecretKey::fromBytes(std::get<QByteArray>(key));
}

api::HttpResponse HostedServiceTest::request(const QByteArray &method, const QString &pathAndQuery,
    const std::optional<QString> &token, const QByteArray &jsonBody)
{
    api::HttpRequest request;
    request.method = method;
    request.url = QUrl(baseUrl().toString() + pathAndQuery, QUrl::StrictMode);
    request.setHeader("Accept", "application/json");
    // No token sends no Authorization header at all, while an empty one still sends "Bearer " with
    // nothing after it.
    if (token)
        request.setHeader("Authorization", "Bearer " + token->toLatin1());
    if (!jsonBody.isEmpty()) {
        request.setHeader("Content-Type", "application/json");
        request.body = api::HttpBody::bytes(jsonBody);
    }
    return ombrix::waitFor(api::sendHttp(m_network, request));
}

void HostedTeamTest::SetUp()
{
    HostedServiceTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the sign-ups would use a server that is not there.
    if (IsSkipped() || HasFatalFailure())
        return;
    owner = signUp(QStringLiteral("owner@example.com"));
    admin = signUp(QStringLiteral("admin@example.com"));
    member = signUp(QStringLiteral("member@example.com"));
    outsider = signUp(QStringLiteral("outsider@example.com"));
    team = createTeam(QStringLiteral("Studio"), owner.email);
    addMember(team, admin.email, QStringLiteral("admin"));
    addMember(team, member.email, QStringLiteral("member"));
}

} // namespace ombrix::test
