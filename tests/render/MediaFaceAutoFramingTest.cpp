#include "media/FaceDetector.h"
#include "render/ExportError.h"
#include "render/ExportTimeMap.h"
#include "render/frames/FaceAutoFraming.h"
#include "render/frames/OverlayFrameSources.h"
#include "render/SceneRenderSnapshot.h"

#include "MediaFixtures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

using namespace ombrix;
using namespace ombrix::render;
using model::VideoOverlayClip;

namespace {

// Two absent rectangles count as equal, and one absent against one present fails at once, before
// either is read. The tolerance covers rounding in the crop arithmetic.
void expectRect(const std::optional<QRectF> &actual, const std::optional<QRectF> &expected, const std::string &what)
{
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (!expected)
        return;
    EXPECT_NEAR(actual->x(), expected->x(), 1e-9) << what;
    EXPECT_NEAR(actual->y(), expected->y(), 1e-9) << what;
    EXPECT_NEAR(actual->width(), expected->width(), 1e-9) << what;
    EXPECT_NEAR(actual->height(), expected->height(), 1e-9) << what;
}

// Answers the faces scripted for the counter a picture shows.
class ScriptedDetector final : public media::FaceDetector {
public:
    explicit ScriptedDetector(std::function<std::vector<QRectF>(int counter)> script)
        : m_script(std::move(script))
    {
    }
    std::vector<QRectF> detectFaces(const QImage &picture) override
    {
        // A picture whose counter cannot be read is answered with no faces, so it shows up as a
        // wrong crop in the test rather than as an error here.
        const std::optional<int> counter = ombrix::test::readCounter(picture);
        return counter ? m_script(*counter) : std::vector<QRectF> {};
    }

private:
    std::function<std::vector<QRectF>(int)> m_script;
};

// 300 frames at 30 fps last 10 s, the same as the overlay's duration and the trim end in
// cameraTake. At 30 fps, output frame n therefore shows counter n, which the scripts rely on.
const ombrix::test::CounterMovieFile &camera()
{
    return ombrix::test::sharedSilentCounterMovie(QSize(160, 96), 300, 30);
}

// Without a source crop the overlay has nothing to fall back on before a face is found, so its
// frames carry no crop at all. With one, that crop is both the starting point and the place a lost
// face eases back to.
SceneRenderSnapshot cameraTake(
    std::optional<QRectF> sourceCrop = {}, VideoOverlayClip::MediaKind kind = VideoOverlayClip::MediaKind::video)
{
    VideoOverlayClip clip;
    clip.id = QUuid::createUuid();
    clip.url = QUrl::fromLocalFile(camera().movie);
    clip.mediaKind = kind;
    clip.duration = 10;
    clip.normalizedFrame = QRectF(0.6, 0.6, 0.3, 0.3);
    clip.autoFrameFaceCam = true;
    clip.sourceCropRect = sourceCrop;
    SceneRenderSnapshot s;
    s.trimEnd = 10;
    s.videoOverlays = { clip };
    return s;
}

struct Rendered {
    std::map<std::int64_t, std::optional<QRectF>> crops;
    int searches = 0;
};

// Renders the half-open range from lower to upper with a fresh OverlayFrameSources, so nothing is
// carried over from an earlier call. Every frame in the range gets an entry, even when it has no
// overlay picture, so the tests can use at() without checking first.
Rendered renderCrops(const SceneRenderSnapshot &s, int fps, std::int64_t lower, std::int64_t upper,
    const std::function<std::vector<QRectF>(int)> &script)
{
    const ExportTimeMap map(s);
    const auto times = [map, fps](std::int64_t i) { return map.frameTime(i, fps); };
    OverlayFrameSources::Options options;
    options.faceDetector = [script] { return std::make_unique<ScriptedDetector>(script); };
    OverlayFrameSources sources(s, QSize(640, 360), fps, lower, upper, times, options);
    Rendered out;
    for (std::int64_t n = lower; n < upper; ++n) {
        const OverlayFrames frames = sources.frames(n, times(n));
        out.crops[n] = frames.empty() ? std::nullopt : frames[0].crop;
    }
    out.searches = sources.faceSearches();
    return out;
}

// Notes each counter it is asked about, in order, and the thread that asked.
struct SearchLog {
    // Guards both vectors, which the search thread fills while the test waits. They grow together,
    // one entry each per search, so the same index means the same search.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> counters;
    std::vector<std::thread::id> threads;

