/*
 * Runs one take's grabbing, sound and writing as jobs on a serial queue. Ticks or frame-ready
 * signals lead to grabOnce(), which feeds the intake; audio callbacks copy their block and post it
 * to the same queue. The intake therefore needs no lock, while publish() copies its results under
 * m_mutex for other threads to read. The usual order is openWriter(), startCapture(), endInputs(),
 * finishWriter(); abandon() or shutdown() ends a take without completing its file.
 */
#include "capture/CaptureOutput.h"

#include "capture/CaptureLog.h"

#include "foundation/Logging.h"
#include "media/EncoderFactory.h"
#include "media/MediaError.h"

#include <QMetaObject>

#include <atomic>

namespace ombrix::capture {

namespace {

// How often a grabber whose frames are pushed is read besides.
constexpr qint64 kPushedGrabberTickNs = 250'000'000;

// One candidate only: the engine chooses the order itself, because falling back from
// HEVC to H.264 changes the codec and the bit rate of the settings, not only the name.
std::shared_ptr<const media::EncoderFactory> singleEncoder(const QString &name, bool hardware)
{
    // The lambda ignores the codec it is asked for and offers this one encoder, so the writer
    // cannot slip to another one unnoticed by openWriter().
    const media::EncoderCandidate candidate { name, hardware };
    return std::make_shared<const media::EncoderFactory>(
        [candidate](media::VideoCodec) { return std::vector { candidate }; }, &media::EncoderFactory::openCandidate);
}

} // namespace

std::shared_ptr<CaptureOutput> CaptureOutput::create(
    SerialQueue &queue, QObject *context, StreamErrorHandler onStreamError)
{
    // The jobs call shared_from_this(), which needs an object already owned by a shared_ptr.
    // std::make_shared could not reach the private constructor.
    return std::shared_ptr<CaptureOutput>(new CaptureOutput(queue, context, std::move(onStreamError)));
}

CaptureOutput::CaptureOutput(SerialQueue &queue, QObject *context, StreamErrorHandler onStreamError)
    : m_queue(queue)
    , m_context(context)
    , m_onStreamError(std::move(onStreamError))
{
}

CaptureOutput::~CaptureOutput() = default;

QFuture<QString> CaptureOutput::openWriter(std::vector<WriterAttempt> attempts, bool recordsSystemAudio)
{
    // The job holds a strong reference, so the output outlives it even if the caller lets go.
    // Exceptions thrown inside reach the caller through the future.
    auto self = shared_from_this();
    return m_queue.run([self, attempts = std::move(attempts), recordsSystemAudio]() mutable -> QString {
        if (attempts.empty())
            throw media::MediaError(media::MediaError::Kind::Unsupported, QStringLiteral("No video encoder available"));
        // Set whenever the loop runs out: the list is not empty, and an attempt that fails with a
        // std::exception stores it here before the next one starts.
        std::exception_ptr last;
        for (size_t i = 0; i < attempts.size(); ++i) {
            WriterAttempt &attempt = attempts[i];
            // The writer keeps its settings, and with them the factory, for its lifetime.
            attempt.settings.encoderFactory = singleEncoder(attempt.encoderName, attempt.hardware);
            try {
                auto writer = std::make_unique<media::RecordingWriter>(attempt.settings);
                const QString used = writer->videoEncoderName();
                // Reached only once the writer's constructor has succeeded, so a failed attempt
                // leaves the intake untouched.
                self->m_intake.setWriter(std::move(writer), recordsSystemAudio);
                {
                    std::lock_guard lock(self->m_mutex);
                    self->m_encoderName = used;
                }
                return used;
            } catch (const std::exception &error) {
                last = std::current_exception();
                if (i + 1 < attempts.size())
                    qCWarning(lcCaptureEngine).noquote()
                        << QStringLiteral("%1 encode failed (%2); retrying on %3")
                               .arg(attempt.hardware ? QStringLiteral("hardware") : QStringLiteral("software"),
                                   QString::fromUtf8(error.what()), attempts[i + 1].encoderName);
            }
        }
        std::rethrow_exception(last);
    });
}

QFuture<void> CaptureOutput::startCapture(std::unique_ptr<platform::FrameGrabber> grabber, int frameRate,
    platform::AudioCapture *audio, std::optional<platform::AudioCaptureRequest> request)
{
    auto self = shared_from_this();
    // The grabber moves with the job; std::function needs a copyable job, so it rides
    // in a shared holder.
    auto holder = std::make_shared<std::unique_ptr<platform::FrameGrabber>>(std::move(grabber));
    return m_queue.run([self, holder, frameRate, audio, request]() {
        // Stored before the sound stream starts. If that start throws, no tick is running yet, and
        // the grabber is held until stopCapture(), abandon() or shutdown() releases it.
        self->m_grabber = std::move(*holder);
        if (audio && request) {
            // Callbacks hold a weak reference, as a strong one would form a cycle through m_audio
            // and keep the output alive for good. The same holds for the grabber's handler below.
            std::weak_ptr<CaptureOutput> weak = self;
            SerialQueue *queue = &self->m_queue;
            const int channels = request->channels > 0 ? request->channels : 2;
            auto onBlock = [weak, queue, channels](const platform::AudioBlock &block) {
                if (!block.samples || block.frames <= 0 || block.channels != channels)
                    return;
                // The job may run after the callback has returned, so it carries its own copy: 480
                // frames of 2 channels are 960 floats. The channel test above keeps this size in
                // step with the block.
                std::vector<float> samples(block.samples, block.samples + size_t(block.frames) * size_t(channels));
                queue->post([weak, samples = std::move(samples), frames = block.frames, ts = block.timestampNs] {
                    if (auto output = weak.lock()) {
                        output->m_intake.receiveAudio(samples.data(), frames, ts);
                        output->publish();
                    }
                });
            };
            auto onFailure = [weak, queue](const QString &reason) {
                // Moved to the queue because reportStreamError() changes state that belongs to the
                // queue thread.
                queue->post([weak, reason] {
                    if (auto output = weak.lock())
                        output->reportStreamError({ QStringLiteral("ombrix.audio"), 1, reason, nullptr });
                });
            };
            self->m_audio = audio->start(*request, std::move(onBlock), std::move(onFailure));
        }
        if (self->m_grabber) {
            std::weak_ptr<CaptureOutput> weak = self;
            // A grabber fed by a stream says when a frame is there; it is taken at once
            // (one grab queued at a time: a busy queue takes the newest frame).
            auto queued = std::make_shared<std::atomic<bool>>(false);
            SerialQueue *queue = &self->m_queue;
            const bool pushed = self->m_grabber->setFrameReadyHandler([weak, queue, queued] {
                if (queued->exchange(true))
                    return;
                queue->post([weak, queued] {
                    // Cleared before the grab, not after it: a frame that arrives during the grab
                    // can then queue another job instead of being missed.
                    queued->store(false);
                    if (auto output = weak.lock())
                        output->grabOnce();
                });
            });
            // Pushed frames come only when the picture changes: a slow tick still lets a
            // still screen's last picture be written again (see CaptureIntake).
            const qint64 interval = pushed ? kPushedGrabberTickNs : 1'000'000'000LL / std::max(frameRate, 1);
            // At 60 frames per second the interval is 16,666,666 ns. The 250 ms tick of a pushed
            // grabber is shorter than kStillRepeatIntervalNs, so a still picture is offered again
            // soon after it reaches that age.
            self->m_tickToken = self->m_queue.startTicking(interval, [weak] {
                if (auto output = weak.lock())
                    output->grabOnce();
            });
        }
    });
}

void CaptureOutput::grabOnce()
{
    // A frame-ready job can already be queued when grabbing stops, so a missing grabber is a
    // normal case here.
    if (!m_grabber || m_intake.inputsFinished())
        return;
    {
        std::lock_guard lock(m_mutex);
        ++m_grabTicks;
    }
    try {
        const platform::GrabResult result = m_grabber->grab();
        m_intake.receiveFrame(result);
    } catch (const std::exception &error) {
        // Covers failures of the grab and of the intake's writer calls alike; either one ends
        // grabbing.
        reportStreamError(app::AppAnalytics::errorInfo(error));
    }
    publish();
}

void CaptureOutput::publish()
{
    // Must follow any job that changes the intake, or the getters go on returning the previous
    // values.
    std::lock_guard lock(m_mutex);
    m_firstSampleTimeNs = m_intake.firstSampleTimeNs();
    m_stats = m_intake.stats();
}

void CaptureOutput::reportStreamError(app::AppAnalytics::ErrorInfo error)
{
    // Sound and grabber can both fail, and a failure may repeat; only the first is passed on. The
    // sound stream stays in place until stopCaptureNow().
    if (m_streamFailed)
        return;
    m_streamFailed = true;
    // The stream is over: nothing more is grabbed.
    stopGrabbing();
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown || !m_context)
            return;
    }
    // Handler and error are copied into the queued call, so it does not depend on this object
    // still existing when the context's thread gets to it.
    auto handler = m_onStreamError;
    QMetaObject::invokeMethod(
        m_context, [handler, error] { handler(error); }, Qt::QueuedConnection);
}

