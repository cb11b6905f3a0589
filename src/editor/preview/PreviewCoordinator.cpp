#include "editor/preview/PreviewCoordinator.h"

#include "editor/preview/PreviewCoordinator_p.h"
#include "editor/preview/PreviewPlayer.h"
#include "editor/state/BackgroundPreRender.h"
#include "editor/state/EditorState.h"
#include "foundation/WorkerPool.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

// The player's ticks come at 1/60 s on average (16 and 17 ms on a millisecond clock);
// the clock is published on every second one. Half a millisecond of slack keeps the
// rounding of the tick times from skipping a publication.
constexpr double kTicksPerSecond = 60;
constexpr double kPublishSlackMs = 0.5;
// A player stopped at its end reports a time this close to it.
constexpr double kPlayerEndSlack = 1e-3;
const QString kUnloadableRecording
    = QStringLiteral("Couldn't load this recording \u2014 the file may be missing or unsupported.");
// Play starts and paused moves closer than these to the player's time seek nothing.
constexpr double kPausedResyncTolerance = 0.05;
constexpr double kPlayStartTolerance = 0.1;

void runOnThreadPool(PlaybackSnapshot snapshot, std::stop_token stop, PreviewCoordinator::BundleDone done)
{
    workerPool()->start([snapshot = std::move(snapshot), stop, done = std::move(done)] {
        std::optional<PlaybackBundle> bundle = buildPlaybackBundle(snapshot, stop);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done, bundle = std::move(bundle)] { done(bundle); }, Qt::QueuedConnection);
    });
}

} // namespace

PreviewCoordinator::PreviewCoordinator(EditorState &state, PreviewPlayer &player, Options options, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_player(player)
    , m_playerAlive(&player)
    , m_clock(options.clock ? options.clock : &Clock::system())
    , m_runner(options.runner ? std::move(options.runner) : BundleRunner(runOnThreadPool))
    , m_unifiedLayerModel(options.unifiedLayerModel)
    , m_voiceoverAudio(std::move(options.voiceoverAudio))
{
    m_rebuildDebouncer = std::make_unique<Debouncer>(
        clock(), kRebuildDebounce, [this] { rebuild(); }, this);
}

PreviewCoordinator::PreviewCoordinator(EditorState &state, PreviewPlayer &player, QObject *parent)
    : PreviewCoordinator(state, player, Options {}, parent)
{
}

PreviewCoordinator::~PreviewCoordinator()
{
    tearDown();
}

std::optional<double> PreviewCoordinator::playerTime() const
{
    const std::optional<double> t = m_player.currentTime();
    if (t && std::isfinite(*t))
        return t;
    return std::nullopt;
}

PreviewCoordinator::WatchedMedia PreviewCoordinator::watchedMedia() const
{
    return { m_state.clips(), m_state.videoOverlays(), m_state.voiceClips(), m_state.backgroundMusicURL(),
        m_state.videoURL() };
}

void PreviewCoordinator::start()
{
    if (m_started || m_tornDown)
        return;
    m_started = true;
    EditorState *s = &m_state;
    for (auto signal : { &EditorState::clipsChanged, &EditorState::videoOverlaysChanged,
             &EditorState::voiceClipsChanged, &EditorState::backgroundMusicURLChanged, &EditorState::videoURLChanged })
        m_connections.append(connect(s, signal, this, &PreviewCoordinator::mediaMaybeChanged));
    for (auto signal : { &EditorState::originalAudioVolumeChanged, &EditorState::voiceTrackVolumeChanged,
             &EditorState::backgroundMusicVolumeChanged })
        m_connections.append(connect(s, signal, this, &PreviewCoordinator::applyVolumes));
    for (auto signal : { &EditorState::currentTimeChanged, &EditorState::isPlayingChanged,
             &EditorState::seekRequestIDChanged, &EditorState::trimStartChanged, &EditorState::trimEndChanged })
        m_connections.append(connect(s, signal, this, &PreviewCoordinator::stateChanged));
    m_connections.append(connect(s, &EditorState::trimEndChanged, this, &PreviewCoordinator::trimEndMaybePassedEnd));
    m_connections.append(connect(&m_player, &PreviewPlayer::statusChanged, this, &PreviewCoordinator::handleStatus));
    m_lastMedia = watchedMedia();

    // The first item is the recording alone, so that the take shows and its length is
    // known before anything was built from its edits.
    const QUrl video = m_state.videoURL();
    auto direct = std::make_shared<const PlaybackBundle>(
        PlaybackBundle::recordingAlone(video.isLocalFile() ? video.toLocalFile() : video.path()));
    m_player.install(direct);
    m_currentBundle = direct;
    m_observation = ItemObservation {};
    m_lastDispatchedPlaying = false;
    applyVolumes();
    handleStatus();
    rebuild();
}

void PreviewCoordinator::tearDown()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_observation.reset();
    m_tick.cancel();
    m_rebuildDebouncer->cancel();
    m_pendingInteractiveSeekWork.cancel();
    m_buildStop.request_stop();
    if (m_playerAlive && m_started)
        m_player.pause();
    m_preRenderHold.reset();
}

