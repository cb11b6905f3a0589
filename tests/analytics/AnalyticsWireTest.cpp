// The client against the analytics service played on 127.0.0.1.
#include "AnalyticsPeer.h"
#include "AnalyticsTestSupport.h"

#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "services/AppAnalytics.h"
#include "services/AppAnalyticsClient.h"

#include "TempHome.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::test;
using app::AppAnalytics;
using app::AppAnalyticsClient;
using app::NetworkAnalyticsTransport;
using Delivery = AppAnalyticsClient::Delivery;

namespace {

// Awaits one capture and keeps its outcome (both live in the test's frame).
QCoro::Task<void> captureInto(const AppAnalyticsClient &analytics, std::optional<Delivery> &outcome)
{
    // Both parameters are references, so the client and the outcome must outlive the returned
    // task. The outcome stays empty until the capture ends, which lets a test see that it is still
    // running.
    outcome = co_await analytics.capture(str("desktop_app_opened"), {});
}

// In sorted order, to be compared with the result of sortedKeys.
const QStringList kBodyKeys { str("api_key"), str("distinct_id"), str("event"), str("properties"), str("timestamp") };

} // namespace

// Runs the client over real sockets but on a virtual clock, so time-outs pass only when a test
// advances it. The peer is declared last and is therefore destroyed first.
class AnalyticsWire : public ::testing::Test {
protected:
    // Each client gets its own network transport, built on the fixture's clock. Without explicit
    // time-outs the transport's defaults apply.
    AppAnalyticsClient clientFor(const QUrl &host, NetworkAnalyticsTransport::Timeouts timeouts = {})
    {
        return AppAnalyticsClient(
            analyticsConfiguration(host), std::make_shared<NetworkAnalyticsTransport>(clock, timeouts), clock);
    }
    std::optional<QString> stored(const char *key) { return UserDefaults::standard().string(str(key)); }

    TempHome home;
    VirtualClock clock;
    AnalyticsPeer peer;
};

