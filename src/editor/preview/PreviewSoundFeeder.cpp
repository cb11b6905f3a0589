/*
 * Runs one thread that turns a bundle's sound plan into interleaved stereo blocks and writes them
 * to the output stream. Callers only hand over a bundle, set levels or wake the thread; the bundle
 * passes through a mutex, the levels through atomics. Each pass of run() takes a pending bundle,
 * restarts if the clock's generation changed, then waits or mixes one block at its own cursor.
 * restart() lists the sources still to be heard without opening them, and mix() opens each one
 * shortly before it is needed.
 */
#include "editor/preview/PreviewSoundFeeder.h"

#include "editor/preview/PlaybackClock.h"
#include "foundation/Logging.h"
#include "media/AudioReader.h"
#include "media/MediaError.h"
#include "platform/AudioOutput.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ombrix::editor {

OMBRIX_LOG_AREA(lcPreviewSound, "Ombrix.Preview")

namespace {

constexpr int kRate = media::TimelineAudioPlan::kSampleRate;
constexpr int kBlockFrames = 512;
// Sources that begin this soon are opened ahead, so that opening never starves the
// stream.
constexpr double kOpenAhead = 0.5;

} // namespace

struct PreviewSoundFeeder::Source {
    media::TimelineAudioPlan::Source plan;
    // Null until mix() first needs the source, so a long plan does not hold all its files open.
    std::unique_ptr<media::AudioReader> reader;
    int channels = 2;
    double readerAt = 0; // plan time of the reader's next sample
    bool dead = false;
    std::vector<float> scratch;
};

PreviewSoundFeeder::PreviewSoundFeeder(platform::AudioOutputStream &stream, PlaybackClock &clock)
    : m_stream(stream)
    , m_clock(clock)
{
    // Started in the body, once every member run() touches has been constructed.
    m_thread = std::thread([this] { run(); });
}