void PreviewCoordinator::updatePreRenderHold()
{
    const bool busy = !m_tornDown && (m_state.isPlaying() || m_isUserScrubbing);
    if (busy && !m_preRenderHold)
        m_preRenderHold = BackgroundPreRenderer::shared().hold();
    else if (!busy)
        m_preRenderHold.reset();
}

void PreviewCoordinator::mediaMaybeChanged()
{
    WatchedMedia media = watchedMedia();
    if (media == m_lastMedia)
        return;
    m_lastMedia = std::move(media);
    m_rebuildDebouncer->trigger();
}

void PreviewCoordinator::voiceoverAudioChanged()
{
    if (m_started && !m_tornDown)
        m_rebuildDebouncer->trigger();
}

void PreviewCoordinator::trimEndMaybePassedEnd()
{
    // An out-point dragged past the last media: what plays is rebuilt to reach it, so
    // that play goes on to the out-point as the export does.
    if (m_currentBundle && m_currentBundle->endTime > 0
        && m_state.trimEnd() > m_currentBundle->endTime + PlaybackBundle::kBoundarySlack)
        m_rebuildDebouncer->trigger();
}

void PreviewCoordinator::rebuild()
{
    if (m_tornDown)
        return;
    const std::uint64_t generation = ++m_rebuildGeneration;
    // A newer rebuild supersedes the one still running: it stops, and its result is
    // never installed even when it finishes last.
    m_buildStop.request_stop();
    m_buildStop = std::stop_source();
    PlaybackSnapshotOptions snapshotOptions;
    snapshotOptions.unifiedLayerModel = m_unifiedLayerModel;
    if (m_voiceoverAudio)
        snapshotOptions.voiceoverAudio = m_voiceoverAudio();
    PlaybackSnapshot snapshot = makePlaybackSnapshot(m_state, snapshotOptions);
    QPointer<PreviewCoordinator> self(this);
    m_runner(std::move(snapshot), m_buildStop.get_token(), [self, generation](std::optional<PlaybackBundle> bundle) {
        if (!self || self->m_tornDown || !bundle || generation != self->m_rebuildGeneration)
            return;
        bundle->generation = generation;
        self->installBundle(std::move(*bundle));
    });
}

void PreviewCoordinator::installBundle(PlaybackBundle bundle)
{
    if (m_tornDown)
        return;
    const double resumeTime = playerTime().value_or(0);
    const bool wasPlaying = m_state.isPlaying();
    auto shared = std::make_shared<const PlaybackBundle>(std::move(bundle));
    m_player.install(shared);
    m_currentBundle = shared;
    m_observation = ItemObservation { resumeTime, wasPlaying };
    m_lastDispatchedPlaying = false;
    // The new item stands at the old one's time from the start, so that nothing reads
    // its zero meanwhile; the seek on readiness lands it there exactly.
    playerSeek(resumeTime, 0);
    // The levels as they are now, not as the snapshot saw them.
    applyVolumes();
    applyGapRule(resumeTime);
    Q_EMIT bundleInstalled();
    handleStatus();
}

