// The screen's side of hosted edits, against a local peer playing the hosted API: the
// one-off fetch when a take opens and the poller while it is shown.
#include "ScreenFixture.h"

#include "account/BackendStore.h"
#include "agent/RemoteEditPoller.h"
#include "api/RemoteAPIClient.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/state/EditorState.h"
#include "export/ExportController.h"
#include "HostedAPIPeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using namespace std::chrono_literals;
using ombrix::test::HostedAPIPeer;
using ombrix::test::PeerReply;

namespace {

// The inset is the one edit in the document, so a test can tell from it alone whether the document
// was applied.
QJsonObject editsWithInset(const QString &videoID, double inset, const QString &updatedAt)
{
    return { { "video_id", videoID }, { "updated_at", updatedAt }, { "inset", inset } };
}

class ScreenRemoteEdits : public ::testing::Test {
protected:
    ScreenRemoteEdits()
    {
        // The source must be set before a screen is made, because the fixture hands the pointer
        // over at that moment.
        take.remoteEdits = &client;
        take.setDuration(QStringLiteral("screen.mp4"), 12);
        peer.route("GET", "/videos/*/edit", [](const ombrix::test::PeerRequest &request) {
            // Splitting "/videos/vid-A/edit" at the slashes gives an empty part, "videos", "vid-A"
            // and "edit", so part 2 is the id. One route thus answers for whichever video is asked
            // for.
            const QString id = request.decodedPath().section(QLatin1Char('/'), 2, 2);
            return PeerReply::json(200, editsWithInset(id, 0.11, QStringLiteral("2026-01-02T03:04:05Z")));
        });
    }

    // Runs events until `done` holds (at most 5 s).
    template <typename F> bool waitUntil(F done)
    {
        // Real time limits the wait. The virtual clock does not move in here, so no poll interval
        // or time-out passes unless the test advances it.
        QDeadlineTimer deadline(5000);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            TakeFixture::settle();
        }
        return done();
    }

    // A second take folder beside the first.
    QUrl otherVideo()
    {
        // The second take needs a folder of its own because its sidecar.json lies beside its
        // video; in a shared folder the two takes would write to the same sidecar. The video
        // itself can be empty.
        const QString folder = take.dir.path() + QStringLiteral("/other");
        QDir().mkpath(folder);
        files::writeAtomically(folder + QStringLiteral("/screen.mp4"), {});
        return QUrl::fromLocalFile(folder + QStringLiteral("/screen.mp4"));
    }

    HostedAPIPeer peer;
    QNetworkAccessManager network;
    api::RemoteAPIClient client { peer.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
    // Declared last and so destroyed first, since it holds a pointer to the client above.
    ScreenFixture take;
};

} // namespace

TEST_F(ScreenRemoteEdits, AHostedTakeIsFollowedUntilALocalTakeReplacesIt)
{
    take.meta.remoteVideoID = QStringLiteral(" vid-A\n");
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    take.settle();
    state.setDuration(12);
    screen->handleAppear();
    ASSERT_TRUE(screen->remoteEditPoller());
    // The blanks and the line break around the stored id are trimmed before it is used in a
    // request path.
    EXPECT_EQ(screen->remoteEditPoller()->videoID(), QStringLiteral("vid-A"));
    // The fetch asks at once, the poller one interval later; the document applies once.
    agent::RemoteEditPoller *poller = screen->remoteEditPoller();
    ASSERT_TRUE(waitUntil([&] { return screen->remoteFetchesInFlight() == 0; }));
    // The clock has not moved yet, so this single request is the one-off fetch and the poller has
    // not asked.
    EXPECT_EQ(peer.requestCount("GET", "/videos/vid-A/edit"), 1);
    EXPECT_DOUBLE_EQ(state.inset(), 0.11);
    ASSERT_TRUE(state.lastAppliedRemoteUpdatedAt());
    EXPECT_EQ(*state.lastAppliedRemoteUpdatedAt(), QDateTime::fromString("2026-01-02T03:04:05Z", Qt::ISODate));

    // Every 5 s on the screen's clock.
    state.setInset(0.05);
    // The inset was just set to 0.05. Applying the same document a second time would put it back
    // to 0.11.
    take.clock.advance(5s);
    ASSERT_TRUE(waitUntil([&] { return poller->roundsDone() == 1; }));
    // One request from the opening fetch and one from the first round.
    EXPECT_EQ(peer.requestCount(), 2);
    EXPECT_DOUBLE_EQ(state.inset(), 0.05) << "the document the take already holds is not applied again";
    take.clock.advance(5s);
    ASSERT_TRUE(waitUntil([&] { return poller->roundsDone() == 2; }));
    EXPECT_EQ(peer.requestCount(), 3);

    // A take without a hosted video (blank id): no fetch, no poller, the old one stops.
    library::RecordingMeta local = takeMeta();
    local.remoteVideoID = QStringLiteral(" ");
    screen->showTake(local, otherVideo(), std::nullopt);
    EXPECT_FALSE(screen->remoteEditPoller());
    EXPECT_EQ(screen->remoteFetchesInFlight(), 0);
    const int asked = peer.requestCount();
    // Twenty seconds would be four more rounds for the old poller. The events processed afterwards
    // give a stray request time to arrive before the count is compared.
    take.clock.advance(20s);
    TakeFixture::settle();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(peer.requestCount(), asked);
}

