/*
 * Drives exports from editor state to a finished file and checks what is left on disk, on the
 * clipboard and in analytics. The fixture gives a controller a scripted renderer and a replaceable
 * rename, so a test picks how a job ends by changing a fixture field before queuing it. A fixture
 * test queues a job, turns the Qt event loop with spinUntil until the job ends, then inspects the
 * task and the recorded calls. Jobs make progress only while that loop turns, so checks placed
 * straight after queuing see the state at queue time. Snapshot sampling and analytics properties
 * are also tested directly, without a job.
 */
#include "export/ExportEntry.h"
#include "app/RecordingAnalyticsSink.h"
#include "editor/state/EditorState.h"
#include "export/ExportAnalytics.h"
#include "export/ExportController.h"
#include "export/ExportSnapshot.h"
#include "platform/DesktopOpener.h"
#include "render/ExportError.h"
#include "render/ExportSidecarWriter.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTimer>

#include <atomic>
#include <cmath>

using namespace ombrix;
using namespace ombrix::exporting;
using app::AppAnalytics;
using Appearance = app::Appearance;
using Stage = ExportTask::Stage::Case;

namespace {

// Creates missing parent folders and truncates an existing file. It returns void because
// ASSERT_TRUE needs that; a failed assertion leaves only this helper, and the caller carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that can't be opened reads as empty, so a missing file and an empty one look the same.
// Callers therefore compare with non-empty text.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the event loop until `done` holds (or a generous real-time limit passes).
template <typename Condition> bool spinUntil(Condition done)
{
    QDeadlineTimer limit(30000);
    // Each pass handles pending events for at most about 10 ms, so the condition is tested often
    // and the deadline is noticed even under a steady stream of events.
    while (!done() && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asks once more, so a condition met during the last pass still counts. The condition may run
    // many times and should have no side effects.
    return done();
}

// Keeps each call in order instead of only the latest, so a test comparing the whole list also
// notices a file copied twice.
class RecordingClipboard final : public FileClipboard {
public:
    void putFile(const QUrl &file) override { files << file; }
    void putText(const QString &text) override { texts << text; }
    QList<QUrl> files;
    QStringList texts;
};

// A renderer whose progress, result, error and cancellation are scripted.
struct ScriptedRenderer {
    // `error` throws after the render is counted. `waitForStop` holds until a stop is requested
    // and then still writes its file, like a renderer that reacts too late to a cancel.
    enum class Ending { file, error, waitForStop };
    Ending ending = Ending::file;
    // Whether a sidecar is written next to the video.
    bool companion = true;
    QString folder;
    // One entry per render begun, added before any waiting.
    QList<render::SceneRenderSnapshot> snapshots;
    // Renders that got past the wait, including those that then throw. The number also goes into
    // file names and contents, so "video 2" can only come from the fixture's second render.
    int finished = 0;

    // The callable refers back to this struct, so later changes to `ending`, `companion` or
    // `folder` take effect without installing it again. The struct, and the callable that holds
    // the pointer, must outlive any render still suspended.
    RenderExport function()
    {
        return [this](render::SceneRenderSnapshot snapshot, ExportKind kind, ExportSettings,
                   render::RenderProgressCallback progress, std::stop_token stop) -> QCoro::Task<QString> {
            snapshots << snapshot;
            if (progress)
                progress(QStringLiteral("Rendering frames"), 0.5);
            if (ending == Ending::waitForStop) {
                // Awaiting a short timer hands control back to the event loop. A plain busy loop
                // would block the thread on which the test calls cancel, and the stop would never
                // arrive.
                while (!stop.stop_requested()) {
                    QTimer timer;
                    timer.start(5);
                    co_await timer;
                }
            }
            // Counted before the throw, so a failing render also uses up a number.
            ++finished;
            if (ending == Ending::error)
                throw ExportError(ExportError::Kind::writerSetup);
            const QString ext = kind == ExportKind::gif ? QStringLiteral("gif") : QStringLiteral("mp4");
            const QString file = folder + QStringLiteral("/Ombrix-render-%1.%2").arg(finished).arg(ext);
            writeFile(file, "video " + QByteArray::number(finished));
            if (companion)
                writeFile(render::exportSidecarPath(file), "{\"companion\":" + QByteArray::number(finished) + "}");
            co_return file;
        };
    }
};

// Member order matters: `take` is built from `dir`, `state` from `take`, and the scoped sink from
// `analytics`. `renderer` comes before `controller`, so it is destroyed after it.
class ExportEntryTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Only a path. No test writes screen.mp4 here, because the scripted renderer reads no input.
    QString take = dir.filePath(QStringLiteral("take"));
    editor::EditorState state { QUuid::createUuid(), QUrl::fromLocalFile(take + QStringLiteral("/screen.mp4")),
        std::nullopt };
    app::RecordingAnalyticsSink analytics;
    app::AppAnalytics::ScopedSink scopedAnalytics { analytics };
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    ScriptedRenderer renderer;
    ExportController controller;
    Appearance appearance = Appearance::Light;
    RenameFile rename; // empty: rename(2)

    // The 3 s trim set here is why other tests expect 181 camera samples: 3 * 60 steps plus the
    // starting point.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        renderer.folder = dir.filePath(QStringLiteral("render"));
        state.setTrimEnd(3);
        state.setDuration(3);
        useServices();
    }