void PreviewCoordinator::applyVolumes()
{
    if (!m_currentBundle || m_tornDown)
        return;
    m_player.setLevels({ m_state.originalAudioVolume(), m_state.voiceTrackVolume(), m_state.backgroundMusicVolume() });
}

void PreviewCoordinator::handleStatus()
{
    if (!m_observation || m_tornDown)
        return;
    const PlayerItemStatus status = m_player.status();
    if (status.kind == PlayerItemStatus::Kind::unknown)
        return;
    SyncScope scope(*this);
    if (status.kind == PlayerItemStatus::Kind::failed) {
        m_state.setLoadError(status.error.value_or(kUnloadableRecording));
        return;
    }
    // A built item that could open none of its screen files with video shows nothing of
    // the take: it stays unloadable until one can be read.
    if (m_currentBundle && m_currentBundle->picturesUnreadable) {
        if (!m_state.loadError())
            m_state.setLoadError(kUnloadableRecording);
    } else if (m_state.loadError()) {
        m_state.setLoadError(std::nullopt);
    }
    if (status.duration && std::isfinite(*status.duration) && *status.duration > 0) {
        const double d = *status.duration;
        const double duration = std::max(d, m_state.duration());
        if (duration != m_state.duration())
            m_state.setDuration(duration);
        if (m_state.trimEnd() == 0)
            m_state.setTrimEnd(m_state.duration());
        // A single clip of the whole recording that claims more than the file holds
        // is cut to the file.
        const QList<model::Clip> &clips = m_state.clips();
        if (clips.size() == 1) {
            const model::Clip &only = clips.first();
            const QString recordingName = QFileInfo(m_state.videoURL().path()).fileName();
            if (only.sourceFile == recordingName && only.sourceStart == 0 && d < only.sourceEnd - 0.01) {
                QList<model::Clip> cut = clips;
                cut.first().sourceEnd = d;
                m_state.setClips(cut);
            }
        }
        m_state.finishLoading();
    }
    const QSizeF size = status.videoSize;
    if (size.width() != 0 && size.height() != 0 && !std::isnan(size.width()) && !std::isnan(size.height())) {
        const QSizeF upright(std::abs(size.width()), std::abs(size.height()));
        if (upright != m_state.videoSize())
            m_state.setVideoSize(upright);
    }
    if (status.nominalFrameRate > 0 && status.nominalFrameRate != m_state.nominalFrameRate())
        m_state.setNominalFrameRate(status.nominalFrameRate);

    const ItemObservation observation = *m_observation;
    // Shows the picture at the pending time (the first item's picture at 0).
    playerSeek(observation.pendingSeekTime.value_or(0), 0);
    if (observation.resume && m_state.isPlaying()) {
        startPlayer();
        m_lastDispatchedPlaying = false;
    }
}

void PreviewCoordinator::startPlayer()
{
    m_player.play();
    if (m_tick.isActive())
        return;
    m_tickOriginMs = clock().nowMs();
    m_tickIndex = 0;
    scheduleTick();
}

void PreviewCoordinator::scheduleTick()
{
    ++m_tickIndex;
    const qint64 due = m_tickOriginMs + std::llround(double(m_tickIndex) * 1000.0 / kTicksPerSecond);
    const qint64 delay = std::max<qint64>(0, due - clock().nowMs());
    m_tick = clock().schedule(
        Milliseconds(delay),
        [this] {
            if (m_tornDown || !(m_player.isPlaying() || m_state.isPlaying()))
                return;
            handleTick();
            if (!m_tornDown && (m_player.isPlaying() || m_state.isPlaying()))
                scheduleTick();
        },
        this);
}

