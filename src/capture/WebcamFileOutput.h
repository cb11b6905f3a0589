#pragma once

#include "capture/CameraSession.h"
#include "media/MediaTypes.h"

#include <QCoroTask>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ombrix::media {
class EncoderFactory;
class RecordingWriter;
} // namespace ombrix::media

namespace ombrix::capture {

// Runs blocking work (opening a camera, finishing a file) and resumes the caller on
// its own thread: a worker hop by default, inline in tests that run in virtual time.
using BlockingRunner = std::function<QCoro::Task<void>(std::function<void()>)>;
BlockingRunner workerRunner();

// The face camera's movie-file output: takes the session's pictures (and sound) and
// writes them with the recording writer as a fragmented MP4 (H.264, hardware encoder
// when one opens, else libx264; AAC sound). A recording begins with the first picture
// that arrives after startRecording() — recordingStarted() says so — and ends with
// stopRecording() or by itself when the camera stops or the writer fails; either way
// recordingFinished() follows once the file is complete. Signals and the control calls
// belong to the GUI thread; pictures come on the camera's thread.
class WebcamFileOutput : public QObject, public CameraSessionOutput {
    Q_OBJECT
public:
    struct Settings {
        // Null: the machine's candidates.
        std::shared_ptr<const media::EncoderFactory> encoderFactory;
        // Live capture drops a picture when the encoder is behind; tests that push
        // pictures faster than real time wait for room instead.
        bool waitWhenEncoderBehind = false;
        // The x264 speed preset for software encoding.
        QString preset = QStringLiteral("veryfast");
    };

    struct Finished {
        QString path;
        // Why the file ended, when it was not asked to; also a writer failure at stop.
        std::optional<QString> error;
        // The camera time that is 0 in the file; none when no picture was written
        // (then there is no file).
        std::optional<media::MediaTime> sessionStart;
        qint64 framesWritten = 0;
        bool stoppedByItself = false;
    };

    WebcamFileOutput(BlockingRunner runner, Settings settings, QObject *parent = nullptr);
    ~WebcamFileOutput() override;

    // Records into `path` (replacing what is there) from the next picture on; sound in
    // `audio` layout is added when given. `frameRate` is the camera's, for the encoder's
    // rate control (pictures keep their own times). Asking again while a recording is
    // requested or running does nothing.
    void startRecording(const QString &path, std::optional<media::AudioFormat> audio = std::nullopt,
        media::Rational frameRate = { 30, 1 });
    // Ends the recording. Returns true when recordingFinished() follows; a request whose
    // first picture never came is dropped at once (false, no file).
    bool stopRecording();
    // A picture has been written and the file is not finishing.
    bool isRecording() const;
    // Between startRecording() and the end of the recording.
    bool isRecordingRequested() const;
    std::optional<QString> outputPath() const;

    void sessionFrame(const media::CameraFrame &frame) override;
    void sessionAudio(const platform::AudioBlock &block) override;
    void sessionInputEnded(const QString &reason) override;

Q_SIGNALS:
    void recordingStarted(const QString &path);
    void recordingFinished(const ombrix::capture::WebcamFileOutput::Finished &result);

private:
    enum class State { Idle, Requested, Recording, Finishing };
    void endBySelf(const QString &reason); // m_mutex held
    QCoro::Task<void> finish(std::shared_ptr<media::RecordingWriter> writer, Finished result);

    BlockingRunner m_runner;
    Settings m_settings;
    mutable QMutex m_mutex;
    State m_state = State::Idle;
    QString m_path;
    std::optional<media::AudioFormat> m_audio;
    media::Rational m_frameRate { 30, 1 };
    std::unique_ptr<media::RecordingWriter> m_writer;
    bool m_startAnnounced = false;
    qint64 m_framesWritten = 0;
};

} // namespace ombrix::capture

Q_DECLARE_METATYPE(ombrix::capture::WebcamFileOutput::Finished)