void CaptureOutput::stopGrabbing()
{
    // Token 0 means no tick is running, which makes repeated calls harmless. Ticking ends before
    // the grabber is destroyed.
    if (m_tickToken) {
        m_queue.stopTicking(m_tickToken);
        m_tickToken = 0;
    }
    m_grabber.reset();
}

void CaptureOutput::stopCaptureNow()
{
    // Destroying the stream waits until no callback of it runs any more.
    m_audio.reset();
    stopGrabbing();
}

QFuture<void> CaptureOutput::endInputs()
{
    auto self = shared_from_this();
    return m_queue.run([self] {
        // The order matters: no newer frame may arrive after the hold frame, and the hold frame
        // must come before the inputs close. The sound stream keeps running, but its blocks are
        // dropped from here on.
        self->stopGrabbing();
        self->m_intake.appendHoldFrame(platform::monotonicNowNs());
        self->m_intake.finishInputs();
        self->publish();
    });
}

QFuture<void> CaptureOutput::stopCapture()
{
    auto self = shared_from_this();
    return m_queue.run([self] { self->stopCaptureNow(); });
}

QFuture<std::optional<QString>> CaptureOutput::finishWriter()
{
    auto self = shared_from_this();
    return m_queue.run([self]() -> std::optional<QString> {
        self->stopCaptureNow();
        // A failure becomes the job's result, not an exception, and the final counts are published
        // either way.
        try {
            self->m_intake.finishWriter();
        } catch (const std::exception &error) {
            self->publish();
            return QString::fromUtf8(error.what());
        }
        self->publish();
        return std::nullopt;
    });
}

QFuture<void> CaptureOutput::abandon()
{
    auto self = shared_from_this();
    return m_queue.run([self] {
        self->stopCaptureNow();
        self->m_intake.abandonWriter();
        self->publish();
    });
}

void CaptureOutput::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        // Set before anything is stopped, so that a stream error from a job still in the queue no
        // longer calls the handler.
        m_shutDown = true;
    }
    // On the queue's own thread, waiting for a queued job would deadlock, so the work is done
    // directly.
    if (m_queue.isCurrentThread()) {
        stopCaptureNow();
        m_intake.abandonWriter();
        return;
    }
    QFuture<void> done = abandon();
    done.waitForFinished();
}

std::optional<qint64> CaptureOutput::firstSampleTimeNs() const
{
    std::lock_guard lock(m_mutex);
    return m_firstSampleTimeNs;
}

CaptureIntake::Stats CaptureOutput::stats() const
{
    std::lock_guard lock(m_mutex);
    return m_stats;
}

QString CaptureOutput::encoderName() const
{
    std::lock_guard lock(m_mutex);
    return m_encoderName;
}

qint64 CaptureOutput::grabTicks() const
{
    std::lock_guard lock(m_mutex);
    return m_grabTicks;
}

} // namespace ombrix::capture