    // Waits (generously) until `count` pictures were searched.
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex);
        // Gives up after two minutes and returns false, so a stuck search fails the test instead
        // of hanging it. The predicate is checked before waiting too, so searches logged earlier
        // are not missed.
        return changed.wait_for(lock, std::chrono::minutes(2), [&] { return counters.size() >= count; });
    }
    size_t size()
    {
        std::lock_guard lock(mutex);
        return counters.size();
    }
};

class LoggingDetector final : public media::FaceDetector {
public:
    explicit LoggingDetector(std::shared_ptr<SearchLog> log)
        : m_log(std::move(log))
    {
    }
    std::vector<QRectF> detectFaces(const QImage &picture) override
    {
        {
            // The lock ends before notify_all so that the woken test does not run straight into a
            // held mutex. An unreadable picture is logged as -1, which can't match any frame
            // number the tests expect.
            std::lock_guard lock(m_log->mutex);
            m_log->counters.push_back(ombrix::test::readCounter(picture).value_or(-1));
            m_log->threads.push_back(std::this_thread::get_id());
        }
        m_log->changed.notify_all();
        return {};
    }

private:
    std::shared_ptr<SearchLog> m_log;
};

// Faces count y from the bottom of the picture and crops from the top. The crop is 2.6 times the
// face, here 0.52, and is centred a tenth of the face's height above its middle: x = 0.5 - 0.26 =
// 0.24 and y = 0.5 - 0.02 - 0.26 = 0.22.
const QRectF kFaceA(0.4, 0.4, 0.2, 0.2); // crop (0.24, 0.22, 0.52, 0.52)
const QRectF kFaceB(0.1, 0.5, 0.1, 0.1);

} // namespace

TEST(FaceAutoFraming, TheCropOfAFace)
{
    struct Case {
        const char *what;
        std::optional<QRectF> face;
        std::optional<QRectF> fallback;
        std::optional<QRectF> crop;
    };
    const QRectF fallback(0.1, 0.1, 0.5, 0.5);
    // The large face would need 0.39 x 2.6 = 1.014, more than the picture, so the whole picture is
    // used. The bottom-left face gives x = 0.05 - 0.13 = -0.08 and y = 0.95 - 0.01 - 0.13 = 0.81,
    // which are moved to 0 and 1 - 0.26 = 0.74. A face 0.02 on a side is the smallest size tested
    // that counts; 0.019 leaves the fallback in place.
    for (const Case &c : {
             Case { "the worked example", kFaceA, {}, QRectF(0.24, 0.22, 0.52, 0.52) },
             Case { "a large face: the whole picture", QRectF(0.3, 0.3, 0.39, 0.39), {}, QRectF(0, 0, 1, 1) },
             Case { "bottom-left corner: pushed inside", QRectF(0, 0, 0.1, 0.1), {}, QRectF(0, 0.74, 0.26, 0.26) },
             Case { "top-right corner: pushed inside", QRectF(0.9, 0.9, 0.1, 0.1), {}, QRectF(0.74, 0, 0.26, 0.26) },
             Case { "a tiny face is ignored", QRectF(0.5, 0.5, 0.019, 0.019), fallback, fallback },
             Case { "a small face still counts", QRectF(0.5, 0.5, 0.02, 0.02), {},
                 QRectF(0.51 - 0.026, 1 - 0.52 + 0.01 - 0.002 - 0.026, 0.052, 0.052) },
             Case { "no face: the fallback", {}, fallback, fallback },
             Case { "no face, no fallback: none", {}, {}, {} },
         })
        expectRect(autoFrameCropRect(c.face, c.fallback), c.crop, c.what);

    // The largest face wins; of two equal ones, the first.
    const QRectF first(0.1, 0.1, 0.2, 0.2);
    const QRectF second(0.5, 0.5, 0.2, 0.2);
    expectRect(largestFace({ first, second }), first, "equal");
    expectRect(largestFace({ first, QRectF(0.5, 0.5, 0.3, 0.2) }), QRectF(0.5, 0.5, 0.3, 0.2), "larger");
    EXPECT_FALSE(largestFace({}));

    // Easing runs restart every two seconds, 32 frames early.
    EXPECT_EQ(autoFrameEasingStart(0, 30), 0);
    // At 30 fps a run covers 60 frames. Frames 60 to 119 share the start 60 - 32 = 28, frame 120
    // moves on to 88, and the first run starts at 0 because there is nothing before it.
    EXPECT_EQ(autoFrameEasingStart(59, 30), 0);
    EXPECT_EQ(autoFrameEasingStart(60, 30), 28);
    EXPECT_EQ(autoFrameEasingStart(119, 30), 28);
    EXPECT_EQ(autoFrameEasingStart(120, 30), 88);
}

