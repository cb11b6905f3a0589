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
// thread already nicer keeps its value. False when the system refused.
bool lowerCurrentThreadPriority(int nice = kBackgroundNice);

// The calling thread's nice value.
int currentThreadNice();

} // namespace ombrix
