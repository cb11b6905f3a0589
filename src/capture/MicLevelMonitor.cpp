#include "capture/MicLevelMonitor.h"

#include "capture/DeviceCatalog.h"
#include "capture/SerialQueue.h"
#include "foundation/Logging.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ombrix::capture {

OMBRIX_LOG_AREA(lcMicMonitor, "Ombrix.Microphone")

namespace {

double sumOfSquares(const float *samples, qsizetype count)
{
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double value = samples[i];
        if (std::isfinite(value))
            sum += value * value;
    }
    return sum;
}

float levelOf(double sumOfSquares, qsizetype count)
{
    if (count <= 0)
        return 0;
    const double raw = std::sqrt(sumOfSquares / double(count)) * 4.0;
    if (!(raw > 0))
        return 0;
    return float(std::min(raw, 1.0));
}

} // namespace

float micLevelOfSamples(const float *samples, qsizetype count)
{
    if (!samples || count <= 0)
        return 0;
    return levelOf(sumOfSquares(samples, count), count);
}

std::optional<float> MicLevelWindow::add(const float *samples, int frames, int channels, int sampleRate)
{
    if (!samples || frames <= 0 || channels <= 0 || sampleRate <= 0)
        return std::nullopt;
    const qsizetype count = qsizetype(frames) * channels;
    m_sumOfSquares += sumOfSquares(samples, count);
    m_samples += count;
    m_frames += frames;
    if (m_frames * 1000 < qint64(sampleRate) * m_windowMs)
        return std::nullopt;
    const float level = levelOf(m_sumOfSquares, m_samples);
    m_sumOfSquares = 0;
    m_samples = 0;
    m_frames = 0;
    return level;
}

std::optional<float> MicLevelSmoother::accept(float raw, float shown, qint64 nowMs)
{
    // Before the first publication there is nothing to keep apart from.
    if (lastPublishedAtMs && nowMs - *lastPublishedAtMs < kMinimumIntervalMs)
        return std::nullopt;
    const float smoothed = kRawWeight * raw + (1.0f - kRawWeight) * shown;
    const bool crossesSilence = (smoothed < kSilenceMark) != (lastPublishedLevel < kSilenceMark);
    if (std::abs(smoothed - lastPublishedLevel) < kMinimumStep && !crossesSilence)
        return std::nullopt;
    lastPublishedLevel = smoothed;
    lastPublishedAtMs = nowMs;
    return smoothed;
}

// The record stream, touched only by the session queue (the source name also by the
// GUI thread, under the lock). The stream's blocks reach the monitor through `owner`,
// which its destructor clears: the session, and the stream in it, may outlive the
// monitor while a slow sound server closes the stream.
struct MicLevelMonitor::Session {
    std::unique_ptr<platform::AudioCaptureStream> stream;
    mutable QMutex mutex;
    std::optional<QString> sourceName;
    QMutex ownerMutex;
    MicLevelMonitor *owner = nullptr;

    void post(quint64 generation, float level)
    {
        QMutexLocker lock(&ownerMutex);
        if (MicLevelMonitor *monitor = owner) {
            QMetaObject::invokeMethod(
                monitor, [monitor, generation, level] { monitor->acceptRaw(generation, level); }, Qt::QueuedConnection);
        }
    }

    void close()
    {
        if (stream) {
            stream->stop();
            stream.reset();
        }
        QMutexLocker lock(&mutex);
        sourceName.reset();
    }
};

