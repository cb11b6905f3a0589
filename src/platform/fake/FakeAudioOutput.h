#pragma once

#include "foundation/Clock.h"
#include "platform/AudioOutput.h"

#include <mutex>
#include <vector>

namespace ombrix::platform {

// An output that plays at a clock: while unpaused it consumes `sampleRate` frames per
// second of the clock's time from what was written, keeping everything it played
// (silence where it ran dry is not kept, but counted as an underrun). `failOpen` makes
// open() throw as if no sound server ran.
class FakeAudioOutput final : public AudioOutput {
public:
    struct Record {
        std::vector<float> played; // interleaved, in the order heard
        int underruns = 0; // times the stream ran dry while playing
        int flushes = 0;
        int opens = 0;
    };

    explicit FakeAudioOutput(Clock &clock)
        : m_clock(clock)
    {
    }
    std::unique_ptr<AudioOutputStream> open(const AudioOutputRequest &request) override;

    bool failOpen = false;
    // Frames the stream holds at most (its buffer).
    int capacityFrames = 48000 / 10;
    // Whether the record keeps what was played (a benchmark that counts underruns over
    // long play keeps nothing, so that its own memory stays out of what it measures).
    bool keepPlayed = true;

    Record record() const
    {
        std::lock_guard guard(m_mutex);
        return m_record;
    }

private:
    friend class FakeAudioOutputStream;
    Clock &m_clock;
    mutable std::mutex m_mutex;
    Record m_record;
};

} // namespace ombrix::platform
