// Written files read back: probes, decoded counters at their times, rotation, GIF, audio.
#include "MediaFixtures.h"

#include "media/AudioReader.h"
#include "media/FrameExtractor.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "media/SequentialVideoReader.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrix;
using namespace ombrix::media;

namespace {

// Writes short movies, a GIF and tones of known shape into a temporary folder, then reads them
// back through the probe, the frame extractor, the sequential reader and the audio reader. Movie
// pictures carry their own number, so at 30 fps the picture numbered n is expected at n / 30 s,
// and a wrong, missing or doubled frame shows up as a wrong number. The fixture holds the folder,
// and the helpers build the movie descriptions that the tests adjust before writing. A file has to
// be completely written before a reader opens it, and several tests write the same name again for
// their next case.
class MediaRoundTrip : public ::testing::Test {
protected:
    // Only builds the path; nothing is created until a writer is given it, so the name of a
    // missing file can be made this way too.
    QString file(const QString &name) const { return m_dir.filePath(name); }
    // "counter-<preset>.mp4": a 320x240 30 fps counter movie without sound.
    QString counterMovie(const char *preset, int frames, int keyframeInterval) const;
    // GoogleTest makes a new fixture object for each test, so no test sees the files of another,
    // and the folder goes away with the object.
    QTemporaryDir m_dir;
};

// One movie to write and what the probe must say of it.
struct MovieCase {
    const char *name;
    test::MovieSpec spec;
    const char *videoCodec;
    // What the probe must report, kept apart from spec.fragmented, which steers the writer; a row
    // has to set both alike.
    bool fragmented;
};

// Sets the fields that the tests vary most. The keyframe interval, the preset and the display
// transform keep the defaults of MovieSpec unless the caller changes them afterwards. A toneHz of
// 0 stands for a movie without sound.
test::MovieSpec spec(QSize size, Rational fps, int frames, VideoCodec codec, double toneHz, bool fragmented)
{
    test::MovieSpec s;
    s.size = size;
    s.frameRate = fps;
    s.frames = frames;
    s.codec = codec;
    s.toneHz = toneHz;
    s.fragmented = fragmented;
    return s;
}

// The name depends on the preset alone, so a second call with the same preset in one test replaces
// the first movie. The extractor test also opens the "ultrafast" movie again by this name.
QString MediaRoundTrip::counterMovie(const char *preset, int frames, int keyframeInterval) const
{
    const QString path = file(QStringLiteral("counter-%1.mp4").arg(QLatin1String(preset)));
    test::MovieSpec s = spec({ 320, 240 }, { 30, 1 }, frames, VideoCodec::H264, 0, false);
    // Counted in frames: with 20, a movie of 60 frames has keyframes at frames 0, 20 and 40.
    s.keyframeInterval = keyframeInterval;
    s.preset = QLatin1String(preset);
    test::writeCounterMovie(path, s);
    return path;
}

} // namespace