namespace {

// The streams of destroyed monitors still closing. Never destroyed: a closing thread
// may finish during the program's exit.
struct ClosingStreams {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

ClosingStreams &closingStreams()
{
    static auto *closing = new ClosingStreams;
    return *closing;
}

// The program's exit waits a moment for streams still closing, so none reaches into the
// sound server's client library while it is torn down.
void waitForClosingStreamsAtExit()
{
    MicLevelMonitor::waitForClosedStreams(std::chrono::seconds(1));
}

} // namespace

MicLevelMonitor::MicLevelMonitor(QObject *parent)
    : MicLevelMonitor(platform::AudioCapture::system(), Clock::system(), parent)
{
}

MicLevelMonitor::MicLevelMonitor(platform::AudioCapture &audio, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_audio(audio)
    , m_clock(clock)
    , m_session(std::make_shared<Session>())
    , m_sessionQueue(std::make_shared<SerialQueue>(QStringLiteral("kova.mic-monitor.session")))
{
    m_session->owner = this;
    static std::once_flag exitWait;
    std::call_once(exitWait, [] { qAddPostRoutine(waitForClosingStreamsAtExit); });
}

MicLevelMonitor::~MicLevelMonitor()
{
    {
        // After this no block posts to this object any more; what was posted goes with it.
        QMutexLocker lock(&m_session->ownerMutex);
        m_session->owner = nullptr;
    }
    std::shared_ptr<Session> session = m_session;
    m_sessionQueue->post([session] { session->close(); });
    // The queue closes the stream and ends on a thread of its own: a sound server that
    // does not answer holds up that thread, never the window.
    ClosingStreams &closing = closingStreams();
    {
        std::lock_guard lock(closing.mutex);
        ++closing.count;
    }
    std::thread([queue = std::move(m_sessionQueue), &closing]() mutable {
        queue.reset();
        {
            std::lock_guard lock(closing.mutex);
            --closing.count;
        }
        closing.ended.notify_all();
    }).detach();
}

void MicLevelMonitor::start(std::optional<QString> deviceID)
{
    if (deviceID && deviceID->isEmpty())
        deviceID.reset();
    if (m_didConfigureSession && deviceID == m_currentDeviceID)
        return;
    m_currentDeviceID = deviceID;
    m_didConfigureSession = true;
    setLevel(0);

    const quint64 generation = ++m_generation;
    std::shared_ptr<Session> session = m_session;
    platform::AudioCapture *audio = &m_audio;
    m_sessionQueue->post([session, audio, generation, deviceID] {
        session->close();
        std::optional<CaptureDevice> device;
        if (deviceID)
            device = DeviceCatalog::microphone(*deviceID, *audio);
        if (!device)
            device = DeviceCatalog::defaultMicrophone(*audio);
        if (!device)
            return;
        platform::AudioCaptureRequest request;
        request.sourceName = device->uniqueID;
        request.channels = 0; // the source's own; every channel counts
        request.blockMilliseconds = 20;
        try {
            // The session outlives its stream, so blocks may reach it.
            session->stream = audio->start(request,
                [owner = session.get(), generation, window = MicLevelWindow()](
                    const platform::AudioBlock &block) mutable {
                    if (const std::optional<float> raw
                        = window.add(block.samples, block.frames, block.channels, block.sampleRate))
                        owner->post(generation, *raw);
                });
        } catch (const std::exception &error) {
            qCDebug(lcMicMonitor).noquote()
                << "level monitor cannot listen to" << device->uniqueID << ":" << error.what();
            return;
        }
        QMutexLocker lock(&session->mutex);
        session->sourceName = device->uniqueID;
    });
}

void MicLevelMonitor::stop()
{
    m_currentDeviceID.reset();
    m_didConfigureSession = false;
    setLevel(0);
    ++m_generation;
    std::shared_ptr<Session> session = m_session;
    m_sessionQueue->post([session] { session->close(); });
}

std::optional<QString> MicLevelMonitor::monitoredSourceName() const
{
    QMutexLocker lock(&m_session->mutex);
    return m_session->sourceName;
}

bool MicLevelMonitor::waitForClosedStreams(std::chrono::milliseconds timeout)
{
    ClosingStreams &closing = closingStreams();
    std::unique_lock lock(closing.mutex);
    return closing.ended.wait_for(lock, timeout, [&closing] { return closing.count == 0; });
}

void MicLevelMonitor::waitForSessionWork()
{
    m_sessionQueue->run([] {}).waitForFinished();
}

void MicLevelMonitor::acceptRaw(quint64 generation, float raw)
{
    if (generation != m_generation)
        return;
    m_lastRawLevel = raw;
    Q_EMIT rawLevelMeasured(raw);
    if (const std::optional<float> published = m_smoother.accept(raw, m_level, m_clock.nowMs()))
        setLevel(*published);
}

void MicLevelMonitor::setLevel(float level)
{
    if (m_level == level)
        return;
    m_level = level;
    Q_EMIT levelChanged(level);
}

} // namespace ombrix::capture
