/*
 * Simulates playback without a thread: a stream queues the samples written to it, and each call
 * that depends on the queue first runs consume(), which removes what the clock says has been
 * played since the previous look. Played samples and the counters go into the record of the
 * FakeAudioOutput, which must outlive its streams. The output's mutex guards both that record and
 * the streams' queues. A stream starts paused, so nothing is played until setPaused(false).
 */
#include "platform/fake/FakeAudioOutput.h"

#include <algorithm>
#include <deque>

namespace ombrix::platform {

class FakeAudioOutputStream final : public AudioOutputStream {
public:
    FakeAudioOutputStream(FakeAudioOutput &output, const AudioOutputRequest &request)
        : m_output(output)
        , m_rate(request.sampleRate)
        , m_channels(request.channels)
        , m_lastMs(output.m_clock.nowMs())
    {
    }

    int writableFrames() override
    {
        std::lock_guard guard(m_output.m_mutex);
        consume();
        return std::max(0, m_output.capacityFrames - int(m_queue.size() / size_t(m_channels)));
    }
    int write(const float *interleaved, int frames) override
    {
        std::lock_guard guard(m_output.m_mutex);
        consume();
        // Consuming first frees the room that elapsed time has made. With a capacity of 4800
        // frames and 4700 still queued, a write of 480 takes 100, and the caller has to offer the
        // rest again. The lower bound of 0 covers a `capacityFrames` reduced below what is queued.
        const int room = std::max(0, m_output.capacityFrames - int(m_queue.size() / size_t(m_channels)));
        const int taken = std::min(frames, room);
        m_queue.insert(m_queue.end(), interleaved, interleaved + std::size_t(taken) * std::size_t(m_channels));
        m_dry = false;
        return taken;
    }
    void setPaused(bool paused) override
    {
        std::lock_guard guard(m_output.m_mutex);
        // Settles the time up to now under the old state, before the switch: frames due before a
        // pause still count as played.
        consume();
        m_paused = paused;
    }
    bool isPaused() const override
    {
        std::lock_guard guard(m_output.m_mutex);
        return m_paused;
    }
    void flush() override
    {
        std::lock_guard guard(m_output.m_mutex);
        // Frames already due are played and recorded first; only what remains is dropped.
        consume();
        m_queue.clear();
        ++m_output.m_record.flushes;
    }
    double queuedSeconds() override
    {
        std::lock_guard guard(m_output.m_mutex);
        consume();
        return double(m_queue.size() / size_t(m_channels)) / m_rate;
    }
    std::optional<QString> failure() const override { return std::nullopt; }
    int sampleRate() const override { return m_rate; }
    int channels() const override { return m_channels; }

private:
    // Plays what the clock's time since the last look allows. Lock held.
    void consume()
    {
        const qint64 now = m_output.m_clock.nowMs();
        const qint64 elapsed = now - m_lastMs;
        // Moved on even while paused, so that paused time is not played in a burst after resuming.
        m_lastMs = now;
        if (m_paused || elapsed <= 0)
            return;
        m_owed += double(elapsed) * m_rate / 1000.0;
        const auto frames = std::size_t(m_owed);
        // Keeps the fraction of a frame for the next look: 1 ms at 44100 Hz owes 44.1 frames, so
        // 44 are due and 0.1 carries over. Without this, frequent short looks would play too
        // slowly.
        m_owed -= double(frames);
        const std::size_t available = m_queue.size() / std::size_t(m_channels);
        const std::size_t played = std::min(frames, available);
        auto end = m_queue.begin() + std::ptrdiff_t(played * std::size_t(m_channels));
        if (m_output.keepPlayed)
            m_output.m_record.played.insert(m_output.m_record.played.end(), m_queue.begin(), end);
        m_queue.erase(m_queue.begin(), end);
        // A dry spell counts once, however many looks fall into it, until write() clears `m_dry`.
        // With 480 frames due and 100 queued, 100 are played, one underrun is counted and the
        // missing 380 are not made up later.
        if (played < frames && !m_dry) {
            ++m_output.m_record.underruns;
            m_dry = true;
        }
    }

    FakeAudioOutput &m_output;
    const int m_rate;
    const int m_channels;
    std::deque<float> m_queue;
    qint64 m_lastMs;
    double m_owed = 0;
    bool m_paused = true;
    bool m_dry = false;
};

std::unique_ptr<AudioOutputStream> FakeAudioOutput::open(const AudioOutputRequest &request)
{
    if (failOpen)
        throw AudioOutputError(AudioOutputError::Kind::ServerUnavailable, QStringLiteral("No sound server runs."));
    {
        // Counted only past the failure check, so an open() that throws does not show in `opens`.
        std::lock_guard guard(m_mutex);
        ++m_record.opens;
    }
    return std::make_unique<FakeAudioOutputStream>(*this, request);
}

} // namespace ombrix::platform
