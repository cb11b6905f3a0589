#pragma once

#include "model/CompositionDocument.h"

#include "editor/state/AutoZoomStatus.h"
#include "editor/state/CinematicFocusSource.h"
#include "editor/state/CursorLookTimeline.h"
#include "editor/state/EditorSnapshot.h"
#include "editor/state/PublishedProperty.h"
#include "editor/state/ZoomCamera.h"
#include "editor/state/ZoomRegion.h"
#include "library/CursorTelemetry.h"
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

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>

namespace ombrix::editor {

// The observable state of one take open in the editor: what plays, the edited
// timeline, the selection, the look of the canvas and the cursor, audio levels,
// captions, persistence status, automatic zooms and the undo history. One instance
// per open take, never copied; it lives on the GUI thread and every read and write
// happens there.
//
// Published fields are Q_PROPERTYs whose setter announces every assignment through
// its <name>Changed signal (after the value is stored), also when the value is the
// same; operations that must not wake the views compare before they write. Plain
// fields change silently.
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

    // Playback.
    OMBRIX_PUBLISHED_PROPERTY(QUrl, videoURL, setVideoURL);
    OMBRIX_PUBLISHED_PROPERTY(double, duration, setDuration) = 0;
    OMBRIX_PUBLISHED_PROPERTY(double, currentTime, setCurrentTime) = 0;
    OMBRIX_PUBLISHED_PROPERTY(bool, isPlaying, setPlaying) = false;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, seekRequestID, setSeekRequestID);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QString>, loadError, setLoadError);
    OMBRIX_PUBLISHED_PROPERTY(double, nominalFrameRate, setNominalFrameRate) = 30;

    // The edited timeline.
    OMBRIX_PUBLISHED_PROPERTY(QList<ombrix::model::Clip>, clips, setClips);
    OMBRIX_PUBLISHED_PROPERTY(double, trimStart, setTrimStart) = 0;
    OMBRIX_PUBLISHED_PROPERTY(double, trimEnd, setTrimEnd) = 0; // 0 = not known yet
    OMBRIX_PUBLISHED_PROPERTY(QList<ombrix::editor::ZoomRegion>, zoomRegions, setZoomRegions);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, selectedZoomID, setSelectedZoomID);
    OMBRIX_PUBLISHED_PROPERTY(QList<ombrix::model::SpeedRamp>, speedRamps, setSpeedRamps);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, selectedSpeedRampID, setSelectedSpeedRampID);
    OMBRIX_PUBLISHED_PROPERTY(bool, zoomReactiveFaceCam, setZoomReactiveFaceCam) = true;
    OMBRIX_PUBLISHED_PROPERTY(double, zoomReactiveFaceCamScale, setZoomReactiveFaceCamScale) = 0.75;

    // Canvas.
    OMBRIX_PUBLISHED_PROPERTY(ombrix::model::BackgroundStyle, background, setBackground)
        = ombrix::model::BackgroundStyle::bone;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUrl>, customBackgroundURL, setCustomBackgroundURL);
    OMBRIX_PUBLISHED_PROPERTY(double, inset, setInset) = 0.04;
    OMBRIX_PUBLISHED_PROPERTY(double, cornerRadius, setCornerRadius) = 10;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QRectF>, recordingFrame, setRecordingFrame); // absent = placed by inset
    OMBRIX_PUBLISHED_PROPERTY(bool, isRecordingFrameSelected, setRecordingFrameSelected) = false;
    OMBRIX_PUBLISHED_PROPERTY(ombrix::model::ExportAspectRatio, exportAspect, setExportAspect)
        = ombrix::model::ExportAspectRatio::automatic;
    OMBRIX_PUBLISHED_PROPERTY(double, cameraSmoothing, setCameraSmoothing) = 0.6;
    OMBRIX_PUBLISHED_PROPERTY(bool, showWindowChrome, setShowWindowChrome) = false;
    OMBRIX_PUBLISHED_PROPERTY(ombrix::model::MacWindowChromeStyle, chromeStyle, setChromeStyle)
        = ombrix::model::MacWindowChromeStyle::automatic;
    OMBRIX_PUBLISHED_PROPERTY(QString, windowTitle, setWindowTitle);
    OMBRIX_PUBLISHED_PROPERTY(QSizeF, videoSize, setVideoSize) = QSizeF(1920, 1080);

    // Cursor.
    OMBRIX_PUBLISHED_PROPERTY(bool, showCursorRing, setShowCursorRing) = true;
    OMBRIX_PUBLISHED_PROPERTY(ombrix::model::CursorRingStyle, cursorRingStyle, setCursorRingStyle)
        = ombrix::model::CursorRingStyle::amber();
    OMBRIX_PUBLISHED_PROPERTY(ombrix::model::CursorVisualStyle, cursorVisualStyle, setCursorVisualStyle)
        = ombrix::model::CursorVisualStyle::ring;
    OMBRIX_PUBLISHED_PROPERTY(
        ombrix::model::CursorClickAnimationStyle, cursorClickAnimationStyle, setCursorClickAnimationStyle)
        = ombrix::model::CursorClickAnimationStyle::pulse;
    OMBRIX_PUBLISHED_PROPERTY(QString, cursorIconSymbol, setCursorIconSymbol) = QStringLiteral("sparkle");
    OMBRIX_PUBLISHED_PROPERTY(QList<ombrix::model::CursorStyleOverride>, cursorStyleOverrides, setCursorStyleOverrides);
    OMBRIX_PUBLISHED_PROPERTY(bool, cursorMotionBlur, setCursorMotionBlur) = false;
    OMBRIX_PUBLISHED_PROPERTY(bool, cursorClickSounds, setCursorClickSounds) = false;
    OMBRIX_PUBLISHED_PROPERTY(float, cursorClickSoundVolume, setCursorClickSoundVolume) = 1.0f;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QRectF>, cropRect, setCropRect); // fractions of the source; absent = whole

    // Audio and captions.
    OMBRIX_PUBLISHED_PROPERTY(float, originalAudioVolume, setOriginalAudioVolume) = 1.0f;
    OMBRIX_PUBLISHED_PROPERTY(float, voiceTrackVolume, setVoiceTrackVolume) = 1.0f;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUrl>, backgroundMusicURL, setBackgroundMusicURL);
    OMBRIX_PUBLISHED_PROPERTY(float, backgroundMusicVolume, setBackgroundMusicVolume) = 0.15f;
    OMBRIX_PUBLISHED_PROPERTY(QList<ombrix::model::CaptionSegment>, captions, setCaptions);
    OMBRIX_PUBLISHED_PROPERTY(bool, showCaptions, setShowCaptions) = true;
    OMBRIX_PUBLISHED_PROPERTY(bool, isGeneratingCaptions, setGeneratingCaptions) = false;

    // Persistence.
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QDateTime>, lastSavedAt, setLastSavedAt);
    OMBRIX_PUBLISHED_PROPERTY(bool, isSaving, setSaving) = false;

    // Lanes.
    OMBRIX_PUBLISHED_PROPERTY(QList<ombrix::model::MuteRegion>, muteRegions, setMuteRegions);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, selectedMuteID, setSelectedMuteID);
    OMBRIX_PUBLISHED_PROPERTY(QList<ombrix::model::CutRegion>, cutRegions, setCutRegions);
    OMBRIX_PUBLISHED_PROPERTY(QList<ombrix::model::AudioClip>, voiceClips, setVoiceClips);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, selectedClipID, setSelectedClipID);
    OMBRIX_PUBLISHED_PROPERTY(bool, audioEnhancementActive, setAudioEnhancementActive) = false;
    OMBRIX_PUBLISHED_PROPERTY(bool, audioEnhancementBusy, setAudioEnhancementBusy) = false;
    OMBRIX_PUBLISHED_PROPERTY(
        ombrix::model::AudioEnhancerSettings, audioEnhancementSettings, setAudioEnhancementSettings);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, selectedScreenClipID, setSelectedScreenClipID);
    OMBRIX_PUBLISHED_PROPERTY(QList<ombrix::model::VideoOverlayClip>, videoOverlays, setVideoOverlays);
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QUuid>, selectedVideoOverlayID, setSelectedVideoOverlayID);

    // Click marks and gestures (source time).
    OMBRIX_PUBLISHED_PROPERTY(QList<ombrix::model::ClickAnnotation>, annotations, setAnnotations);
    OMBRIX_PUBLISHED_PROPERTY(bool, showAnnotations, setShowAnnotations) = true;
    OMBRIX_PUBLISHED_PROPERTY(QList<ombrix::model::CursorInteraction>, cursorInteractions, setCursorInteractions);

    // Status.
    OMBRIX_PUBLISHED_PROPERTY(bool, isCinematic, setCinematic) = false;
    OMBRIX_PUBLISHED_PROPERTY(bool, sidecarApplied, setSidecarApplied) = false;
    OMBRIX_PUBLISHED_PROPERTY(std::optional<QDateTime>, lastAppliedRemoteUpdatedAt, setLastAppliedRemoteUpdatedAt);
    OMBRIX_PUBLISHED_PROPERTY(bool, autoZoomsApplied, setAutoZoomsApplied) = false;
    OMBRIX_PUBLISHED_PROPERTY(bool, automaticZoomsSuppressed, setAutomaticZoomsSuppressed) = false;
    OMBRIX_PUBLISHED_PROPERTY(ombrix::editor::AutoZoomStatus, autoZoomStatus, setAutoZoomStatus);