// The four cases share one file name, each writing over the last. A failed ASSERT leaves the whole
// test, not just its case.
TEST_F(MediaRoundTrip, WrittenMoviesProbeBackWithTheirShape)
{
    const MovieCase cases[] = {
        { "h264 with tone", spec({ 320, 240 }, { 30, 1 }, 45, VideoCodec::H264, 440, false), "h264", false },
        { "hevc silent 25 fps", spec({ 640, 360 }, { 25, 1 }, 25, VideoCodec::Hevc, 0, false), "hevc", false },
        { "fragmented 60 fps", spec({ 320, 180 }, { 60, 1 }, 90, VideoCodec::H264, 440, true), "h264", true },
        { "ntsc rate", spec({ 320, 240 }, { 30000, 1001 }, 30, VideoCodec::H264, 0, false), "h264", false },
    };
    for (const MovieCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QStringLiteral("movie.mp4"));
        test::writeCounterMovie(path, c.spec);
        const std::optional<MediaInfo> info = MediaProbe::probe(path);
        ASSERT_TRUE(info);
        const double fps = c.spec.frameRate.toDouble();
        // 45 frames at 30 fps make 1.5 s; 30 frames at 30000/1001 fps make 1.001 s.
        const double expected = c.spec.frames / fps;
        ASSERT_TRUE(info->durationSeconds);
        // Audio may run up to one AAC frame past the last picture.
        EXPECT_NEAR(*info->durationSeconds, expected, 0.03);
        EXPECT_TRUE(info->hasVideo);
        EXPECT_EQ(info->hasAudio, c.spec.toneHz > 0);
        EXPECT_EQ(info->naturalSize, c.spec.size);
        // Tight enough to tell the NTSC rate from 30: 30000/1001 is about 29.97, which is 0.03
        // away, so a rate rounded to 30 fails here.
        EXPECT_NEAR(info->nominalFrameRate, fps, 0.01);
        EXPECT_NEAR(info->averageFrameRate, fps, 0.05 * fps);
        EXPECT_EQ(info->videoCodec, QLatin1String(c.videoCodec));
        EXPECT_EQ(info->fragmented, c.fragmented);
        EXPECT_FALSE(info->truncated);
        if (info->videoCodec == QLatin1String("hevc")) {
            // Tagged "hvc1", which every player accepts.
            QFile movie(path);
            // The tag is looked for in the raw bytes, as the codec name compared above does not
            // tell which tag the file carries.
            ASSERT_TRUE(movie.open(QIODevice::ReadOnly));
            EXPECT_TRUE(movie.readAll().contains("hvc1"));
        }
        if (info->hasAudio) {
            EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));
            EXPECT_EQ(info->audioChannels, 2);
            EXPECT_EQ(info->audioSampleRate, 48000);
        }
    }
}

// A request must give the frame on screen at that time, the last one that has begun, and a time
// past the end gives the last frame. One extractor answers every request for a preset, so whatever
// position a request leaves behind is what the next one starts from.
TEST_F(MediaRoundTrip, ExtractedFramesShowTheCounterOfTheirTime)
{
    // Without reordered frames, and with B-frames in a pyramid: there frames that no
    // other refers to are left out on the way to the one asked for.
    for (const char *preset : { "ultrafast", "medium" }) {
        SCOPED_TRACE(preset);
        // Three seconds with keyframes at 0, 1 and 2 s, so the requests below fall into different
        // keyframe groups.
        const QString path = counterMovie(preset, 90, 30);

        FrameExtractor extractor(path);
        EXPECT_EQ(extractor.naturalSize(), QSize(320, 240));
        // Out of order on purpose: backward requests seek, forward ones decode on.
        struct Ask {
            double seconds;
            int frame;
        };
        // Times on a frame, between frames and past the end. 2.0 / 30 - 0.001 is just short of
        // frame 2 and gives 1; 1.99 s is 59.7 frames and gives 59; 10.0 s lies beyond the 3 s
        // movie and gives 89. The times 1.0 / 30 and 1.0 + 1e-9 check that rounding does not slip
        // to a neighbouring frame.
        const Ask asks[] = { { 1.5, 45 }, { 0.0, 0 }, { 0.02, 0 }, { 1.0 / 30, 1 }, { 2.0 / 30 - 0.001, 1 },
            { 89.0 / 30, 89 }, { 10.0, 89 }, { 1.99, 59 }, { 0.9, 27 }, { 2.5, 75 }, { 1.0 + 1e-9, 30 } };
        for (const Ask &ask : asks) {
            SCOPED_TRACE(ask.seconds);
            const FrameExtractor::Picture picture = extractor.pictureAt(ask.seconds);
            EXPECT_EQ(test::readCounter(picture.image), ask.frame);
            // The time handed back is the frame's own, not the one asked for: a request for 10.0 s
            // reports 89 / 30, about 2.967 s.
            EXPECT_NEAR(picture.seconds, ask.frame / 30.0, 1e-6);
        }
        // A forward sweep as a paused scrub makes, across keyframes: every step decodes
        // on from the one before.
        for (int step = 0; step < 40; ++step) {
            // A step of 0.06 s is 1.8 frames, so neighbouring requests lie one or two frames
            // apart. The sweep runs from 0.3 s (frame 9) to 2.64 s (frame 79) and crosses the
            // keyframes at 30 and 60.
            const double seconds = 0.3 + step * 0.06;
            SCOPED_TRACE(seconds);
            const FrameExtractor::Picture picture = extractor.pictureAt(seconds);
            // The small addition keeps a time that falls on a frame from being floored to the one
            // before: step 5 means 0.6 s, frame 18, even if the sum comes out a hair below.
            const int frame = int(std::floor(seconds * 30 + 1e-9));
            EXPECT_EQ(test::readCounter(picture.image), frame);
            EXPECT_NEAR(picture.seconds, frame / 30.0, 1e-6);
        }
    }

    // Fitted into a poster size, the aspect ratio kept.
    const QString path = file(QStringLiteral("counter-ultrafast.mp4"));
    // Reads the movie left by the first pass of the loop above; 0.5 s at 30 fps is frame 15.
    const QImage poster = FrameExtractor::extract(path, 0.5, QSize(160, 100));
    // The height is the tighter limit: 320 * 100 / 240 is 133.3, so the width becomes 133.
    EXPECT_EQ(poster.size(), QSize(133, 100));
    EXPECT_EQ(test::readCounter(poster), 15);
}

