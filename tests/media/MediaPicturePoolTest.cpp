#include "media/PicturePool.h"

#include "ProcessMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

using namespace ombrix;

namespace {

using ombrix::test::isMapped;

// 64 × 32 pictures of 32-bit pixels: 8 KiB, whole pages.
constexpr QSize kSmall(64, 32);
constexpr std::int64_t kSmallBytes = 64 * 4 * 32;

QImage picture(media::PicturePool &pool, QSize size = kSmall)
{
    return pool.acquire(size, QImage::Format_RGB32);
}

} // namespace

TEST(MediaPicturePool, aMappedPoolNeverWaitsAndKeepsItsBuffersWithinItsBound)
{
    auto pool = media::PicturePool::createMapped(3 * kSmallBytes);
    EXPECT_EQ(pool->capacity(), 0);
    std::vector<QImage> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(picture(*pool));
    EXPECT_EQ(pool->keptBytes(), 3 * kSmallBytes);

    // Holders that keep every picture (a cache, a canvas) hold up nobody: beyond the
    // bound a picture gets a buffer of its own, on this thread and on any other.
    held.push_back(picture(*pool));
    std::thread other([&] { held.push_back(picture(*pool)); });
    other.join();
    EXPECT_EQ(pool->live(), 5);
    EXPECT_EQ(pool->keptBytes(), 3 * kSmallBytes);
    EXPECT_EQ(pool->unkeptBytes(), 2 * kSmallBytes);

    // Every picture is writable to its end.
    for (QImage &image : held)
        image.fill(Qt::red);

    // A buffer beyond the bound goes back to the system with its picture; one within
    // it serves the next picture.
    const uchar *beyond = held.back().constBits();
    const uchar *within = held.front().constBits();
    held.pop_back();
    EXPECT_FALSE(isMapped(beyond));
    EXPECT_EQ(pool->unkeptBytes(), kSmallBytes);
    held.erase(held.begin());
    EXPECT_TRUE(isMapped(within));
    held.push_back(picture(*pool));
    EXPECT_EQ(held.back().constBits(), within);
    EXPECT_EQ(pool->keptBytes(), 3 * kSmallBytes);
}

TEST(MediaPicturePool, aMappedPoolFitsFreeBuffersToSizesAndLetsGoOfEverythingWhenItGoes)
{
    auto pool = media::PicturePool::createMapped(8 * kSmallBytes);
    const QSize large(128, 32); // twice a small picture
    std::optional<QImage> first = picture(*pool, large);
    const uchar *largeBuffer = first->constBits();
    first.reset();

    // A free buffer serves a picture that needs at least half of it, none smaller.
    std::optional<QImage> tiny = picture(*pool, QSize(16, 16));
    EXPECT_NE(tiny->constBits(), largeBuffer);
    QImage half = picture(*pool, kSmall);
    EXPECT_EQ(half.constBits(), largeBuffer);

    // Free buffers of another size make room once the bound needs it.
    const uchar *tinyBuffer = tiny->constBits();
    tiny.reset();
    std::vector<QImage> held { picture(*pool, large), picture(*pool, large) };
    EXPECT_TRUE(isMapped(tinyBuffer));
    held.push_back(picture(*pool, large));
    EXPECT_FALSE(isMapped(tinyBuffer));
    EXPECT_EQ(pool->keptBytes(), 8 * kSmallBytes);
    EXPECT_EQ(pool->unkeptBytes(), 0);

    // The pool's last holder goes before its pictures: they stay valid and writable,
    // and once the last of them is gone every buffer is unmapped.
    const uchar *heldBuffer = held.front().constBits();
    pool.reset();
    held.front().fill(Qt::blue);
    EXPECT_EQ(held.front().constBits(), heldBuffer) << "the only holder writes into the pooled buffer";
    EXPECT_EQ(held.front().pixel(127, 31), qRgb(0, 0, 255));
    held.clear();
    EXPECT_TRUE(isMapped(heldBuffer)) << "free in the pool, which lives on with its last picture";
    half = QImage();
    EXPECT_FALSE(isMapped(heldBuffer));
    EXPECT_FALSE(isMapped(largeBuffer));
}
