/*
 * Drives the editor's overlay pictures through setOverlays(), setCanvasSize() and frames(t,
 * playing), and checks the seeks they issue, the pictures they return and the crops they carry.
 * The sync and resize tests plug in recording decoders through Options, so their results follow
 * from the calls alone. The media tests decode real counter movies and images, whose pictures
 * carry a readable frame number, and poll through framesWhen() because loading finishes later. Two
 * of them hold the preview against the export's own sources. The decoder and timeline tests work
 * one level lower, without the overlay pictures.
 */
#include "editor/preview/PreviewOverlayPictures.h"
#include "../support/ImageDifference.h"
#include "../support/MediaFixtures.h"
#include "../support/ProcessMemory.h"
#include "foundation/WorkerPool.h"
#include "media/FaceDetector.h"
#include "render/compose/ExportLayers.h"
#include "render/compose/FrameCompositor.h"
#include "render/ExportTimeMap.h"
#include "render/frames/OverlayFrameSources.h"
#include "render/SceneRenderSnapshot.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace ombrix;
using namespace ombrix::editor;
using model::VideoOverlayClip;

namespace {

// What the pictures told one overlay's decoder, in order.
struct DecoderLog {
    std::vector<std::string> calls;
    // Source seconds the fake decoder reports as its position. A seek sets it and play() does not
    // advance it, so a test creates drift by writing it directly.
    double clock = 0;
    // Counts constructions, which tells a reopened source from one that was merely sought again.
    int made = 0;

    std::string text() const
    {
        std::string out;
        for (const std::string &c : calls)
            out += (out.empty() ? "" : " ") + c;
        return out;
    }
};

// Keeps no state of its own: position and history live in the log, so they survive the decoder and
// carry over to the next one made with the same log. The log must outlive the decoder, which holds
// a reference to it.
class FakeDecoder final : public OverlayVideoDecoder {
public:
    explicit FakeDecoder(DecoderLog &log)
        : m_log(log)
    {
        ++m_log.made;
    }
    void seek(double seconds, double tolerance) override
    {
        m_log.clock = seconds;
        // The tolerance is reduced to a word, so the tests pin whether a seek may land nearby but
        // not by how much. The default number format keeps six significant digits, which hides
        // rounding noise: a target a hair off 4.06 still logs as "exact 4.06".
        m_log.calls.push_back(
            QStringLiteral("%1%2").arg(tolerance > 0 ? "near " : "exact ").arg(seconds).toStdString());
    }
    void play() override { m_log.calls.push_back("play"); }
    void pause() override { m_log.calls.push_back("pause"); }
    double currentTime() const override { return m_log.clock; }
    // A picture is there from construction on, even before the first seek, so an overlay in range
    // is drawn on the first call without waiting.
    render::DecodedFramePtr picture() const override
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        return std::make_shared<const render::DecodedFrameImage>(render::DecodedFrameImage { m_log.clock, image });
    }

private:
    DecoderLog &m_log;
};

// Every decoder made from these options writes to the one log, captured by reference. The tests
// declare the log before the pictures so that it is destroyed after them. The path, the fitting
// function and the ready callback are ignored.
PreviewOverlayPictures::Options fakeDecoders(DecoderLog &log)
{
    PreviewOverlayPictures::Options options;
    options.decoders = [&log](const QString &, std::function<QSize(QSize)>, std::function<void()>) {
        return std::make_unique<FakeDecoder>(log);
    };
    return options;
}

VideoOverlayClip overlayOf(const QString &path, VideoOverlayClip::MediaKind kind, double start = 0,
    double duration = 10, QRectF frame = { 0.6, 0.55, 0.3, 0.35 })
{
    VideoOverlayClip clip;
    // A fresh id per call keeps overlays apart even with equal settings. Tests that change a clip
    // edit their copy and hand it in again, so the id stays and it counts as the same overlay with
    // new content.
    clip.id = QUuid::createUuid();
    clip.url = QUrl::fromLocalFile(path);
    clip.mediaKind = kind;
    clip.startTime = start;
    clip.duration = duration;
    clip.normalizedFrame = frame;
    clip.cornerRadius = 20;
    clip.borderStyle = VideoOverlayClip::BorderStyle::thickWhite();
    return clip;
}

