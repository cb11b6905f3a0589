/*
 * Checks the decisions an export job makes: which encoder to try, when to render in segments, when
 * a cached export is served, how the trim is cut, which GIF road is taken and what is left on
 * disk. FakeStages supplies the job's stage callbacks, records their calls and fails or stops as
 * its switches say. The fixture joins it to made-up encoder lists, a virtual clock and a settable
 * recording length, and the tests read back attempts, progress reports, log lines and work files.
 * One test outside the fixture opens a real software encoder and probes the movie it gets.
 */
#include "render/pipeline/SceneVideoExporter.h"
#include "foundation/Async.h"
#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "render/ExportError.h"
#include "render/ExportSidecarWriter.h"
#include "render/ExportTimeMap.h"

#include "RenderTestSupport.h"
#include "TempHome.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace ombrix;
using namespace ombrix::render;
using exporting::ExportError;
using exporting::ExportKind;
using exporting::ExportSettings;

namespace {

// Applies to a hardware attempt alone; a software attempt runs through whatever is set. atOpen
// throws before a frame is reported, afterFrames once failAfter frames have been.
enum class Failure { none, atOpen, afterFrames, cancelAfterFrames };

// What one frame attempt was given. The trim values come from the snapshot that reached the stage,
// so they show the job's clamping and not what the test passed in.
struct Attempt {
    bool hardware = false;
    FrameRange frames;
    double trimStart = 0;
    double trimEnd = 0;
};

// One progress call. The defaulted comparison is exact on the fraction, so whole reports are
// compared only where it is 0 or 1; fractions such as 46 / 60 go through EXPECT_DOUBLE_EQ.
struct Report {
    std::optional<QString> message;
    double fraction;
    friend bool operator==(const Report &, const Report &) = default;
};

// Stages that record what the job asked of them and write small placeholder files.
class FakeStages {
public:
    Failure hardwareFailure = Failure::none;
    // Counted from the start of the attempt's range: with 20, frames 0 to 19 are reported and the
    // throw comes in place of frame 20. A range no longer than this never fails.
    int failAfter = 5;
    bool segmentedFails = false;
    // Not owned. When set, the segmented stage requests the stop itself and then ends as
    // cancelled. It points at a test's local stop source, so it has to be cleared or replaced
    // before that source goes and another export runs.
    std::stop_source *stopDuringSegments = nullptr;
    // The answer of locateTool for whatever name it is asked; empty means that the program is not
    // found.
    std::optional<QString> ffmpeg;
    bool gifFilters = false;
    bool gifConversionFails = false;
    // Runs the program for real (a stand-in script) instead of recording the call.
    bool runToolForReal = false;
    std::stop_source *stopDuringConversion = nullptr;

    // Held while an attempt is appended, since exports running at the same time on worker threads
    // share this object. Tests read the list after the export has returned.
    std::mutex mutex;
    QStringList gifRoads; // "native", "in-process", "program"
    QList<QStringList> toolArguments;
    QList<Attempt> attempts;
    int segmentedCalls = 0;
    int soundtrackCalls = 0;
    // The segmented render asks for its range to start before the export cache
    // answers, and the frames wait (60 s at most) for their stop.
    bool rangeBeforeCacheAnswer = false;

