/*
 * Plays a scripted camera on a supplied clock, producing numbered pictures instead of reading a
 * device. open() records the attempt, throws the failure the script asks for, or returns an input
 * holding its own copy of the script. Once started, that input runs a chain of one-shot timers in
 * which each delivered frame schedules the next, until the script ends or silences it or stop() is
 * called. Inputs update counters in the camera that opened them, so the camera must outlive them.
 */
#include "SyntheticCamera.h"

#include "MediaFixtures.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <cmath>

namespace ombrix::test {

// Where both locks are needed, the input's m_mutex is taken before the camera's; keep that order,
// since the reverse elsewhere could deadlock.
class SyntheticCameraInput final : public media::CameraInput {
public:
    SyntheticCameraInput(SyntheticCamera &camera, SyntheticCamera::Script script)
        : m_camera(camera)
        , m_script(std::move(script))
    {
    }
    ~SyntheticCameraInput() override { stop(); }

    QSize frameSize() const override { return m_script.size; }
    media::Rational frameRate() const override { return { m_script.framesPerSecond, 1 }; }
    bool hasEnded() const override
    {
        // Becomes true only through a scripted end; stop() leaves it false.
        QMutexLocker lock(&m_mutex);
        return m_ended;
    }

    void start(FrameHandler onFrame, EndHandler onEnd) override
    {
        {
            QMutexLocker lock(&m_mutex);
            // An input runs once: a second start, or one after stop(), is ignored and its handlers
            // are dropped.
            if (m_started || m_stopped)
                return;
            m_started = true;
            m_onFrame = std::move(onFrame);
            m_onEnd = std::move(onEnd);
        }
        {
            QMutexLocker lock(&m_camera.m_mutex);
            ++m_camera.m_running;
        }
        // Timers belong to the camera's thread, whoever starts the input.
        QObject *context = m_camera.m_context.get();
        // The callbacks hold their own reference to the flag, so they can still read it after the
        // input is destroyed and return before touching this.
        auto alive = m_alive;
        QMetaObject::invokeMethod(
            context,
            [this, alive] {
                if (!*alive)
                    return;
                m_startMs = m_camera.m_clock.nowMs();
                scheduleNext();
            },
            QThread::currentThread() == context->thread() ? Qt::DirectConnection : Qt::QueuedConnection);
    }

    void stop() override
    {
        QMutexLocker lock(&m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        *m_alive = false;
        m_timer.cancel();
        // A scripted end has already lowered the running count, so it must not be lowered twice.
        if (m_started && !m_ended) {
            QMutexLocker cameraLock(&m_camera.m_mutex);
            --m_camera.m_running;
        }
    }

private:
    void scheduleNext()
    {
        // Due times are computed from the start, not from the previous frame, so rounding does not
        // accumulate: at 30 frames per second frames fall 0, 33, 67 and 100 ms after the first.
        const qint64 due = m_startMs + m_script.firstFrameDelay.count()
            + qint64(std::llround(double(m_delivered) * 1000.0 / std::max(1, m_script.framesPerSecond)));
        // A frame that is already late is scheduled with no delay, letting the input catch up.
        const qint64 delay = std::max<qint64>(0, due - m_camera.m_clock.nowMs());
        auto alive = m_alive;
        m_timer = m_camera.m_clock.schedule(
            Milliseconds(delay),
            [this, alive] {
                if (*alive)
                    tick();
            },
            m_camera.m_context.get());
    }

    void tick()
    {
        QMutexLocker lock(&m_mutex);
        if (m_stopped || m_ended)
            return;
        // The end comes when the next frame would have been due: with a limit of 3, the fourth
        // tick reports it, and with 0 the first tick does. Being tested first, it wins over an
        // equal quiet limit.
        if (m_script.stopAfterFrames && m_delivered >= *m_script.stopAfterFrames) {
            m_ended = true;
            {
                QMutexLocker cameraLock(&m_camera.m_mutex);
                --m_camera.m_running;
            }
            if (m_onEnd)
                m_onEnd(QStringLiteral("the synthetic camera was unplugged"));
            return;
        }
        // Going quiet schedules nothing more but reports no end, so the input still counts as
        // running.
        if (m_script.quietAfterFrames && m_delivered >= *m_script.quietAfterFrames)
            return;
        int number = 0;
        {
            QMutexLocker cameraLock(&m_camera.m_mutex);
            // Numbering belongs to the camera and continues across reopened inputs, whereas
            // frame.sequence restarts at 0 in each input.
            number = m_camera.m_nextFrameNumber++;
            ++m_camera.m_framesDelivered;
        }
        media::CameraFrame frame;
        frame.image = m_script.picture ? m_script.picture(m_script.size, number) : counterFrame(m_script.size, number);
        frame.image = frame.image.convertToFormat(QImage::Format_RGB32);
        frame.timestampNs = m_camera.m_clock.nowMs() * 1'000'000;
        frame.sequence = m_delivered++;
        if (m_onFrame)
            m_onFrame(frame);
        scheduleNext();
    }

    SyntheticCamera &m_camera;
    SyntheticCamera::Script m_script;
    mutable QMutex m_mutex;
    FrameHandler m_onFrame;
    EndHandler m_onEnd;
    bool m_started = false;
    bool m_stopped = false;
    bool m_ended = false;
    int m_delivered = 0;
    qint64 m_startMs = 0;
    TimerHandle m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

SyntheticCamera::SyntheticCamera(Clock &clock)
    : SyntheticCamera(clock, Script {})
{
}

SyntheticCamera::SyntheticCamera(Clock &clock, Script script)
    : m_clock(clock)
    , m_script(std::move(script))
    , m_context(std::make_unique<QObject>())
{
}

SyntheticCamera::~SyntheticCamera() = default;

std::unique_ptr<media::CameraInput> SyntheticCamera::open(const QString &path, const media::CameraRequest &request)
{
    Q_UNUSED(request);
    int attempt = 0;
    {
        QMutexLocker lock(&m_mutex);
        m_openTimes.append(m_clock.nowMs());
        // Counted before any check, so an attempt on an absent path also uses up a busy one. With
        // busyOpens at 2, the third attempt is the first to get past the busy check.
        attempt = ++m_opens;
    }
    if (!presentPaths.contains(path))
        throw media::CameraError(media::CameraError::Kind::NotFound, QStringLiteral("No camera at %1").arg(path));
    if (attempt <= m_script.busyOpens)
        throw media::CameraError(
            media::CameraError::Kind::Busy, QStringLiteral("Cannot open camera %1: Device or resource busy").arg(path));
    if (m_script.failOpen)
        throw media::CameraError(
            *m_script.failOpen, QStringLiteral("Cannot open camera %1: scripted failure").arg(path));
    return std::make_unique<SyntheticCameraInput>(*this, m_script);
}

QList<qint64> SyntheticCamera::openTimes() const
{
    QMutexLocker lock(&m_mutex);
    return m_openTimes;
}

int SyntheticCamera::framesDelivered() const
{
    QMutexLocker lock(&m_mutex);
    return m_framesDelivered;
}

int SyntheticCamera::runningInputs() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

} // namespace ombrix::test
