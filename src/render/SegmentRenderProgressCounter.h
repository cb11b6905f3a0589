#pragma once

#include "foundation/Clock.h"
#include "render/RenderProgress.h"

#include <cstdint>
#include <mutex>

namespace ombrix::render {

// The progress of an export put together from cached and freshly rendered
// segments. Shared by every task that renders missing frames: each finished frame
// is recorded once, and every reportInterval(fps) frames (and at the last missing
// frame, whatever the rhythm) the counter hands the overall fraction
// min(cached + rendered, total) / total and the time-remaining line to `progress`.
//
// Thread-safe: the count is taken under a lock; the report is built and delivered
// outside it, so two reports may arrive in either order and `progress` must accept
// calls from any thread. Counts saturate at the 64-bit range.
class SegmentRenderProgressCounter {
public:
    // Missing frames and fps below 1 count as 1.
    SegmentRenderProgressCounter(std::int64_t cachedFrames, std::int64_t totalFrames, std::int64_t missingFrames,
        int fps, qint64 startedAtMs, RenderProgressCallback progress, const Clock &clock = Clock::system());

    void recordRenderedFrame();

    std::int64_t missingFrames() const { return m_missingFrames; }
    int fps() const { return m_fps; }

private:
    std::mutex m_lock;
    const std::int64_t m_cachedFrames;
    const std::int64_t m_totalFrames;
    const std::int64_t m_missingFrames;
    const int m_fps;
    const qint64 m_startedAtMs;
    const RenderProgressCallback m_progress;
    const Clock &m_clock;
    std::int64_t m_renderedMissingFrames = 0;
};

} // namespace ombrix::render