    // The callbacks capture the fixture and read `appearance` and `rename` when called, so a test
    // can change either after SetUp. Calling setServices again replaces the whole set.
    void useServices()
    {
        ExportServices services;
        services.render = renderer.function();
        services.clipboard = clipboard;
        services.appearance = [this] { return appearance; };
        services.rename = [this](const QString &from, const QString &to) {
            return rename ? rename(from, to) : systemRename(from, to);
        };
        controller.setServices(services);
    }

    // Static, so the rename lambdas in a test's case table can call it without capturing the
    // fixture. The `std::` is required, since plain `rename` would find the fixture's member. On
    // POSIX an existing target is replaced in a single step.
    static std::error_code systemRename(const QString &from, const QString &to)
    {
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
            return {};
        return std::error_code(errno, std::generic_category());
    }

    // Queues an export and returns its id, relying on the controller to append new tasks at the
    // end of its list. A trim that can't be exported still yields a task, which then carries the
    // error message.
    QUuid exportTake(ExportKind kind = ExportKind::web1080, bool copy = false,
        std::optional<QString> destination = std::nullopt, ExportSettings settings = {})
    {
        controller.exportTake(state, std::nullopt, kind, settings, copy,
            destination ? std::optional<QUrl>(QUrl::fromLocalFile(*destination)) : std::nullopt);
        return controller.tasks().last().id;
    }

    // Dereferences the lookup unchecked, as do the two helpers below, so the id must belong to a
    // task the controller still lists.
    Stage stageOf(const QUuid &id) const { return controller.task(id)->stage.kind; }

    // True for failure as well as success, so callers check the stage separately after waiting.
    bool ended(const QUuid &id) const { return controller.task(id)->stage.isFinished(); }

    // An empty URL means the task has no output.
    QUrl outcome(const QUuid &id) const
    {
        const auto output = controller.task(id)->stage.output;
        return output ? output->url : QUrl();
    }

    // Hidden files are included so that a leftover dot-named temporary would show up. QDir sorts
    // by name, which is why expected lists put Demo.kova.json before Demo.mp4. A folder that
    // doesn't exist gives an empty list.
    QStringList filesIn(const QString &folder) const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }
};

// Samples without an AI voiceover. Throws ExportError when the trim is not a finite number.
render::SceneRenderSnapshot sampled(const editor::EditorState &state, Appearance appearance = Appearance::Light)
{
    return sampleSnapshot(readSnapshotInputs(state, std::nullopt, appearance));
}

} // namespace

// --- The snapshot ---------------------------------------------------------------------