// The window includes its start and excludes its end: from 0.5 to 1.0 s come frames 15 to 29, as
// frame 30 begins exactly at 1.0 s. If the start falls inside a frame, that frame comes first and
// keeps its own time, which is then earlier than the start.
TEST_F(MediaRoundTrip, SequentialReaderHandsOutTheWindowInOrder)
{
    // Without reordered frames, and with B-frames in a pyramid: there the frames before
    // the window that nothing refers to are left out on the way to its start.
    for (const char *preset : { "ultrafast", "medium" }) {
        SCOPED_TRACE(preset);
        const QString path = counterMovie(preset, 60, 20);
        const bool pyramid = QLatin1String(preset) == QLatin1String("medium");

        struct Window {
            double start, end;
            int first, last;
        };
        // The last window starts just after frame 39 begins, so 39 is still on screen and must
        // come out although keyframe 40 follows directly; frame 42 begins at 1.4 s and is left
        // out.
        const Window windows[] = {
            { 0.0, 10.0, 0, 59 }, // everything
            { 0.5, 1.0, 15, 29 }, // starts on a frame
            { 0.51, 0.6, 15, 17 }, // starts between frames: the frame on screen first
            { 1.9, 5.0, 57, 59 }, // runs past the end
            { 0.52, 0.53, 15, 15 }, // narrower than a frame
            { 1.3 + 1e-7, 1.4, 39, 41 }, // just after a frame, on the last before a keyframe
        };
        for (const Window &w : windows) {
            SCOPED_TRACE(w.start);
            SequentialVideoReader reader(path, w.start, w.end);
            int expected = w.first;
            // Below any real time, so that a first picture at 0 s passes the check for rising
            // times.
            double lastTime = -1;
            while (const auto picture = reader.next()) {
                EXPECT_EQ(test::readCounter(picture->image), expected);
                EXPECT_NEAR(picture->seconds, expected / 30.0, 1e-6);
                EXPECT_GT(picture->seconds, lastTime);
                lastTime = picture->seconds;
                ++expected;
            }
            // After the loop this is one past the last frame seen, so a window that ends too early
            // or too late fails here even if every number matched.
            EXPECT_EQ(expected, w.last + 1);
            // Fewer frames decoded than every one from the keyframe before the window
            // (an extra keyframe nearer to it only lowers the count).
            const int fromKeyframe = w.last + 1 - w.first / 20 * 20;
            // The integer division rounds down to the keyframe before the window: first frame 57
            // gives 40, and 59 + 1 - 40 is 20 frames. A saving is demanded only where ten or more
            // frames lie between that keyframe and the window, which exempts the window starting
            // at frame 0.
            if (pyramid && w.first % 20 >= 10) {
                EXPECT_LT(reader.decodedFrames(), fromKeyframe);
            }
            // The extra one is the frame at or past the end, which may have to be decoded to learn
            // that the window is over.
            EXPECT_LE(reader.decodedFrames(), fromKeyframe + 1);
        }
        // A window without length gives no picture, even though frame 30 begins right at its
        // start.
        SequentialVideoReader empty(path, 1.0, 1.0);
        EXPECT_FALSE(empty.next());
    }
}

