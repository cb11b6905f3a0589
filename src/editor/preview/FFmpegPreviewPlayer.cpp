#include "editor/preview/FFmpegPreviewPlayer.h"

#include "editor/preview/PlaybackClock.h"
#include "editor/preview/PreviewSoundFeeder.h"
#include "foundation/Logging.h"
#include "foundation/WorkerPool.h"
#include "media/MediaProbe.h"
#include "platform/AudioOutput.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <cmath>
#include <malloc.h>

namespace ombrix::editor {

OMBRIX_LOG_AREA(lcPreviewPlayer, "Ombrix.Preview")

namespace {

constexpr int kDisplayIntervalMs = 16;

// What loading reveals of a bundle: the recording alone is its file; a built bundle
// plays its own length with the first screen file's picture.
PlayerItemStatus probeStatus(const PlaybackBundle &bundle)
{
    PlayerItemStatus status;
    const bool alone
        = bundle.endTime <= 0 && bundle.segments.size() == 1 && !std::isfinite(bundle.segments[0].duration);
    std::optional<media::MediaInfo> info;
    if (!bundle.segments.isEmpty())
        info = media::MediaProbe::probe(bundle.segments[0].path);
    if (alone && (!info || !info->hasVideo)) {
        status.kind = PlayerItemStatus::Kind::failed;
        return status;
    }
    status.kind = PlayerItemStatus::Kind::readyToPlay;
    if (alone)
        status.duration = info->durationSeconds;
    else if (bundle.endTime > 0)
        status.duration = bundle.endTime;
    if (info) {
        status.videoSize = QSizeF(info->naturalSize);
        status.nominalFrameRate = info->nominalFrameRate;
    }
    return status;
}

} // namespace

FFmpegPreviewPlayer::FFmpegPreviewPlayer(QObject *parent)
    : FFmpegPreviewPlayer(Options {}, parent)
{
}

FFmpegPreviewPlayer::FFmpegPreviewPlayer(Options options, QObject *parent)
    : PreviewPlayer(parent)
    , m_options(options)
{
    m_clock = std::make_unique<PlaybackClock>();
    if (!options.silent)
        openSound();
    QPointer<FFmpegPreviewPlayer> self(this);
    m_decoder = std::make_unique<PreviewVideoDecoder>(
        *m_clock, options.video,
        // The decoder's thread may outlive this object (it ends on a worker), so what it
        // posts goes to the application and finds the player through `self`.
        [self](std::uint64_t id, bool finished) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, id, finished] {
                    if (self)
                        self->finishSeek(id, finished);
                },
                Qt::QueuedConnection);
        },
        PreviewVideoDecoder::FrameDecoded {});
    m_displayTick.setInterval(kDisplayIntervalMs);
    m_displayTick.setTimerType(Qt::PreciseTimer);
    connect(&m_displayTick, &QTimer::timeout, this, &FFmpegPreviewPlayer::onDisplayTick);
}

void FFmpegPreviewPlayer::openSound()
{
    // Reaching the sound server can take its whole connect time-out when it hangs, so
    // the stream is opened on a worker; until it arrives the preview plays silent on
    // the monotonic clock.
    platform::AudioOutput *output = m_options.output ? m_options.output : &platform::AudioOutput::system();
    auto opening = std::make_shared<SoundOpening>();
    m_soundOpening = opening;
    QPointer<FFmpegPreviewPlayer> self(this);
    QThreadPool *pool = workerPool();
    if (!pool)
        return; // the program is ending
    pool->start([output, opening, self] {
        std::shared_ptr<platform::AudioOutputStream> stream;
        try {
            stream = output->open(platform::AudioOutputRequest {});
        } catch (const platform::AudioOutputError &error) {
            static std::atomic<bool> logged { false };
            if (!logged.exchange(true))
                qCWarning(lcPreviewPlayer).noquote()
                    << "no sound server: the preview plays silent on the monotonic clock:" << error.userMessage();
        }
        {
            std::lock_guard guard(opening->mutex);
            opening->finished = true;
            if (opening->abandoned)
                stream.reset(); // the player is gone: the stream closes here, off the GUI thread
        }
        opening->done.notify_all();
        if (!stream)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, stream]() mutable {
                if (self)
                    self->attachSound(std::move(stream));
                else if (QThreadPool *closing = workerPool())
                    closing->start([stream = std::move(stream)]() mutable { stream.reset(); });
            },
            Qt::QueuedConnection);
    });
}

void FFmpegPreviewPlayer::attachSound(std::shared_ptr<platform::AudioOutputStream> stream)
{
    m_stream = std::move(stream);
    m_clock->attachStream(m_stream.get());
    m_feeder = std::make_unique<PreviewSoundFeeder>(*m_stream, *m_clock);
    m_feeder->setBundle(m_bundle);
    m_feeder->setLevels(m_levels);
    m_feeder->wake();
    Q_EMIT soundChanged();
}

FFmpegPreviewPlayer::~FFmpegPreviewPlayer()
{
    if (m_soundOpening) {
        std::unique_lock lock(m_soundOpening->mutex);
        m_soundOpening->abandoned = true;
        // An output the caller handed in must not be used after the player is gone;
        // such outputs answer at once. The system's is never waited for.
        if (m_options.output)
            m_soundOpening->done.wait(lock, [&] { return m_soundOpening->finished; });
    }
    m_displayTick.stop();
    // Ending the decoder's and the feeder's threads waits for what they are doing (an
    // exact seek's decoding, a block of sound), so the parts are let go on a worker, in
    // order: the threads read the clock and the stream. The stream of an output handed
    // in goes here, before the caller's output does.
    auto parts = std::make_shared<Parts>();
    parts->decoder = std::move(m_decoder);
    parts->feeder = std::move(m_feeder);
    parts->clock = std::move(m_clock);
    parts->stream = std::move(m_stream);
    QThreadPool *pool = m_options.output ? nullptr : workerPool();
    if (pool)
        pool->start([parts] { parts->release(); });
    else
        parts->release();
}

