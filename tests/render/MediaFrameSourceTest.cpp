/*
 * Checks that asking for a time gives the right picture, from a single movie file up to a timeline
 * of clips. Each test writes a small movie whose pictures show their frame number, asks for times
 * and reads the number back. SequentialSourceFrameDecoder is tested first, including its seeks,
 * skipped frames, change tiles and reused buffers; ClipFrameProvider, which maps timeline times to
 * the source of the clip shown then, comes later. Both hand out pictures from a limited number of
 * buffers, so a caller that holds too many makes the next request wait, and several tests rely on
 * that wait or on a stop ending it.
 */
#include "foundation/Logging.h"
#include "foundation/UserDefaults.h"
#include "media/FrameExtractor.h"
#include "media/MediaError.h"
#include "media/PicturePool.h"
#include "model/CompositionDocument.h"
#include "render/compose/SourceChangeLog.h"
#include "render/ExportError.h"
#include "render/frames/ClipFrameProvider.h"
#include "render/frames/SequentialSourceFrameDecoder.h"
#include "render/LayerModelClips.h"
#include "render/SceneRenderSnapshot.h"

#include "MediaFixtures.h"
#include "RenderTestSupport.h"
#include "TempHome.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

using namespace ombrix;
using namespace ombrix::render;

namespace {

constexpr double kFrame = 1.0 / 30;

// Writes the tests' movies into one temporary folder, which is removed with this object. All tests
// share the folder through movies(), so each needs file names of its own, or it would write over
// another test's movie.
struct Movies {
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
    // A 30 fps counter movie (small pictures keep the tests quick).
    QString counter(const QString &name, int frames, ombrix::test::MovieSpec spec = {})
    {
        // Size, frame count and tone are set here whatever the caller's spec says. The keyframe
        // interval is kept unless it is 0, when it becomes 30, one keyframe a second.
        spec.size = QSize(160, 96);
        spec.frames = frames;
        spec.toneHz = 0;
        spec.keyframeInterval = spec.keyframeInterval ? spec.keyframeInterval : 30;
        ombrix::test::writeCounterMovie(path(name), spec);
        return path(name);
    }
};

Movies &movies()
{
    // Created on first use and kept until the program ends, so a movie's path stays valid for the
    // whole run.
    static Movies shared;
    return shared;
}

// Gives no value both for a null picture and for a picture whose counter cannot be read, so a test
// that expects a number fails in either case.
std::optional<int> counterOf(const DecodedFramePtr &picture)
{
    if (!picture)
        return std::nullopt;
    return ombrix::test::readCounter(picture->image);
}

// Every clip is pointed at the given movie by bare file name, with the movie's own folder as the
// base directory. A test that wants another source file has to set it after this call.
SceneRenderSnapshot snapshotOf(const QString &video, QList<model::Clip> clips, double trimStart, double trimEnd)
{
    SceneRenderSnapshot s;
    s.videoURL = QUrl::fromLocalFile(video);
    s.clipBaseDirectory = QUrl::fromLocalFile(QFileInfo(video).absolutePath());
    for (model::Clip &c : clips)
        c.sourceFile = QFileInfo(video).fileName();
    s.clips = std::move(clips);
    s.trimStart = trimStart;
    s.trimEnd = trimEnd;
    return s;
}

// `count` times asked of a decoder: every frame, every third frame, and every frame
// with a jump `jump` frames ahead after the first `before`.
struct AskedTimes {
    std::vector<double> everyFrame, everyThird, jumping;
};
AskedTimes askedTimes(int count, int before, int jump)
{
    AskedTimes asked;
    for (int i = 0; i < count; ++i) {
        asked.everyFrame.push_back(i * kFrame);
        asked.everyThird.push_back(i * 3 * kFrame);
        // With askedTimes(20, 10, 80), entries 0 to 9 ask for frames 0 to 9 and entry 10 asks for
        // frame 90, so the jump skips 80 frames and the list ends at frame 99.
        asked.jumping.push_back((i < before ? i : jump + i) * kFrame);
    }
    return asked;
}

// Fixes the layer model switch to off. When the option is left unset, the provider takes it from
// UserDefaults, and these tests would then depend on a stored setting.
ClipFrameProvider::Options plainOptions()
{
    ClipFrameProvider::Options options;
    options.unifiedLayerModel = false;
    return options;
}

} // namespace