// The pictures' frames once `ready` holds, the event loop running meanwhile.
render::OverlayFrames framesWhen(PreviewOverlayPictures &pictures, double t, bool playing,
    const std::function<bool(const render::OverlayFrames &)> &ready, int timeoutMs = 5000)
{
    // On timeout the last frames come back whether or not they satisfy `ready`, so a caller has to
    // assert on the result again. The condition is tested before the deadline, so it gets at least
    // one try.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        render::OverlayFrames frames = pictures.frames(t, playing);
        if (ready(frames) || deadline.hasExpired())
            return frames;
        // Loading reports back through the event loop of this thread, so a plain sleep would not
        // be enough. The short sleep after it keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

} // namespace

TEST(PreviewOverlaySync, SeeksOnlyPastTheThresholds)
{
    DecoderLog log;
    PreviewOverlayPictures pictures(fakeDecoders(log));
    VideoOverlayClip clip = overlayOf(QStringLiteral("/tmp/take/webcam.mp4"), VideoOverlayClip::MediaKind::video, 2);
    // Source time is t - startTime + sourceStart, here t - 2 + 1, so playhead 5 asks for 4.
    clip.sourceStart = 1;
    pictures.setOverlays({ clip });

    // Paused: the first update seeks exactly; 0.02 s on, none; 0.04 s on, one.
    pictures.frames(5, false);
    pictures.frames(5.02, false);
    // The skipped update left the decoder at 4, so the drift now is 4.06 - 4 = 0.06 s. Drift is
    // taken from the decoder's position and not from the previous update, otherwise small steps
    // could add up unnoticed.
    pictures.frames(5.06, false);
    EXPECT_EQ(log.text(), "exact 4 exact 4.06");
    // Playing: one tolerant seek and play, then none while the drift stays under 0.16 s.
    log.calls.clear();
    pictures.frames(5.1, true);
    log.clock = 4.2; // the decoder ran on; the playhead says 4.15 + 1
    pictures.frames(5.15, true);
    log.clock = 4.1;
    pictures.frames(5.2, true); // 0.1 behind: left alone
    EXPECT_EQ(log.text(), "near 4.1 play");
    log.clock = 3.9;
    // The decoder is already playing, so the correction is a seek without a second play.
    pictures.frames(5.3, true); // 0.4 behind: pulled back
    EXPECT_EQ(log.text(), "near 4.1 play near 4.3");
    // Pausing pauses and seeks exactly once.
    log.calls.clear();
    // The last seek left the clock at 4.3, exactly where the playhead is, and a seek is still
    // expected: the one before was tolerant and may have landed beside the wanted frame. The
    // second call finds nothing to do.
    pictures.frames(5.3, false);
    pictures.frames(5.3, false);
    EXPECT_EQ(log.text(), "pause exact 4.3");
    EXPECT_EQ(log.made, 1);
}

TEST(PreviewOverlaySync, LookAheadNegativeTimeAndNewMedia)
{
    DecoderLog log;
    PreviewOverlayPictures pictures(fakeDecoders(log));
    VideoOverlayClip clip = overlayOf(QStringLiteral("/tmp/take/a.mp4"), VideoOverlayClip::MediaKind::video, 10, 5);
    pictures.setOverlays({ clip });
    // Far before the start nothing opens; within a second it opens, primed at 0, not drawn.
    EXPECT_TRUE(pictures.frames(8, false).empty());
    EXPECT_EQ(pictures.openSources(), 0);
    // The playhead is half a second before the start, which would be source time -0.5. The seek is
    // held at 0, so the first picture is ready when the overlay begins.
    EXPECT_TRUE(pictures.frames(9.5, false).empty());
    EXPECT_EQ(pictures.openSources(), 1);
    EXPECT_EQ(log.text(), "exact 0");
    EXPECT_EQ(pictures.frames(10.5, false).size(), 1u);
    // A new file reopens and seeks anew.
    clip.url = QUrl::fromLocalFile(QStringLiteral("/tmp/take/b.mp4"));
    pictures.setOverlays({ clip });
    // Both decoders share the log, whose clock already reads 0.5, so drift alone would ask for no
    // seek. The third entry shows that a newly opened source is sought regardless.
    pictures.frames(10.5, false);
    EXPECT_EQ(log.made, 2);
    EXPECT_EQ(log.text(), "exact 0 exact 0.5 exact 0.5");
    // Past its end it closes.
    EXPECT_TRUE(pictures.frames(15.5, false).empty());
    EXPECT_EQ(pictures.openSources(), 0);
}

