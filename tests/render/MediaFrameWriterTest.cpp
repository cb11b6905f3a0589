/*
 * Renders short takes of a movie whose pictures carry their own frame number, then checks what
 * came out. Some tests write a real file and read it back, its packets for times, keyframes and
 * size, its decoded pictures for the counters. Others pass a sink factory in the options, so that
 * the frames reaching the encoder, the sink's lifetime or a failure can be watched without
 * encoding anything. The last ones check the choice of thread and worker counts, and that the
 * coding learnt from an encoder matches that of written files. Nearly all renders go through
 * renderVideoFramesAttempt into a temporary folder of their own.
 */
#include "media/Demuxer.h"
#include "media/EncoderFactory.h"
#include "media/MediaError.h"
#include "media/RecordingJoiner.h"
#include "media/SequentialVideoReader.h"
#include "render/ExportError.h"
#include "render/ExportTimeMap.h"
#include "render/frames/FrameWriter.h"
#include "render/SceneRenderSnapshot.h"

#include "MediaFixtures.h"
#include "RenderTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace ombrix;
using namespace ombrix::render;
using exporting::ExportError;

namespace {

// The movie has 540 frames at 30 per second, so source second t shows counter t * 30, and 2 s is
// frame 60. The expected counters below rest on that rate.
const ombrix::test::CounterMovieFile &source()
{
    return ombrix::test::sharedSilentCounterMovie(QSize(320, 240), 540, 30); // 18 s
}

// Canvas and movie have the same 320 by 240 size, so the recording needs no scaling before its
// counter is read back. Each call returns a fresh snapshot that a test may change freely.
SceneRenderSnapshot counterTake()
{
    SceneRenderSnapshot s = render::test::movieTake(source().movie, source().dir.path(), QSizeF(320, 240), 18);
    // The recording fills the canvas, so that its counter stays readable.
    s.background = model::BackgroundStyle::none;
    return s;
}

// The 30 frames per second match the movie, so by default output frame i falls on source frame i.
// A test that changes the rate has to work out its counters anew.
exporting::ExportProfile profile(int bitrate = 600000)
{
    return { QSizeF(320, 240), 30, bitrate, exporting::ExportQuality::automatic };
}

// The times are in seconds and in display order. A keyframe is given as its index into them, not
// as a time, and the bytes count the video packets' payload without the container around it.
struct Packets {
    std::vector<double> pts;
    std::vector<int> keyframes; // frame positions
    QString profile;
    qint64 bytes = 0;
};

// Collects each video packet's time and keyframe flag, then sorts by time before numbering them.
// Packets come in decoding order, which differs from display order once the encoder uses B-frames,
// so positions taken while reading would be wrong.
Packets readPackets(const QString &path)
{
    Packets out;
    media::Demuxer demuxer(path);
    const int stream = demuxer.bestStream(media::MediaKind::Video);
    out.profile = demuxer.stream(stream).codecProfile;
    const double tb = demuxer.stream(stream).timeBase.toDouble();
    media::Packet packet;
    std::vector<std::pair<double, bool>> all;
    while (demuxer.read(packet)) {
        if (packet.streamIndex() != stream)
            continue;
        // Packet times count units of the stream's time base. Multiplied by it they become
        // seconds, which the tests compare with i / 30.
        all.push_back({ double(packet.pts()) * tb, packet.isKeyframe() });
        out.bytes += packet.size();
    }
    std::sort(all.begin(), all.end());
    for (size_t i = 0; i < all.size(); ++i) {
        out.pts.push_back(all[i].first);
        if (all[i].second)
            out.keyframes.push_back(int(i));
    }
    return out;
}

// Decodes the file from its start and reads the number off each picture. A picture without a
// readable counter still gets an entry, -1, so that the index stays the output frame number.
std::vector<int> counters(const QString &path)
{
    std::vector<int> out;
    media::SequentialVideoReader reader(path, 0, 1000);
    while (const auto picture = reader.next())
        out.push_back(ombrix::test::readCounter(picture->image).value_or(-1));
    return out;
}

// Hashes what reaches the encoder, in order; fails or stops where told.
class RecordingSink : public VideoSink {
public:
    // Left null, nothing is hashed. Otherwise the sink appends to a list it does not own, which
    // has to outlive it.
    std::vector<QByteArray> *hashes = nullptr;
    // Counts from zero: 7 lets seven frames through and throws on the eighth. The default -1 never
    // matches, since the count starts at 0 and only grows.
    int failAt = -1;
    // Runs on the sixth write, before that frame is counted.
    std::function<void()> at5;
    int written = 0;
    media::PixelFormat inputPixelFormat() const override { return media::PixelFormat::Yuv420p; }
    void write(media::Frame &frame) override
    {
        // The failure comes before the frame is hashed or counted, so a frame that failed leaves
        // no trace in either.
        if (written == failAt)
            throw media::MediaError(media::MediaError::Kind::Encode, QStringLiteral("encoder gave up"));
        if (written == 5 && at5)
            at5();
        // The frame's time is appended to the hash of its picture, so two runs agree only if both
        // the content and the numbering are the same.
        if (hashes)
            hashes->push_back(render::test::yuv420Hash(frame) + QByteArray::number(frame.pts()));
        ++written;
    }
    void finish() override { }
};

// A sink that says when it goes, on which thread, and whether the file was in place then.
struct WatchedSink : RecordingSink {
    std::function<void()> gone;
    // The callback runs while the RecordingSink part still exists, on whichever thread drops the
    // last owner. That thread is what the release test compares.
    ~WatchedSink() override
    {
        if (gone)
            gone();
    }
};

// Hidden files are listed too, so a partial file under a dotted name would also show up.
QStringList leftovers(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(MediaFrameWriter, WritesH264HighWithEvenTimesAndTheRampedCounters)
{
    QTemporaryDir out;
    SceneRenderSnapshot s = counterTake();
    s.speedRamps = { { QUuid::createUuid(), 1, 2, 2 } }; // 1-2 s plays in half a second
    const QString path = out.filePath(QStringLiteral("export.mp4"));
    std::vector<qint64> reported;
    // Ninety frames make three seconds of output. Frames 0 to 29 play the first source second, 30
    // to 44 the ramped one at double speed, and from frame 45 the source goes on at 2 s, which is
    // counter 60.
    renderVideoFramesAttempt(s, profile(), path, 0, 90, false, [&](qint64 i) { reported.push_back(i); }, {});
    const Packets packets = readPackets(path);
    EXPECT_EQ(packets.profile, QStringLiteral("High"));
    ASSERT_EQ(packets.pts.size(), 90u);
    for (size_t i = 0; i < packets.pts.size(); ++i)
        EXPECT_NEAR(packets.pts[i], double(i) / 30, 1e-6) << i;
    // Sixty frames are two seconds at this rate, the longest distance allowed between keyframes.
    for (size_t k = 1; k < packets.keyframes.size(); ++k)
        EXPECT_LE(packets.keyframes[k] - packets.keyframes[k - 1], 60);
    // One report per frame, in rising order, although several workers may composite them.
    ASSERT_EQ(reported.size(), 90u);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));