TEST(MediaFaceAutoFraming, TheCropJumpsToTheFirstFaceEasesAndHoldsWhenTheFaceIsLost)
{
    // No face on frames 0-9, face A on 10, face B on 11-20, none after.
    const auto script = [](int counter) {
        if (counter == 10)
            return std::vector<QRectF> { kFaceA };
        if (counter >= 11 && counter <= 20)
            return std::vector<QRectF> { kFaceB };
        return std::vector<QRectF> {};
    };
    const Rendered r = renderCrops(cameraTake(), 30, 0, 40, script);
    for (std::int64_t n = 0; n < 10; ++n)
        EXPECT_FALSE(r.crops.at(n).has_value()) << n;
    const std::optional<QRectF> a = autoFrameCropRect(kFaceA, {});
    const std::optional<QRectF> b = autoFrameCropRect(kFaceB, {});
    expectRect(r.crops.at(10), a, "first face");
    // Each step covers 18% of the remaining way to the target. Face B's crop starts at x = 0.15 -
    // 0.13 = 0.02, so x goes from 0.24 to 0.24 - 0.18 x 0.22 = 0.2004.
    const QRectF eased(a->x() + 0.18 * (b->x() - a->x()), a->y() + 0.18 * (b->y() - a->y()),
        a->width() + 0.18 * (b->width() - a->width()), a->height() + 0.18 * (b->height() - a->height()));
    expectRect(r.crops.at(11), eased, "one step");
    // Ten steps, for frames 11 to 20, leave about 14% of the distance to B's crop (0.82 to the
    // tenth power). From frame 21 there is neither a face nor a fallback to aim at, so the crop
    // stays exactly where it was.
    std::optional<QRectF> expected = a;
    for (std::int64_t n = 11; n <= 20; ++n)
        expected = easedCrop(expected, b);
    for (std::int64_t n = 21; n < 40; ++n)
        expectRect(r.crops.at(n), expected, "held " + std::to_string(n));

    // With the overlay's own crop, a lost face eases back toward it.
    const QRectF own(0.1, 0.1, 0.8, 0.8);
    const Rendered back = renderCrops(cameraTake(own), 30, 0, 40, script);
    expectRect(back.crops.at(5), own, "before any face");
    expectRect(back.crops.at(21), easedCrop(back.crops.at(20), own), "easing back");
    EXPECT_LT(std::abs(back.crops.at(39)->width() - own.width()), std::abs(back.crops.at(21)->width() - own.width()));
}