TEST(PreviewOverlaySync, OverridesMoveAndEnlargeTheirOverlayOnly)
{
    DecoderLog log;
    PreviewOverlayPictures pictures(fakeDecoders(log));
    const VideoOverlayClip a = overlayOf(QStringLiteral("/tmp/a.mp4"), VideoOverlayClip::MediaKind::video);
    const VideoOverlayClip b = overlayOf(QStringLiteral("/tmp/b.mp4"), VideoOverlayClip::MediaKind::video);
    pictures.setOverlays({ a, b });
    // The override is matched by clip id. The frames keep the order of setOverlays(), so b stays
    // second, and its stored clip needs no change while it is being dragged.
    const render::OverlayFrames frames
        = pictures.frames(1, false, { OverlayOverride { b.id, QRectF(0.1, 0.1, 0.3, 0.35), true } });
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].clip, a);
    EXPECT_FALSE(frames[0].displayScale);
    EXPECT_EQ(frames[1].clip.normalizedFrame, QRectF(0.1, 0.1, 0.3, 0.35));
    EXPECT_EQ(frames[1].displayScale, 1.0);
}

TEST(MediaPreviewOverlayPictures, CounterMovieShowsItsLocalFrame)
{
    test::MovieSpec spec;
    spec.size = { 320, 240 };
    spec.frames = 90;
    spec.toneHz = 0;
    const test::CounterMovieFile movie(spec);
    PreviewOverlayPictures pictures;
    pictures.setCanvasSize({ 1280, 720 });
    VideoOverlayClip clip = overlayOf(movie.movie, VideoOverlayClip::MediaKind::video, 1);
    clip.sourceStart = 0.5;
    pictures.setOverlays({ clip });
    // Timeline 2.0 is 1.0 s into the overlay plus 0.5 s of source start: frame 45.
    const auto counterIs = [](int n) {
        // The size is checked first because the list is empty until the first picture is decoded.
        // An unreadable picture yields no number and so compares unequal.
        return [n](const render::OverlayFrames &f) {
            return f.size() == 1 && test::readCounter(f[0].picture->image) == n;
        };
    };
    render::OverlayFrames frames = framesWhen(pictures, 2.0, false, counterIs(45));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(test::readCounter(frames[0].picture->image), 45);
    // Fitted to the size it is drawn at: 0.3 x 0.35 of 1280 x 720 covered at 4:3.
    EXPECT_LE(frames[0].picture->image.width(), 400);
    frames = framesWhen(pictures, 2.5, false, counterIs(60));
    EXPECT_EQ(test::readCounter(frames[0].picture->image), 60);

    // Playing, it runs on its own clock from where it was.
    frames = framesWhen(pictures, 2.5, true, [](const render::OverlayFrames &f) {
        // The playhead stands still at 2.5, so only the decoder's own clock can move the picture
        // on from frame 60. Frame 63 is 0.1 s ahead, inside the 0.16 s of drift tolerated while
        // playing, so it is reached before a seek pulls it back.
        return f.size() == 1 && test::readCounter(f[0].picture->image).value_or(0) > 62;
    });
    EXPECT_GT(test::readCounter(frames[0].picture->image).value_or(0), 62);
}

