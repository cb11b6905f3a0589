#include "PreviewTestSupport.h"

#include "editor/preview/FFmpegPreviewPlayer.h"
#include "editor/preview/PlaybackSnapshot.h"
#include "editor/preview/PreviewCoordinator.h"
#include "editor/state/SeekRequest.h"
#include "foundation/WorkerPool.h"
#include "MediaFixtures.h"
#include "ProcessMemory.h"
#include "render/ExportTimeMap.h"
#include "render/frames/ClipFrameProvider.h"
#include "render/SceneRenderSnapshot.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace ombrix::editor {
namespace {

using namespace ombrix::editor::test;

constexpr int kFrames = 90; // 3 s at 30 fps

const ombrix::test::CounterMovieFile &movie()
{
    static const ombrix::test::CounterMovieFile file([] {
        ombrix::test::MovieSpec spec;
        spec.size = QSize(320, 240);
        spec.frames = kFrames;
        spec.keyframeInterval = 30;
        return spec;
    }());
    return file;
}

// 0..1 s of the movie, a gap to 1.5 s, then its 2..3 s.
std::shared_ptr<const PlaybackBundle> cutBundle()
{
    auto bundle = std::make_shared<PlaybackBundle>();
    bundle->segments = { { movie().movie, 0, 0, 1 }, { movie().movie, 1.5, 2, 1 } };
    bundle->filledRanges = { { 0, 1 }, { 1.5, 2.5 } };
    bundle->endTime = 2.5;
    return bundle;
}

bool waitReady(PreviewPlayer &player)
{
    return QTest::qWaitFor([&] { return player.status().kind != PlayerItemStatus::Kind::unknown; }, 5000);
}

// Seeks and waits for the completion; the completion's flag.
bool seekAndWait(PreviewPlayer &player, double t, double tolerance = 0)
{
    std::optional<bool> done;
    player.seek(t, tolerance, tolerance, [&](bool finished) { done = finished; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.has_value(); }, 5000));
    return done.value_or(false);
}

std::optional<int> counterAt(const PreviewPlayer &player, double t)
{
    const render::DecodedFramePtr frame = player.picture(t);
    if (!frame)
        return std::nullopt;
    return ombrix::test::readCounter(frame->image);
}

FFmpegPreviewPlayer::Options silent()
{
    FFmpegPreviewPlayer::Options options;
    options.silent = true;
    return options;
}

