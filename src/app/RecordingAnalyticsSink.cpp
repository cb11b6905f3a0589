/*
 * Stores analytics calls in memory in the order they arrive and answers questions about them. One
 * mutex guards the event list, the identify list and the reset counter, so captures may come from
 * other threads while a test reads. Readers get copies, which later captures or clear() do not
 * alter.
 */
#include "app/RecordingAnalyticsSink.h"

namespace ombrix::app {

void RecordingAnalyticsSink::capture(AppAnalytics::Event event, const AppAnalytics::Properties &properties)
{
    // Arrival order is the order in which callers get this lock; last() depends on it.
    QMutexLocker lock(&m_mutex);
    m_events.append({ event, properties });
}

void RecordingAnalyticsSink::identify(
    const QString &userID, const std::optional<QString> &email, const std::optional<QString> &name, qint64 teamCount)
{
    QMutexLocker lock(&m_mutex);
    m_identifies.append({ userID, email, name, teamCount });
}

void RecordingAnalyticsSink::resetIdentity()
{
    QMutexLocker lock(&m_mutex);
    ++m_resets;
}

QList<RecordingAnalyticsSink::Captured> RecordingAnalyticsSink::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

QList<AppAnalytics::Event> RecordingAnalyticsSink::eventKinds() const
{
    QMutexLocker lock(&m_mutex);
    QList<AppAnalytics::Event> kinds;
    for (const Captured &captured : m_events)
        kinds.append(captured.event);
    return kinds;
}

bool RecordingAnalyticsSink::contains(AppAnalytics::Event event) const
{
    // Takes no lock here: count() locks the mutex, which is not recursive, so locking it twice on
    // one thread would deadlock.
    return count(event) > 0;
}

int RecordingAnalyticsSink::count(AppAnalytics::Event event) const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const Captured &captured : m_events)
        n += captured.event == event ? 1 : 0;
    return n;
}

std::optional<AppAnalytics::Properties> RecordingAnalyticsSink::last(AppAnalytics::Event event) const
{
    QMutexLocker lock(&m_mutex);
    // Walks from the newest event back, so the first match is the latest capture.
    for (auto it = m_events.crbegin(); it != m_events.crend(); ++it) {
        if (it->event == event)
            return it->properties;
    }
    // Lets a caller tell an event that never came from one captured with empty properties.
    return std::nullopt;
}

QList<RecordingAnalyticsSink::Identified> RecordingAnalyticsSink::identifies() const
{
    QMutexLocker lock(&m_mutex);
    return m_identifies;
}

int RecordingAnalyticsSink::resetCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_resets;
}

void RecordingAnalyticsSink::clear()
{
    // All three are reset under one lock, so no other thread sees a half-cleared sink.
    QMutexLocker lock(&m_mutex);
    m_events.clear();
    m_identifies.clear();
    m_resets = 0;
}

} // namespace ombrix::app