TEST(MediaPreviewOverlayPictures, AnimatedImagesFollowTheLocalTimeAndStillsStayStill)
{
    QTemporaryDir dir;
    const QString fast = dir.filePath(QStringLiteral("fast.gif"));
    const QString single = dir.filePath(QStringLiteral("single.gif"));
    test::writeCounterGif(fast, { 96, 64 }, 3, { 100, 1 }); // 0.01 s delays: shown 0.1 s each
    test::writeCounterGif(single, { 96, 64 }, 1);
    PreviewOverlayPictures pictures;
    const VideoOverlayClip animated = overlayOf(fast, VideoOverlayClip::MediaKind::image, 1);
    const VideoOverlayClip still
        = overlayOf(single, VideoOverlayClip::MediaKind::logo, 1, 10, QRectF(0.1, 0.1, 0.2, 0.2));
    const VideoOverlayClip missing = overlayOf(dir.filePath(QStringLiteral("gone.png")),
        VideoOverlayClip::MediaKind::image, 0, 10, QRectF(0.4, 0.1, 0.2, 0.2));
    pictures.setOverlays({ animated, still, missing });
    // Waits until both readable images have loaded. The loop below then calls frames() directly
    // and expects the right picture at once, with no polling.
    framesWhen(pictures, 1, false, [](const render::OverlayFrames &f) { return f.size() == 2; });
    struct Case {
        double t;
        int animatedFrame;
    };
    // Paused or playing, the frame at the local time (wrapping after 0.3 s).
    for (const Case &c : { Case { 1.05, 0 }, Case { 1.15, 1 }, Case { 1.25, 2 }, Case { 1.35, 0 }, Case { 1.0, 0 } }) {
        for (bool playing : { false, true }) {
            const render::OverlayFrames frames = pictures.frames(c.t, playing);
            ASSERT_EQ(frames.size(), 2u) << "the unreadable image is not drawn";
            EXPECT_EQ(frames[0].clip.id, animated.id);
            EXPECT_EQ(test::readCounter(frames[0].picture->image), c.animatedFrame) << c.t;
            EXPECT_EQ(test::readCounter(frames[1].picture->image), 0) << c.t;
        }
    }
}

TEST(MediaPreviewOverlayPictures, FramesEqualTheExportCompositors)
{
    test::MovieSpec spec;
    spec.size = { 320, 240 };
    spec.frames = 60;
    spec.toneHz = 0;
    const test::CounterMovieFile movie(spec);
    const QString png = movie.dir.filePath(QStringLiteral("logo.png"));
    QImage logo(200, 120, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter p(&logo);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(30, 160, 90, 220));
        p.drawEllipse(QRectF(10, 10, 180, 100));
    }
    ASSERT_TRUE(logo.save(png));

    render::SceneRenderSnapshot s;
    s.trimEnd = 2;
    s.videoSize = { 640, 360 };
    VideoOverlayClip camera = overlayOf(movie.movie, VideoOverlayClip::MediaKind::video, 0, 2);
    // A radius far beyond what the overlay's box can hold, together with mirroring, rotation, a
    // coloured border and a translucent logo, sends the comparison through the less ordinary
    // drawing paths.
    camera.cornerRadius = 999;
    camera.mirrored = true;
    VideoOverlayClip image = overlayOf(png, VideoOverlayClip::MediaKind::image, 0, 2, QRectF(0.05, 0.1, 0.35, 0.3));
    image.rotationRadians = 0.3;
    image.borderStyle = VideoOverlayClip::BorderStyle::colored(0.9, 0.2, 0.1, 1);
    s.videoOverlays = { camera, image };
    const QSize canvas(640, 360);
    const int fps = 30;
    const render::CompositorLayers layers = render::exportLayers(s, canvas);
    const render::FrameCompositor compositor(s, canvas, fps, 0, 60, layers);
    // The source's frame times match the t = index / fps used below, and 60 frames at 30 a second
    // fill the 2 s up to trimEnd.
    render::OverlayFrameSources exportSources(s, canvas, fps, 0, 60, [](std::int64_t i) { return double(i) / 30; });

    PreviewOverlayPictures pictures;
    pictures.setCanvasSize(canvas);
    pictures.setOverlays({ s.videoOverlays.begin(), s.videoOverlays.end() });
    for (std::int64_t index : { 0, 21, 40 }) {
        const double t = double(index) / fps;
        const render::OverlayFrames exported = exportSources.frames(index, t);
        ASSERT_EQ(exported.size(), 2u);
        // Waits for the counter the export shows, not a fixed number, so the pixel comparison
        // cannot fail merely because the preview is still decoding.
        const render::OverlayFrames shown = framesWhen(pictures, t, false, [&](const render::OverlayFrames &f) {
            return f.size() == 2
                && test::readCounter(f[0].picture->image) == test::readCounter(exported[0].picture->image);
        });
        ASSERT_EQ(shown.size(), 2u);
        QImage a(canvas, QImage::Format_RGB32);
        QImage b(canvas, QImage::Format_RGB32);
        // One compositor draws both at the same t and without a main picture, so a difference can
        // come only from the overlay frames.
        compositor.render(a, nullptr, t, &exported);
        compositor.render(b, nullptr, t, &shown);
        EXPECT_LE(test::maxChannelDifference(a, b), 2) << "frame " << index;
    }
}

