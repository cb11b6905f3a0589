#pragma once

#include <QCoroTask>
#include <QObject>

namespace ombrix::capture {

// Whether this program may capture the screen. X11 lets every client capture, so
// the question is whether a display answers at all. GUI-thread store, one per process.
class ScreenCapturePermission final : public QObject {
    Q_OBJECT
public:
    enum class Status { unknown, granted, denied };
    Q_ENUM(Status)

    explicit ScreenCapturePermission(QObject *parent = nullptr);

    Status status() const { return m_status; }
    void setStatus(Status status);
    bool isRequesting() const { return m_isRequesting; }

    // Checks again and publishes the status. Until the display probe is wired in, it
    // leaves the status as it is.
    QCoro::Task<void> refresh();

Q_SIGNALS:
    void statusChanged();
    void isRequestingChanged();

private:
    Status m_status = Status::unknown;
    bool m_isRequesting = false;
};

// Whether this program may read other windows' geometry. X11 lets every client do so:
// the start-up sequence records granted. GUI-thread store, one per process.
class AccessibilityPermission final : public QObject {
    Q_OBJECT
public:
    enum class Status { unknown, granted, denied };
    Q_ENUM(Status)

    explicit AccessibilityPermission(QObject *parent = nullptr);

    Status status() const { return m_status; }
    void setStatus(Status status);
    bool isRequesting() const { return m_isRequesting; }

    // The platform's trust check: always true on X11.
    static bool isProcessTrusted() { return true; }

Q_SIGNALS:
    void statusChanged();
    void isRequestingChanged();

private:
    Status m_status = Status::unknown;
    bool m_isRequesting = false;
};

} // namespace ombrix::capture
