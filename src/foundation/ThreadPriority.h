#pragma once

namespace ombrix {

// CPU priority of background threads under the normal time-sharing scheduler, where
// Qt's thread priorities do nothing. Background work (the editor's pre-render into
// the export caches) runs niced so that what the user waits for (an export, the
// preview) keeps the cores; it is never put in the idle class, which a busy machine
// can starve outright.
inline constexpr int kBackgroundNice = 10;

// Sets the calling thread's nice value to `nice` (on this thread alone: setpriority on
// its thread id; threads it starts afterwards inherit it). Never raises a priority: a
// thread already nicer keeps its value. An unprivileged process cannot undo it, so it
// belongs on a thread of the background work's own that ends with it: a thread of the
// worker pool or Qt's global pool is refused (it would run every later job niced).
// False when refused.
bool lowerCurrentThreadPriority(int nice = kBackgroundNice);

// The calling thread's nice value.
int currentThreadNice();

// Whether the calling thread runs nicer than the process's main thread (background work).
bool currentThreadRunsNiced();

// Starts every thread of the worker pool and of Qt's global pool now, from the calling
// thread, and keeps them for the life of the process. A new thread takes its creator's nice value, and Qt
// starts pool work of its own (large image conversions and scales) from whichever thread
// asks: a pool thread first started from a niced background thread would run every
// later job niced, the exports' included. Call it from a thread at the process's own
// priority before background work starts; from a niced thread it does nothing. Returns
// at once; the threads stay once started.
void startSharedPoolThreads();

} // namespace ombrix
