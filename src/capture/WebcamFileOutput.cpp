/*
 * Writes camera pictures and sound into one movie file at a time, moving from Idle through
 * Requested and Recording to Finishing and back to Idle. The camera's thread delivers pictures and
 * sound while the GUI thread starts and stops, so the state, the path and the writer are guarded
 * by m_mutex. The writer is created by the first picture, because only then is the size known.
 * Whichever side ends the recording takes the writer out under the lock and passes it to finish(),
 * which completes the file through the blocking runner and then reports.
 */
#include "capture/WebcamFileOutput.h"

#include "capture/CaptureSettings.h"
#include "capture/WebcamLog.h"
#include "foundation/Async.h"
#include "foundation/Detached.h"
#include "media/MediaError.h"
#include "media/RecordingWriter.h"

#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>

#include <algorithm>

namespace ombrix::capture {

namespace {

QCoro::Task<void> runJobOnWorker(std::function<void()> job)
{
    auto task = runOnWorker(std::move(job));
    co_await std::move(task);
}

media::MediaTime cameraTime(qint64 timestampNs)
{
    return media::MediaTime { timestampNs, 1'000'000'000 };
}

// About 0.18 bit per pixel: 5 Mbit/s for 1280 × 720 at 30 frames per second.
qint64 webcamBitRate(QSize size, double frameRate)
{
    // Rates below 1 count as 1, and the result is held between 1 and 12 Mbit/s: 1920 × 1080 at 30
    // gives about 11.2 Mbit/s, while at 60 the 22.4 Mbit/s are cut to 12.
    const double bits = double(size.width()) * size.height() * std::max(1.0, frameRate) * 0.18;
    return std::clamp<qint64>(qint64(bits), 1'000'000, 12'000'000);
}

} // namespace

BlockingRunner workerRunner()
{
    return [](std::function<void()> job) { return runJobOnWorker(std::move(job)); };
}

WebcamFileOutput::WebcamFileOutput(BlockingRunner runner, Settings settings, QObject *parent)
    : QObject(parent)
    , m_runner(runner ? std::move(runner) : workerRunner())
    , m_settings(std::move(settings))
{
    // Registers the type by name so that recordingFinished can also travel through queued
    // connections.
    qRegisterMetaType<ombrix::capture::WebcamFileOutput::Finished>();
}

WebcamFileOutput::~WebcamFileOutput()
{
    // An unfinished writer leaves its fragmented file playable up to the last fragment.
    QMutexLocker lock(&m_mutex);
    // Under the lock, so a picture being written on the camera's thread is done before the writer
    // goes.
    m_writer.reset();
}

void WebcamFileOutput::startRecording(
    const QString &path, std::optional<media::AudioFormat> audio, media::Rational frameRate)
{
    QMutexLocker lock(&m_mutex);
    // Also refuses while the previous file is finishing: a new request has to wait for
    // recordingFinished().
    if (m_state != State::Idle)
        return;
    m_state = State::Requested;
    m_path = path;
    m_audio = audio;
    // The rate goes into the encoder settings and the bit rate, so an invalid one is replaced by
    // 30 per second.
    m_frameRate = frameRate.isValid() ? frameRate : media::Rational { 30, 1 };
    m_startAnnounced = false;
    m_framesWritten = 0;
}

bool WebcamFileOutput::stopRecording()
{
    std::shared_ptr<media::RecordingWriter> writer;
    Finished result;
    {
        QMutexLocker lock(&m_mutex);
        // The result tells the caller whether to wait for recordingFinished(): it is false where
        // no signal will come, and true in Finishing because the signal is already on its way.
        switch (m_state) {
        case State::Idle:
            return false;
        case State::Requested:
            m_state = State::Idle;
            return false;
        case State::Finishing:
            return true;
        case State::Recording:
            break;
        }
        // With the writer taken out and the state changed under one lock, the camera's thread
        // cannot push into a file that is being completed.
        writer = std::move(m_writer);
        m_state = State::Finishing;
        result.path = m_path;
        result.framesWritten = m_framesWritten;
    }
    // Runs on by itself; recordingFinished() reports the end.
    startDetached(
        finish(std::move(writer), std::move(result)), lcWebcam(), QStringLiteral("finishing the face-camera file"));
    return true;
}

bool WebcamFileOutput::isRecording() const
{
    QMutexLocker lock(&m_mutex);
    // Stays false between the creation of the file and the first picture the writer accepts.
    return m_state == State::Recording && m_startAnnounced;
}

bool WebcamFileOutput::isRecordingRequested() const
{
    QMutexLocker lock(&m_mutex);
    return m_state == State::Requested || m_state == State::Recording;
}

std::optional<QString> WebcamFileOutput::outputPath() const
{
    QMutexLocker lock(&m_mutex);
    // The path is not cleared at the end, so this goes on naming the last requested file until the
    // next request.
    if (m_path.isEmpty())
        return std::nullopt;
    return m_path;
}

void WebcamFileOutput::sessionFrame(const media::CameraFrame &frame)
{
    QMutexLocker lock(&m_mutex);
    if (m_state == State::Requested) {
        try {
            media::RecordingWriterSettings settings;
            settings.path = m_path;
            settings.container = media::ContainerFormat::Mp4;
            settings.fragmented = true;
            settings.encoderFactory = m_settings.encoderFactory;
            media::RecordingWriterSettings::Video video;
            video.encoder.codec = media::VideoCodec::H264;
            // The encoder's size comes from the picture that arrived, not from what was asked of
            // the camera.
            video.encoder.size = encodedVideoSize(frame.image.size());
            video.encoder.frameRate = m_frameRate;
            video.encoder.bitRate = webcamBitRate(video.encoder.size, m_frameRate.toDouble());
            video.encoder.preset = m_settings.preset;
            settings.video = video;
            if (m_audio) {
                media::RecordingWriterSettings::Audio audio;
                audio.input = *m_audio;
                audio.encoder.sampleRate = 48000;
                // The file gets one or two channels whatever the source has: a source with 4
                // channels is encoded as 2, at 160 kbit/s.
                audio.encoder.channels = std::clamp(m_audio->channels, 1, 2);
                audio.encoder.bitRate = audio.encoder.channels == 1 ? 96'000 : 160'000;
                settings.audio = audio;
            }
            QFile::remove(m_path);
            m_writer = std::make_unique<media::RecordingWriter>(std::move(settings));
        } catch (const std::exception &e) {
            // There is no writer yet, so finish() has nothing to complete and reports the error
            // without a session start.
            endBySelf(QStringLiteral("The face-camera file could not be created: %1").arg(QString::fromUtf8(e.what())));
            return;
        }
        m_state = State::Recording;
    }
    if (m_state != State::Recording || !m_writer)
        return;
    using Push = media::RecordingWriter::PushResult;
    Push result = Push::Rejected;
    try {
        result = m_settings.waitWhenEncoderBehind ? m_writer->pushVideo(frame.image, cameraTime(frame.timestampNs))
                                                  : m_writer->tryPushVideo(frame.image, cameraTime(frame.timestampNs));
    } catch (const std::exception &) {
        // The writer's failure is read below.
    }
    // A picture the writer did not take is neither counted nor announced, so framesWritten can be
    // lower than the number of pictures delivered.
    if (result == Push::Accepted) {
        ++m_framesWritten;
        if (!m_startAnnounced) {
            m_startAnnounced = true;
            const QString path = m_path;
            // Queued so that the signal comes on this object's thread and after the lock is
            // released; a slot that calls isRecording() would otherwise block on m_mutex. The path
            // is copied because m_path may change before then.
            QMetaObject::invokeMethod(
                this, [this, path] { Q_EMIT recordingStarted(path); }, Qt::QueuedConnection);
        }
    }
    // Checked after every push, so a failure that the sound caused ends the file here too.
    if (m_writer->hasFailed())
        endBySelf(QStringLiteral("The face-camera file could not be written: %1").arg(m_writer->errorMessage()));
}

void WebcamFileOutput::sessionAudio(const platform::AudioBlock &block)
{
    QMutexLocker lock(&m_mutex);
    // Sound joins once the first picture has set the file's time 0.
    if (m_state != State::Recording || !m_writer || !m_startAnnounced || !m_writer->hasAudio() || !m_audio)
        return;
    // The writer was set up for one layout; a block with another channel count or sample rate is
    // dropped, not converted.
    if (block.channels != m_audio->channels || block.sampleRate != m_audio->sampleRate || block.frames <= 0)
        return;
    try {
        if (m_settings.waitWhenEncoderBehind)
            m_writer->pushAudio(block.samples, block.frames, cameraTime(block.timestampNs));
        else
            m_writer->tryPushAudio(block.samples, block.frames, cameraTime(block.timestampNs));
    } catch (const std::exception &) {
        // Reported with the next picture.
    }
}

void WebcamFileOutput::sessionInputEnded(const QString &reason)
{
    QMutexLocker lock(&m_mutex);
    // A recording that is already finishing has its end reported once and is left alone. A request
    // still waiting for its first picture does end here, with an error and no session start.
    if (m_state == State::Requested || m_state == State::Recording)
        endBySelf(QStringLiteral("The camera stopped: %1").arg(reason));
}

void WebcamFileOutput::endBySelf(const QString &reason)
{
    // Shared ownership lets the queued call below be copied and keeps the writer alive until
    // finish() has it.
    auto writer = std::shared_ptr<media::RecordingWriter>(std::move(m_writer));
    // Set before the lock is released, so later pictures and sound are turned away while the
    // queued finish waits its turn.
    m_state = State::Finishing;
    Finished result;
    result.path = m_path;
    result.error = reason;
    result.framesWritten = m_framesWritten;
    result.stoppedByItself = true;
    // The callers may be on the camera's thread; finish() and its signal belong to this object's
    // thread.
    QMetaObject::invokeMethod(
        this,
        [this, writer, result] {
            startDetached(finish(writer, result), lcWebcam(), QStringLiteral("finishing the face-camera file"));
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> WebcamFileOutput::finish(std::shared_ptr<media::RecordingWriter> writer, Finished result)
{
    QPointer<WebcamFileOutput> self(this);
    if (writer) {
        std::optional<QString> failure;
        media::RecordingWriter *w = writer.get();
        // The job may refer to the local failure and the bare writer pointer because this
        // coroutine keeps both until the job has ended.
        auto job = [w, &failure] {
            try {
                w->finish();
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
        };
        auto task = m_runner(std::move(job));
        co_await std::move(task);
        result.sessionStart = writer->sessionStart();
        // The reason the recording ended comes first; an error while completing the file is
        // reported only when there was none before.
        if (!result.error && failure)
            result.error = failure;
        writer.reset();
    }
    // The output may have been destroyed while the file was completed; from here on its members
    // are used.
    if (!self)
        co_return;
    {
        QMutexLocker lock(&m_mutex);
        // Idle before the signal, and the lock released, so that a slot can call startRecording()
        // straight away, as the recorder's restart does.
        m_state = State::Idle;
    }
    qCInfo(lcWebcam).noquote() << "face-camera file finished:" << result.path << "frames" << result.framesWritten
                               << (result.error ? *result.error : QStringLiteral("(clean)"));
    Q_EMIT recordingFinished(result);
}

} // namespace ombrix::capture
