// The preview canvas over the real player at the timeline's end: a take cut to two
// clips shows the last frame an export of it writes when the playhead stands at the
// end, however it got there (a paused seek, a seek a hair past the end, play).
#include "ScreenFixture.h"

#include "editor/preview/FFmpegPreviewPlayer.h"
#include "editor/screen/EditorScreen.h"
#include "editor/screen/PreviewCanvas.h"
#include "editor/state/EditorState.h"
#include "editor/state/SeekRequest.h"
#include "MediaFixtures.h"
#include "render/ExportTimeMap.h"
#include "render/frames/ClipFrameProvider.h"
#include "render/SceneRenderSnapshot.h"
#include "TempHome.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using namespace std::chrono_literals;

namespace {

constexpr int kFrames = 90; // 3 s at 30 fps
constexpr double kEnd = 1.5;

// 0..1 s of the recording, then 2..2.5 s of it: the frames from 2.5 s on are cut away,
// so the take's last frame is the recording's 74th.
QList<model::Clip> cutClips()
{
    return { { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 1, 0 },
        { QUuid::createUuid(), QStringLiteral("screen.mp4"), 2, 2.5, 0 } };
}

struct EndTake {
    EndTake()
    {
        ombrix::test::MovieSpec spec;
        spec.size = QSize(320, 240);
        spec.frames = kFrames;
        spec.keyframeInterval = 30;
        spec.toneHz = 0;
        ombrix::test::writeCounterMovie(take.path(QStringLiteral("screen.mp4")), spec);
        take.setDuration(QStringLiteral("screen.mp4"), kFrames / 30.0);
        EditorScreenServices services = take.screenServices();
        services.previewPlayers = []() -> std::unique_ptr<PreviewPlayer> {
            FFmpegPreviewPlayer::Options options;
            options.silent = true;
            return std::make_unique<FFmpegPreviewPlayer>(options);
        };
        screen = std::make_unique<EditorScreen>(take.inputs(), services);
        screen->resize(1100, 760);
        take.settle();
        EditorState &s = state();
        // The recording's own rectangle fills the canvas, so the counter reads back.
        s.setBackground(model::BackgroundStyle::none);
        s.setClips(cutClips());
        s.setDuration(s.timelineDuration());
        s.setTrimStart(0);
        s.setTrimEnd(s.duration());
        screen->show();
    }

    EditorState &state() { return screen->state(); }
    PreviewCanvas &canvas() { return screen->previewColumn()->canvas(); }

    std::optional<int> shownCounter() { return ombrix::test::readCounter(canvas().picture()); }

    // Runs events (and the take's clock, for the preview's debounced rebuilds) until
    // `done` holds.
    bool waitFor(const std::function<bool()> &done)
    {
        return QTest::qWaitFor(
            [&] {
                take.clock.advance(20ms);
                return done();
            },
            15000);
    }

    // The bundle of the two clips is on the player.
    bool cutInstalled()
    {
        return waitFor([&] {
            const std::shared_ptr<const PlaybackBundle> &bundle = canvas().coordinator().currentBundle();
            return bundle && bundle->segments.size() == 2
                && canvas().player().status().kind != PlayerItemStatus::Kind::unknown;
        });
    }

    // The counter on the last frame an export of the take writes.
    std::optional<int> exportsLastFrame()
    {
        render::SceneRenderSnapshot snapshot;
        snapshot.videoURL = take.videoURL();
        snapshot.clipBaseDirectory = QUrl::fromLocalFile(take.folder);
        snapshot.clips = state().clips();
        snapshot.trimStart = 0;
        snapshot.trimEnd = state().duration();
        const int fps = 30;
        const render::ExportTimeMap map(snapshot);
        const qint64 last = map.frameCount(fps) - 1;
        render::ClipFrameProvider::Options options;
        options.unifiedLayerModel = false;
        render::ClipFrameProvider frames(snapshot, QSize(320, 240), fps, last, last + 1, {}, options);
        const render::DecodedFramePtr frame = frames.frame(map.frameTime(last, fps));
        return frame ? ombrix::test::readCounter(frame->image) : std::nullopt;
    }

    ScreenFixture take;
    std::unique_ptr<EditorScreen> screen;
};

} // namespace

TEST(MediaPreviewCanvasEnd, ThePlayheadAtTheEndShowsTheLastFrameTheExportWrites)
{
    EndTake f;
    ASSERT_TRUE(f.cutInstalled());
    const std::optional<int> exported = f.exportsLastFrame();
    ASSERT_EQ(exported, 74) << "the export ends on the last frame kept";

    struct Case {
        const char *name;
        double seekTo;
    };
    const Case cases[] = {
        { "a paused seek to the end", kEnd },
        { "a seek a hair past the end", kEnd + 1e-3 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        requestSeek(f.state(), 0.4);
        ASSERT_TRUE(f.waitFor([&] { return f.shownCounter() == 12; }));
        requestSeek(f.state(), c.seekTo);
        EXPECT_TRUE(f.waitFor([&] { return f.shownCounter() == exported; }))
            << "shown: " << f.shownCounter().value_or(-1);
        ombrix::test::saveScreenshot(&f.canvas(), QStringLiteral("preview-canvas-at-the-end"));
    }

    // Played to the end: the player stands at its end with the last frame.
    requestSeek(f.state(), 1.2);
    ASSERT_TRUE(f.waitFor([&] { return f.shownCounter() == 66; }));
    f.state().setPlaying(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.canvas().player().isPlaying(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.canvas().player().isPlaying(); }, 5000));
    EXPECT_NEAR(f.canvas().player().currentTime().value_or(0), kEnd, 1e-9);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QCoreApplication::processEvents();
            return !f.canvas().isComposing() && f.shownCounter() == exported;
        },
        5000))
        << "shown: " << f.shownCounter().value_or(-1);
    ombrix::test::saveScreenshot(&f.canvas(), QStringLiteral("preview-canvas-played-to-the-end"));

    // The same end on a wallpaper, for a look at the picture in its frame.
    f.state().setPlaying(false);
    f.state().setBackground(model::BackgroundStyle::bone);
    requestSeek(f.state(), kEnd);
    QTest::qWait(300);
    ASSERT_TRUE(f.waitFor([&] { return !f.canvas().isComposing(); }));
    ombrix::test::saveScreenshot(&f.canvas(), QStringLiteral("preview-canvas-at-the-end-on-a-wallpaper"));
}
