/*
 * Checks that a render made ahead of time fills the export cache, so that the next export is
 * served without rendering. The fixture builds exporters that share one cache and one render
 * folder, and wraps their frame stage to count its runs and note the priority of its thread. The
 * tests let a prewarm finish and then look at the count, the folders and the messages. The last
 * one drives a real encode through the export controller and its event loop, down to the file at
 * its destination.
 */
#include "editor/state/EditorState.h"
#include "export/ExportController.h"
#include "export/ExportEntry.h"
#include "foundation/Async.h"
#include "foundation/ThreadPriority.h"
#include "media/MediaProbe.h"
#include "MediaFixtures.h"
#include "render/ExportRenderCache.h"
#include "render/ExportSidecarWriter.h"
#include "render/pipeline/SceneVideoExporter.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <sched.h>

using namespace ombrix;
using namespace ombrix::exporting;
using render::SceneRenderSnapshot;
using render::SceneVideoExporter;

namespace {

// Members are built in the order written: dir comes first because the paths derive from it, and
// cache after cacheFolder. They go in reverse, so the cache ends before its folder is removed.
class ExportPrewarmTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString take = dir.filePath(QStringLiteral("take"));
    QString cacheFolder = dir.filePath(QStringLiteral("cache"));
    QString renderFolder = dir.filePath(QStringLiteral("render"));
    ExportRenderCache cache { cacheFolder };
    int renders = 0;
    // Start values that no running thread reports: nice goes from -20 to 19 on Linux, and -1 is
    // what sched_getscheduler() returns on failure. A stage that never ran therefore fails the
    // priority checks.
    std::atomic<int> renderNice = -100;
    std::atomic<int> renderPolicy = -1;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(take);
        QDir().mkpath(renderFolder);
        // These bytes are no movie; they only give the snapshot a source file that exists. A test
        // that decodes the recording has to write a real one over it.
        QFile screen(take + QStringLiteral("/screen.mp4"));
        ASSERT_TRUE(screen.open(QIODevice::WriteOnly));
        screen.write(QByteArray(256, 's'));
    }

    SceneRenderSnapshot snapshot(double trimEnd = 3) const
    {
        SceneRenderSnapshot s;
        s.videoURL = QUrl::fromLocalFile(take + QStringLiteral("/screen.mp4"));
        s.clipBaseDirectory = QUrl::fromLocalFile(take);
        s.trimEnd = trimEnd;
        // Without a background the export takes the size of the video, here 160x90, which also
        // keeps a real encode small.
        s.background = model::BackgroundStyle::none;
        s.videoSize = QSizeF(160, 90);
        return s;
    }

    // The stand-in stages; `encode` false writes a small file instead of frames;
    // `realFrames` composites the take's recording instead of counter frames.
    SceneVideoExporter::Options options(bool encode, bool realFrames = false)
    {
        SceneVideoExporter::Options o;
        o.stages = realFrames ? render::ExportStages::standard() : render::ExportStages::standIns();
        // Copied before the stage is replaced, so that the wrapper calls the original stage and
        // not itself.
        auto encodeFrames = o.stages.framesAttempt;
        o.stages.framesAttempt = [this, encode, encodeFrames](const render::FramesAttempt &a) {
            ++renders;
            // Read inside the stage, because priority and policy belong to the thread that renders
            // and not to the one that asked for it.
            renderNice = currentThreadNice();
            renderPolicy = sched_getscheduler(0); // the calling thread's
            if (encode) {
                encodeFrames(a);
                return;
            }
            QFile file(a.outputPath);
            if (file.open(QIODevice::WriteOnly))
                file.write("frames");
        };
        o.encoders = media::EncoderFactory().softwareOnly();
        // Only a pointer, so the exporters of one test share the fixture's cache; that is how a
        // later one finds the entry of an earlier one.
        o.cache = &cache;
        o.temporaryFolder = renderFolder;
        o.recordingDuration = [](const QString &) -> std::optional<double> { return 3.0; };
        return o;
    }

    // Hidden files are listed too, so a leftover with a leading dot is found. A folder that does
    // not exist lists as empty, which covers the cache folder, as SetUp() does not create it.
    QStringList renderFiles() const { return QDir(renderFolder).entryList(QDir::Files | QDir::Hidden); }
    QStringList cacheFiles() const { return QDir(cacheFolder).entryList(QDir::Files | QDir::Hidden); }
};

} // namespace

