// The voice polish chip's apply and revert: the editor calls, the toasts and what the
// hosted video is told, against a local peer playing the hosted API.
#include "ScreenFixture.h"

#include "api/RemoteAPIClient.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/VoicePolish.h"
#include "editor/state/EditorState.h"
#include "export/ExportController.h"
#include "HostedAPIPeer.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using ombrix::test::HostedAPIPeer;
using ombrix::test::PeerReply;
using Preset = model::AudioEnhancerSettings::Preset;

namespace {

// Checks voice polish on two levels. The plain test hands an EditorState, enhancer settings and
// recording metadata straight to the helper functions and compares the text, the disabled flag and
// the chosen video id. The fixture tests build a screen whose API client points at the local peer,
// call apply or revert, then spin the event loop until the peer has counted the request, because
// the network work advances on that loop. The fixture owns the take, and a test that needs another
// remote id sets it before making the screen, which receives the take's inputs when it is built.
class VoicePolish : public ::testing::Test {
protected:
    // The blanks and the line break belong to the test: the request path expected later is
    // /videos/vid-7/edit, so the id has to be trimmed before it goes into the path.
    VoicePolish() { take.meta.remoteVideoID = QStringLiteral("  vid-7\n"); }

    std::unique_ptr<EditorScreenState> makeScreen()
    {
        // Keeps the fixture's other services and replaces just the API client, so that hosted
        // calls end at `peer`.
        EditorScreenServices services = take.screenServices();
        services.api = &client;
        return std::make_unique<EditorScreenState>(take.inputs(), services);
    }
    // `count` is the total since the peer started, not the number of new requests: after one call
    // has been waited for, the next wait asks for 2. Gives up after 5 s and then returns false, so
    // callers wrap it in ASSERT_TRUE.
    bool waitForRequests(int count)
    {
        QDeadlineTimer deadline(5000);
        while (peer.requestCount() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The reply lands too.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return peer.requestCount() >= count;
    }
    // Needs at least one received request, since last() on an empty list is undefined; wait with
    // waitForRequests first.
    QJsonObject lastBody() const { return peer.requests().last().jsonObject(); }

    // The order of these members matters: the client takes the peer's base URL and the network
    // manager's address when it is built, and being declared after both it is destroyed before
    // them.
    HostedAPIPeer peer;
    QNetworkAccessManager network;
    // The token is handed out at once whatever the argument, so no sign-in takes part in these
    // tests.
    api::RemoteAPIClient client { peer.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
    ScreenFixture take;
};

// A fresh id on each call. The path leads to no file, so the clip serves tests that need its
// presence on the lane and not its sound.
model::AudioClip voiceClip()
{
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent/voice.m4a"));
    clip.duration = 2;
    return clip;
}

} // namespace

TEST(VoicePolishChip, TheChipFollowsTheVoiceClipsAndThePass)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    EXPECT_TRUE(polishChipDisabled(state));
    EXPECT_EQ(polishChipHelp(state), QStringLiteral("Add or record a voice clip first."));
    state.setVoiceClips({ voiceClip() });
    EXPECT_FALSE(polishChipDisabled(state));
    EXPECT_EQ(polishChipHelp(state), QStringLiteral("Pick a preset and apply the broadcast voice chain."));
    state.setAudioEnhancementActive(true);
    EXPECT_EQ(polishChipHelp(state), QStringLiteral("Audio is polished. Click to change preset or revert."));
    // Busy outweighs the rest: the clip is still there and the polish still active, yet the chip
    // is disabled.
    state.setAudioEnhancementBusy(true);
    EXPECT_TRUE(polishChipDisabled(state));

    // The percentage is cut, not rounded: 0.8 reads 80%, while 0.999 is 99.9% and reads 99%, where
    // rounding would give 100%.
    EXPECT_EQ(polishToastDetail({ Preset::punchy, 0.8f }),
        QStringLiteral("Punchy preset, 80% strength. The preview will update when the offline pass finishes."));
    EXPECT_TRUE(
        polishToastDetail({ Preset::natural, 0.999f }).startsWith(QStringLiteral("Natural preset, 99% strength.")));