TEST_F(AnalyticsWire, CaptureReachesThePeerWithTheDocumentedBody)
{
    // The static AppAnalytics calls go through the shared client, so it is replaced by one that
    // points at the peer for the length of the test.
    AppAnalyticsClient::ScopedSharedOverride shared(clientFor(peer.url()));
    // 95000 ms are 1 minute 35 seconds and so fall into the "1m_3m" bucket. unknown_key is there
    // to be filtered out.
    AppAnalytics::capture(AppAnalytics::Event::recordingCompleted,
        { { str("duration_bucket"), AppAnalytics::durationBucketForMilliseconds(95000) }, { str("has_webcam"), false },
            { str("fps"), 60 }, { str("unknown_key"), "x" } });
    EXPECT_TRUE(peer.received().isEmpty()) << "capture returns before anything is sent";
    ASSERT_TRUE(peer.waitForRequests(1));

    const auto &request = peer.received().first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path, str("/capture/"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    // header() gives an empty value for a missing header, so this checks that no cookie is sent.
    EXPECT_EQ(request.header("Cookie"), QByteArray());
    EXPECT_EQ(sortedKeys(request.json), kBodyKeys);
    EXPECT_EQ(request.json[str("event")], str("desktop_recording_completed"));
    EXPECT_EQ(request.json[str("api_key")], str("phc_test"));
    EXPECT_EQ(request.json[str("distinct_id")].toString(), *stored(AppAnalyticsClient::kInstallIDKey));
    EXPECT_EQ(request.json[str("timestamp")], str("2023-11-14T22:13:20Z"));
    const QJsonObject properties = request.json[str("properties")].toObject();
    // The exact list: eleven context entries plus the three known keys passed above. unknown_key
    // would show up here if it got through.
    EXPECT_EQ(sortedKeys(properties),
        (QStringList { str("$process_person_profile"), str("analytics_schema"), str("analytics_source"),
            str("app_build"), str("app_bundle_id"), str("app_version"), str("authenticated"), str("build_channel"),
            str("duration_bucket"), str("environment"), str("fps"), str("has_webcam"), str("os_version"),
            str("platform") }));
    EXPECT_EQ(properties[str("duration_bucket")], str("1m_3m"));
    EXPECT_EQ(properties[str("fps")], 60);
    EXPECT_EQ(properties[str("has_webcam")], false);
}

TEST_F(AnalyticsWire, IdentifySendsIdentifyThenBothAliasesAndSignupOnce)
{
    AppAnalyticsClient::ScopedSharedOverride shared(clientFor(peer.url()));
    // Read before identify, so that the alias can be compared with the id from before the sign-in.
    const QString install = AppAnalyticsClient::shared().installID();
    AppAnalytics::identify(str("u-1"), str(" Alice@Example.COM "), str("Alice"), 2);
    // Four requests: $identify, its two aliases and one sign-up event.
    ASSERT_TRUE(peer.waitForRequests(4));

    // The sign-up is sorted out by its name, since events without a leading "$" are ordinary
    // captures. This way the order is checked within the identify chain only, and the sign-up may
    // arrive anywhere among it.
    QList<QJsonObject> chain;
    QList<QJsonObject> captures;
    for (const auto &request : peer.received()) {
        EXPECT_EQ(sortedKeys(request.json), kBodyKeys);
        const QString event = request.json[str("event")].toString();
        (event.startsWith(QLatin1Char('$')) ? chain : captures).append(request.json);
    }
    ASSERT_EQ(chain.size(), 3);
    EXPECT_EQ(chain[0][str("event")], str("$identify"));
    EXPECT_EQ(chain[0][str("distinct_id")], str("user:u-1"));
    EXPECT_EQ(chain[0][str("properties")][str("$set")][str("email")], str("alice@example.com"));
    EXPECT_EQ(chain[1][str("event")], str("$create_alias"));
    EXPECT_EQ(chain[1][str("distinct_id")], install);
    EXPECT_EQ(chain[1][str("properties")].toObject(), (QJsonObject { { str("alias"), str("user:u-1") } }));
    EXPECT_EQ(chain[2][str("event")], str("$create_alias"));
    EXPECT_EQ(chain[2][str("distinct_id")], str("email:alice@example.com"));
    ASSERT_EQ(captures.size(), 1);
    EXPECT_EQ(captures[0][str("event")], str("desktop_signup"));
    // The person is stored before the sign-up is sent, so the event already carries the new
    // identity and not the installation id.
    EXPECT_EQ(captures[0][str("distinct_id")], str("user:u-1"));
    EXPECT_EQ(captures[0][str("properties")][str("email")], str("alice@example.com"));

    // The same person again: "$identify" and the alias from the installation id,
    // but no second sign-up.
    AppAnalytics::identify(str("u-1"), std::nullopt, std::nullopt, 2);
    // Two more make six: without an e-mail there is no second alias.
    ASSERT_TRUE(peer.waitForRequests(6));
    AppAnalytics::capture(AppAnalytics::Event::appOpened); // a barrier: everything before it has run
    ASSERT_TRUE(peer.waitForRequests(7));
    int signups = 0;
    // Goes through all seven requests, so a repeated sign-up would be found wherever it arrived.
    for (const auto &request : peer.received())
        signups += request.json[str("event")] == str("desktop_signup") ? 1 : 0;
    EXPECT_EQ(signups, 1);
}

TEST_F(AnalyticsWire, SwitchedOffSendsNothingAndSwitchingOnAnnouncesIt)
{
    AppAnalyticsClient::ScopedSharedOverride shared(clientFor(peer.url()));
    AppAnalytics::setEnabled(true); // already on: nothing
    AppAnalytics::setEnabled(false);
    EXPECT_FALSE(AppAnalytics::isEnabled());
    AppAnalytics::capture(AppAnalytics::Event::exportStarted, { { str("export_kind"), "mp4" } });
    AppAnalytics::identify(str("u-5"), str("e@x.io"), std::nullopt, 0);
    // Stored at once although sending is off; the last check of this test depends on it.
    EXPECT_EQ(stored(AppAnalyticsClient::kAuthenticatedUserIDKey), str("user:u-5"));

    // Switching on is an event of its own, and the first request the peer sees.
    AppAnalytics::setEnabled(true);
    ASSERT_TRUE(peer.waitForRequests(1));
    AppAnalytics::capture(AppAnalytics::Event::appOpened); // a barrier behind the switched-off work
    ASSERT_TRUE(peer.waitForRequests(2));
    QStringList events;
    for (const auto &request : peer.received())
        events.append(request.json[str("event")].toString());
    // The exact list shows what was left out: the first, needless setEnabled(true), the switching
    // off, the export capture and the whole identify chain.
    EXPECT_EQ(events, (QStringList { str("desktop_analytics_enabled"), str("desktop_app_opened") }));
    // The person identified while sending was off is the one the first event belongs to.
    EXPECT_EQ(peer.received().first().json[str("distinct_id")], str("user:u-5"));
}

TEST_F(AnalyticsWire, StatusesAndRefusedConnectionsAreDroppedWithoutRetry)
{
    const auto analytics = clientFor(peer.url());
    const struct {
        int status;
        Delivery expected;
    } cases[] = { { 204, Delivery::delivered }, { 404, Delivery::rejected }, { 500, Delivery::rejected } };
    // The peer keeps all requests, so the expected size grows by one per case: 1, 2, 3.
    qsizetype count = 0;
    for (const auto &c : cases) {
        peer.status = c.status;
        EXPECT_EQ(ombrix::waitFor(analytics.capture(str("desktop_share_completed"), {})), c.expected) << c.status;
        EXPECT_EQ(peer.received().size(), ++count) << "one request, no retry";
    }

    // A port nobody listens on.
    QTcpServer closed;
    // Listening on port 0 and closing again gives a port number that was free a moment ago, so a
    // connection to it should be refused at once.
    closed.listen(QHostAddress::LocalHost, 0);
    const QUrl nobody(str("http://127.0.0.1:%1/").arg(closed.serverPort()));
    closed.close();
    const QStringList keysBefore = UserDefaults::standard().allKeys();
    EXPECT_EQ(
        ombrix::waitFor(clientFor(nobody).capture(str("desktop_share_completed"), {})), Delivery::transportFailed);
    // The failed event leaves nothing behind in the defaults, so there is no queue that could send
    // it later.
    EXPECT_EQ(UserDefaults::standard().allKeys(), keysBefore);
}

TEST_F(AnalyticsWire, SilentServiceIsAbandonedOnTheClockAndNeverBlocksCallers)
{
    SilentPeer silent;
    AppAnalyticsClient::ScopedSharedOverride shared(clientFor(silent.url()));

    // From a worker thread and from the main thread: both calls return at once.
    QThread *worker = QThread::create([] { AppAnalytics::capture(AppAnalytics::Event::recordingStarted); });
    worker->start();
    // wait() blocks the main thread without running its event loop, so a capture that had to wait
    // for the main thread would run into this limit.
    ASSERT_TRUE(worker->wait(5000));
    delete worker;
    AppAnalytics::capture(AppAnalytics::Event::recordingCancelled);
    // Both captures have connected and data has arrived, so they are hanging on the silent peer
    // before the next transfer starts.
    ASSERT_TRUE(waitUntil([&] { return silent.connections() >= 2 && silent.bytesReceived() > 0; }));

    // The idle time-out (no bytes for 5 s) ends a transfer that hangs.
    const auto analytics = clientFor(silent.url());
    std::optional<Delivery> outcome;
    // The task is kept in a variable and declared after the client and the outcome, so it is
    // destroyed before the two objects it refers to.
    auto task = captureInto(analytics, outcome);
    // The clock may only move once the third transfer is under way; otherwise the time could pass
    // before its time-out is set.
    ASSERT_TRUE(waitUntil([&] { return silent.connections() >= 3; }));
    // 4999 ms is one short of the limit. The events are processed before the check, so a time-out
    // that fires too early would be seen; the last millisecond then makes it 5000.
    clock.advance(Milliseconds(4999));
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome);
    clock.advance(Milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, Delivery::transportFailed);
    // The detached captures of above were abandoned at the same idle deadline.
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(AnalyticsWire, OverallTimeoutEndsATransferWhateverItsIdleTime)
{
    SilentPeer silent;
    // The idle limit of 60 s comes first and the overall limit of 10 s second. With the idle limit
    // so much longer, only the overall one can end this transfer.
    const auto analytics = clientFor(silent.url(), { Milliseconds(60000), Milliseconds(10000) });
    std::optional<Delivery> outcome;
    auto task = captureInto(analytics, outcome);
    ASSERT_TRUE(waitUntil([&] { return silent.connections() >= 1; }));
    clock.advance(Milliseconds(9999));
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome);
    // 9999 + 1 = 10000 ms reaches the overall limit exactly, with 50 s still left on the idle
    // limit.
    clock.advance(Milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, Delivery::transportFailed);
    // A retry would open a second connection, which the peer would count.
    EXPECT_EQ(silent.connections(), 1) << "no retry";
}
