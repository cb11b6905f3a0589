#pragma once

#include "editor/preview/PreviewPlayer.h"
#include "editor/preview/PreviewVideoDecoder.h"

#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace ombrix::platform {
class AudioOutput;
class AudioOutputStream;
} // namespace ombrix::platform

namespace ombrix::editor {

class PlaybackClock;
class PreviewSoundFeeder;

// The preview's own playback engine over FFmpeg: pictures from the video decoder's
// cache, sound mixed from the bundle's plan into the audio output, and one master
// clock — the sound stream's played time less its latency, or the monotonic clock
// when no sound server runs (silent, logged once). Opening and probing run on a
// worker; the GUI thread only reads the cache and the clock.
class FFmpegPreviewPlayer final : public PreviewPlayer {
    Q_OBJECT
public:
    struct Options {
        // Empty: the system's output. With `silent`, none is opened. An output handed
        // in must answer open() without hanging: the player waits for it when it is
        // destroyed during the open.
        platform::AudioOutput *output = nullptr;
        bool silent = false;
        PreviewVideoDecoder::Options video;
    };

    explicit FFmpegPreviewPlayer(QObject *parent = nullptr);
    explicit FFmpegPreviewPlayer(Options options, QObject *parent = nullptr);
    ~FFmpegPreviewPlayer() override;

    void install(std::shared_ptr<const PlaybackBundle> bundle) override;
    std::shared_ptr<const PlaybackBundle> bundle() const override { return m_bundle; }
    PlayerItemStatus status() const override { return m_status; }
    void play() override;
    void pause() override;
    bool isPlaying() const override { return m_playing; }
    void seek(double t, double toleranceBefore, double toleranceAfter, SeekCompletion completion = {}) override;
    void cancelPendingSeeks() override;
    std::optional<double> currentTime() const override;
    void setLevels(const PlaybackLevels &levels) override;
    PlaybackLevels levels() const override { return m_levels; }
    render::DecodedFramePtr picture(double t) const override;

    // Whether sound reaches an output (false: silent on the monotonic clock). The
    // stream is opened on a worker after construction; soundChanged() tells when it
    // arrived.
    bool hasSound() const { return m_stream != nullptr; }
    std::int64_t cachedPictureBytes() const;

Q_SIGNALS:
    void soundChanged();

private:
    struct SoundOpening {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
    };
    // What the player's threads use, let go in this order.
    struct Parts {
        std::unique_ptr<PreviewVideoDecoder> decoder;
        std::unique_ptr<PreviewSoundFeeder> feeder;
        std::unique_ptr<PlaybackClock> clock;
        std::shared_ptr<platform::AudioOutputStream> stream;
        void release();
    };
    void openSound();
    void attachSound(std::shared_ptr<platform::AudioOutputStream> stream);
    void finishSeek(std::uint64_t id, bool finished);
    void onDisplayTick();
    void stopAtEnd();

    Options m_options;
    std::shared_ptr<SoundOpening> m_soundOpening;
    std::shared_ptr<platform::AudioOutputStream> m_stream;
    std::unique_ptr<PlaybackClock> m_clock;
    std::unique_ptr<PreviewSoundFeeder> m_feeder;
    std::unique_ptr<PreviewVideoDecoder> m_decoder;
    std::shared_ptr<const PlaybackBundle> m_bundle;
    PlayerItemStatus m_status;
    PlaybackLevels m_levels;
    bool m_playing = false;
    std::uint64_t m_installGeneration = 0;

    struct PendingSeek {
        std::uint64_t id = 0;
        double time = 0;
        SeekCompletion completion;
    };
    std::optional<PendingSeek> m_pendingSeek;
    std::uint64_t m_nextSeekID = 0;

    QTimer m_displayTick;
    const void *m_lastShown = nullptr;
};

} // namespace ombrix::editor
