// The catch-up of a hosted take's edits when the editor opens it: the follower's pull
// raced against two seconds, against a local peer playing the hosted API.
#include "ScreenFixture.h"

#include "api/RemoteAPIClient.h"
#include "editor/state/EditorState.h"
#include "editor/state/RemoteEditsFollower.h"
#include "foundation/Async.h"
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

QJsonObject edits(double inset, const QString &updatedAt)
{
    return { { "video_id", "vid-1" }, { "updated_at", updatedAt }, { "inset", inset } };
}

// Runs the follower against a peer on real sockets but with the take's own clock, so the two
// second limit can be passed without waiting for it. The members' order matters: the take is
// destroyed before the client that it may point to, and the client before the network manager it
// uses.
class RemoteCatchUp : public ::testing::Test {
protected:
    RemoteCatchUp() { take.setDuration(QStringLiteral("screen.mp4"), 12); }

    std::unique_ptr<EditorState> openTake()
    {
        auto state = take.open(takeMeta());
        state->setDuration(12);
        take.advance(1000ms); // the opening's own autosave is done
        // With the file gone, a sidecar found later can only have been written after the opening.
        QFile::remove(take.path(QStringLiteral("sidecar.json")));
        return state;
    }
    // Runs a pull to its end, moving the take's clock on by `after` once the request is out.
    bool pull(RemoteEditsFollower &follower, EditorState *state, const QString &id,
        std::chrono::milliseconds after = 0ms, std::stop_token stop = {})
    {
        auto pulling = follower.pull(state, client, id, take.clock, stop);
        if (after > 0ms) {
            // The clock moves only once the peer has the request; otherwise the limit could pass
            // before anything was sent, and no abort would be tested.
            EXPECT_TRUE(peer.waitForRequests(peer.requestCount() + 1));
            take.clock.advance(after);
        }
        const bool applied = ombrix::waitFor(std::move(pulling));
        // Callers look for the sidecar right after this returns, so pending work is settled first.
        take.settle();
        return applied;
    }

    HostedAPIPeer peer;
    QNetworkAccessManager network;
    api::RemoteAPIClient client { peer.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
    ScreenFixture take;
};

} // namespace

TEST_F(RemoteCatchUp, ALateAnswerAppliesNothingAndTheRequestIsAborted)
{
    auto state = openTake();
    const double inset = state->inset();
    // The answer is held back for 3 seconds of real time, while the take's clock jumps 2 seconds,
    // so the limit wins the race.
    peer.route("GET", "/videos/*/edit", PeerReply::json(200, edits(0.11, "2026-01-02T03:04:05Z")).after(3000ms));
    RemoteEditsFollower follower;
    EXPECT_FALSE(pull(follower, state.get(), QStringLiteral("vid-1"), 2000ms));
    // A closed connection shows that the request was really dropped and not merely ignored.
    EXPECT_TRUE(peer.waitForClosedConnections(1));
    EXPECT_DOUBLE_EQ(state->inset(), inset);
    EXPECT_FALSE(take.exists(QStringLiteral("sidecar.json")));
    EXPECT_FALSE(state->lastAppliedRemoteUpdatedAt());
}

TEST_F(RemoteCatchUp, NewerDocumentsInEitherTimestampFormApplyAndSaveAnEqualOneDoesNothing)
{
    // Each row is judged against the newest time applied so far. After 04:06 the same stamp, a
    // bare date and an earlier day all leave the take alone.
    const struct {
        const char *stamp;
        bool applies;
    } rows[] = { { "2026-01-02T03:04:05.250Z", true }, { "2026-01-02T03:04:06Z", true },
        { "2026-01-02T03:04:06Z", false }, { "2026-01-02", false }, { "2026-01-01T00:00:00Z", false } };
    auto state = openTake();
    RemoteEditsFollower follower; // a take opened for the first time: no time known
    double inset = 0.05;
    for (const auto &row : rows) {
        // Every row sends a different inset, so a document applied by mistake changes the value
        // even when its stamp is a repeat.
        inset += 0.01;
        peer.route("GET", "/videos/*/edit", PeerReply::json(200, edits(inset, QString::fromLatin1(row.stamp))));
        // Removes what an earlier row saved, so the check below speaks for this row alone.
        QFile::remove(take.path(QStringLiteral("sidecar.json")));
        const double before = state->inset();
        EXPECT_EQ(pull(follower, state.get(), QStringLiteral("vid-1")), row.applies) << row.stamp;
        EXPECT_EQ(take.exists(QStringLiteral("sidecar.json")), row.applies) << row.stamp;
        EXPECT_DOUBLE_EQ(state->inset(), row.applies ? inset : before) << row.stamp;
        if (row.applies) {
            ASSERT_TRUE(take.savedSidecar()) << row.stamp;
            // A sidecar without an inset reads as -1 and fails the comparison.
            EXPECT_DOUBLE_EQ(take.savedSidecar()->inset.value_or(-1), inset) << row.stamp;
        }
    }
}

TEST_F(RemoteCatchUp, ASignInErrorAndABlankIdAreSilent)
{
    auto state = openTake();
    const double inset = state->inset();
    RemoteEditsFollower follower;
    peer.route("GET", "/videos/*/edit", PeerReply::detail(401, QStringLiteral("Not signed in")));
    EXPECT_FALSE(pull(follower, state.get(), QStringLiteral("vid-1")));
    // Exactly one request: the 401 is not tried again.
    EXPECT_EQ(peer.requestCount(), 1);
    EXPECT_TRUE(take.toasts.toasts().isEmpty());
    EXPECT_DOUBLE_EQ(state->inset(), inset);
    EXPECT_FALSE(take.exists(QStringLiteral("sidecar.json")));

    peer.clearRequests();
    // An id of nothing but white space ends the pull before any request goes out.
    EXPECT_FALSE(pull(follower, state.get(), QStringLiteral("  \n")));
    EXPECT_EQ(peer.requestCount(), 0);
}

TEST_F(RemoteCatchUp, ATakeSwitchedMidRequestKeepsItsOwnSidecar)
{
    // Both are set before the screen is made, so that its appearing starts a pull for this take.
    take.remoteEdits = &client;
    take.meta.remoteVideoID = QStringLiteral("vid-1");
    peer.route("GET", "/videos/*/edit", PeerReply::json(200, edits(0.17, "2026-01-02T03:04:05Z")).after(600ms));
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    take.settle();
    screen->handleAppear();
    ASSERT_TRUE(peer.waitForRequests(1));

    // Another take, local, replaces it while the answer is on its way.
    const QString folder = take.dir.path() + QStringLiteral("/other");
    QDir().mkpath(folder);
    files::writeAtomically(folder + QStringLiteral("/screen.mp4"), {});
    library::RecordingMeta other = takeMeta();
    screen->showTake(other, QUrl::fromLocalFile(folder + QStringLiteral("/screen.mp4")), std::nullopt);
    // Showing the other take must abort the first one's pull, not just leave its result unused.
    EXPECT_TRUE(peer.waitForClosedConnections(1));
    take.advance(3000ms);
    // Waits 1.5 seconds of real time, longer than the 600 ms the answer is held back, so a late
    // answer would have had time to do its damage.
    QDeadlineTimer deadline(1500);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    take.settle();
    EXPECT_EQ(state.recordingID(), other.id);
    EXPECT_NE(state.inset(), 0.17);
    const auto sidecar = library::readProjectSidecar(folder + QStringLiteral("/sidecar.json"));
    // The second take may or may not have saved a sidecar by now; it only must not hold the first
    // take's inset.
    EXPECT_TRUE(!sidecar || sidecar->inset != 0.17);
}
