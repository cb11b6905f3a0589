// The app's own team and connection clients (RemoteAPIClient, TeamStore,
// ConnectionsStore) against a real ombrix-server, on SQLite and on PostgreSQL.
#include "HostedServiceFixture.h"

#include "account/ConnectionsStore.h"
#include "account/TeamStore.h"
#include "foundation/Async.h"
#include "server/crypto/Crypto.h"
#include "server/store/Connections.h"
#include "server/store/Invitations.h"
#include "server/store/ShareActivity.h"
#include "server/store/Shares.h"
#include "server/store/Teams.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

using namespace ombrix;
using account::ConnectionsStore;
using account::TeamStore;
using api::RemoteAPIError;

namespace {

class TeamClientTest : public test::HostedTeamTest {
protected:
    // What a call failed with, as the app words it; empty when it did not fail.
    template <typename T> static QString failureOf(QCoro::Task<T> task)
    {
        try {
            ombrix::waitFor(std::move(task));
        } catch (const RemoteAPIError &error) {
            return error.userMessage();
        }
        return {};
    }
};

} // namespace

TEST_P(TeamClientTest, TheTeamStoreShowsTheWorkspacesAndWhatEachRoleMaySee)
{
    TeamStore forMember(client(member));
    ombrix::waitFor(forMember.loadTeams());
    ASSERT_EQ(forMember.loadState(), TeamStore::LoadState::loaded());
    ASSERT_EQ(forMember.teamCount(), 2);
    // The personal workspace first, and current until another is chosen.
    const api::KovaTeam personal = forMember.teams().at(0);
    EXPECT_TRUE(personal.isPersonal.value_or(false));
    EXPECT_EQ(personal.role, QStringLiteral("owner"));
    EXPECT_EQ(forMember.currentTeamID(), personal.id);
    const api::KovaTeam studio = forMember.teams().at(1);
    EXPECT_EQ(studio.id, team);
    EXPECT_EQ(studio.name, QStringLiteral("Studio"));
    EXPECT_EQ(studio.isPersonal, false);
    EXPECT_EQ(studio.role, QStringLiteral("member"));
    EXPECT_TRUE(studio.joinedAt);

    forMember.selectTeam(team);
    ombrix::waitFor(forMember.refreshCurrentTeam());
    EXPECT_FALSE(forMember.canManageCurrentTeam());
    ASSERT_EQ(forMember.members().size(), 3);
    QStringList roles;
    for (const api::KovaTeamMember &m : forMember.members()) {
        ASSERT_TRUE(m.profile);
        EXPECT_EQ(m.profile->id, m.userId);
        roles << m.profile->email.value_or(QString()) + QLatin1Char(':') + m.role;
    }
    EXPECT_EQ(roles,
        (QStringList { QStringLiteral("owner@example.com:owner"), QStringLiteral("admin@example.com:admin"),
            QStringLiteral("member@example.com:member") }));
    // A member's default team is their personal one.
    EXPECT_EQ(forMember.members().at(2).profile->defaultTeamId, personal.id);
    EXPECT_EQ(forMember.usage(), (api::KovaTeamUsage { team, 3, 0 }));
    EXPECT_EQ(forMember.libraryLoadState(), TeamStore::LoadState::loaded());
    EXPECT_TRUE(forMember.libraryItems().isEmpty());
    // A member is not asked for the invitations, and would be refused them.
    EXPECT_EQ(failureOf(client(member).fetchInvitations(team)),
        QStringLiteral("API error (403): Only the team's owners and admins may manage its invitations."));

    TeamStore forAdmin(client(admin));
    ombrix::waitFor(forAdmin.loadTeams());
    forAdmin.selectTeam(team);
    EXPECT_TRUE(forAdmin.canManageCurrentTeam());
    ombrix::waitFor(forAdmin.invite(QStringLiteral("new@example.com"), QStringLiteral("member"), false));
    EXPECT_EQ(forAdmin.invitations().size(), 1);

    // Someone outside the team sees only their own workspace and is refused the team's.
    TeamStore forOutsider(client(outsider));
    ombrix::waitFor(forOutsider.loadTeams());
    EXPECT_EQ(forOutsider.teamCount(), 1);
    EXPECT_EQ(failureOf(client(outsider).fetchTeamMembers(team)),
        QStringLiteral("API error (403): You are not a member of this team."));
    EXPECT_EQ(failureOf(client(outsider).fetchTeamUsage(QStringLiteral("no-such-team"))),
        QStringLiteral("API error (404): No team has this id."));
}

