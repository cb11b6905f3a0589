/*
 * Counts rendered frames under a lock and, at intervals, adds the frames already cached to give
 * the callback an overall fraction and a remaining-time text.
 */
#include "render/SegmentRenderProgressCounter.h"

#include <algorithm>
#include <limits>

namespace ombrix::render {

namespace {

std::int64_t saturatedSum(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    // Overflow needs both operands of one sign, so the sign of b alone picks the limit.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

} // namespace

SegmentRenderProgressCounter::SegmentRenderProgressCounter(std::int64_t cachedFrames, std::int64_t totalFrames,
    std::int64_t missingFrames, int fps, qint64 startedAtMs, RenderProgressCallback progress, const Clock &clock)
    : m_cachedFrames(cachedFrames)
    , m_totalFrames(totalFrames)
    , m_missingFrames(std::max<std::int64_t>(missingFrames, 1))
    , m_fps(std::max(fps, 1))
    , m_startedAtMs(startedAtMs)
    , m_progress(std::move(progress))
    , m_clock(clock)
{
}

void SegmentRenderProgressCounter::recordRenderedFrame()
{
    std::int64_t rendered = 0;
    {
        // The callback runs after this lock is released, on this call's own copy of the count, so
        // concurrent reports can arrive out of order.
        std::lock_guard lock(m_lock);
        m_renderedMissingFrames = saturatedSum(m_renderedMissingFrames, 1);
        rendered = m_renderedMissingFrames;
    }
    const std::int64_t completed = std::min(saturatedSum(m_cachedFrames, rendered), m_totalFrames);
    const std::int64_t interval = reportInterval(m_fps);
    // With an interval of 30 and 100 missing frames, reports come at 30, 60, 90 and 100.
    if (rendered % interval != 0 && rendered != m_missingFrames)
        return;
    if (!m_progress)
        return;
    const std::int64_t total = std::max<std::int64_t>(m_totalFrames, 1);
    const double fraction = double(completed) / double(total);
    const double elapsed = double(m_clock.nowMs() - m_startedAtMs) / 1000.0;
    // With a total of 0 the reported fraction is 0, but the estimate gets 1/1.
    const double estimateFraction = double(std::min(std::max<std::int64_t>(completed, 1), total)) / double(total);
    m_progress(renderTimeRemainingText(elapsed, estimateFraction), fraction);
}

} // namespace ombrix::render