// Given the first time really wanted, the reader may skip the frames between the window's start
// and a later keyframe, as long as that keyframe is not after the wanted time. Without such a
// keyframe it has to begin with the frame on screen at the start, as it does without the option.
TEST_F(MediaRoundTrip, SequentialReaderBeginsAtAKeyframeBetweenTheWindowsStartAndTheFirstWantedTime)
{
    // Keyframes at frames 0, 20 and 40; the window opens a margin before the first
    // time wanted. With reordered frames the container's index may place a keyframe
    // before its picture's time: there the reader may begin at the start as before,
    // but hands out the same frames for what is wanted.
    for (const char *preset : { "ultrafast", "medium" }) {
        SCOPED_TRACE(preset);
        const QString path = counterMovie(preset, 60, 20);
        const bool reordered = QLatin1String(preset) == QLatin1String("medium");
        struct Window {
            const char *name;
            double start;
            std::optional<double> firstWanted;
            int onScreen; // the frame on screen at the start
            std::optional<int> keyframe; // where decoding begins without reordered frames
        };
        // At 30 fps, 0.6 s is frame 18, so keyframe 20 lies between the start and a wanted time of
        // 20 / 30 s or later. From 0.5 to 0.6 s there are only frames 15 to 18 and no keyframe. A
        // wanted time at or before the start leaves nothing to skip.
        const Window windows[] = {
            { "wanted from a keyframe", 0.6, 20 / 30.0, 18, 20 },
            { "wanted a frame after a keyframe", 0.6, 21 / 30.0, 18, 20 },
            { "wanted past a keyframe a frame after the start", 0.65, 1.0, 19, 20 },
            { "no keyframe after the start", 0.5, 0.6, 15, std::nullopt },
            { "the first wanted time is the start", 0.6, 0.6, 18, std::nullopt },
            { "the first wanted time comes before the start", 0.6, 0.5, 18, std::nullopt },
            { "no first wanted time", 0.6, std::nullopt, 18, std::nullopt },
        };
        for (const Window &w : windows) {
            SCOPED_TRACE(w.name);
            SequentialVideoReader::Options options;
            options.firstWanted = w.firstWanted;
            // The end at 1.5 s is where frame 45 begins, so the last picture is 44 wherever
            // reading starts.
            SequentialVideoReader reader(path, w.start, 1.5, options);
            std::optional<int> first;
            int expected = 0;
            while (const auto picture = reader.next()) {
                // Where the pictures begin depends on the start the reader chose, so the first
                // counter sets the count and the rest must follow without a gap. It is checked
                // before use because an unreadable counter yields no number.
                if (!first) {
                    first = test::readCounter(picture->image);
                    ASSERT_TRUE(first);
                    expected = *first;
                }
                EXPECT_EQ(test::readCounter(picture->image), expected);
                EXPECT_NEAR(picture->seconds, expected / 30.0, 1e-6);
                ++expected;
            }
            ASSERT_TRUE(first);
            EXPECT_EQ(expected, 45);
            EXPECT_LE(reader.seekCount(), 2);
            // A finite value means the reader began at a later keyframe, and it is then that
            // keyframe's time.
            const bool fromKeyframe = std::isfinite(reader.framesFrom());
            // Without reordering the choice must match the table exactly. With it the reader may
            // fall back to the window's start, but it must not claim a keyframe where the table
            // has none.
            if (!reordered) {
                EXPECT_EQ(fromKeyframe, w.keyframe.has_value());
            } else if (!w.keyframe) {
                EXPECT_FALSE(fromKeyframe);
            }
            if (fromKeyframe) {
                EXPECT_EQ(first, w.keyframe);
                EXPECT_NEAR(reader.framesFrom(), *w.keyframe / 30.0, 1e-6);
                // Only the frames handed out were decoded (and the one that ends the window).
                EXPECT_LE(reader.decodedFrames(), 45 - *w.keyframe + 1);
            } else {
                EXPECT_EQ(first, w.onScreen);
                // To show frame 18 the reader decodes from keyframe 0, 45 frames up to the end and
                // more than the 28 compared with. With B-frames, some of those before the window
                // may be left out, so the count proves nothing there.
                if (!reordered) {
                    EXPECT_GT(reader.decodedFrames(), 45 - w.onScreen + 1);
                }
            }
        }
    }
}