TEST(MediaFaceAutoFraming, AWholeRenderAndAReversedSegmentedRenderGiveTheSameCrops)
{
    // The face wanders so the crop keeps easing.
    const auto script = [](int counter) {
        // 7 and 40 share no factor, so 40 frames in a row give 40 different positions between 0.1
        // and 0.5875, with jumps large enough that the easing does not settle. Counter 1, for
        // example, gives 0.1 + 0.5 x 7 / 40 = 0.1875.
        const double x = 0.1 + 0.5 * ((counter * 7) % 40) / 40.0;
        return std::vector<QRectF> { QRectF(x, 0.3, 0.15 + 0.001 * (counter % 13), 0.2) };
    };
    const SceneRenderSnapshot s = cameraTake();
    const Rendered whole = renderCrops(s, 30, 0, 180, script);
    std::map<std::int64_t, std::optional<QRectF>> segmented;
    // The last segment is rendered first, so no segment can lean on the one before it. The crops
    // can still agree because easing starts at a frame fixed by the frame number: the segment from
    // 60 begins easing at frame 28, just as the whole render does for those frames.
    for (std::int64_t lower = 120; lower >= 0; lower -= 60) {
        const Rendered part = renderCrops(s, 30, lower, lower + 60, script);
        segmented.insert(part.crops.begin(), part.crops.end());
    }
    ASSERT_EQ(segmented.size(), whole.crops.size());
    for (const auto &[n, crop] : whole.crops) {
        ASSERT_TRUE(crop.has_value()) << n;
        ASSERT_TRUE(segmented.at(n).has_value()) << n;
        // Compared exactly, without expectRect's tolerance: both renders must do the same steps
        // from the same starting frame, so even a rounding difference would mean that their paths
        // differ.
        EXPECT_EQ(*crop, *segmented.at(n)) << n;
    }
}

TEST(MediaFaceAutoFraming, EachDistinctPictureIsSearchedOnceAndOnlyVideosAreFramed)
{
    const auto script = [](int) { return std::vector<QRectF> { kFaceA }; };
    // 60 fps output of a 30 fps camera: every picture shows twice.
    const Rendered r = renderCrops(cameraTake(), 60, 0, 120, script);
    // 120 output frames at 60 fps last 2 s, which is 60 camera pictures. A search per output frame
    // would count 120.
    EXPECT_EQ(r.searches, 60);

    // An image overlay with auto-framing set keeps its own crop and is never searched.
    QImage still(64, 48, QImage::Format_RGB32);
    still.fill(Qt::gray);
    const QString path = camera().dir.filePath(QStringLiteral("still.png"));
    ASSERT_TRUE(still.save(path));
    SceneRenderSnapshot s = cameraTake(QRectF(0.2, 0.2, 0.5, 0.5), VideoOverlayClip::MediaKind::image);
    // cameraTake set the camera movie's address, so it is replaced by the still picture. The
    // script would report face A for anything it is shown, so an unchanged crop also shows that
    // the detector had no say.
    s.videoOverlays[0].url = QUrl::fromLocalFile(path);
    const Rendered image = renderCrops(s, 30, 0, 10, script);
    EXPECT_EQ(image.searches, 0);
    expectRect(image.crops.at(3), QRectF(0.2, 0.2, 0.5, 0.5), "image");
}