TEST_P(TeamClientTest, AnInvitationIsMadeListedRevokedAndAcceptedByItsAddressOnly)
{
    TeamStore forAdmin(client(admin));
    ombrix::waitFor(forAdmin.loadTeams());
    forAdmin.selectTeam(team);
    const api::KovaInvitation invitation
        = ombrix::waitFor(forAdmin.invite(QStringLiteral("joiner@example.com"), QStringLiteral("member"), false));
    const api::KovaInvitation withdrawn
        = ombrix::waitFor(forAdmin.invite(QStringLiteral("withdrawn@example.com"), QStringLiteral("member"), false));
    EXPECT_EQ(invitation.teamId, team);
    EXPECT_EQ(invitation.role, QStringLiteral("member"));
    EXPECT_FALSE(invitation.acceptedAt);
    // The link is the service's invitation page, which the app's token field reads too.
    const QUrl link = invitation.inviteURL();
    EXPECT_EQ(link.toString(QUrl::RemoveQuery), baseUrl().toString() + QStringLiteral("/invite"));
    EXPECT_EQ(QUrlQuery(link).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), invitation.token);
    ASSERT_EQ(forAdmin.invitations().size(), 2);
    ombrix::waitFor(forAdmin.loadUsage());
    EXPECT_EQ(forAdmin.usage()->pendingInvites, 2);

    // The page opens the app's link, with the token and the address.
    const api::HttpResponse page = request("GET", link.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority), {});
    EXPECT_EQ(page.status, 200);
    const QString html = QString::fromUtf8(page.body);
    EXPECT_TRUE(html.contains(QStringLiteral("Join Studio on Ombrix"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("ombrix://invite?token=%1&amp;email=joiner%40example.com")
                                  .arg(QString::fromLatin1(QUrl::toPercentEncoding(invitation.token)))))
        << html.toStdString();

    ombrix::waitFor(client(admin).revokeInvitation(team, withdrawn.id));
    ombrix::waitFor(forAdmin.loadInvitations());
    ASSERT_EQ(forAdmin.invitations().size(), 1);
    EXPECT_EQ(forAdmin.invitations().first().id, invitation.id);
    // A status-only call: the refusal's sentence is not the app's to show.
    EXPECT_EQ(failureOf(client(member).revokeInvitation(team, invitation.id)), QStringLiteral("API error (403): "));
    EXPECT_EQ(failureOf(client(admin).revokeInvitation(team, QStringLiteral("no-such-invitation"))),
        QStringLiteral("API error (404): "));

    // The wrong account is refused; the invited one (in any letter case) joins.
    EXPECT_EQ(failureOf(client(outsider).acceptInvitation(invitation.token)),
        QStringLiteral("API error (403): This invitation was sent to another address."));
    const Account joiner = signUp(QStringLiteral("Joiner@Example.com"));
    const api::KovaTeam joined = ombrix::waitFor(client(joiner).acceptInvitation(invitation.token));
    EXPECT_EQ(joined.id, team);
    EXPECT_EQ(joined.name, QStringLiteral("Studio"));
    EXPECT_EQ(joined.role, QStringLiteral("member"));
    TeamStore forJoiner(client(joiner));
    ombrix::waitFor(forJoiner.loadTeams());
    forJoiner.selectTeam(joined.id);
    EXPECT_EQ(forJoiner.currentTeamID(), team);

    const Account late = signUp(QStringLiteral("withdrawn@example.com"));
    EXPECT_EQ(failureOf(client(late).acceptInvitation(withdrawn.token)),
        QStringLiteral("API error (410): This invitation has expired."));
    EXPECT_EQ(failureOf(client(late).acceptInvitation(QStringLiteral("no-such-token"))),
        QStringLiteral("API error (404): No invitation has this token."));
    EXPECT_EQ(request("GET", QStringLiteral("/invite/") + withdrawn.token, {}).status, 410);
    ombrix::waitFor(forAdmin.loadUsage());
    EXPECT_EQ(forAdmin.usage(), (api::KovaTeamUsage { team, 4, 0 }));
}