public:
    using AutoZoomStatus = editor::AutoZoomStatus;
    using Snapshot = EditorSnapshot;
    static constexpr qsizetype kMaxUndoDepth = editor::kMaxUndoDepth;

    // A state with every field at its initial value; the take's values are applied
    // by the opening steps.
    EditorState(const QUuid &recordingID, const QUrl &videoURL, const std::optional<QUrl> &cursorTrackURL,
        QObject *parent = nullptr);
    ~EditorState() override;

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
    const std::shared_ptr<const CinematicFocusSource> &cinematicTracker() const { return m_cinematicTracker; }
    void setCinematicTracker(std::shared_ptr<const CinematicFocusSource> tracker)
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

private:
    enum class SelectionSlot { zoom, mute, clip, screenClip, videoOverlay };
    void select(SelectionSlot slot, const QUuid &id);

    QUuid m_recordingID;
    double m_requestedSeekTime = 0;
    bool m_drawsSyntheticCursor = false;
    bool m_sourceCursorCanBeReplaced = true;
    model::RecordingSourceKind m_sourceKind = model::RecordingSourceKind::display;
    bool m_resumePlaybackAfterTimelineScrub = false;
    std::optional<library::CursorTelemetry> m_cursorTrack;
    std::optional<QUrl> m_cursorTrackURL;
    std::shared_ptr<const CinematicFocusSource> m_cinematicTracker;
    bool m_suppressesBackgroundPreRender = false;
    UndoHistory m_history;
};

} // namespace ombrix::editor
