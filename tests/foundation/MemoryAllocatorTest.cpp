// With the process's malloc thresholds fixed, a large block freed goes back to the
// system whichever thread made or freed it, and a thread's arena gives back its free
// top: even after malloc has seen large blocks come and go (which, left to itself,
// raises its thresholds to their size and keeps such blocks in the threads' arenas).
#include "foundation/MemoryAllocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <malloc.h>
#include <string>
#include <thread>
#include <vector>

using namespace ombrix;

namespace {

// Bytes malloc holds from the system: its arenas' heaps and its own mappings.
long long mallocHeld()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.arena + info.hblkhd);
}

// Writes every page of the block, as a frame buffer is written, and keeps the
// compiler from dropping the block.
void touch(void *block, std::size_t bytes)
{
    std::memset(block, 0x5a, bytes);
    asm volatile("" : : "r"(block) : "memory");
}

void *allocate(std::size_t bytes)
{
    void *block = std::malloc(bytes);
    if (block)
        touch(block, bytes);
    return block;
}

} // namespace

TEST(MemoryAllocator, BlocksFreedOnAnyThreadGoBackToTheSystem)
{
    configureMemoryAllocator();
    constexpr std::size_t kMiB = 1024 * 1024;
    const long long before = mallocHeld();
    // What a closed decoder freed: a block as large as three frames of 1080p, which
    // would raise a moving threshold above every block that follows.
    std::thread([] { std::free(allocate(24 * kMiB)); }).join();

    struct Case {
        const char *name;
        std::size_t blockBytes;
        int blocks;
        bool freedOnAnotherThread;
    };
    const Case cases[] = {
        { "a frame buffer, freed by the thread that made it", 3 * kMiB, 1, false },
        { "a frame buffer, freed by another thread", 3 * kMiB, 1, true },
        { "codec tables, freed by the thread that made them", 512 * 1024, 8, false },
        { "small blocks filling an arena's top", 16 * 1024, 512, false },
    };
    for (const Case &c : cases) {
        // The list of blocks comes from this thread, so that it pins nothing in the
        // arena of the thread that makes the blocks.
        std::vector<void *> blocks;
        blocks.reserve(std::size_t(c.blocks));
        std::thread([&] {
            for (int i = 0; i < c.blocks; ++i)
                blocks.push_back(allocate(c.blockBytes));
            if (!c.freedOnAnotherThread) {
                for (void *block : blocks)
                    std::free(block);
                blocks.clear();
            }
        }).join();
        for (void *block : blocks)
            std::free(block);
        const long long kept = mallocHeld() - before;
        const auto made = static_cast<long long>(c.blockBytes) * c.blocks;
        // An arena keeps up to its trim threshold free at its top, and its bins some
        // pages: never the blocks themselves.
        EXPECT_LT(kept, static_cast<long long>(kMallocTrimThreshold + 256 * 1024))
            << c.name << ": " << made / 1024 << " KiB made, " << kept / 1024 << " KiB still held";
    }
}

// Threads decoding at once share a few arenas, so that what one player's threads freed
// is where the next one's threads allocate, whichever arena each of them lands in.
TEST(MemoryAllocator, ThreadsAllocatingAtOnceShareAFewArenas)
{
    configureMemoryAllocator();
    constexpr int kThreads = 12;
    std::latch allocated(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            // Above the threads' own caches of small blocks: it comes from an arena.
            void *block = allocate(64 * 1024);
            allocated.arrive_and_wait();
            std::free(block);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    char *report = nullptr;
    std::size_t reportBytes = 0;
    FILE *stream = open_memstream(&report, &reportBytes);
    ASSERT_NE(stream, nullptr);
    malloc_info(0, stream);
    std::fclose(stream);
    const std::string info(report, reportBytes);
    std::free(report);
    int arenas = 0;
    for (std::size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1))
        ++arenas;
    EXPECT_LE(arenas, kMallocArenas + 1) << "the main arena and " << arenas - 1 << " others";
}
