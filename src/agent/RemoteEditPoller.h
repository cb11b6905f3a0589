#pragma once

#include "editor/state/RemoteEditsFollower.h"
#include "foundation/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <stop_token>

namespace ombrix::api {
class VideoEditsSource;
}

namespace ombrix::editor {
class EditorState;
}

namespace ombrix::agent {

// Follows the hosted edit document of one video while its take is open: it fetches
// the document, applies it to the editor state when it is newer than the last one
// seen (and saves the take), and sleeps for the interval, over and over on the GUI
// thread. Failed fetches are skipped quietly; the next round tries again. It stops
// when stop() is called, start() is called again, the state goes, or the poller is
// destroyed; a fetch still in flight then lands nowhere.
//
// The echo flag takes the application's own change: the next newer document is only
// recorded as seen, not applied back, and the flag clears.
class RemoteEditPoller : public QObject {
    Q_OBJECT
public:
    // The shortest interval between two fetches.
    static constexpr double kMinimumInterval = 2.0;

    // `source` lives longer than the poller (the application's API client).
    RemoteEditPoller(api::VideoEditsSource &source, QString videoID, QPointer<editor::EditorState> state,
        std::optional<QDateTime> lastSeenUpdatedAt, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~RemoteEditPoller() override;

    // Stops a running loop and starts a new one that fetches at once and then every
    // max(interval, 2) seconds (2 for an interval that is not a number).
    void start(double intervalSeconds);
    void stop();
    bool isRunning() const { return m_running; }

    const QString &videoID() const { return m_videoID; }
    const std::optional<QDateTime> &lastSeenUpdatedAt() const { return m_follower.lastKnown(); }
    bool suppressNextRemoteEcho() const { return m_suppressNextRemoteEcho; }
    void setSuppressNextRemoteEcho(bool suppress) { m_suppressNextRemoteEcho = suppress; }
    // Rounds started, and rounds whose answer was handled (the poller then sleeps).
    int fetchCount() const { return m_fetchCount; }
    int roundsDone() const { return m_roundsDone; }

    static Milliseconds effectiveInterval(double intervalSeconds);

private:
    QCoro::Task<void> run(std::stop_token stop, Milliseconds interval);

    api::VideoEditsSource &m_source;
    QString m_videoID;
    QPointer<editor::EditorState> m_state;
    Clock &m_clock;
    editor::RemoteEditsFollower m_follower;
    bool m_suppressNextRemoteEcho = false;
    bool m_running = false;
    int m_fetchCount = 0;
    int m_roundsDone = 0;
    std::stop_source m_stop;
};

} // namespace ombrix::agent
