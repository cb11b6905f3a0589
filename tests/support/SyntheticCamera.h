#pragma once

#include "foundation/Clock.h"
#include "media/CameraBackend.h"

#include <QMutex>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// A camera for tests: generated pictures (by default counterFrame() with a running
// number) on an injectable clock, and scripted faults — busy for some opens, failing to
// open, slow to deliver its first picture, going quiet, or stopping by itself — so that
// retries, probes and watchdogs run in virtual time.
namespace ombrix::test {

class SyntheticCamera final : public media::CameraBackend {
public:
    struct Script {
        QSize size { 320, 240 };
        int framesPerSecond = 30;
        // The first `busyOpens` opens fail as busy.
        int busyOpens = 0;
        // After those, every open fails with this kind.
        std::optional<media::CameraError::Kind> failOpen;
        // The first picture comes this long after start().
        Milliseconds firstFrameDelay { 0 };
        // Each opened input delivers this many pictures, then stops by itself.
        std::optional<int> stopAfterFrames;
        // Each opened input delivers this many pictures, then goes quiet (stays open).
        std::optional<int> quietAfterFrames;
        // The picture of frame n; counterFrame() when unset. Numbers run on across opens.
        std::function<QImage(QSize, int)> picture;
    };

    static inline const QString kDevicePath = QStringLiteral("/dev/video-synthetic0");

    // Schedules its pictures on `clock` from the thread that creates it.
    explicit SyntheticCamera(Clock &clock);
    SyntheticCamera(Clock &clock, Script script);
    ~SyntheticCamera() override;

    Script &script() { return m_script; }
    // The devices that open: the one synthetic camera unless the test changes it.
    QStringList presentPaths { kDevicePath };

    std::unique_ptr<media::CameraInput> open(const QString &path, const media::CameraRequest &request) override;

    // Clock times of every open() call, failed ones included.
    QList<qint64> openTimes() const;
    int framesDelivered() const;
    int runningInputs() const;

private:
    friend class SyntheticCameraInput;
    Clock &m_clock;
    Script m_script;
    std::unique_ptr<QObject> m_context;
    mutable QMutex m_mutex;
    QList<qint64> m_openTimes;
    int m_opens = 0;
    int m_nextFrameNumber = 0;
    int m_framesDelivered = 0;
    int m_running = 0;
};

} // namespace ombrix::test