namespace {

// Finds the faces scripted for the counter a picture shows.
class ScriptedFaces final : public media::FaceDetector {
public:
    // The script has three stretches: one still face up to counter 49, none from 50 to 99, then a
    // face that drifts right by 0.002 a frame beside a smaller one that stays put. At counter 150
    // the larger one is at x = 0.4. An unreadable picture has no face.
    std::vector<QRectF> detectFaces(const QImage &picture) override
    {
        const int counter = test::readCounter(picture).value_or(-1);
        if (counter < 0 || (counter >= 50 && counter < 100))
            return {};
        if (counter < 50)
            return { QRectF(0.1, 0.2, 0.2, 0.3) };
        return { QRectF(0.3 + 0.002 * (counter - 100), 0.3, 0.12, 0.12), QRectF(0.05, 0.05, 0.1, 0.1) };
    }
};

// Two missing crops count as equal, a missing and a present one do not. The slack of 1e-9 absorbs
// rounding between two computations of the same crop.
bool sameCrop(const std::optional<QRectF> &a, const std::optional<QRectF> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return std::abs(a->x() - b->x()) < 1e-9 && std::abs(a->y() - b->y()) < 1e-9
        && std::abs(a->width() - b->width()) < 1e-9 && std::abs(a->height() - b->height()) < 1e-9;
}

} // namespace

