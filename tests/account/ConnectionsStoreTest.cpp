/*
 * Runs the connection store against an HTTP peer inside the test process, with a browser opener
 * that only records, a clock moved by hand and a toast list that can be read back. A flow starts
 * in connect(), which asks the peer for an authorize page and opens it. The flow then stays
 * pending until a callback with the matching provider and state arrives or its lifetime runs out.
 * The tests check both ends of that path, and also loading, disconnecting and resetting the list.
 * Requests are counted at the peer to prove that a reload took place.
 */
#include "account/ConnectionsStore.h"
#include "api/RemoteAPIClient.h"
#include "foundation/Async.h"
#include "platform/DesktopOpener.h"
#include "services/ToastCenter.h"
#include "TempHome.h"

#include "HostedAPIPeer.h"

#include <QJsonArray>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::account;
using namespace std::chrono_literals;
using test::HostedAPIPeer;
using test::PeerReply;

namespace {

// openURL reports success each time, so a false result from connect() in these tests comes from a
// check made before the opener is reached.
class RecordingOpener final : public platform::DesktopOpener {
public:
    bool openURL(const QUrl &url) override
    {
        opened << url;
        return true;
    }
    void revealFile(const QString &) override { }
    QList<QUrl> opened;
};

// The declaration order matters: the client takes the peer's address and the network manager, the
// toasts take the clock, and the store takes all of them. Members are built from top to bottom and
// destroyed in reverse, so the store goes first, while everything it refers to still exists.
struct Fixture {
    HostedAPIPeer peer;
    QNetworkAccessManager network;
    // The token source ignores its bool argument and gives the same token each time. It captures
    // nothing, so its coroutine has no captured state that could outlive the lambda.
    api::RemoteAPIClient api { peer.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
    RecordingOpener opener;
    VirtualClock clock;
    app::ToastCenter toasts { clock };
    ConnectionsStore store { api, { &opener, &clock, &toasts } };

    // Must run before connect(), which reads this reply. The default of 600 seconds is far longer
    // than the one second the callback test advances, so a flow there can't end by expiry.
    void startAt(const QString &authorizeURL, qint64 lifetime = 600)
    {
        QJsonObject start = HostedAPIPeer::sampleOAuthStart();
        start.insert(QStringLiteral("authorize_url"), authorizeURL);
        start.insert(QStringLiteral("expires_in_seconds"), lifetime);
        peer.route("POST", QStringLiteral("/oauth/twitter/start"), PeerReply::json(200, start));
    }
    // Counts since the peer was created, so callers compare it with a number taken just before the
    // step under test.
    int loads() { return peer.requestCount("GET", QStringLiteral("/me/connections")); }
};

} // namespace

TEST(ConnectionsStore, ConnectOpensOnlyTheServicesHttpsPage)
{
    struct Case {
        const char *name;
        QString address;
        bool opened;
    };
    const QList<Case> cases {
        { "https", QStringLiteral("https://x.example/authorize?state=s1"), true },
        { "plain http", QStringLiteral("http://x.example/authorize"), false },
        { "another program", QStringLiteral("file:///usr/bin/xterm"), false },
        { "unparsable", QStringLiteral("::not a url"), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.startAt(c.address);
        EXPECT_EQ(ombrix::waitFor(f.store.connect()), c.opened);
        // Asserted rather than expected, because first() below must not be called on an empty
        // list.
        ASSERT_EQ(f.toasts.toasts().size(), 1);
        const app::ToastCenter::Toast toast = f.toasts.toasts().first();
        if (c.opened) {
            EXPECT_EQ(f.opener.opened, QList<QUrl> { QUrl(c.address) });
            EXPECT_EQ(f.store.pendingProvider(), QStringLiteral("twitter"));
            EXPECT_EQ(toast.level, app::ToastCenter::Level::info);
            EXPECT_EQ(toast.title, QStringLiteral("Connecting to X…"));
            EXPECT_EQ(toast.detail, QStringLiteral("Approve in your browser, then click Post to X again."));
        } else {
            EXPECT_TRUE(f.opener.opened.isEmpty());
            // A refused address leaves nothing pending, so no later callback could match this
            // attempt.
            EXPECT_EQ(f.store.pendingProvider(), std::nullopt);
            EXPECT_EQ(f.store.lastError(), QStringLiteral("Invalid API URL."));
            EXPECT_EQ(toast.level, app::ToastCenter::Level::error);
            EXPECT_EQ(toast.title, QStringLiteral("Couldn't connect to X"));
            EXPECT_EQ(toast.detail, QStringLiteral("Invalid API URL."));
        }
    }
}

// Each case sends one callback to a fresh pending flow whose page carries the state s1. A match on
// provider and state ends the flow whatever the status says; only the exact status "ok" ends it
// without an error. Any mismatch leaves the flow pending and records no error, even when the
// status is "denied".
TEST(ConnectionsStore, OnlyACallbackForThePendingFlowEndsIt)
{
    struct Case {
        const char *name;
        QString provider, status;
        std::optional<QString> state;
        qint64 afterSeconds;
        bool ends;
        std::optional<QString> error;
    };
    const QString denied = QStringLiteral("Authorization for twitter was cancelled or failed.");
    const QString s1 = QStringLiteral("s1");
    const QList<Case> cases {
        { "ok with the page's state", QStringLiteral("twitter"), QStringLiteral("ok"), s1, 1, true, std::nullopt },
        { "OK is a failure", QStringLiteral("twitter"), QStringLiteral("OK"), s1, 1, true, denied },
        { "denied", QStringLiteral("twitter"), QStringLiteral("denied"), s1, 1, true, denied },
        // Anybody can open a link of the scheme: without the page's state it answers nothing.
        { "no state", QStringLiteral("twitter"), QStringLiteral("denied"), std::nullopt, 1, false, std::nullopt },
        { "an empty state", QStringLiteral("twitter"), QStringLiteral("ok"), QString(), 1, false, std::nullopt },
        { "another state", QStringLiteral("twitter"), QStringLiteral("denied"), QStringLiteral("forged"), 1, false,
            std::nullopt },
        { "another provider", QStringLiteral("slack"), QStringLiteral("denied"), s1, 1, false, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.startAt(QStringLiteral("https://x.example/authorize?state=s1"));
        ASSERT_TRUE(ombrix::waitFor(f.store.connect()));
        f.clock.advance(std::chrono::seconds(c.afterSeconds));
        // Taken after connect(), so the difference covers the callback alone.
        const int loadsBefore = f.loads();
        ombrix::waitFor(f.store.handleOAuthCallback(c.provider, c.status, c.state));
        EXPECT_EQ(f.loads(), loadsBefore + 1); // the list is the only truth: always reloaded
        EXPECT_EQ(f.store.pendingProvider().has_value(), !c.ends);
        EXPECT_EQ(f.store.lastError(), c.error);
    }

    // A page without a state: no link can prove that it is the answer.
    Fixture f;
    f.startAt(QStringLiteral("https://x.example/authorize"));
    ASSERT_TRUE(ombrix::waitFor(f.store.connect()));
    // The state is left out here. Provider and flow fit, yet the callback changes neither the
    // pending provider nor the error.
    ombrix::waitFor(f.store.handleOAuthCallback(QStringLiteral("twitter"), QStringLiteral("denied")));
    EXPECT_EQ(f.store.pendingProvider(), QStringLiteral("twitter"));
    EXPECT_EQ(f.store.lastError(), std::nullopt);
}

// With a lifetime of 120 seconds the flow is still pending at 119 and gone at exactly 120, so the
// limit itself counts as expired.
TEST(ConnectionsStore, AnUnansweredFlowExpiresInVirtualTime)
{
    Fixture f;
    f.startAt(QStringLiteral("https://x.example/authorize"), 120);
    ASSERT_TRUE(ombrix::waitFor(f.store.connect()));
    f.clock.advance(119s);
    EXPECT_EQ(f.store.pendingProvider(), QStringLiteral("twitter"));
    const int loadsBefore = f.loads();
    f.clock.advance(1s);
    EXPECT_EQ(f.store.pendingProvider(), std::nullopt);
    // Expiry is set off by the clock and leaves no task to wait on, so the test polls until the
    // reload reaches the peer.
    ASSERT_TRUE(test::waitUntil([&] { return f.loads() == loadsBefore + 1; }));
    EXPECT_EQ(f.store.lastError(), std::nullopt);
    // A callback after that is only a reload.
    ombrix::waitFor(f.store.handleOAuthCallback(QStringLiteral("twitter"), QStringLiteral("denied")));
    EXPECT_EQ(f.store.lastError(), std::nullopt);
}

TEST(ConnectionsStore, LoadsDisconnectsAndResets)
{
    Fixture f;
    ombrix::waitFor(f.store.load());
    EXPECT_TRUE(f.store.isTwitterConnected());
    f.peer.route("GET", QStringLiteral("/me/connections"), PeerReply::detail(500, QStringLiteral("down")));
    ombrix::waitFor(f.store.load());
    EXPECT_EQ(f.store.loadState(), LoadState::error(QStringLiteral("API error (500): down")));
    EXPECT_EQ(f.store.connections().size(), 1); // the earlier list stays

    f.peer.route("DELETE", QStringLiteral("/me/connections/*"), PeerReply::detail(403, QStringLiteral("no")));
    ombrix::waitFor(f.store.disconnect(QStringLiteral("twitter")));
    // The message has the status but not the reply's "no", whereas the failed load above shows its
    // "down".
    EXPECT_EQ(f.store.lastError(), QStringLiteral("API error (403): "));
    EXPECT_EQ(f.store.connections().size(), 1);

    f.peer.route("DELETE", QStringLiteral("/me/connections/*"), PeerReply::empty(204));
    f.peer.route("GET", QStringLiteral("/me/connections"),
        PeerReply::json(200, QJsonArray { HostedAPIPeer::sampleConnection(QStringLiteral("Twitter")) }));
    ombrix::waitFor(f.store.disconnect(QStringLiteral("twitter")));
    // The last request being a GET shows that disconnect() reloads the list after its DELETE.
    EXPECT_EQ(f.peer.lastRequest().method, "GET");
    EXPECT_FALSE(f.store.isTwitterConnected()); // "Twitter" is not X

    // Called with a loaded list, so the checks below see it go back to empty and idle.
    f.store.reset();
    EXPECT_TRUE(f.store.connections().isEmpty());
    EXPECT_EQ(f.store.pendingProvider(), std::nullopt);
    EXPECT_EQ(f.store.lastError(), std::nullopt);
    EXPECT_EQ(f.store.loadState(), LoadState::idle());
}
