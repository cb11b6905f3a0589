/*
 * Checks the team records and the client calls that fetch or change them. The record tests need no
 * network: they decode sample objects with one key removed or replaced, compare values, and build
 * invite links. The endpoint tests run a real client against a local peer, which answers from
 * routes set by the test and keeps every request it received. A test therefore checks both sides:
 * what the client returned or threw, and which paths, queries and bodies it sent.
 */
#include "api/RemoteAPIClient.h"
#include "api/TeamRecords.h"
#include "foundation/Async.h"

#include "HostedAPIPeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

using namespace ombrix;
using namespace ombrix::api;
using test::HostedAPIPeer;
using test::PeerReply;

namespace {

// Only a decode error counts as a refusal. Another exception passes through and fails the test, so
// a crash in a decoder is not mistaken for strictness.
template <typename T> bool decodes(const QJsonObject &object)
{
    try {
        json::decode<T>(object);
        return true;
    } catch (const json::DecodeError &) {
        return false;
    }
}

// The object is taken by value, so the caller's sample stays whole and can serve the next case.
QJsonObject without(QJsonObject object, const char *key)
{
    object.remove(QLatin1String(key));
    return object;
}

// Inserting replaces the value of a key that is already there, and adds the key otherwise, so one
// helper serves both wrong types and unknown keys.
QJsonObject with(QJsonObject object, const char *key, const QJsonValue &value)
{
    object.insert(QLatin1String(key), value);
    return object;
}

// Ids run on from the given start: a count of 50 from 200 gives v200 to v249. That lets a test
// prove the order across pages from the ids alone.
QJsonArray libraryPage(int count, int first)
{
    QJsonArray page;
    for (int i = 0; i < count; ++i)
        page.append(with(HostedAPIPeer::sampleLibraryItem(), "video_id", QStringLiteral("v%1").arg(first + i)));
    return page;
}

class TeamEndpoints : public ::testing::Test {
protected:
    // Runs the call to its end and hands back the error it threw. If nothing was thrown the test
    // is already marked as failed, and the returned error only lets the caller carry on; its kind
    // proves nothing then.
    template <typename T> RemoteAPIError failure(QCoro::Task<T> task)
    {
        try {
            ombrix::waitFor(std::move(task));
        } catch (const RemoteAPIError &error) {
            return error;
        }
        ADD_FAILURE() << "the call did not end with a RemoteAPIError";
        return RemoteAPIError::invalidResponse();
    }
    // The client's initialiser uses the peer's address and the network manager, so both must stay
    // declared before it. They also outlive it, as members are destroyed in reverse order.
    HostedAPIPeer peer;
    QNetworkAccessManager network;
    RemoteAPIClient client { peer.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
};

} // namespace

TEST(TeamRecords, DecodeRequiredAndOptionalKeysStrictly)
{
    // Decoding is wrapped in a function so that it runs inside the loop below, where the trace
    // names the case, and not while the table is being built.
    struct Case {
        const char *name;
        std::function<bool()> decoded;
        bool expected;
    };
    const QJsonObject team = HostedAPIPeer::sampleTeam();
    const QJsonObject member = HostedAPIPeer::sampleTeamMember();
    const QJsonObject item = HostedAPIPeer::sampleLibraryItem();
    const QJsonObject invitation = HostedAPIPeer::sampleInvitation();
    const QJsonObject connection = HostedAPIPeer::sampleConnection();
    const QList<Case> cases {
        { "team, only id and name",
            [] {
                return decodes<KovaTeam>({ { "id", "t" }, { "name", "T" } });
            },
            true },
        { "team without name", [&] { return decodes<KovaTeam>(without(team, "name")); }, false },
        { "team, unknown keys",
            [&] {
                return decodes<KovaTeam>(with(team, "plan", QJsonObject { { "x", 1 } }));
            },
            true },
        { "usage", [] { return decodes<KovaTeamUsage>(HostedAPIPeer::sampleTeamUsage()); }, true },
        { "usage, fractional count",
            [] { return decodes<KovaTeamUsage>(with(HostedAPIPeer::sampleTeamUsage(), "members", 2.5)); }, false },
        { "member, profile null", [&] { return decodes<KovaTeamMember>(with(member, "profile", QJsonValue::Null)); },
            true },
        { "member, no profile", [&] { return decodes<KovaTeamMember>(without(member, "profile")); }, true },
        { "member without joined_at", [&] { return decodes<KovaTeamMember>(without(member, "joined_at")); }, false },
        { "member, profile without id",
            [&] {
                return decodes<KovaTeamMember>(with(member, "profile", QJsonObject { { "email", "a@b.c" } }));
            },
            false },
        { "library item, 2.5 views", [&] { return decodes<KovaTeamLibraryItem>(with(item, "share_view_count", 2.5)); },
            false },
        { "library item, integer watch time",
            [&] { return decodes<KovaTeamLibraryItem>(with(item, "total_watch_seconds", 12)); }, true },
        { "invitation without expires_at", [&] { return decodes<KovaInvitation>(without(invitation, "expires_at")); },
            false },
        { "connection, empty scopes",
            [&] { return decodes<KovaConnection>(with(connection, "scopes", QJsonArray {})); }, true },
        { "connection without scopes", [&] { return decodes<KovaConnection>(without(connection, "scopes")); }, false },
        { "OAuth start", [] { return decodes<KovaOAuthStart>(HostedAPIPeer::sampleOAuthStart()); }, true },
        { "OAuth start, text lifetime",
            [] {
                return decodes<KovaOAuthStart>(with(HostedAPIPeer::sampleOAuthStart(), "expires_in_seconds", "600"));
            },
            false },
        { "tweet without url",
            [] { return decodes<KovaTweetResult>(without(HostedAPIPeer::sampleTweetResult(), "url")); }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decoded(), c.expected);
    }
    // The integer 12 must arrive as the floating value 12.0, not merely decode without an error.
    EXPECT_EQ(json::decode<KovaTeamLibraryItem>(with(item, "total_watch_seconds", 12)).totalWatchSeconds, 12.0);
    const KovaTeam bare = json::decode<KovaTeam>(QJsonObject { { "id", "t" }, { "name", "T" } });
    EXPECT_EQ(bare, (KovaTeam { QStringLiteral("t"), QStringLiteral("T"), {}, {}, {}, {}, {} }));
}

TEST(TeamRecords, MembersCompareByTeamUserAndRoleAndConnectionsByAllFields)
{
    const KovaTeamMember a { "t1", "u1", "member", "2026-01-01T00:00:00Z", std::nullopt };
    // The copy differs only in the joining time and the profile, which equality ignores. Equal
    // members must also hash alike, or a set or hash table would hold the same member twice.
    KovaTeamMember b = a;
    b.joinedAt = QStringLiteral("2027-01-01T00:00:00Z");
    b.profile = KovaProfile { "u1", QStringLiteral("a@b.c"), {}, {}, {} };
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    KovaTeamMember c = a;
    c.role = QStringLiteral("admin");
    EXPECT_NE(a, c);

    const KovaConnection x { "twitter", {}, QStringLiteral("ada"), { "a", "b" }, "c", "u" };
    KovaConnection y = x;
    // The same scopes in another order make the connections unequal, yet their id stays the same,
    // so a list can still recognise the entry after its details change.
    y.scopes = { "b", "a" };
    EXPECT_NE(x, y);
    EXPECT_EQ(x.id(), y.id());
    y.scopes = x.scopes;
    EXPECT_EQ(qHash(x), qHash(y));
    y.providerUsername.reset();
    EXPECT_NE(x, y);
}

TEST(TeamRecords, TheInviteLinkIsTheServicesOrOurOwn)
{
    KovaInvitation invitation = json::decode<KovaInvitation>(HostedAPIPeer::sampleInvitation());
    // These characters have a meaning inside a query. An unescaped "&" would cut the token short
    // and add a third item, which the count of two below would catch, and a plus sign must not
    // come back as a space.
    invitation.token = QStringLiteral("tk/1+2&3");
    invitation.email = QStringLiteral("bo+test@example.com");
    // A missing link and an empty one are treated alike: both lead to a link built from the token
    // and the email.
    for (const std::optional<QString> &given : { std::optional<QString>(), std::optional<QString>(QString()) }) {
        invitation.inviteURLString = given;
        const QUrl link = invitation.inviteURL();
        EXPECT_EQ(link.scheme(), QStringLiteral("ombrix"));
        EXPECT_EQ(link.host(), QStringLiteral("invite"));
        EXPECT_TRUE(link.path().isEmpty());
        const QUrlQuery query(link);
        ASSERT_EQ(query.queryItems().size(), 2);
        EXPECT_EQ(query.queryItems().at(0).first, QStringLiteral("token"));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), invitation.token);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded), invitation.email);
    }
    invitation.inviteURLString = QStringLiteral("https://ombrix.example/join?t=abc");
    EXPECT_EQ(invitation.inviteURL(), QUrl(QStringLiteral("https://ombrix.example/join?t=abc")));
}

