#pragma once

#include <cstddef>

namespace ombrix {

// Blocks of this size and more are mapped on their own and unmapped when freed, on
// whichever thread frees them.
inline constexpr std::size_t kMallocMapThreshold = 128 * 1024;
// A thread's arena gives back the free space at its top once it passes this size.
inline constexpr std::size_t kMallocTrimThreshold = 128 * 1024;
// Threads share at most this many arenas beside the main one.
inline constexpr int kMallocArenas = 2;

// Fixes malloc's thresholds for the whole process; called first thing in the main of
// every program that decodes or renders (the app, the benchmarks, the tests).
//
// Left to itself, glibc's malloc raises its mapping threshold to the size of every
// mapped block freed (up to 32 MiB) and its trim threshold to twice that: after the
// first decoder has closed, the frame buffers and codec tables of the next ones come
// from the arenas of the threads that decode them and stay there when freed, since a
// thread's arena keeps its top below the trim threshold and malloc_trim returns only
// the main arena's. Each player or export opened then leaves some megabytes resident
// in the arenas its threads happened to take. With the thresholds fixed, a large
// block goes back to the system when it is freed and an arena's free top when it
// grows past the trim threshold.
//
// Left to itself, malloc also gives each new thread an arena of its own, up to eight
// per core. A player's or an export's decoding threads come and go with it, so the
// next ones land in other arenas than the last ones freed their tables in, each arena
// grows to its own high-water mark, and the process keeps the sum: the preview's peak
// rose by a megabyte or more with each player opened. With the threads sharing a few
// arenas, what one player's threads freed is there for the next one's.
//
// Transparent huge pages are left as the system has them. The encoder asks for them on
// its large buffers (memalign'd to 2 MiB, madvise'd), which with the thresholds fixed
// are mappings of their own: a 1080p export on fifteen threads holds some 55 MB more at
// its peak for them (13 MB on two threads) and spends several per cent less processor
// time than without them.
void configureMemoryAllocator();

} // namespace ombrix