TEST_F(ExportEntryTest, SampleTracksCoverTheTrimOnTheSixtyHertzGrid)
{
    // The count is the trim's length in sixtieths, rounded up, plus one: 0 to 1 gives 61, and 0 to
    // 1.001 gives 60.06 steps, hence 61 + 1 = 62. An empty or reversed trim still yields two
    // samples, at the start and 1/60 s later.
    const struct {
        double trimStart, trimEnd;
        qsizetype cameraSamples;
    } cases[] = {
        { 2, 2, 2 },
        { 2, 1, 2 },
        { 0, 1, 61 },
        { 0, 1.001, 62 },
        { 0, 600, 36001 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trimEnd);
        state.setTrimStart(c.trimStart);
        state.setTrimEnd(c.trimEnd);
        const render::SceneRenderSnapshot s = sampled(state);
        // ASSERT, not EXPECT, because the lines below index into the list.
        ASSERT_EQ(s.cameraSamples.size(), c.cameraSamples);
        EXPECT_DOUBLE_EQ(s.cameraSamples.first().t, c.trimStart);
        EXPECT_DOUBLE_EQ(s.cameraSamples[1].t, c.trimStart + 1.0 / 60);
        EXPECT_TRUE(s.cursorSamples.isEmpty()) << "no pointer track";
    }
}

TEST_F(ExportEntryTest, PointerSamplesFollowTheClipsAndCarryTimelineTime)
{
    // The pointer moves right by 0.1 per second of the recording.
    library::CursorTelemetry track;
    // x is the recording time in ms divided by 10000, so 5 s lies at 0.5 and 1 s at 0.1. The
    // checks on the first and last sample use these two values.
    for (int ms = 0; ms <= 10000; ms += 100)
        track.points << library::CursorTelemetryPoint { ms, ms / 10000.0, 0.5, false };
    state.setCursorTrack(track);
    // Timeline 0-1 plays the recording's 5-6; nothing covers 1-2; 2-3 plays 0-1.
    state.setClips({ model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 5, 6, 0 },
        model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), 0, 1, 1 } });
    // The last number of each clip is the gap before it, not its timeline start: the first clip
    // ends at 1, and a gap of 1 puts the second at 2. The trim spans both clips and the hole
    // between them.
    state.setTrimStart(0);
    state.setTrimEnd(3);

    const render::SceneRenderSnapshot s = sampled(state);
    EXPECT_EQ(s.cameraSamples.size(), 181) << "the camera keeps every point";
    ASSERT_FALSE(s.cursorSamples.isEmpty());
    // The margin of 0.001 leaves out the clip edges at 1 and 2, where a sample may belong to the
    // neighbouring clip or be off by rounding.
    for (const render::CursorSample &sample : s.cursorSamples)
        EXPECT_FALSE(sample.t > 1.001 && sample.t < 1.999) << "no clip at " << sample.t;
    EXPECT_LT(s.cursorSamples.size(), 181);
    EXPECT_NEAR(s.cursorSamples.first().x, 0.5, 1e-6) << "timeline 0 shows the recording's 5 s";
    // The trim's end coincides with the second clip's end, so this also checks that a clip's last
    // instant still gets a pointer sample.
    const render::CursorSample last = s.cursorSamples.last();
    EXPECT_NEAR(last.t, 3, 1e-9);
    EXPECT_NEAR(last.x, 0.1, 1e-6) << "timeline 3 shows the recording's 1 s";
}

