// Timeline scrubbing: the picture follows the dragged playhead closely without
// flooding the player, at most one seek per 1/30 s with only the latest position
// kept in between.
#include "editor/preview/PreviewCoordinator_p.h"

#include "editor/preview/PreviewPlayer.h"
#include "editor/state/EditorState.h"

#include <cmath>

namespace ombrix::editor {

void PreviewCoordinator::beginInteractiveSeek(bool resume)
{
    if (m_tornDown)
        return;
    SyncScope scope(*this);
    // Completions of the seeks issued here carry the number they started with, so raising it makes
    // the older ones return without starting playback.
    ++m_interactiveSeekGeneration;
    m_isUserScrubbing = true;
    updatePreRenderHold();
    m_resumeAfterInteractiveSeek = resume;
    m_interactiveSeekTargetTime.reset();
    m_pendingInteractiveSeekTime.reset();
    m_pendingInteractiveSeekIsTolerant = false;
    m_pendingInteractiveSeekWork.cancel();
    if (resume)
        m_state.setPlaying(true);
    else
        m_player.pause();
    m_lastDispatchedPlaying = resume;
}

void PreviewCoordinator::updateInteractiveSeek(double t)
{
    if (m_tornDown)
        return;
    SyncScope scope(*this);
    ++m_interactiveSeekGeneration;
    // Kept apart from the pending seek so that endInteractiveSeek lands on the last dragged
    // position even when its seek was still deferred.
    m_interactiveSeekTargetTime = t;
    // The gap shows at once, before any seek.
    applyGapRule(t);
    // With playback to resume, `currentTime` stays as it is until the scrub ends; a paused scrub
    // moves it along with the drag.
    if (m_resumeAfterInteractiveSeek)
        m_state.setPlaying(true);
    else
        m_state.setCurrentTime(t);
    scheduleInteractiveSeek(t, m_resumeAfterInteractiveSeek);
}

void PreviewCoordinator::scheduleInteractiveSeek(double t, bool tolerant)
{
    // Stored before the rate check, so a seek that is already scheduled picks up this position
    // instead of the one it was scheduled for.
    m_pendingInteractiveSeekTime = t;
    m_pendingInteractiveSeekIsTolerant = tolerant;
    const double intervalMs = kInteractiveSeekInterval * 1000;
    // The last issue time starts at half the lowest qint64: far enough back that the first seek
    // goes out at once, without the subtraction overflowing.
    const double elapsedMs = double(clock().nowMs() - m_lastInteractiveSeekIssuedAt);
    if (elapsedMs >= intervalMs) {
        performInteractiveSeek(t, tolerant);
        return;
    }
    if (m_pendingInteractiveSeekWork.isActive())
        return; // the deferred seek takes the position and kind just stored
    // Rounded up so the gap never falls short: 12 ms after the last seek, 21.33 ms remain of
    // 33.33, and the wait is 22 ms.
    const auto delay = Milliseconds(qint64(std::ceil(intervalMs - elapsedMs)));
    m_pendingInteractiveSeekWork = clock().schedule(
        delay,
        [this] {
            if (m_tornDown || !m_pendingInteractiveSeekTime)
                return;
            SyncScope scope(*this);
            performInteractiveSeek(*m_pendingInteractiveSeekTime, m_pendingInteractiveSeekIsTolerant);
        },
        this);
}

void PreviewCoordinator::performInteractiveSeek(double t, bool tolerant)
{
    m_lastInteractiveSeekIssuedAt = clock().nowMs();
    if (!tolerant) {
        seekExact(t);
        return;
    }
    const int generation = m_interactiveSeekGeneration;
    m_player.cancelPendingSeeks();
    QPointer<PreviewCoordinator> self(this);
    playerSeek(t, kInteractiveSeekInterval, [self, generation](bool finished) {
        // Every update raises the generation, so only the seek to the latest position may start
        // the player, and only while the editor still plays.
        if (!self || self->m_tornDown || !finished || self->m_interactiveSeekGeneration != generation
            || !self->m_resumeAfterInteractiveSeek || !self->m_state.isPlaying())
            return;
        self->m_lastDispatchedPlaying = true;
        self->startPlayer();
    });
}

void PreviewCoordinator::endInteractiveSeek()
{
    if (m_tornDown)
        return;
    SyncScope scope(*this);
    const int generation = ++m_interactiveSeekGeneration;
    // A scrub that ended without one update has no target and stays at the state's own time.
    const double final = m_interactiveSeekTargetTime.value_or(m_state.currentTime());
    m_interactiveSeekTargetTime.reset();
    m_state.setCurrentTime(final);
    m_lastDispatchedPlaying = false;
    m_pendingInteractiveSeekWork.cancel();
    m_pendingInteractiveSeekTime.reset();
    m_pendingInteractiveSeekIsTolerant = false;
    if (m_resumeAfterInteractiveSeek) {
        finishInteractiveSeekResuming(final, generation);
        return;
    }
    seekExact(final);
    // Lowered after the seek but before the scope ends, so a sync the scope runs then already sees
    // the scrub as over.
    m_isUserScrubbing = false;
    updatePreRenderHold();
}

void PreviewCoordinator::finishInteractiveSeekResuming(double final, int generation)
{
    if (!m_playerAlive)
        return;
    m_state.setPlaying(true);
    m_lastDispatchedPlaying = true;
    m_resumeAfterInteractiveSeek = false;
    m_player.cancelPendingSeeks();
    QPointer<PreviewCoordinator> self(this);
    // The scrubbing flag stays up until this completion runs.
    playerSeek(final, kInteractiveSeekInterval, [self, final, generation](bool finished) {
        // A newer scrub that began meanwhile owns the state now.
        if (!self || self->m_tornDown || self->m_interactiveSeekGeneration != generation)
            return;
        SyncScope scope(*self);
        self->m_isUserScrubbing = false;
        self->updatePreRenderHold();
        // A tolerant seek may land up to 1/30 s from `final`, so the player's own time is taken;
        // an unfinished seek, or a player without a clock, leaves `final`.
        self->m_state.setCurrentTime(finished ? self->playerTime().value_or(final) : final);
        // Playback may have been stopped while the seek ran.
        if (self->m_state.isPlaying()) {
            self->m_lastDispatchedPlaying = true;
            self->startPlayer();
        } else {
            self->m_lastDispatchedPlaying = false;
        }
    });
}

} // namespace ombrix::editor
