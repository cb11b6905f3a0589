/*
 * Simulates playback with arithmetic instead of decoding: the position is m_base plus the injected
 * clock's milliseconds since m_anchorMs, and it stands still at m_base while paused. play, pause
 * and a settled seek rewrite that base, so later reads start from the new spot. A seek waits in
 * m_pending until its timer on the same clock fires, or until another seek, an install or a cancel
 * settles it early as unfinished. Calls that drive the player also bump counters or append to
 * m_seeks, which clearRecord empties without touching playback.
 */
#include "editor/preview/FakePreviewPlayer.h"

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

FakePreviewPlayer::FakePreviewPlayer(Clock &clock, QObject *parent)
    : PreviewPlayer(parent)
    , m_clock(clock)
{
}

FakePreviewPlayer::~FakePreviewPlayer()
{
    if (m_pending)
        m_pending->timer.cancel();
}

void FakePreviewPlayer::install(std::shared_ptr<const PlaybackBundle> bundle)
{
    // Settled first because it sets m_base to the old seek's target, which the reset to 0 below
    // must overwrite.
    finishPending(false);
    m_bundle = std::move(bundle);
    m_playing = false;
    m_base = 0;
    m_status = {};
    ++m_installCount;
}

double FakePreviewPlayer::runningTime() const
{
    double t = m_base;
    if (m_playing)
        t += double(m_clock.nowMs() - m_anchorMs) / 1000.0;
    // Without a bundle, or with an end time of 0, time runs on unbounded. Example: base 2, anchor
    // 1000 ms, now 2500 ms gives 3.5 s, or 3 s if the bundle ends at 3.
    if (m_bundle && m_bundle->endTime > 0)
        t = std::min(t, m_bundle->endTime);
    return t;
}

void FakePreviewPlayer::play()
{
    ++m_playCount;
    if (m_playing)
        return;
    m_base = runningTime();
    m_anchorMs = m_clock.nowMs();
    m_playing = true;
}

void FakePreviewPlayer::pause()
{
    ++m_pauseCount;
    // Must come before m_playing is cleared, or the time played since the anchor would be lost.
    m_base = runningTime();
    m_playing = false;
}

void FakePreviewPlayer::seek(double t, double toleranceBefore, double toleranceAfter, SeekCompletion completion)
{
    finishPending(false);
    m_seeks.push_back({ t, toleranceBefore, toleranceAfter });
    Pending pending;
    pending.time = t;
    pending.completion = std::move(completion);
    pending.timer = m_clock.schedule(
        m_seekLatency,
        [this] {
            if (!m_pending)
                return;
            // Taken out of m_pending before the completion runs, so a completion that seeks again
            // does not settle this one twice.
            Pending done = std::move(*m_pending);
            m_pending.reset();
            m_base = done.time;
            m_anchorMs = m_clock.nowMs();
            if (done.completion)
                done.completion(true);
            Q_EMIT frameReady(done.time);
        },
        this);
    m_pending = std::move(pending);
}

void FakePreviewPlayer::cancelPendingSeeks()
{
    ++m_cancelCount;
    finishPending(false);
}

void FakePreviewPlayer::finishPending(bool finished)
{
    if (!m_pending)
        return;
    Pending done = std::move(*m_pending);
    m_pending.reset();
    // Cancelled so the timer cannot fire later and settle a newer seek ahead of its latency.
    done.timer.cancel();
    // An interrupted seek still moved the playhead where it was going.
    m_base = done.time;
    m_anchorMs = m_clock.nowMs();
    if (done.completion)
        done.completion(finished);
}

std::optional<double> FakePreviewPlayer::currentTime() const
{
    if (!m_bundle)
        return std::nullopt;
    // The target is reported as asked, not clamped to the bundle's end as the running time is.
    if (m_pending)
        return m_pending->time;
    return runningTime();
}

render::DecodedFramePtr FakePreviewPlayer::picture(double t) const
{
    if (!m_bundle || m_bundle->isInGap(t))
        return nullptr;
    auto frame = std::make_shared<render::DecodedFrameImage>();
    frame->time = t;
    if (!m_pictureImage.isNull()) {
        frame->image = m_pictureImage;
        return frame;
    }
    frame->image = QImage(2, 2, QImage::Format_RGB32);
    frame->image.fill(Qt::black);
    return frame;
}

void FakePreviewPlayer::setStatus(const PlayerItemStatus &status)
{
    m_status = status;
    Q_EMIT statusChanged();
}

void FakePreviewPlayer::becomeReady(double duration, QSizeF videoSize, double frameRate)
{
    PlayerItemStatus status;
    status.kind = PlayerItemStatus::Kind::readyToPlay;
    // A NaN or infinite duration leaves the status with its default one.
    if (std::isfinite(duration))
        status.duration = duration;
    status.videoSize = videoSize;
    status.nominalFrameRate = frameRate;
    setStatus(status);
}

void FakePreviewPlayer::fail(const std::optional<QString> &error)
{
    PlayerItemStatus status;
    status.kind = PlayerItemStatus::Kind::failed;
    status.error = error;
    setStatus(status);
}

void FakePreviewPlayer::setTime(double t)
{
    // A pending seek is left alone: currentTime keeps reporting its target, which replaces this
    // base once it settles.
    m_base = t;
    m_anchorMs = m_clock.nowMs();
}

void FakePreviewPlayer::clearRecord()
{
    m_seeks.clear();
    m_installCount = m_playCount = m_pauseCount = m_cancelCount = 0;
}

} // namespace ombrix::editor
