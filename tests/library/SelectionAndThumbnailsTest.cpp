/*
 * Checks the store that holds the selected take and the cache that hands out poster images. Most
 * cache cases swap in an extractor that blocks on a semaphore, so a test can look at the loading
 * state and add or drop views before it lets the work finish. The last case runs the real
 * extractor on movies written to a temporary home and reads a frame counter out of the picture.
 */
#include "library/RecordingSelectionStore.h"
#include "library/RecordingThumbnailCache.h"

#include "LibraryTestSupport.h"
#include "MediaFixtures.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <atomic>

namespace ombrix::library::test {

// The signal reports writes, not changes: two selects of one record count 2 and clearing makes 3,
// so a listener must cope with an unchanged value.
TEST(RecordingSelectionStoreTest, EveryWriteIsAnnounced)
{
    RecordingSelectionStore store;
    EXPECT_FALSE(store.selectedRecording().has_value());
    QSignalSpy changed(&store, &RecordingSelectionStore::selectedRecordingChanged);
    const RecordingMeta meta = take(utc(2024, 1, 1, 0, 0, 0), QStringLiteral("A"));
    store.select(meta);
    store.select(meta); // the same record again is still a write
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(store.selectedRecording(), meta);
    // The Qt property carries the same value.
    EXPECT_EQ(store.property("selectedRecording").value<std::optional<RecordingMeta>>(), meta);
    store.clearSelection();
    EXPECT_EQ(changed.count(), 3);
    EXPECT_FALSE(store.selectedRecording().has_value());
}

// An extractor that counts its calls and waits until the test lets it finish.
class ThumbnailCacheTest : public ::testing::Test {
protected:
    // These members stand before the cache because its options take the pool's address and its
    // extractor uses the others through this. Members are destroyed in reverse order, so the cache
    // goes first.
    QThreadPool pool;
    QSemaphore release;
    // Shared between the extractor's worker thread and the test thread, hence atomic.
    std::atomic<int> extractions { 0 };
    std::atomic<bool> failing { false };
    // An extraction is counted before it blocks and uses up one permit. The failing flag is read
    // after the permit is taken, so its value at release time decides the outcome.
    RecordingThumbnailCache cache { RecordingThumbnailCacheOptions { [this](const QString &) {
                                                                        ++extractions;
                                                                        release.acquire();
                                                                        if (failing)
                                                                            throw std::runtime_error("unreadable");
                                                                        QImage image(32, 20, QImage::Format_RGB32);
                                                                        image.fill(Qt::red);
                                                                        return image;
                                                                    },
        &pool } };

    ~ThumbnailCacheTest() override
    {
        // A test that stops early may leave a worker blocked in acquire, and waitForDone would
        // then hang. The spare permits let such workers end while the members they use still
        // exist.
        release.release(100);
        pool.waitForDone();
    }
};

TEST_F(ThumbnailCacheTest, TwoViewsOfOneTakeShareOneExtraction)
{
    const QString video = QStringLiteral("/library/A/screen.mp4");
    QObject first;
    QObject second;
    int firstCalls = 0;
    int secondCalls = 0;
    // False means that no cached poster was there and the callback has to wait. The second request
    // spells the same file with a detour through "..", so it must join the first extraction
    // instead of starting another.
    EXPECT_FALSE(cache.requestPoster(video, &first, [&](const QImage &) { ++firstCalls; }));
    EXPECT_FALSE(cache.requestPoster(
        QStringLiteral("/library/A/../A/screen.mp4"), &second, [&](const QImage &) { ++secondCalls; }));
    EXPECT_TRUE(cache.isLoading(video));
    // The spy is attached while the extractor is still blocked, so the signal cannot slip by
    // before it listens.
    QSignalSpy ready(&cache, &RecordingThumbnailCache::posterReady);
    release.release();
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return ready.count() == 1; }));
    EXPECT_EQ(extractions, 1);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 1); // waiting views are all told
    EXPECT_FALSE(cache.isLoading(video));
    ASSERT_TRUE(cache.cachedPoster(video).has_value());
    EXPECT_EQ(cache.cachedPoster(video)->size(), QSize(32, 20));

    // A later view gets the cached poster at once, without a new extraction.
    QImage shown;
    // On a cache hit the callback runs before requestPoster returns, which is why the next line
    // checks the image without waiting.
    EXPECT_TRUE(cache.requestPoster(video, nullptr, [&](const QImage &poster) { shown = poster; }));
    EXPECT_FALSE(shown.isNull());
    EXPECT_EQ(extractions, 1);
}

