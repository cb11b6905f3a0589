// The team rules on a real database with a clock the test steps: who may read and
// manage a team, and the life of an invitation.
#include "StoreTestSupport.h"

#include "server/auth/Accounts.h"
#include "server/crypto/PasswordHasher.h"
#include "server/http/HttpError.h"
#include "server/store/Database.h"
#include "server/teams/TeamService.h"

#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>
#include <functional>

using namespace ombrix::server;
namespace records = ombrix::records;
using ombrix::test::TestDatabase;
using ombrix::test::TestEngine;

namespace {

// Exercises the team service against each engine of allTestEngines, with accounts and service
// built over one database and one hand-moved clock in milliseconds. SetUp migrates the database,
// creates five users and puts three of them in a team. Tests then name users by short words, which
// id and user turn into the account id and the address. Calls expected to fail go through refusal,
// which turns the thrown HttpError into a status and a sentence that can be compared.
constexpr qint64 kDay = 24ll * 3600 * 1000;

// GoogleTest builds a new fixture for each test and engine, so neither the clock nor the team
// carries over from one test to the next.
class TeamServiceTest : public ::testing::TestWithParam<TestEngine> {
protected:
    void SetUp() override
    {
        // A null result means the engine cannot be used here, and the test is skipped with the
        // reason.
        m_test = TestDatabase::make(GetParam());
        if (!m_test)
            GTEST_SKIP() << TestDatabase::unavailableReason(GetParam()).toStdString();
        m_database = std::make_unique<store::Database>(ombrix::test::locationOf(*m_test));
        // The tables must exist before the accounts and the team are created below.
        m_database->migrate();
        // Accounts and service read the same m_now on each call, so one step of it moves time for
        // both.
        m_accounts = std::make_unique<auth::Accounts>(*m_database, m_hasher, [this] { return m_now.load(); });
        m_service = std::make_unique<teams::TeamService>(
            *m_database, crypto::SecretKey::generate(), [] { return QStringLiteral("https://ombrix.example.org"); },
            teams::TeamService::VideoUrl {}, teams::TeamSettings {}, [this] { return m_now.load(); });
        // The outsider and the invitee get an account but no place in the team.
        for (const char *name : { "owner", "admin", "member", "outsider", "invitee" })
            m_users[QLatin1String(name)] = m_accounts->create(user(name), QStringLiteral("password-1"), true).id;
        // The team starts with three members: the owner named at creation, then the admin and the
        // member.
        m_team = m_accounts->createTeam(QStringLiteral("Studio"), std::nullopt, user("owner")).id;
        m_accounts->addMember(m_team, user("admin"), QStringLiteral("admin"));
        m_accounts->addMember(m_team, user("member"), QStringLiteral("member"));
    }
    void TearDown() override
    {
        // TearDown runs after a skipped SetUp too, when there is no database yet.
        if (m_database)
            m_database->closeThreadConnection();
    }

    static QString user(const char *name) { return QLatin1String(name) + QStringLiteral("@example.com"); }
    // An unknown name gives an empty id rather than a failure, so a misspelt name would act as an
    // unknown caller.
    QString id(const char *name) const { return m_users.value(QLatin1String(name)); }

    // The status and sentence of what `call` threw; 0 when it did not throw.
    static std::pair<int, std::string> refusal(const std::function<void()> &call)
    {
        // Only HttpError is turned into a result. Another exception passes through and fails the
        // test.
        try {
            call();
        } catch (const http::HttpError &error) {
            return { error.status(), error.sentence() };
        }
        return { 0, {} };
    }

    // Invites into the fixture's team on behalf of a named user. The address is passed on as
    // written, so tests can vary its letter case.
    records::KovaInvitation invite(const char *by, const QString &email, const QString &role = QStringLiteral("member"))
    {
        return m_service->invite(id(by), m_team, { email, role, false });
    }

    // Members are destroyed in reverse order: the service and the accounts go before the database
    // they were built over, and that goes before the test database behind it.
    std::unique_ptr<TestDatabase> m_test;
    std::unique_ptr<store::Database> m_database;
    // The minimal cost keeps the five password hashes of each SetUp quick.
    crypto::PasswordHasher m_hasher { crypto::PasswordCost::minimal() };
    std::unique_ptr<auth::Accounts> m_accounts;
    std::unique_ptr<teams::TeamService> m_service;
    // This instant is 2027-01-15T08:00:00Z, from which the expiry dates in the tests are counted.
    std::atomic<qint64> m_now { 1'800'000'000'000 };
    QHash<QString, QString> m_users;
    QString m_team;
};

} // namespace

