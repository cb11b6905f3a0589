#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrix::render {

// Threads that paint with QPainter for a while (an export's compositing workers): each
// function runs on a thread of Qt's global pool, the pool made larger by one thread
// while it runs so that Qt's own work there keeps the threads it had. A painter on a
// thread of that pool blends the spans of a large fill itself; from any other thread
// Qt's raster engine hands them out to the pool's threads and waits for them, which for
// a frame's small fills (a pointer, a shadow's slices, the corners) costs more processor
// time in waking threads and waiting than the fill. The pixels are the same either way.
// Started from a niced (background) thread the functions run on threads of its own
// instead, which take its nice value, as a pool thread must never do.
//
// The functions throw nothing. join() and the destructor wait for all of them.
class PaintingThreads {
public:
    PaintingThreads() = default;
    PaintingThreads(const PaintingThreads &) = delete;
    PaintingThreads &operator=(const PaintingThreads &) = delete;
    ~PaintingThreads();

    void start(std::function<void()> run);
    void join();

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    int m_running = 0;
    std::vector<std::jthread> m_own;
};

} // namespace ombrix::render
