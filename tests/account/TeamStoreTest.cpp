/*
 * Runs a TeamStore against a fake HTTP peer and checks what it keeps, drops and writes to
 * UserDefaults. Each test routes the peer's replies, builds the store, loads the teams to settle a
 * current team, then loads that team's members, usage, library and invitations. The current team
 * lives both in the store and under one UserDefaults key, so many checks look at both. The later
 * tests change the team or reset the store while a reply is still under way, because a reply for a
 * team that is no longer current must not show up as data of the new one.
 */
#include "account/TeamStore.h"
#include "api/RemoteAPIClient.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "TempHome.h"

#include "HostedAPIPeer.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::account;
using test::HostedAPIPeer;
using test::PeerReply;
using Kind = LoadState::Kind;

namespace {

const QString kKey = QStringLiteral("hollowpineCurrentTeamID");

// The role defaults to owner, so tests that say nothing about roles get a team whose invitations
// may be loaded.
QJsonObject team(const QString &id, const QString &role = QStringLiteral("owner"))
{
    QJsonObject t = HostedAPIPeer::sampleTeam(id);
    t.insert(QStringLiteral("role"), role);
    return t;
}

// Member order matters here: api is built from the address of peer and from network, and store is
// built from api. Destruction runs the other way, so the store goes before the client and the peer
// it talks to.
struct Fixture {
    test::TempHome home;
    HostedAPIPeer peer;
    QNetworkAccessManager network;
    bool signedIn = true;
    // The token callback reads signedIn each time it is called, so a test can flip the flag after
    // a successful load and have the next request find no token.
    api::RemoteAPIClient api { peer.baseURL(), &network, [this](bool) -> QCoro::Task<std::optional<QString>> {
                                  co_return signedIn ? std::optional<QString>(QStringLiteral("token")) : std::nullopt;
                              } };
    std::unique_ptr<TeamStore> store;

    // Kept apart from construction so that a test can seed UserDefaults and set routes before the
    // store exists.
    void make() { store = std::make_unique<TeamStore>(api); }
    void list(QJsonArray teams) { peer.route("GET", QStringLiteral("/teams"), PeerReply::json(200, teams)); }
};

} // namespace

TEST(TeamStore, LoadingTheTeamsSettlesAndStoresTheCurrentTeam)
{
    // stored is the key's value before the load and storedAfter its value afterwards, with nullopt
    // for an absent key. rewritten tells whether a change of the key must be signalled during the
    // load.
    struct Case {
        const char *name;
        std::optional<QString> stored;
        QJsonArray teams;
        std::optional<QString> current;
        std::optional<QString> storedAfter;
        bool rewritten;
    };
    // A stored ID wins if it is listed: "b" stays although "a" comes first. The ID "gone" is not
    // in the list, so the first team "a" is taken and stored. With no teams at all there is no
    // current team, and a stale key is removed, which also counts as a rewrite.
    const QList<Case> cases {
        { "stored second of two", QStringLiteral("b"), { team("a"), team("b") }, QStringLiteral("b"),
            QStringLiteral("b"), false },
        { "stored team was left", QStringLiteral("gone"), { team("a"), team("b") }, QStringLiteral("a"),
            QStringLiteral("a"), true },
        { "stored, no teams listed", QStringLiteral("gone"), {}, std::nullopt, std::nullopt, true },
        { "nothing stored, no teams", std::nullopt, {}, std::nullopt, std::nullopt, false },
        { "nothing stored, teams", std::nullopt, { team("a"), team("b") }, QStringLiteral("a"), QStringLiteral("a"),
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.stored)
            UserDefaults::standard().setString(kKey, *c.stored);
        f.list(c.teams);
        f.make();
        int writes = 0;
        // Connected after the seeding above, so only changes made by the load are counted.
        QObject::connect(&UserDefaults::standard(), &UserDefaults::changed, [&](const QString &key) {
            if (key == kKey)
                ++writes;
        });
        ombrix::waitFor(f.store->loadTeams());
        EXPECT_EQ(f.store->loadState().kind, Kind::loaded);
        EXPECT_EQ(f.store->teams().size(), c.teams.size());
        EXPECT_EQ(f.store->currentTeamID(), c.current);
        EXPECT_EQ(UserDefaults::standard().string(kKey), c.storedAfter);
        // Only whether the key was written is compared, not how often. The first case would fail
        // if the load stored an unchanged "b" again and signalled it.
        EXPECT_EQ(writes > 0, c.rewritten);
    }
}