TEST_P(TeamClientTest, ALibraryOf250SharesComesInPagesNewestFirstWithItsCounts)
{
    namespace store = server::store;
    const QString personal
        = ombrix::waitFor(client(owner).fetchTeamMembers(team)).first().profile->defaultTeamId.value();
    database().write([&](store::Connection &link) {
        store::Shares shares(link);
        const auto add = [&](int i, const std::optional<QString> &teamId, const QString &by,
                             const std::optional<QString> &replyTo = std::nullopt) {
            const QString id = QStringLiteral("share-%1").arg(i, 3, 10, QLatin1Char('0'));
            shares.insertVideo({ QStringLiteral("video-%1").arg(i), by, teamId, QStringLiteral("Take %1").arg(i),
                10.0 + i, 1920, 1080, 60.0, QStringLiteral("import"), QStringLiteral("web1080"), 1000 + i, 1000 + i });
            shares.insertShare({ id, QStringLiteral("token%1").arg(i), QStringLiteral("video-%1").arg(i), by, teamId,
                i % 3 == 0 ? QStringLiteral("edit") : QStringLiteral("view"), replyTo,
                QStringLiteral("media/%1/video.mp4").arg(i), {}, {}, 1, 1'700'000'000'000 + i * 1000,
                1'700'000'000'000 + i * 1000 });
        };
        for (int i = 0; i < 250; ++i)
            add(i, team, i % 2 ? admin.id : member.id);
        // Shares of other teams or of none are not the team's.
        add(250, personal, owner.id, QStringLiteral("share-249"));
        add(251, std::nullopt, owner.id, QStringLiteral("share-249"));
        store::ShareActivity activity(link);
        activity.recordView(QStringLiteral("share-249"), QStringLiteral("viewer-a"), 1'800'000'000'000);
        activity.recordView(QStringLiteral("share-249"), QStringLiteral("viewer-a"), 1'800'000'001'000);
        activity.recordView(QStringLiteral("share-249"), QStringLiteral("viewer-b"), 1'800'000'002'000);
        activity.addWatchTime(QStringLiteral("share-249"), QStringLiteral("viewer-a"), 10, 1'800'000'003'000);
        activity.addWatchTime(QStringLiteral("share-249"), QStringLiteral("viewer-b"), 4.5, 1'800'000'004'000);
        activity.addComment({ QStringLiteral("c1"), QStringLiteral("share-249"), QStringLiteral("Ann"),
            QStringLiteral("Nice"), 1'800'000'005'000 });
    });

    TeamStore forMember(client(member));
    ombrix::waitFor(forMember.loadTeams());
    forMember.selectTeam(team);
    ombrix::waitFor(forMember.loadLibrary());
    ASSERT_EQ(forMember.libraryLoadState(), TeamStore::LoadState::loaded());
    const QList<api::KovaTeamLibraryItem> items = forMember.libraryItems();
    ASSERT_EQ(items.size(), 250);
    QSet<QString> seen;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const api::KovaTeamLibraryItem &item = items[i];
        EXPECT_EQ(item.shareId, QStringLiteral("share-%1").arg(249 - i, 3, 10, QLatin1Char('0')));
        EXPECT_EQ(item.teamId, team);
        seen.insert(item.shareId);
    }
    EXPECT_EQ(seen.size(), 250);

    const api::KovaTeamLibraryItem &newest = items.first();
    EXPECT_EQ(newest.videoId, QStringLiteral("video-249"));
    EXPECT_EQ(newest.title, QStringLiteral("Take 249"));
    EXPECT_EQ(newest.durationSeconds, 259.0);
    EXPECT_EQ(newest.ownerId, admin.id);
    EXPECT_EQ(newest.ownerEmail, admin.email);
    EXPECT_EQ(newest.shareToken, QStringLiteral("token249"));
    EXPECT_EQ(newest.shareUrl, baseUrl().toString() + QStringLiteral("/s/token249"));
    EXPECT_EQ(newest.sharePermission, QStringLiteral("edit"));
    EXPECT_EQ(newest.sharedAt, QStringLiteral("2023-11-14T22:17:29.000Z"));
    EXPECT_TRUE(newest.videoUrl && newest.videoUrl->startsWith(baseUrl().toString() + QLatin1Char('/')));
    EXPECT_EQ(newest.shareViewCount, 3);
    EXPECT_EQ(newest.uniqueViewers, 2);
    EXPECT_EQ(newest.totalWatchSeconds, 14.5);
    EXPECT_EQ(newest.maxWatchSeconds, 10);
    EXPECT_EQ(newest.lastViewedAt, QStringLiteral("2027-01-15T08:00:04.000Z"));
    EXPECT_EQ(newest.commentsCount, 1);
    EXPECT_EQ(newest.repliesCount, 2);
    EXPECT_EQ(newest.reactionsCount, 0);
    EXPECT_EQ(items.last().shareViewCount, 0);
    EXPECT_FALSE(items.last().lastViewedAt);

    // A page asked on its own is the same slice; pages are 100 at the most.
    const api::HttpResponse page
        = request("GET", QStringLiteral("/teams/%1/library?limit=100&offset=200").arg(team), member.accessToken);
    ASSERT_EQ(page.status, 200);
    const auto decoded = api::RemoteAPIClient::decodeBody<QList<api::KovaTeamLibraryItem>>(page.body);
    EXPECT_EQ(decoded, items.mid(200));
    for (const QString &query :
        { QStringLiteral("limit=101&offset=0"), QStringLiteral("limit=100&offset=-1"), QStringLiteral("limit=ten") })
        EXPECT_EQ(
            request("GET", QStringLiteral("/teams/%1/library?").arg(team) + query, member.accessToken).status, 400)
            << query.toStdString();
    EXPECT_EQ(failureOf(client(outsider).fetchTeamLibrary(team)),
        QStringLiteral("API error (403): You are not a member of this team."));
}