TEST_F(ExportPrewarmTest, APrewarmThatDoesNotRenderLeavesNoFile)
{
    // Three ways to end without a render: a GIF is not prewarmed, a trim end of 0 leaves nothing
    // to export, and a stop is requested before the call. Each must leave both folders empty.
    const struct {
        const char *name;
        ExportKind kind;
        double trimEnd;
        bool stopped;
        int renders;
    } cases[] = {
        { "gif", ExportKind::gif, 3, false, 0 },
        { "nothing to export", ExportKind::web1080, 0, false, 0 },
        { "stopped", ExportKind::web1080, 3, true, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        renders = 0;
        SceneVideoExporter exporter(options(false));
        std::stop_source stop;
        if (c.stopped)
            stop.request_stop();
        ombrix::waitFor(exporter.prewarmCache(snapshot(c.trimEnd), c.kind, {}, stop.get_token()));
        EXPECT_EQ(renders, c.renders);
        EXPECT_TRUE(renderFiles().isEmpty()) << renderFiles().join(' ').toStdString();
        EXPECT_TRUE(cacheFiles().isEmpty()) << cacheFiles().join(' ').toStdString();
    }
}

TEST_F(ExportPrewarmTest, APrewarmMakesTheNextExportACacheHit)
{
    SceneVideoExporter exporter(options(false));
    // Waiting for the prewarm is enough: its entry is in the cache when it ends, with no separate
    // wait for stores.
    ombrix::waitFor(exporter.prewarmCache(snapshot(), ExportKind::web1080, {}, {}));
    EXPECT_EQ(renders, 1);
    EXPECT_TRUE(renderFiles().isEmpty()) << renderFiles().join(' ').toStdString();
    EXPECT_FALSE(cacheFiles().isEmpty());
    EXPECT_GE(renderNice.load(), kBackgroundNice) << "a pre-render runs behind the user's own work";
    EXPECT_EQ(renderPolicy.load(), SCHED_OTHER) << "never the idle class, which a busy machine starves";

    QList<QString> messages;
    const QString file
        = SceneVideoExporter(options(false))
              .exportFile(snapshot(), ExportKind::web1080, {},
                  [&](const std::optional<QString> &message, double) { messages << message.value_or(QString()); }, {});
    EXPECT_EQ(renders, 1) << "served from the cache";
    EXPECT_EQ(messages, QList<QString> { QStringLiteral("Using cached export") });
    EXPECT_TRUE(QFileInfo::exists(file));
}

// Encodes real frames.
class MediaExportPrewarmTest : public ExportPrewarmTest { };

TEST_F(MediaExportPrewarmTest, AThreeSecondTakeExportsToAPlayableFileWithItsCompanion)
{
    test::MovieSpec spec;
    spec.size = QSize(160, 90);
    spec.frames = 90;
    spec.toneHz = 0;
    // Replaces the bytes from SetUp(), since the real stages decode this recording. Its 90 frames
    // match the three seconds set on the state below.
    test::writeCounterMovie(take + QStringLiteral("/screen.mp4"), spec);
    editor::EditorState state(
        QUuid::createUuid(), QUrl::fromLocalFile(take + QStringLiteral("/screen.mp4")), std::nullopt);
    state.setDuration(3);
    state.setTrimEnd(3);
    state.setVideoSize(QSizeF(160, 90));
    state.setBackground(model::BackgroundStyle::none);

    ExportController controller;
    ExportServices services;
    services.render = [this](SceneRenderSnapshot s, ExportKind kind, ExportSettings settings,
                          render::RenderProgressCallback progress, std::stop_token stop) -> QCoro::Task<QString> {
        // Kept in the coroutine's frame, so the exporter outlives the rendering awaited below.
        SceneVideoExporter exporter(options(true, true));
        auto rendering = exporter.exportVideo(std::move(s), kind, std::move(settings), std::move(progress), stop);
        co_return co_await std::move(rendering);
    };
    services.appearance = [] { return app::Appearance::Light; };
    controller.setServices(services);

    // The Exports folder does not exist yet, so the export has to make it.
    const QString destination = dir.filePath(QStringLiteral("Exports/Demo.mp4"));
    controller.exportTake(state, std::nullopt, ExportKind::web1080, {}, false, QUrl::fromLocalFile(destination));
    const QUuid id = controller.tasks().last().id;
    // The task advances through the event loop, which is run in turns of up to 20 ms for at most
    // two minutes. The task is looked up by its id on each turn, so no pointer is kept while
    // events run.
    QDeadlineTimer limit(120000);
    while (!controller.task(id)->stage.isFinished() && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(controller.task(id)->stage.kind, ExportTask::Stage::Case::succeeded)
        << controller.task(id)->stage.message.value_or(QString()).toStdString();

    const auto info = media::MediaProbe::probe(destination);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->naturalSize, QSize(160, 90));
    EXPECT_NEAR(info->durationSeconds.value_or(0), 3.0, 0.1);
    // QFileInfo reports size 0 for a missing file, so this covers both presence and content.
    EXPECT_TRUE(QFileInfo(render::exportSidecarPath(destination)).size() > 0);
    EXPECT_TRUE(renderFiles().isEmpty()) << renderFiles().join(' ').toStdString();
}