TEST(MediaFaceAutoFraming, TheSearchRunsABoundedWayAheadInFrameOrderOffTheCallersThread)
{
    const SceneRenderSnapshot s = cameraTake();
    const ExportTimeMap map(s);
    const auto times = [map](std::int64_t i) { return map.frameTime(i, 30); };
    const auto log = std::make_shared<SearchLog>();
    OverlayFrameSources::Options options;
    options.faceDetector = [log] { return std::make_unique<LoggingDetector>(log); };
    {
        // Lives in its own block because leaving it joins the search thread. After that the log is
        // complete and its length can be checked exactly.
        OverlayFrameSources sources(s, QSize(640, 360), 30, 0, 300, times, options);
        const OverlayFrames first = sources.frames(0, times(0));
        ASSERT_EQ(first.size(), 1u);
        // Frame 0 and the frames after it, up to the look-ahead; then the thread waits.
        const size_t ahead = 1 + OverlayFrameSources::kSearchAhead;
        ASSERT_TRUE(log->waitFor(ahead));
        for (std::int64_t n = 1; n < 40; ++n)
            ASSERT_EQ(sources.frames(n, times(n)).size(), 1u) << n;
        ASSERT_TRUE(log->waitFor(40 + OverlayFrameSources::kSearchAhead));
    } // joined here
    {
        const std::lock_guard lock(log->mutex);
        // The frames asked for were 0 to 39, so the search may reach frame 39 + kSearchAhead and
        // no further. An exact count catches a search that runs on without a bound as well as one
        // that repeats a picture.
        ASSERT_EQ(log->counters.size(), 40u + OverlayFrameSources::kSearchAhead);
        for (size_t i = 0; i < log->counters.size(); ++i) {
            EXPECT_EQ(log->counters[i], int(i)) << "searched in frame order";
            EXPECT_NE(log->threads[i], std::this_thread::get_id());
        }
    }

    // A frame before the range (and its run's) shows no video and does not wait for one.
    OverlayFrameSources later(s, QSize(640, 360), 30, 120, 180, times, options);
    // The range starts at 120 and its easing run at 88, so frame 10 lies before both and comes
    // back empty. The next line shows that asking for it did not disturb the range itself.
    EXPECT_TRUE(later.frames(10, times(10)).empty());
    EXPECT_EQ(later.frames(120, times(120)).size(), 1u);
}

TEST(MediaFaceAutoFraming, AStopWhileTheSearchWaitsForPicturesEndsTheRenderAsCancelled)
{
    // The caller keeps every frame's pictures, so the search thread soon waits for
    // the decoder's pictures to be let go; the stop ends that wait, whenever it comes.
    const SceneRenderSnapshot s = cameraTake();
    const ExportTimeMap map(s);
    const auto times = [map](std::int64_t i) { return map.frameTime(i, 30); };
    const auto log = std::make_shared<SearchLog>();
    std::stop_source stop;
    OverlayFrameSources::Options options;
    options.livePictures = 2;
    options.stop = stop.get_token();
    options.faceDetector = [log] { return std::make_unique<LoggingDetector>(log); };
    bool cancelled = false;
    std::int64_t reached = -1;
    // The render needs its own thread because it blocks until this one asks it to stop. Sources
    // and kept pictures live and end inside it, and the plain variables cancelled and reached are
    // read after the join.
    std::thread caller([&] {
        OverlayFrameSources sources(s, QSize(640, 360), 30, 0, 300, times, options);
        std::vector<OverlayFrames> kept;
        try {
            for (std::int64_t n = 0; n < 300; ++n) {
                kept.push_back(sources.frames(n, times(n)));
                reached = n;
            }
        } catch (const exporting::ExportError &error) {
            cancelled = error.isCancelled();
        }
    });
    // Three searches show that the render is under way before it is stopped. This is an EXPECT
    // because an ASSERT would return with the thread still joinable, and destroying such a
    // std::thread ends the whole program.
    EXPECT_TRUE(log->waitFor(3));
    stop.request_stop();
    caller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_LT(reached, 299);
}

TEST(MediaFaceDetector, TheCascadeLoadsFindsNoFaceInAFlatFrameAndRunsAt720p)
{
    EXPECT_TRUE(QFile::exists(media::frontalFaceCascadePath())) << media::frontalFaceCascadePath().toStdString();
    const std::unique_ptr<media::FaceDetector> detector = media::makeCascadeFaceDetector();
    ASSERT_TRUE(detector);
    QImage flat(1280, 720, QImage::Format_RGB32);
    flat.fill(QColor(120, 130, 140));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(detector->detectFaces(flat).empty());
    EXPECT_TRUE(detector->detectFaces(ombrix::test::counterFrame(QSize(1280, 720), 42)).empty());
    EXPECT_TRUE(detector->detectFaces(QImage()).empty());
    // The time is recorded with the test's results and not compared with a limit, so a slow
    // machine does not fail the test.
    RecordProperty("milliseconds", int(timer.elapsed()));
}
