/*
 * Exercises the picker thumbnails from the size calculation up to the asynchronous loader. A
 * source becomes a pixel size, the size limits one captured frame, and the image lands in a
 * bounded cache that the loader reads and fills. The loader is driven through a grab function the
 * test supplies, so the test decides when each grab ends and can check the limit of two at once,
 * the newest-first queue and the refresh of stored pictures. The source builders at the top give
 * ids of the form "display:N", which the expectations rely on.
 */
#include "capture/SourceThumbnails.h"

#include "foundation/Async.h"
#include "platform/fake/FakeScreenCapture.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>

#include "TempHome.h"

using namespace ombrix;
using capture::SourceThumbnailCache;
using capture::SourceThumbnailLoader;
using capture::thumbnailRequestSize;
using recording::RecordingSource;

namespace {

RecordingSource displaySource(quint32 id, int width = 1920, int height = 1080)
{
    recording::DisplaySource d;
    d.id = id;
    d.width = width;
    d.height = height;
    d.platformDisplay.id = id;
    d.platformDisplay.nativeGeometry = QRect(0, 0, width, height);
    return d;
}

// Width and height have no defaults because the cases pass odd shapes, including zero, and both
// the source and its native geometry carry the same numbers.
RecordingSource windowSource(quint32 id, int width, int height)
{
    recording::WindowSource w;
    w.id = id;
    w.width = width;
    w.height = height;
    w.platformWindow.id = id;
    w.platformWindow.nativeGeometry = QRect(0, 0, width, height);
    return w;
}

} // namespace

TEST(SourceThumbnailSize, KeepsTheAspectWithinTheWidth)
{
    struct Case {
        RecordingSource source;
        QSize expected;
    };
    // Only the display's geometry is filled in, so the expected size can come from nowhere else.
    recording::ApplicationSource app;
    app.id = 7;
    app.platformDisplay.nativeGeometry = QRect(0, 0, 2880, 1800);
    // Heights are cut, not rounded: 360 * 1964 / 3024 is 233.8 and gives 233. A 200 pixel source
    // stays at 200, as nothing is enlarged.
    const QList<Case> cases = {
        { displaySource(1, 3024, 1964), QSize(360, 233) }, { windowSource(2, 1, 0), QSize(2, 2) },
        { windowSource(3, 200, 100), QSize(200, 100) },
        { windowSource(4, 4000, 10), QSize(360, 2) }, // aspect capped, height at least 2
        { displaySource(5, 1000, 0), QSize(360, 2) }, // height raised to 1: aspect 1000
        { RecordingSource(app), QSize(360, 225) }, // an application: its display's pixels
    };
    for (const Case &c : cases)
        EXPECT_EQ(thumbnailRequestSize(capture::thumbnailSourceSize(c.source), 360), c.expected)
            << c.source.id().toStdString();
    EXPECT_TRUE(thumbnailRequestSize(QSize(0, 100), 360).isEmpty());
}

TEST(SourceThumbnailCache, EvictsTheOldestBeyondTwoHundred)
{
    SourceThumbnailCache cache;
    QImage image(4, 4, QImage::Format_RGB32);
    // Fills the cache through the constant while the checks below use the literal 200, so a
    // changed capacity fails here.
    for (int i = 0; i < SourceThumbnailCache::kCapacity; ++i)
        cache.insert(QStringLiteral("display:%1").arg(i), image);
    cache.insert(QStringLiteral("display:0"), image); // a refresh keeps its place
    EXPECT_EQ(cache.size(), 200);
    // The 201st id pushes out display:0 although it was stored again just before: age counts from
    // the first insert, not the latest.
    cache.insert(QStringLiteral("display:200"), image);
    EXPECT_EQ(cache.size(), 200);
    EXPECT_FALSE(cache.contains(QStringLiteral("display:0")));
    EXPECT_TRUE(cache.contains(QStringLiteral("display:1")));
    EXPECT_TRUE(cache.contains(QStringLiteral("display:200")));
}