void PreviewCoordinator::handleTick()
{
    const std::optional<double> t = playerTime();
    if (!t || m_isUserScrubbing)
        return;
    SyncScope scope(*this);
    applyGapRule(*t);
    const double trimStart = m_state.trimStart();
    // Play stops at the out-point, or at the end of what plays when the out-point lies
    // past it (until the rebuild that reaches it is installed): the player goes no
    // further, and the editor would go on playing over a still picture.
    const bool endBeforeOutPoint = m_currentBundle && m_currentBundle->endTime > 0
        && m_currentBundle->endTime < m_state.trimEnd() - PlaybackBundle::kBoundarySlack;
    const double stopAt = endBeforeOutPoint ? m_currentBundle->endTime - kPlayerEndSlack : m_state.trimEnd();
    if (trimStart < m_state.trimEnd() && *t >= stopAt && m_state.isPlaying()) {
        m_player.pause();
        m_lastDispatchedPlaying = false;
        m_state.setPlaying(false);
        m_state.setCurrentTime(trimStart);
        m_player.cancelPendingSeeks();
        playerSeek(trimStart, 0);
        return;
    }
    // A player that stands (an item still loading) has no new time to publish.
    const qint64 now = clock().nowMs();
    if (m_player.isPlaying()
        && double(now - m_lastPlaybackClockPublishAt) + kPublishSlackMs >= kPlaybackClockPublishInterval * 1000) {
        m_lastPlaybackClockPublishAt = now;
        m_state.setCurrentTime(*t);
    }
}

void PreviewCoordinator::stateChanged()
{
    if (m_syncDepth > 0) {
        m_syncPending = true;
        return;
    }
    syncFromState();
}

void PreviewCoordinator::handleSeekRequest()
{
    const std::optional<QUuid> id = m_state.seekRequestID();
    if (!id || id == m_lastHandledSeekRequestID)
        return;
    m_lastHandledSeekRequestID = id;
    const bool playing = m_state.isPlaying();
    m_player.cancelPendingSeeks();
    QPointer<PreviewCoordinator> self(this);
    playerSeek(m_state.requestedSeekTime(), 0, [self, id, playing](bool) {
        // Play resumes only for the newest request, and only while the editor plays.
        if (!self || self->m_tornDown || self->m_state.seekRequestID() != id || !playing || !self->m_state.isPlaying())
            return;
        self->m_lastDispatchedPlaying = true;
        self->startPlayer();
    });
    if (playing)
        m_lastDispatchedPlaying = true;
}

void PreviewCoordinator::syncFromState()
{
    if (!m_started || m_tornDown)
        return;
    SyncScope scope(*this);
    updatePreRenderHold();
    handleSeekRequest();
    if (m_isUserScrubbing)
        return;
    const bool playing = m_state.isPlaying();
    const double current = m_state.currentTime();
    const std::optional<double> t = playerTime();
    if (playing == m_lastDispatchedPlaying) {
        if (!playing && t && std::abs(*t - current) > kPausedResyncTolerance)
            seekExact(current);
    } else {
        m_lastDispatchedPlaying = playing;
        if (playing) {
            if (t && std::abs(*t - current) > kPlayStartTolerance)
                seekExact(current);
            startPlayer();
        } else {
            m_player.cancelPendingSeeks();
            m_player.pause();
            if (const std::optional<double> paused = playerTime())
                m_state.setCurrentTime(std::max(m_state.trimStart(), std::min(*paused, m_state.trimEnd())));
        }
    }
    if (!m_state.isPlaying())
        applyGapRule(m_state.currentTime());
}

void PreviewCoordinator::seekExact(double t)
{
    playerSeek(t, 0);
    applyGapRule(t);
}

bool PreviewCoordinator::isInGap(double t) const
{
    return m_currentBundle && m_currentBundle->isInGap(t);
}

void PreviewCoordinator::applyGapRule(double t)
{
    const bool hidden = isInGap(t);
    if (hidden == m_pictureHidden)
        return;
    m_pictureHidden = hidden;
    Q_EMIT pictureHiddenChanged(hidden);
}

void PreviewCoordinator::playerSeek(double t, double tolerance, std::function<void(bool)> completion)
{
    m_player.seek(t, tolerance, tolerance, std::move(completion));
}

} // namespace ombrix::editor
