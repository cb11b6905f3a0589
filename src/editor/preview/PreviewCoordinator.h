#pragma once

#include "editor/preview/PlaybackBundle.h"
#include "editor/preview/PlaybackSnapshot.h"
#include "editor/preview/PreviewPlayer.h"
#include "foundation/Clock.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>

namespace ombrix::editor {

class EditorState;
class PreRenderHold;

// Keeps the preview player and the editor state in step, both ways, on the GUI
// thread.
// - State to player: play and pause, seek requests (exactly once per new
//   `seekRequestID`, resuming play after it when the editor still plays), playhead
//   moves while paused (an exact seek when the player is more than 0.05 s away, 0.1 s
//   on a play start), sound levels live, and a rebuild of what plays 50 ms after the
//   last change of the clips, overlays, voice clips, music or video.
// - Player to state: `currentTime` while playing (at most 30 times a second), the
//   stop at the out-point (back to the in-point), and what loading reveals
//   (`duration`, a first `trimEnd`, `videoSize`, `nominalFrameRate`, `loadError`,
//   then `finishLoading`).
// - The picture is hidden while the playhead stands in a gap between screen clips.
// - Timeline scrubbing goes through begin/update/endInteractiveSeek: at most one seek
//   per 1/30 s, exact while paused, within 1/30 s while playing, a final seek at the
//   end.
//
// Rebuilds run on a worker; each one has a generation, a newer one stops the older
// (its result is never installed). While scrubbing, ticks and the playhead sync are
// suspended. Every wait runs on the injected clock. While the editor plays or the
// timeline is scrubbed, the background pre-render is held.
class PreviewCoordinator : public QObject {
    Q_OBJECT
public:
    using BundleDone = std::function<void(std::optional<PlaybackBundle>)>;
    // Builds the bundle of a snapshot off the GUI thread and calls `done` on the GUI
    // thread with it (nothing when stopped); may call it after the coordinator is
    // gone, which does nothing.
    using BundleRunner = std::function<void(PlaybackSnapshot, std::stop_token, BundleDone done)>;

    struct Options {
        // Empty: the system clock.
        Clock *clock = nullptr;
        // Empty: buildPlaybackBundle on the global thread pool.
        BundleRunner runner;
        std::optional<bool> unifiedLayerModel;
        // The voiceover panel's unsaved audio (a file) to play with the take; empty: none.
        std::function<std::optional<QString>()> voiceoverAudio;
    };

    PreviewCoordinator(EditorState &state, PreviewPlayer &player, Options options, QObject *parent = nullptr);
    PreviewCoordinator(EditorState &state, PreviewPlayer &player, QObject *parent = nullptr);
    ~PreviewCoordinator() override;

    // Installs the recording alone as the first item, starts watching the state and
    // starts the first rebuild. Once.
    void start();
    // Stops watching, stops ticks and builds, pauses the player. Also on destruction.
    void tearDown();

    // A rebuild now (the debounced watch calls it).
    void rebuild();
    // The voiceover panel's unsaved audio changed: what plays is rebuilt (debounced).
    void voiceoverAudioChanged();
    void installBundle(PlaybackBundle bundle);
    void applyVolumes();
    void syncFromState();
    // An exact seek, then the gap rule for t.
    void seekExact(double t);
    bool isInGap(double t) const;

    // Timeline scrubbing. `resume`: playback was running when the scrub began.
    void beginInteractiveSeek(bool resume);
    void updateInteractiveSeek(double t);
    void endInteractiveSeek();

    PreviewPlayer &player() const { return m_player; }
    // The player has not been destroyed (player() is only valid while this holds).
    bool hasPlayer() const { return !m_playerAlive.isNull(); }
    EditorState &state() const { return m_state; }
    // The player's clock (none while nothing is installed).
    std::optional<double> playerTime() const;
    bool isPictureHidden() const { return m_pictureHidden; }
    bool isUserScrubbing() const { return m_isUserScrubbing; }
    bool resumesAfterInteractiveSeek() const { return m_resumeAfterInteractiveSeek; }
    const std::shared_ptr<const PlaybackBundle> &currentBundle() const { return m_currentBundle; }
    std::uint64_t rebuildGeneration() const { return m_rebuildGeneration; }

    static constexpr double kPlaybackClockPublishInterval = 1.0 / 30;
    static constexpr double kInteractiveSeekInterval = 1.0 / 30;
    static constexpr Milliseconds kRebuildDebounce { 50 };

Q_SIGNALS:
    // The gap rule changed the picture's visibility.
    void pictureHiddenChanged(bool hidden);
    // A bundle was installed into the player.
    void bundleInstalled();

private:
    struct ItemObservation {
        std::optional<double> pendingSeekTime;
        bool resume = false;
    };
    struct WatchedMedia {
        QList<model::Clip> clips;
        QList<model::VideoOverlayClip> videoOverlays;
        QList<model::AudioClip> voiceClips;
        std::optional<QUrl> backgroundMusicURL;
        QUrl videoURL;
        friend bool operator==(const WatchedMedia &, const WatchedMedia &) = default;
    };
    // Coalesces the state's change signals raised by the coordinator's own writes into
    // one sync once the outermost operation ends, as a view update would.
    class SyncScope;

    Clock &clock() const { return *m_clock; }
    WatchedMedia watchedMedia() const;
    void mediaMaybeChanged();
    void trimEndMaybePassedEnd();
    void stateChanged();
    void handleStatus();
    void handleTick();
    void scheduleTick();
    void startPlayer();
    void handleSeekRequest();
    void applyGapRule(double t);
    void scheduleInteractiveSeek(double t, bool tolerant);
    void performInteractiveSeek(double t, bool tolerant);
    void finishInteractiveSeekResuming(double final, int generation);
    void playerSeek(double t, double tolerance, std::function<void(bool)> completion = {});
    void updatePreRenderHold();

    EditorState &m_state;
    PreviewPlayer &m_player;
    QPointer<PreviewPlayer> m_playerAlive;
    Clock *m_clock;
    BundleRunner m_runner;
    std::optional<bool> m_unifiedLayerModel;
    std::function<std::optional<QString>()> m_voiceoverAudio;
    bool m_started = false;
    bool m_tornDown = false;

    std::optional<ItemObservation> m_observation;
    std::shared_ptr<const PlaybackBundle> m_currentBundle;
    std::unique_ptr<Debouncer> m_rebuildDebouncer;
    WatchedMedia m_lastMedia;
    std::uint64_t m_rebuildGeneration = 0;
    std::stop_source m_buildStop;
    QList<QMetaObject::Connection> m_connections;

    bool m_pictureHidden = false;
    bool m_lastDispatchedPlaying = false;
    std::optional<QUuid> m_lastHandledSeekRequestID;
    qint64 m_lastPlaybackClockPublishAt = std::numeric_limits<qint64>::min() / 2;

    TimerHandle m_tick;
    qint64 m_tickOriginMs = 0;
    qint64 m_tickIndex = 0;

    int m_syncDepth = 0;
    bool m_syncPending = false;

    bool m_isUserScrubbing = false;
    std::unique_ptr<PreRenderHold> m_preRenderHold;
    bool m_resumeAfterInteractiveSeek = false;
    int m_interactiveSeekGeneration = 0;
    std::optional<double> m_interactiveSeekTargetTime;
    qint64 m_lastInteractiveSeekIssuedAt = std::numeric_limits<qint64>::min() / 2;
    std::optional<double> m_pendingInteractiveSeekTime;
    bool m_pendingInteractiveSeekIsTolerant = false;
    TimerHandle m_pendingInteractiveSeekWork;
};

} // namespace ombrix::editor