TEST(MediaPreviewPlayer, seeksShowTheFrameOfTheirTime)
{
    FFmpegPreviewPlayer player(silent());
    player.install(cutBundle());
    ASSERT_TRUE(waitReady(player));
    EXPECT_EQ(player.status().kind, PlayerItemStatus::Kind::readyToPlay);
    EXPECT_DOUBLE_EQ(player.status().duration.value_or(0), 2.5);

    struct Case {
        double t;
        double tolerance;
        std::optional<int> counter; // none: a gap
    };
    const Case cases[] = {
        { 0.5, 0, 15 },
        { 0.5, 0, 15 }, // again: the cache answers
        { 0.52, 0, 15 },
        { 1.7, 0, 66 }, // 2.2 s into the file
        { 0.1, 0, 3 }, // backwards
        { 1.2, 0, std::nullopt },
        { 0.8, 1.0 / 30, 24 },
        { 2.3, 1.0 / 30, 84 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_TRUE(seekAndWait(player, c.t, c.tolerance));
        const std::optional<int> counter = counterAt(player, c.t);
        if (!c.counter) {
            EXPECT_FALSE(player.picture(c.t));
            continue;
        }
        ASSERT_TRUE(counter);
        if (c.tolerance == 0)
            EXPECT_EQ(*counter, *c.counter);
        else
            EXPECT_LE(std::abs(*counter - *c.counter), 1);
    }
}

TEST(MediaPreviewPlayer, aMissingRecordingFailsToLoad)
{
    FFmpegPreviewPlayer player(silent());
    player.install(std::make_shared<const PlaybackBundle>(
        PlaybackBundle::recordingAlone(QStringLiteral("/nonexistent/screen.mp4"))));
    ASSERT_TRUE(waitReady(player));
    EXPECT_EQ(player.status().kind, PlayerItemStatus::Kind::failed);
}

TEST(MediaPreviewPlayer, aPlayerClosedDuringASeekLetsItsThreadsEndOnAWorker)
{
    // The editor closes while an exact seek decodes: the player goes at once, its
    // threads end on a worker, and the seek's answer finds nobody.
    bool answered = false;
    {
        FFmpegPreviewPlayer player(silent());
        player.install(cutBundle());
        ASSERT_TRUE(waitReady(player));
        ASSERT_TRUE(seekAndWait(player, 0));
        player.play();
        player.seek(2.4, 0, 0, [&](bool) { answered = true; });
    }
    ASSERT_TRUE(workerPool()->waitForDone(10000));
    QTest::qWait(50);
    EXPECT_FALSE(answered);
}

TEST(MediaPreviewPlayer, playingHandsOutTheFramesOfTheClock)
{
    FFmpegPreviewPlayer player(silent());
    player.install(cutBundle());
    ASSERT_TRUE(waitReady(player));
    ASSERT_TRUE(seekAndWait(player, 0));
    ASSERT_EQ(counterAt(player, 0), 0);
    player.play();
    // The picture answered for the clock's time is never one of a later time, and it
    // moves forward with play. How many pictures show on the way is the decoder's pace
    // against the clock, which a loaded machine slows: the benchmark's business, not
    // this test's. The newest picture of a time of the cut bundle: its frame of the
    // first clip, none in the gap, its frame of the second clip (2 s on in the file).
    const auto newest = [](double t) { return int(std::floor((t < 1 ? t : t - 1.5 + 2) * 30 + 1e-6)); };
    int last = 0;
    const bool ended = QTest::qWaitFor(
        [&] {
            const std::optional<double> t = player.currentTime();
            if (t && (*t < 1 || *t >= 1.5)) {
                if (const std::optional<int> counter = counterAt(player, *t)) {
                    EXPECT_LE(*counter, newest(*t)) << *t;
                    EXPECT_GE(*counter, last) << *t;
                    last = std::max(last, *counter);
                }
            }
            return !player.isPlaying();
        },
        6000);
    EXPECT_TRUE(ended) << "play ends at the bundle's end";
    EXPECT_NEAR(player.currentTime().value_or(0), 2.5, 1e-9);
    // Play went the whole way: at the end the second clip's last picture shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return counterAt(player, 2.5).has_value(); }, 5000));
    EXPECT_GE(*counterAt(player, 2.5), std::max(last, 60));
    EXPECT_LE(*counterAt(player, 2.5), kFrames - 1);
}

using ombrix::test::residentBytes;

// An editor opening a 1080p take, seeking through it and playing its end, then closing:
// the closed player's threads have ended when this returns.
void openUseAndClose(const std::shared_ptr<const PlaybackBundle> &bundle)
{
    {
        FFmpegPreviewPlayer player(silent());
        player.install(bundle);
        ASSERT_TRUE(waitReady(player));
        for (int i = 1; i <= 14; ++i)
            ASSERT_TRUE(seekAndWait(player, 0.1 * i, i % 4 == 0 ? 1.0 / 30 : 0));
        ASSERT_TRUE(seekAndWait(player, 1.0));
        player.play();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, 10000));
    }
    ASSERT_TRUE(workerPool()->waitForDone(30000));
}

TEST(MediaPreviewPlayer, aClosedPlayerLeavesTheResidentSizeWhereItWasForTheNextOne)
{
    // Each player decodes its pictures (8 MB each, the cache's worth and more) and its
    // frames on threads of its own; what those threads freed must not stay resident
    // after the player is gone, or every take opened in the editor adds to the process.
    ombrix::test::MovieSpec spec;
    spec.size = QSize(1920, 1080);
    spec.frames = 45;
    spec.keyframeInterval = 15;
    spec.toneHz = 0;
    const ombrix::test::CounterMovieFile take(spec);
    auto bundle = std::make_shared<PlaybackBundle>();
    bundle->segments = { { take.movie, 0, 0, 1.5 } };
    bundle->filledRanges = { { 0, 1.5 } };
    bundle->endTime = 1.5;

    // The first player pays what stays for good: the codecs' tables, code paged in.
    openUseAndClose(bundle);
    const std::int64_t settled = residentBytes();
    std::int64_t most = settled;
    for (int i = 0; i < 3; ++i) {
        openUseAndClose(bundle);
        most = std::max(most, residentBytes());
    }
    EXPECT_LT(most - settled, 16LL * 1024 * 1024)
        << "settled at " << settled / 1024 / 1024 << " MB, rose to " << most / 1024 / 1024 << " MB";
}