    // The callbacks capture this and read the switches when they run, so a test may change a
    // switch after building an exporter. In return this object must stay in place for as long as
    // an exporter made from it is used.
    ExportStages stages()
    {
        ExportStages s;
        s.framesAttempt = [this](const FramesAttempt &a) {
            // The first candidate tells the two rounds apart: on the software retry the job passes
            // a factory whose list no longer begins with a hardware encoder.
            const bool hardware = a.encoders.candidates(media::VideoCodec::H264).front().hardware;
            {
                std::lock_guard lock(mutex);
                attempts.append(Attempt { hardware, a.frames, a.snapshot.trimStart, a.snapshot.trimEnd });
            }
            // Comes after the attempt is recorded, so a refused encoder still counts as an attempt
            // in the tests' lists.
            if (hardware && hardwareFailure == Failure::atOpen)
                throw media::MediaError(media::MediaError::Kind::Encode, QStringLiteral("h264_fakehw refused"));
            if (rangeBeforeCacheAnswer) {
                std::mutex waiting;
                std::unique_lock lock(waiting);
                // The predicate stays false, so only a stop or the 60 s limit ends the wait. After
                // a stop the first check in the frame loop throws; after a timeout the frames
                // would be written and the test's count of reports would show it.
                std::condition_variable_any().wait_for(lock, a.stop, std::chrono::seconds(60), [] { return false; });
            }
            for (int i = a.frames.start; i < a.frames.end; ++i) {
                // Checked ahead of each frame, so a stop requested while frame 10 is being
                // reported ends the attempt before frame 11.
                exporting::throwIfCancelled(a.stop);
                if (hardware && i - a.frames.start == failAfter) {
                    if (hardwareFailure == Failure::afterFrames)
                        throw media::MediaError(media::MediaError::Kind::Encode, QStringLiteral("device lost"));
                }
                if (a.frameWritten)
                    a.frameWritten(i);
            }
            // Reached only when the whole range went through: a failed or cancelled attempt leaves
            // no output of its own.
            QFile file(a.outputPath);
            file.open(QIODevice::WriteOnly);
            file.write("video");
        };
        // Plays a segmented render with a single range that covers the whole video. renderRange
        // leads back to the frame stage above, so a segmented export that succeeds shows one
        // segmented call and also one attempt.
        s.segmentedRender = [this](const SegmentedRender &r) {
            ++segmentedCalls;
            if (stopDuringSegments)
                stopDuringSegments->request_stop();
            exporting::throwIfCancelled(r.stop);
            if (segmentedFails)
                throw ExportError(ExportError::Kind::writerSetup);
            // The last option says whether the range may start while the export cache is still
            // being asked. With false it is held back, and a cached export then keeps it from
            // reaching the frame stage at all.
            r.renderRange(r.outputPath, FrameRange { 0, r.frameCount }, {},
                RangeOptions { r.stop, 0, 0, nullptr, 0, rangeBeforeCacheAnswer });
        };
        // The mixed file is a plain copy of the video under the name the tests look for. Copy and
        // sidecar are both written before storeFinished is called, so the pair is complete when
        // the finished export is handed over.
        s.soundtrack = [this](const SoundtrackRequest &r) {
            ++soundtrackCalls;
            QFile::copy(r.videoOnlyPath, r.outputStem + QStringLiteral(".mixed.mp4"));
            writeSidecarBesideExport(r.snapshot, r.outputStem + QStringLiteral(".mixed.mp4"), r.kind);
            return r.storeFinished(r.outputStem + QStringLiteral(".mixed.mp4"));
        };
        s.renderGif = [this](const GifRender &r) {
            gifRoads.append(QStringLiteral("native"));
            QFile file(r.gifPath);
            file.open(QIODevice::WriteOnly);
            file.write("GIF89a");
        };
        // The road is noted before the stop and the failure, so a conversion that does not finish
        // still appears in gifRoads; GifRoads relies on this to see "in-process" followed by
        // "program".
        s.convertToGif = [this](const GifConversion &c) {
            gifRoads.append(QStringLiteral("in-process"));
            if (stopDuringConversion)
                stopDuringConversion->request_stop();
            exporting::throwIfCancelled(c.stop);
            if (gifConversionFails)
                throw media::MediaError(media::MediaError::Kind::Other, QStringLiteral("no palette"));
            QFile::copy(c.videoOnlyPath, c.gifPath);
        };
        s.gifFiltersAvailable = [this] { return gifFilters; };
        s.locateTool = [this](const QString &) { return ffmpeg; };
        s.runTool = [this](const QString &program, const QStringList &arguments, std::stop_token) {
            gifRoads.append(QStringLiteral("program"));
            toolArguments.append(arguments);
            if (runToolForReal) {
                QProcess process;
                process.start(program, arguments);
                process.waitForFinished(30000);
                if (process.exitCode() != 0)
                    throw media::MediaError(media::MediaError::Kind::Other, QStringLiteral("program failed"));
            } else {
                // Positions 2 and 5 are the input and the output of the call "-y -i input -vf
                // filter output". A change in the argument order has to be followed here and in
                // the script of the six-argument test.
                QFile::copy(arguments.at(2), arguments.at(5));
            }
            return QString();
        };
        return s;
    }
};

// Lists a made-up hardware encoder ahead of libx264, or libx264 alone. The opener can return null
// because the fake frame stage reads the candidate list and does not open an encoder.
media::EncoderFactory encoders(bool withHardware)
{
    return media::EncoderFactory(
        [withHardware](media::VideoCodec) {
            std::vector<media::EncoderCandidate> list;
            if (withHardware)
                list.push_back({ QStringLiteral("h264_fakehw"), true });
            list.push_back({ QStringLiteral("libx264"), false });
            return list;
        },
        [](const media::EncoderCandidate &, const media::VideoEncoderSettings &) -> std::unique_ptr<media::Encoder> {
            return nullptr;
        });
}

// Each test gets its own temporary home, fake stages and clock. Exporters hold a pointer to the
// clock and callbacks into the fixture, so none may outlive the test body.
class SceneVideoExporterTest : public ::testing::Test {
protected:
    ombrix::test::TempHome home;
    FakeStages fake;
    VirtualClock clock;
    // What the duration callback answers for each path it is asked about. NaN plays a recording
    // whose length is not known.
    double recordingSeconds = 10;
    std::atomic<int> probes = 0;

    // Also the starting point for special cases: a test takes options() from the result, replaces
    // one callback and builds another exporter from the changed set. Without a cache argument the
    // job has no export cache to ask.
    SceneVideoExporter exporter(bool withHardware = true, exporting::ExportRenderCache *cache = nullptr)
    {
        SceneVideoExporter::Options options;
        options.stages = fake.stages();
        options.encoders = encoders(withHardware);
        options.cache = cache;
        options.clock = &clock;
        options.recordingDuration = [this](const QString &) -> std::optional<double> {
            ++probes;
            return recordingSeconds;
        };
        return SceneVideoExporter(std::move(options));
    }

