/*
 * Answers pointer readings from a mutex-guarded state that a test changes while a sampler reads
 * it. A sampler asks leftButtonDown() first and sample() next, and both then describe the same
 * instant.
 */
#include "platform/fake/FakePointerSampler.h"

#include "platform/ScreenCapture.h"

#include <QMutexLocker>

#include <utility>

namespace ombrix::platform {

FakePointerSampler::FakePointerSampler()
    : m_state(std::make_shared<State>())
{
}

FakePointerSampler::FakePointerSampler(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

void FakePointerSampler::setPosition(QPointF position)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->position = position;
}

void FakePointerSampler::setLeftDown(bool down)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->leftDown = down;
}

bool FakePointerSampler::startClickMonitor()
{
    if (m_state->beforeClickMonitorCall)
        m_state->beforeClickMonitorCall();
    QMutexLocker lock(&m_state->mutex);
    // With availability off the start fails, and leftButtonDown() stays false whatever
    // setLeftDown() was given.
    m_state->monitoring = m_state->clickMonitorAvailable;
    return m_state->monitoring;
}

void FakePointerSampler::stopClickMonitor()
{
    if (m_state->beforeClickMonitorCall)
        m_state->beforeClickMonitorCall();
    QMutexLocker lock(&m_state->mutex);
    m_state->monitoring = false;
}

bool FakePointerSampler::leftButtonDown()
{
    QMutexLocker lock(&m_state->mutex);
    m_moment = Sample { m_state->position, 0, m_state->onOwnPanel };
    return m_state->monitoring && m_state->leftDown;
}

std::optional<PointerSampler::Sample> FakePointerSampler::sample()
{
    QMutexLocker lock(&m_state->mutex);
    if (!m_state->readable)
        return std::nullopt;
    ++m_state->samples;
    // Uses up the moment kept by leftButtonDown(); a second sample() without a new button read
    // takes the live state. The 0 is overwritten with the real time below.
    Sample sample
        = std::exchange(m_moment, std::nullopt).value_or(Sample { m_state->position, 0, m_state->onOwnPanel });
    sample.timestampNs = monotonicNowNs();
    return sample;
}

} // namespace ombrix::platform