TEST(TeamStore, ASignedOutLoadKeepsTheTeamsAndSaysWhy)
{
    Fixture f;
    f.list({ team("a") });
    f.make();
    ombrix::waitFor(f.store->loadTeams());
    // From here the token callback yields nullopt, so the second load fails while the store still
    // holds team "a" from the first.
    f.signedIn = false;
    ombrix::waitFor(f.store->loadTeams());
    EXPECT_EQ(f.store->loadState(), LoadState::error(QStringLiteral("Couldn't reach workspace right now. Try again.")));
    EXPECT_EQ(f.store->teams().size(), 1);
}

TEST(TeamStore, RefreshLoadsByRoleAndSelectingATeamClearsItsData)
{
    struct Case {
        QString role;
        bool invitations;
    };
    // The role is compared with its case: "owner" and "admin" may manage the team, while "Owner"
    // is treated like a plain member.
    for (const Case &c : QList<Case> { { QStringLiteral("owner"), true }, { QStringLiteral("admin"), true },
             { QStringLiteral("Owner"), false }, { QStringLiteral("member"), false } }) {
        SCOPED_TRACE(c.role.toStdString());
        Fixture f;
        f.list({ team("a", c.role), team("b") });
        f.make();
        ombrix::waitFor(f.store->loadTeams());
        ombrix::waitFor(f.store->refreshCurrentTeam());
        EXPECT_EQ(f.store->canManageCurrentTeam(), c.invitations);
        EXPECT_EQ(f.store->members().size(), 1);
        EXPECT_TRUE(f.store->usage());
        EXPECT_EQ(f.store->libraryLoadState().kind, Kind::loaded);
        EXPECT_EQ(f.store->invitations().size(), c.invitations ? 1 : 0);
        // An empty invitation list alone could also come from a refused request. The count shows
        // that for other roles the request is not even sent.
        EXPECT_EQ(f.peer.requestCount("GET", QStringLiteral("/teams/*/invitations")), c.invitations ? 1 : 0);

        // An ID that is not among the teams is ignored, and the loaded data of team "a" stays.
        f.store->selectTeam(QStringLiteral("nobody"));
        EXPECT_EQ(f.store->currentTeamID(), QStringLiteral("a"));
        EXPECT_EQ(f.store->members().size(), 1);
        // A real switch stores the new ID and empties the data of the old team at once. The
        // library goes back to idle, not loaded, since nothing of "b" has been asked for yet.
        f.store->selectTeam(QStringLiteral("b"));
        EXPECT_EQ(f.store->currentTeamID(), QStringLiteral("b"));
        EXPECT_EQ(UserDefaults::standard().string(kKey), QStringLiteral("b"));
        EXPECT_TRUE(f.store->members().isEmpty());
        EXPECT_TRUE(f.store->invitations().isEmpty());
        EXPECT_FALSE(f.store->usage());
        EXPECT_TRUE(f.store->libraryItems().isEmpty());
        EXPECT_EQ(f.store->libraryLoadState().kind, Kind::idle);
    }
}

TEST(TeamStore, AFailingLibraryStillLetsAnOwnerLoadInvitations)
{
    Fixture f;
    f.list({ team("a") });
    // Replaces just the library reply, so the other requests of the refresh still succeed. The
    // invitations must load even though another part of the same refresh failed.
    f.peer.route("GET", QStringLiteral("/teams/*/library"), PeerReply::detail(500, QStringLiteral("down")));
    f.make();
    ombrix::waitFor(f.store->loadTeams());
    ombrix::waitFor(f.store->refreshCurrentTeam());
    EXPECT_EQ(f.store->libraryLoadState(), LoadState::error(QStringLiteral("API error (500): down")));
    EXPECT_EQ(f.store->invitations().size(), 1);
}

TEST(TeamStore, ALateReplyForAnEarlierTeamIsDropped)
{
    Fixture f;
    f.list({ team("a"), team("b") });
    // The delay leaves time to switch teams between the request for a's members and its reply.
    f.peer.route("GET", QStringLiteral("/teams/a/members"),
        PeerReply::json(200, QJsonArray { HostedAPIPeer::sampleTeamMember(QStringLiteral("a")) })
            .after(std::chrono::milliseconds(300)));
    f.make();
    ombrix::waitFor(f.store->loadTeams());
    bool done = false;
    // The captures live in the lambda object, not in the coroutine, so the lambda needs a name and
    // must outlive the task it starts.
    auto loading = [&]() -> QCoro::Task<void> {
        co_await f.store->loadMembers();
        done = true;
    };
    auto running = loading();
    // The first request was the teams list and the second is the members request. Switching before
    // it has reached the peer would not test a late reply.
    ASSERT_TRUE(f.peer.waitForRequests(2));
    f.store->selectTeam(QStringLiteral("b"));
    // Waits for the load to end, so that the empty list below means a dropped reply and not one
    // still to come.
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_TRUE(f.store->members().isEmpty());

    // The same after a reset: nothing of the earlier session comes back.
    auto again = [&]() -> QCoro::Task<void> { co_await f.store->loadTeams(); };
    f.peer.route("GET", QStringLiteral("/teams"),
        PeerReply::json(200, QJsonArray { team("a") }).after(std::chrono::milliseconds(300)));
    auto teams = again();
    f.store->reset();
    // One request came from the first load and one from this one. Seeing the second proves that
    // the reset did not just keep the request from being sent.
    ASSERT_TRUE(test::waitUntil([&] { return f.peer.requestCount("GET", QStringLiteral("/teams")) == 2; }));
    // A dropped reply leaves nothing to wait for, so the test waits longer than the 300 ms delay
    // before it looks.
    QTest::qWait(500);
    EXPECT_TRUE(f.store->teams().isEmpty());
    EXPECT_EQ(f.store->loadState().kind, Kind::idle);
}