TEST(MediaSourceFrameDecoder, AnswersTheLatestFrameWithinHalfAFrame)
{
    const QString movie = movies().counter(QStringLiteral("match.mp4"), 10);
    struct Case {
        const char *name;
        std::vector<std::pair<double, int>> asks; // time -> counter, asked in order
    };
    // Half a frame is 0.016667 s, and a tolerance of 0.0001 s is added: 0.0166 therefore already
    // answers frame 1, while 0.0165 still answers 0. The decoder does not go back, so after 0.2
    // has answered 6, asking for 0.1 answers 6 again. Times outside the movie get its first or
    // last frame.
    const std::vector<Case> cases {
        { "just below the midpoint", { { 0.0165, 0 } } },
        { "just past the midpoint", { { 0.0166, 1 } } },
        { "between frames", { { 0.02, 1 } } },
        { "before the first frame", { { -1, 0 } } },
        { "forward, then back", { { 0.2, 6 }, { 0.1, 6 }, { 0.24, 7 } } },
        { "after the last frame", { { 100, 9 }, { 200, 9 } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto decoder = SequentialSourceFrameDecoder::make(movie, 0, 10 * kFrame, kFrame, {});
        ASSERT_TRUE(decoder);
        for (const auto &[t, expected] : c.asks)
            EXPECT_EQ(counterOf(decoder->frame(t)), expected) << t;
    }
    // An empty window and a file that does not exist both give a null decoder rather than an
    // exception, so callers must test the result before use.
    EXPECT_FALSE(SequentialSourceFrameDecoder::make(movie, 1, 1, kFrame, {}));
    EXPECT_FALSE(SequentialSourceFrameDecoder::make(movies().path(QStringLiteral("missing.mp4")), 0, 1, kFrame, {}));
}

TEST(MediaSourceFrameDecoder, AWindowBegunAtAKeyframeAfterItsStartAnswersNothingBeforeIt)
{
    // Keyframes every second; each window opens 0.1 s before the time first wanted.
    const QString movie = movies().counter(QStringLiteral("margin.mp4"), 90);
    struct Case {
        const char *name;
        double start;
        std::optional<double> firstWanted;
        std::vector<std::pair<double, std::optional<int>>> asks; // asked in order
    };
    // The keyframe at 1.0 s is frame 30. When the first wanted time is 1.0, decoding may start
    // there, and 0.94 has no picture to show. Without a wanted time the same window also covers
    // its margin, and 0.94 answers frame 28. Between 0.5 and 0.6 there is no keyframe to start
    // from, so 0.54 is still answered, with frame 16.
    const std::vector<Case> cases {
        { "wanted from the keyframe: the margin before it is not decoded", 0.9, 1.0,
            { { 0.94, std::nullopt }, { 1.0, 30 }, { 1.0 + kFrame, 31 } } },
        { "within half a frame of the keyframe", 0.9, 1.0, { { 1.0 - 0.4 * kFrame, 30 }, { 1.1, 33 } } },
        { "no keyframe in the margin", 0.5, 0.6, { { 0.54, 16 }, { 0.6, 18 } } },
        { "no first wanted time", 0.9, std::nullopt, { { 0.94, 28 }, { 1.0, 30 } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SequentialSourceFrameDecoder::Options options;
        options.firstWanted = c.firstWanted;
        auto decoder = SequentialSourceFrameDecoder::make(movie, c.start, 2.0, kFrame, options);
        ASSERT_TRUE(decoder);
        for (const auto &[t, expected] : c.asks)
            EXPECT_EQ(counterOf(decoder->frame(t)), expected) << t;
    }
}

TEST(MediaSourceFrameDecoder, TurnedAndBFrameSourcesComeOutUprightAndEqualToTheExtractor)
{
    struct Case {
        const char *name;
        media::DisplayTransform transform;
        media::ContainerFormat container;
    };
    const std::vector<Case> cases {
        { "b-frames", {}, media::ContainerFormat::Mp4 },
        { "rotated", { 90, false }, media::ContainerFormat::Mov },
        { "mirrored", { 0, true }, media::ContainerFormat::Mov },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ombrix::test::MovieSpec spec;
        spec.displayTransform = c.transform;
        spec.container = c.container;
        spec.preset = QStringLiteral("medium"); // B-frames
        const QString movie = movies().counter(QStringLiteral("%1.mov").arg(QString::fromLatin1(c.name)), 24, spec);
        const QSize fit(120, 120);
        SequentialSourceFrameDecoder::Options options;
        options.maxSize = fit;
        auto decoder = SequentialSourceFrameDecoder::make(movie, 0, 24 * kFrame, kFrame, options);
        ASSERT_TRUE(decoder);
        // Gets the same size limit as the decoder, so the two can be compared pixel by pixel.
        media::FrameExtractor extractor(movie, media::FrameExtractor::Options { fit, true, 0 });
        for (int i = 0; i < 24; ++i) {
            const DecodedFramePtr picture = decoder->frame(i * kFrame);
            ASSERT_TRUE(picture);
            // B-frames are stored in a different order from the one they are shown in, so reading
            // i at the time of frame i shows that the decoder put them back in order.
            EXPECT_EQ(ombrix::test::readCounter(picture->image), i);
            // Images in different formats do not compare equal, so the extractor's picture is
            // first converted to the format the decoder uses.
            EXPECT_EQ(picture->image, extractor.imageAt(i * kFrame).convertToFormat(picture->image.format())) << i;
        }
    }
}

TEST(MediaSourceFrameDecoder, CutRecordingsAndSparseTakesHoldTheirLastFrame)
{
    ombrix::test::MovieSpec fragmented;
    fragmented.fragmented = true;
    const QString whole = movies().counter(QStringLiteral("fragmented.mp4"), 90, fragmented);
    ombrix::test::MovieSpec cutSpec;
    cutSpec.size = QSize(160, 96);
    cutSpec.frames = 90;
    cutSpec.toneHz = 0;
    cutSpec.keyframeInterval = 30;
    const QString cut = movies().path(QStringLiteral("cut.mp4"));
    ombrix::test::writeCutFragmentedRecording(cut, cutSpec, 0.5);
    for (const QString &movie : { whole, cut }) {
        SCOPED_TRACE(movie.toStdString());
        auto decoder = SequentialSourceFrameDecoder::make(movie, 0, 3, kFrame, {});
        ASSERT_TRUE(decoder);
        int last = -1;
        // 120 frames of time run to almost 4 s, past the 3 s window and past the last frame of
        // both files. Each of those late requests must still be answered, with the last picture
        // held.
        for (int i = 0; i < 120; ++i) {
            const std::optional<int> counter = counterOf(decoder->frame(i * kFrame));
            ASSERT_TRUE(counter);
            EXPECT_GE(*counter, last);
            last = *counter;
        }
        EXPECT_GT(last, 10);
        // The whole file is known to end with frame 89. How much can be read from the cut one
        // depends on where the cut fell, so its last frame is held to the lower bound above.
        EXPECT_EQ(last, movie == whole ? 89 : last);
    }

    // A screen take writes only changed frames: through a 2 s gap the earlier frame
    // answers.
    ombrix::test::MovieSpec sparse;
    // Frame 2 is at about 0.067 s and frame 3 at 2.1 s. At 2.0 the later frame is still more than
    // half a frame away, so frame 2 answers throughout the gap.
    sparse.frameTimes = { 0, kFrame, 2 * kFrame, 2.1, 2.1 + kFrame };
    const QString vfr = movies().counter(QStringLiteral("sparse.mp4"), 0, sparse);
    auto decoder = SequentialSourceFrameDecoder::make(vfr, 0, 3, kFrame, {});
    ASSERT_TRUE(decoder);
    EXPECT_EQ(counterOf(decoder->frame(0.5)), 2);
    EXPECT_EQ(counterOf(decoder->frame(2.0)), 2);
    EXPECT_EQ(counterOf(decoder->frame(2.1)), 3);
    EXPECT_EQ(counterOf(decoder->frame(2.5)), 4);
}

TEST(MediaSourceFrameDecoder, SeeksOnlyOnJumps)
{
    const QString movie = movies().counter(QStringLiteral("long.mp4"), 600);
    auto decoder = SequentialSourceFrameDecoder::make(movie, 0, 20, kFrame, {});
    ASSERT_TRUE(decoder);
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(counterOf(decoder->frame(i * kFrame)), i);
    // Going to the start of the window counts as the first seek, and 150 frames in order add none.
    EXPECT_EQ(decoder->seekCount(), 1);
    EXPECT_EQ(counterOf(decoder->frame(15.0)), 450);
    EXPECT_EQ(decoder->seekCount(), 2);
    // Half a second ahead is only 15 frames, which the decoder reads through. The jump before it,
    // from about 5 s to 15 s, was far enough for a seek.
    EXPECT_EQ(counterOf(decoder->frame(15.5)), 465);
    EXPECT_EQ(decoder->seekCount(), 2);
}

// Asked for fewer pictures than a B-frame source has (a coarser frame rate, a ramp, a
// short cut), the decoder leaves out frames it passes over that nothing refers to;
// every picture answered is still the one a decode of every frame answers.
TEST(MediaSourceFrameDecoder, FramesPassedOverThatNothingRefersToAreNotDecoded)
{
    ombrix::test::MovieSpec spec;
    spec.preset = QStringLiteral("medium"); // B-frames in a pyramid
    constexpr int kFrames = 90;
    const QString movie = movies().counter(QStringLiteral("passed-over.mp4"), kFrames, spec);
    // The reference: every frame is asked for in turn, so nothing is passed over and each picture
    // has all the frames it builds on.
    auto everyFrame = SequentialSourceFrameDecoder::make(movie, 0, kFrames * kFrame, kFrame, {});
    ASSERT_TRUE(everyFrame);
    std::vector<QImage> full;
    for (int i = 0; i < kFrames; ++i) {
        const DecodedFramePtr picture = everyFrame->frame(i * kFrame);
        ASSERT_TRUE(picture);
        ASSERT_EQ(ombrix::test::readCounter(picture->image), i);
        full.push_back(picture->image.copy()); // the decoder's pool holds a few pictures only
    }

    // A time just short of where the next frame would answer: the frame before it.
    const double justShort = 0.5 * kFrame + 0.0001 + 1e-6;
    // What the frames decoded show: every one, fewer (frames passed over further ahead
    // than the decoder's reordering were left out), or nothing (one passed over at a
    // time is sent with the frames before it).
    enum class Decoded { all, fewer, unknown };
    struct Case {
        const char *name;
        std::vector<double> times;
        Decoded decoded;
    };
    // The order of the entries matters, because the loops below fill in the times by index.
    std::vector<Case> cases { { "every frame", {}, Decoded::all }, { "every second frame", {}, Decoded::unknown },
        { "every third frame", {}, Decoded::fewer }, { "a ramp", {}, Decoded::fewer },
        { "a short cut", {}, Decoded::fewer }, { "every third frame, just short of the next", {}, Decoded::fewer } };
    for (int i = 0; i < kFrames; ++i) {
        cases[0].times.push_back(i * kFrame);
        if (i % 2 == 0)
            cases[1].times.push_back(i * kFrame);
        if (i % 3 == 0)
            cases[2].times.push_back(i * kFrame);
        if (i <= 20 || (i >= 40 && i <= 60))
            cases[4].times.push_back(i * kFrame);
        // For i = 3 this asks for 0.1 - 0.016768 = 0.083232. Adding half a frame and the tolerance
        // gives 0.099999, just under frame 3, so frame 2 must answer. Frame 0 is left out because
        // nothing comes before it.
        if (i % 3 == 0 && i > 0)
            cases[5].times.push_back(i * kFrame - justShort);
    }
    // The step grows by one up to six, so the frames asked for are 0, 1, 3, 6, 10, 15, 21, 27 and
    // so on.
    for (int i = 0, step = 1; i < kFrames; i += step, step = std::min(step + 1, 6))
        cases[3].times.push_back(i * kFrame);

    // On one thread, as an export decodes: more threads take in packets further ahead.
    SequentialSourceFrameDecoder::Options options;
    options.threads = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto decoder = SequentialSourceFrameDecoder::make(movie, 0, kFrames * kFrame, kFrame, options);
        ASSERT_TRUE(decoder);
        int last = 0;
        for (const double t : c.times) {
            // The decoder's own matching rule written as a formula: the latest frame that starts
            // no later than t plus half a frame plus the tolerance. The 1e-9 keeps a product such
            // as 2.9999999999 from being rounded down to the wrong frame, and the clamp holds the
            // first and last frames.
            const int expected = std::clamp(int(std::floor((t + 0.5 * kFrame + 0.0001) * 30 + 1e-9)), 0, kFrames - 1);
            const DecodedFramePtr picture = decoder->frame(t);
            ASSERT_TRUE(picture) << t;
            EXPECT_EQ(ombrix::test::readCounter(picture->image), expected) << t;
            // Equal pixels matter more here than the right number: leaving out a frame that others
            // refer to would spoil the picture while its counter might still be readable.
            EXPECT_EQ(picture->image, full[size_t(expected)]) << t;
            last = expected;
        }
        // The frame after the last answer is decoded too, to know it is later.
        if (c.decoded == Decoded::fewer) {
            // Frames 0 to last are last + 1 frames, so a smaller count means that some were left
            // out even though one frame beyond the last answer is decoded as well.
            EXPECT_LT(decoder->decodedFrames(), last + 1);
        } else if (c.decoded == Decoded::all) {
            EXPECT_EQ(decoder->decodedFrames(), std::min(last + 2, kFrames));
        }
    }
}

// Asked for, each picture says where it differs from the one answered before it, in
// tiles that cover every pixel that differs (frames passed over and seeks between
// them included); pictures converted at another size or turned say nothing, and so
// do pictures of a decoder not asked.
TEST(MediaSourceFrameDecoder, PicturesSayWhereTheyDifferFromTheOneAnsweredBefore)
{
    ombrix::test::MovieSpec turnedSpec;
    turnedSpec.displayTransform = { 90, false };
    turnedSpec.container = media::ContainerFormat::Mov;
    const QString plain = movies().counter(QStringLiteral("changes.mp4"), 120);
    const QString turned = movies().counter(QStringLiteral("changes-turned.mov"), 20, turnedSpec);
    const auto [everyFrame, everyThird, jumping] = askedTimes(20, 10, 80);
    struct Case {
        const char *name;
        QString movie;
        std::vector<double> asks;
        int tiles;
        QSize fit;
        bool changes; // the pictures after the first say where they changed
    };
    const std::vector<Case> cases {
        { "every frame", plain, everyFrame, 16, {}, true },
        { "every third frame", plain, everyThird, 16, {}, true },
        { "a jump", plain, jumping, 64, {}, true },
        { "not asked", plain, everyFrame, 0, {}, false },
        { "fitted smaller", plain, everyFrame, 16, QSize(80, 48), false },
        { "turned", turned, everyFrame, 16, {}, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SequentialSourceFrameDecoder::Options options;
        options.changeTiles = c.tiles;
        options.maxSize = c.fit;
        auto decoder = SequentialSourceFrameDecoder::make(c.movie, 0, 4, kFrame, options);
        ASSERT_TRUE(decoder);
        DecodedFramePtr last;
        int told = 0;
        for (const double t : c.asks) {
            const DecodedFramePtr picture = decoder->frame(t);
            ASSERT_TRUE(picture);
            // 0 stands for a decoder that does not number its pictures, as in the change log's
            // test below, so a real decoder must have another value.
            EXPECT_NE(picture->decoder, 0u);
            // A time that falls on the picture already answered returns the same object, and there
            // is nothing new to compare.
            if (picture == last)
                continue;
            if (last) {
                EXPECT_EQ(picture->decoder, last->decoder);
                // Numbers count the pictures answered, not the movie's frames. With every third
                // frame asked for, they still go up by one.
                EXPECT_EQ(picture->number, last->number + 1);
                EXPECT_EQ(bool(picture->changes), c.changes);
                if (picture->changes) {
                    ++told;
                    EXPECT_EQ(picture->changes->since, last->number);
                    EXPECT_EQ(picture->changes->tile, c.tiles);
                    // The real differences are found in tiles of 8, finer than the 16 or 64 asked
                    // for. The claimed tiles may cover more than changed but must not miss
                    // anything, since a missed tile would leave old pixels in a picture updated
                    // from them.
                    const QRegion differing = changedTiles(last->image, picture->image, 8);
                    EXPECT_TRUE(differing.subtracted(picture->changes->tiles).isEmpty()) << t;
                    // Claiming the whole picture would pass the check above without telling the
                    // caller anything.
                    EXPECT_NE(picture->changes->tiles, QRegion(picture->image.rect())) << t;
                }
            }
            last = picture;
        }
        EXPECT_EQ(told > 0, c.changes);
    }
}

// A decoder asked for changes brings a picture nobody holds any more up to date where
// the pictures since differ from it, instead of converting a new one whole: every
// picture it answers is, byte for byte, the one a decoder not asked converts whole,
// however many of the last pictures the caller holds on to, with frames passed over
// and seeks between them.
TEST(MediaSourceFrameDecoder, PicturesBroughtUpToDateWhereTheyChangedAreThoseConvertedWhole)
{
    const QString movie = movies().counter(QStringLiteral("updated.mp4"), 120);
    const auto [everyFrame, everyThird, jumping] = askedTimes(40, 15, 70);
    const struct {
        const char *name;
        // A reference to one of the lists made by askedTimes above, which must therefore outlive
        // this table.
        const std::vector<double> &asks;
        int tiles;
        std::size_t held; // the latest pictures the caller keeps
    } cases[] = {
        { "every frame, none held", everyFrame, 16, 0 },
        { "every frame, three held", everyFrame, 16, 3 },
        { "every third frame, one held", everyThird, 64, 1 },
        { "a jump, two held", jumping, 16, 2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SequentialSourceFrameDecoder::Options options;
        options.changeTiles = c.tiles;
        // Leaves six buffers beyond those the caller keeps, so that the decoder has free ones to
        // bring up to date.
        options.livePictures = int(c.held) + 6;
        auto updated = SequentialSourceFrameDecoder::make(movie, 0, 4, kFrame, options);
        // Not asked for changes, so it converts each picture whole and serves as the reference.
        auto whole = SequentialSourceFrameDecoder::make(movie, 0, 4, kFrame, {});
        ASSERT_TRUE(updated && whole);
        std::deque<DecodedFramePtr> held;
        std::set<const uchar *> buffers;
        for (const double t : c.asks) {
            const DecodedFramePtr picture = updated->frame(t);
            const DecodedFramePtr expected = whole->frame(t);
            ASSERT_TRUE(picture && expected);
            const QImage &a = picture->image;
            const QImage &b = expected->image;
            ASSERT_EQ(a.size(), b.size());
            ASSERT_EQ(a.format(), b.format());
            // Compared row by row over the visible pixels, at four bytes each, so unused bytes at
            // the end of a row do not count.
            for (int y = 0; y < a.height(); ++y)
                ASSERT_EQ(std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4), 0)
                    << "at " << t << " row " << y;
            buffers.insert(a.constBits());
            // Held only after the comparison. With held at 0 the list lets the picture go again at
            // once, and once this pass ends its buffer is free for reuse.
            held.push_back(picture);
            while (held.size() > c.held)
                held.pop_front();
        }
        // Pictures live in a few buffers, reused.
        EXPECT_LE(buffers.size(), std::size_t(options.livePictures));
    }
}

// The log takes a picture's own changes only when they are relative to the last
// picture it was given, of the same decoder, in its tiles; else it compares the
// pictures.
TEST(MediaSourceFrameDecoder, TheChangeLogTakesAPicturesChangesOnlyAfterThePictureTheyFollow)
{
    QImage first(256, 128, QImage::Format_RGB32);
    first.fill(Qt::gray);
    QImage second = first.copy();
    second.setPixel(200, 100, qRgb(0, 0, 0));
    // The changed pixel at (200, 100) lies in the tile of 64 that starts at x = 192 and y = 64.
    const QRegion really(QRect(192, 64, 64, 64));
    // What the second picture claims: another tile, so that the log's answer shows
    // which it took.
    const QRegion claimed(QRect(0, 0, 64, 64));
    const auto made = [](const QImage &image, std::uint64_t decoder, std::uint64_t number,
                          std::optional<DecodedFrameImage::Changes> changes) {
        auto p = std::make_shared<DecodedFrameImage>();
        p->image = image;
        p->decoder = decoder;
        p->number = number;
        p->changes = std::move(changes);
        return DecodedFramePtr(std::move(p));
    };
    const int tile = SourceChangeLog::kTile;
    struct Case {
        const char *name;
        DecodedFramePtr before;
        DecodedFramePtr after;
        QRegion expected;
    };
    // Each case after the first breaks one condition for trusting the picture's claim. In the
    // passed-over case the claim is relative to picture 7, but the log last saw 6. With decoder 0
    // the numbers do match, yet they mean nothing, so the pictures have to be compared.
    const std::vector<Case> cases {
        { "the picture they follow", made(first, 4, 7, {}), made(second, 4, 8, { { 7, tile, claimed } }), claimed },
        { "a picture passed over", made(first, 4, 6, {}), made(second, 4, 8, { { 7, tile, claimed } }), really },
        { "another decoder", made(first, 3, 7, {}), made(second, 4, 8, { { 7, tile, claimed } }), really },
        { "a decoder that does not number", made(first, 0, 0, {}), made(second, 0, 0, { { 0, tile, claimed } }),
            really },
        { "other tiles", made(first, 4, 7, {}), made(second, 4, 8, { { 7, tile / 2, claimed } }), really },
        { "none told", made(first, 4, 7, {}), made(second, 4, 8, {}), really },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each case, because its answer depends on the picture it was given last.
        SourceChangeLog log;
        const std::uint64_t a = log.add(c.before);
        const std::uint64_t b = log.add(c.after);
        EXPECT_EQ(log.changedBetween(a, b), std::optional<QRegion>(c.expected));
    }
}

TEST(MediaPicturePool, BoundsLivePicturesAndWaitsForOneToComeBack)
{
    auto pool = media::PicturePool::create(2);
    // Held in an optional so that the test can give this one picture back at a chosen moment with
    // reset().
    std::optional<QImage> a = pool->acquire(QSize(8, 8), QImage::Format_RGB32);
    QImage b = pool->acquire(QSize(8, 8), QImage::Format_RGB32);
    const QImage copyOfB = b; // a copy is the same picture, not another buffer
    EXPECT_EQ(pool->live(), 2);

    std::mutex m;
    std::condition_variable cv;
    bool got = false;
    // Both pictures may still be out when this thread asks, and then it waits. If the reset comes
    // first it gets a buffer straight away, and the test ends the same way in both orders.
    std::jthread waiter([&] {
        QImage c = pool->acquire(QSize(8, 8), QImage::Format_RGB32);
        std::lock_guard lock(m);
        got = true;
        cv.notify_all();
    });
    a.reset();
    {
        std::unique_lock lock(m);
        // The flag is checked before waiting, so a notification sent before this line is reached
        // is not lost.
        cv.wait(lock, [&] { return got; });
    }
    waiter.join();
    EXPECT_EQ(pool->peakLive(), 2);

    std::stop_source stop;
    std::jthread cancelled([&] {
        // b is still held, so x takes the last place and y has to wait. Nothing gives a picture
        // back, which leaves the stop as the only way out, whether it comes before or during the
        // wait.
        EXPECT_THROW(
            {
                QImage x = pool->acquire(QSize(8, 8), QImage::Format_RGB32);
                QImage y = pool->acquire(QSize(8, 8), QImage::Format_RGB32, stop.get_token());
            },
            media::MediaError);
    });
    stop.request_stop();
    cancelled.join();
    // x was released when the exception left the block. What remains is b, and its copy shares the
    // same buffer and does not count again.
    EXPECT_EQ(pool->live(), 1);
}

TEST(MediaClipFrameProvider, MapsTimelineTimesToClipPictures)
{
    const QString movie = movies().counter(QStringLiteral("ten.mp4"), 300);
    using render::test::clip;
    struct Ask {
        double t;
        std::optional<int> counter;
    };
    struct Case {
        const char *name;
        QList<model::Clip> clips;
        QList<model::SpeedRamp> ramps;
        qint64 lower, upper;
        std::vector<Ask> asks;
    };
    // With clips 0-1 and 2-3 the timeline time 1.0 is the start of the second clip, so source time
    // 2.0 and frame 60 answer. In the ramp case the times asked for are still those before the
    // speed-up: 3.9 is 1.9 s into the second clip, source time 6.9 and so frame 207. Sixty output
    // frames at double speed reach 4 s, which is why that clip is within the range.
    const std::vector<Case> cases {
        { "no clips: the whole recording from 0", {}, {}, 0, 300, { { 0.5, 15 }, { 9.0, 270 } } },
        { "a cut between touching clips shows the later clip's first picture", { clip(0, 1), clip(2, 3) }, {}, 0, 60,
            { { 1.0 - kFrame, 29 }, { 1.0, 60 }, { 1.0 + kFrame, 61 }, { 1.5, 75 } } },
        { "a head offset shows nothing", { clip(0, 1, 1) }, {}, 0, 60, { { 0.5, std::nullopt }, { 1.5, 15 } } },
        { "a clip outside the range has no entry", { clip(0, 1), clip(5, 6) }, {}, 0, 30, { { 1.5, std::nullopt } } },
        { "a 2x ramp's last frames find their clip", { clip(0, 2), clip(5, 7) }, { { QUuid::createUuid(), 0, 4, 2 } },
            0, 60, { { 3.9, 207 } } },
        { "past the end: one frame before it", { clip(0, 20) }, {}, 0, 600, { { 15.0, 299 } } },
        { "a range from a keyframe: a time before it comes from the random-access reader", { clip(0, 10) }, {}, 30, 60,
            { { 0.94, 28 }, { 1.0, 30 }, { 1.5, 45 } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SceneRenderSnapshot s = snapshotOf(movie, c.clips, 0, 10);
        s.speedRamps = c.ramps;
        ClipFrameProvider provider(s, QSize(160, 96), 30, c.lower, c.upper, {}, plainOptions());
        for (const Ask &ask : c.asks)
            EXPECT_EQ(counterOf(provider.frame(ask.t)), ask.counter) << ask.t;
    }
}

TEST(MediaClipFrameProvider, FallsBackWhereTheSourceIsUnreadable)
{
    // Without clips, an unreadable recording plays to the later trim time.
    const QString missing = movies().path(QStringLiteral("gone.mp4"));
    ClipFrameProvider gone(snapshotOf(missing, {}, 2, 7), QSize(160, 96), 30, 0, 30, {}, plainOptions());
    ASSERT_EQ(gone.composition().clips.size(), 1);
    // The clip made up for the recording runs from 0 to 7, not from the trim start at 2: the trim
    // is applied to the timeline, not to the clip.
    EXPECT_EQ(gone.composition().clips.first().sourceEnd, 7);
    EXPECT_EQ(gone.composition().clips.first().sourceStart, 0);

    // A clip naming a file outside the take's folder gets no entry and opens nothing.
    QDir(movies().dir.path()).mkpath(QStringLiteral("take"));
    // This file exists and can be read, one folder above the take's. What stops it from opening is
    // therefore its place and not a missing file.
    const QString outside = movies().counter(QStringLiteral("x.mp4"), 30);
    SceneRenderSnapshot s = snapshotOf(outside, { render::test::clip(0, 1) }, 0, 1);
    s.clipBaseDirectory = QUrl::fromLocalFile(movies().path(QStringLiteral("take")));
    // Set after snapshotOf, which replaces each clip's file with the movie's bare name.
    s.clips[0].sourceFile = QStringLiteral("../x.mp4");
    ClipFrameProvider refused(s, QSize(160, 96), 30, 0, 30, {}, plainOptions());
    EXPECT_EQ(refused.entryCount(), 0u);
    EXPECT_FALSE(refused.frame(0.5));
    EXPECT_EQ(refused.openDecoders(), 0);
}

TEST(MediaClipFrameProvider, ReadsTheLayerModelSwitchFromUserDefaults)
{
    ombrix::test::TempHome home;
    const QString movie = movies().counter(QStringLiteral("layer.mp4"), 60);
    // A negative head offset: the layer model reads it as 0.
    const QList<model::Clip> clips { render::test::clip(0, 1), render::test::clip(1, 2, -0.5) };
    const SceneRenderSnapshot s = snapshotOf(movie, clips, 0, 2);
    // Empty options leave the choice to UserDefaults. This provider is built before the switch is
    // turned on, so it keeps the clips as they are in the snapshot.
    ClipFrameProvider plain(s, QSize(160, 96), 30, 0, 60, {});
    EXPECT_EQ(plain.composition().clips, s.clips);
    UserDefaults::standard().setBool(QString::fromLatin1(model::kUnifiedLayerModelEnabledKey), true);
    ClipFrameProvider layered(s, QSize(160, 96), 30, 0, 60, {});
    EXPECT_EQ(layered.composition().clips, resolveClipsThroughLayerModel(s.clips));
    // The clip went in with an offset of -0.5, so the 0 shows that the list really passed through
    // the layer model, while the id below shows that it is still the same clip.
    EXPECT_EQ(layered.composition().clips.at(1).headOffset, 0);
    EXPECT_EQ(layered.composition().clips.at(1).id, s.clips.at(1).id);

    // A layer model whose screen layer has a different number of spans: the plain list.
    model::ResolvedComposition resolved;
    model::ResolvedLayer screen;
    // One span against two clips: they cannot be paired, so the original list must come back
    // unchanged.
    screen.spans.append({ 0, 1, 0, 1, 0 });
    resolved.layers.append(screen);
    EXPECT_EQ(clipsFromResolvedLayers(s.clips, resolved), s.clips);
    EXPECT_TRUE(resolveClipsThroughLayerModel({}).isEmpty());
}

TEST(MediaClipFrameProvider, SeeksOncePerWindowAndOncePerCut)
{
    const QString movie = movies().counter(QStringLiteral("thirty.mp4"), 900);
    {
        ClipFrameProvider provider(
            snapshotOf(movie, { render::test::clip(0, 10) }, 0, 10), QSize(160, 96), 30, 0, 300, {}, plainOptions());
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(counterOf(provider.frame(i * kFrame)), i);
        EXPECT_EQ(provider.seekCount(), 1);
    }
    // The second clip starts at 23 s in the recording, which is frame 690, so output frame 90 must
    // show 690. The gap of 20 s is too long to read through.
    ClipFrameProvider provider(snapshotOf(movie, { render::test::clip(0, 3), render::test::clip(23, 26) }, 0, 6),
        QSize(160, 96), 30, 0, 180, {}, plainOptions());
    for (int i = 0; i < 180; ++i) {
        // The cut at 3 s shows the second clip's first picture, and the first
        // clip's decoder is closed there.
        const int expected = i < 90 ? i : 690 + (i - 90);
        ASSERT_EQ(counterOf(provider.frame(i * kFrame)), expected) << i;
        // The first clip's decoder must be closed by the time the second has answered; otherwise a
        // timeline with many cuts would gather open files.
        EXPECT_LE(provider.openDecoders(), 1);
    }
    // One seek to open each clip and none within them.
    EXPECT_EQ(provider.seekCount(), 2);
}

TEST(MediaClipFrameProvider, LivePicturesStayInTheRingHoweverSlowTheConsumer)
{
    const QString movie = movies().counter(QStringLiteral("ring.mp4"), 90);
    ClipFrameProvider::Options options = plainOptions();
    options.livePictures = 4;
    ClipFrameProvider provider(snapshotOf(movie, {}, 0, 3), QSize(160, 96), 30, 0, 90, {}, options);

    std::mutex m;
    std::condition_variable cv;
    // Each queued pointer keeps its buffer in use. When the consumer falls behind, the queue uses
    // up the ring and provider.frame() waits.
    std::deque<DecodedFramePtr> queue;
    bool done = false;
    std::vector<int> seen;
    std::jthread consumer([&] {
        for (;;) {
            // Declared inside the loop so that the picture is let go at the end of each pass. That
            // release is what lets a waiting provider go on.
            DecodedFramePtr picture;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return !queue.empty() || done; });
                // Reached with an empty queue only once done is set, so pictures still queued at
                // the end are read before the thread leaves.
                if (queue.empty())
                    return;
                picture = queue.front();
                queue.pop_front();
            }
            // Slow on purpose: reading the counter costs more than decoding a frame.
            for (int r = 0; r < 5; ++r)
                ombrix::test::readCounter(picture->image.scaled(640, 384));
            seen.push_back(ombrix::test::readCounter(picture->image).value_or(-1));
        }
    });
    for (int i = 0; i < 90; ++i) {
        // Called before the lock is taken. It may wait for a buffer that only the consumer can
        // free, and the consumer needs the same mutex to go on, so holding it here could block
        // both for good.
        DecodedFramePtr picture = provider.frame(i * kFrame);
        std::lock_guard lock(m);
        // Moved, not copied, so that this thread keeps no hold on the picture once it is queued.
        queue.push_back(std::move(picture));
        cv.notify_all();
    }
    {
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    }
    consumer.join();
    ASSERT_EQ(seen.size(), 90u);
    for (int i = 0; i < 90; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    EXPECT_LE(provider.peakLivePictures(), 4);
    // The lower bound shows that pictures did pile up; without it, a consumer that kept pace would
    // let the upper bound pass untested.
    EXPECT_GE(provider.peakLivePictures(), 3);
}

TEST(MediaClipFrameProvider, CancellingAWaitForPicturesEndsWithTheCancelledError)
{
    const QString movie = movies().counter(QStringLiteral("cancel.mp4"), 30);
    std::stop_source stop;
    ClipFrameProvider::Options options = plainOptions();
    options.livePictures = 3;
    options.stop = stop.get_token();
    ClipFrameProvider provider(snapshotOf(movie, {}, 0, 1), QSize(160, 96), 30, 0, 30, {}, options);
    std::vector<DecodedFramePtr> held;
    // Declared outside the try block so that it outlives an exception from the loop. Its
    // destructor joins the thread before the stop source and provider it was declared after are
    // destroyed.
    std::jthread canceller;
    try {
        for (int i = 0; i < 30; ++i) {
            held.push_back(provider.frame(i * kFrame));
            if (i == 0)
                canceller = std::jthread([&] { stop.request_stop(); });
        }
        // All 30 pictures are held but only 3 may be live, so the loop cannot finish. The stop may
        // arrive before the wait or during it, and either must end as cancelled.
        FAIL() << "holding every picture must end in the cancelled wait";
    } catch (const exporting::ExportError &error) {
        EXPECT_TRUE(error.isCancelled());
    }
}

TEST(MediaSourceFrameDecoder, ARefusingHardwareDecoderFallsBackWithIdenticalFrames)
{
    const QString movie = movies().counter(QStringLiteral("hardware.mp4"), 30);
    logging::LogCapture log;
    SequentialSourceFrameDecoder::Options options;
    options.hardware.enabled = true;
    options.hardware.device = QStringLiteral("/dev/dri/renderD128");
    int attempts = 0;
    // Stands in for opening the hardware decoder: it counts the attempts, checks that the device
    // path was passed on and then refuses.
    options.hardware.opener = [&](const media::Demuxer &, int, const media::Decoder::Options &asked) {
        ++attempts;
        EXPECT_EQ(asked.vaapiDevice, QStringLiteral("/dev/dri/renderD128"));
        throw media::MediaError(media::MediaError::Kind::Decode, QStringLiteral("no VA display"));
        // Not reached at run time, but it gives the lambda its return type. Without it the type
        // would be void, which does not fit an opener that returns a decoder.
        return std::unique_ptr<media::Decoder>();
    };
    auto fallback = SequentialSourceFrameDecoder::make(movie, 0, 1, kFrame, options);
    auto software = SequentialSourceFrameDecoder::make(movie, 0, 1, kFrame, {});
    ASSERT_TRUE(fallback && software);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(fallback->frame(i * kFrame)->image, software->frame(i * kFrame)->image) << i;
    // The refusal is remembered: thirty frames later the hardware has still been tried just once.
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("hardware decode failed (no VA display); decoding in software")));
}