TEST_F(TeamEndpoints, TheLibraryIsReadPageByPageInOrder)
{
    // A page of fewer than 100 items ends the reading. So 0 items take one request, 100 take two
    // because the full first page does not show that it was the last, and 250 take three pages of
    // 100, 100 and 50.
    for (int total : { 0, 100, 250 }) {
        SCOPED_TRACE(total);
        // Requests pile up in the peer, so the count for each total has to start from nothing.
        peer.clearRequests();
        peer.route("GET", QStringLiteral("/teams/*/library"), [total](const test::PeerRequest &request) {
            const int offset = request.queryItems().queryItemValue(QStringLiteral("offset")).toInt();
            return PeerReply::json(200, libraryPage(std::clamp(total - offset, 0, 100), offset));
        });
        const QList<KovaTeamLibraryItem> items = ombrix::waitFor(client.fetchTeamLibrary(QStringLiteral("team 1")));
        ASSERT_EQ(items.size(), total);
        for (int i = 0; i < total; ++i)
            ASSERT_EQ(items[i].videoId, QStringLiteral("v%1").arg(i));
        const auto sent = peer.requests();
        ASSERT_EQ(sent.size(), total / 100 + 1);
        for (int i = 0; i < sent.size(); ++i) {
            // The space in the team id must be escaped as part of the path.
            EXPECT_EQ(sent[i].path, "/teams/team%201/library");
            EXPECT_EQ(sent[i].query, "limit=100&offset=" + QByteArray::number(i * 100));
        }
    }
    // A failure on the second page fails the whole call: the 100 items already read are not
    // returned as if they were the full library.
    peer.routeSequence("GET", QStringLiteral("/teams/*/library"),
        { PeerReply::json(200, libraryPage(100, 0)), PeerReply::detail(500, QStringLiteral("boom")) });
    EXPECT_EQ(failure(client.fetchTeamLibrary(QStringLiteral("t"))).status(), 500);
}

