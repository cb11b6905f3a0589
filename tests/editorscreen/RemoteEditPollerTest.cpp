// The poller of a hosted take against a local peer playing the hosted API's edit
// document, on a virtual clock.
#include "editor/TakeFixture.h"

#include "agent/RemoteEditPoller.h"
#include "api/RemoteAPIClient.h"
#include "editor/state/EditorState.h"
#include "HostedAPIPeer.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using namespace std::chrono_literals;
using agent::RemoteEditPoller;
using ombrix::test::HostedAPIPeer;
using ombrix::test::PeerReply;

namespace {

// Reads an ISO time, with or without milliseconds. The texts used here end in Z, so the result is
// a UTC instant and two of them can differ by a single millisecond.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

class RemoteEditPolling : public ::testing::Test {
protected:
    // The inset of 0.03 is the starting value that no served document uses, so a changed inset
    // shows that a document was applied. The route reads `reply` when a request arrives, which
    // lets a test change the answer between two rounds by assigning to it.
    RemoteEditPolling()
    {
        take.setDuration(QStringLiteral("screen.mp4"), 12);
        state = take.open(takeMeta());
        state->setDuration(12);
        state->setInset(0.03);
        take.settle();
        peer.route("GET", "/videos/vid-A/edit", [this](const ombrix::test::PeerRequest &) { return reply; });
    }

    // The time goes out as text exactly as given, so milliseconds and the zone reach the poller
    // unchanged.
    void serve(double inset, const QString &updatedAt)
    {
        reply = PeerReply::json(
            200, QJsonObject { { "video_id", "vid-A" }, { "updated_at", updatedAt }, { "inset", inset } });
    }
    // The poller gets the bare state pointer, so a test that replaces the state has to release its
    // poller first. Without `lastSeen` any document with a readable time counts as new.
    std::unique_ptr<RemoteEditPoller> poller(std::optional<QDateTime> lastSeen = std::nullopt)
    {
        return std::make_unique<RemoteEditPoller>(
            client, QStringLiteral("vid-A"), state.get(), lastSeen, take.clock, &take.toasts);
    }
    // Runs events until `done` holds (at most 5 s of real time).
    template <typename F> bool waitUntil(F done)
    {
        // The deadline runs on real time because the peer answers over real sockets, while the
        // virtual clock stands still here. The condition is evaluated once more at the end, so one
        // that comes true in the last pass still counts.
        QDeadlineTimer deadline(5000);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            TakeFixture::settle();
        }
        return done();
    }
    // One interval on the clock and the round it starts.
    void round(RemoteEditPoller &p, std::chrono::milliseconds interval = 5s)
    {
        // The count is read before the clock moves; read afterwards, it might already include the
        // round that is waited for. A failed assertion leaves this helper but not the test that
        // called it.
        const int done = p.roundsDone();
        take.advance(interval);
        ASSERT_TRUE(waitUntil([&] { return p.roundsDone() == done + 1; }));
        take.settle();
    }
    int agentToasts() const
    {
        return int(std::count_if(take.toasts.toasts().begin(), take.toasts.toasts().end(),
            [](const app::ToastCenter::Toast &t) { return t.title == RemoteEditPoller::agentUpdateTitle(); }));
    }

    HostedAPIPeer peer;
    QNetworkAccessManager network;
    // The client is built from the peer's address and the network manager, so both must be
    // declared above it. The state comes after the take and is therefore destroyed before it.
    api::RemoteAPIClient client { peer.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
    TakeFixture take;
    std::unique_ptr<EditorState> state;
    PeerReply reply = PeerReply::empty(404);
};

} // namespace