// Some settings are resolved while sampling, so the renderer gets final values: an automatic
// chrome style becomes the given appearance's, while an explicit style passes through unchanged.
TEST_F(ExportEntryTest, SettledFieldsOfTheSnapshot)
{
    state.setChromeStyle(model::MacWindowChromeStyle::automatic);
    EXPECT_EQ(sampled(state, Appearance::Dark).chromeStyle, model::MacWindowChromeStyle::dark);
    EXPECT_EQ(sampled(state, Appearance::Light).chromeStyle, model::MacWindowChromeStyle::light);
    state.setChromeStyle(model::MacWindowChromeStyle::translucent);
    EXPECT_EQ(sampled(state, Appearance::Dark).chromeStyle, model::MacWindowChromeStyle::translucent);

    state.setRecordingFrame(QRectF(0.1, 0.1, 0.8, 0.8));
    EXPECT_TRUE(sampled(state).recordingFrame.has_value());
    // The frame is still set in the editor state; having no background is what drops it from the
    // snapshot.
    state.setBackground(model::BackgroundStyle::none);
    EXPECT_FALSE(sampled(state).recordingFrame.has_value());

    // Surrounding spaces and line breaks are trimmed from the symbol name.
    state.setCursorIconSymbol(QStringLiteral("  scope\n"));
    EXPECT_EQ(sampled(state).cursorIconSymbol, QStringLiteral("scope"));

    // The voiceover comes from the argument, not from the editor state, so the last check, which
    // passes none, finds none. The clip base is the folder that holds the video, with a trailing
    // slash.
    const render::SceneRenderSnapshot s
        = sampleSnapshot(readSnapshotInputs(state, QUrl::fromLocalFile(take + "/ai.m4a"), Appearance::Light));
    EXPECT_EQ(s.aiVoiceoverURL, QUrl::fromLocalFile(take + "/ai.m4a"));
    EXPECT_EQ(s.clipBaseDirectory, QUrl::fromLocalFile(take + "/"));
    EXPECT_EQ(s.videoURL, state.videoURL());
    EXPECT_FALSE(sampled(state).aiVoiceoverURL.has_value());
}

TEST_F(ExportEntryTest, ATrimThatIsNoNumberIsNothingToExport)
{
    for (const double bad : { std::nan(""), double(INFINITY) }) {
        state.setTrimEnd(bad);
        // A try block instead of EXPECT_THROW, because the error's kind has to be checked as well
        // as its type.
        try {
            sampled(state);
            ADD_FAILURE() << "sampled a trim of " << bad;
        } catch (const ExportError &error) {
            EXPECT_EQ(error.kind(), ExportError::Kind::emptyTimeline);
        }
    }

    // The same bad trim through the controller: the error becomes the task's message instead of
    // reaching the caller, and the renderer is never called.
    state.setTrimEnd(NAN);
    const QUuid id = exportTake();
    ASSERT_TRUE(spinUntil([&] { return ended(id); }));
    EXPECT_EQ(controller.task(id)->stage.message, QStringLiteral("Nothing to export."));
    EXPECT_TRUE(renderer.snapshots.isEmpty());
}

// --- Analytics --------------------------------------------------------------------------

TEST(ExportAnalytics, PropertiesOfOneExport)
{
    render::SceneRenderSnapshot s;
    s.trimStart = 0;
    // 95 s lies between one and three minutes, hence the 1m_3m bucket.
    s.trimEnd = 95;
    s.speedRamps = { model::SpeedRamp { QUuid::createUuid(), 10, 40, 2 } };
    AppAnalytics::Properties p = analyticsProperties(s, ExportKind::web1080, {});
    // Checking the size makes the test fail when a property is added. The copy request below
    // brings the total to six.
    EXPECT_EQ(p.size(), 5);
    EXPECT_EQ(p.value("duration_bucket"), AppAnalytics::Value(QStringLiteral("1m_3m")));
    EXPECT_EQ(p.value("export_kind"), AppAnalytics::Value(QStringLiteral("web1080")));
    EXPECT_EQ(p.value("export_aspect"), AppAnalytics::Value(QStringLiteral("automatic")));
    EXPECT_EQ(p.value("export_quality"), AppAnalytics::Value(QStringLiteral("automatic")));

    // Only the quality is chosen; the frame rate stays automatic, so the 30 reported below has to
    // come from the vertical preset.
    ExportSettings settings;
    settings.quality = ExportQuality::high;
    p = analyticsProperties(s, ExportKind::vertical, settings, { .copyToClipboard = true });
    EXPECT_EQ(p.value("export_fps"), AppAnalytics::Value(qint64(30))) << "the preset's rate, not automatic's 0";
    EXPECT_EQ(p.value("export_quality"), AppAnalytics::Value(QStringLiteral("high")));
    EXPECT_EQ(p.value("copy_to_clipboard"), AppAnalytics::Value(true));
    EXPECT_EQ(p.size(), 6);
}

// --- The export job ---------------------------------------------------------------------