TEST(MediaPreviewPlayer, givesTheArenasFreePagesBackWhilePlaying)
{
    // Space freed between blocks that live on stays resident in malloc's arenas (as a
    // closed player's leaves it, below what outlives it). A player's decoders take
    // their larger blocks from such space rather than from mappings of their own, and
    // once freed those pages would stay resident too; the player gives them back while
    // it plays. The blocks that live on have the freed ones' size, so that they are
    // carved out beside them wherever the arena finds room; they are never written.
    constexpr int kBlocks = 480;
    constexpr std::size_t kBlockBytes = 100 * 1024; // below malloc's mapping threshold
    constexpr std::int64_t kFreedBytes = std::int64_t(kBlocks) * std::int64_t(kBlockBytes);
    // What stays for good (the codecs' tables, code paged in) is paid first.
    openUseAndClose(cutBundle());
    const std::int64_t before = residentBytes();
    std::vector<void *> freed;
    std::vector<void *> pins;
    std::thread([&] {
        for (int i = 0; i < kBlocks; ++i) {
            freed.push_back(std::malloc(kBlockBytes));
            std::memset(freed.back(), 1, kBlockBytes);
            pins.push_back(std::malloc(kBlockBytes));
        }
        for (void *block : freed)
            std::free(block);
    }).join();
    const std::int64_t withFreeSpace = residentBytes();
    ASSERT_GT(withFreeSpace - before, kFreedBytes * 3 / 4) << "the freed blocks did not stay resident";

    FFmpegPreviewPlayer player(silent());
    player.install(cutBundle());
    ASSERT_TRUE(waitReady(player));
    ASSERT_TRUE(seekAndWait(player, 0));
    player.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, 10000));
    const std::int64_t afterPlay = residentBytes();
    for (void *pin : pins)
        std::free(pin);
    // Played without giving them back, the process ended 13-21 MB above where it began
    // (the player's own memory on top of the freed space); giving them back, 13 MB and
    // more below.
    EXPECT_LT(afterPlay, withFreeSpace - kFreedBytes / 4)
        << "resident " << withFreeSpace / 1024 / 1024 << " MB before play, " << afterPlay / 1024 / 1024
        << " MB after it";
}

TEST(MediaPreviewPlayer, aCanvasHoldingEveryPictureNeverHoldsUpTheDecoder)
{
    // The cache holds two pictures; the canvas keeps every one it was shown. Pictures
    // beyond what the decoder keeps for reuse are made for the asking, so no seek waits
    // for a picture to come back.
    FFmpegPreviewPlayer::Options options = silent();
    options.video.cacheBytes = 2LL * 320 * 240 * 4;
    FFmpegPreviewPlayer player(options);
    player.install(cutBundle());
    ASSERT_TRUE(waitReady(player));
    std::vector<render::DecodedFramePtr> shown;
    for (int i = 0; i < 30; ++i) {
        const double t = (i * 7 % 30) / 12.0;
        ASSERT_TRUE(seekAndWait(player, t, i % 3 == 0 ? 1.0 / 30 : 0)) << t;
        if (render::DecodedFramePtr picture = player.picture(t))
            shown.push_back(std::move(picture));
    }
    ASSERT_TRUE(seekAndWait(player, 0));
    player.play();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (render::DecodedFramePtr picture = player.picture(player.currentTime().value_or(0)))
                shown.push_back(std::move(picture));
            return !player.isPlaying();
        },
        10000));
    EXPECT_GT(shown.size(), 30u);
    EXPECT_EQ(counterAt(player, 2.5), kFrames - 1);
}