TEST(MediaOverlayVideoDecoder, ItsPicturesAndFramesLiveInMappingsOfItsOwnThatLeaveWithIt)
{
    // A 1080p overlay's pictures are 8 MB and its decoded frames 3 MB: made by malloc,
    // they would stay in the arena of the decoder's thread after it closed.
    test::MovieSpec spec;
    spec.size = { 1920, 1080 };
    spec.frames = 45;
    spec.keyframeInterval = 15;
    spec.toneHz = 0;
    const test::CounterMovieFile movie(spec);
    // 1920 x 1080 x 4 = 8,294,400 bytes, the yardstick for the malloc check below.
    const std::size_t pictureBytes = std::size_t(spec.size.width()) * spec.size.height() * 4;

    std::mutex mutex;
    std::condition_variable ready;
    // The callback refers to the mutex and the condition variable, so both are declared first and
    // outlive the decoder. Taking the mutex before notifying keeps a wake-up from slipping in
    // between the waiter's check and its sleep.
    std::unique_ptr<OverlayVideoDecoder> decoder = makeFFmpegOverlayDecoder(
        movie.movie, [](QSize natural) { return natural; },
        [&] {
            std::lock_guard lock(mutex);
            ready.notify_all();
        });
    const auto counter = [](const render::DecodedFramePtr &picture) {
        return picture ? test::readCounter(picture->image).value_or(-1) : -1;
    };
    // Waits until the picture shown satisfies `done`, handing each new one to `seen`.
    const auto waitUntil = [&](const std::function<bool(const render::DecodedFramePtr &)> &done,
                               const std::function<void(const render::DecodedFramePtr &)> &seen = {}) {
        std::unique_lock lock(mutex);
        render::DecodedFramePtr last;
        // `last` starts empty on each wait, so the picture already on show is handed over first.
        // `seen` runs before `done`, which is why the picture that ends the wait is also the last
        // one collected.
        return ready.wait_for(lock, std::chrono::seconds(30), [&] {
            const render::DecodedFramePtr shown = decoder->picture();
            if (shown && shown != last && seen)
                seen(shown);
            last = shown;
            return done(shown);
        });
    };
    decoder->seek(0.5, 0);
    ASSERT_TRUE(waitUntil([&](const auto &shown) { return counter(shown) == 15; }));
    decoder->play();
    ASSERT_TRUE(waitUntil([&](const auto &shown) { return counter(shown) >= 20; }));

    // The canvas keeps every picture it is shown from here on: none of them, nor the
    // frames decoded meanwhile, is malloc's.
    const std::size_t playing = test::mallocInUse();
    std::vector<render::DecodedFramePtr> held;
    ASSERT_TRUE(waitUntil(
        [&](const auto &shown) { return counter(shown) >= 40; }, [&](const auto &shown) { held.push_back(shown); }));
    decoder->pause();
    ASSERT_GE(held.size(), 5u);
    EXPECT_EQ(held.back()->image.size(), spec.size);
    // Five held pictures come to about 41 MB. Growth is limited to the size of one, so a single
    // picture taken from malloc would already use up the allowance.
    EXPECT_LT(test::mallocInUse(), playing + pictureBytes)
        << held.size() << " pictures held, malloc's memory rose from " << playing / 1024 << " KiB";

    // A picture the canvas still holds stays valid after the decoder closed, and goes
    // back to the system with its last holder.
    render::DecodedFramePtr last = held.back();
    // constBits() does not detach, so this is the address of the shared pixels themselves. After
    // the last release it serves only as an address to look up and must not be read through.
    const uchar *bits = last->image.constBits();
    held.clear();
    decoder.reset();
    // Closing may leave work in the pool that still holds pictures. Once it has drained, `last` is
    // the remaining holder, which the final check relies on.
    ASSERT_TRUE(workerPool()->waitForDone(30000));
    EXPECT_TRUE(test::isMapped(bits));
    EXPECT_GE(counter(last), 40);
    last.reset();
    EXPECT_FALSE(test::isMapped(bits));
}

TEST(PreviewExportTimeline, TheFrameShowingATimeIsTheLastAtOrBeforeIt)
{
    // From 1 to 5 s at 30 frames a second there are 120 frames, 0 to 119. Times outside are
    // clamped to the ends: 0.5 gives 0 and 9.0 gives 119. In between it rounds down: 1.05 is 1.5
    // frames in and gives 1.
    const PreviewExportTimeline plain { render::ExportTimeMap(1, 5, {}), 30 };
    struct Case {
        double t;
        std::int64_t frame;
    };
    for (const Case c : { Case { 0.5, 0 }, Case { 1.0, 0 }, Case { 1.0 + 1.0 / 30, 1 }, Case { 1.05, 1 },
             Case { 2.0, 30 }, Case { 4.99, 119 }, Case { 9.0, 119 } })
        EXPECT_EQ(plain.frameShowing(c.t), c.frame) << c.t;

    // Through a ramp the frames step unevenly; each time still falls between its frame and the next.
    model::SpeedRamp ramp;
    ramp.start = 2;
    ramp.end = 3;
    ramp.speed = 2;
    const PreviewExportTimeline ramped { render::ExportTimeMap(1, 5, { ramp }), 30 };
    // The step is no multiple of the frame length, so the samples fall at varying places within
    // frames. Stopping at 4.9 keeps frame n + 1 inside the map.
    for (double t = 1; t < 4.9; t += 0.0137) {
        const std::int64_t n = ramped.frameShowing(t);
        EXPECT_LE(ramped.map.frameTime(n, 30), t + 1e-9) << t;
        EXPECT_GT(ramped.map.frameTime(n + 1, 30), t) << t;
    }
}