    const ExportTimeMap map(s);
    const std::vector<int> shown = counters(path);
    ASSERT_EQ(shown.size(), 90u);
    // The map gives the source time of an output frame, and times 30 that is the expected counter.
    // The tolerance lets the shown picture be one frame off, as rounding at double speed can make
    // it, but not two.
    for (int i = 0; i < 90; ++i)
        EXPECT_NEAR(shown[size_t(i)], map.frameTime(i, 30) * 30, 1.01) << i;
    EXPECT_EQ(leftovers(out.path()), QStringList { QStringLiteral("export.mp4") });
}

TEST(MediaFrameWriter, AFrameAtACutShowsTheLaterClipsFirstPictureAndNothingCutAwayOrTwice)
{
    // 0..1 s and 2..3 s of the counter movie kept: its frames 30..59 were cut away.
    using render::test::clip;
    // The frame count has to cover the whole timeline: two kept seconds are 60 frames at 30 per
    // second and 120 at 60, while a gap of half a second adds 15 and makes 75.
    struct Case {
        const char *name;
        QList<model::Clip> clips;
        int fps;
        qint64 frames;
        std::vector<std::pair<int, int>> shown; // output frame -> counter (-1: no recording)
        bool eachPictureOnce = false; // frames on the movie's own times: none shown twice
    };
    // In the third case the first clip lasts 0.98 s, so output frame 30, at 1.0 s, lies 0.02 s
    // into the second clip. That is source 2.02 s or frame 60.6, which shows 61. Frame 29 is at
    // source frame 29.6 and would round to 30, which was cut away, so 29 is held and appears
    // twice. In the gap case, frame 30 falls on the clip's very end and still shows its last
    // picture; the recording returns at 1.5 s, output frame 45.
    const std::vector<Case> cases {
        { "a cut on a frame time", { clip(0, 1), clip(2, 3) }, 30, 60,
            { { 29, 29 }, { 30, 60 }, { 31, 61 }, { 59, 89 } }, true },
        { "the same cut at twice the rate", { clip(0, 1), clip(2, 3) }, 60, 120,
            { { 59, 29 }, { 60, 60 }, { 61, 60 }, { 62, 61 } } },
        // Timeline 0.9667 is source 0.9867: half a frame later is the cut-away frame 30.
        { "a cut just after a frame time", { clip(0.02, 1), clip(2, 3) }, 30, 60,
            { { 28, 29 }, { 29, 29 }, { 30, 61 } } },
        { "a clip's end before a gap", { clip(0, 1), clip(2, 3, 0.5) }, 30, 75,
            { { 30, 29 }, { 31, -1 }, { 44, -1 }, { 45, 60 }, { 46, 61 } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir out;
        SceneRenderSnapshot s = counterTake();
        s.clips = c.clips;
        const QString path = out.filePath(QStringLiteral("cut.mp4"));
        exporting::ExportProfile p = profile();
        p.fps = c.fps;
        renderVideoFramesAttempt(s, p, path, 0, c.frames, false, {}, {});
        const std::vector<int> shown = counters(path);
        ASSERT_EQ(shown.size(), size_t(c.frames));
        for (const auto &[frame, counter] : c.shown)
            EXPECT_EQ(shown[size_t(frame)], counter) << "output frame " << frame;
        // Starts below zero so that counter 0 passes as the first picture even where each must be
        // greater than the one before.
        int last = -1;
        for (size_t i = 0; i < shown.size(); ++i) {
            // Frames in a gap are skipped without resetting the last counter, so the order is also
            // checked across the gap.
            if (shown[i] < 0)
                continue;
            EXPECT_TRUE(shown[i] < 30 || shown[i] >= 60) << "cut-away frame " << shown[i] << " at " << i;
            if (c.eachPictureOnce)
                EXPECT_GT(shown[i], last) << i;
            else
                EXPECT_GE(shown[i], last) << i;
            last = shown[i];
        }
    }
}

TEST(MediaFrameWriter, HoldsTheProfileBitRate)
{
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("rate.mp4"));
    renderVideoFramesAttempt(counterTake(), profile(400000), path, 0, 300, false, {}, {});
    const Packets packets = readPackets(path);
    // The 300 frames last ten seconds at 30 per second, so bytes times 8 over 10 gives bits per
    // second. Anything from 300000 to 500000 passes.
    const double rate = double(packets.bytes) * 8 / 10.0;
    EXPECT_NEAR(rate, 400000, 0.25 * 400000);
}

TEST(MediaFrameWriter, ARangeStartsAtZeroAndAnEmptyRangeIsNothingToExport)
{
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("late.mp4"));
    // The end of the range is exclusive: 500 to 510 is ten frames, the last being 509. The file's
    // times start at zero although its pictures come from 16.7 s into the take.
    renderVideoFramesAttempt(counterTake(), profile(), path, 500, 510, false, {}, {});
    const Packets packets = readPackets(path);
    ASSERT_EQ(packets.pts.size(), 10u);
    EXPECT_NEAR(packets.pts.front(), 0, 1e-9);
    const std::vector<int> shown = counters(path);
    ASSERT_EQ(shown.size(), 10u);
    EXPECT_EQ(shown.front(), 500);
    EXPECT_EQ(shown.back(), 509);
    // The same through the export job's frames stage, with the encoders it chose.
    const media::EncoderFactory software = media::EncoderFactory().softwareOnly();
    std::vector<int> written;
    const QString staged = out.filePath(QStringLiteral("staged.mp4"));
    renderFramesAttempt(
        { counterTake(), profile(), staged, { 500, 510 }, software, [&](int i) { written.push_back(i); }, {} });
    EXPECT_EQ(readPackets(staged).pts.size(), 10u);
    // Progress is reported in frame numbers of the whole export, so a range starting at 500
    // reports 500 first, not 0.
    EXPECT_EQ(written.front(), 500);
    EXPECT_EQ(written.size(), 10u);
    try {
        // Start and end are equal, so there is no frame to write. That has to raise an error with
        // a message for the user, not leave an empty file as a success.
        renderVideoFramesAttempt(counterTake(), profile(), path, 5, 5, false, {}, {});
        FAIL();
    } catch (const ExportError &error) {
        EXPECT_EQ(error.userMessage(), QStringLiteral("Nothing to export."));
    }
}