TEST_F(TeamEndpoints, ALibraryThatNeverEndsIsAnInvalidReply)
{
    // Past this many requests a page fails, so that an unbounded client ends too.
    constexpr int kGiveUp = 1500;
    // In the first case the second page repeats the first, which the client must notice after two
    // requests. In the other each page is new, so only the client's own page limit stops it.
    const struct {
        const char *name;
        bool honoursOffset;
        int pages; // full pages before a short one
        int requests; // what the client asks before it gives up
    } cases[] = {
        { "offset ignored: the first page again and again", false, kGiveUp, 2 },
        { "a library longer than the client reads", true, kGiveUp, RemoteAPIClient::kLibraryPageLimit },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        peer.clearRequests();
        int asked = 0;
        // The counter is shared by reference so that it grows from request to request, while the
        // case is copied into the handler.
        peer.route("GET", QStringLiteral("/teams/*/library"), [&, c](const test::PeerRequest &request) {
            if (++asked > kGiveUp)
                return PeerReply::detail(500, QStringLiteral("asked too often"));
            const int offset = request.queryItems().queryItemValue(QStringLiteral("offset")).toInt();
            const int first = c.honoursOffset ? offset : 0;
            // With the offset ignored the start stays 0 and the page is full each time. Otherwise
            // offset 300 means page 3, which is full as long as 3 is below the number of pages.
            return PeerReply::json(200, libraryPage(first / 100 < c.pages ? 100 : 0, first));
        });
        const RemoteAPIError error = failure(client.fetchTeamLibrary(QStringLiteral("t")));
        // The kind tells the two endings apart: a client that ran on into the peer's own stop
        // would report an HTTP error. The page limit must therefore not exceed the peer's 1500
        // answers.
        EXPECT_EQ(error.kind(), RemoteAPIError::Kind::InvalidResponse);
        EXPECT_EQ(peer.requests().size(), c.requests);
    }
}

TEST_F(TeamEndpoints, BodiesAndStatusOnlyCallsAreSentAsTheServiceExpects)
{
    ombrix::waitFor(client.createInvitation(
        QStringLiteral("t1"), QStringLiteral("bo@example.com"), QStringLiteral("member"), false));
    EXPECT_EQ(peer.lastRequest().jsonObject(),
        (QJsonObject { { "email", "bo@example.com" }, { "role", "member" }, { "send_email", false } }));

    ombrix::waitFor(client.startTwitterOAuth());
    // A call without parameters still sends an empty JSON object, not an empty body.
    EXPECT_EQ(peer.lastRequest().body, "{}");
    EXPECT_EQ(peer.lastRequest().header("Content-Type"), "application/json");

    ombrix::waitFor(client.postTwitterVideo(QStringLiteral("share-tk"), QString()));
    // A null text travels as an empty string; the key is not left out.
    EXPECT_EQ(peer.lastRequest().jsonObject(), (QJsonObject { { "share_token", "share-tk" }, { "text", "" } }));

    ombrix::waitFor(client.acceptInvitation(QStringLiteral("tk1")));
    EXPECT_EQ(peer.lastRequest().jsonObject(), (QJsonObject { { "token", "tk1" } }));

    for (bool removal : { false, true }) {
        // The wildcard covers both DELETE addresses, so each call meets the same refusal.
        peer.route("DELETE", QStringLiteral("/**"), PeerReply::detail(403, QStringLiteral("Only owners may do this")));
        const RemoteAPIError refused = removal
            ? failure(client.removeConnection(QStringLiteral("twitter")))
            : failure(client.revokeInvitation(QStringLiteral("t1"), QStringLiteral("inv-1")));
        EXPECT_EQ(refused.kind(), RemoteAPIError::Kind::Http);
        // For these calls the message shown carries the status but not the peer's detail text.
        EXPECT_EQ(refused.userMessage(), QStringLiteral("API error (403): "));
    }
    // The connection is removed in the second round, so its path is the last one recorded.
    EXPECT_EQ(peer.lastRequest().path, "/me/connections/twitter");
}