TEST_P(TeamClientTest, TheConnectionsStoreListsAndRemovesTheUsersConnections)
{
    {
        server::store::Connection link = database().connection();
        server::store::Connections(link).save({ owner.id, QStringLiteral("twitter"), QStringLiteral("4242"),
            QStringLiteral("ombrixer"), { QStringLiteral("tweet.write"), QStringLiteral("media.write") }, std::nullopt,
            1'700'000'000'000, 1'700'000'100'000 });
    }
    ConnectionsStore mine(client(owner));
    ombrix::waitFor(mine.load());
    ASSERT_EQ(mine.loadState(), ConnectionsStore::LoadState::loaded());
    ASSERT_EQ(mine.connectionCount(), 1);
    EXPECT_TRUE(mine.isTwitterConnected());
    EXPECT_EQ(mine.connections().first(),
        (api::KovaConnection { QStringLiteral("twitter"), QStringLiteral("4242"), QStringLiteral("ombrixer"),
            { QStringLiteral("tweet.write"), QStringLiteral("media.write") },
            QStringLiteral("2023-11-14T22:13:20.000Z"), QStringLiteral("2023-11-14T22:15:00.000Z") }));

    // Another user's list holds nothing of it.
    ConnectionsStore theirs(client(member));
    ombrix::waitFor(theirs.load());
    EXPECT_EQ(theirs.connectionCount(), 0);

    ombrix::waitFor(mine.disconnect(QStringLiteral("twitter")));
    EXPECT_FALSE(mine.lastError());
    EXPECT_EQ(mine.connectionCount(), 0);
    ombrix::waitFor(mine.disconnect(QStringLiteral("twitter")));
    EXPECT_EQ(mine.lastError(), QStringLiteral("API error (404): "));
}

TEST_P(TeamClientTest, IdsWithReservedCharactersReachTheirRows)
{
    const QString oddTeam = QStringLiteral("team/with?reserved#chars %2F & more");
    const QString oddInvitation = QStringLiteral("inv/?#%");
    const QString oddProvider = QStringLiteral("x/y?z#%");
    {
        namespace store = server::store;
        store::Connection link = database().connection();
        store::Teams(link).insert({ oddTeam, QStringLiteral("Odd"), QStringLiteral("odd"), std::nullopt, 1 });
        store::Teams(link).setMember(oddTeam, owner.id, QStringLiteral("owner"), 2);
        store::InvitationRow row;
        row.id = oddInvitation;
        row.teamId = oddTeam;
        row.email = QStringLiteral("odd@example.com");
        row.role = QStringLiteral("member");
        const QByteArray token = "odd-token";
        row.tokenHash = server::crypto::sha256Hex(token);
        row.tokenSealed = server::crypto::base64Url(secretKey().seal(token, "invitation:" + oddInvitation.toUtf8()));
        row.createdAt = 3;
        row.expiresAt = 4'000'000'000'000;
        store::Invitations(link).insert(row);
        store::Connections(link).save({ owner.id, oddProvider, {}, {}, {}, {}, 5, 6 });
    }
    api::RemoteAPIClient &api = client(owner);
    const QList<api::KovaTeamMember> members = ombrix::waitFor(api.fetchTeamMembers(oddTeam));
    ASSERT_EQ(members.size(), 1);
    EXPECT_EQ(members.first().teamId, oddTeam);
    EXPECT_EQ(ombrix::waitFor(api.fetchTeamUsage(oddTeam)), (api::KovaTeamUsage { oddTeam, 1, 1 }));
    const QList<api::KovaInvitation> invitations = ombrix::waitFor(api.fetchInvitations(oddTeam));
    ASSERT_EQ(invitations.size(), 1);
    EXPECT_EQ(invitations.first().token, QStringLiteral("odd-token"));
    ombrix::waitFor(api.revokeInvitation(oddTeam, oddInvitation));
    EXPECT_TRUE(ombrix::waitFor(api.fetchInvitations(oddTeam)).isEmpty());
    ombrix::waitFor(api.removeConnection(oddProvider));
    EXPECT_TRUE(ombrix::waitFor(api.fetchConnections()).isEmpty());
    // The same ids with one character less are no rows.
    EXPECT_EQ(
        failureOf(api.fetchTeamMembers(oddTeam.chopped(1))), QStringLiteral("API error (404): No team has this id."));
}

INSTANTIATE_TEST_SUITE_P(Engines, TeamClientTest, ::testing::ValuesIn(ombrix::test::allTestEngines()),
    [](const auto &engine) { return ombrix::test::testEngineName(engine.param); });
