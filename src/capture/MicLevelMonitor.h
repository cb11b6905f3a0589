#pragma once

#include "foundation/Clock.h"
#include "platform/AudioCapture.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace ombrix::capture {

class SerialQueue;

// The loudness of one block of sound, 0…1: four times the root mean square of its
// samples (all channels together, full scale ±1), at most 1. Silence gives 0, a
// full-scale square wave 1, a steady signal of RMS 0.1 gives 0.4. An empty block
// gives 0; a sample that is not a number counts as silence.
float micLevelOfSamples(const float *samples, qsizetype count);

// Gathers what the sound server delivers into windows of at least `windowMs` of sound
// and measures each window as one block. A server hands over a stream in fragments
// of any size (a few frames next to a hundred milliseconds), and a level per fragment
// would make the meter flicker.
class MicLevelWindow {
public:
    explicit MicLevelWindow(int windowMs = 20)
        : m_windowMs(windowMs)
    {
    }
    // The level of the window this block completes, or none while it is still filling.
    std::optional<float> add(const float *samples, int frames, int channels, int sampleRate);

private:
    int m_windowMs;
    double m_sumOfSquares = 0;
    qsizetype m_samples = 0;
    qint64 m_frames = 0;
};

// Turns raw block levels into the level a meter shows: a raw value is mixed 0.4 : 0.6
// with the level shown now, and published only when it moved at least 0.02 from the
// last published one or crossed 0.04 (falling to near silence or rising from it), and
// never sooner than 40 ms after the last publication: at most 25 changes a second,
// no jitter, and no crossing of the near-silence mark held back.
struct MicLevelSmoother {
    static constexpr qint64 kMinimumIntervalMs = 40;
    static constexpr float kRawWeight = 0.4f;
    static constexpr float kMinimumStep = 0.02f;
    static constexpr float kSilenceMark = 0.04f;

    float lastPublishedLevel = 0;
    std::optional<qint64> lastPublishedAtMs;

    // `shown` is the level shown now (a stop or start resets it to 0 without touching
    // what was last published). Returns the level to publish, or none to drop `raw`.
    std::optional<float> accept(float raw, float shown, qint64 nowMs);
};

// Drives the live input-level bar next to the microphone choice before a take: a
// small record stream of its own on the chosen microphone, whose blocks become a
// smoothed, rate-limited `level`. Records nothing.
//
// GUI thread. Opening and closing the stream runs on a serial queue of its own
// ("kova.mic-monitor.session", in call order, so quick stop/start pairs stay in
// order); blocks are measured on the sound server's thread and the values reach the
// GUI thread queued. Values of a stream that a later start or stop replaced are never
// shown. A missing device, one that cannot be opened or a stream the server refuses
// leave the level at 0; nothing is reported.
class MicLevelMonitor final : public QObject {
    Q_OBJECT
    Q_PROPERTY(float level READ level NOTIFY levelChanged)

public:
    // Listens through the desktop's sound server on the real clock.
    explicit MicLevelMonitor(QObject *parent = nullptr);
    MicLevelMonitor(platform::AudioCapture &audio, Clock &clock, QObject *parent = nullptr);
    // Stops the stream without waiting for it: the session queue closes it and ends on
    // its own, so a sound server that does not answer never holds up the GUI thread.
    ~MicLevelMonitor() override;

    // `deviceID` is a microphone's unique identifier; none (or empty) = the system's
    // default microphone, which also stands in for an identifier that is gone. Starting
    // again with the same identifier is free; another one reopens the stream on it.
    void start(std::optional<QString> deviceID = std::nullopt);
    void stop();

    float level() const { return m_level; }
    // The raw value of the last block that reached the GUI thread.
    float lastRawLevel() const { return m_lastRawLevel; }
    bool isConfigured() const { return m_didConfigureSession; }
    std::optional<QString> currentDeviceID() const { return m_currentDeviceID; }
    // The source the stream listens to now, once the session queue has opened it.
    std::optional<QString> monitoredSourceName() const;

    // Blocks until the session queue has done everything asked of it so far.
    void waitForSessionWork();

    // Blocks until the streams of every monitor already destroyed are closed, or the time
    // is up (false then). A monitor lets go of its stream on a thread of its own, which
    // may still use the sound server after the monitor is gone: whoever ends that server
    // (a test's scripted one, the program at exit) waits here first.
    static bool waitForClosedStreams(std::chrono::milliseconds timeout);

Q_SIGNALS:
    void levelChanged(float level);
    // Every block level that reaches the GUI thread, before smoothing.
    void rawLevelMeasured(float raw);

private:
    struct Session;
    void setLevel(float level);
    void acceptRaw(quint64 generation, float raw);

    platform::AudioCapture &m_audio;
    Clock &m_clock;
    std::shared_ptr<Session> m_session;
    std::shared_ptr<SerialQueue> m_sessionQueue;
    float m_level = 0;
    float m_lastRawLevel = 0;
    std::optional<QString> m_currentDeviceID;
    bool m_didConfigureSession = false;
    MicLevelSmoother m_smoother;
    // Counts starts and stops; blocks carry the count of the stream they came from.
    quint64 m_generation = 0;
};

} // namespace ombrix::capture
