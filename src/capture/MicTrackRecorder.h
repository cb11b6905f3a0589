#pragma once

#include "capture/SideRecorders.h"
#include "media/RecordingWriter.h"
#include "platform/AudioCapture.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace ombrix::capture {

// Records the microphone of a take into its own compressed file ("mic.m4a": AAC,
// mono, 48 kHz, 96 kbit/s), beside the screen and face-camera tracks.
//
// The chosen microphone is recorded by its source name; the system's default input
// is never changed. Without a choice, or when the chosen one is gone, the system's
// default microphone is recorded. Time 0 of the file is the session start: the
// moment start() was called unless setSessionStart() gave one (CLOCK_MONOTONIC, the
// clock the screen frames are stamped with) or followSessionStart() names one that
// becomes known later (the screen file's first sample; the sound waits for it, two
// seconds at most, then the start's moment serves); sound before it is cut, a late
// first block is led in with silence.
//
// GUI thread. Sound arrives on the sound server's thread and goes straight into the
// writer's queue; when the writer falls behind, that sound is dropped (a real-time
// capture cannot wait) and the writer fills the hole with silence.
class MicTrackRecorder final : public QObject, public MicrophoneRecording {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    static constexpr int kSampleRate = 48'000;
    static constexpr int kChannels = 1;
    static constexpr qint64 kBitRate = 96'000;
    static inline const QString kStartRefusedMessage = QStringLiteral("Couldn't start microphone recording");

    // The writer of the track at `path`: AAC in an audio-only MPEG-4 file, fragmented
    // so that a killed take keeps its voice up to the last second.
    static media::RecordingWriterSettings writerSettings(const QString &path);

    // Records through the desktop's sound server.
    explicit MicTrackRecorder(QObject *parent = nullptr);
    explicit MicTrackRecorder(platform::AudioCapture &audio, QObject *parent = nullptr);
    ~MicTrackRecorder() override;

    // Replaces any file at `outputPath`. Throws media::MediaError when the file
    // cannot be created (nothing is left running). When no sound can be recorded (no
    // microphone, the server refuses the stream) it returns normally with
    // lastError() = kStartRefusedMessage, isRecording() false and no file left behind.
    // A start while recording first finishes the current file.
    void start(QString outputPath, std::optional<CaptureDevice> microphone) override;
    // Finishes the file; never throws. outputPath() keeps pointing at it.
    void stop() override;
    bool isRecording() const override { return m_isRecording; }
    std::optional<QString> lastError() const override { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }

    // The file of the current or last take.
    std::optional<QString> outputPath() const { return m_outputPath; }
    // The source being (or last) recorded.
    std::optional<QString> sourceName() const { return m_sourceName; }

    // Time 0 of the next file, in CLOCK_MONOTONIC nanoseconds; none = when start()
    // is called.
    void setSessionStart(std::optional<qint64> monotonicNs) { m_requestedSessionStart = monotonicNs; }
    void followSessionStart(std::function<std::optional<qint64>()> zero) override { m_followedStart = std::move(zero); }
    // Time 0 of the current or last file as start() set it (a followed start moves it
    // once known).
    std::optional<qint64> sessionStartNs() const { return m_sessionStartNs; }

    // What the writer has taken so far (audioSamplesWritten counts 48 kHz samples).
    media::RecordingWriter::Stats stats() const;

Q_SIGNALS:
    void isRecordingChanged();
    void lastErrorChanged();

private:
    struct Track;
    void setRecording(bool recording);
    void setLastError(std::optional<QString> error);
    void streamFailed(quint64 generation, const QString &reason);
    // Stops the stream, then finishes the writer.
    void finishTrack();

    platform::AudioCapture &m_audio;
    std::unique_ptr<Track> m_track;
    // Counts recordings, so that a late failure report of an earlier one is ignored.
    quint64 m_generation = 0;
    bool m_isRecording = false;
    std::optional<QString> m_lastError;
    std::optional<QString> m_outputPath;
    std::optional<QString> m_sourceName;
    std::optional<qint64> m_requestedSessionStart;
    std::function<std::optional<qint64>()> m_followedStart;
    std::optional<qint64> m_sessionStartNs;
    media::RecordingWriter::Stats m_lastStats;
};

// Makes the screen recorder's microphone track recorder; default-constructed it
// records through the desktop's sound server.
struct MicTrackRecorderFactory {
    platform::AudioCapture *audio = nullptr;
    std::unique_ptr<MicrophoneRecording> operator()() const;
};

} // namespace ombrix::capture
