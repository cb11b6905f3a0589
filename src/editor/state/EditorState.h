#pragma once

#include "model/CompositionDocument.h"

#include "editor/model/CursorLookTimeline.h"
#include "editor/model/TakeSettings.h"
#include "editor/model/ZoomCamera.h"
#include "editor/model/ZoomRegion.h"
#include "editor/state/AutoZoomStatus.h"
#include "editor/state/CinematicTracker.h"
#include "editor/state/EditorServices.h"
#include "editor/state/EditorSnapshot.h"
#include "editor/state/PublishedProperty.h"
#include "library/CursorTelemetry.h"
#include "library/ProjectSidecar.h"
#include "library/RecordingMeta.h"
#include "model/AudioClip.h"
#include "model/AudioEnhancerSettings.h"
#include "model/BackgroundStyle.h"
#include "model/CaptionSegment.h"
#include "model/ClickAnnotation.h"
#include "model/Clip.h"
#include "model/CursorClickAnimationStyle.h"
#include "model/CursorInteraction.h"
#include "model/CursorRingStyle.h"
#include "model/CursorStyleOverride.h"
#include "model/CursorVisualStyle.h"
#include "model/CutRegion.h"
#include "model/ExportAspectRatio.h"
#include "model/MacWindowChromeStyle.h"
#include "model/MuteRegion.h"
#include "model/RecordingSourceKind.h"
#include "model/SpeedRamp.h"
#include "model/VideoOverlayClip.h"

#include "foundation/Clock.h"
#include "foundation/Error.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

// One setting of the take's document as a published property whose setter also
// announces watchedSettingChanged() after its own signal when the table marks the
// setting as watched.
#define OMBRIX_TAKE_SETTING_PROPERTY(Type, name, setter, initial, undo, save, key, render, watch)                      \
    OMBRIX_PUBLISHED_PROPERTY_ALSO_ANNOUNCING(                                                                         \
        Type, name, setter, OMBRIX_SETTING_IF(watch, Q_EMIT watchedSettingChanged();))                                 \
        = initial;

namespace ombrix::records {
struct VideoEditsOut;
}
namespace ombrix::api {
using records::VideoEditsOut;
}

namespace ombrix::editor {

class PreRenderTask;

enum class MediaImportErrorKind { conversionFailed, unsupported, unreadable };

// Why a dropped file did not join the take; userMessage() is the sentence the import
// toast shows.
class MediaImportError : public KindedError<MediaImportErrorKind> {
public:
    using Kind = MediaImportErrorKind;
    explicit MediaImportError(Kind kind, const QString &message = {});
    QString errorDomain() const override { return QStringLiteral("EditorState.MediaImportError"); }
};

// What an import added.
enum class ImportedMediaKind { video, audio, logo };

// The observable state of one take open in the editor: what plays, the edited
// timeline, the selection, the look of the canvas and the cursor, audio levels,
// captions, persistence status, automatic zooms and the undo history. One instance
// per open take, never copied; it lives on the GUI thread and every read and write
// happens there.
//
// Published fields are Q_PROPERTYs whose setter announces every assignment through
// its <name>Changed signal (after the value is stored), also when the value is the
// same; operations that must not wake the views compare before they write. Plain
// fields change silently. The take's document (its edit settings, from the table
// of TakeSettings.h) is declared apart from the view and session state; an
// assignment to a watched setting also announces watchedSettingChanged(), the one
// signal the autosave listens to.
//
// Time bases: cursor samples, click marks and gestures are in source time (the
// recording's clock); zooms, ramps, cuts, mutes, lane clips, captions, cursor style
// overrides and the playhead in timeline time. The camera, cursor and gesture
// look-ups delegate to the pure functions of ZoomCamera.h, CursorTrackLookup.h,
// CursorLookTimeline.h and InteractionTimeline.h; the *Inputs() bundles hand the
// renderer what those functions read, for use on another thread.
//
// Invariants kept by the operations here: at most 80 undo steps, a new step empties
// the redo stack; a select operation leaves one selected item and the recording
// frame unselected.
class EditorState : public QObject {
    Q_OBJECT

    // --- The take's document ---------------------------------------------------------
    // Every edit setting of the take, one published property each, declared in the
    // table of TakeSettings.h (which also says which ones undo, the sidecar, the
    // render snapshot and the autosave take).
    OMBRIX_TAKE_SETTINGS(OMBRIX_TAKE_SETTING_PROPERTY)