TEST_P(TeamServiceTest, WhoMayReadAndManageATeam)
{
    using Call = std::function<void(teams::TeamService &, const QString &caller, const QString &team)>;
    // The call takes caller and team as arguments, so one action can be tried by four users and on
    // a team that does not exist.
    struct Case {
        const char *name;
        Call call;
        int member; // what a plain member gets: 0 allowed, else the status
    };
    // Created before the table because the revoke row captures its id by value.
    const QString pending = invite("owner", QStringLiteral("pending@example.com")).id;
    const std::vector<Case> cases {
        { "usage", [](teams::TeamService &s, const QString &c, const QString &t) { s.usage(c, t); }, 0 },
        { "members", [](teams::TeamService &s, const QString &c, const QString &t) { s.members(c, t); }, 0 },
        { "invitations", [](teams::TeamService &s, const QString &c, const QString &t) { s.invitations(c, t); }, 403 },
        { "invite",
            [](teams::TeamService &s, const QString &c, const QString &t) {
                s.invite(c, t, { QStringLiteral("new@example.com"), QStringLiteral("member"), false });
            },
            403 },
        { "revoke", [pending](teams::TeamService &s, const QString &c, const QString &t) { s.revoke(c, t, pending); },
            403 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows run for owner and admin in turn on the same data. The admin thus repeats an
        // invitation the owner has just made and revokes one already revoked, and neither repeat
        // is refused.
        EXPECT_EQ(refusal([&] { c.call(*m_service, id("owner"), m_team); }).first, 0);
        EXPECT_EQ(refusal([&] { c.call(*m_service, id("admin"), m_team); }).first, 0);
        EXPECT_EQ(refusal([&] { c.call(*m_service, id("member"), m_team); }).first, c.member);
        EXPECT_EQ(refusal([&] { c.call(*m_service, id("outsider"), m_team); }).first, 403);
        // An unknown team is 404, while a known team the caller is not in is 403.
        EXPECT_EQ(refusal([&] { c.call(*m_service, id("owner"), QStringLiteral("no-such-team")); }).first, 404);
    }

    // Roles an inviter may give, and a personal workspace, which takes nobody.
    EXPECT_EQ(
        refusal([&] { invite("admin", QStringLiteral("boss@example.com"), QStringLiteral("owner")); }).first, 403);
    // The same request succeeds from an owner, so the refusal above depends on the inviter's own
    // role.
    EXPECT_EQ(
        invite("owner", QStringLiteral("boss@example.com"), QStringLiteral("owner")).role, QStringLiteral("owner"));
    // Role names are case-sensitive: "Admin" is a malformed request (400), not a forbidden one
    // (403).
    EXPECT_EQ(refusal([&] { invite("owner", QStringLiteral("x@example.com"), QStringLiteral("Admin")); }).first, 400);
    EXPECT_EQ(refusal([&] { invite("owner", QStringLiteral("not an address")); }).first, 400);
    // Someone already in the team is a conflict, and the sentence names the address.
    EXPECT_EQ(refusal([&] { invite("owner", user("member")); }),
        std::pair(409, std::string("member@example.com is a member of this team already.")));
    // Relies on the personal workspace coming before Studio in the owner's list. Its own owner is
    // refused there too.
    const QString personal = m_service->teams(id("owner")).first().id;
    EXPECT_EQ(refusal([&] {
        m_service->invite(id("owner"), personal, { QStringLiteral("x@example.com"), QStringLiteral("member"), false });
    }).first,
        403);
}

TEST_P(TeamServiceTest, AnInvitationLivesUntilItIsAcceptedRevokedOrTooOld)
{
    // Mixed case on purpose: the lower-case spelling further down must find this same invitation.
    const records::KovaInvitation first = invite("admin", QStringLiteral("Invitee@Example.com"));
    EXPECT_EQ(first.inviteURLString, QStringLiteral("https://ombrix.example.org/invite?token=") + first.token);
    // Seven days after the clock's start of 2027-01-15T08:00:00Z.
    EXPECT_EQ(first.expiresAt, QStringLiteral("2027-01-22T08:00:00.000Z"));
    EXPECT_EQ(m_service->usage(id("member"), m_team).pendingInvites, 1);
    // Asking again for the address gives the same link; another role is refused.
    EXPECT_EQ(invite("owner", QStringLiteral("invitee@example.com")), first);
    EXPECT_EQ(
        refusal([&] { invite("owner", QStringLiteral("invitee@example.com"), QStringLiteral("admin")); }).first, 409);

    // Only the invited address may take it.
    EXPECT_EQ(refusal([&] { m_service->accept(id("outsider"), first.token); }),
        std::pair(403, std::string("This invitation was sent to another address.")));
    EXPECT_EQ(refusal([&] { m_service->accept(id("invitee"), QStringLiteral("no-such-token")); }).first, 404);

    const records::KovaTeam joined = m_service->accept(id("invitee"), first.token);
    EXPECT_EQ(joined.id, m_team);
    EXPECT_EQ(joined.role, QStringLiteral("member"));
    EXPECT_EQ(joined.isPersonal, false);
    // The link opened twice joins once.
    EXPECT_EQ(m_service->accept(id("invitee"), first.token), joined);
    // Owner, admin, member and now the invitee make four, and the accepted invitation no longer
    // counts as pending.
    EXPECT_EQ(m_service->usage(id("member"), m_team), (records::KovaTeamUsage { m_team, 4, 0 }));
    EXPECT_TRUE(m_service->invitations(id("owner"), m_team).isEmpty());
    // An accepted invitation is a conflict to revoke, whereas an unknown id, tried below, is 404.
    EXPECT_EQ(refusal([&] { m_service->revoke(id("owner"), m_team, first.id); }).first, 409);

    // Revoked, and too old: both gone for good.
    const records::KovaInvitation revoked = invite("owner", user("outsider"));
    // The admin revokes what the owner sent: a manager need not be the inviter.
    m_service->revoke(id("admin"), m_team, revoked.id);
    EXPECT_EQ(refusal([&] { m_service->accept(id("outsider"), revoked.token); }),
        std::pair(410, std::string("This invitation has expired.")));
    EXPECT_EQ(refusal([&] { m_service->revoke(id("owner"), m_team, QStringLiteral("no-such-id")); }).first, 404);

    const records::KovaInvitation old = invite("owner", user("outsider"));
    // A revoked invitation is not handed out again; the same address gets a new one with a new
    // token.
    EXPECT_NE(old.token, revoked.token);
    // Lands exactly on the expiry instant, which already counts as too old.
    m_now += 7 * kDay;
    EXPECT_EQ(refusal([&] { m_service->accept(id("outsider"), old.token); }).first, 410);
    // An expired invitation drops out of the count without anyone revoking it.
    EXPECT_EQ(m_service->usage(id("owner"), m_team).pendingInvites, 0);
    // The page lookup reports a state where accept would throw, and keeps a token that was once
    // valid apart from one never issued.
    EXPECT_EQ(m_service->invitationPage(old.token).state, teams::InvitationPage::State::Expired);
    EXPECT_EQ(m_service->invitationPage(QStringLiteral("nothing")).state, teams::InvitationPage::State::Unknown);
}

TEST_P(TeamServiceTest, AMemberWhoAcceptsKeepsTheRoleTheyHave)
{
    // Invited as a member, made an admin by the command line before accepting.
    const records::KovaInvitation invitation = invite("owner", user("invitee"));
    // Must come after the invitation, since inviting an existing member is refused with 409.
    m_accounts->addMember(m_team, user("invitee"), QStringLiteral("admin"));
    // Accepting does not lower the admin to the invited role of member.
    EXPECT_EQ(m_service->accept(id("invitee"), invitation.token).role, QStringLiteral("admin"));
}

TEST_P(TeamServiceTest, TheDatabaseKeepsNoInvitationTokenInTheClear)
{
    const records::KovaInvitation invitation = invite("owner", QStringLiteral("someone@example.com"));
    store::Connection link = m_database->connection();
    // Selecting all columns checks the token against each of them, whichever column might hold it.
    QSqlQuery rows = link.run("read the invitations", QStringLiteral("SELECT * FROM invitations"));
    int seen = 0;
    while (rows.next()) {
        ++seen;
        for (int column = 0; column < rows.record().count(); ++column)
            EXPECT_FALSE(rows.value(column).toString().contains(invitation.token)) << column;
    }
    // Without this count an empty table would pass, as the loop would have compared nothing.
    EXPECT_EQ(seen, 1);
    // What the owners list is the token the link carries.
    EXPECT_EQ(m_service->invitations(id("owner"), m_team).value(0).token, invitation.token);
}

// Each test runs once per engine; SetUp skips those that are unavailable.
INSTANTIATE_TEST_SUITE_P(Engines, TeamServiceTest, ::testing::ValuesIn(ombrix::test::allTestEngines()),
    [](const auto &engine) { return ombrix::test::testEngineName(engine.param); });