TEST_F(ExportEntryTest, AnExportMovesFileAndCompanionIntoANewFolderAndCopiesTheURL)
{
    // Neither out nor out/new exists yet, so the job has to create both levels.
    const QString destination = dir.filePath(QStringLiteral("out/new/Demo.mp4"));
    const QUuid id = exportTake(ExportKind::web1080, true, destination);
    // The event loop has not turned since queuing, so the job can't have gone further. The started
    // event is already recorded at this point.
    EXPECT_EQ(stageOf(id), Stage::queued) << "returns once queued";
    EXPECT_EQ(analytics.eventKinds(), QList<AppAnalytics::Event> { AppAnalytics::Event::exportStarted });
    ASSERT_TRUE(spinUntil([&] { return ended(id); }));

    ASSERT_EQ(stageOf(id), Stage::succeeded) << controller.task(id)->stage.message.value_or(QString()).toStdString();
    EXPECT_EQ(outcome(id), QUrl::fromLocalFile(destination));
    EXPECT_EQ(readAll(destination), "video 1");
    // The companion takes the destination's base name, not the rendered file's: Demo.mp4 goes with
    // Demo.kova.json.
    EXPECT_EQ(readAll(dir.filePath("out/new/Demo.kova.json")), "{\"companion\":1}");
    EXPECT_EQ(filesIn(dir.filePath("out/new")), (QStringList { "Demo.kova.json", "Demo.mp4" })) << "no temporary";
    EXPECT_TRUE(filesIn(renderer.folder).isEmpty());
    EXPECT_EQ(clipboard->files, QList<QUrl> { QUrl::fromLocalFile(destination) });
    EXPECT_EQ(analytics.eventKinds(),
        (QList<AppAnalytics::Event> { AppAnalytics::Event::exportStarted, AppAnalytics::Event::exportCompleted }));
    // Started and completed events must carry identical properties, so that the two can be
    // matched.
    const AppAnalytics::Properties started = *analytics.last(AppAnalytics::Event::exportStarted);
    EXPECT_EQ(*analytics.last(AppAnalytics::Event::exportCompleted), started);
    EXPECT_EQ(started.value("copy_to_clipboard"), AppAnalytics::Value(true));
    EXPECT_EQ(controller.state(), ExportController::State::done(QUrl::fromLocalFile(destination)));
}

// Reads the texts right after queuing, without turning the event loop, so they must be complete
// before the job runs. The title is the kind's name followed by the subtitle.
TEST_F(ExportEntryTest, TaskTextsPerKind)
{
    ExportSettings settings;
    settings.fps = ExportFPSOption::fps24;
    exportTake(ExportKind::gif, false, std::nullopt, settings);
    const ExportTask &task = controller.tasks().last();
    EXPECT_EQ(task.title, QStringLiteral("GIF · 1280x720 · 24 fps · Default"));
    EXPECT_EQ(task.subtitle, QStringLiteral("1280x720 · 24 fps · Default"));
    EXPECT_EQ(task.kind, ExportTask::Kind::exportFile(QStringLiteral("GIF")));
    // Only the first entry spells out std::pair; the braced entries after it take their type from
    // it.
    for (const auto &[kind, name] : { std::pair { ExportKind::web1080, "Web 1080p" }, { ExportKind::fourK, "4K 60" },
             { ExportKind::vertical, "Vertical (9:16)" }, { ExportKind::square, "Square (1:1)" } })
        EXPECT_EQ(exportKindDisplayName(kind), QString::fromUtf8(name));
}

// With no destination nothing is moved: the task's output and the clipboard both point at the file
// where the renderer wrote it.
TEST_F(ExportEntryTest, WithoutADestinationTheRenderedFileIsTheOutcome)
{
    renderer.companion = false;
    const QUuid id = exportTake(ExportKind::web1080, true);
    ASSERT_TRUE(spinUntil([&] { return ended(id); }));
    const QString rendered = renderer.folder + QStringLiteral("/Ombrix-render-1.mp4");
    EXPECT_EQ(outcome(id), QUrl::fromLocalFile(rendered));
    EXPECT_EQ(clipboard->files, QList<QUrl> { QUrl::fromLocalFile(rendered) });
    EXPECT_TRUE(QFileInfo::exists(rendered));
}