TEST_F(ScreenRemoteEdits, AFirstShareOfTheShownTakeIsFollowedFromThen)
{
    // Created before the screen that gets its pointer, so it is destroyed after it.
    exporting::ExportController exporter(take.clock);
    EditorScreenInputs in = take.inputs();
    in.exporter = &exporter;
    EditorScreenState screen(in, take.screenServices());
    EditorState &state = screen.state();
    take.settle();
    state.setDuration(12);
    screen.handleAppear();
    EXPECT_FALSE(screen.remoteEditPoller()) << "a take never shared has nothing to follow";

    // The share ends while the take is shown: its video's edits arrive at the next round.
    exporter.lastHostedShare.recordingID = take.meta.id;
    // The share's recording id equals the shown take's, which ties the two together. Both fields
    // are filled in before the signal goes out, because the screen reads them while handling it.
    exporter.lastHostedShare.videoID = QStringLiteral(" vid-B ");
    Q_EMIT exporter.tasksChanged();
    ASSERT_TRUE(screen.remoteEditPoller());
    EXPECT_EQ(screen.remoteEditPoller()->videoID(), QStringLiteral("vid-B"));
    agent::RemoteEditPoller *poller = screen.remoteEditPoller();
    take.clock.advance(5s);
    ASSERT_TRUE(waitUntil([&] { return poller->roundsDone() == 1; }));
    // This take was opened without a hosted video, so there was no opening fetch and the first
    // round's request is the only one.
    EXPECT_EQ(peer.requestCount("GET", "/videos/vid-B/edit"), 1);
    EXPECT_DOUBLE_EQ(state.inset(), 0.11);

    // The same share announced again keeps the poller it has.
    Q_EMIT exporter.stateChanged();
    // The pointer is the same, so the poller was not rebuilt. A new one would begin its sleep
    // again, and repeated signals could put off the next round.
    EXPECT_EQ(screen.remoteEditPoller(), poller);
}

TEST_F(ScreenRemoteEdits, ADocumentLaterThanTheTimeOutAppliesNothing)
{
    // Two clocks are at work: the peer holds its answer back for 300 ms of real time, while the
    // time-out runs on the virtual clock and passes as soon as the test advances it.
    peer.route("GET", "/videos/vid-A/edit",
        PeerReply::json(200, editsWithInset("vid-A", 0.17, "2026-01-02T03:04:05Z")).after(300ms));
    take.meta.remoteVideoID = QStringLiteral("vid-A");
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    take.settle();
    const double inset = state.inset();
    screen->fetchRemoteEditsOnce();
    // The request has to be with the peer before the clock moves; otherwise the time-out could
    // pass with nothing sent, and the late answer would not be tested.
    ASSERT_TRUE(peer.waitForRequests(1));
    take.clock.advance(2100ms); // the time-out passes before the peer answers
    ASSERT_TRUE(waitUntil([&] { return screen->remoteFetchesInFlight() == 0; }));
    EXPECT_EQ(peer.requestCount(), 1);
    EXPECT_DOUBLE_EQ(state.inset(), inset);
    // The late document leaves no time behind either, so it still counts as new for a later fetch.
    EXPECT_FALSE(state.lastAppliedRemoteUpdatedAt());
}

