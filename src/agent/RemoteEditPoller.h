#pragma once

#include "editor/state/RemoteEditsFollower.h"
#include "foundation/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <stop_token>

namespace ombrix::records {
struct VideoEditsOut;
}
namespace ombrix::api {
class VideoEditsSource;
using records::VideoEditsOut;
} // namespace ombrix::api

namespace ombrix::app {
class ToastCenter;
}

namespace ombrix::editor {
class EditorState;
}

namespace ombrix::agent {

// Follows the hosted edit document of one video while its take is open, so that an
// agent's edits through the hosted API land in the editor. Each round sleeps for the
// interval, then fetches the document; one strictly newer than the last seen replaces
// the take's timeline and settings (after one undo step, so Undo brings the local
// edits back), is recorded in the take, saved and announced by a sticky toast. Failed
// fetches and a missing document are skipped quietly; the next round tries again.
// Rounds never overlap. The loop runs on the GUI thread until start() is called again
// or the poller is destroyed; a fetch still in flight then lands nowhere (the state may
// already hold another take). While the state has gone, newer documents are only
// taken as seen.
//
// The application's own changes to the document come back as newer versions too: the
// echo flag takes the next newer one, and skipDocumentAt() the one with exactly that
// update time, as seen and recorded in the take without applying or announcing it.
class RemoteEditPoller : public QObject {
    Q_OBJECT
public:
    // The shortest interval between two fetches.
    static constexpr double kMinimumInterval = 2.0;

    // `source` lives longer than the poller (the application's API client); `toasts`
    // null: the shared centre.
    RemoteEditPoller(api::VideoEditsSource &source, QString videoID, QPointer<editor::EditorState> state,
        std::optional<QDateTime> lastSeenUpdatedAt, Clock &clock = Clock::system(), app::ToastCenter *toasts = nullptr,
        QObject *parent = nullptr);
    ~RemoteEditPoller() override;

    // Ends a running loop and starts a new one that fetches one interval from now and
    // then every max(interval, 2) seconds after the previous round (2 for an interval
    // that is not a number).
    void start(double intervalSeconds);
    // Ends the loop; a fetch in flight lands nowhere. Destroying the poller does the same.
    void stop();
    bool isRunning() const { return m_running; }

    const QString &videoID() const { return m_videoID; }
    const std::optional<QDateTime> &lastSeenUpdatedAt() const { return m_follower.lastKnown(); }
    bool suppressNextRemoteEcho() const { return m_suppressNextRemoteEcho; }
    void setSuppressNextRemoteEcho(bool suppress) { m_suppressNextRemoteEcho = suppress; }
    // The document whose update time is exactly `updatedAt` is the application's own
    // change: it is not applied. One time at a time; a later call replaces it.
    void skipDocumentAt(const QDateTime &updatedAt) { m_skipAt = updatedAt; }
    // Rounds whose fetch started, and rounds whose answer was handled.
    int fetchCount() const { return m_fetchCount; }
    int roundsDone() const { return m_roundsDone; }

    static Milliseconds effectiveInterval(double intervalSeconds);

    static QString agentUpdateTitle();
    static QString agentUpdateDetail();

private:
    QCoro::Task<void> run(std::stop_token stop, Milliseconds interval);
    void take(const api::VideoEditsOut &edits);

    api::VideoEditsSource &m_source;
    QString m_videoID;
    QPointer<editor::EditorState> m_state;
    Clock &m_clock;
    app::ToastCenter *m_toasts;
    editor::RemoteEditsFollower m_follower;
    bool m_suppressNextRemoteEcho = false;
    std::optional<QDateTime> m_skipAt;
    bool m_running = false;
    int m_fetchCount = 0;
    int m_roundsDone = 0;
    std::stop_source m_stop;
};

} // namespace ombrix::agent