// Decoding and conversion on one thread each give the reference; other thread counts must match it
// bit for bit.
TEST_F(MediaRoundTrip, SequentialReaderGivesTheSamePicturesOnAnyNumberOfThreads)
{
    // Widths a multiple of 16 and not (libswscale's slices), natural size and scaled.
    struct Case {
        QSize size;
        QSize maxSize;
    };
    // 640 and 368 are multiples of 16, 648 and 362 are not. An empty maxSize is an invalid QSize,
    // shown as -1x-1 in the trace, and asks for no scaling.
    const Case cases[] = {
        { { 640, 368 }, {} },
        { { 648, 362 }, {} },
        { { 640, 368 }, { 400, 400 } },
        { { 648, 362 }, { 300, 300 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " into " << c.maxSize.width()
                                        << "x" << c.maxSize.height());
        // Only the width is in the name, so the scaled cases write the same two files again.
        const QString path = file(QStringLiteral("threads-%1.mp4").arg(c.size.width()));
        test::MovieSpec s = spec(c.size, { 30, 1 }, 24, VideoCodec::H264, 0, false);
        s.keyframeInterval = 12;
        s.preset = QStringLiteral("veryfast"); // frames that refer to later ones
        test::writeCounterMovie(path, s);
        auto pictures = [&](int threads, int conversionThreads) {
            SequentialVideoReader::Options options;
            options.maxSize = c.maxSize;
            options.threads = threads;
            options.conversionThreads = conversionThreads;
            // The movie lasts 0.8 s, so an end at 10 s takes in all 24 frames.
            SequentialVideoReader reader(path, 0, 10, options);
            std::vector<QImage> out;
            while (const auto picture = reader.next())
                out.push_back(picture->image);
            return out;
        };
        const std::vector<QImage> one = pictures(1, 1);
        ASSERT_EQ(one.size(), 24u);
        for (const auto &[threads, conversion] : { std::pair { 0, 0 }, std::pair { 3, 4 } }) {
            const std::vector<QImage> many = pictures(threads, conversion);
            // Has to hold before the loop, which uses one index for both lists.
            ASSERT_EQ(many.size(), one.size());
            // QImage's comparison covers size and pixels without tolerance, so a single differing
            // pixel at the seam between two slices fails.
            for (size_t i = 0; i < one.size(); ++i)
                EXPECT_TRUE(many[i] == one[i]) << "picture " << i << " on " << threads << "/" << conversion;
        }
    }
}

// The counter and the red corner mark only come out right if the transform is applied once and in
// the right direction. The probe, the extractor with scaling and the sequential reader at full
// size are each held to that.
TEST_F(MediaRoundTrip, RotatedMovieComesOutUpright)
{
    const struct {
        const char *name;
        DisplayTransform transform;
    } cases[] = { { "portrait phone", { 90, false } }, { "upside down", { 180, false } },
        { "counter-clockwise", { 270, false } }, { "mirrored", { 0, true } } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QStringLiteral("rotated.mp4"));
        test::MovieSpec s = spec({ 180, 320 }, { 30, 1 }, 10, VideoCodec::H264, 0, false);
        s.displayTransform = c.transform;
        test::writeCounterMovie(path, s);

        const std::optional<MediaInfo> info = MediaProbe::probe(path);
        ASSERT_TRUE(info);
        // The size is the upright one for quarter turns as well, so callers need not swap width
        // and height themselves.
        EXPECT_EQ(info->naturalSize, QSize(180, 320));
        EXPECT_EQ(info->displayTransform, c.transform);

        FrameExtractor::Options options;
        // 180x320 fitted into 100x100 is limited by its height: 180 * 100 / 320 is 56.25, hence
        // 56x100.
        options.maxSize = QSize(100, 100);
        FrameExtractor extractor(path, options);
        const QImage image = extractor.imageAt(0.2);
        EXPECT_EQ(image.size(), QSize(56, 100));
        EXPECT_EQ(test::readCounter(image), 6);
        // The red mark is at the top left once upright.
        const QColor corner = image.pixelColor(1, 1);
        // Wide limits, since lossy coding and scaling blend the mark's colour with what surrounds
        // it.
        EXPECT_GT(corner.red(), 150);
        EXPECT_LT(corner.blue(), 100);

        SequentialVideoReader reader(path, 0, 1);
        const auto first = reader.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->image.size(), QSize(180, 320));
        EXPECT_EQ(test::readCounter(first->image), 0);
    }
}

