#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace ombrix::platform {
class AudioOutputStream;
}

namespace ombrix::editor {

// The preview's master clock in timeline seconds, readable from any thread. While a
// sound stream plays, the clock is what the speaker has played: the position the
// sound was started from plus what was written since less what the stream still
// holds. Without a stream it runs on the monotonic clock. Paused, it stands.
class PlaybackClock {
public:
    // `stream` may be null (no sound server); it must outlive the clock's use.
    explicit PlaybackClock(platform::AudioOutputStream *stream = nullptr);

    // A stream opened later takes over from the monotonic clock at the current
    // position, as after a seek there (the feeder starts over). It must outlive the
    // clock's use.
    void attachStream(platform::AudioOutputStream *stream);

    double now() const;
    bool isPlaying() const;

    // Sets the position (a seek or a new item), keeping the play state. Returns the
    // generation the sound feeder must start again from.
    std::uint64_t reposition(double t);
    // Starts or stops the clock at its current position.
    void setPlaying(bool playing);

    // The sound feeder: the generation it now feeds (after flushing the stream), and
    // each write.
    void feederStarted(std::uint64_t generation);
    void feederWrote(std::uint64_t generation, std::int64_t frames);
    std::uint64_t generation() const;
    double position() const;

private:
    double nowLocked() const;

    platform::AudioOutputStream *m_stream;
    mutable std::mutex m_mutex;
    bool m_playing = false;
    double m_base = 0; // timeline time at m_anchor (monotonic) or at the stream's flush
    std::chrono::steady_clock::time_point m_anchor;
    std::uint64_t m_generation = 1;
    std::uint64_t m_feederGeneration = 0;
    std::int64_t m_writtenFrames = 0;
};

} // namespace ombrix::editor