// Each worker converts into pictures of its own canvas, where what changed since, and
// waits for one when it has made its share of the frames in flight (with four workers
// two of them have one picture each): the same frames whatever the count.
TEST(MediaFrameWriter, OneTwoAndFourWorkersFeedTheEncoderTheSameFramesInOrder)
{
    std::vector<std::vector<QByteArray>> runs;
    for (const int workers : { 1, 2, 4 }) {
        QTemporaryDir out;
        std::vector<QByteArray> hashes;
        FrameWriterOptions options;
        options.workers = workers;
        options.sink = [&](const QString &path, const media::VideoEncoderSettings &) {
            // The recording sink writes no file itself, yet the writer moves the partial file into
            // place at the end. The factory therefore creates an empty one.
            QFile(path).open(QIODevice::WriteOnly);
            auto sink = std::make_unique<RecordingSink>();
            sink->hashes = &hashes;
            return std::unique_ptr<VideoSink>(std::move(sink));
        };
        SceneRenderSnapshot s = counterTake();
        // A background and a zoom give the workers more to composite than the bare recording, and
        // the runs have to agree on that too.
        s.background = model::BackgroundStyle::bone;
        s.zoomRegions = { render::test::zoom(0.5, 1.5, 2, 0.3, 0.6) };
        renderVideoFramesAttempt(s, profile(), out.filePath(QStringLiteral("x.mp4")), 0, 60, false, {}, {}, options);
        ASSERT_EQ(hashes.size(), 60u);
        // Each entry ends in the frame's time, which has to be its place in the list. This is what
        // shows that the frames arrived in order, even for the run with one worker.
        for (size_t i = 0; i < hashes.size(); ++i)
            EXPECT_TRUE(hashes[i].endsWith(QByteArray::number(qint64(i))));
        runs.push_back(std::move(hashes));
    }
    // The run with one worker is the reference for those with two and four.
    for (size_t run = 1; run < runs.size(); ++run) {
        ASSERT_EQ(runs[0].size(), runs[run].size());
        // The hashes are compared inside a plain truth check, so a failure prints the run and
        // frame instead of raw bytes.
        for (size_t i = 0; i < runs[0].size(); ++i)
            EXPECT_TRUE(runs[0][i] == runs[run][i]) << "run " << run << " frame " << i;
    }
}