    // --- View and session state ---------------------------------------------------------
    // Playback and what the player read of the video.
    OMBRIX_PUBLISHED_PROPERTY(QUrl, videoURL, setVideoURL);
    OMBRIX_PUBLISHED_PROPERTY(double, duration, setDuration) = 0;
    OMBRIX_PUBLISHED_PROPERTY(double, currentTime, setCurrentTime) = 0;
    OMBRIX_PUBLISHED_PROPERTY(bool, isPlaying, setPlaying) = false;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, seekRequestID, setSeekRequestID);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QString>, loadError, setLoadError);
    OMBRIX_PUBLISHED_PROPERTY(double, nominalFrameRate, setNominalFrameRate) = 30;
    OMBRIX_PUBLISHED_PROPERTY(QSizeF, videoSize, setVideoSize) = QSizeF(1920, 1080);

    // Selection.
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, selectedZoomID, setSelectedZoomID);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, selectedSpeedRampID, setSelectedSpeedRampID);
    OMBRIX_PUBLISHED_PROPERTY(bool, isRecordingFrameSelected, setRecordingFrameSelected) = false;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, selectedMuteID, setSelectedMuteID);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, selectedClipID, setSelectedClipID);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, selectedScreenClipID, setSelectedScreenClipID);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, selectedVideoOverlayID, setSelectedVideoOverlayID);

    // Work in progress and persistence.
    OMBRIX_PUBLISHED_PROPERTY(bool, isGeneratingCaptions, setGeneratingCaptions) = false;
    OMBRIX_PUBLISHED_PROPERTY(bool, audioEnhancementBusy, setAudioEnhancementBusy) = false;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QDateTime>, lastSavedAt, setLastSavedAt);
    OMBRIX_PUBLISHED_PROPERTY(bool, isSaving, setSaving) = false;

    // Status.
    OMBRIX_PUBLISHED_PROPERTY(bool, isCinematic, setCinematic) = false;
    OMBRIX_PUBLISHED_PROPERTY(bool, sidecarApplied, setSidecarApplied) = false;
    OMBRIX_PUBLISHED_PROPERTY(bool, autoZoomsApplied, setAutoZoomsApplied) = false;
    OMBRIX_PUBLISHED_PROPERTY(ombrix::editor::AutoZoomStatus, autoZoomStatus, setAutoZoomStatus);