TEST(SourceThumbnailGrab, ScalesOneFrameOfTheFakeCapture)
{
    platform::FakeScreenCapture capture;
    const auto image = capture::grabSourceThumbnail(capture, displaySource(9, 3024, 1964), 360);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(360, 233));
    // Stops the test here if no request was made, since first() on an empty list is invalid.
    ASSERT_EQ(capture.requests().size(), 1);
    EXPECT_FALSE(capture.requests().first().options.drawCursor);
    EXPECT_FALSE(capture::grabSourceThumbnail(capture, windowSource(3, 0, 0), 0));
}

TEST(SourceThumbnailLoader, TwoGrabsAtATimeAndOnePerSource)
{
    // Grabs block until released, so the test sees what runs at once.
    QSemaphore release;
    // Guards the list and both counters, which the grabs change on other threads.
    QMutex mutex;
    QList<QString> grabbed;
    int running = 0;
    int mostAtOnce = 0;
    SourceThumbnailCache cache;
    SourceThumbnailLoader loader(
        [&](const RecordingSource &source, qreal) -> std::optional<QImage> {
            {
                // The inner scope drops the lock before the grab blocks. Held across acquire(), it
                // would keep the second grab from counting itself, and the wait for two running
                // grabs would never succeed.
                QMutexLocker lock(&mutex);
                grabbed << source.id();
                mostAtOnce = std::max(mostAtOnce, ++running);
            }
            release.acquire();
            QMutexLocker lock(&mutex);
            --running;
            if (source.id() == QLatin1String("display:4"))
                return std::nullopt;
            return QImage(8, 8, QImage::Format_RGB32);
        },
        cache);
    QList<QString> ready;
    QList<QString> failed;
    QObject::connect(
        &loader, &SourceThumbnailLoader::thumbnailReady, [&](const QString &id, const QImage &) { ready << id; });
    QObject::connect(&loader, &SourceThumbnailLoader::thumbnailFailed, [&](const QString &id) { failed << id; });

    // 1 and 2 start, 3 and 4 queue, and the repeated 1 joins its running grab. Nothing is stored
    // yet, so each request returns false.
    for (quint32 id : { 1u, 2u, 3u, 1u, 4u })
        EXPECT_FALSE(loader.request(displaySource(id), 360));
    EXPECT_EQ(loader.inFlight(), 2);
    EXPECT_EQ(loader.queued(), 2) << "the second ask for display 1 waits for the grab in flight";
    EXPECT_TRUE(loader.isLoading(QStringLiteral("display:3")));
    ASSERT_TRUE(test::waitUntil([&] {
        QMutexLocker lock(&mutex);
        return running == 2;
    }));
    // One grab ends: the newest queued ask takes its place.
    release.release(1);
    ASSERT_TRUE(test::waitUntil([&] {
        QMutexLocker lock(&mutex);
        return grabbed.size() == 3;
    }));
    {
        QMutexLocker lock(&mutex);
        EXPECT_EQ(grabbed.last(), QStringLiteral("display:4"));
    }
    // More permits than the three grabs left need, so the later refresh of display 2 doesn't
    // block.
    release.release(10);
    ASSERT_TRUE(test::waitUntil([&] { return ready.size() + failed.size() == 4; }));
    EXPECT_EQ(mostAtOnce, 2);
    EXPECT_EQ(grabbed.count(QStringLiteral("display:1")), 1);
    EXPECT_EQ(failed, QList<QString> { QStringLiteral("display:4") });
    // Skips the first two entries, because displays 1 and 2 start together and may be recorded in
    // either order.
    EXPECT_EQ(grabbed.mid(2), (QList<QString> { QStringLiteral("display:4"), QStringLiteral("display:3") }));
    // Stored now: answered at once, while a new picture is taken behind it (the screen
    // may have changed since); a second ask meanwhile starts no second grab.
    const int readyBefore = int(ready.size());
    EXPECT_TRUE(loader.request(displaySource(2), 360));
    EXPECT_TRUE(loader.request(displaySource(2), 360));
    EXPECT_EQ(loader.inFlight() + loader.queued(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return ready.size() == readyBefore + 1; }));
    EXPECT_EQ(ready.last(), QStringLiteral("display:2"));
    EXPECT_EQ(grabbed.count(QStringLiteral("display:2")), 2);
}