    // The movie path does not exist. That does no harm while the duration is faked and the stages
    // write placeholders, and it is what makes the media layer's probe fail in
    // AnUnreadableRecordingFailsBeforeTheCache.
    static SceneRenderSnapshot snapshot(double trimStart, double trimEnd)
    {
        SceneRenderSnapshot s;
        s.videoURL = QUrl::fromLocalFile(QStringLiteral("/nonexistent/screen.mp4"));
        s.trimStart = trimStart;
        s.trimEnd = trimEnd;
        return s;
    }

    // Runs at 30 frames per second, which the frame counts in the tests build on: 2 s are 60
    // frames.
    static exporting::ExportProfile profile30() { return exporting::profile(ExportKind::vertical, {}, 10); }

    // The work folder's file names, sorted, as one line (once the work files an export
    // left for after its hand-over are gone).
    static std::string workFiles()
    {
        BackgroundRelease::waitUntilFreed();
        return QDir(Paths::renderTemporaryFolder()).entryList(QDir::Files).join(u' ').toStdString();
    }
};

} // namespace

// A failing hardware attempt is followed by one software attempt over the same 60 frames and
// leaves one log line. Without a hardware candidate there is nothing to fall back from, so the
// atOpen switch has no effect and the log stays silent.
TEST_F(SceneVideoExporterTest, HardwareFirstWithOneLoggedSoftwareRetry)
{
    const struct {
        const char *name;
        bool hardwareCandidates;
        Failure failure;
        int logLines;
        QList<bool> attempts; // hardware?
    } cases[] = {
        { "hardware works", true, Failure::none, 0, { true } },
        { "fails at open", true, Failure::atOpen, 1, { true, false } },
        { "fails after 20 frames", true, Failure::afterFrames, 1, { true, false } },
        { "no device: software, silent", false, Failure::atOpen, 0, { false } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake.attempts.clear();
        fake.hardwareFailure = c.failure;
        fake.failAfter = 20;
        logging::LogCapture log;
        QList<Report> reports;
        auto e = exporter(c.hardwareCandidates);
        e.renderVideo(snapshot(0, 2), ExportKind::vertical, profile30(), Paths::renderTemporaryFolder() + "/v.mp4",
            [&](const std::optional<QString> &m, double f) {
                reports.append({ m, f });
            },
            {});

        QList<bool> hardware;
        for (const Attempt &a : fake.attempts) {
            hardware << a.hardware;
            EXPECT_EQ(a.frames, (FrameRange { 0, 60 }));
        }
        EXPECT_EQ(hardware, c.attempts);
        const QStringList lines = log.lines().filter(QStringLiteral("hardware encode failed"));
        EXPECT_EQ(lines.size(), c.logLines);
        if (c.logLines) {
            EXPECT_TRUE(lines.first().startsWith(QStringLiteral("[Ombrix.Export] hardware encode failed (")))
                << lines.first().toStdString();
        }
        // The retry reports from its first frame again.
        const qsizetype firstReports = c.failure == Failure::afterFrames && c.hardwareCandidates ? 2 : 0;
        // A full run of 60 frames gives 4 reports, from 1/60 to 46/60, which fits one every 15
        // frames: 1, 16, 31 and 46. The attempt that fails after 20 frames gets as far as 16, so
        // its 2 reports come before the retry's.
        ASSERT_EQ(reports.size(), firstReports + 4);
        EXPECT_DOUBLE_EQ(reports[firstReports].fraction, 1.0 / 60);
        EXPECT_DOUBLE_EQ(reports.last().fraction, 46.0 / 60);
    }
}

// A stop has to come out as ExportError of kind cancelled. Taken for an ordinary failure, it would
// start the software retry in the first round or the one-piece render in the second, so the log
// and the reports are checked for signs of either.
TEST_F(SceneVideoExporterTest, ACancellationIsNeverRetried)
{
    for (const bool segmented : { false, true }) {
        SCOPED_TRACE(segmented ? "during segments" : "during the hardware attempt");
        fake.attempts.clear();
        std::stop_source stop;
        fake.hardwareFailure = Failure::none;
        fake.stopDuringSegments = segmented ? &stop : nullptr;
        auto e = exporter(true);
        logging::LogCapture log;
        QList<Report> reports;
        ExportStages stages = fake.stages();
        if (!segmented) {
            // Stops partway through the first attempt.
            auto inner = stages.framesAttempt;
            e = [&] {
                SceneVideoExporter::Options o = e.options();
                // Wraps the fake frame stage so that the stop falls inside the first attempt. The
                // attempt arrives as const, so a copy carries the changed frameWritten, which
                // still passes each frame on. inner is captured by value because this exporter
                // outlives the block that made it.
                o.stages.framesAttempt = [&stop, inner](const FramesAttempt &a) {
                    FramesAttempt copy = a;
                    copy.frameWritten = [&stop, next = a.frameWritten](int i) {
                        if (i == 10)
                            stop.request_stop();
                        if (next)
                            next(i);
                    };
                    inner(copy);
                };
                return SceneVideoExporter(o);
            }();
        }
        try {
            // The span picks the road: 10 s goes to the segmented stage, which requests the stop,
            // while 2 s goes straight to the wrapped frame stage.
            e.renderVideo(
                snapshot(0, segmented ? 10 : 2), ExportKind::vertical, profile30(),
                Paths::renderTemporaryFolder() + "/v.mp4",
                [&](const std::optional<QString> &m, double f) {
                    reports.append({ m, f });
                },
                stop.get_token());
            FAIL() << "not cancelled";
        } catch (const ExportError &error) {
            EXPECT_EQ(error.kind(), ExportError::Kind::cancelled);
        }
        EXPECT_TRUE(log.lines().filter(QStringLiteral("hardware encode failed")).isEmpty());
        // One for the stopped hardware attempt, none in the segmented round, where the stage
        // throws before it asks for a range.
        EXPECT_LE(fake.attempts.size(), 1);
        for (const Report &r : reports)
            EXPECT_NE(r.message, QStringLiteral("Segment cache unavailable; rendering full video"));
    }
}

// A span of exactly 2 s is still rendered in one piece; only a longer one is given to the
// segmented stage. When that stage fails with an error other than a cancellation, the job reports
// it at fraction 0 and renders the whole video instead.
TEST_F(SceneVideoExporterTest, SegmentsBeyondTwoSecondsAndTheOnePieceFallBack)
{
    const struct {
        double span;
        bool segmentedFails;
        int segmentedCalls;
        bool fallBackReported;
    } cases[] = {
        { 2.0, false, 0, false },
        { 2.01, false, 1, false },
        { 2.01, true, 1, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.span);
        fake.segmentedCalls = 0;
        fake.attempts.clear();
        fake.segmentedFails = c.segmentedFails;
        QList<Report> reports;
        exporter(false).renderVideo(snapshot(0, c.span), ExportKind::vertical, profile30(),
            Paths::renderTemporaryFolder() + "/v.mp4",
            [&](const std::optional<QString> &m, double f) {
                reports.append({ m, f });
            },
            {});
        EXPECT_EQ(fake.segmentedCalls, c.segmentedCalls);
        // One attempt in all three cases, by different ways: directly for 2 s, through renderRange
        // for a working segmented render, and by the one-piece render after a failed one.
        ASSERT_EQ(fake.attempts.size(), 1);
        // 2.01 s at 30 frames per second is 60.3 frames, and the started frame counts, which makes
        // 61.
        EXPECT_EQ(fake.attempts.first().frames.end, c.span == 2.0 ? 60 : 61);
        const Report fallBack { QStringLiteral("Segment cache unavailable; rendering full video"), 0.0 };
        EXPECT_EQ(reports.contains(fallBack), c.fallBackReported);
    }
}

// The video's own look-ups start while the export cache is asked: a finished export
// found there stops them before anything renders or reports, whatever they met on
// the way, and only the caller's stop ends the job as cancelled.
TEST_F(SceneVideoExporterTest, TheSegmentLookUpsRunWhileTheExportCacheAnswers)
{
    exporting::ExportRenderCache cache(home.cacheHome() + QStringLiteral("/Ombrix/ExportCache"));
    const SceneRenderSnapshot s = snapshot(0, 3);
    // Fills the cache: nothing is stored yet, so this export runs through the segmented stage and
    // one attempt. Its bytes are the measure for the cached copies below.
    const QString first = exporter(false, &cache).exportFile(s, ExportKind::web1080, {}, {}, {});
    ASSERT_EQ(fake.segmentedCalls, 1);
    ASSERT_EQ(fake.attempts.size(), 1);
    QFile made(first);
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    const QByteArray madeBytes = made.readAll();

    const struct {
        const char *name;
        bool segmentedFails;
        bool stopped;
    } cases[] = {
        { "the look-ups meet nothing", false, false },
        { "the look-ups fail", true, false },
        { "the caller stops the look-ups", false, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake.segmentedCalls = 0;
        fake.attempts.clear();
        fake.soundtrackCalls = 0;
        fake.segmentedFails = c.segmentedFails;
        std::stop_source stop;
        // The source lives for this round only, so the pointer is set anew each time and cleared
        // after the loop.
        fake.stopDuringSegments = c.stopped ? &stop : nullptr;
        QList<Report> reports;
        const auto progress = [&](const std::optional<QString> &m, double f) { reports.append({ m, f }); };
        if (c.stopped) {
            try {
                exporter(false, &cache).exportFile(s, ExportKind::web1080, {}, progress, stop.get_token());
                FAIL() << "a stopped export finished";
            } catch (const ExportError &error) {
                EXPECT_EQ(error.kind(), ExportError::Kind::cancelled);
            }
        } else {
            const QString again = exporter(false, &cache).exportFile(s, ExportKind::web1080, {}, progress, {});
            QFile served(again);
            ASSERT_TRUE(served.open(QIODevice::ReadOnly));
            EXPECT_EQ(served.readAll(), madeBytes);
            // The cached export gives this one report and no other. In the round where the
            // look-ups fail, the message about the full render must not show up, since that
            // failure no longer matters once the cache has answered.
            EXPECT_EQ(reports, QList<Report> { (Report { QStringLiteral("Using cached export"), 1.0 }) });
        }
        // Shows that the look-ups did begin although the cache had the export; had the job waited
        // for the cache's answer first, this would be 0.
        EXPECT_EQ(fake.segmentedCalls, 1);
        // In the first round the stage does ask for its range, but the range is held for the
        // cache's answer and dropped on the hit. In the other two the stage throws before asking.
        EXPECT_TRUE(fake.attempts.isEmpty());
        EXPECT_EQ(fake.soundtrackCalls, 0);
    }
    fake.stopDuringSegments = nullptr;
    fake.segmentedFails = false;
}

// A segmented render's stretch that may start while the export cache is asked does
// (a re-export's catch-up need not wait for the look-up), and a cached export stops
// it and is served; any other stretch waits for the answer and never starts then.
TEST_F(SceneVideoExporterTest, AStretchStartedBeforeTheCacheAnswersIsStoppedByACachedExport)
{
    exporting::ExportRenderCache cache(home.cacheHome() + QStringLiteral("/Ombrix/ExportCache"));
    const SceneRenderSnapshot s = snapshot(0, 3);
    // A file that will not open gives an empty array, which the assertion below catches before the
    // rounds compare against it.
    const QByteArray madeBytes = [&] {
        QFile made(exporter(false, &cache).exportFile(s, ExportKind::web1080, {}, {}, {}));
        return made.open(QIODevice::ReadOnly) ? made.readAll() : QByteArray();
    }();
    ASSERT_FALSE(madeBytes.isEmpty());
    // Lets the first export's storing finish, so that both rounds meet a cached export and not a
    // half-stored one.
    cache.waitForStores();
    for (const bool before : { true, false }) {
        SCOPED_TRACE(before ? "may start before the answer" : "waits for the answer");
        fake.attempts.clear();
        fake.soundtrackCalls = 0;
        fake.rangeBeforeCacheAnswer = before;
        QList<Report> reports;
        const auto progress = [&](const std::optional<QString> &m, double f) { reports.append({ m, f }); };
        QFile served(exporter(false, &cache).exportFile(s, ExportKind::web1080, {}, progress, {}));
        ASSERT_TRUE(served.open(QIODevice::ReadOnly));
        EXPECT_EQ(served.readAll(), madeBytes);
        EXPECT_EQ(reports, QList<Report> { (Report { QStringLiteral("Using cached export"), 1.0 }) });
        // The early range is recorded on entering the frame stage and then waits there until the
        // cached export stops it, hence 1. The held range never gets that far, hence 0.
        EXPECT_EQ(fake.attempts.size(), before ? 1 : 0);
        EXPECT_EQ(fake.soundtrackCalls, 0);
    }
    fake.rangeBeforeCacheAnswer = false;
}

// A trim start beyond the material is pulled back to 1 ms before its end: 5 on a 3 s recording
// becomes 2.999. With clips, the edit's length counts and not the recording's: 3 s + 4 s = 7 s
// keeps a start at 5 and turns 8 into 6.999, even with a 30 s recording. A clip's head offset is
// part of that length, so 3 + 3 = 6 s also keeps 5. Without a known duration or clips the start
// stays as given.
TEST_F(SceneVideoExporterTest, TrimClampAndEmptySpan)
{
    const struct {
        const char *name;
        double recording;
        double trimStart, trimEnd;
        QList<model::Clip> clips;
        double usedTrimStart;
    } cases[] = {
        { "trim past a 3 s source", 3, 5, 5, {}, 2.999 },
        { "clips of 3 s and 4 s keep 5-6", 3, 5, 6, { render::test::clip(0, 3), render::test::clip(3, 7) }, 5 },
        { "head offsets count", 3, 5, 6, { render::test::clip(0, 3, 3) }, 5 },
        { "trim past the clips' end", 30, 8, 9, { render::test::clip(0, 3), render::test::clip(3, 7) }, 6.999 },
        { "no duration: no clamp", std::nan(""), 5, 6, {}, 5 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake.attempts.clear();
        recordingSeconds = c.recording;
        SceneRenderSnapshot s = snapshot(c.trimStart, c.trimEnd);
        s.clips = c.clips;
        exporter(false).exportFile(s, ExportKind::vertical, {}, {}, {});
        ASSERT_FALSE(fake.attempts.isEmpty());
        EXPECT_NEAR(fake.attempts.first().trimStart, c.usedTrimStart, 1e-9);
    }

    // An empty span fails before the cache is touched.
    recordingSeconds = 10;
    exporting::ExportRenderCache cache(home.cacheHome() + QStringLiteral("/Ombrix/ExportCache"));
    try {
        exporter(false, &cache).exportFile(snapshot(4, 4), ExportKind::web1080, {}, {}, {});
        FAIL() << "exported nothing";
    } catch (const ExportError &error) {
        EXPECT_EQ(error.userMessage(), QStringLiteral("Nothing to export."));
    }
    // The cache creates its folder on use, so its absence shows that the empty span was refused
    // earlier.
    EXPECT_FALSE(QFileInfo::exists(cache.folder()));
}

// When the recording stops before the edit does, the trim end moves back to the point in the edit
// where the media runs out, and one log line says so. The trim start is not moved by this.
TEST_F(SceneVideoExporterTest, AnEditThatOutlastsItsMediaEndsWhereTheMediaEnds)
{
    using render::test::clip;
    // A clip from a file other than the recording. The faked duration is 4 s for this path as
    // well, so its span of 0 to 4 fits and nothing is cut.
    model::Clip other = clip(0, 4);
    other.sourceFile = QStringLiteral("imported.mp4");
    // The cut is worked out on the edit's timeline. A head offset of 1 s and 4 s of media end at
    // 5. With clips 0-3 and 3-6, the second begins at 3 and has 1 s of media left, so the end is
    // 4. A shortfall of 0.01 s is ignored. If the trim already starts beyond the media, as with 5
    // on a 3 s recording, the end stays at 6, since a cut would leave an empty span.
    const struct {
        const char *name;
        double recording;
        double trimStart, trimEnd;
        QList<model::Clip> clips;
        double usedTrimEnd;
        bool logged;
    } cases[] = {
        { "a recording cut short", 4, 0, 6, {}, 4, true },
        { "a trimmed start keeps its place", 4, 1.5, 6, {}, 4, true },
        { "a container's rounding is left alone", 5.99, 0, 6, {}, 6, false },
        { "a longer recording is left alone", 8, 0, 6, {}, 6, false },
        { "one clip after a head offset", 4, 0, 7, { clip(0, 6, 1) }, 5, true },
        { "the second clip held in part", 4, 0, 6, { clip(0, 3), clip(3, 6) }, 4, true },
        { "a clip of another file within that file", 4, 0, 8, { clip(0, 4), other }, 8, false },
        { "all of the edit is past the media", 3, 5, 6, { clip(0, 3), clip(3, 7) }, 6, false },
        { "no duration: no cut", std::nan(""), 0, 6, {}, 6, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake.attempts.clear();
        recordingSeconds = c.recording;
        SceneRenderSnapshot s = snapshot(c.trimStart, c.trimEnd);
        s.clips = c.clips;
        s.clipBaseDirectory = QUrl::fromLocalFile(home.path());
        logging::LogCapture log;
        exporter(false).exportFile(s, ExportKind::vertical, {}, {}, {});
        ASSERT_FALSE(fake.attempts.isEmpty());
        EXPECT_NEAR(fake.attempts.last().trimEnd, c.usedTrimEnd, 1e-9);
        // The frames must follow the new end and not only the snapshot: cutting 6 s to 4 s leaves
        // 120 frames in place of 180.
        EXPECT_EQ(
            fake.attempts.last().frames.end, ExportTimeMap(c.trimStart, c.usedTrimEnd, {}).frameCount(profile30().fps));
        const QStringList lines = log.lines().filter(QStringLiteral("before the edit's end"));
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1);
            // Both figures are times in the edit. In the head-offset case the line therefore says
            // 5.00, although the recording itself is 4 s long.
            EXPECT_EQ(lines.first(),
                QStringLiteral("[Ombrix.Export] the recording ends at %1 s, before the edit's end at %2 s; "
                               "the export ends there")
                    .arg(c.usedTrimEnd, 0, 'f', 2)
                    .arg(c.trimEnd, 0, 'f', 2));
        } else {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
        }
    }
}

// An MP4 export leaves the movie and its sidecar in the work folder, a GIF export the GIF alone.
// The video-only file rendered on the way has to be gone in both cases.
TEST_F(SceneVideoExporterTest, OnlyTheResultAndItsCompanionRemain)
{
    const QString mp4 = exporter(false).exportFile(snapshot(0, 3), ExportKind::web1080, {}, {}, {});
    EXPECT_TRUE(mp4.endsWith(QStringLiteral(".mixed.mp4")));
    EXPECT_TRUE(QFileInfo(mp4).fileName().startsWith(QStringLiteral("Ombrix-web1080-")));
    EXPECT_EQ(
        workFiles(), (QFileInfo(exportSidecarPath(mp4)).fileName() + u' ' + QFileInfo(mp4).fileName()).toStdString());
    // Emptied by hand, because the listings below expect to find nothing but their own export's
    // files.
    QFile::remove(mp4);
    QFile::remove(exportSidecarPath(mp4));

    // The filters are off in both rounds, so the first makes the GIF natively and the second, with
    // the program now found, converts a rendered video. The same single file must remain either
    // way.
    for (int round = 0; round < 2; ++round) {
        QList<Report> reports;
        const QString gif = exporter(false).exportFile(snapshot(0, 3), ExportKind::gif, {},
            [&](const std::optional<QString> &m, double f) {
                reports.append({ m, f });
            },
            {});
        EXPECT_TRUE(gif.endsWith(QStringLiteral(".gif")));
        EXPECT_EQ(reports.last(), (Report { QStringLiteral("GIF exported"), 1.0 }));
        EXPECT_EQ(workFiles(), QFileInfo(gif).fileName().toStdString()) << "no companion, no video-only file";
        QFile::remove(gif);
        fake.ffmpeg = QStringLiteral("/usr/bin/ffmpeg");
    }

    // A failed render leaves nothing behind.
    fake.ffmpeg.reset();
    fake.hardwareFailure = Failure::none;
    SceneVideoExporter::Options failing = exporter(false).options();
    // Throws after the video has been rendered, so a video-only file exists at that moment and the
    // empty listing below proves that it was removed.
    failing.stages.soundtrack
        = [](const SoundtrackRequest &) -> QString { throw ExportError(ExportError::Kind::audioMixFailed); };
    EXPECT_THROW(SceneVideoExporter(failing).exportFile(snapshot(0, 3), ExportKind::web1080, {}, {}, {}), ExportError);
    EXPECT_EQ(workFiles(), "");
}

// Both exports share the kind, the span and the work folder, so only the generated names keep them
// from overwriting each other. At 1 s they go straight to the frame stage, and each builds its own
// exporter on its worker thread.
TEST_F(SceneVideoExporterTest, ConcurrentExportsWriteDistinctFiles)
{
    auto a
        = QtConcurrent::run([&] { return exporter(false).exportFile(snapshot(0, 1), ExportKind::square, {}, {}, {}); });
    auto b
        = QtConcurrent::run([&] { return exporter(false).exportFile(snapshot(0, 1), ExportKind::square, {}, {}, {}); });
    const QString first = a.result();
    const QString second = b.result();
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(second));
}

TEST_F(SceneVideoExporterTest, AnUnreadableRecordingFailsBeforeTheCache)
{
    exporting::ExportRenderCache cache(home.cacheHome() + QStringLiteral("/Ombrix/ExportCache"));
    SceneVideoExporter::Options options = exporter(false, &cache).options();
    options.recordingDuration = {}; // the media layer's probe
    // The probe's MediaError comes through unchanged. It must be raised before the cache is used
    // and before a frame is rendered, which the two checks below confirm.
    EXPECT_THROW(
        SceneVideoExporter(options).exportFile(snapshot(0, 3), ExportKind::web1080, {}, {}, {}), media::MediaError);
    EXPECT_FALSE(QFileInfo::exists(cache.folder()));
    EXPECT_TRUE(fake.attempts.isEmpty());
}

TEST_F(SceneVideoExporterTest, TheGuiThreadAwaitsTheJobOnAWorker)
{
    SceneVideoExporter::Options options = exporter(false).options();
    QThread *renderThread = nullptr;
    auto inner = options.stages.framesAttempt;
    options.stages.framesAttempt = [&](const FramesAttempt &a) {
        renderThread = QThread::currentThread();
        inner(a);
    };
    SceneVideoExporter e(options);
    // Waits on the calling thread for the job that exportVideo has started. The render thread's
    // pointer is written on the worker and read only after this returns, so it needs no lock.
    const QString file = ombrix::waitFor(e.exportVideo(snapshot(0, 1), ExportKind::web1080, {}, {}, {}));
    EXPECT_TRUE(QFileInfo(file).isFile());
    // Needed beside the next check, which a null pointer would pass even if the frame stage had
    // never run.
    EXPECT_NE(renderThread, nullptr);
    EXPECT_NE(renderThread, QThread::currentThread());
}

// Uses its own encoder factory in place of the fixture's: the hardware candidate refuses to open
// and the software one really encodes, so the retry is judged by a movie that can be probed.
TEST(MediaSceneVideoExporter, AHardwareEncoderThatWillNotOpenGivesSoftwareOutputAndOneLine)
{
    ombrix::test::TempHome home;
    SceneVideoExporter::Options options;
    options.stages = render::ExportStages::standIns();
    options.cache = nullptr;
    options.recordingDuration = [](const QString &) -> std::optional<double> { return 1.0; };
    options.encoders = media::EncoderFactory(
        [](media::VideoCodec) {
            return std::vector<media::EncoderCandidate> { { QStringLiteral("h264_fakehw"), true },
                { QStringLiteral("libx264"), false } };
        },
        [](const media::EncoderCandidate &candidate, const media::VideoEncoderSettings &settings) {
            if (candidate.hardware)
                throw media::MediaError(media::MediaError::Kind::Encode, QStringLiteral("no such device"));
            // Goes to the library's own way of opening a candidate, which gives the test a real
            // libx264 encoder.
            return media::EncoderFactory::openCandidate(candidate, settings);
        });
    SceneRenderSnapshot s;
    s.videoURL = QUrl::fromLocalFile(home.path() + QStringLiteral("/screen.mp4"));
    s.trimEnd = 1;
    s.background = model::BackgroundStyle::none;
    s.videoSize = QSizeF(160, 90);

    logging::LogCapture log;
    const QString file = SceneVideoExporter(options).exportFile(s, ExportKind::web1080, {}, {}, {});
    const auto info = media::MediaProbe::probe(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(info->naturalSize, QSize(160, 90));
    EXPECT_NEAR(info->durationSeconds.value_or(0), 1.0, 0.05);
    const QStringList lines = log.lines().filter(QStringLiteral("hardware encode failed"));
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    // The text in brackets is the message of the MediaError thrown by the opener, so the cause of
    // the fallback can be read in the log.
    EXPECT_EQ(lines.first(),
        QStringLiteral("[Ombrix.Export] hardware encode failed (no such device); retrying on software encoder"));
}

// The GIF road: the in-process conversion of the rendered MP4 while the filters are
// linked in; the program only when that conversion fails (not when it is cancelled)
// and the program is found; the native GIF only without both.
TEST_F(SceneVideoExporterTest, GifRoads)
{
    const struct {
        bool filters;
        bool program;
        bool fails;
        QStringList roads;
    } cases[] = {
        { true, true, false, { QStringLiteral("in-process") } },
        { true, false, false, { QStringLiteral("in-process") } },
        { true, true, true, { QStringLiteral("in-process"), QStringLiteral("program") } },
        { false, true, false, { QStringLiteral("program") } },
        { false, false, false, { QStringLiteral("native") } },
    };
    for (const auto &c : cases) {
        fake.gifFilters = c.filters;
        fake.gifConversionFails = c.fails;
        fake.ffmpeg = c.program ? std::optional<QString>(QStringLiteral("/usr/bin/ffmpeg")) : std::nullopt;
        fake.gifRoads.clear();
        const QString gif = exporter(false).exportFile(snapshot(0, 3), ExportKind::gif, {}, {}, {});
        // The list is compared in order, so a fallback has to show the failed conversion first and
        // the program second.
        EXPECT_EQ(fake.gifRoads, c.roads) << c.filters << c.program << c.fails;
        EXPECT_EQ(workFiles(), QFileInfo(gif).fileName().toStdString()) << "the video-only file is gone";
        QFile::remove(gif);
    }

    // A failing conversion without the program fails the export.
    fake.gifFilters = true;
    fake.gifConversionFails = true;
    fake.ffmpeg.reset();
    // Here the conversion's own error is expected to come out; the job does not turn to the native
    // GIF once the filters were available.
    EXPECT_THROW(exporter(false).exportFile(snapshot(0, 3), ExportKind::gif, {}, {}, {}), media::MediaError);

    // A cancelled conversion is not retried with the program.
    fake.ffmpeg = QStringLiteral("/usr/bin/ffmpeg");
    // The program can be found at this point, so its absence from gifRoads below is due to the
    // stop alone.
    fake.gifConversionFails = false;
    fake.gifRoads.clear();
    std::stop_source stop;
    fake.stopDuringConversion = &stop;
    try {
        exporter(false).exportFile(snapshot(0, 3), ExportKind::gif, {}, {}, stop.get_token());
        ADD_FAILURE() << "not cancelled";
    } catch (const std::exception &error) {
        EXPECT_TRUE(exporting::isCancellation(error)) << error.what();
    }
    EXPECT_FALSE(fake.gifRoads.contains(QStringLiteral("program")));
}

// The fallback program receives exactly the six arguments.
TEST_F(SceneVideoExporterTest, TheFallbackProgramGetsTheSixArguments)
{
    const QString script = home.path() + QStringLiteral("/ffmpeg");
    const QString record = home.path() + QStringLiteral("/arguments.txt");
    {
        // The block closes the script before it is run, which writes out its contents; on Linux a
        // file still open for writing cannot be executed.
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Writes each argument on a line of its own to the record file, then copies the third
        // argument to the sixth so that the export finds its GIF. arg() fills in %1 only; the %s
        // is left for the shell's printf.
        file.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                                  "cp \"$3\" \"$6\"\n")
                       .arg(record)
                       .toUtf8());
        // Without the owner's execute permission QProcess could not start the script.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    fake.gifFilters = true;
    fake.gifConversionFails = true;
    fake.ffmpeg = script;
    fake.runToolForReal = true;
    const QString gif = exporter(false).exportFile(snapshot(0, 3), ExportKind::gif, {}, {}, {});
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // One line per argument, which holds because none of the six contains a line break.
    const QStringList received = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(received.size(), 6);
    EXPECT_EQ(received[0], QStringLiteral("-y"));
    EXPECT_EQ(received[1], QStringLiteral("-i"));
    EXPECT_TRUE(received[2].endsWith(QStringLiteral(".video-only.mp4")));
    EXPECT_EQ(received[3], QStringLiteral("-vf"));
    EXPECT_EQ(received[4],
        QStringLiteral("fps=24,scale=1280:-1:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse"));
    EXPECT_EQ(received[5], gif);
    EXPECT_EQ(fake.toolArguments.size(), 1);
    QFile::remove(gif);
}

// The notice belongs to the export, so several segments still give one line. It takes both a video
// overlay and a blur above 0: the same 0.6 on an image logs nothing.
TEST_F(SceneVideoExporterTest, AnOverlayThatAsksForBackgroundBlurLogsOncePerExportThatItIsUnavailable)
{
    model::VideoOverlayClip camera;
    camera.id = QUuid::createUuid();
    camera.mediaKind = model::VideoOverlayClip::MediaKind::video;
    camera.duration = 6;
    camera.backgroundBlur = 0.6;
    struct Case {
        const char *name;
        double blur;
        model::VideoOverlayClip::MediaKind kind;
        int lines;
    };
    for (const Case &c : { Case { "blurred camera", 0.6, model::VideoOverlayClip::MediaKind::video, 1 },
             Case { "sharp camera", 0, model::VideoOverlayClip::MediaKind::video, 0 },
             Case { "blur on an image is never asked", 0.6, model::VideoOverlayClip::MediaKind::image, 0 } }) {
        SCOPED_TRACE(c.name);
        camera.backgroundBlur = c.blur;
        camera.mediaKind = c.kind;
        // Six seconds: rendered as several segments.
        SceneRenderSnapshot s = snapshot(0, 6);
        s.videoOverlays = { camera };
        // Created anew in each round, so the count covers this export alone and not the lines of
        // the round before.
        logging::LogCapture log;
        exporter(false).exportFile(s, ExportKind::web1080, {}, {}, {});
        EXPECT_EQ(log.lines().filter(QStringLiteral("background blur unavailable")).size(), c.lines);
    }
}
