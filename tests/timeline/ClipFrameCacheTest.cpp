/*
 * Checks how decoded clip pictures are cached and how a clip is cut into tiles. Most cache tests
 * swap the real decoder for a gated one, so that requests pile up in a known state until release()
 * lets decoding go on; settle() then waits for the workers and lets completions arrive. Each gate
 * is declared before its cache, because the extractor keeps the gate's address while workers may
 * still run. The last test joins both parts and decodes a real movie.
 */
#include "editor/canvas/ClipFrameCache.h"
#include "editor/canvas/ClipFrameStrip.h"

#include "MediaFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

// An extractor that holds every decoding until the test opens it, and counts them.
struct GatedExtractor {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> calls { 0 };
    std::atomic<bool> fail { false };

    ClipFrameCache::Extractor function()
    {
        return [this](const QString &, double, QSize maxSize, std::stop_token stop) {
            // Counted before the wait, so a test can see how many workers are held at the gate.
            ++calls;
            std::unique_lock lock(mutex);
            opened.wait(lock, [&] { return open || stop.stop_requested(); });
            // Read after the wait, so the value at the time the gate opens decides. A null image
            // stands for a failed decoding.
            if (fail)
                return QImage();
            QImage image(maxSize, QImage::Format_RGB32);
            image.fill(Qt::red);
            return image;
        };
    }
    void release()
    {
        {
            // Changed under the mutex so that a worker between testing the condition and going to
            // sleep cannot miss the wake-up. The gate stays open, and later decodings pass
            // straight through.
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

// Brings the cache to rest. Waiting for the workers alone is not enough, since completions arrive
// through this thread's event loop.
void settle(ClipFrameCache &cache)
{
    cache.waitForWorkers();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

// Times round to the nearest tenth and widths to the nearest multiple of 20: 1.04 s becomes 10 and
// 1.05 s becomes 11, while width 49 (2.45) becomes 2. Negative times land in bucket 0.
TEST(ClipFrameCache, KeysBucketTimesToTenthsAndWidthsToTwentyPoints)
{
    const struct {
        double seconds;
        double width;
        qint64 bucket;
        qint64 widthBucket;
    } cases[] = {
        { 1.04, 30, 10, 2 },
        { 0.96, 49, 10, 2 },
        { 1.05, 29, 11, 1 },
        { -3, 50, 0, 3 }, // 2.5 rounds away from zero
        { 0, 0, 0, 0 },
    };
    for (const auto &c : cases) {
        const ClipFrameKey key = ClipFrameCache::keyFor(QStringLiteral("/a.mp4"), c.seconds, c.width);
        EXPECT_EQ(key.bucket, c.bucket) << c.seconds;
        EXPECT_EQ(key.widthBucket, c.widthBucket) << c.width;
    }
    // The scale counts as at least 2 and the result is no smaller than 40 × 28: 10 × 10 at scale 1
    // would give 20 × 20 and is raised, while 50 × 28 gives 100 × 56.
    EXPECT_EQ(ClipFrameCache::extractionSize(QSizeF(10, 10), 1), QSize(40, 28));
    EXPECT_EQ(ClipFrameCache::extractionSize(QSizeF(50, 28), 1), QSize(100, 56));
    EXPECT_EQ(ClipFrameCache::extractionSize(QSizeF(50, 28), 3), QSize(150, 84));
}

TEST(ClipFrameCache, RequestsInFlightShareOneDecodingAndAFailureIsTriedAgain)
{
    GatedExtractor gate;
    ClipFrameCache cache(ClipFrameCache::kDefaultBudgetBytes, gate.function());
    QObject receiver;
    int first = 0;
    int second = 0;
    // Same key: the height takes no part.
    EXPECT_FALSE(
        cache.request(QStringLiteral("/a.mp4"), 1.04, QSizeF(30, 20), 1, &receiver, [&](const QPixmap &) { ++first; }));
    EXPECT_FALSE(cache.request(
        QStringLiteral("/a.mp4"), 0.96, QSizeF(49, 40), 1, &receiver, [&](const QPixmap &) { ++second; }));
    // Both asks fall on bucket 10 and width bucket 2, so one pending entry serves the two
    // completions.
    EXPECT_EQ(cache.pendingCount(), 1);
    gate.release();
    settle(cache);
    EXPECT_EQ(gate.calls, 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1); // the waiting request is answered too

    // A hit answers at once without its completion.
    int third = 0;
    const std::optional<QPixmap> hit
        = cache.request(QStringLiteral("/a.mp4"), 1.0, QSizeF(40, 10), 1, &receiver, [&](const QPixmap &) { ++third; });
    ASSERT_TRUE(hit);
    EXPECT_FALSE(hit->isNull());
    EXPECT_EQ(third, 0);
    EXPECT_EQ(gate.calls, 1);

    // A failure keeps nothing and delivers nothing; the next ask decodes again.
    gate.fail = true;
    int failed = 0;
    EXPECT_FALSE(
        cache.request(QStringLiteral("/b.mp4"), 2, QSizeF(40, 20), 1, &receiver, [&](const QPixmap &) { ++failed; }));
    settle(cache);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(cache.pendingCount(), 0);
    gate.fail = false;
    EXPECT_FALSE(
        cache.request(QStringLiteral("/b.mp4"), 2, QSizeF(40, 20), 1, &receiver, [&](const QPixmap &) { ++failed; }));
    settle(cache);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(gate.calls, 3);
}

TEST(ClipFrameCache, ACompletionOfAReceiverThatIsGoneDoesNotRun)
{
    GatedExtractor gate;
    ClipFrameCache cache(ClipFrameCache::kDefaultBudgetBytes, gate.function());
    int calls = 0;
    {
        // The receiver dies while the gate still holds the decoding, so the completion cannot have
        // run earlier. The picture is stored all the same.
        QObject receiver;
        cache.request(QStringLiteral("/a.mp4"), 1, QSizeF(40, 20), 1, &receiver, [&](const QPixmap &) { ++calls; });
    }
    gate.release();
    settle(cache);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(cache.storedCount(), 1);
}

TEST(ClipFrameCache, TheByteBudgetEvictsTheLeastRecentlyUsed)
{
    GatedExtractor gate;
    gate.release();
    // Each picture is 40 × 28 × 4 = 4480 bytes; three fit.
    ClipFrameCache cache(3 * 4480, gate.function());
    QObject receiver;
    const auto ask = [&](double seconds) {
        return cache.request(QStringLiteral("/a.mp4"), seconds, QSizeF(10, 10), 1, &receiver, {});
    };
    // Settling after each ask fixes the order of use as 1, 2, 3.
    for (const double t : { 1.0, 2.0, 3.0 }) {
        ask(t);
        settle(cache);
    }
    EXPECT_EQ(cache.storedBytes(), 3 * 4480);
    EXPECT_TRUE(ask(1.0)); // 1 s is now the most recently used
    // A fourth picture makes 17920 bytes against a budget of 13440, so one has to go: 2 s, since
    // the hit has just refreshed 1 s.
    ask(4.0);
    settle(cache);
    EXPECT_EQ(cache.storedCount(), 3);
    EXPECT_FALSE(cache.contains(ClipFrameCache::keyFor(QStringLiteral("/a.mp4"), 2.0, 10)));
    EXPECT_TRUE(cache.contains(ClipFrameCache::keyFor(QStringLiteral("/a.mp4"), 1.0, 10)));
    // The evicted key decodes again.
    const int before = gate.calls;
    EXPECT_FALSE(ask(2.0));
    settle(cache);
    EXPECT_EQ(gate.calls, before + 1);
    EXPECT_TRUE(ask(2.0));
}

TEST(ClipFrameCache, QueuedRequestsThatScrolledAwayAreDropped)
{
    GatedExtractor gate;
    ClipFrameCache cache(ClipFrameCache::kDefaultBudgetBytes, gate.function());
    QObject strip;
    QObject other;
    std::vector<int> delivered;
    for (int i = 0; i < 6; ++i) {
        cache.request(QStringLiteral("/a.mp4"), i * 10.0, QSizeF(40, 20), 1, i == 5 ? &other : &strip,
            [&delivered, i](const QPixmap &) { delivered.push_back(i); });
    }
    // Two are being decoded; four wait in the queue.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.calls == 2; }, 2000));
    ASSERT_EQ(cache.queuedCount(), 4);
    const ClipFrameKey wanted = ClipFrameCache::keyFor(QStringLiteral("/a.mp4"), 30, 40);
    // Dropping touches only what is still queued for this receiver and is not in the wanted list:
    // of keys 2 to 5, 2 and 4 go. Keys 0 and 1 are already decoding and are delivered though not
    // listed.
    cache.dropQueued(&strip, { wanted });
    // Key 5 is another receiver's; key 3 is still on screen.
    EXPECT_EQ(cache.queuedCount(), 2);
    gate.release();
    settle(cache);
    // Decodings that run side by side may finish in either order.
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, (std::vector<int> { 0, 1, 3, 5 }));
    // A dropped key is asked again as new.
    int again = 0;
    EXPECT_FALSE(
        cache.request(QStringLiteral("/a.mp4"), 20, QSizeF(40, 20), 1, &strip, [&](const QPixmap &) { ++again; }));
    settle(cache);
    EXPECT_EQ(again, 1);
}

TEST(ClipFrameStrip, TilesFollowTheAspectAndTheSpan)
{
    // A tile would be 30 × 16/9 = 53.3 wide; 100 / 53.3 = 1.9 rounds up to two tiles, which share
    // the width equally. Each shows the time at its middle.
    const ClipFrameStrip wide = ClipFrameStrip::tile(100, 30, 16.0 / 9.0, 0, 10);
    EXPECT_EQ(wide.count, 2);
    EXPECT_DOUBLE_EQ(wide.tileWidth(), 50);
    EXPECT_DOUBLE_EQ(wide.timeOf(0), 2.5);
    EXPECT_DOUBLE_EQ(wide.timeOf(1), 7.5);
    // The aspect alone would give tiles 15 wide; they are held to at least 20, hence five.
    const ClipFrameStrip tall = ClipFrameStrip::tile(100, 30, 0.5, 0, 10);
    EXPECT_EQ(tall.count, 5);
    EXPECT_DOUBLE_EQ(tall.tileWidth(), 20);
    const ClipFrameStrip empty = ClipFrameStrip::tile(0, 30, 16.0 / 9.0, 0, 10);
    EXPECT_EQ(empty.count, 1);
    EXPECT_DOUBLE_EQ(empty.tileWidth(), 0);
    // An empty span counts as 0.01 s, so its middle is 4.005.
    const ClipFrameStrip instant = ClipFrameStrip::tile(20, 30, 16.0 / 9.0, 4, 4);
    EXPECT_EQ(instant.count, 1);
    EXPECT_DOUBLE_EQ(instant.timeOf(0), 4.005);
    // The tiles meeting a stretch of the strip.
    const ClipFrameStrip many = ClipFrameStrip::tile(1000, 28, 16.0 / 9.0, 0, 100);
    // 1000 / 49.8 = 20.1 rounds up to 21 tiles of 47.6 each. Position 100 lies in tile 2 (95.2 to
    // 142.9), and positions beyond either end give the first or last tile.
    EXPECT_EQ(many.count, 21);
    EXPECT_EQ(many.firstMeeting(-5), 0);
    EXPECT_EQ(many.firstMeeting(100), 2);
    EXPECT_EQ(many.lastMeeting(100), 2);
    EXPECT_EQ(many.lastMeeting(5000), 20);
}

TEST(MediaClipFrameCache, ACounterMoviesTilesShowTheirTimes)
{
    // 6 s at 30 fps with a keyframe every second: some tiles answer from a keyframe.
    const test::CounterMovieFile &movie = test::sharedSilentCounterMovie(QSize(320, 180), 180, 30);
    ClipFrameCache cache;
    QObject receiver;
    // The natural tile width is 99.6, so 600 takes seven tiles, with times from about 0.86 s to
    // 5.14 s, inside the movie.
    const ClipFrameStrip strip = ClipFrameStrip::tile(600, 56, 16.0 / 9.0, 0.5, 5.5);
    std::vector<std::optional<QPixmap>> pictures(size_t(strip.count));
    for (int i = 0; i < strip.count; ++i) {
        cache.request(movie.movie, strip.timeOf(i), QSizeF(strip.tileWidth(), strip.height), 1, &receiver,
            [&pictures, i](const QPixmap &picture) { pictures[size_t(i)] = picture; });
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return std::all_of(pictures.begin(), pictures.end(), [](const auto &p) { return p.has_value(); }); },
        20000));
    for (int i = 0; i < strip.count; ++i) {
        ASSERT_TRUE(pictures[size_t(i)]) << i;
        const QImage image = pictures[size_t(i)]->toImage();
        // At scale 1 a picture is decoded at up to twice the tile's height.
        EXPECT_LE(image.height(), 2 * 56);
        const std::optional<int> counter = test::readCounter(image);
        ASSERT_TRUE(counter) << i;
        // Within the 0.25 s tolerance of the tile's time (and a frame of rounding).
        EXPECT_NEAR(*counter / 30.0, strip.timeOf(i), 0.25 + 1.0 / 30) << i;
    }
    // A file that is not a movie leaves its tile to the placeholder.
    int calls = 0;
    cache.request(
        QStringLiteral("/nonexistent/screen.mp4"), 1, QSizeF(50, 28), 1, &receiver, [&](const QPixmap &) { ++calls; });
    settle(cache);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(cache.pendingCount(), 0);
}