void FFmpegPreviewPlayer::Parts::release()
{
    decoder.reset();
    feeder.reset();
    clock.reset();
    stream.reset();
    // The decoders' threads have ended and freed what they decoded into (the codecs'
    // frame buffers and tables); malloc keeps such memory resident in the arenas of
    // the threads that allocated it, where the next player's threads seldom find it.
    // It goes back to the system here, so that a closed player leaves nothing behind.
    malloc_trim(0);
}

void FFmpegPreviewPlayer::install(std::shared_ptr<const PlaybackBundle> bundle)
{
    const std::uint64_t generation = ++m_installGeneration;
    if (m_pendingSeek) {
        PendingSeek dropped = std::move(*m_pendingSeek);
        m_pendingSeek.reset();
        if (dropped.completion)
            dropped.completion(false);
    }
    m_playing = false;
    m_displayTick.stop();
    m_clock->setPlaying(false);
    m_bundle = std::move(bundle);
    m_status = {};
    m_decoder->setBundle(m_bundle);
    if (m_feeder)
        m_feeder->setBundle(m_bundle);
    m_clock->reposition(0);
    if (!m_bundle)
        return;
    QPointer<FFmpegPreviewPlayer> self(this);
    std::shared_ptr<const PlaybackBundle> probed = m_bundle;
    workerPool()->start([self, probed, generation] {
        const PlayerItemStatus status = probeStatus(*probed);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, status, generation] {
                if (!self || generation != self->m_installGeneration)
                    return;
                self->m_status = status;
                Q_EMIT self->statusChanged();
            },
            Qt::QueuedConnection);
    });
}

void FFmpegPreviewPlayer::play()
{
    if (!m_bundle || m_playing)
        return;
    if (m_bundle->endTime > 0 && m_clock->now() >= m_bundle->endTime)
        return;
    m_playing = true;
    m_clock->setPlaying(true);
    if (m_feeder)
        m_feeder->wake();
    m_decoder->wake();
    m_displayTick.start();
}

void FFmpegPreviewPlayer::pause()
{
    if (!m_playing)
        return;
    m_playing = false;
    m_displayTick.stop();
    m_clock->setPlaying(false);
    if (m_feeder)
        m_feeder->wake();
    m_decoder->wake();
}

void FFmpegPreviewPlayer::seek(double t, double toleranceBefore, double toleranceAfter, SeekCompletion completion)
{
    if (!m_bundle || !std::isfinite(t)) {
        if (completion)
            completion(false);
        return;
    }
    if (m_pendingSeek) {
        PendingSeek dropped = std::move(*m_pendingSeek);
        m_pendingSeek.reset();
        if (dropped.completion)
            dropped.completion(false);
    }
    if (m_bundle->endTime > 0)
        t = std::min(t, m_bundle->endTime);
    t = std::max(0.0, t);
    const std::uint64_t id = ++m_nextSeekID;
    m_pendingSeek = PendingSeek { id, t, std::move(completion) };
    m_clock->reposition(t);
    if (m_feeder)
        m_feeder->wake();
    m_decoder->seek(id, t, toleranceBefore == 0 && toleranceAfter == 0);
}

void FFmpegPreviewPlayer::cancelPendingSeeks()
{
    if (!m_pendingSeek)
        return;
    m_decoder->cancelSeek();
    PendingSeek dropped = std::move(*m_pendingSeek);
    m_pendingSeek.reset();
    if (dropped.completion)
        dropped.completion(false);
}

void FFmpegPreviewPlayer::finishSeek(std::uint64_t id, bool finished)
{
    if (!m_pendingSeek || m_pendingSeek->id != id)
        return;
    PendingSeek done = std::move(*m_pendingSeek);
    m_pendingSeek.reset();
    if (done.completion)
        done.completion(finished);
    if (finished)
        Q_EMIT frameReady(done.time);
}

std::optional<double> FFmpegPreviewPlayer::currentTime() const
{
    if (!m_bundle)
        return std::nullopt;
    double t = m_clock->now();
    if (m_bundle->endTime > 0)
        t = std::min(t, m_bundle->endTime);
    return std::isfinite(t) ? std::optional<double>(t) : std::nullopt;
}

void FFmpegPreviewPlayer::setLevels(const PlaybackLevels &levels)
{
    m_levels = levels;
    if (m_feeder)
        m_feeder->setLevels(levels);
}

render::DecodedFramePtr FFmpegPreviewPlayer::picture(double t) const
{
    return m_decoder->picture(t);
}

std::int64_t FFmpegPreviewPlayer::cachedPictureBytes() const
{
    return m_decoder->cachedBytes();
}

void FFmpegPreviewPlayer::onDisplayTick()
{
    const std::optional<double> t = currentTime();
    if (!t)
        return;
    if (m_bundle->endTime > 0 && *t >= m_bundle->endTime)
        stopAtEnd();
    const render::DecodedFramePtr shown = m_decoder->picture(*t);
    if (shown.get() != m_lastShown) {
        m_lastShown = shown.get();
        Q_EMIT frameReady(*t);
    }
}

void FFmpegPreviewPlayer::stopAtEnd()
{
    // Play ends on the last instant, paused there, as an item that reached its end.
    pause();
    m_clock->reposition(m_bundle->endTime);
}

} // namespace ombrix::editor
