#include "capture/CursorTelemetryRecorder.h"

#include "platform/ScreenCapture.h"

#include <algorithm>
#include <cmath>

namespace ombrix::capture {

CursorTelemetryRecorder::CursorTelemetryRecorder(
    QRectF displayFrame, int sampleHz, std::unique_ptr<platform::PointerSampler> sampler, QString queueLabel)
    : m_displayFrame(displayFrame)
    , m_sampleHz(std::max(sampleHz, 1))
    , m_sampler(std::move(sampler))
    , m_queue(std::move(queueLabel))
{
}

CursorTelemetryRecorder::~CursorTelemetryRecorder()
{
    if (m_running) {
        m_queue.post([this] {
            if (m_sampler)
                m_sampler->stopClickMonitor();
        });
    }
    // The sampler belongs to the queue's thread while it runs; the queue runs what was
    // posted, drops its tick and is joined (member order) before the sampler is destroyed.
}

QFuture<void> CursorTelemetryRecorder::start()
{
    m_running = true;
    return m_queue.run([this] {
        const bool active = m_sampler && m_sampler->startClickMonitor();
        {
            std::lock_guard lock(m_mutex);
            m_clickMonitorActive = active;
            m_samples.clear();
            m_pressPending = false;
            m_startNs = platform::monotonicNowNs();
        }
        // Replaces the tick of an earlier start. A stop posted meanwhile runs after this
        // job: it finds this tick and ends it.
        const quint64 token = m_queue.startTicking(1'000'000'000LL / m_sampleHz, [this] { sampleOnce(); });
        std::lock_guard lock(m_mutex);
        m_tickToken = token;
    });
}

bool CursorTelemetryRecorder::clickMonitorActive() const
{
    std::lock_guard lock(m_mutex);
    return m_clickMonitorActive;
}

qint64 CursorTelemetryRecorder::startTimeNs() const
{
    std::lock_guard lock(m_mutex);
    return m_startNs;
}

void CursorTelemetryRecorder::sampleOnce()
{
    if (!m_sampler)
        return;
    // A press reported by a read whose position could not be taken waits for the next
    // point that is written.
    m_pressPending = m_sampler->leftButtonDown() || m_pressPending;
    const auto sample = m_sampler->sample();
    if (!sample)
        return;
    std::lock_guard lock(m_mutex);
    m_samples.push_back({ sample->timestampNs, sample->position, m_pressPending });
    m_pressPending = false;
}

library::CursorTelemetryPoint CursorTelemetryRecorder::normalisedPoint(
    QPointF position, const QRectF &frame, qint64 t, bool pressed)
{
    const double width = std::max(frame.width(), 1.0);
    const double height = std::max(frame.height(), 1.0);
    const auto clamp = [](double v) {
        v = std::min(v, 1.0);
        return v < 0 || std::isnan(v) ? 0.0 : v;
    };
    library::CursorTelemetryPoint point;
    point.t = t;
    point.cx = clamp((position.x() - frame.x()) / width);
    point.cy = clamp((position.y() - frame.y()) / height);
    point.pressed = pressed;
    return point;
}

QFuture<library::CursorTelemetry> CursorTelemetryRecorder::stop(std::optional<qint64> timeZeroNs)
{
    const bool wasRunning = m_running;
    m_running = false;
    // On the queue, after the start's job and every sample already taken.
    return m_queue.run([this, wasRunning, timeZeroNs] {
        if (wasRunning) {
            quint64 tick = 0;
            {
                std::lock_guard lock(m_mutex);
                tick = m_tickToken;
            }
            m_queue.stopTicking(tick);
            if (m_sampler)
                m_sampler->stopClickMonitor();
        }
        return track(timeZeroNs);
    });
}

library::CursorTelemetry CursorTelemetryRecorder::track(std::optional<qint64> timeZeroNs) const
{
    std::lock_guard lock(m_mutex);
    const qint64 zero = timeZeroNs.value_or(m_startNs);
    library::CursorTelemetry track;
    track.sampleHz = m_sampleHz;
    track.points.reserve(qsizetype(m_samples.size()));
    for (const RawSample &s : m_samples) {
        if (s.timestampNs < zero)
            continue;
        const qint64 t = (s.timestampNs - zero) / 1'000'000;
        track.points.append(normalisedPoint(s.position, m_displayFrame, t, s.pressed));
    }
    return track;
}

} // namespace ombrix::capture