// The cases share one renderer, so their order fixes the numbers: the second expects "video 2",
// and the third leaves Ombrix-render-3.mp4 behind.
TEST_F(ExportEntryTest, AnExistingDestinationIsReplacedOrKept)
{
    const QString destination = dir.filePath(QStringLiteral("out/Demo.mp4"));
    const struct {
        const char *name;
        RenameFile rename;
        Stage stage;
        QByteArray video;
        QByteArray companion;
        int renames; // asked of the file system, file and companion
    } cases[] = {
        // Each straight over its destination: one rename a file.
        { "replaced", {}, Stage::succeeded, "video 1", "{\"companion\":1}", 2 },
        { "across filesystems",
            [](const QString &from, const QString &to) {
                // Fails only renames out of the render folder. Both files fail once, then each is
                // renamed into place from a copy outside that folder: 2 + 2 = 4 renames.
                return from.contains("/render/") ? std::make_error_code(std::errc::cross_device_link)
                                                 : systemRename(from, to);
            },
            Stage::succeeded, "video 2", "{\"companion\":2}", 4 },
        { "the final rename fails",
            [destination](const QString &from, const QString &to) {
                // Only the video's step onto its destination fails. The single rename shows that
                // the video goes first, that this error brings no second attempt, and that the old
                // companion is left alone.
                return to == destination ? std::make_error_code(std::errc::io_error) : systemRename(from, to);
            },
            Stage::failed, "old video", "old companion", 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Restored in each round, because a successful case overwrites both files.
        writeFile(destination, "old video");
        writeFile(dir.filePath("out/Demo.kova.json"), "old companion");
        // Atomic, so the count holds even if the move runs on another thread. The lambda refers to
        // this round's locals, so the job has to end before the round does.
        std::atomic<int> renames = 0;
        rename = [&](const QString &from, const QString &to) {
            ++renames;
            return c.rename ? c.rename(from, to) : systemRename(from, to);
        };
        const QUuid id = exportTake(ExportKind::web1080, false, destination);
        ASSERT_TRUE(spinUntil([&] { return ended(id); }));
        EXPECT_EQ(stageOf(id), c.stage);
        EXPECT_EQ(renames, c.renames);
        EXPECT_EQ(readAll(destination), c.video);
        EXPECT_EQ(readAll(dir.filePath("out/Demo.kova.json")), c.companion);
        EXPECT_EQ(filesIn(dir.filePath("out")), (QStringList { "Demo.kova.json", "Demo.mp4" })) << "no temporary";
        if (c.stage == Stage::succeeded) {
            // This holds across filesystems too: the source is removed once its copy is in place.
            EXPECT_TRUE(filesIn(renderer.folder).isEmpty()) << "moved, not copied";
        } else {
            EXPECT_EQ(renderer.finished, 3);
            EXPECT_TRUE(QFileInfo::exists(renderer.folder + "/Ombrix-render-3.mp4")) << "the render stays";
            EXPECT_TRUE(
                controller.task(id)->stage.message.value_or(QString()).startsWith("Could not save the export to"));
            EXPECT_TRUE(analytics.contains(AppAnalytics::Event::exportFailed));
        }
    }
}

TEST_F(ExportEntryTest, AFailedRenderFailsTheTaskWithItsErrorProperties)
{
    renderer.ending = ScriptedRenderer::Ending::error;
    // Asks for both a clipboard copy and a destination, so the checks below show that a failed
    // render leads to neither. Even the out folder is not created.
    const QUuid id = exportTake(ExportKind::web1080, true, dir.filePath("out/Demo.mp4"));
    ASSERT_TRUE(spinUntil([&] { return ended(id); }));
    EXPECT_EQ(stageOf(id), Stage::failed);
    EXPECT_EQ(
        controller.state(), ExportController::State::failed(ExportError::description(ExportError::Kind::writerSetup)));
    EXPECT_TRUE(clipboard->files.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("out")));
    const AppAnalytics::Properties failed = *analytics.last(AppAnalytics::Event::exportFailed);
    const AppAnalytics::Properties started = *analytics.last(AppAnalytics::Event::exportStarted);
    // The failure event repeats each started property unchanged and adds at least one of its own.
    EXPECT_GT(failed.size(), started.size());
    for (auto it = started.begin(); it != started.end(); ++it)
        EXPECT_EQ(failed.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_FALSE(analytics.contains(AppAnalytics::Event::exportCompleted));
}

TEST_F(ExportEntryTest, ACancelledJobMovesNothingAndSendsNoFailure)
{
    renderer.ending = ScriptedRenderer::Ending::waitForStop;
    const QString destination = dir.filePath(QStringLiteral("out/Demo.mp4"));
    const QUuid id = exportTake(ExportKind::web1080, true, destination);
    // Waits for both signs, so the cancel reaches a render already under way and not a job still
    // queued.
    ASSERT_TRUE(spinUntil([&] { return stageOf(id) == Stage::running && !renderer.snapshots.isEmpty(); }));
    controller.cancelTask(id);
    ASSERT_TRUE(spinUntil([&] { return renderer.finished == 1; })) << "the render finishes anyway";
    // Gives the controller time to react to the file the render returned. Without these extra
    // passes the checks that nothing happened could pass merely by running too early.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(stageOf(id), Stage::cancelled);
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_TRUE(clipboard->files.isEmpty());
    EXPECT_EQ(analytics.eventKinds(), QList<AppAnalytics::Event> { AppAnalytics::Event::exportStarted });
    EXPECT_EQ(controller.state(), ExportController::State::idle());
}

// Jobs run one at a time: while the first waits for its stop, the other two stay queued, which is
// why a single snapshot is expected at the end.
TEST_F(ExportEntryTest, CancelAllAndARefusalWhileAJobRuns)
{
    renderer.ending = ScriptedRenderer::Ending::waitForStop;
    const QUuid running = exportTake();
    const QUuid second = exportTake();
    const QUuid third = exportTake();
    ASSERT_TRUE(spinUntil([&] { return stageOf(running) == Stage::running && !renderer.snapshots.isEmpty(); }));

    // Sets the controller's overall state without tying the message to a task, so the running job
    // keeps its stage.
    controller.fail(QStringLiteral("Sharing is not configured."));
    EXPECT_EQ(stageOf(running), Stage::running) << "a refusal fails no other job";
    EXPECT_EQ(controller.state(), ExportController::State::failed(QStringLiteral("Sharing is not configured.")));

    // The stages are read without turning the event loop, so cancelAll must update running and
    // queued tasks before it returns. It also clears the refusal message above.
    controller.cancelAll();
    for (const QUuid &id : { running, second, third })
        EXPECT_EQ(stageOf(id), Stage::cancelled);
    EXPECT_EQ(controller.state(), ExportController::State::idle());
    // Nothing may remain of the 0.5 that a running render reports.
    EXPECT_DOUBLE_EQ(controller.progress(), 0);
    // Lets the stopped render finish first, since that is when a next job could wrongly start.
    ASSERT_TRUE(spinUntil([&] { return renderer.finished == 1; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(renderer.snapshots.size(), 1) << "no queued job ran";
    EXPECT_FALSE(analytics.contains(AppAnalytics::Event::exportFailed));
}

// The editor state is read when the export is queued, so the title set afterwards never reaches
// the renderer.
TEST_F(ExportEntryTest, EditsAfterQueuingDoNotReachTheJob)
{
    state.setWindowTitle(QStringLiteral("Before"));
    const QUuid id = exportTake();
    state.setWindowTitle(QStringLiteral("After"));
    ASSERT_TRUE(spinUntil([&] { return ended(id); }));
    ASSERT_EQ(renderer.snapshots.size(), 1);
    EXPECT_EQ(renderer.snapshots[0].windowTitle, QStringLiteral("Before"));
    EXPECT_EQ(renderer.snapshots[0].cameraSamples.size(), 181);
}

namespace {

// Puts all calls into one list, so a test can check their order across methods. Only file names
// are kept for files, which makes the entries independent of the temporary folder.
class HandOverRecorder final : public platform::DesktopOpener {
public:
    bool openURL(const QUrl &url) override
    {
        steps << QStringLiteral("open ") + url.toString();
        return true;
    }
    void revealFile(const QString &path) override { steps << QStringLiteral("reveal ") + QFileInfo(path).fileName(); }
    // Answers yes before returning, so the caller must cope with its callback running inside this
    // call.
    void composeMail(const QString &path, std::function<void(bool)> answered) override
    {
        steps << QStringLiteral("mail ") + QFileInfo(path).fileName();
        answered(true);
    }
    QStringList steps;
};

} // namespace

TEST_F(ExportEntryTest, ASocialPostRendersItsPlatformsShapeAndHandsTheFileOver)
{
    // The services below hold references to these locals, while the controller is a fixture member
    // and outlives them. Each job must therefore end before the test body returns.
    HandOverRecorder opener;
    QList<ExportKind> kinds;
    ExportServices services;
    const RenderExport scripted = renderer.function();
    // Notes the requested kind, then passes everything on to the scripted renderer and returns its
    // task.
    services.render = [&](render::SceneRenderSnapshot snapshot, ExportKind kind, ExportSettings settings,
                          render::RenderProgressCallback progress, std::stop_token stop) {
        kinds << kind;
        return scripted(std::move(snapshot), kind, std::move(settings), std::move(progress), std::move(stop));
    };
    services.clipboard = clipboard;
    services.opener = &opener;
    controller.setServices(services);

    // Web platforms get the file revealed first and their upload or feed page opened second;
    // Messages gets a single mail step and no page.
    const struct {
        SocialPlatform platform;
        const char *name;
        ExportKind kind;
        QStringList handOver; // %1: the rendered file's name
    } cases[] = {
        { SocialPlatform::youtube, "YouTube", ExportKind::web1080,
            { "reveal %1", "open https://studio.youtube.com/channel/upload" } },
        { SocialPlatform::linkedin, "LinkedIn", ExportKind::vertical,
            { "reveal %1", "open https://www.linkedin.com/feed/" } },
        { SocialPlatform::x, "X (Twitter)", ExportKind::vertical, { "reveal %1", "open https://x.com/compose/post" } },
        { SocialPlatform::messages, "Messages", ExportKind::vertical, { "mail %1" } },
    };
    for (const auto &c : cases) {
        opener.steps.clear();
        kinds.clear();
        controller.postToSocial(state, std::nullopt, c.platform, {});
        // A copy, so the texts checked next are those from queue time. The later checks use the id
        // to look up the live task.
        const ExportTask task = controller.tasks().last();
        const QString name = QString::fromLatin1(c.name);
        EXPECT_TRUE(task.title.startsWith(name + QStringLiteral(" · "))) << task.title.toStdString();
        EXPECT_EQ(task.subtitle, name);
        EXPECT_EQ(task.kind, ExportTask::Kind::post(name));
        ASSERT_TRUE(spinUntil([&] { return ended(task.id); }));
        ASSERT_EQ(stageOf(task.id), Stage::succeeded);
        EXPECT_EQ(kinds, QList<ExportKind> { c.kind }) << c.name;
        // Fills the rendered file's name into %1; a step without the marker comes through
        // unchanged.
        QStringList expected;
        for (const QString &step : c.handOver)
            expected << step.arg(QFileInfo(outcome(task.id).toLocalFile()).fileName());
        EXPECT_EQ(opener.steps, expected) << c.name;
        EXPECT_EQ(analytics.last(AppAnalytics::Event::socialExportStarted)->value(QStringLiteral("social_platform")),
            AppAnalytics::Value(socialPlatformRawValue(c.platform)));
    }

    // A failed render opens nothing.
    opener.steps.clear();
    // Takes effect without new services, because the wrapped renderer still reads this fixture
    // field when it runs.
    renderer.ending = ScriptedRenderer::Ending::error;
    controller.postToSocial(state, std::nullopt, SocialPlatform::notion, {});
    const QUuid failed = controller.tasks().last().id;
    ASSERT_TRUE(spinUntil([&] { return ended(failed); }));
    EXPECT_EQ(stageOf(failed), Stage::failed);
    EXPECT_TRUE(opener.steps.isEmpty());
    EXPECT_TRUE(analytics.contains(AppAnalytics::Event::socialExportFailed));
}