// Writing and reading with our own code would agree even if both had the direction wrong, so an
// independent reader decides. The ffmpeg program applies a movie's rotation by default when it
// decodes.
TEST_F(MediaRoundTrip, RotationAgreesWithTheFfmpegProgram)
{
    // Our display matrix must mean to other players what it means to us.
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // The program is optional on a test machine; without it the test counts as skipped, not
    // failed.
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed";
    const QString path = file(QStringLiteral("rotated.mp4"));
    test::MovieSpec s = spec({ 180, 320 }, { 30, 1 }, 5, VideoCodec::H264, 0, false);
    s.displayTransform = { 90, false };
    test::writeCounterMovie(path, s);
    const QString png = file(QStringLiteral("frame.png"));
    QProcess process;
    process.start(ffmpeg,
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-frames:v"),
            QStringLiteral("1"), png });
    // The exit code and the picture mean something only once the process has ended, hence an
    // assertion before either is looked at.
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QImage theirs(png);
    EXPECT_EQ(theirs.size(), QSize(180, 320));
    EXPECT_EQ(test::readCounter(theirs), 0);
}

TEST_F(MediaRoundTrip, AnimatedGifReadsBack)
{
    const QString path = file(QStringLiteral("counter.gif"));
    test::writeCounterGif(path, QSize(160, 120), 12, { 10, 1 });
    const std::optional<MediaInfo> info = MediaProbe::probe(path);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasVideo);
    EXPECT_FALSE(info->hasAudio);
    EXPECT_EQ(info->videoCodec, QStringLiteral("gif"));
    EXPECT_EQ(info->naturalSize, QSize(160, 120));
    ASSERT_TRUE(info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, 1.2, 0.05);

    SequentialVideoReader reader(path, 0, 10);
    int expected = 0;
    while (const auto picture = reader.next()) {
        EXPECT_EQ(test::readCounter(picture->image), expected);
        // GIF stores its delays in hundredths of a second, so a time may be off by one such unit
        // and a little rounding.
        EXPECT_NEAR(picture->seconds, expected / 10.0, 0.011);
        ++expected;
    }
    EXPECT_EQ(expected, 12);
}

