#pragma once

#include "editor/state/PublishedProperty.h"
#include "model/AudioClip.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ombrix {
class UserDefaults;
}
namespace ombrix::platform {
class AudioCapture;
}

namespace ombrix::voice {

// Records a voice clip from the microphone while the editor is open, and hands the
// finished take back as a voice-lane clip placed where recording began.
//
// The preferred microphone ("kovaDefaultMicrophoneID", a sound-server source name)
// is recorded by name when it is present, else the system's default microphone; the
// system's default input is never changed. The take is AAC, mono, 44.1 kHz, 96 kbit/s
// in "kova_voice_<UUID>.m4a" inside the folder given to start() (the take's folder, so
// that the clip still plays when the take is reopened), the private temporary folder
// without one. While recording, `level` follows the average power of each 1/30 s of
// sound (−60 dBFS and below 0, 0 dBFS 1), measured on the sound thread and published
// on the GUI thread.
//
// GUI thread. A recorder destroyed during a take finishes its file.
class VoiceRecorder : public QObject {
    Q_OBJECT
    OMBRIX_PUBLISHED_PROPERTY(bool, isRecording, setIsRecording) = false;
    OMBRIX_PUBLISHED_PROPERTY(float, level, setLevel) = 0;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QString>, errorMessage, setErrorMessage);

public:
    static constexpr int kSampleRate = 44'100;
    static constexpr qint64 kBitRate = 96'000;
    // Takes this short or shorter give no clip.
    static constexpr double kMinimumSeconds = 0.1;
    static inline const QString kPreferredMicrophoneKey = QStringLiteral("kovaDefaultMicrophoneID");

    // Records through `audio` (the desktop's sound server when none) and reads the
    // preferred microphone from `defaults` (the standard ones when none).
    explicit VoiceRecorder(
        platform::AudioCapture *audio = nullptr, UserDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~VoiceRecorder() override;

    // The level of sound whose average power is `decibels` dBFS: (dB + 60) / 60 in 0...1.
    static float levelOfPower(double decibels);

    // Begins a take at timeline time `startTime` into `folder`: the microphone is found
    // and opened on a worker, and the task ends once recording runs (isRecording) or
    // the start failed, with errorMessage "Mic error: " + the reason. A start while
    // recording first finishes the current take (its clip is dropped); a stop before
    // the start has ended cancels it, and nothing is recorded.
    QCoro::Task<void> start(double startTime, QString folder = {});
    // A start is under way.
    bool isStarting() const { return m_isStarting; }
    // Ends the take; the file is finished on a worker. The clip ("My Voice", volume 1,
    // source start 0, the start time given, the samples written as its duration), or
    // none without a take or for one of 0.1 s or less, whose file is deleted.
    QCoro::Task<std::optional<model::AudioClip>> stop();
    // Ends the take at once, for an editor letting go of its take: the clip of the
    // sound taken so far (the same clip stop() gives, or none), while the file is
    // finished on a worker (and deleted for a take of 0.1 s or less).
    std::optional<model::AudioClip> stopNow();

    // The file of the current or last take.
    std::optional<QString> recordingPath() const { return m_recordingPath; }
    // The source recorded by the current or last take.
    std::optional<QString> sourceName() const { return m_sourceName; }
    double recordingStartTime() const { return m_recordingStartTime; }

private:
    struct Take;
    struct Opened;
    // Finds the microphone, opens the file and starts the sound. Worker thread.
    static Opened openTake(platform::AudioCapture &audio, const QString &preferred, const QString &path,
        std::function<void(float)> onLevel);
    void cancelStart();
    // Lets go of the running take: recording and the level end.
    std::shared_ptr<Take> endTake();
    void publishLevel(std::uint64_t generation, float level);

    platform::AudioCapture &m_audio;
    UserDefaults &m_defaults;
    std::shared_ptr<Take> m_take;
    std::uint64_t m_generation = 0;
    std::optional<QString> m_recordingPath;
    std::optional<QString> m_sourceName;
    double m_recordingStartTime = 0;
    bool m_isStarting = false;
};

} // namespace ombrix::voice