    // A share of this session wins over the take's own id; blanks count as none.
    library::RecordingMeta meta;
    meta.id = QUuid::createUuid();
    meta.remoteVideoID = QStringLiteral(" a ");
    exporting::ExportController exporter;
    EXPECT_EQ(polishVideoID(&exporter, meta), std::optional<QString>(QStringLiteral("a")));
    // The share now belongs to this take, but its id is blank once trimmed, so the take's own id
    // is still the answer.
    exporter.lastHostedShare.recordingID = meta.id;
    exporter.lastHostedShare.videoID = QStringLiteral(" \n");
    EXPECT_EQ(polishVideoID(&exporter, meta), std::optional<QString>(QStringLiteral("a")));
    exporter.lastHostedShare.videoID = QStringLiteral("b");
    EXPECT_EQ(polishVideoID(&exporter, meta), std::optional<QString>(QStringLiteral("b")));
    // Another take's share is not this take's hosted video.
    exporter.lastHostedShare.recordingID = QUuid::createUuid();
    EXPECT_EQ(polishVideoID(&exporter, meta), std::optional<QString>(QStringLiteral("a")));
    // The share matches the take again, so the empty result can come just from both ids lacking:
    // one is blank, the other unset.
    exporter.lastHostedShare.recordingID = meta.id;
    meta.remoteVideoID = QStringLiteral("   ");
    exporter.lastHostedShare.videoID.reset();
    EXPECT_FALSE(polishVideoID(&exporter, meta));
}

TEST_F(VoicePolish, ApplyAndRevertTellTheHostedVideoWithTheExactBodies)
{
    auto screen = makeScreen();
    EditorState &state = screen->state();
    state.setVoiceClips({ voiceClip() });
    screen->setEnhancePopoverOpen(true);

    applyAudioPolish(*screen, { Preset::punchy, 0.8f });
    EXPECT_FALSE(screen->enhancePopoverOpen());
    // The parentheses around the value keep the comma inside its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(state.audioEnhancementSettings(), (model::AudioEnhancerSettings { Preset::punchy, 0.8f }));
    ASSERT_TRUE(take.toastTitles().contains(QStringLiteral("Polishing audio")));
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ(peer.requests().last().path, QByteArray("/videos/vid-7/edit"));
    EXPECT_EQ(peer.requests().last().method, QByteArray("POST"));
    // Whole objects are compared, so a key too many fails as well as a missing one. The strength
    // of 0.8 is not part of the request.
    const QJsonObject on = QJsonDocument::fromJson(R"({"params": {"audio_enhance":
        {"boost": true, "preset": "punchy", "target_lufs": -14}}})")
                               .object();
    EXPECT_EQ(lastBody(), on);

    // Revert sends the null command even though no polish is active.
    state.setAudioEnhancementActive(false);
    revertAudioPolish(*screen);
    EXPECT_TRUE(take.toastTitles().contains(QStringLiteral("Reverted to raw audio")));
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(lastBody(), QJsonDocument::fromJson(R"({"params": {"audio_enhance": null}})").object());
    // waitForRequests keeps the loop running a little after the count is reached, so a failed
    // reply has had time to raise this toast.
    EXPECT_FALSE(take.toastTitles().contains(QStringLiteral("Couldn't sync polish setting")));
}

TEST_F(VoicePolish, NoHostedVideoNoRequestAndAFailureSaysSo)
{
    take.meta.remoteVideoID = QStringLiteral(" \n ");
    {
        auto screen = makeScreen();
        applyAudioPolish(*screen, { Preset::natural, 1.0f });
        revertAudioPolish(*screen);
        // There is no event to wait for when nothing should be sent, so the loop gets twenty turns
        // in which a stray request could reach the peer.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(peer.requestCount(), 0);
    }

    take.meta.remoteVideoID = QStringLiteral("vid-8");
    peer.route("POST", "/videos/*/edit", PeerReply::detail(500, QStringLiteral("boom")));
    auto screen = makeScreen();
    revertAudioPolish(*screen);
    ASSERT_TRUE(waitForRequests(1));
    // The peer counts a request before its reply has been handled here, so the toast needs a wait
    // of its own.
    QDeadlineTimer deadline(3000);
    while (!take.toastTitles().contains(QStringLiteral("Couldn't sync polish setting")) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(take.toastTitles().contains(QStringLiteral("Couldn't sync polish setting")));
    const auto &toasts = take.toasts.toasts();
    const auto failed = std::find_if(toasts.begin(), toasts.end(),
        [](const auto &toast) { return toast.title == QStringLiteral("Couldn't sync polish setting"); });
    ASSERT_NE(failed, toasts.end());
    EXPECT_EQ(failed->level, app::ToastCenter::Level::warning);
    // Just the fixed beginning is compared, as more text may follow it. A toast without detail
    // becomes an empty string and fails the check.
    EXPECT_TRUE(failed->detail.value_or(QString()).startsWith(
        QStringLiteral("Local preview is raw; the remote export may still apply polish. ")));
}
