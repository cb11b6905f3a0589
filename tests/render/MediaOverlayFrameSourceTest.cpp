/*
 * Checks which picture an overlay shows at a given moment, and at what size. gifBytes builds GIFs
 * with one colour per frame, so colourIndex can read the frame back; video overlays use a movie
 * whose pictures carry a counter. Some tests call gifFrameDelays and AnimatedOverlayFrames
 * directly. The others go through OverlayFrameSources, which is built for a range of output frames
 * and a function giving their source times, and is then asked for a frame number with its time. It
 * answers with the visible overlays in list order.
 */
#include "media/FaceDetector.h"
#include "render/ExportTimeMap.h"
#include "render/frames/AnimatedOverlayFrames.h"
#include "render/frames/FaceAutoFraming.h"
#include "render/frames/OverlayFrameSources.h"
#include "render/SceneRenderSnapshot.h"

#include "MediaFixtures.h"
#include "RenderTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>

using namespace ombrix;
using namespace ombrix::render;
using model::VideoOverlayClip;

namespace {

// A GIF written byte by byte: 2x2 frames of one palette colour each (red, green,
// blue, white, in turn), each with the graphic control extension's delay in
// hundredths of a second, or none at all.
QByteArray gifBytes(const std::vector<std::optional<int>> &delays)
{
    QByteArray b("GIF89a");
    const auto u16 = [&](int v) {
        b.append(char(v & 0xff));
        b.append(char((v >> 8) & 0xff));
    };
    u16(2);
    u16(2);
    b.append(char(0x81)); // global colour table of 4 entries
    b.append(char(0));
    b.append(char(0));
    const unsigned char palette[] = { 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255 };
    b.append(reinterpret_cast<const char *>(palette), sizeof palette);
    // Loop forever.
    b.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (size_t i = 0; i < delays.size(); ++i) {
        // An empty delay leaves the whole block out, which differs from a stored 0: the reader has
        // to report it as no value. The length is given by hand because the literal contains a
        // zero byte.
        if (delays[i]) {
            b.append("\x21\xF9\x04\x00", 4);
            u16(*delays[i]);
            b.append(char(0));
            b.append(char(0));
        }
        b.append(char(0x2C));
        u16(0);
        u16(0);
        u16(2);
        u16(2);
        b.append(char(0));
        b.append(char(2)); // LZW minimum code size
        // 3-bit codes, least significant first: clear, p, p, clear, p, p, end.
        const int p = int(i % 4);
        // Four p codes for the 2x2 pixels. The second clear keeps the codes at 3 bits: it resets
        // the decoder's table, while a third p in a row would fill the table up to code 7 and make
        // the next code 4 bits wide.
        const int codes[] = { 4, p, p, 4, p, p, 5 };
        quint32 bits = 0;
        int count = 0;
        QByteArray data;
        for (const int code : codes) {
            // Seven codes are 21 bits: two full bytes leave the inner loop and the last 5 bits
            // follow after it. For red, p = 0, the bytes are 04 08 14 in hex.
            bits |= quint32(code) << count;
            count += 3;
            while (count >= 8) {
                data.append(char(bits & 0xff));
                bits >>= 8;
                count -= 8;
            }
        }
        if (count > 0)
            data.append(char(bits & 0xff));
        // The data goes out as one block with its length in front; a length of 0 then ends the
        // list.
        b.append(char(data.size()));
        b.append(data);
        b.append(char(0));
    }
    b.append(char(0x3B));
    return b;
}

// The QFile closes when the function returns, which flushes the bytes, so callers can read the
// path at once.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// The palette index a frame shows (its top-left pixel): 0 red, 1 green, 2 blue, 3 white.
int colourIndex(const QImage &image)
{
    const QRgb c = image.pixel(0, 0);
    // White comes first as it would also pass the single-colour tests below. A dark picture gives
    // -1, which matches no frame.
    if (qRed(c) > 200 && qGreen(c) > 200)
        return 3;
    if (qRed(c) > 200)
        return 0;
    if (qGreen(c) > 200)
        return 1;
    if (qBlue(c) > 200)
        return 2;
    return -1;
}

VideoOverlayClip overlay(const QString &path, VideoOverlayClip::MediaKind kind, double start, double duration)
{
    VideoOverlayClip clip;
    clip.id = QUuid::createUuid();
    clip.url = QUrl::fromLocalFile(path);
    clip.mediaKind = kind;
    clip.startTime = start;
    clip.duration = duration;
    clip.normalizedFrame = QRectF(0.1, 0.1, 0.3, 0.3);
    return clip;
}

SceneRenderSnapshot take(const QList<VideoOverlayClip> &overlays, double trimEnd = 10)
{
    SceneRenderSnapshot s;
    s.trimStart = 0;
    s.trimEnd = trimEnd;
    s.videoOverlays = overlays;
    return s;
}

OverlayFrameSources::FrameTime timesOf(const SceneRenderSnapshot &s, int fps)
{
    const ExportTimeMap map(s);
    // Captured by value, since the map is a local and the returned function outlives it.
    return [map, fps](std::int64_t frame) { return map.frameTime(frame, fps); };
}

const ombrix::test::CounterMovieFile &counterMovie()
{
    return ombrix::test::sharedSilentCounterMovie(QSize(160, 96), 300, 30); // 10 s at 30 fps
}

} // namespace