TEST_F(ScreenRemoteEdits, TheFirstTakesDocumentArrivingAfterASwitchLeavesTheSecondTakeAlone)
{
    peer.route("GET", "/videos/vid-A/edit",
        PeerReply::json(200, editsWithInset("vid-A", 0.19, "2026-01-02T03:04:05Z")).after(300ms));
    take.meta.remoteVideoID = QStringLiteral("vid-A");
    auto screen = take.makeScreen();
    // The screen keeps this state object when it changes takes. The reference stays valid after
    // the switch and then describes the second take.
    EditorState &state = screen->state();
    take.settle();
    screen->fetchRemoteEditsOnce();
    // The first take's request must be under way before the switch, so that its answer arrives
    // when the second take is already shown.
    ASSERT_TRUE(peer.waitForRequests(1));

    const QUrl videoB = otherVideo();
    library::RecordingMeta b = takeMeta();
    screen->showTake(b, videoB, std::nullopt);
    take.settle();
    // Read after the switch has settled, so this is the second take's own value to compare with
    // once the late answer is in.
    const double insetB = state.inset();
    // The answer lands within the time-out (the clock stands still meanwhile).
    ASSERT_TRUE(waitUntil([&] { return screen->remoteFetchesInFlight() == 0; }));
    state.setDuration(12);
    take.advance(3s); // B's own saves are written
    // Saves are written in the background. Without this wait the sidecar read below could be
    // missing or not yet up to date.
    EditorState::waitForPendingWrites();
    EXPECT_EQ(state.recordingID(), b.id);
    EXPECT_DOUBLE_EQ(state.inset(), insetB);
    EXPECT_FALSE(state.lastAppliedRemoteUpdatedAt());
    const auto sidecarB
        = library::readProjectSidecar(QFileInfo(videoB.toLocalFile()).dir().filePath(QStringLiteral("sidecar.json")));
    // The file is checked as well as the state, because a late answer could leave the state alone
    // and still be written into the second take's folder.
    ASSERT_TRUE(sidecarB);
    EXPECT_FALSE(sidecarB->lastAppliedRemoteUpdatedAt);
    EXPECT_NE(sidecarB->inset, std::optional<double>(0.19));
}

TEST(RemoteEditPoller, TheIntervalIsAtLeastTwoSeconds)
{
    EXPECT_EQ(agent::RemoteEditPoller::effectiveInterval(5.0), 5000ms);
    EXPECT_EQ(agent::RemoteEditPoller::effectiveInterval(0.5), 2000ms);
    // Negative values and values that are not numbers need care: every ordered comparison with NaN
    // is false, so a plain lower limit can let it through depending on the order of its operands.
    EXPECT_EQ(agent::RemoteEditPoller::effectiveInterval(-3), 2000ms);
    EXPECT_EQ(agent::RemoteEditPoller::effectiveInterval(std::nan("")), 2000ms);
}

TEST_F(ScreenRemoteEdits, WithoutASourceOfItsOwnTheScreenReadsThroughTheBackendsClient)
{
    account::BackendStore::Setup setup;
    setup.apiBaseURL = peer.baseURL();
    setup.session = &network;
    // The backend is created before the screen and outlives it, which matters because the screen
    // is given only a pointer.
    account::BackendStore backend(setup);
    backend.api().setTokenProvider([](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t"); });
    // The fixture's constructor set a source of its own. It has to be cleared here, or the screen
    // would have no reason to turn to the backend's client.
    take.remoteEdits = nullptr;
    take.backend = &backend;
    take.meta.remoteVideoID = QStringLiteral("vid-B");
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    take.settle();
    screen->fetchRemoteEditsOnce();
    ASSERT_TRUE(waitUntil([&] { return screen->remoteFetchesInFlight() == 0; }));
    EXPECT_EQ(peer.requestCount("GET", "/videos/vid-B/edit"), 1);
    EXPECT_DOUBLE_EQ(state.inset(), 0.11);
}