TEST_F(RemoteEditPolling, TheFirstFetchComesOneIntervalLaterAndOnlyNewerDocumentsApplyWithAnUndoStep)
{
    serve(0.11, QStringLiteral("2026-03-01T10:20:30Z"));
    auto p = poller();
    p->start(5);
    // 4900 ms and then 100 ms make exactly the 5 s interval: nothing is asked before it is full,
    // and starting the poller fetches nothing by itself.
    take.advance(4900ms);
    EXPECT_EQ(peer.requestCount(), 0);
    take.advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return p->roundsDone() == 1; }));
    take.settle();
    EXPECT_DOUBLE_EQ(state->inset(), 0.11);
    EXPECT_EQ(state->lastAppliedRemoteUpdatedAt(), at("2026-03-01T10:20:30Z"));
    ASSERT_EQ(agentToasts(), 1);
    const app::ToastCenter::Toast &toast = take.toasts.toasts().last();
    EXPECT_EQ(toast.level, app::ToastCenter::Level::info);
    EXPECT_EQ(toast.detail, RemoteEditPoller::agentUpdateDetail());
    EXPECT_TRUE(toast.actions.isEmpty());

    // The same document again: nothing; one a millisecond later: applied and announced.
    round(*p);
    // The second round fetched a document with the time already seen. Equal is not newer, so there
    // is no second toast.
    EXPECT_EQ(agentToasts(), 1);
    serve(0.21, QStringLiteral("2026-03-01T10:20:30.001Z"));
    round(*p);
    EXPECT_DOUBLE_EQ(state->inset(), 0.21);
    EXPECT_EQ(agentToasts(), 2) << "sticky: both stay";
    // Three rounds made three requests: an unchanged document is still fetched and is dropped only
    // after its time has been read.
    EXPECT_EQ(peer.requestCount(), 3);
    take.advance(60s);
    EXPECT_EQ(agentToasts(), 2);

    // Undo brings back what was there before each outside document.
    state->undo();
    // The inset went from 0.03 to 0.11 to 0.21, and one undo takes back one document.
    EXPECT_DOUBLE_EQ(state->inset(), 0.11);
    state->undo();
    EXPECT_DOUBLE_EQ(state->inset(), 0.03);

    // The take on disk remembers the document, so a reopened take applies nothing old.
    p.reset();
    take.settle();
    auto reopened = take.open(takeMeta());
    ASSERT_EQ(reopened->lastAppliedRemoteUpdatedAt(), at("2026-03-01T10:20:30.001Z"));
    // The move destroys the old state. The poller that held its pointer was released above, before
    // this could leave it pointing at nothing.
    state = std::move(reopened);
    const double inset = state->inset();
    // The starting time comes from the reopened take, 10:20:30.001. The peer still serves that
    // same document, so the next round finds nothing newer.
    auto again = poller(state->lastAppliedRemoteUpdatedAt());
    again->start(5);
    round(*again);
    EXPECT_DOUBLE_EQ(state->inset(), inset);
    EXPECT_EQ(agentToasts(), 2);
}

TEST_F(RemoteEditPolling, FailuresAndUnreadableTimesChangeNothingAndPollingGoesOn)
{
    auto p = poller();
    p->start(0.5); // two seconds at the least
    struct Case {
        PeerReply reply;
        const char *what;
    };
    // The last three answers carry an inset of 0.3, so a document applied in spite of its missing
    // or unusable time would show up as 0.3 instead of 0.03.
    const QList<Case> cases {
        { PeerReply::empty(404), "no document yet" },
        { PeerReply::detail(500, QStringLiteral("down")), "a failing service" },
        { PeerReply::text(200, "not json"), "an undecodable answer" },
        { PeerReply::json(200, QJsonObject { { "video_id", "vid-A" }, { "inset", 0.3 } }), "no update time" },
        { PeerReply::json(
              200, QJsonObject { { "video_id", "vid-A" }, { "updated_at", "2026-03-01T10:20:30" }, { "inset", 0.3 } }),
            "a time without a zone" },
        { PeerReply::json(200, QJsonObject { { "video_id", "vid-A" }, { "updated_at", "" }, { "inset", 0.3 } }),
            "an empty time" },
    };
    for (const Case &c : cases) {
        reply = c.reply;
        // Asking for 0.5 s gives an interval of 2 s, so each round needs the clock moved by 2 s.
        round(*p, 2s);
        EXPECT_DOUBLE_EQ(state->inset(), 0.03) << c.what;
        // An unreadable time must not move the last seen time either, or a later good document
        // could be taken for an old one.
        EXPECT_FALSE(p->lastSeenUpdatedAt()) << c.what;
        EXPECT_TRUE(take.toasts.toasts().isEmpty()) << c.what;
    }
    // One request per case: a failure is neither retried within its round nor does it end the
    // loop.
    EXPECT_EQ(peer.requestCount(), int(cases.size()));
    serve(0.12, QStringLiteral("2026-03-01T10:20:30.500Z"));
    round(*p, 2s);
    EXPECT_DOUBLE_EQ(state->inset(), 0.12);
}