public:
    using AutoZoomStatus = editor::AutoZoomStatus;
    using Snapshot = EditorSnapshot;
    static constexpr qsizetype kMaxUndoDepth = editor::kMaxUndoDepth;

    // A bare state: every field at its initial value, nothing read from disk, no
    // background work and no autosave (tests and tools that fill it themselves).
    EditorState(const QUuid &recordingID, const QUrl &videoURL, const std::optional<QUrl> &cursorTrackURL,
        QObject *parent = nullptr);
    // Opens a take: the initial values, the editor defaults of the user defaults, the
    // metadata's cursor and layout and its default microphone and camera clips,
    // "sidecar.json", "captions.json", in that order, then the autosave. The media
    // durations, the cursor track and the cinematic script load in the background
    // and land later on the GUI thread (never for a released state or an older take).
    // A side file that exists but does not decode is kept aside under a new name,
    // reported once, and the take opens without it.
    EditorState(const QUuid &recordingID, const QUrl &videoURL, const std::optional<QUrl> &cursorURL,
        const std::optional<library::RecordingMeta> &meta, EditorServices services = {}, QObject *parent = nullptr);
    ~EditorState() override;
    // Replaces the collaborators of a bare state (tests and tools).
    void setServices(EditorServices services) { m_services = std::move(services); }

    // Announced after the <name>Changed signal of every assignment to a setting the
    // table marks as watched: one signal that covers every edit the sidecar saves.
    Q_SIGNAL void watchedSettingChanged();

    // --- Plain fields -------------------------------------------------------------
    const QUuid &recordingID() const { return m_recordingID; }
    void setRecordingID(const QUuid &id) { m_recordingID = id; }
    double requestedSeekTime() const { return m_requestedSeekTime; }
    void setRequestedSeekTime(double time) { m_requestedSeekTime = time; }
    // The cursor is drawn from the cursor track over the video.
    bool drawsSyntheticCursor() const { return m_drawsSyntheticCursor; }
    void setDrawsSyntheticCursor(bool draws) { m_drawsSyntheticCursor = draws; }
    // The video carries no captured system pointer, so a drawn one of any style may
    // stand in for it; when false only the ring style is offered.
    bool sourceCursorCanBeReplaced() const { return m_sourceCursorCanBeReplaced; }
    void setSourceCursorCanBeReplaced(bool canBeReplaced) { m_sourceCursorCanBeReplaced = canBeReplaced; }
    model::RecordingSourceKind sourceKind() const { return m_sourceKind; }
    void setSourceKind(model::RecordingSourceKind kind) { m_sourceKind = kind; }
    bool resumePlaybackAfterTimelineScrub() const { return m_resumePlaybackAfterTimelineScrub; }
    void setResumePlaybackAfterTimelineScrub(bool resume) { m_resumePlaybackAfterTimelineScrub = resume; }
    const std::optional<library::CursorTelemetry> &cursorTrack() const { return m_cursorTrack; }
    void setCursorTrack(const std::optional<library::CursorTelemetry> &track) { m_cursorTrack = track; }
    const std::optional<QUrl> &cursorTrackURL() const { return m_cursorTrackURL; }
    void setCursorTrackURL(const std::optional<QUrl> &url) { m_cursorTrackURL = url; }
    const std::shared_ptr<const CinematicTracker> &cinematicTracker() const { return m_cinematicTracker; }
    void setCinematicTracker(std::shared_ptr<const CinematicTracker> tracker)
    {
        m_cinematicTracker = std::move(tracker);
    }
    bool suppressesBackgroundPreRender() const { return m_suppressesBackgroundPreRender; }
    void setSuppressesBackgroundPreRender(bool suppresses) { m_suppressesBackgroundPreRender = suppresses; }

    // --- Derived values and normalizations ---------------------------------------------
    // The length of the edited timeline: `duration` without clips, else the sum of
    // every clip's head offset and length.
    double timelineDuration() const;
    // The take's screen lane as a unified layer document (main video as the one asset,
    // the clips as its segments, with the trims); changes nothing.
    model::CompositionDocument compositionDocument(const QUuid &recordingID) const;
    // largePointer becomes pointer; where the recorded pointer cannot be replaced
    // every style but ring becomes ring; touch turns the ring off. Writes only what a
    // rule changes (touch always rewrites showCursorRing).
    void normalizeCursorVisualStyle();
    // A click effect no longer offered (brush) becomes pulse; otherwise nothing is
    // written.
    void normalizeClickAnimationStyle();

    // --- Selection -------------------------------------------------------------------
    // Each makes `id` (not checked against the lists) the one selected item: the
    // five selection ids are written in the order zoom, mute, clip, screen clip,
    // overlay, then the recording-frame flag is cleared. Nothing is written when the
    // item is already the only selection and the frame is not selected.
    void selectZoom(const QUuid &id);
    void selectMute(const QUuid &id);
    void selectClip(const QUuid &id);
    void selectScreenClip(const QUuid &id);
    void selectVideoOverlay(const QUuid &id);
    // Clears the five ids (nothing when none is set); the recording-frame flag stays.
    void clearSelection();

    // --- Undo and redo -----------------------------------------------------------------
    Snapshot captureSnapshot() const;
    // Writes the snapshot's fields back one by one (each announcing), then the
    // cursor-style normalization; click marks get back their settings by id.
    void restoreSnapshot(const Snapshot &snapshot);
    // Records the current state as an undo step before an edit; nothing when it
    // equals the latest step.
    void pushUndo();
    // For a gesture that may change nothing (a click on a handle, a clip dropped back
    // where it was): `before`, the state when it began, becomes the undo step when the
    // state differs from it now; nothing otherwise. Gives whether a step was recorded.
    bool recordUndoIfChanged(const Snapshot &before);
    void undo();
    void redo();
    const QList<Snapshot> &undoStack() const { return m_history.undoStack(); }
    const QList<Snapshot> &redoStack() const { return m_history.redoStack(); }
    bool canUndo() const { return m_history.canUndo(); }
    bool canRedo() const { return m_history.canRedo(); }

    // --- Zoom camera and cursor smoothing ----------------------------------------------
    std::optional<double> sourceTime(double timelineTime) const;
    std::optional<QPointF> cursorPosition(double sourceTime) const;
    std::optional<QPointF> smoothedCursorPosition(double sourceTime) const;
    ZoomCamera zoomCamera(double timelineTime) const;
    double zoomAmount(double timelineTime) const;
    double faceCamScale(double timelineTime) const;
    // What the camera reads, for evaluating it elsewhere.
    ZoomCameraInputs zoomCameraInputs() const;

    // --- Cursor look over time ---------------------------------------------------------
    // The take's own look (base style, icon symbol, ring).
    model::CursorLook takeCursorLook() const;
    model::CursorLook effectiveCursorLook(double timelineTime) const;
    std::pair<model::CursorVisualStyle, QString> effectiveCursorStyle(double timelineTime) const;
    model::CursorRingStyle effectiveCursorRingStyle(double timelineTime) const;
    double cursorMotionBlurAmount(double timelineTime) const;
    std::optional<QString> cursorInteractionSymbol(double timelineTime) const;
    CursorMotionInputs cursorMotionInputs() const;
    QList<model::CursorVisualStyle> offeredCursorStyles() const;
    // Makes an offered style the base style (nothing for another), then the
    // cursor-style normalization; the ring is on for every style but touch. Records
    // no undo step: the caller does before calling.
    void applyCursorVisualStyle(model::CursorVisualStyle style);
    bool cursorStyleSupportsColor() const;
    bool cursorHighlightAvailable() const;

    // --- Click marks and gestures --------------------------------------------------------
    static QList<model::ClickAnnotation> annotationsFromClicks(
        const QList<library::CursorTelemetryPoint> &points, int sampleHz);
    static QList<model::CursorInteraction> interactionsFromTelemetry(
        const QList<library::CursorTelemetryPoint> &points, int sampleHz);
    // Builds a 30 Hz track from the click marks covering at least `duration` and
    // installs it; nothing is built or installed without marks.
    std::optional<library::CursorTelemetry> makeSyntheticCursorTrack(
        const QList<model::ClickAnnotation> &annotations, double duration);
    // Installs a track the take draws its own pointer from: the track (and its file
    // when given), click marks derived from it when the take has none, gestures
    // derived from it (always replaced), and the auto-zoom status (ready with the
    // number of zooms, or no clicks without zooms). Computes no zooms.
    void attachSyntheticCursorTrack(
        const QList<library::CursorTelemetryPoint> &points, int sampleHz, const std::optional<QUrl> &fileURL);
    QList<model::ClickAnnotation> timelineAnnotations() const;
    QList<model::CursorInteraction> timelineCursorInteractions() const;
    // Records an undo step and sets the click effect of the mark with that id (absent
    // = the take's effect); nothing for an unknown id.
    void setAnnotationAnimationStyle(
        const QUuid &annotationID, const std::optional<model::CursorClickAnimationStyle> &style);
    std::optional<model::ClickAnnotation> annotationNear(double sourceTime, double tolerance) const;

    // --- Project sidecar ---------------------------------------------------------------
    // Applies a decoded "sidecar.json" on top of the take's defaults; `folder` is the
    // take's folder (that of videoURL), against which every file reference resolves.
    // Each setting the document carries is copied, validated or clamped; the ones it
    // does not carry stay as they are. Zooms, mutes, cuts, screen clips, voice clips,
    // overlays and captions get new ids; overrides, ramps, click marks and gestures
    // keep theirs. A file the document names is used only when it resolves, links
    // followed, inside `folder`: a background image or cursor track elsewhere is
    // ignored, a voice clip, overlay or screen clip elsewhere dropped, a script
    // elsewhere not read.
    // Records no undo step and does not save; sets `sidecarApplied`. Never throws.
    void applySidecar(const library::ProjectSidecar &sidecar, const QString &folder);
    // The sidecar describing the take's edits, every setting included; changes nothing.
    library::ProjectSidecar makeSidecar() const;

    // --- Cursor track ----------------------------------------------------------------
    // Records `url` as the track file and decodes it off the GUI thread; back on it
    // (while this state lives and no later load was started) installs the track,
    // replaces the gestures with those derived from it, sets the click marks from it
    // only when there are none, and announces cursorTrackLoaded(). A file that does
    // not read or decode changes nothing else.
    // Then, when automaticZoomsAllowed(), the zooms from the track's clicks.
    void loadCursorTrackInBackground(const QUrl &url);
    Q_SIGNAL void cursorTrackLoaded();
    // Background reads (durations, cursor track, cinematic script, ...) whose results
    // have not come back to the GUI thread yet.
    int backgroundLoadsPending() const { return m_backgroundLoadsPending; }
    // Reads the track now: false, with nothing changed, when the file does not read
    // or decode or holds no click. Otherwise installs it with its click marks (its
    // gestures only when it has some), clears the zoom suppression and the zooms and
    // computes the automatic zooms again.
    bool loadCursorTrack(const QUrl &url);
    // The same for a track read already (off the GUI thread) from `url`.
    bool applyCursorTrack(const QUrl &url, const library::CursorTelemetry &track);

    // --- Automatic zooms -----------------------------------------------------------------
    // No manual zoom edit suppresses them and there are no zooms yet.
    bool automaticZoomsAllowed() const;
    // Replaces the zooms with those made from the clicks (source times, moved onto
    // the timeline first; clicks in cut-away source make none) and reports the
    // status. Leaves the zooms alone (status unknown) when suppressed or switched off
    // in the user defaults. Records no undo step.
    void applyAutoZoomFromClicks(const QList<model::ClickAnnotation> &clicks);
    // The tracker's zooms at scale 1.2, the first one selected, when
    // "kovaAutoZoomCinematic" is on and zooms are not suppressed; no undo step, the
    // suppression and the status untouched.
    void applyCinematicAutoZoom(const CinematicTracker &tracker);

    // --- Manual zoom editing -------------------------------------------------------------
    // Each edit suppresses the automatic zooms.
    // A zoom of a tenth of the take (1.5...3 s) around `time`, moved behind the zooms
    // it would overlap and cut at trimEnd, and selected; nothing (no undo step) when
    // less than 0.4 s is left.
    void addZoomAtPlayhead(double time);
    // Edits the zoom with that id in place (one write of zoomRegions, no undo step, no
    // re-sort); nothing at all for an unknown id.
    void updateZoom(const QUuid &id, const std::function<void(ZoomRegion &)> &change);
    // The selected zoom exists and has a fixed focus that can be picked on the preview.
    bool canPickSelectedZoomFocus() const;

    // --- Opening, saving and reloading ---------------------------------------------------
    // Called when the video is ready (`duration` set): a single unmeasured screen clip
    // gets the duration, then the cinematic and the click zooms when allowed.
    void finishLoading();
    // The canvas layout of the take's source kind (no recording frame).
    void applyLayoutDefaults(const std::optional<library::RecordingMeta> &meta);
    // Looks for a cinematic script of videoURL in the background.
    void detectCinematicVideo();
    // The take's microphone voice clip and face-camera overlay, when their files are
    // in the take's folder, each with its length measured in the background.
    void addDefaultMediaClips(double duration, const library::RecordingMeta &meta);
    // Measures the video and those media in the background, then fits the screen
    // clips to the video and, without saved edits, the take to the shortest length.
    void probeMediaDurations(double duration, const library::RecordingMeta &meta);
    void fitMainClipsToVideoLength(const QString &fileName, double seconds);
    void clampToMeasuredLength(double length, const QString &fileName);
    // Saves 350 ms after the last watched change, and at the latest 2 s after the
    // first unsaved one; once now as it starts.
    void startAutosave();
    // One save attempt (nothing while `duration` is not positive): the sidecar, and
    // "captions.json" when the captions changed, are encoded here and written in
    // order by one writer thread, so the GUI never waits for the disk. A failed write
    // posts a warning toast; a successful one sets lastSavedAt and schedules the
    // background pre-render. isSaving is true for 0.6 s after each attempt.
    void save();
    // Saves now when an autosave is waiting.
    void flushPendingSave();
    // Waits until every save handed to the writer is on disk (quitting, tests).
    static void waitForPendingWrites();
    // Announced on the GUI thread when a save's files were written or failed.
    Q_SIGNAL void saveFinished(bool succeeded);
    // Cancels the pending pre-render and schedules one of the current state, 4 s on.
    void startBackgroundPreRender();
    const std::shared_ptr<PreRenderTask> &preRenderTask() const { return m_preRenderTask; }
    // Turns this state into the state of another take: the pending save of the
    // current take is written, everything of it is dropped (background work, undo
    // history, every setting and selection), and the new take opens as above.
    void reloadFromDisk(const QUuid &recordingID, const QUrl &videoURL, const std::optional<QUrl> &cursorURL,
        const library::RecordingMeta &meta);

    // --- Voiceover scripts ---------------------------------------------------------------
    // A clip made by the voiceover services: its label, lower-cased, contains "ai
    // voiceover" or "generated voiceover", or its file name, lower-cased, starts with
    // "ai-voiceover".
    static bool isGeneratedVoiceover(const QString &label, const QString &fileName);
    static QList<model::AudioClip> generatedVoiceoverClips(const QList<model::AudioClip> &clips);
    void removeGeneratedVoiceoverClips();
    // Records an undo step, replaces every generated voiceover clip with `clip`, keeps
    // the voice lane ordered by start and selects the new clip.
    void replaceGeneratedVoiceover(const model::AudioClip &clip);
    // The script to seed the voiceover editor with: the first non-blank script of a
    // generated voiceover, else of any voice clip (by start, then label), else the
    // captions' transcript; nothing when all are blank.
    std::optional<QString> existingVoiceoverScript() const;
    // The script of a voice clip read from a sidecar: its `script`, else the text of
    // its `scriptFile` inside the folder, else for a generated voiceover the text of a
    // script file beside it; each trimmed, a blank one counting as none.
    static std::optional<QString> resolveStoredVoiceoverScript(
        const library::SidecarVoiceClip &clip, const QUrl &audioURL, const QString &folder);
    // The path a relative path names inside the folder, or nothing when it leads out
    // of it (through "..", or a link to elsewhere).
    static std::optional<QString> resolveFileInFolder(const QString &relativePath, const QString &folder);
    // A generated voiceover's script from the text files beside it: the fixed names
    // first ("ai-voiceover-script.txt", "<base>-script.txt",
    // "ai-voiceover-script-<rest>.txt"), then any "ai-voiceover-script*.txt" of the
    // folder, newest first.
    static std::optional<QString> findGeneratedVoiceoverScript(const QUrl &audioURL, const QString &folder);
    // The file's UTF-8 text, trimmed; nothing when missing, not UTF-8 or blank.
    static std::optional<QString> readTrimmedTextFile(const QString &path);
    static QStringList readTrimmedTextFiles(const QStringList &paths);
    // The non-blank scripts of the clips, trimmed, in order.
    static QStringList trimmedScripts(const QList<model::AudioClip> &clips);

    // --- Background image and speed ramps -------------------------------------------------
    // The shortest ramp, and the speeds a ramp may have.
    static constexpr double kMinimumSpeedRampLength = 0.3;
    static constexpr double kMaximumSpeedRampSpeed = 8;
    // Copies the image into the take's folder as "background-<UUID>.<ext>" (ext the
    // picked file's image extension, lower-cased, else "png") off the GUI thread, then
    // records an undo step and makes it the background, unless the state shows another
    // take by then; gives the copy. Fails with library::LibraryError (copyFailed) when
    // the file does not decode as an image or the copy fails, with nothing copied or
    // changed.
    QCoro::Task<QUrl> setCustomBackgroundImage(QUrl url);
    // Drops the custom image (an undo step first); the custom style falls back to bone.
    // Nothing when there is no image and another style is chosen.
    void clearCustomBackground();
    // Adds a ramp from the playhead (not before trimStart) for `duration` seconds, cut
    // at trimEnd and at the next ramp's start, with the speed kept within 0.1...8; and
    // selects it. Nothing when the playhead lies in a ramp or less than 0.3 s remain.
    void addSpeedRampAtPlayhead(double duration, double speed);
    // Removes the ramp (an undo step first); nothing for an unknown id.
    void deleteSpeedRamp(const QUuid &id);
    // The ramps ordered by start, equal starts keeping their order.
    static QList<model::SpeedRamp> sortedSpeedRamps(QList<model::SpeedRamp> ramps);

    // --- Lane editing ----------------------------------------------------------------------
    // The clip strip, the lanes, the keyboard and the toolbar edit the take through
    // these. Committing edits (splits, reorders, deletes, mutes, additions, the
    // filler-word pass) record one undo step before their first change; live edits
    // (trims, head offset, timing, duration, moves, overlay updates) record none: the
    // view that drives the drag records one when it begins. Refusals are silent (false,
    // or nothing changed), and so is every argument that is not a finite number. Each
    // operation writes each lane it changes once.
    //
    // The shortest piece a split, trim or retime leaves.
    static constexpr double kMinimumClipLength = 0.05;

    // Screen clips. A split needs 0.05 s on both sides, on the timeline and in the
    // source; the first piece keeps the id and the gap, the second (new id) is
    // selected.
    bool splitClip(const QUuid &id, double time);
    // Splits the screen clip whose content holds `time`, selected or not.
    bool splitClipAtPlayhead(double time);
    // `to` is an insertion position counted before the move (0...count, clamped).
    void reorderClip(qsizetype from, qsizetype to);
    // Never the last clip. Removes the clip and ripple-deletes its slot (gap and
    // content) from every other lane; a playhead left past the end moves 0.05 s
    // before it.
    bool deleteClip(const QUuid &id);
    // Live trims: the in-point at least 0 and 0.05 s before the out-point, the
    // out-point 0.05 s after the in-point (no upper bound); both select the clip.
    void trimClipStart(const QUuid &id, double sourceStart, std::optional<double> headOffset = std::nullopt);
    void trimClipEnd(const QUuid &id, double sourceEnd);
    // Live move by the gap before the clip (negative reads 0); the selection stays.
    void setClipHeadOffset(const QUuid &id, double headOffset);
    // Measures the file and copies it into the take's folder as "clip-<8 hex>.mp4" on
    // workers (a temporary name renamed into place, so a failed copy leaves no file),
    // then records an undo step, appends it to the lane as the lane is then and
    // extends the out-point to the new timeline end. Gives the copy; nothing (and
    // nothing changed) when the file has no length or the copy fails.
    QCoro::Task<std::optional<QUrl>> appendClip(QUrl url);

    // Overlay and voice clips. A split needs 0.05 s on both sides of `time`; the
    // second piece (new id, source start advanced) is selected.
    bool canSplitVideoOverlay(const QUuid &id, double time) const;
    bool canSplitVoiceClip(const QUuid &id, double time) const;
    bool splitVideoOverlay(const QUuid &id, double time);
    bool splitVoiceClip(const QUuid &id, double time);
    // Stacking order, as reorderClip; selects the moved overlay.
    void reorderVideoOverlay(qsizetype from, qsizetype to);
    // Removes the selected overlay and renumbers the lanes still in use 0, 1, 2...
    void deleteSelectedVideoOverlay();
    void deleteSelectedVoiceClip();
    // Muting sets volume 0; unmuting gives 1 only to a silent clip (volume at most
    // 0.001) and keeps any other volume. Always an undo step; selects the clip.
    void setVoiceClipMuted(const QUuid &id, bool muted);
    // Live retimes: refused under 0.05 s; negative starts read 0; select the clip.
    // Timing leaves the out-point; a duration change extends it to the clip's end.
    void setVideoOverlayTiming(const QUuid &id, double startTime, double sourceStart, double duration);
    void setVoiceClipTiming(const QUuid &id, double startTime, double sourceStart, double duration);
    void setVideoOverlayDuration(const QUuid &id, double duration);
    void setVoiceClipDuration(const QUuid &id, double duration);
    // Live moves, kept within 0 and the longest of the media, the timeline and the
    // out-point less the clip's duration.
    void moveVideoOverlay(const QUuid &id, double startTime);
    void moveVoiceClip(const QUuid &id, double startTime);
    // Records an undo step, adds the clip (the lane kept ordered by start), selects it
    // and extends the out-point to its end.
    void addVoiceClip(const model::AudioClip &clip);
    // Raises the out-point to a later finite time greater than 0; never lowers it.
    void extendTrimEnd(double time);
    // Live edit of one overlay in place, as one write of the lane. An edit that leaves
    // a time, gain or frame that is not a finite number is refused.
    void updateVideoOverlay(const QUuid &id, const std::function<void(model::VideoOverlayClip &)> &change);

    // Cut and mute regions.
    // The eleven filler words ("um", "uh", ...) and whether a caption text is one of
    // them once lower-cased and trimmed of white space and punctuation ("Um...",
    // quoted "uh").
    static bool isFillerWord(const QString &text);
    // Adds a cut region and a mute region over every filler word of the captions (0.06 s
    // padding within its caption, spans at most 0.12 s apart joined) that no existing
    // cut or mute already covers; one undo step before the first, none when nothing is
    // added. Gives the number of spans added.
    int muteFillerWords();
    void deleteSelectedMute();

    // Manual zooms: removes the selected zoom (an undo step first) and suppresses the
    // automatic zooms.
    void deleteSelectedZoom();

    // Selection commands. Delete tries zoom, screen clip (never the last: false and
    // nothing else tried), voice clip, mute, overlay. Split tries the selected voice
    // clip, overlay and screen clip at `time`, then the screen clip under it.
    bool deleteSelection();
    bool splitSelectionAtPlayhead(double time);

    // Removes the timeline span [start, end] from every lane placed in timeline time,
    // moving what follows left by its length; the caller has already changed the
    // screen clips and recorded the undo step. Items wholly inside go; the others are
    // cut back or shifted. A voice clip or video overlay keeps playing the media it
    // showed: one that loses its beginning advances its source start, one that spans
    // the whole range is split in two, and a piece under 0.05 s goes. Speed ramps
    // (none left under 0.3 s), cursor style overrides, cut regions and caption words
    // shift with the rest; the in-point, out-point and playhead follow, and `duration`
    // becomes the new timeline length (the out-point held within it).
    void rippleDelete(double start, double end);

    // --- Media import ------------------------------------------------------------------------
    // A dropped file joins the take: an image (a type Qt decodes, by extension) as a
    // logo overlay from the placement time to the end of the timeline (at least 1 s),
    // selected; an audio file as a voice clip at the placement time (addVoiceClip); a
    // video as a screen clip after the last one. A file whose extension says nothing
    // is probed: video tracks make it a video, else audio tracks audio, else
    // `unsupported`. The file enters the take's folder as "logo-", "audio-" or
    // "clip-" + 8 hex digits + extension, written under a hidden partial name and
    // renamed, so the name only ever holds a whole file: video and audio converted in
    // process (MP4 with H.264/AAC, M4A), else by ffmpeg when it is installed (its
    // error passes on unchanged), else copied unchanged when the extension allows it
    // ("mp4"; "m4a", "aac", "mp3", "wav", "aiff", "aif"), else `conversionFailed`. A
    // prepared file without a positive finite length is removed and `unreadable`
    // thrown; a failed copy throws library::LibraryError. All file work runs on
    // workers; the item, its undo step and the selection are made on the GUI thread
    // once the file is in place, from the state as it is then (nothing when the take
    // closed or changed meanwhile).
    QCoro::Task<ImportedMediaKind> importMedia(QUrl url, double time, bool atPlayhead, std::stop_token stop = {});
    // `currentTime` (atPlayhead) or `time`, within 0 and the longest of the timeline,
    // `duration` and the out-point.
    double importPlacementTime(double time, bool atPlayhead) const;
    // An undo step, a screen clip of the file (already in the take's folder) at the end
    // of the lane, the out-point extended to the timeline's end; nothing for a length
    // of 0 or less.
    void appendImportedClip(const QString &sourceFile, double duration);

    // --- Voice polish ------------------------------------------------------------------------
    // Polishes the voice clips not polished yet, one after another on a worker, and
    // returns at once: each result is written beside its clip's file (the name with
    // ".enhanced." before the extension, "m4a" without one, replacing an older one)
    // and, when the pass ends, the clips (found by id) play it, keeping the recorded
    // file as `originalURL`. A clip that fails stays as it was. Ignored while busy;
    // without clips to process it only turns the polish on. No undo step.
    void enhanceVoiceClips(const model::AudioEnhancerSettings &settings);
    // Every polished clip plays its recorded file again; ignored while busy.
    void removeAudioEnhancement();
    static QString polishedFilePath(const QString &path);

    // --- Captions ------------------------------------------------------------------------------
    // Recognises the take's speech in the background (the timeline mix, else the
    // recording's own audio), writes "captions.json", then records an undo step and
    // replaces the captions, showing them when there are any, and posts the outcome.
    // Ignored while a run is going on.
    void generateCaptions();

    // --- Remote edits ----------------------------------------------------------------------------
    // Copies a hosted project's edit document into the take, field by field; absent,
    // malformed and unknown values change nothing. Values a peer sends are held to the
    // editor's ranges. Records no undo step, does not save, leaves
    // lastAppliedRemoteUpdatedAt alone (RemoteEditsFollower does the rest).
    void applyRemoteEdits(const api::VideoEditsOut &edits);