TEST(OverlayFrameSource, GifDelaysFollowTheDisplayRules)
{
    // Stored delays: 0 and 1 hundredths, none, 2 and 5 hundredths.
    const QByteArray bytes = gifBytes({ 0, 1, std::nullopt, 2, 5 });
    const std::vector<std::optional<double>> stored = gifFrameDelays(bytes);
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored[0], 0.0);
    EXPECT_EQ(stored[1], 0.01);
    EXPECT_FALSE(stored[2].has_value());
    struct Case {
        std::optional<double> stored;
        double shown;
    };
    // Missing delays and those under 0.02 s are shown for 0.1 s; from 0.02 s on the stored value
    // holds. 0.019 and 0.02 sit on both sides of the limit.
    for (const Case &c : { Case { 0.0, 0.1 }, Case { 0.01, 0.1 }, Case { std::nullopt, 0.1 }, Case { 0.019, 0.1 },
             Case { 0.02, 0.02 }, Case { 0.5, 0.5 } })
        EXPECT_DOUBLE_EQ(animatedFrameDelay(c.stored), c.shown) << c.stored.value_or(-1);

    EXPECT_TRUE(gifFrameDelays("not a gif").empty());
    // The header, palette and loop extension take 44 bytes, so 40 end in the middle of that
    // extension.
    EXPECT_NO_THROW(gifFrameDelays(bytes.left(40))); // cut short: no overrun
}

