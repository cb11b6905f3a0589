#pragma once

#include "media/CameraBackend.h"
#include "platform/AudioCapture.h"

#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSize>

#include <atomic>
#include <memory>
#include <optional>

namespace ombrix::capture {

// What a camera session feeds: the face-camera file, the first-frame probe. Called on
// the camera's (or the sound server's) thread, one delivery at a time; an output must
// not add or remove outputs from inside a delivery.
class CameraSessionOutput {
public:
    virtual ~CameraSessionOutput() = default;
    virtual void sessionFrame(const media::CameraFrame &frame) = 0;
    // Sound of the session's microphone: interleaved float, stamped on the monotonic clock.
    virtual void sessionAudio(const platform::AudioBlock &block) { Q_UNUSED(block); }
    // The camera stopped delivering by itself; no more frames follow until a new input runs.
    virtual void sessionInputEnded(const QString &reason) { Q_UNUSED(reason); }
};

// One camera client: an opened camera, optionally a microphone, and the outputs that
// take their pictures and sound. The face-camera recorder owns one for its whole life
// and reconfigures it for every take; previews show its newest picture, so the bubble
// needs no second camera client and shows exactly what is recorded.
//
// Configuration and the signals belong to the GUI thread. startRunning() and
// stopRunning() block (the camera driver negotiates, the reading thread is joined) and
// may run on a worker; outputs may be added and removed while the session runs.
class CameraSession : public QObject {
    Q_OBJECT
public:
    explicit CameraSession(QObject *parent = nullptr);
    ~CameraSession() override;

    // An input is accepted when it has a picture size.
    bool canAddInput(const media::CameraInput *input) const;
    // Replaces the camera (the previous one is stopped and released).
    void setInput(std::unique_ptr<media::CameraInput> input);
    bool hasInput() const;
    // The microphone recorded beside the camera while the session runs; a source that
    // cannot be opened leaves the session without sound and says so in the log only.
    void setAudioInput(platform::AudioCapture *capture, const platform::AudioCaptureRequest &request);
    // Drops the camera and the microphone.
    void removeInputs();

    // False for an output that is already added.
    bool canAddOutput(CameraSessionOutput *output) const;
    void addOutput(CameraSessionOutput *output);
    // Returns once no delivery to `output` is running.
    void removeOutput(CameraSessionOutput *output);
    void removeOutputs();
    QList<CameraSessionOutput *> outputs() const;

    // Starts the camera and the microphone. Blocking; does nothing while running.
    void startRunning();
    // Stops both. Blocking; must not be called from a delivery.
    void stopRunning();
    bool isRunning() const;
    // True once the current camera stopped by itself.
    bool inputEnded() const;

    QSize frameSize() const;
    media::Rational frameRate() const;
    // The layout of the sound the outputs receive, while a microphone runs.
    std::optional<media::AudioFormat> audioFormat() const;

    // The newest picture (null before the first); thread-safe.
    QImage latestFrame() const;
    qint64 framesDelivered() const { return m_framesDelivered.load(); }

Q_SIGNALS:
    // A newer picture is in latestFrame(). Coalesced: at most one is pending.
    void frameAvailable();
    // The camera stopped by itself, or the microphone failed, while running.
    void runtimeError(const QString &message);
    void runningChanged(bool running);

private:
    void deliverFrame(const media::CameraFrame &frame);
    void deliverAudio(const platform::AudioBlock &block);
    void deliverEnd(const QString &reason);
    void postRuntimeError(const QString &message);

    mutable QMutex m_configMutex; // inputs and running state
    std::unique_ptr<media::CameraInput> m_input;
    platform::AudioCapture *m_audioCapture = nullptr;
    std::optional<platform::AudioCaptureRequest> m_audioRequest;
    std::unique_ptr<platform::AudioCaptureStream> m_audioStream;
    std::optional<media::AudioFormat> m_audioFormat;
    bool m_running = false;
    std::atomic<bool> m_inputEnded { false };

    mutable QMutex m_outputMutex; // held for every delivery
    QList<CameraSessionOutput *> m_outputs;

    mutable QMutex m_frameMutex;
    QImage m_latest;
    std::atomic<bool> m_notifyPending { false };
    std::atomic<qint64> m_framesDelivered { 0 };
};

} // namespace ombrix::capture