private:
    enum class SelectionSlot { zoom, mute, clip, screenClip, videoOverlay };
    void select(SelectionSlot slot, const QUuid &id);

    Clock &clock() const;
    UserDefaults &defaults() const;
    app::ToastCenter &toasts() const;
    // The opening steps, shared by the opening constructor and the reload.
    void loadTake(const std::optional<library::RecordingMeta> &meta);
    void resetForNewTake();
    void applyEditorDefaults(const std::optional<library::RecordingMeta> &meta);
    void readSideFiles();
    void keepUnreadableFile(const QString &path, const QString &reason);
    void stopAutosave();
    // Runs `apply` on the GUI thread with the result of `work` (run on the thread
    // pool), unless this state is gone or has opened another take meanwhile.
    template <typename Work, typename Apply> void inBackground(Work work, Apply apply);
    // The opening's background reads are handed to the pool once the call that opened
    // the take has returned to the event loop: on a machine with few cores they would
    // otherwise take the processor from the rest of the opening on the GUI thread.
    void startDeferredBackgroundWork();
    void dropDeferredBackgroundWork();
    void applyCursorTrackZooms(const QList<model::ClickAnnotation> &clicks);
    QCoro::Task<void> runVoicePolish(QList<std::pair<QUuid, QUrl>> jobs, model::AudioEnhancerSettings settings);

    EditorServices m_services;
    quint64 m_takeGeneration = 0;
    int m_backgroundLoadsPending = 0;
    bool m_defersBackgroundWork = false;
    std::vector<std::function<void()>> m_deferredBackgroundWork;

    QUuid m_recordingID;
    double m_requestedSeekTime = 0;
    bool m_drawsSyntheticCursor = false;
    bool m_sourceCursorCanBeReplaced = true;
    model::RecordingSourceKind m_sourceKind = model::RecordingSourceKind::display;
    bool m_resumePlaybackAfterTimelineScrub = false;
    std::optional<library::CursorTelemetry> m_cursorTrack;
    std::optional<QUrl> m_cursorTrackURL;
    std::shared_ptr<const CinematicTracker> m_cinematicTracker;
    bool m_suppressesBackgroundPreRender = false;
    quint64 m_cursorTrackLoadGeneration = 0;
    UndoHistory m_history;

    // Autosave and the side files.
    std::unique_ptr<Debouncer> m_autosave;
    QMetaObject::Connection m_autosaveConnection;
    TimerHandle m_saveDeadline;
    std::shared_ptr<PreRenderTask> m_preRenderTask;
    // What "captions.json" holds (or the take opened with); a save rewrites the file
    // when the captions differ.
    QList<model::CaptionSegment> m_captionsOnDisk;
    // Undecodable side files that could not be moved aside yet: no save may replace
    // them before they are.
    QStringList m_unreadableFilesToKeep;
    // Asked to stop when the state goes: background work that it started ends early.
    std::stop_source m_backgroundStop;
};

} // namespace ombrix::editor