PreviewSoundFeeder::~PreviewSoundFeeder()
{
    {
        std::lock_guard guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // run() checks the stop flag once per pass, so this waits for a block in progress. Only after
    // the join is the stream free to be paused and flushed from here.
    m_thread.join();
    m_stream.setPaused(true);
    m_stream.flush();
}

void PreviewSoundFeeder::setBundle(std::shared_ptr<const PlaybackBundle> bundle)
{
    {
        std::lock_guard guard(m_mutex);
        m_pending = std::move(bundle);
    }
    m_wake.notify_all();
}

void PreviewSoundFeeder::setLevels(const PlaybackLevels &levels)
{
    // Three separate atomics and no lock: a block being mixed may combine old and new levels.
    m_system = levels.system;
    m_voice = levels.voice;
    m_music = levels.music;
}

void PreviewSoundFeeder::wake()
{
    m_wake.notify_all();
}

void PreviewSoundFeeder::restart(double position)
{
    m_sources.clear();
    if (!m_bundle)
        return;
    for (const media::TimelineAudioPlan::Source &planned : m_bundle->audio.sources) {
        // Skips what has already ended: at position 10, a source at 4 lasting 5 is dropped.
        // Written as a negation so that a NaN duration is skipped too.
        if (!(planned.start + planned.duration > position))
            continue;
        auto source = std::make_unique<Source>();
        source->plan = planned;
        source->channels = planned.channels == 1 ? 1 : 2;
        m_sources.push_back(std::move(source));
    }
}

void PreviewSoundFeeder::mix(double position, int frames, float *out)
{
    std::fill(out, out + std::size_t(frames) * 2, 0.0f);
    const double blockEnd = position + double(frames) / kRate;
    for (const std::unique_ptr<Source> &source : m_sources) {
        const media::TimelineAudioPlan::Source &plan = source->plan;
        const double end = plan.start + plan.duration;
        // Sources that ended since the last restart stay in the list and are passed over here.
        if (source->dead || end <= position || plan.start >= blockEnd + kOpenAhead)
            continue;
        if (!source->reader) {
            // A source already under way is entered partway: with start 10, sourceStart 3 and
            // position 12, its file is read from 5.
            const double from = std::max(position, plan.start);
            try {
                source->reader = std::make_unique<media::AudioReader>(plan.path,
                    media::AudioFormat { kRate, source->channels, media::SampleFormat::Float },
                    plan.sourceStart + (from - plan.start), true);
                source->readerAt = from;
            } catch (const media::MediaError &error) {
                qCWarning(lcPreviewSound).noquote() << "a sound of the preview cannot be read:" << error.userMessage();
                // Keeps the open from being tried again every block; the next restart() builds new
                // sources and so tries once more.
                source->dead = true;
                continue;
            }
        }
        if (plan.start >= blockEnd)
            continue; // opened ahead
        // A source may begin inside the block: at 48 kHz, with position 2.000 and a start at
        // 2.005, it is mixed in from frame 240, leaving 272 of 512 frames to fill.
        const int offset = std::clamp(int(std::llround((source->readerAt - position) * kRate)), 0, frames);
        const int wanted = std::min(frames - offset, int(std::llround((end - source->readerAt) * kRate)));
        if (wanted <= 0)
            continue;
        source->scratch.resize(std::size_t(wanted) * std::size_t(source->channels));
        int got = 0;
        // A read may return fewer frames than asked for, so it repeats until the block is filled
        // or nothing more comes.
        while (got < wanted) {
            const int n
                = source->reader->read(source->scratch.data() + std::size_t(got) * source->channels, wanted - got);
            if (n <= 0)
                break;
            got += n;
        }
        source->readerAt += double(wanted) / kRate; // a file that ends early is silent after
        using Role = media::TimelineAudioPlan::Role;
        const float level = plan.role == Role::recording ? m_system.load()
            : plan.role == Role::music                   ? m_music.load()
                                                         : m_voice.load();
        const float gain = float(plan.gain) * level;
        float *to = out + std::size_t(offset) * 2;
        // Mono goes to both sides at the same gain.
        if (source->channels == 1) {
            for (int i = 0; i < got; ++i) {
                const float v = source->scratch[std::size_t(i)] * gain;
                to[2 * i] += v;
                to[2 * i + 1] += v;
            }
        } else {
            for (int i = 0; i < got * 2; ++i)
                to[i] += source->scratch[std::size_t(i)] * gain;
        }
    }
}

void PreviewSoundFeeder::run()
{
    std::uint64_t fed = 0;
    double cursor = 0;
    bool corked = true;
    std::vector<float> block(std::size_t(kBlockFrames) * 2);
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_stop)
                return;
            if (m_pending) {
                m_bundle = std::move(m_pending);
                m_pending.reset();
                fed = 0; // start over with the new sources at the clock's next position
            }
        }
        // Read before the position: if the clock moves after this line, the generation no longer
        // matches and a later pass restarts again.
        const std::uint64_t generation = m_clock.generation();
        if (generation != fed) {
            m_stream.setPaused(true);
            corked = true;
            m_stream.flush();
            cursor = m_clock.position();
            restart(cursor);
            m_clock.feederStarted(generation);
            fed = generation;
        }
        if (!m_clock.isPlaying()) {
            if (!corked) {
                m_stream.setPaused(true);
                corked = true;
            }
            std::unique_lock lock(m_mutex);
            // The wait has no condition, so a wake-up sent just before it is missed; the timeout
            // limits that delay to 20 ms.
            m_wake.wait_for(lock, std::chrono::milliseconds(20));
            continue;
        }
        const int writable = m_stream.writableFrames();
        if (writable < kBlockFrames / 2) {
            // A paused stream does not drain, so it must be started here or room for the next
            // block would never appear.
            if (corked) {
                m_stream.setPaused(false);
                corked = false;
            }
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(4));
            continue;
        }
        const int frames = std::min(writable, kBlockFrames);
        mix(cursor, frames, block.data());
        if (m_clock.generation() != generation)
            continue; // a seek came while mixing: what was mixed belongs before it
        const int written = m_stream.write(block.data(), frames);
        m_clock.feederWrote(generation, written);
        cursor += double(written) / kRate;
        // After a restart the stream stays paused until a first block is queued, so it starts with
        // sound at hand.
        if (corked) {
            m_stream.setPaused(false);
            corked = false;
        }
    }
}

} // namespace ombrix::editor
