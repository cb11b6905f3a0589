#include "capture/CameraSession.h"

#include "capture/WebcamLog.h"

#include <QMetaObject>
#include <QMutexLocker>

namespace ombrix::capture {

CameraSession::CameraSession(QObject *parent)
    : QObject(parent)
{
}

CameraSession::~CameraSession()
{
    stopRunning();
}

bool CameraSession::canAddInput(const media::CameraInput *input) const
{
    return input && input->frameSize().isValid() && !input->frameSize().isEmpty();
}

void CameraSession::setInput(std::unique_ptr<media::CameraInput> input)
{
    std::unique_ptr<media::CameraInput> previous;
    bool restart = false;
    {
        QMutexLocker lock(&m_configMutex);
        previous = std::exchange(m_input, std::move(input));
        m_inputEnded.store(false);
        restart = m_running && m_input;
    }
    if (previous)
        previous->stop();
    if (restart) {
        QMutexLocker lock(&m_configMutex);
        m_input->start([this](const media::CameraFrame &frame) { deliverFrame(frame); },
            [this](const QString &reason) { deliverEnd(reason); });
    }
}

bool CameraSession::hasInput() const
{
    QMutexLocker lock(&m_configMutex);
    return m_input != nullptr;
}

void CameraSession::setAudioInput(platform::AudioCapture *capture, const platform::AudioCaptureRequest &request)
{
    QMutexLocker lock(&m_configMutex);
    m_audioCapture = capture;
    m_audioRequest = request;
}

void CameraSession::removeInputs()
{
    std::unique_ptr<media::CameraInput> input;
    std::unique_ptr<platform::AudioCaptureStream> stream;
    {
        QMutexLocker lock(&m_configMutex);
        input = std::move(m_input);
        stream = std::move(m_audioStream);
        m_audioCapture = nullptr;
        m_audioRequest.reset();
        m_audioFormat.reset();
        m_inputEnded.store(false);
    }
    if (stream)
        stream->stop();
    if (input)
        input->stop();
}

bool CameraSession::canAddOutput(CameraSessionOutput *output) const
{
    QMutexLocker lock(&m_outputMutex);
    return output && !m_outputs.contains(output);
}

void CameraSession::addOutput(CameraSessionOutput *output)
{
    QMutexLocker lock(&m_outputMutex);
    if (output && !m_outputs.contains(output))
        m_outputs.append(output);
}

void CameraSession::removeOutput(CameraSessionOutput *output)
{
    QMutexLocker lock(&m_outputMutex);
    m_outputs.removeAll(output);
}

void CameraSession::removeOutputs()
{
    QMutexLocker lock(&m_outputMutex);
    m_outputs.clear();
}

QList<CameraSessionOutput *> CameraSession::outputs() const
{
    QMutexLocker lock(&m_outputMutex);
    return m_outputs;
}

void CameraSession::startRunning()
{
    {
        QMutexLocker lock(&m_configMutex);
        if (m_running)
            return;
        m_running = true;
        if (m_input) {
            m_input->start([this](const media::CameraFrame &frame) { deliverFrame(frame); },
                [this](const QString &reason) { deliverEnd(reason); });
        }
        if (m_audioCapture && m_audioRequest) {
            try {
                m_audioStream = m_audioCapture->start(
                    *m_audioRequest, [this](const platform::AudioBlock &block) { deliverAudio(block); },
                    [this](const QString &reason) {
                        qCWarning(lcWebcam).noquote() << "microphone stopped:" << reason;
                        postRuntimeError(reason);
                    });
                m_audioFormat = media::AudioFormat { m_audioStream->sampleRate(), m_audioStream->channels(),
                    media::SampleFormat::Float };
            } catch (const std::exception &e) {
                // The take simply has no sound in the face-camera file.
                qCWarning(lcWebcam).noquote() << "microphone not added:" << e.what();
                m_audioStream.reset();
                m_audioFormat.reset();
            }
        }
    }
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT runningChanged(true); }, Qt::QueuedConnection);
}

void CameraSession::stopRunning()
{
    std::unique_ptr<platform::AudioCaptureStream> stream;
    {
        QMutexLocker lock(&m_configMutex);
        if (!m_running)
            return;
        m_running = false;
        stream = std::move(m_audioStream);
        m_audioFormat.reset();
        if (m_input)
            m_input->stop();
    }
    if (stream)
        stream->stop();
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT runningChanged(false); }, Qt::QueuedConnection);
}

bool CameraSession::isRunning() const
{
    QMutexLocker lock(&m_configMutex);
    return m_running;
}

bool CameraSession::inputEnded() const
{
    return m_inputEnded.load();
}

QSize CameraSession::frameSize() const
{
    QMutexLocker lock(&m_configMutex);
    return m_input ? m_input->frameSize() : QSize();
}

media::Rational CameraSession::frameRate() const
{
    QMutexLocker lock(&m_configMutex);
    return m_input ? m_input->frameRate() : media::Rational {};
}

std::optional<media::AudioFormat> CameraSession::audioFormat() const
{
    QMutexLocker lock(&m_configMutex);
    return m_audioFormat;
}

QImage CameraSession::latestFrame() const
{
    QMutexLocker lock(&m_frameMutex);
    return m_latest;
}

void CameraSession::deliverFrame(const media::CameraFrame &frame)
{
    {
        QMutexLocker lock(&m_frameMutex);
        m_latest = frame.image;
    }
    ++m_framesDelivered;
    {
        QMutexLocker lock(&m_outputMutex);
        for (CameraSessionOutput *output : std::as_const(m_outputs))
            output->sessionFrame(frame);
    }
    if (!m_notifyPending.exchange(true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_notifyPending.store(false);
                Q_EMIT frameAvailable();
            },
            Qt::QueuedConnection);
    }
}

void CameraSession::deliverAudio(const platform::AudioBlock &block)
{
    QMutexLocker lock(&m_outputMutex);
    for (CameraSessionOutput *output : std::as_const(m_outputs))
        output->sessionAudio(block);
}

void CameraSession::deliverEnd(const QString &reason)
{
    m_inputEnded.store(true);
    qCWarning(lcWebcam).noquote() << "camera stopped by itself:" << reason;
    {
        QMutexLocker lock(&m_outputMutex);
        for (CameraSessionOutput *output : std::as_const(m_outputs))
            output->sessionInputEnded(reason);
    }
    postRuntimeError(reason);
}

void CameraSession::postRuntimeError(const QString &message)
{
    QMetaObject::invokeMethod(
        this, [this, message] { Q_EMIT runtimeError(message); }, Qt::QueuedConnection);
}

} // namespace ombrix::capture