// One worker converts into a single picture of its own and lets libx264 keep its own
// pictures waiting for the lookahead; more workers share a picture per frame in flight
// and keep the export's shorter lookahead queue, as do pictures larger than 1080p.
TEST(MediaFrameWriter, ALoneWorkerConvertsIntoOnePictureWhileTheEncoderQueuesForItsLookahead)
{
    // Collects the distinct addresses of the first plane. Frames converted into the same picture
    // share one address whatever their content, so the size of the set is the number of pictures
    // in use. The set has to be given before the first write, as it is not checked for null.
    struct PictureSink : RecordingSink {
        std::set<const uchar *> *pictures = nullptr;
        // A slow encoder, so that a worker allowed more pictures runs ahead into them.
        void write(media::Frame &frame) override
        {
            pictures->insert(frame.data(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            RecordingSink::write(frame);
        }
    };
    const struct {
        int workers;
        int lookaheadBuffer;
        bool onePicture;
    } cases[] = { { 1, kExportLoneWorkerLookaheadBuffer, true }, { 2, kExportLookaheadBuffer, false },
        { 4, kExportLookaheadBuffer, false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.workers);
        QTemporaryDir out;
        std::set<const uchar *> pictures;
        // No expected value is -1, so a factory that was never called would fail the check below.
        int lookaheadBuffer = -1;
        FrameWriterOptions options;
        options.workers = c.workers;
        options.sink = [&](const QString &path, const media::VideoEncoderSettings &settings) {
            QFile(path).open(QIODevice::WriteOnly);
            lookaheadBuffer = settings.lookaheadBuffer;
            auto sink = std::make_unique<PictureSink>();
            sink->pictures = &pictures;
            return std::unique_ptr<VideoSink>(std::move(sink));
        };
        renderVideoFramesAttempt(
            counterTake(), profile(), out.filePath(QStringLiteral("x.mp4")), 0, 30, false, {}, {}, options);
        EXPECT_EQ(lookaheadBuffer, c.lookaheadBuffer);
        // A lone worker must use exactly one picture, and several workers must not get by with
        // one. How many they use depends on timing, so no exact number is expected.
        EXPECT_EQ(pictures.size() == 1, c.onePicture) << pictures.size() << " pictures";
    }
    // At 2160p the size decides: even a lone worker gets the shorter queue.
    const ExportHandOver large = exportHandOver(QSize(3840, 2160), 1);
    EXPECT_EQ(large.lookaheadBuffer, kExportLookaheadBuffer);
    EXPECT_EQ(large.convertedPictures, 0);
}

TEST(MediaFrameWriter, ABackgroundReleaseFreesTheEncoderOnlyOnceTheFileIsInPlace)
{
    for (const bool background : { false, true }) {
        SCOPED_TRACE(background ? "in the background" : "before the call returns");
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("x.mp4"));
        // Guards the values below, because the sink may go on another thread while the test reads
        // them.
        std::mutex mutex;
        bool gone = false;
        bool inPlace = false;
        std::thread::id thread;
        FrameWriterOptions options;
        options.workers = 2;
        options.sink = [&](const QString &partial, const media::VideoEncoderSettings &) {
            QFile(partial).open(QIODevice::WriteOnly);
            auto sink = std::make_unique<WatchedSink>();
            sink->gone = [&] {
                std::lock_guard lock(mutex);
                gone = true;
                // Looks for the final path, not the partial one, so it is true only if the file
                // had been moved before the sink was destroyed.
                inPlace = QFileInfo::exists(path);
                thread = std::this_thread::get_id();
            };
            return std::unique_ptr<VideoSink>(std::move(sink));
        };
        {
            // Lives in a scope of its own, because its end is what waits for the sink. The checks
            // after the scope rely on that.
            BackgroundRelease release;
            if (background)
                options.release = &release;
            renderVideoFramesAttempt(counterTake(), profile(), path, 0, 12, false, {}, {}, options);
            EXPECT_TRUE(QFileInfo::exists(path));
            // Without a release the sink has to be gone by the time the call returns, destroyed on
            // the calling thread.
            if (!background) {
                std::lock_guard lock(mutex);
                EXPECT_TRUE(gone);
                EXPECT_EQ(thread, std::this_thread::get_id());
            }
        }
        std::lock_guard lock(mutex);
        EXPECT_TRUE(gone); // the release waits for what it frees
        if (background) {
            EXPECT_TRUE(inPlace);
            EXPECT_NE(thread, std::this_thread::get_id());
        }
        EXPECT_EQ(leftovers(out.path()), QStringList { QStringLiteral("x.mp4") });
    }
}

TEST(MediaFrameWriter, AReleaseMadeForAfterTheHandOverFreesNothingBeforeItsEndAndAllInTurnAfterIt)
{
    // Each held thing says, as it is freed, on which thread and after which others.
    std::mutex mutex;
    std::vector<int> order;
    std::promise<std::thread::id> lastGone;
    // Makes an owner whose deleter notes its number and, for the last one, hands its thread to the
    // promise. The flag is captured by value because the parameter is gone when the deleter runs,
    // while the mutex, list and promise outlive it.
    const auto held = [&](int n, bool last) {
        return std::shared_ptr<const void>(new int(n), [&, last](const int *p) {
            std::lock_guard lock(mutex);
            order.push_back(*p);
            delete p;
            if (last)
                lastGone.set_value(std::this_thread::get_id());
        });
    };
    {
        BackgroundRelease release(BackgroundRelease::When::afterHandOver);
        // Passed as a temporary, so the test keeps no reference of its own that could delay the
        // deleter.
        release.release(held(1, false));
        release.release(held(2, false));
        release.release(held(3, true));
        // Declared after the release, this lock is given up before the release ends. In the other
        // order the deleters, which take the same mutex, could block for good.
        std::lock_guard lock(mutex);
        EXPECT_TRUE(order.empty());
    }
    // Waits for the last deleter, so the list is complete whether or not the end of the scope
    // waited for it.
    EXPECT_NE(lastGone.get_future().get(), std::this_thread::get_id());
    // The promise is set while the deleter still holds the mutex, so taking it here also waits
    // until that deleter has left.
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
}

TEST(MediaFrameWriter, CancellingOrAFailingEncoderEndsPromptlyWithNothingLeft)
{
    // Each case ends the render another way: a stop request during the sixth write, an error on
    // the eighth, or a sink that is never made.
    struct Case {
        const char *name;
        bool cancel;
        int failAt;
        bool opens = true;
    };
    // The encoder opens while the decode stage has started: one that does not open
    // stops that stage too.
    for (const Case c : { Case { "cancelled", true, -1 }, Case { "encoder fails", false, 7 },
             Case { "encoder does not open", false, -1, false } }) {
        SCOPED_TRACE(c.name);
        QTemporaryDir out;
        std::stop_source stop;
        FrameWriterOptions options;
        options.workers = 3;
        QString partial;
        options.sink = [&](const QString &path, const media::VideoEncoderSettings &) {
            partial = path;
            QFile(path).open(QIODevice::WriteOnly); // as a muxer would have started it
            // Thrown after the file was created, so the writer has to remove a file for which it
            // never got a sink.
            if (!c.opens)
                throw ExportError(ExportError::Kind::writerSetup);
            auto sink = std::make_unique<RecordingSink>();
            sink->failAt = c.failAt;
            if (c.cancel)
                sink->at5 = [&] { stop.request_stop(); };
            return std::unique_ptr<VideoSink>(std::move(sink));
        };
        const QString path = out.filePath(QStringLiteral("gone.mp4"));
        std::atomic<int> progressed = 0;
        try {
            // Asks for 300 frames, far more than are written before any of the stops, so frames
            // are still outstanding when the end comes.
            renderVideoFramesAttempt(
                counterTake(), profile(), path, 0, 300, false, [&](qint64) { ++progressed; }, stop.get_token(),
                options);
            FAIL() << "the render must not succeed";
        } catch (const ExportError &error) {
            // Cancelling and a sink that does not open arrive as an ExportError, and only the
            // first may call itself cancelled. An error from the encoder itself comes through as
            // the MediaError it was thrown as.
            EXPECT_TRUE(c.cancel || !c.opens);
            EXPECT_EQ(error.isCancelled(), c.cancel);
        } catch (const media::MediaError &error) {
            EXPECT_FALSE(c.cancel);
            EXPECT_EQ(error.kind(), media::MediaError::Kind::Encode);
        }
        // Seven frames are written before the failing eighth, which is the highest count of the
        // three cases. More reports would mean that progress ran ahead of the encoder.
        EXPECT_LE(progressed, 7);
        // Shows that the factory was called and a file begun. Otherwise the empty folder below
        // would prove nothing.
        EXPECT_FALSE(partial.isEmpty());
        EXPECT_TRUE(leftovers(out.path()).isEmpty()) << leftovers(out.path()).join(u',').toStdString();
    }
}

TEST(MediaFrameWriter, EncoderThreadsStayWithinThePictureBudget)
{
    // libx264 takes three threads for every two cores, so 8 cores ask for 12. A budget of six
    // pictures of 1080p, as the first row implies, holds 13 of 720p, which leaves those 12 alone
    // but cuts the 24 of 16 cores to 13. At 2160p it holds one and a half, raised to two. An empty
    // size has no budget to apply and leaves the choice to libx264.
    struct Case {
        QSize size;
        int cores;
        int threads; // 0: libx264's own choice
    };
    const Case cases[] = {
        { QSize(1920, 1080), 8, kExportEncoderThreadPictures }, // 12 would hold twice the pictures
        { QSize(1920, 1080), 32, kExportEncoderThreadPictures },
        { QSize(1920, 1080), 2, 0 }, // 3 threads: within the budget
        { QSize(1920, 1080), 4, 0 },
        { QSize(1280, 720), 8, 0 }, // 13 pictures of 720p fit, libx264 asks for 12
        { QSize(1280, 720), 16, 13 },
        { QSize(3840, 2160), 8, 2 }, // never fewer than two
        { QSize(3840, 2160), 1, 0 }, // nor more than libx264 would take
        { QSize(0, 0), 8, 0 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(exportEncoderThreads(c.size, c.cores), c.threads)
            << c.size.width() << "x" << c.size.height() << " on " << c.cores;
}

TEST(MediaFrameWriter, ARangeEncodesOnOneThreadPerCoreThreeOnTwoAndNeverOnNone)
{
    // A core count of zero or below is treated as one core. Two cores are the exception to one
    // thread each and get three.
    const struct {
        int cores;
        int threads;
    } cases[] = { { -1, 1 }, { 0, 1 }, { 1, 1 }, { 2, 3 }, { 3, 3 }, { 5, 5 }, { 6, 6 }, { 15, 15 } };
    for (const auto &c : cases)
        EXPECT_EQ(exportRangeEncoderThreads(c.cores), c.threads) << c.cores;
}

TEST(MediaFrameWriter, CompositingWorkersAreOneOnTwoCoresAndOnePerCoreUpToTheirLimit)
{
    // Two cores still get a single worker, three get one each, and from four on the limit applies.
    const struct {
        int cores;
        int workers;
    } cases[] = { { -1, 1 }, { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 3 }, { 4, kExportCompositingWorkers },
        { 15, kExportCompositingWorkers } };
    for (const auto &c : cases)
        EXPECT_EQ(exportCompositingWorkers(c.cores), c.workers) << c.cores;
}

// The coding an export's segments are checked against is learnt from an encoder on one
// thread: it is that of the files the frame writer makes on any number of threads.
TEST(MediaFrameWriter, TheCodingLearntOnOneThreadIsThatOfRangesOnAnyThreads)
{
    const QTemporaryDir out;
    const media::EncoderFactory software = media::EncoderFactory().softwareOnly();
    // The match is checked at a small and at a full HD size, with the coding learnt anew for each
    // because it is compared with files of that size.
    for (const QSizeF size : { QSizeF(320, 240), QSizeF(1920, 1080) }) {
        exporting::ExportProfile p = profile();
        p.size = size;
        const media::VideoCoding learnt = exportEncoderCoding(p, software);
        for (const int threads : { 1, 3, 8, 15 }) {
            SCOPED_TRACE(QStringLiteral("%1 px wide on %2 threads").arg(size.width()).arg(threads).toStdString());
            FrameWriterOptions options;
            options.encoderThreads = threads;
            // Files and learnt coding use the same software encoders, so the thread count is what
            // differs between them.
            options.encoders = software;
            const QString path = out.filePath(QStringLiteral("range.mp4"));
            // Three frames are enough, since the track's coding is compared and not its pictures.
            // Each round writes to the same path, and the probe reads the file just made.
            renderVideoFramesAttempt(counterTake(), p, path, 0, 3, false, {}, {}, options);
            const std::optional<media::SingleVideoTrack> track = media::probeSingleVideoTrack(path);
            ASSERT_TRUE(track);
            EXPECT_EQ(track->coding, learnt);
        }
    }
}