// A take cut to two clips, 0..1 s of the movie and then 2..2.5 s of it (the frames
// from 2.5 s on cut away): at the timeline's end the player shows the clip's last
// frame, the one an export of the take writes last, however the playhead got there.
TEST(MediaPreviewPlayer, theTimelinesEndShowsTheLastFrameTheExportWrites)
{
    QTemporaryDir dir;
    const QString screen = dir.filePath(QStringLiteral("screen.mp4"));
    ASSERT_TRUE(QFile::copy(movie().movie, screen));
    EditorState state(QUuid::createUuid(), QUrl::fromLocalFile(screen), std::nullopt);
    state.setClips({ screenClip(0, 1), screenClip(2, 2.5) });
    state.setDuration(state.timelineDuration());
    state.setTrimEnd(state.duration());
    const double end = 1.5;
    ASSERT_DOUBLE_EQ(state.duration(), end);
    const std::optional<PlaybackBundle> built = buildPlaybackBundle(makePlaybackSnapshot(state, { false }));
    ASSERT_TRUE(built);
    const auto bundle = std::make_shared<const PlaybackBundle>(*built);

    render::SceneRenderSnapshot exported;
    exported.videoURL = state.videoURL();
    exported.clipBaseDirectory = QUrl::fromLocalFile(dir.path());
    exported.clips = state.clips();
    exported.trimEnd = end;
    const render::ExportTimeMap map(exported);
    const qint64 last = map.frameCount(30) - 1;
    render::ClipFrameProvider::Options exportOptions;
    exportOptions.unifiedLayerModel = false;
    render::ClipFrameProvider frames(exported, QSize(320, 240), 30, last, last + 1, {}, exportOptions);
    const render::DecodedFramePtr exportLast = frames.frame(map.frameTime(last, 30));
    ASSERT_TRUE(exportLast);
    const std::optional<int> lastFrame = ombrix::test::readCounter(exportLast->image);
    ASSERT_EQ(lastFrame, 74) << "the export ends on the last frame kept";

    struct Case {
        const char *name;
        double seekTo;
        double tolerance;
        double asked; // the time the picture is asked for
    };
    const Case cases[] = {
        { "an exact seek to the end", end, 0, end },
        { "a tolerant seek to the end", end, 1.0 / 30, end },
        { "a seek a hair past the end stands at the end", end + 1e-3, 0, end + 1e-3 },
        { "a seek from before the end", end - 0.2, 0, end },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FFmpegPreviewPlayer player(silent());
        player.install(bundle);
        ASSERT_TRUE(waitReady(player));
        EXPECT_TRUE(seekAndWait(player, c.seekTo, c.tolerance));
        if (c.seekTo < end) {
            EXPECT_EQ(counterAt(player, c.seekTo), 69);
            EXPECT_TRUE(seekAndWait(player, end));
        }
        EXPECT_DOUBLE_EQ(player.currentTime().value_or(0), end);
        EXPECT_EQ(counterAt(player, c.asked), lastFrame);
    }

    // Played to the end: play stops there, on the last frame.
    FFmpegPreviewPlayer player(silent());
    player.install(bundle);
    ASSERT_TRUE(waitReady(player));
    ASSERT_TRUE(seekAndWait(player, 1.2));
    player.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, 5000));
    EXPECT_DOUBLE_EQ(player.currentTime().value_or(0), end);
    EXPECT_EQ(counterAt(player, end), lastFrame);
}

// The coordinator over the real player: play stops at the out-point, and a rebuild
// during play carries on from where it was.
TEST(MediaPreviewCoordinator, playsARealTakeToItsOutPointAndThroughARebuild)
{
    QTemporaryDir dir;
    const QString screen = dir.filePath(QStringLiteral("screen.mp4"));
    ASSERT_TRUE(QFile::copy(movie().movie, screen));
    EditorState state(QUuid::createUuid(), QUrl::fromLocalFile(screen), std::nullopt);
    state.setClips({ screenClip(0, 3) });
    FFmpegPreviewPlayer player(silent());
    PreviewCoordinator::Options options;
    options.unifiedLayerModel = false;
    PreviewCoordinator coordinator(state, player, options);
    QSignalSpy installed(&coordinator, &PreviewCoordinator::bundleInstalled);
    coordinator.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return installed.count() >= 1 && state.duration() > 0; }, 5000));
    EXPECT_NEAR(state.duration(), 3.0, 0.05);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.picture(0) != nullptr; }, 5000));

    state.setTrimEnd(1.2);
    state.setPlaying(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.currentTime() > 0.5; }, 5000));
    const double before = *player.currentTime();
    state.setVoiceClips({ voice(0, 1) }); // a media change: rebuilds while playing
    const int installs = installed.count();
    ASSERT_TRUE(QTest::qWaitFor([&] { return installed.count() > installs; }, 5000));
    EXPECT_GE(player.currentTime().value_or(0), before - 0.05) << "the rebuilt item plays on from its time";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.isPlaying(); }, 5000));
    EXPECT_DOUBLE_EQ(state.currentTime(), 0) << "back to the in-point";
    EXPECT_FALSE(player.isPlaying());
}

} // namespace
} // namespace ombrix::editor
