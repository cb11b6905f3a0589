#include "render/pipeline/SegmentedRender.h"
#include "foundation/Paths.h"
#include "media/Demuxer.h"
#include "media/EncoderFactory.h"
#include "media/MediaError.h"
#include "media/RecordingJoiner.h"
#include "media/SequentialVideoReader.h"
#include "render/ExportError.h"
#include "render/ExportTimeMap.h"
#include "render/frames/FrameWriter.h"
#include "render/pipeline/SceneVideoExporter.h"
#include "render/SegmentRenderCache.h"

#include "MediaFixtures.h"
#include "RenderTestSupport.h"
#include "TempHome.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <numeric>

using namespace ombrix;
using namespace ombrix::render;
using exporting::ExportError;
using exporting::ExportKind;
using exporting::SegmentRenderCache;

namespace {

const ombrix::test::CounterMovieFile &source()
{
    return ombrix::test::sharedSilentCounterMovie(QSize(320, 240), 330, 30); // 11 s
}

exporting::ExportProfile profile()
{
    return { QSizeF(320, 240), 30, 600000, exporting::ExportQuality::standard };
}

struct Report {
    QString message;
    double fraction = 0;
    friend bool operator==(const Report &, const Report &) = default;
};

std::vector<int> counters(const QString &path)
{
    std::vector<int> out;
    media::SequentialVideoReader reader(path, 0, 1000);
    while (const auto picture = reader.next())
        out.push_back(ombrix::test::readCounter(picture->image).value_or(-1));
    return out;
}

// The video streams of a file, and the indices (in presentation order) of its
// keyframes.
std::pair<int, std::vector<int>> videoStreamsAndKeyframes(const QString &path)
{
    media::Demuxer demuxer(path);
    int videoStreams = 0;
    for (const media::StreamInfo &stream : demuxer.streams())
        videoStreams += stream.kind == media::MediaKind::Video ? 1 : 0;
    const int stream = demuxer.bestStream(media::MediaKind::Video);
    std::vector<std::pair<qint64, bool>> packets;
    media::Packet packet;
    while (demuxer.read(packet))
        if (packet.streamIndex() == stream)
            packets.emplace_back(packet.pts(), packet.isKeyframe());
    std::sort(packets.begin(), packets.end());
    std::vector<int> keyframes;
    for (size_t i = 0; i < packets.size(); ++i)
        if (packets[i].second)
            keyframes.push_back(int(i));
    return { videoStreams, keyframes };
}

std::vector<double> presentationTimes(const QString &path)
{
    media::Demuxer demuxer(path);
    const int stream = demuxer.bestStream(media::MediaKind::Video);
    const double tb = demuxer.stream(stream).timeBase.toDouble();
    std::vector<double> out;
    media::Packet packet;
    while (demuxer.read(packet))
        out.push_back(double(packet.pts()) * tb);
    std::sort(out.begin(), out.end());
    return out;
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class MediaSegmentedRenderTest : public ::testing::Test {
protected:
    ombrix::test::TempHome home;
    QString work = home.path() + QStringLiteral("/work");
    QString cacheFolder = home.path() + QStringLiteral("/segments");
    SegmentRenderCache cache { cacheFolder };
    media::EncoderFactory software = media::EncoderFactory().softwareOnly();
    std::mutex mutex;
    std::condition_variable mutexChanged;
    std::vector<FrameRange> rendered;
    // The decoder threads each rendered range asked for, in the order of `rendered`.
    std::vector<int> decoderThreads;
    // Whether each may start before the export cache answers, in the same order.
    std::vector<bool> beforeCacheAnswer;
    std::function<void(FrameRange, std::stop_token)> beforeRender;
    QList<Report> reports;

    void SetUp() override { QDir().mkpath(work); }

    SceneRenderSnapshot take(double seconds) const
    {
        SceneRenderSnapshot s = render::test::movieTake(source().movie, source().dir.path(), QSizeF(320, 240), seconds);
        s.background = model::BackgroundStyle::none; // the counter fills the frame
        return s;
    }

    // The real frame writer, counting what it is asked for.
    RangeRenderer renderer(const SceneRenderSnapshot &s)
    {
        return [this, s](const QString &path, FrameRange frames, const std::function<void(int)> &written,
                   const RangeOptions &range) {
            {
                std::lock_guard lock(mutex);
                rendered.push_back(frames);
                decoderThreads.push_back(range.decoderThreads);
                beforeCacheAnswer.push_back(range.beforeCacheAnswer);
            }
            if (beforeRender)
                beforeRender(frames, range.stop);
            FrameWriterOptions options;
            options.workers = range.threads;
            options.encoderThreads = exportRangeEncoderThreads(range.threads);
            options.keyframeEvery = range.keyframeEvery;
            options.release = range.release;
            options.decoderThreads = range.decoderThreads;
            options.encoders = software;
            renderVideoFramesAttempt(
                s, profile(), path, frames.start, frames.end, false, [&](qint64 i) { written(int(i)); }, range.stop,
                options);
        };
    }

    void run(const SceneRenderSnapshot &s, const QString &output, std::stop_token stop = {}, int processors = 4)
    {
        const int frames = ExportTimeMap(s).frameCount(30);
        const exporting::ExportProfile p = profile();
        SegmentedRender request { s, ExportKind::web1080, p, output, frames, 60,
            [this](const std::optional<QString> &message, double fraction) {
                std::lock_guard lock(mutex);
                reports.append({ message.value_or(QString()), fraction });
            },
            renderer(s), stop, [this] { return std::optional(exportEncoderCoding(profile(), software)); } };
        renderSegmentedVideo(request, SegmentedRenderOptions { &cache, work, processors });
    }

    QStringList workFiles() const { return QDir(work).entryList({ QStringLiteral("Ombrix-segment-*") }, QDir::Files); }
};

} // namespace

TEST(SegmentRenderConcurrency, FollowsTheCoresAndTheOutputSize)
{
    const QSizeF hd(1920, 1080), uhd(3840, 2160);
    const struct {
        int processors;
        QSizeF size;
        int expected;
    } cases[] = {
        { 10, hd, 3 },
        { 10, uhd, 2 },
        { 6, hd, 3 },
        { 5, hd, 2 },
        { 4, hd, 2 },
        { 4, uhd, 2 },
        { 3, hd, 1 },
        { 2, hd, 1 },
        { 2, uhd, 2 },
        { 3, uhd, 2 },
        { 1, hd, 1 },
        { 1, uhd, 2 },
        { 0, hd, 1 },
        { 8, QSizeF(1080, 3000), 2 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(segmentRenderConcurrency(c.processors, c.size), c.expected) << c.processors << " " << c.size.width();
}

TEST_F(MediaSegmentedRenderTest, SixtyOneFramesJoinIntoSixtyOneFramesInPlace)
{
    const QString output = work + "/joined.mp4";
    run(take(61 / 30.0), output);
    // Both segments render in one piece, cut apart at a forced keyframe.
    EXPECT_EQ(rendered, (std::vector<FrameRange> { { 0, 61 } }));
    std::vector<int> expected(61);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(counters(output), expected);
    const std::vector<double> pts = presentationTimes(output);
    ASSERT_EQ(pts.size(), 61u);
    for (int k = 0; k < 61; ++k)
        EXPECT_NEAR(pts[size_t(k)], k / 30.0, 1e-6) << k;
    EXPECT_TRUE(workFiles().isEmpty());
    // The movie header comes first (the file streams).
    EXPECT_LT(bytesOf(output).indexOf("moov"), bytesOf(output).indexOf("mdat"));

    // One segment is copied as it is.
    const QList<SegmentRenderCache::Lookup> lookups
        = cache.lookup(take(61 / 30.0), ExportKind::web1080, profile(), 61, 60);
    media::joinVideoSegments({ { lookups[0].outputPath, 60 } }, { 30, 1 }, work + "/one.mp4", {});
    EXPECT_EQ(bytesOf(work + "/one.mp4"), bytesOf(lookups[0].outputPath));

    // A cut that does not fall on a keyframe is refused.
    ombrix::test::MovieSpec spec;
    spec.size = QSize(320, 240);
    spec.frames = 90;
    spec.toneHz = 0;
    spec.keyframeInterval = 45;
    ombrix::test::writeCounterMovie(work + "/gop45.mp4", spec);
    EXPECT_THROW(media::splitVideoAtKeyframes(
                     work + "/gop45.mp4", { 30, 1 }, { { work + "/a.mp4", 60 }, { work + "/b.mp4", 30 } }),
        media::MediaError);
}

TEST_F(MediaSegmentedRenderTest, SegmentsOpenedAheadJoinAsTheirFilesDo)
{
    const SceneRenderSnapshot s = take(185 / 30.0);
    run(s, work + "/whole.mp4");
    const QList<SegmentRenderCache::Lookup> lookups = cache.lookup(s, ExportKind::web1080, profile(), 185, 60);
    ASSERT_EQ(lookups.size(), 4);
    // One file may stand for several segments (segments that show the same share an entry).
    std::vector<media::VideoSegmentFile> files;
    for (const int k : { 0, 1, 1, 2, 3 })
        files.push_back({ lookups[k].outputPath, lookups[k].segment.frameCount() });
    media::joinVideoSegments(files, { 30, 1 }, work + "/plain.mp4", {});
    media::VideoSegmentsOpenedAhead ahead;
    for (const media::VideoSegmentFile &file : files)
        ahead.open(file.path);
    ahead.open(work + "/never-written.mp4");
    media::joinVideoSegments(files, { 30, 1 }, work + "/ahead.mp4", {}, &ahead);
    EXPECT_EQ(bytesOf(work + "/ahead.mp4"), bytesOf(work + "/plain.mp4"));
    media::joinVideoSegments(files, { 30, 1 }, work + "/in-place.mp4", {}, nullptr, media::JoinedFileWrite::inPlace);
    EXPECT_EQ(bytesOf(work + "/in-place.mp4"), bytesOf(work + "/plain.mp4"));
    std::vector<int> expected(245);
    std::iota(expected.begin(), expected.begin() + 120, 0);
    std::iota(expected.begin() + 120, expected.begin() + 180, 60);
    std::iota(expected.begin() + 180, expected.end(), 120);
    EXPECT_EQ(counters(work + "/ahead.mp4"), expected);

    // A file that could not be opened ahead is the join's to report.
    files.insert(files.begin() + 2, media::VideoSegmentFile { work + "/never-written.mp4", 60 });
    for (const media::VideoSegmentFile &file : files)
        ahead.open(file.path);
    EXPECT_THROW(media::joinVideoSegments(files, { 30, 1 }, work + "/failed.mp4", {}, &ahead), media::MediaError);
    EXPECT_FALSE(QFileInfo::exists(work + "/failed.mp4"));
    EXPECT_THROW(
        media::joinVideoSegments(files, { 30, 1 }, work + "/failed.mp4", {}, nullptr, media::JoinedFileWrite::inPlace),
        media::MediaError);
    EXPECT_FALSE(QFileInfo::exists(work + "/failed.mp4")) << "a join in place that fails leaves nothing";
    EXPECT_EQ(QDir(work).entryList({ QStringLiteral(".ombrix-join-*") }, QDir::Files | QDir::Hidden), QStringList {});
}

TEST_F(MediaSegmentedRenderTest, EveryCoreCountGivesEveryFrameOnceInOrderInOneStreamWithSegmentsOfAnother)
{
    // The encoder's threads follow the cores (more frame threads than cores on a few),
    // and a segment re-rendered on another machine joins segments of other threads.
    const SceneRenderSnapshot s = take(185 / 30.0);
    std::vector<int> expected(185);
    std::iota(expected.begin(), expected.end(), 0);
    const struct {
        int cores;
        int reRenderedOn;
    } cases[] = { { 1, 2 }, { 2, 6 }, { 3, 1 }, { 6, 2 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cores);
        for (const SegmentRenderCache::Lookup &lookup : cache.lookup(s, ExportKind::web1080, profile(), 185, 60))
            QFile::remove(lookup.outputPath);
        rendered.clear();
        const QString output = work + "/out.mp4";
        run(s, output, {}, c.cores);
        EXPECT_EQ(rendered, (std::vector<FrameRange> { { 0, 185 } }));
        EXPECT_EQ(counters(output), expected);
        const std::pair<int, std::vector<int>> whole = videoStreamsAndKeyframes(output);
        EXPECT_EQ(whole.first, 1);
        // A keyframe at every segment's start (the encoder may place more of its own).
        for (const int start : { 0, 60, 120, 180 })
            EXPECT_TRUE(std::binary_search(whole.second.begin(), whole.second.end(), start)) << start;
        ASSERT_EQ(presentationTimes(output).size(), 185u);

        const QList<SegmentRenderCache::Lookup> lookups = cache.lookup(s, ExportKind::web1080, profile(), 185, 60);
        ASSERT_EQ(lookups.size(), 4);
        QFile::remove(lookups[1].outputPath);
        rendered.clear();
        run(s, output, {}, c.reRenderedOn);
        EXPECT_EQ(rendered, (std::vector<FrameRange> { { 60, 120 } }));
        EXPECT_EQ(counters(output), expected);
        EXPECT_EQ(videoStreamsAndKeyframes(output).first, 1);
        const std::vector<double> pts = presentationTimes(output);
        ASSERT_EQ(pts.size(), 185u);
        for (int k = 0; k < 185; ++k)
            EXPECT_NEAR(pts[size_t(k)], k / 30.0, 1e-6) << k;
    }
    EXPECT_TRUE(workFiles().isEmpty());
}

TEST_F(MediaSegmentedRenderTest, ReportsReuseRenderAndAssembly)
{
    const SceneRenderSnapshot s = take(290 / 30.0);
    const QString output = work + "/out.mp4";

    // Nothing cached: the first report is the counter's, no reuse report.
    run(s, output);
    EXPECT_EQ(rendered, (std::vector<FrameRange> { { 0, 290 } }));
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_TRUE(reports.first().message.endsWith(QStringLiteral("remaining"))
        || reports.first().message == QStringLiteral("estimating time remaining"))
        << reports.first().message.toStdString();
    EXPECT_EQ(reports.at(reports.size() - 2), (Report { "Assembling rendered segments", 0.98 }));
    EXPECT_EQ(reports.last(), (Report { "MP4 video assembled from 5 segments", 1.0 }));
    const std::vector<int> first = counters(output);
    EXPECT_EQ(first.size(), 290u);

    // Everything cached: nothing renders.
    rendered.clear();
    reports.clear();
    run(s, output);
    EXPECT_TRUE(rendered.empty());
    EXPECT_EQ(reports,
        (QList<Report> { { "Reusing 5/5 rendered segments", 0.98 }, { "Assembling rendered segments", 0.98 },
            { "MP4 video assembled from 5 segments", 1.0 } }));
    EXPECT_EQ(counters(output), first);

    // Two of five cached (120 of 290 frames).
    const QList<SegmentRenderCache::Lookup> lookups = cache.lookup(s, ExportKind::web1080, profile(), 290, 60);
    for (int i = 2; i < 5; ++i)
        QFile::remove(lookups[i].outputPath);
    rendered.clear();
    reports.clear();
    run(s, output);
    EXPECT_EQ(rendered, (std::vector<FrameRange> { { 120, 290 } }));
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.first(), (Report { "Reusing 2/5 rendered segments", 120.0 / 290.0 }));
    EXPECT_EQ(counters(output), first);
    EXPECT_TRUE(workFiles().isEmpty());
}

TEST_F(MediaSegmentedRenderTest, ASegmentStartingOnACutRendersAgainWithTheLaterClipsFirstPicture)
{
    // 0..2 s and 4..8 s kept: the second segment's first frame (2 s) is the cut, so it
    // shows the second clip's first picture (120), rendered alone or not.
    SceneRenderSnapshot s = take(6);
    s.clips = { render::test::clip(0, 2), render::test::clip(4, 8) };
    const QString output = work + "/out.mp4";
    run(s, output);
    const std::vector<int> whole = counters(output);
    ASSERT_EQ(whole.size(), 180u);
    EXPECT_EQ(whole[59], 59);
    EXPECT_EQ(whole[60], 120);
    EXPECT_EQ(whole[61], 121);

    const QList<SegmentRenderCache::Lookup> lookups = cache.lookup(s, ExportKind::web1080, profile(), 180, 60);
    ASSERT_EQ(lookups.size(), 3);
    QFile::remove(lookups[1].outputPath);
    rendered.clear();
    run(s, output);
    EXPECT_EQ(rendered, (std::vector<FrameRange> { { 60, 120 } }));
    EXPECT_EQ(counters(output), whole);

    // Unchanged again: every segment reused, the same bytes as the run before.
    const QByteArray again = bytesOf(output);
    rendered.clear();
    run(s, output);
    EXPECT_TRUE(rendered.empty());
    EXPECT_EQ(bytesOf(output), again);
}

TEST_F(MediaSegmentedRenderTest, AnEditRendersOnlyTheSegmentsThatShowItAndTheRestIsReused)
{
    const SceneRenderSnapshot original = take(290 / 30.0);
    run(original, work + "/original.mp4");
    std::vector<int> expected(290);
    std::iota(expected.begin(), expected.end(), 0);
    ASSERT_EQ(counters(work + "/original.mp4"), expected);

    // A click mark shows for 1.2 s from its time; segments are 2 s (60 frames), the
    // last one 50 frames. The mark sits below the counter's code rows.
    const struct {
        const char *name;
        std::vector<double> marks;
        std::vector<FrameRange> rendered;
    } cases[] = {
        { "in the first segment", { 0.5 }, { { 0, 60 } } },
        { "inside a middle segment", { 4.5 }, { { 120, 180 } } },
        { "across a boundary: both render in one piece", { 3.5 }, { { 60, 180 } } },
        { "in the short last segment", { 8.5 }, { { 240, 290 } } },
        { "two apart: two pieces", { 2.5, 6.5 }, { { 60, 120 }, { 180, 240 } } },
        { "on a segment's last frame", { 1.0 + 29 / 30.0 }, { { 0, 120 } } },
    };
    for (const auto &c : cases) {
        SceneRenderSnapshot edited = original;
        for (const double t : c.marks) {
            model::ClickAnnotation mark;
            mark.id = QUuid::createUuid();
            mark.time = t;
            mark.cx = 0.5;
            mark.cy = 0.9;
            edited.annotations.append(mark);
        }
        rendered.clear();
        const QString output = work + "/edited.mp4";
        run(edited, output);
        std::sort(rendered.begin(), rendered.end(),
            [](const FrameRange &a, const FrameRange &b) { return a.start < b.start; });
        EXPECT_EQ(rendered, c.rendered) << c.name;
        EXPECT_EQ(counters(output), expected) << c.name;
        // Unchanged again: nothing renders.
        rendered.clear();
        run(edited, output);
        EXPECT_TRUE(rendered.empty()) << c.name;
    }
    EXPECT_TRUE(workFiles().isEmpty());
}

// A re-export's lone short stretch decodes its recording with frame threads, the
// catch-up from the keyframe before it included; a first export, a longer stretch and
// a stretch on few cores keep the export's own one. The pictures are the same whatever
// the count.
TEST_F(MediaSegmentedRenderTest, ALoneShortStretchDecodesWithFrameThreadsAndTheSamePictures)
{
    const struct {
        int threads;
        qint64 frames;
        int expected;
    } rule[] = {
        { 16, 60, 4 },
        { 32, 60, 4 },
        { 15, 120, 3 },
        { 8, 60, 2 },
        { 7, 60, 0 },
        { 2, 60, 0 },
        { 16, 121, 0 },
        { 16, 1800, 0 },
        { 16, 0, 0 },
    };
    for (const auto &c : rule)
        EXPECT_EQ(loneRunDecoderThreads(c.threads, c.frames, 60), c.expected) << c.threads << " " << c.frames;

    const SceneRenderSnapshot original = take(300 / 30.0);
    run(original, work + "/original.mp4", {}, 16);
    EXPECT_EQ(decoderThreads, std::vector<int> { 0 });
    // Each edit adds a click mark to the one before; on two cores the stretch keeps
    // one decoder thread and waits for the export cache's answer: no core is idle for
    // either.
    const struct {
        int processors;
        double mark;
        FrameRange rendered;
        int decoderThreads;
        bool beforeCacheAnswer;
    } edits[] = {
        { 16, 4.5, { 120, 180 }, 4, true },
        { 2, 6.5, { 180, 240 }, 0, false },
    };
    SceneRenderSnapshot edited = original;
    std::vector<int> expected(300);
    std::iota(expected.begin(), expected.end(), 0);
    for (const auto &e : edits) {
        SCOPED_TRACE(e.processors);
        model::ClickAnnotation mark;
        mark.id = QUuid::createUuid();
        mark.time = e.mark;
        mark.cx = 0.5;
        mark.cy = 0.9;
        edited.annotations.append(mark);
        rendered.clear();
        decoderThreads.clear();
        beforeCacheAnswer.clear();
        run(edited, work + "/edited.mp4", {}, e.processors);
        EXPECT_EQ(rendered, std::vector<FrameRange> { e.rendered });
        EXPECT_EQ(decoderThreads, std::vector<int> { e.decoderThreads });
        EXPECT_EQ(beforeCacheAnswer, std::vector<bool> { e.beforeCacheAnswer });
        EXPECT_EQ(counters(work + "/edited.mp4"), expected);
    }

    // The same file from one decoder thread and from four, from a keyframe and from
    // between keyframes (the recording has one every 30 frames).
    for (const FrameRange range : { FrameRange { 120, 180 }, FrameRange { 135, 180 }, FrameRange { 149, 151 } }) {
        QByteArray files[2];
        for (int k = 0; k < 2; ++k) {
            FrameWriterOptions options;
            options.workers = 2;
            options.encoderThreads = 1;
            options.decoderThreads = k == 0 ? 1 : 4;
            options.encoders = software;
            const QString path = work + QStringLiteral("/range-%1.mp4").arg(k);
            renderVideoFramesAttempt(edited, profile(), path, range.start, range.end, false, {}, {}, options);
            files[k] = bytesOf(path);
        }
        EXPECT_FALSE(files[0].isEmpty()) << range.start;
        EXPECT_EQ(files[0], files[1]) << range.start;
    }
    EXPECT_TRUE(workFiles().isEmpty());
}

// A re-export's one missing stretch starts rendering before the cached entries are
// read and the encoder's coding is known; missing stretches apart wait for both, so
// that a stretch next to an entry found unusable still renders in one piece.
TEST_F(MediaSegmentedRenderTest, ALoneMissingStretchRendersBeforeTheEncodersCodingIsKnown)
{
    const SceneRenderSnapshot s = take(300 / 30.0);
    run(s, work + "/out.mp4");
    const QList<SegmentRenderCache::Lookup> lookups = cache.lookup(s, ExportKind::web1080, profile(), 300, 60);
    ASSERT_EQ(lookups.size(), 5);
    const struct {
        const char *name;
        QList<int> missing;
        bool early;
    } cases[] = {
        { "one segment in the middle", { 2 }, true },
        { "two neighbours", { 1, 2 }, true },
        { "two stretches apart", { 1, 3 }, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i : c.missing)
            QFile::remove(lookups[i].outputPath);
        rendered.clear();
        beforeCacheAnswer.clear();
        reports.clear();
        bool renderedBeforeCoding = false;
        beforeRender = [&](FrameRange, std::stop_token) { mutexChanged.notify_all(); };
        const auto coding = [&]() -> std::optional<media::VideoCoding> {
            std::unique_lock lock(mutex);
            // Only a stretch that does not start early makes this wait run out.
            if (c.early)
                mutexChanged.wait_for(lock, std::chrono::seconds(60), [&] { return !rendered.empty(); });
            renderedBeforeCoding = !rendered.empty();
            return exportEncoderCoding(profile(), software);
        };
        const QString output = work + "/again.mp4";
        QFile::remove(output);
        SegmentedRender request { s, ExportKind::web1080, profile(), output, 300, 60,
            [this](const std::optional<QString> &message, double fraction) {
                std::lock_guard lock(mutex);
                reports.append({ message.value_or(QString()), fraction });
            },
            renderer(s), {}, coding };
        renderSegmentedVideo(request, SegmentedRenderOptions { &cache, work, 4 });
        beforeRender = {};

        EXPECT_EQ(renderedBeforeCoding, c.early);
        EXPECT_EQ(int(rendered.size()), c.early ? 1 : int(c.missing.size()));
        // Only the stretch that starts early may start before the export cache answers.
        EXPECT_EQ(beforeCacheAnswer, std::vector<bool>(rendered.size(), c.early));
        std::vector<int> expected(300);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(counters(output), expected);
        // The reused count is told first, before any frame of the rendered stretch.
        ASSERT_FALSE(reports.isEmpty());
        EXPECT_EQ(
            reports.first().message, QStringLiteral("Reusing %1/5 rendered segments").arg(5 - int(c.missing.size())));
        EXPECT_EQ(reports.last(), (Report { QStringLiteral("MP4 video assembled from 5 segments"), 1.0 }));
        EXPECT_TRUE(workFiles().isEmpty());
    }
}

TEST_F(MediaSegmentedRenderTest, SegmentsOfAnotherCodingAreNeverJoined)
{
    const SceneRenderSnapshot s = take(150 / 30.0);
    const QList<SegmentRenderCache::Lookup> lookups = cache.lookup(s, ExportKind::web1080, profile(), 150, 60);
    ASSERT_EQ(lookups.size(), 3);
    // An entry of another encoder (baseline profile, as a hardware encoder might write).
    const QString foreign = work + "/foreign.mp4";
    {
        ombrix::test::MovieSpec spec;
        spec.size = QSize(320, 240);
        spec.frames = 60;
        spec.toneHz = 0;
        ombrix::test::writeCounterMovie(foreign, spec);
    }
    cache.store(foreign, lookups[1]);
    ASSERT_TRUE(cache.cachedFile(lookups[1]));
    ASSERT_NE(media::probeSingleVideoTrack(foreign)->coding, exportEncoderCoding(profile(), software));

    const QString output = work + "/out.mp4";
    run(s, output);
    // The foreign entry is a miss: rendered again over it.
    EXPECT_EQ(rendered, (std::vector<FrameRange> { { 0, 150 } }));
    EXPECT_EQ(
        media::probeSingleVideoTrack(*cache.cachedFile(lookups[1]))->coding, exportEncoderCoding(profile(), software));
    std::vector<int> expected(150);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(counters(output), expected);

    // Segments of two codings in one export (a software retry after hardware ones)
    // are not joined: the render throws and the caller renders in one piece.
    // Without the encoder's coding to compare with, the foreign entry is taken but the
    // mixture is refused.
    cache.store(foreign, lookups[1]);
    rendered.clear();
    SegmentedRender unknown { s, ExportKind::web1080, profile(), output, 150, 60, {}, renderer(s), {}, {} };
    QFile::remove(output);
    EXPECT_THROW(renderSegmentedVideo(unknown, SegmentedRenderOptions { &cache, work, 4 }), ExportError);
    EXPECT_TRUE(rendered.empty());
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_TRUE(workFiles().isEmpty());
}

TEST_F(MediaSegmentedRenderTest, AFailedSegmentStopsTheOthersAndLeavesNoWorkFile)
{
    const SceneRenderSnapshot s = take(300 / 30.0);
    run(s, work + "/out.mp4");
    const QList<SegmentRenderCache::Lookup> lookups = cache.lookup(s, ExportKind::web1080, profile(), 300, 60);
    for (int i : { 1, 3 })
        QFile::remove(lookups[i].outputPath);
    // Segment 1 fails on its encoders while segment 3 renders beside it until stopped.
    std::latch bothStarted(2);
    beforeRender = [&](FrameRange frames, std::stop_token stop) {
        bothStarted.arrive_and_wait();
        if (frames.start == 60)
            throw media::MediaError(media::MediaError::Kind::Encode, QStringLiteral("encoder gave up"));
        std::mutex m;
        std::unique_lock lock(m);
        std::condition_variable_any().wait_for(lock, stop, std::chrono::seconds(20), [] { return false; });
    };
    rendered.clear();
    EXPECT_THROW(run(s, work + "/out.mp4"), media::MediaError);
    EXPECT_EQ(rendered.size(), 2u);
    EXPECT_TRUE(workFiles().isEmpty());
    for (int i : { 0, 2, 4 })
        EXPECT_TRUE(cache.cachedFile(lookups[i])) << i; // stored before: kept
    for (int i : { 1, 3 })
        EXPECT_FALSE(cache.cachedFile(lookups[i])) << i;

    // Cancelling while segments render ends with the cancelled kind.
    std::stop_source stop;
    beforeRender = [&](FrameRange, std::stop_token) { stop.request_stop(); };
    rendered.clear();
    try {
        run(s, work + "/out.mp4", stop.get_token());
        FAIL() << "not cancelled";
    } catch (const ExportError &error) {
        EXPECT_TRUE(error.isCancelled());
    }
    EXPECT_TRUE(workFiles().isEmpty());
}

TEST_F(MediaSegmentedRenderTest, TheExportFallsBackToOnePieceWhenTheSegmentCacheFails)
{
    // A cache whose every store fails (a full disk): the export still succeeds, in one
    // piece, with the fall-back report and no segment work file left.
    SegmentRenderCache failing(cacheFolder,
        SegmentRenderCache::Options { SegmentRenderCache::kDefaultLimitBytes, [](const char *, const char *) {
                                         errno = ENOSPC;
                                         return -1;
                                     } });
    SceneVideoExporter::Options options;
    options.stages = ExportStages::standard();
    options.stages.segmentedRender = segmentedRenderStage(SegmentedRenderOptions { &failing, work, 4 });
    options.stages.soundtrack = ExportStages::standIns().soundtrack;
    options.encoders = software;
    options.cache = nullptr;
    options.temporaryFolder = work;
    SceneVideoExporter exporter(std::move(options));
    QList<Report> seen;
    exporting::ExportSettings settings;
    settings.fps = exporting::ExportFPSOption::fps30;
    const QString file = exporter.exportFile(take(100 / 30.0), ExportKind::web1080, settings,
        [&](const std::optional<QString> &message, double fraction) {
            std::lock_guard lock(mutex);
            seen.append({ message.value_or(QString()), fraction });
        },
        {});
    EXPECT_TRUE(seen.contains(Report { "Segment cache unavailable; rendering full video", 0.0 }));
    EXPECT_TRUE(workFiles().isEmpty());
    EXPECT_EQ(counters(file).size(), 100u);
}