TEST(OverlayFrameSource, AnimatedFramesStartAtTheirCumulativeEndsAndLoop)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("anim.gif"), gifBytes({ 0, 1, std::nullopt, 5 }));
    // A budget of one byte forces decoding on demand; both ways must show the same frames.
    for (const qint64 budget : { AnimatedOverlayFrames::kDefaultMemoryBudget, qint64(1) }) {
        const auto frames = AnimatedOverlayFrames::load(path, {}, budget);
        ASSERT_TRUE(frames);
        EXPECT_EQ(frames->decodesOnDemand(), budget == 1);
        ASSERT_EQ(frames->frameCount(), 4);
        const std::vector<double> ends = frames->cumulativeEndTimes();
        // The stored 0, 1 and missing delay become 0.1 s each, and the last frame keeps its 0.05
        // s.
        EXPECT_NEAR(ends[0], 0.1, 1e-12);
        EXPECT_NEAR(ends[1], 0.2, 1e-12);
        EXPECT_NEAR(ends[2], 0.3, 1e-12);
        EXPECT_NEAR(frames->totalDuration(), 0.35, 1e-12);
        struct Case {
            double local;
            int frame;
        };
        // A frame's end already belongs to the next one, and times wrap at 0.35 s: 0.81 is 0.11
        // into the third loop, so frame 1, and -0.01 counts as 0.34, so frame 3.
        for (const Case &c : { Case { 0, 0 }, Case { 0.0999, 0 }, Case { ends[0], 1 }, Case { 0.25, 2 },
                 Case { 0.34, 3 }, Case { frames->totalDuration(), 0 }, Case { 0.36, 0 }, Case { 0.75, 0 },
                 Case { 0.81, 1 }, Case { -0.01, 3 } }) {
            EXPECT_EQ(frames->frameIndex(c.local), c.frame) << c.local;
            EXPECT_EQ(colourIndex(frames->frame(c.local)), c.frame % 4) << c.local << " budget " << budget;
        }
    }
    // One frame: not an animation (a still).
    const QString single = writeFile(dir, QStringLiteral("one.gif"), gifBytes({ 5 }));
    EXPECT_FALSE(AnimatedOverlayFrames::load(single));
}

TEST(OverlayFrameSource, ShowsItsPicturesFromLocalZeroToTheDurationAndSkipsUnreadableFiles)
{
    QTemporaryDir dir;
    const QString anim = writeFile(dir, QStringLiteral("anim.gif"), gifBytes({ 10, 10, 10 }));
    const QString still = writeFile(dir, QStringLiteral("still.gif"), gifBytes({ 10 }));
    const QString broken = writeFile(dir, QStringLiteral("broken.png"), "not a picture");
    const VideoOverlayClip a = overlay(anim, VideoOverlayClip::MediaKind::image, 1, 2);
    const VideoOverlayClip missing = overlay(broken, VideoOverlayClip::MediaKind::logo, 0, 10);
    const VideoOverlayClip b = overlay(still, VideoOverlayClip::MediaKind::logo, 0, 10);
    const SceneRenderSnapshot s = take({ a, missing, b });
    OverlayFrameSources sources(s, QSize(320, 180), 30, 0, 300, timesOf(s, 30));
    EXPECT_EQ(sources.sourceCount(), 2); // the unreadable file has none; the still moved up

    struct Case {
        double t;
        std::vector<QUuid> shown;
        // -1 skips the colour check: either the still alone is shown or, at 3.0, the moment lies
        // right on a frame boundary, 0.2 s into the seventh loop.
        int animationFrame;
    };
    for (const Case &c : {
             Case { 0.999, { b.id }, -1 },
             Case { 1.0, { a.id, b.id }, 0 },
             Case { 1.1, { a.id, b.id }, 1 },
             Case { 1.35, { a.id, b.id }, 0 }, // looped
             Case { 3.0, { a.id, b.id }, -1 },
             Case { 3.001, { b.id }, -1 },
         }) {
        // 3.0 and 3.001 both give frame number 90 but different overlays, so the time passed in
        // decides. The end of the span, 1 + 2 = 3 s, is still shown.
        const OverlayFrames frames = sources.frames(std::int64_t(c.t * 30), c.t);
        std::vector<QUuid> ids;
        for (const OverlayFrame &f : frames)
            ids.push_back(f.clip.id);
        EXPECT_EQ(ids, c.shown) << c.t;
        if (c.animationFrame >= 0 && !frames.empty()) {
            EXPECT_EQ(colourIndex(frames.front().picture->image), c.animationFrame) << c.t;
        }
    }
}

