#pragma once

#include "editor/preview/PlaybackBundle.h"
#include "editor/preview/PreviewPlayer.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace ombrix::platform {
class AudioOutputStream;
}

namespace ombrix::editor {

class PlaybackClock;

// Mixes a bundle's sound plan at the playback clock's position into the audio output,
// on a thread of its own: every source decoded at 48 kHz from its place in its file,
// at its own gain times the live level of its role (recording, voice and overlays,
// music), summed. On every new clock generation (seek, pause, play, new bundle) it
// corks and flushes the stream and starts over from the clock's position, so the
// speaker never plays what belonged before a seek.
class PreviewSoundFeeder {
public:
    PreviewSoundFeeder(platform::AudioOutputStream &stream, PlaybackClock &clock);
    ~PreviewSoundFeeder();
    PreviewSoundFeeder(const PreviewSoundFeeder &) = delete;
    PreviewSoundFeeder &operator=(const PreviewSoundFeeder &) = delete;

    // Takes effect at the clock's next generation (the caller repositions it).
    void setBundle(std::shared_ptr<const PlaybackBundle> bundle);
    void setLevels(const PlaybackLevels &levels);
    // Wakes the thread after a change of the clock.
    void wake();

private:
    struct Source;
    void run();
    void restart(double position);
    void mix(double position, int frames, float *out);

    platform::AudioOutputStream &m_stream;
    PlaybackClock &m_clock;
    std::atomic<float> m_system { 1 };
    std::atomic<float> m_voice { 1 };
    std::atomic<float> m_music { 1 };

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::shared_ptr<const PlaybackBundle> m_pending;

    // Feeder thread only.
    std::shared_ptr<const PlaybackBundle> m_bundle;
    std::vector<std::unique_ptr<Source>> m_sources;
    std::thread m_thread;
};

} // namespace ombrix::editor
