/*
 * Computes the preview's time as a base position plus either the sound heard or the monotonic time
 * elapsed since that base was set. Seeks, stream changes and, with a stream, play-state changes
 * move the base and raise the generation. The feeder reports back with the generation it serves,
 * and until that matches the current one the time stands at the base. One mutex guards this shared
 * state, and nowLocked() expects it to be held.
 */
#include "editor/preview/PlaybackClock.h"

#include "platform/AudioOutput.h"

#include <algorithm>

namespace ombrix::editor {

PlaybackClock::PlaybackClock(platform::AudioOutputStream *stream)
    : m_stream(stream)
    , m_anchor(std::chrono::steady_clock::now())
{
}

void PlaybackClock::attachStream(platform::AudioOutputStream *stream)
{
    std::lock_guard guard(m_mutex);
    // Must be read before m_stream is replaced, since the position so far was measured by the old
    // source.
    m_base = nowLocked();
    m_anchor = std::chrono::steady_clock::now();
    m_stream = stream;
    m_writtenFrames = 0;
    ++m_generation;
}

double PlaybackClock::nowLocked() const
{
    if (!m_playing)
        return m_base;
    if (!m_stream) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_anchor;
        return m_base + elapsed.count();
    }
    // Until the feeder has flushed and started again from the new position, nothing
    // of it was heard yet.
    if (m_feederGeneration != m_generation)
        return m_base;
    const double written = double(m_writtenFrames) / m_stream->sampleRate();
    // With 48000 frames written at 48000 Hz and 0.2 s still queued, 0.8 s was heard. A queue
    // longer than what was written counts as nothing heard, so time never falls below the base.
    const double heard = written - m_stream->queuedSeconds();
    return m_base + std::max(0.0, heard);
}

double PlaybackClock::now() const
{
    std::lock_guard guard(m_mutex);
    return nowLocked();
}

bool PlaybackClock::isPlaying() const
{
    std::lock_guard guard(m_mutex);
    return m_playing;
}

std::uint64_t PlaybackClock::reposition(double t)
{
    std::lock_guard guard(m_mutex);
    m_base = t;
    m_anchor = std::chrono::steady_clock::now();
    m_writtenFrames = 0;
    return ++m_generation;
}

void PlaybackClock::setPlaying(bool playing)
{
    std::lock_guard guard(m_mutex);
    if (playing == m_playing)
        return;
    // Read while the old play state still holds: once m_playing is false, nowLocked() returns only
    // the old base and the time played would be lost.
    const double at = nowLocked();
    m_playing = playing;
    if (m_stream) {
        // The stream restarts from what it holds: the position moves to the heard time
        // and the feeder starts over from there.
        m_base = at;
        m_writtenFrames = 0;
        ++m_generation;
    } else {
        m_base = at;
        m_anchor = std::chrono::steady_clock::now();
    }
}

void PlaybackClock::feederStarted(std::uint64_t generation)
{
    std::lock_guard guard(m_mutex);
    // A start for a superseded generation is ignored, so the clock waits for the feeder to reach
    // the newest position.
    if (generation == m_generation) {
        m_feederGeneration = generation;
        m_writtenFrames = 0;
    }
}

void PlaybackClock::feederWrote(std::uint64_t generation, std::int64_t frames)
{
    std::lock_guard guard(m_mutex);
    // Frames written for a position left by a later seek must not advance the new one.
    if (generation == m_feederGeneration && generation == m_generation)
        m_writtenFrames += frames;
}

std::uint64_t PlaybackClock::generation() const
{
    std::lock_guard guard(m_mutex);
    return m_generation;
}

double PlaybackClock::position() const
{
    std::lock_guard guard(m_mutex);
    return m_base;
}

} // namespace ombrix::editor
