#pragma once

class QThreadPool;

namespace ombrix {

// The pool that the application's own background jobs run on: decoding, probing,
// hashing, copies, renders. It is not Qt's global pool on purpose: Qt splits large image
// conversions and smooth scales into jobs on its global pool and waits for them on the
// calling thread, so a paint on the GUI thread that queued behind a long job of ours
// would stall for that job's length (on two cores, the global pool has two threads).
// Keeping our work here leaves the global pool free for Qt's short parallel work.
// As many threads as the cores this process may run on, at least two. Null once the
// program is ending and the pool is gone.
QThreadPool *workerPool();

} // namespace ombrix