TEST(MediaPreviewOverlayPictures, AFaceFramedCameraShowsTheCropTheExportEasesTo)
{
    const test::CounterMovieFile &movie = test::sharedSilentCounterMovie(QSize(160, 96), 300, 30);
    render::SceneRenderSnapshot s;
    s.trimStart = 0.25;
    s.trimEnd = 9;
    VideoOverlayClip camera = overlayOf(movie.movie, VideoOverlayClip::MediaKind::video, 0.5, 8);
    camera.sourceStart = 0.2;
    camera.autoFrameFaceCam = true;
    s.videoOverlays = { camera };
    const render::ExportTimeMap map(s);
    const int fps = 30;
    const auto detector = [] { return std::make_unique<ScriptedFaces>(); };

    PreviewOverlayPictures::Options options;
    options.faceDetector = detector;
    PreviewOverlayPictures pictures(options);
    pictures.setExportTimeline({ map, fps });
    pictures.setOverlays({ camera });

    std::vector<std::optional<QRectF>> seen;
    // Inside the first face's run, in the faceless stretch it holds on to, and well into
    // the second face's run, a two-second block past its start.
    for (std::int64_t index : { 30, 70, 140, 230, 100 }) {
        render::OverlayFrameSources::Options exportOptions;
        exportOptions.faceDetector = detector;
        const auto times = [map, fps](std::int64_t i) { return map.frameTime(i, fps); };
        // A new source per index, covering just that one frame, so the export's crop cannot depend
        // on the frames asked for before it.
        render::OverlayFrameSources exportSources(s, QSize(640, 360), fps, index, index + 1, times, exportOptions);
        const render::OverlayFrames exported = exportSources.frames(index, times(index));
        ASSERT_EQ(exported.size(), 1u) << index;
        ASSERT_TRUE(exported[0].crop) << index;
        seen.push_back(exported[0].crop);

        const render::OverlayFrames shown = framesWhen(pictures, times(index), false,
            [&](const render::OverlayFrames &f) { return f.size() == 1 && sameCrop(f[0].crop, exported[0].crop); });
        ASSERT_EQ(shown.size(), 1u) << index;
        EXPECT_TRUE(sameCrop(shown[0].crop, exported[0].crop)) << "frame " << index;
    }
    // The cases are not all one crop.
    EXPECT_FALSE(sameCrop(seen[0], seen[2]));
    // Both belong to the second face, which has drifted from x = 0.376 at counter 138 to 0.556 at
    // counter 228, so the crop has to follow it.
    EXPECT_FALSE(sameCrop(seen[2], seen[3]));

    // Turning auto-framing off shows the stored crop at once.
    camera.autoFrameFaceCam = false;
    camera.sourceCropRect = QRectF(0.25, 0.25, 0.5, 0.5);
    pictures.setOverlays({ camera });
    // Waits only until the overlay is drawn, not until the crop is right, so a leftover face crop
    // on the first drawn frame would fail the check.
    const render::OverlayFrames plain
        = framesWhen(pictures, 3, false, [](const render::OverlayFrames &f) { return f.size() == 1; });
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_TRUE(sameCrop(plain[0].crop, QRectF(0.25, 0.25, 0.5, 0.5)));
}

namespace {

// A decoder that opens a 1280 x 720 video at once and has a picture of its fit only
// once told to.
struct SizedDecoders {
    // Shared by the test and the decoder, so the test can switch `ready` on while the decoder
    // lives and read `alive` after it is gone.
    struct Made {
        QSize fit;
        bool ready = false;
        bool alive = true;
        std::vector<std::string> calls;
    };
    std::vector<std::shared_ptr<Made>> made;