TEST_F(RemoteEditPolling, TheApplicationsOwnChangesAreTakenInWithoutApplying)
{
    auto p = poller(at("2026-03-01T10:00:00Z"));
    p->start(5);

    // The echo flag takes the next newer document.
    p->setSuppressNextRemoteEcho(true);
    serve(0.11, QStringLiteral("2026-03-01T10:00:01Z"));
    round(*p);
    // The flag is used up by one document. That document's time is recorded although its inset of
    // 0.11 is not applied.
    EXPECT_FALSE(p->suppressNextRemoteEcho());
    EXPECT_DOUBLE_EQ(state->inset(), 0.03);
    EXPECT_EQ(state->lastAppliedRemoteUpdatedAt(), at("2026-03-01T10:00:01Z"));
    // The time must reach the sidecar as well, otherwise reopening the take would bring back a
    // document that was meant to be passed over.
    EXPECT_EQ(take.savedSidecar()->lastAppliedRemoteUpdatedAt, at("2026-03-01T10:00:01Z"));
    EXPECT_EQ(agentToasts(), 0);

    // A skip time drops exactly that document: an agent's edit landing first applies.
    p->skipDocumentAt(at("2026-03-01T10:00:03Z"));
    serve(0.12, QStringLiteral("2026-03-01T10:00:02Z"));
    // The skip time is 10:00:03 and this document is from 10:00:02. It applies because the skip
    // matches one exact time and is not a lower limit.
    round(*p);
    EXPECT_DOUBLE_EQ(state->inset(), 0.12);
    EXPECT_EQ(agentToasts(), 1);
    serve(0.13, QStringLiteral("2026-03-01T10:00:03Z"));
    // The time now equals the skip time: the inset stays 0.12, yet the last applied time moves on
    // to 10:00:03.
    round(*p);
    EXPECT_DOUBLE_EQ(state->inset(), 0.12);
    EXPECT_EQ(state->lastAppliedRemoteUpdatedAt(), at("2026-03-01T10:00:03Z"));
    EXPECT_EQ(agentToasts(), 1);
    serve(0.14, QStringLiteral("2026-03-01T10:00:04Z"));
    round(*p);
    EXPECT_DOUBLE_EQ(state->inset(), 0.14);
    EXPECT_EQ(agentToasts(), 2);
}

TEST_F(RemoteEditPolling, AGoneStateOnlyMovesTheTimeAndReleasingThePollerEndsIt)
{
    auto p = poller();
    // An interval that is not a number falls back to the 2 s minimum, which is why the round below
    // advances by 2 s.
    p->start(std::nan(""));
    // The state goes while the poller is running. The round must still finish and record the time,
    // with nothing to apply to and nothing to announce.
    state.reset();
    serve(0.11, QStringLiteral("2026-03-01T10:20:30Z"));
    round(*p, 2s);
    EXPECT_EQ(p->lastSeenUpdatedAt(), at("2026-03-01T10:20:30Z"));
    EXPECT_TRUE(take.toasts.toasts().isEmpty());

    // Released while it sleeps: no fetch after that.
    const int asked = peer.requestCount();
    p.reset();
    // Ten seconds would hold five rounds of 2 s. Events are processed afterwards so that a request
    // that was sent by mistake could still reach the peer and be counted.
    take.advance(10s);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(peer.requestCount(), asked);

    // Started again: the earlier loop ends and the new one begins with a full sleep.
    auto q = poller();
    q->start(5);
    take.advance(3s);
    q->start(5);
    // Six seconds after the first start, the first loop would have asked at 5 s. The second loop
    // began at 3 s and is due at 8 s, which the next 2 s reach.
    take.advance(3s);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(peer.requestCount(), asked);
    take.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return q->roundsDone() == 1; }));
    EXPECT_EQ(peer.requestCount(), asked + 1);
}