TEST(TeamStore, ALibraryLoadInFlightWhenTheTeamsListMovesTheTeamDoesNotStayLoading)
{
    Fixture f;
    f.list({ team("a"), team("b") });
    // The gate holds a's library reply until the test opens it, so the order of events does not
    // hang on timing.
    const auto gate = std::make_shared<test::PeerGate>();
    f.peer.route("GET", QStringLiteral("/teams/a/library"),
        PeerReply::json(200, QJsonArray { HostedAPIPeer::sampleLibraryItem(QStringLiteral("a")) }).heldBy(gate));
    f.make();
    ombrix::waitFor(f.store->loadTeams());
    ASSERT_EQ(f.store->currentTeamID(), QStringLiteral("a"));
    bool done = false;
    auto loading = [&]() -> QCoro::Task<void> {
        co_await f.store->loadLibrary();
        done = true;
    };
    auto running = loading();
    ASSERT_TRUE(test::waitUntil([&] { return f.peer.requestCount("GET", QStringLiteral("/teams/a/library")) == 1; }));
    ASSERT_EQ(f.store->libraryLoadState().kind, Kind::loading);

    // The user left team "a": the list moves the current team while a's library is asked.
    f.list({ team("b") });
    // Team "a" is missing from the new list, so the current team moves to "b" without a call to
    // selectTeam. The library state must leave loading here, because the held reply will be
    // dropped and cannot settle it.
    ombrix::waitFor(f.store->loadTeams());
    EXPECT_EQ(f.store->currentTeamID(), QStringLiteral("b"));
    EXPECT_EQ(f.store->libraryLoadState().kind, Kind::idle);

    // a's reply, when it comes, is dropped and leaves the state alone.
    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_TRUE(f.store->libraryItems().isEmpty());
    EXPECT_EQ(f.store->libraryLoadState().kind, Kind::idle);
}

TEST(TeamStore, InvitingNeedsATeamAndResetForgetsEverything)
{
    Fixture f;
    f.list({ team("a") });
    f.make();
    // No teams are loaded yet, so there is no team to invite to. The call must throw before
    // anything is sent, which the request count of 0 confirms.
    try {
        ombrix::waitFor(f.store->invite(QStringLiteral("bo@example.com"), QStringLiteral("member"), true));
        ADD_FAILURE() << "invited without a team";
    } catch (const api::RemoteAPIError &error) {
        EXPECT_EQ(error.userMessage(), QStringLiteral("Invalid API URL."));
    }
    EXPECT_EQ(f.peer.requestCount(), 0);

    ombrix::waitFor(f.store->loadTeams());
    // Only the GET for the list fails, not the POST that creates the invitation, so invite must
    // still return the created one.
    f.peer.route("GET", QStringLiteral("/teams/*/invitations"), PeerReply::detail(500, QStringLiteral("down")));
    const api::KovaInvitation created
        = ombrix::waitFor(f.store->invite(QStringLiteral("bo@example.com"), QStringLiteral("member"), true));
    EXPECT_EQ(created.id, HostedAPIPeer::sampleInvitation().value(QStringLiteral("id")).toString());

    // Fills the members, usage and library first, since the checks after the reset would otherwise
    // pass on data that was never there.
    ombrix::waitFor(f.store->refreshCurrentTeam());
    f.store->reset();
    EXPECT_TRUE(f.store->teams().isEmpty());
    EXPECT_TRUE(f.store->members().isEmpty());
    EXPECT_TRUE(f.store->libraryItems().isEmpty());
    EXPECT_FALSE(f.store->usage());
    EXPECT_EQ(f.store->currentTeamID(), std::nullopt);
    EXPECT_EQ(f.store->loadState().kind, Kind::idle);
    EXPECT_EQ(f.store->libraryLoadState().kind, Kind::idle);
    // The key must be gone, not left with an empty value.
    EXPECT_FALSE(UserDefaults::standard().contains(kKey));
}