TEST_F(MediaRoundTrip, AudioFilesCarryTheirTone)
{
    const struct {
        const char *name;
        ContainerFormat container;
        const char *codec;
        int rate, channels;
    } cases[] = {
        { "mic m4a", ContainerFormat::M4a, "aac", 48000, 1 },
        { "wav", ContainerFormat::Wav, "pcm_s16le", 44100, 2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path
            = file(c.container == ContainerFormat::Wav ? QStringLiteral("tone.wav") : QStringLiteral("tone.m4a"));
        // Two seconds of 440 Hz at amplitude 0.25, the values measured again below.
        test::writeTone(path, 2.0, 440, 0.25, c.rate, c.channels, c.container);
        const std::optional<MediaInfo> info = MediaProbe::probe(path);
        ASSERT_TRUE(info);
        EXPECT_FALSE(info->hasVideo);
        EXPECT_TRUE(info->hasAudio);
        EXPECT_EQ(info->audioCodec, QLatin1String(c.codec));
        EXPECT_EQ(info->audioChannels, c.channels);
        EXPECT_EQ(info->audioSampleRate, c.rate);
        ASSERT_TRUE(info->durationSeconds);
        EXPECT_NEAR(*info->durationSeconds, 2.0, 0.03);

        // The reader delivers 48000 Hz whatever the file holds, so the 44100 Hz WAV also tests
        // resampling: a wrong ratio would shift the pitch or the length.
        AudioReader reader(path, AudioFormat { 48000, c.channels, SampleFormat::Float });
        const std::vector<float> samples = reader.readAllFloat();
        // Samples are interleaved, so the count is divided by the channels before the rate.
        EXPECT_NEAR(double(samples.size()) / c.channels / 48000, 2.0, 0.03);
        // Skip the encoder's ramp-in and ramp-out.
        const size_t edge = size_t(4800 * c.channels);
        // 4800 sample frames, 0.1 s, go from either end. Multiplying by the channels keeps the cut
        // between whole frames; for stereo that is 9600 floats.
        const std::vector<float> middle(samples.begin() + qsizetype(edge), samples.end() - qsizetype(edge));
        const test::ToneMeasure tone = test::measureTone(middle, c.channels, 48000);
        EXPECT_NEAR(tone.frequency, 440, 3);
        // The RMS of a sine is its amplitude divided by the square root of two, here about 0.177.
        EXPECT_NEAR(tone.rms, 0.25 / std::sqrt(2.0), 0.01);
    }
}

// The movie lasts 2 s and the reader starts at 1 s, so about one second must remain; a start that
// was ignored would leave two.
TEST_F(MediaRoundTrip, MovieSoundStaysInStepWithThePicture)
{
    const QString path = file(QStringLiteral("movie.mp4"));
    test::writeCounterMovie(path, spec({ 320, 240 }, { 30, 1 }, 60, VideoCodec::H264, 1000, false));
    // From one second on, the tone (1 kHz, amplitude 0.25) keeps its level and pitch.
    AudioReader reader(path, AudioFormat { 48000, 2, SampleFormat::Float }, 1.0);
    const std::vector<float> samples = reader.readAllFloat();
    EXPECT_NEAR(double(samples.size()) / 2 / 48000, 1.0, 0.03);
    const test::ToneMeasure tone = test::measureTone(samples, 2, 48000);
    EXPECT_NEAR(tone.frequency, 1000, 10);
    EXPECT_NEAR(tone.rms, 0.25 / std::sqrt(2.0), 0.015);
}

// The probe answers a missing file with an empty result, while the extractor's constructor throws.
// The error kind tells a file that cannot be opened from one that opens but has no picture.
TEST_F(MediaRoundTrip, UnreadableFilesAreReportedWithTheLibraryText)
{
    EXPECT_FALSE(MediaProbe::probe(file(QStringLiteral("missing.mp4"))));
    try {
        FrameExtractor extractor(file(QStringLiteral("missing.mp4")));
        FAIL() << "no error";
    } catch (const MediaError &error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::Open);
        EXPECT_EQ(error.userMessage(), QStringLiteral("avformat_open_input: No such file or directory"));
    }
    // A relative name that looks like a protocol is still a local file.
    test::writeCounterMovie(
        file(QStringLiteral("concat:movie.mp4")), spec({ 64, 48 }, { 10, 1 }, 5, VideoCodec::H264, 0, false));
    const QString previous = QDir::currentPath();
    // FFmpeg takes "concat:" at the beginning of a name for a protocol, which only a relative name
    // can show, as a full path begins with its folder. The test therefore has to move into the
    // folder first.
    QDir::setCurrent(m_dir.path());
    const std::optional<MediaInfo> relative = MediaProbe::probe(QStringLiteral("concat:movie.mp4"));
    // The current folder belongs to the whole process. It is put back before the assertion, which
    // would otherwise leave the test early and the later ones in a deleted folder.
    QDir::setCurrent(previous);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->naturalSize, QSize(64, 48));

    const QString sound = file(QStringLiteral("tone.m4a"));
    test::writeTone(sound, 0.5);
    try {
        FrameExtractor extractor(sound);
        FAIL() << "no error";
    } catch (const MediaError &error) {
        // The sound file opens well, so the kind must differ from that of the missing file.
        EXPECT_EQ(error.kind(), MediaError::Kind::Unsupported);
    }
}