TEST(OverlayFrameSource, ImagesAreFittedToTheLargestSizeTheyAreDrawnAt)
{
    QTemporaryDir dir;
    QImage big(2000, 1000, QImage::Format_RGB32);
    big.fill(Qt::red);
    const QString path = dir.filePath(QStringLiteral("big.png"));
    ASSERT_TRUE(big.save(path));
    VideoOverlayClip clip = overlay(path, VideoOverlayClip::MediaKind::image, 0, 5);
    clip.normalizedFrame = QRectF(0, 0, 0.5, 0.5); // 160 x 90 on a 320 x 180 canvas
    const SceneRenderSnapshot s = take({ clip });
    OverlayFrameSources sources(s, QSize(320, 180), 30, 0, 30, timesOf(s, 30));
    const OverlayFrames frames = sources.frames(0, 0);
    ASSERT_EQ(frames.size(), 1u);
    // A 2:1 picture fits into 160 x 90 as 160 x 80, with two pixels left for rounding. Covering
    // the frame would take 180 x 90 and fail here.
    EXPECT_LE(frames[0].picture->image.width(), 162);
    EXPECT_LE(frames[0].picture->image.height(), 92);
    EXPECT_GE(frames[0].picture->image.width(), 160);
}

TEST(MediaOverlayFrameSource, AVideoOverlayUnderARampShowsTheRampedFrameOnEveryOutputFrame)
{
    VideoOverlayClip clip = overlay(counterMovie().movie, VideoOverlayClip::MediaKind::video, 0, 10);
    SceneRenderSnapshot s = take({ clip }, 10);
    s.speedRamps = { model::SpeedRamp { QUuid::createUuid(), 0, 10, 2 } };
    const auto times = timesOf(s, 30);
    // A whole render and a later segment alone: the segment's window must follow the
    // ramp (its frames show source seconds 2 to 4, not 1 to 2).
    struct Range {
        std::int64_t lower;
        std::int64_t upper;
    };
    for (const Range r : { Range { 0, 150 }, Range { 30, 60 } }) {
        // Built anew for each range, so the second has to find its first picture, 60, without
        // having read those before it.
        OverlayFrameSources sources(s, QSize(320, 180), 30, r.lower, r.upper, times);
        std::vector<int> wrong;
        for (std::int64_t n = r.lower; n < r.upper; ++n) {
            const OverlayFrames frames = sources.frames(n, times(n));
            // At double speed output frame n shows picture 2n: 30 shows 60, and 59 shows 118.
            const int expected = int(std::min<std::int64_t>(2 * n, 299));
            const std::optional<int> shown
                = frames.empty() ? std::nullopt : ombrix::test::readCounter(frames[0].picture->image);
            if (shown != expected)
                wrong.push_back(int(n));
        }
        EXPECT_TRUE(wrong.empty()) << "range from " << r.lower << ": " << wrong.size() << " wrong frames, first "
                                   << (wrong.empty() ? -1 : wrong.front());
    }
}

TEST(MediaOverlayFrameSource, AVideoWithSourceStartShowsItsOwnTimeAndIsMissingPastItsFile)
{
    VideoOverlayClip clip = overlay(counterMovie().movie, VideoOverlayClip::MediaKind::video, 2, 3);
    clip.sourceStart = 1.5;
    const SceneRenderSnapshot s = take({ clip }, 10);
    const auto times = timesOf(s, 30);
    OverlayFrameSources sources(s, QSize(320, 180), 30, 0, 300, times);
    // The overlay runs from 2 s to 5 s, which is frames 60 to 150 with both ends shown; 59 and 151
    // are the nearest frames outside.
    for (const std::int64_t n : { 59, 60, 75, 150, 151 }) {
        const OverlayFrames frames = sources.frames(n, times(n));
        if (n < 60 || n > 150) {
            EXPECT_TRUE(frames.empty()) << n;
            continue;
        }
        ASSERT_EQ(frames.size(), 1u) << n;
        // The 45 is sourceStart in pictures, 1.5 s at 30 fps: frame 60 shows 45, 75 shows 60 and
        // 150 shows 135.
        EXPECT_EQ(ombrix::test::readCounter(frames[0].picture->image), int(n - 60 + 45)) << n;
    }
}
