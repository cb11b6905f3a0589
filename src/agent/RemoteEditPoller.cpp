/*
 * Polls for a video's edit document in a coroutine and hands newer versions to the editor state.
 * Each start() launches a detached run() loop with its own stop token, and run() passes each
 * fetched document to take(), which compares update times, sorts out echoes and posts the toast.
 * The loop may outlive the poller while suspended, so it reaches the poller only through a guarded
 * pointer that it checks after every wait.
 */
#include "agent/RemoteEditPoller.h"

#include "api/VideoEditsOut.h"
#include "editor/state/EditorState.h"
#include "foundation/Async.h"
#include "foundation/Detached.h"
#include "services/ToastCenter.h"

#include <QLoggingCategory>

#include <cmath>

namespace ombrix::agent {

namespace {
Q_LOGGING_CATEGORY(lcRemoteEdits, "Ombrix.RemoteEdits")
}

RemoteEditPoller::RemoteEditPoller(api::VideoEditsSource &source, QString videoID, QPointer<editor::EditorState> state,
    std::optional<QDateTime> lastSeenUpdatedAt, Clock &clock, app::ToastCenter *toasts, QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_videoID(std::move(videoID))
    , m_state(std::move(state))
    , m_clock(clock)
    , m_toasts(toasts)
    , m_follower(std::move(lastSeenUpdatedAt))
{
}

RemoteEditPoller::~RemoteEditPoller()
{
    stop();
}

// Nothing is waited for: the loop notices the request at its first check after it resumes.
void RemoteEditPoller::stop()
{
    m_stop.request_stop();
    m_running = false;
}

QString RemoteEditPoller::agentUpdateTitle()
{
    return QStringLiteral("Agent updated this video");
}

QString RemoteEditPoller::agentUpdateDetail()
{
    return QStringLiteral(
        "An agent changed this project through the CLI — your local edits were replaced with the latest.");
}

// 0.5 and NaN both give 2000 ms. The cap of one day is applied before the conversion, so even an
// infinite interval stays in range for llround.
Milliseconds RemoteEditPoller::effectiveInterval(double intervalSeconds)
{
    const double seconds = std::isnan(intervalSeconds) ? kMinimumInterval : std::max(intervalSeconds, kMinimumInterval);
    return Milliseconds(qint64(std::llround(std::min(seconds, 86400.0) * 1000)));
}

void RemoteEditPoller::start(double intervalSeconds)
{
    stop();
    // A stop request cannot be withdrawn, so the new loop needs a fresh source. The old loop's
    // token stays tied to the old source and remains stopped.
    m_stop = std::stop_source();
    m_running = true;
    startDetached(run(m_stop.get_token(), effectiveInterval(intervalSeconds)), lcRemoteEdits(),
        QStringLiteral("remote edit polling"));
}

void RemoteEditPoller::take(const api::VideoEditsOut &edits)
{
    const std::optional<QDateTime> time = edits.updateTime();
    if (!time || (m_follower.lastKnown() && *time <= *m_follower.lastKnown()))
        return;
    // Already in the take (the editor's own fetch when the take opened got it first).
    if (m_state && m_state->lastAppliedRemoteUpdatedAt() && *time <= *m_state->lastAppliedRemoteUpdatedAt()) {
        m_follower.markSeen(*time);
        return;
    }
    bool echo = false;
    // An exact time match is tried first and leaves the echo flag set for a later document.
    if (m_skipAt && *m_skipAt == *time) {
        m_skipAt.reset();
        echo = true;
    } else if (m_suppressNextRemoteEcho) {
        m_suppressNextRemoteEcho = false;
        echo = true;
    }
    if (!m_state) {
        m_follower.markSeen(*time);
        return;
    }
    m_follower.offer(*m_state, edits, !echo);
    if (echo)
        return;
    qCInfo(lcRemoteEdits) << "applied the hosted edit document of" << m_videoID << "updated at"
                          << time->toString(Qt::ISODateWithMs);
    app::ToastCenter &toasts = m_toasts ? *m_toasts : app::ToastCenter::shared();
    toasts.post(app::ToastCenter::Level::info, agentUpdateTitle(), agentUpdateDetail(), {}, true);
}

QCoro::Task<void> RemoteEditPoller::run(std::stop_token stop, Milliseconds interval)
{
    // These locals are taken before the first suspension, because the poller may be gone when the
    // coroutine resumes and its members must not be read then.
    QPointer<RemoteEditPoller> self(this);
    api::VideoEditsSource *source = &m_source;
    Clock *clock = &m_clock;
    const QString videoID = m_videoID;
    for (;;) {
        SleepAwaiter sleeping = sleepFor(*clock, interval);
        co_await sleeping;
        if (stop.stop_requested() || !self)
            break;
        ++self->m_fetchCount;
        std::optional<api::VideoEditsOut> edits;
        try {
            QCoro::Task<std::optional<api::VideoEditsOut>> fetching = source->videoEdits(videoID);
            edits = co_await std::move(fetching);
        } catch (...) {
            // A failed round is skipped; the next one tries again.
        }
        if (stop.stop_requested() || !self)
            break;
        if (edits)
            self->take(*edits);
        ++self->m_roundsDone;
    }
    // Tokens are equal only when they share a source, so a loop that start() has replaced cannot
    // clear the running mark of its successor.
    if (self && stop == self->m_stop.get_token())
        self->m_running = false;
}

} // namespace ombrix::agent
