#include "agent/RemoteEditPoller.h"

#include "api/VideoEditsOut.h"
#include "editor/state/EditorState.h"
#include "foundation/Async.h"
#include "foundation/Detached.h"

#include <QLoggingCategory>

#include <cmath>

namespace ombrix::agent {

namespace {
Q_LOGGING_CATEGORY(lcRemoteEdits, "Ombrix.RemoteEdits")
}

RemoteEditPoller::RemoteEditPoller(api::VideoEditsSource &source, QString videoID, QPointer<editor::EditorState> state,
    std::optional<QDateTime> lastSeenUpdatedAt, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_videoID(std::move(videoID))
    , m_state(std::move(state))
    , m_clock(clock)
    , m_follower(std::move(lastSeenUpdatedAt))
{
}

RemoteEditPoller::~RemoteEditPoller()
{
    stop();
}

Milliseconds RemoteEditPoller::effectiveInterval(double intervalSeconds)
{
    const double seconds = std::isnan(intervalSeconds) ? kMinimumInterval : std::max(intervalSeconds, kMinimumInterval);
    return Milliseconds(qint64(std::llround(std::min(seconds, 86400.0) * 1000)));
}

void RemoteEditPoller::start(double intervalSeconds)
{
    stop();
    m_stop = std::stop_source();
    m_running = true;
    startDetached(run(m_stop.get_token(), effectiveInterval(intervalSeconds)), lcRemoteEdits(),
        QStringLiteral("remote edit polling"));
}

void RemoteEditPoller::stop()
{
    m_stop.request_stop();
    m_running = false;
}

QCoro::Task<void> RemoteEditPoller::run(std::stop_token stop, Milliseconds interval)
{
    QPointer<RemoteEditPoller> self(this);
    api::VideoEditsSource *source = &m_source;
    const QString videoID = m_videoID;
    while (!stop.stop_requested() && self && self->m_state) {
        ++self->m_fetchCount;
        try {
            auto fetching = source->videoEdits(videoID);
            const std::optional<api::VideoEditsOut> edits = co_await std::move(fetching);
            if (stop.stop_requested() || !self || !self->m_state)
                co_return;
            if (edits) {
                const bool applyContent = !self->m_suppressNextRemoteEcho;
                if (self->m_follower.offer(*self->m_state, *edits, applyContent) && !applyContent)
                    self->m_suppressNextRemoteEcho = false;
            }
        } catch (...) {
            // A failed round is skipped; the next one tries again.
        }
        if (stop.stop_requested() || !self)
            co_return;
        ++self->m_roundsDone;
        Clock &clock = self->m_clock;
        co_await sleepFor(clock, interval);
    }
}

} // namespace ombrix::agent