    class Decoder final : public OverlayVideoDecoder {
    public:
        explicit Decoder(std::shared_ptr<Made> made)
            : m_made(std::move(made))
        {
        }
        ~Decoder() override { m_made->alive = false; }
        void seek(double seconds, double) override { m_made->calls.push_back("seek " + std::to_string(seconds)); }
        void play() override { m_made->calls.push_back("play"); }
        void pause() override { m_made->calls.push_back("pause"); }
        // The position does not follow a seek. These tests look at which decoders exist and what
        // they show, not at drift.
        double currentTime() const override { return 0; }
        render::DecodedFramePtr picture() const override
        {
            if (!m_made->ready)
                return nullptr;
            QImage image(m_made->fit, QImage::Format_RGB32);
            image.fill(Qt::blue);
            return std::make_shared<const render::DecodedFrameImage>(render::DecodedFrameImage { 0, image });
        }

    private:
        std::shared_ptr<Made> m_made;
    };

    PreviewOverlayPictures::Options options()
    {
        PreviewOverlayPictures::Options o;
        // Captures `this`, so the SizedDecoders object must stay in place and outlive the
        // pictures. `fit` is called once, at opening, which fixes the decoder's picture size: a
        // later resize can be served only by a new decoder.
        o.decoders = [this](const QString &, std::function<QSize(QSize)> fit, std::function<void()>) {
            auto m = std::make_shared<Made>();
            m->fit = fit(QSize(1280, 720));
            made.push_back(m);
            return std::make_unique<Decoder>(m);
        };
        return o;
    }
};

} // namespace

TEST(PreviewOverlayPictures, AResizedOverlayGetsADecoderAtItsNewSizeAndShowsTheOldPictureMeanwhile)
{
    SizedDecoders decoders;
    PreviewOverlayPictures pictures(decoders.options());
    pictures.setCanvasSize({ 1280, 720 });
    VideoOverlayClip clip = overlayOf(
        QStringLiteral("/takes/camera.mov"), VideoOverlayClip::MediaKind::video, 0, 10, QRectF(0.6, 0.55, 0.3, 0.35));
    pictures.setOverlays({ clip });
    ASSERT_TRUE(pictures.frames(1, false).empty()) << "no picture before the first one";
    ASSERT_EQ(decoders.made.size(), 1u);
    decoders.made[0]->ready = true;
    const QSize small = decoders.made[0]->fit;
    ASSERT_EQ(pictures.frames(1, false).at(0).picture->image.size(), small);

    // A few percent larger: the pictures still serve it.
    clip.normalizedFrame = QRectF(0.6, 0.55, 0.32, 0.37);
    pictures.setOverlays({ clip });
    pictures.frames(1, false);
    EXPECT_EQ(decoders.made.size(), 1u);

    // Twice the size: a new decoder, sought to the playhead; the old picture shows until it has one.
    clip.normalizedFrame = QRectF(0.2, 0.1, 0.6, 0.7);
    pictures.setOverlays({ clip });
    render::OverlayFrames frames = pictures.frames(1, false);
    ASSERT_EQ(decoders.made.size(), 2u);
    EXPECT_GT(decoders.made[1]->fit.width(), small.width() * 3 / 2);
    // The seek is the whole history: the playhead is paused, so the replacement gets no play, and
    // it is positioned before it takes over.
    EXPECT_EQ(decoders.made[1]->calls, std::vector<std::string> { "seek " + std::to_string(1.0) });
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].picture->image.size(), small);
    EXPECT_TRUE(decoders.made[0]->alive);
    decoders.made[1]->ready = true;
    frames = pictures.frames(1, false);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].picture->image.size(), decoders.made[1]->fit);
    // The old decoder is dropped in the same frames() call that first shows the new picture, so
    // there is no moment without one.
    EXPECT_FALSE(decoders.made[0]->alive);

    // The canvas doubling in pixels does the same.
    pictures.setCanvasSize({ 2560, 1440 });
    // The clip is unchanged here. Its box is 0.6 x 1280 = 768 pixels wide before and 0.6 x 2560 =
    // 1536 after, so the pixel size decides and not the normalized frame.
    pictures.frames(1, false);
    ASSERT_EQ(decoders.made.size(), 3u);
    EXPECT_GT(decoders.made[2]->fit.width(), decoders.made[1]->fit.width() * 3 / 2);
}