TEST_F(ThumbnailCacheTest, FailureCachesNothingAndTheNextRequestTriesAgain)
{
    const QString video = QStringLiteral("/library/B/screen.mp4");
    failing = true;
    int calls = 0;
    {
        // The view dies while its extraction is still blocked; the loading state must end all the
        // same.
        QObject gone;
        cache.requestPoster(video, &gone, [&](const QImage &) { ++calls; });
    }
    release.release();
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return !cache.isLoading(video); }));
    EXPECT_FALSE(cache.cachedPoster(video).has_value());

    failing = false;
    QObject view;
    cache.requestPoster(video, &view, [&](const QImage &) { ++calls; });
    {
        QObject closedMeanwhile; // a view that went away is not called
        // Adding 100 makes a wrong call stand out: the total must be 1, from the living view. Both
        // requests share one extraction, which with the failed one gives 2.
        cache.requestPoster(video, &closedMeanwhile, [&](const QImage &) { calls += 100; });
    }
    release.release();
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return cache.cachedPoster(video).has_value(); }));
    EXPECT_EQ(extractions, 2);
    EXPECT_EQ(calls, 1);
}

TEST(MediaThumbnailPosterTest, PosterIsUprightHalfASecondInAndFitted)
{
    ombrix::test::TempHome home;
    ombrix::test::MovieSpec spec;
    spec.size = QSize(360, 640); // portrait as shown, stored turned
    spec.displayTransform.clockwiseDegrees = 90;
    spec.frames = 30;
    spec.toneHz = 0;
    const QString portrait = home.path() + QStringLiteral("/portrait.mp4");
    ombrix::test::writeCounterMovie(portrait, spec);
    const QImage poster = RecordingThumbnailCache::extractPoster(portrait);
    // Fitted to a height of 200, 360 x 640 shrinks by 0.3125 to a width of 112.5, expected as 113.
    // The landscape movie below is halved to 320 x 180 instead.
    EXPECT_EQ(poster.size(), QSize(113, 200));
    EXPECT_EQ(ombrix::test::readCounter(poster), 15); // the frame at 0.5 s, readable only upright

    // The frame count and the tone setting carry over from the portrait movie; only the size and
    // the turn are reset.
    spec.size = QSize(640, 360);
    spec.displayTransform = {};
    const QString landscape = home.path() + QStringLiteral("/landscape.mp4");
    ombrix::test::writeCounterMovie(landscape, spec);
    EXPECT_EQ(RecordingThumbnailCache::extractPoster(landscape).size(), QSize(320, 180));

    // Through the shared pool with the real extractor; an unreadable file gives nothing.
    RecordingThumbnailCache cache;
    QImage shown;
    cache.requestPoster(landscape, nullptr, [&](const QImage &image) { shown = image; });
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return !shown.isNull(); }, 20000));
    EXPECT_EQ(ombrix::test::readCounter(shown), 15);
    const QString broken = home.path() + QStringLiteral("/broken.mp4");
    writeFile(broken, "not a movie");
    cache.requestPoster(broken, nullptr, [](const QImage &) { FAIL() << "no poster expected"; });
    // A failed extraction runs no callback, so the wait is for the loading state to end.
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return !cache.isLoading(broken); }, 20000));
    EXPECT_FALSE(cache.cachedPoster(broken).has_value());
}

} // namespace ombrix::library::test
