#pragma once

#include "foundation/Clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>

#include <functional>

namespace ombrix::capture {

// Whether this process may read the screen, and the actions around that permission.
// X11 lets every client read the screen, so "granted" means that the X display
// answers the capture layer's listing; "denied" means none is reachable (no DISPLAY,
// a Wayland session without XWayland, a server that went away). There is no system
// prompt: the request keeps its waiting loop so that a display that comes up meanwhile
// is caught. GUI thread only; the listing runs on a worker.
//
// Invariant: when refresh() or request() returns, status is granted or denied (except
// a request that found another one in flight after its silent check).
class ScreenCapturePermission : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool isRequesting READ isRequesting NOTIFY isRequestingChanged)

public:
    enum class Status { unknown, granted, denied };
    Q_ENUM(Status)

    struct Hooks {
        // The silent check: true when the screen can be read. Never prompts.
        std::function<QCoro::Task<bool>()> probe;
        // Asks the system for access; false when nothing was granted at once.
        std::function<bool()> systemRequest;
        std::function<void()> openSettings;
        std::function<void()> relaunch;
        // Waits of the request's re-check loop; the real clock when none.
        Clock *clock = nullptr;
    };

    static constexpr int kRecheckAttempts = 20;
    static constexpr Milliseconds kRecheckInterval { 250 };

    // With the X11 listing, a no-op system request, logging settings and a real relaunch.
    explicit ScreenCapturePermission(QObject *parent = nullptr);
    // Missing hooks take the defaults above. The first refresh starts on the next turn
    // of the event loop.
    explicit ScreenCapturePermission(Hooks hooks, QObject *parent = nullptr);
    ~ScreenCapturePermission() override;

    Status status() const { return m_status; }
    bool isRequesting() const { return m_isRequesting; }

    QCoro::Task<void> refresh();
    QCoro::Task<void> request();
    // No settings pane grants X11 screen access: logs and opens nothing.
    void openSystemSettings();
    // Starts this program again, detached, and quits this instance.
    void relaunchApplication();

    // Announces every assignment, also of the same value.
    void setStatus(Status status);

    // The capture layer's listing on a worker: on the process-wide capture, or on a
    // separate connection to `displayName` when given. True when the display answered.
    static QCoro::Task<bool> listingProbe(QByteArray displayName = {});

Q_SIGNALS:
    void statusChanged(ombrix::capture::ScreenCapturePermission::Status status);
    void isRequestingChanged(bool isRequesting);

private:
    void setRequesting(bool requesting);
    QCoro::Task<bool> check();

    Hooks m_hooks;
    Status m_status = Status::unknown;
    bool m_isRequesting = false;
};

// Whether this process may read other programs' window geometry. X11 gives it to every
// client, so the default trust query answers true; the query is injectable so that the
// flows built on a missing trust can be exercised.
class AccessibilityPermission : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    using Status = ScreenCapturePermission::Status;

    explicit AccessibilityPermission(QObject *parent = nullptr);
    AccessibilityPermission(
        std::function<bool()> trustQuery, std::function<void()> openSettings, QObject *parent = nullptr);

    Status status() const { return m_status; }
    // Asks the trust query now, without a prompt.
    bool isTrusted() const;
    void refresh();
    // Logs and opens nothing (no settings pane exists on X11).
    void openSystemSettings();

Q_SIGNALS:
    void statusChanged(ombrix::capture::ScreenCapturePermission::Status status);

private:
    std::function<bool()> m_trustQuery;
    std::function<void()> m_openSettings;
    Status m_status = Status::unknown;
};

// The program's environment variable through which a relaunched instance learns the
// process it must outlive; see waitForRelaunchingParent().
inline constexpr const char *kRelaunchWaitPidVariable = "OMBRIX_RELAUNCH_WAIT_PID";

// In a relaunched instance: waits (at most `limit`) until the instance that started it
// has exited, so that the new one never hands itself to the quitting one. Returns at
// once in an ordinary start. Call it first thing in main().
void waitForRelaunchingParent(Milliseconds limit = Milliseconds(10000));

} // namespace ombrix::capture
