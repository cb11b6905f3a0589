/*
 * Plays a short encoded sound on a thread of its own, which decodes blocks, writes them to an
 * output stream and queues its reports back to the player's thread. Each play() first stops the
 * previous one and takes a new generation number; reports carrying an older number are dropped, so
 * a stopped sound emits nothing more. A job's stop flag is the only thing the player changes in a
 * running thread.
 */
#include "voice/VoicePreviewPlayer.h"

#include "foundation/WorkerPool.h"
#include "media/AudioReader.h"
#include "media/MediaError.h"
#include "platform/AudioOutput.h"

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ombrix::voice {

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// At 48,000 frames a second a block lasts about 43 ms and holds 4,096 floats, two for each frame.
constexpr int kBlockFrames = 2048;

enum Report { Started, Failed, Finished };

} // namespace

struct VoicePreviewPlayer::Job {
    // Atomic because the player's thread sets it while the playback thread polls it.
    std::atomic<bool> stop { false };
    std::thread thread;
};

VoicePreviewPlayer::VoicePreviewPlayer(platform::AudioOutput &output, QObject *parent)
    : QObject(parent)
    , m_output(output)
{
}

VoicePreviewPlayer::~VoicePreviewPlayer()
{
    // This does not wait for the playback thread, so the audio output must stay alive until that
    // thread has ended, which can be after the player is gone.
    stop();
}

void VoicePreviewPlayer::stop()
{
    // Makes reports already queued by the old thread stale, even when that thread has finished by
    // itself.
    ++m_generation;
    m_active = false;
    if (!m_job)
        return;
    m_job->stop = true;
    // The thread notices within a block; it is joined off the GUI thread.
    auto job = std::move(m_job);
    // The lambda's copy keeps the job, and with it the stop flag, alive until the join is done. A
    // std::thread destroyed while still joinable would terminate the program.
    workerPool()->start([job] {
        if (job->thread.joinable())
            job->thread.join();
    });
}

void VoicePreviewPlayer::report(std::uint64_t generation, int what, QString message)
{
    if (generation != m_generation)
        return;
    switch (what) {
    case Started:
        Q_EMIT started();
        break;
    case Failed:
        // Cleared before the signal, so a slot that calls play() at once does not have its new
        // active state overwritten.
        m_active = false;
        Q_EMIT failed(message);
        break;
    case Finished:
        m_active = false;
        Q_EMIT finished();
        break;
    }
}

void VoicePreviewPlayer::play(QByteArray encoded)
{
    stop();
    const std::uint64_t generation = ++m_generation;
    m_active = true;
    auto job = std::make_shared<Job>();
    m_job = job;
    QPointer<VoicePreviewPlayer> self(this);
    auto post = [self, generation](int what, QString message = {}) {
        // Queued, so report() runs on the player's thread, where the generation is also changed.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, what, message] {
                if (self)
                    self->report(generation, what, message);
            },
            Qt::QueuedConnection);
    };
    platform::AudioOutput *output = &m_output;
    // The thread gets a plain pointer: holding a shared one could make it drop the last reference
    // and destroy its own std::thread object.
    Job *raw = job.get();
    job->thread = std::thread([raw, output, post, encoded = std::move(encoded)]() mutable {
        std::unique_ptr<media::AudioReader> reader;
        std::vector<float> block(size_t(kBlockFrames) * kChannels);
        int pending = 0;
        try {
            reader = std::make_unique<media::AudioReader>(std::move(encoded),
                media::AudioFormat { kRate, kChannels, media::SampleFormat::Float }, QStringLiteral("mp3"));
            // Decoding a first block before opening the output means unplayable data fails without
            // a stream; the block is kept as the first one written.
            pending = reader->read(block.data(), kBlockFrames);
        } catch (const media::MediaError &error) {
            post(Failed, QStringLiteral("The audio can't be played: %1").arg(error.userMessage()));
            return;
        }
        if (pending <= 0) {
            post(Failed, QStringLiteral("The audio can't be played: no sound could be decoded from it."));
            return;
        }
        std::unique_ptr<platform::AudioOutputStream> stream;
        try {
            platform::AudioOutputRequest request;
            request.sampleRate = kRate;
            request.channels = kChannels;
            request.bufferMilliseconds = 100;
            request.name = QStringLiteral("Voiceover Preview");
            stream = output->open(request);
        } catch (const platform::AudioOutputError &error) {
            post(Failed, error.userMessage());
            return;
        }
        post(Started);
        // The stream is treated as paused until its buffer is full or the sound has ended, so
        // playback begins with data queued.
        bool corked = true;
        bool ended = false;
        int offset = 0;
        std::chrono::steady_clock::time_point drainDeadline;
        while (!raw->stop) {
            if (stream->failure()) {
                post(Failed, *stream->failure());
                return;
            }
            if (pending == 0 && !ended) {
                try {
                    pending = reader->read(block.data(), kBlockFrames);
                } catch (const media::MediaError &) {
                    pending = 0; // a damaged tail ends the sound there
                }
                offset = 0;
                ended = pending == 0;
                if (ended) {
                    // However the server counts its latency, the end comes by then.
                    const double queued = std::max(0.0, stream->queuedSeconds());
                    // With 0.1 s queued the limit is 600 ms from now.
                    drainDeadline
                        = std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(queued * 1000) + 500);
                }
            }
            if (ended) {
                // A sound shorter than the buffer never fills it, so it is started here.
                if (corked) {
                    stream->setPaused(false);
                    corked = false;
                }
                if (stream->queuedSeconds() <= 0.005 || std::chrono::steady_clock::now() > drainDeadline) {
                    post(Finished);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const int writable = stream->writableFrames();
            if (writable <= 0) {
                if (corked) {
                    stream->setPaused(false);
                    corked = false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // The stream may take only part of a block. With 2,048 frames pending and 480 written,
            // the next write starts at frame 480, float 960, with 1,568 left.
            const int n = std::min(writable, pending);
            const int written = stream->write(block.data() + size_t(offset) * kChannels, n);
            offset += written;
            pending -= written;
        }
    });
}

} // namespace ombrix::voice
