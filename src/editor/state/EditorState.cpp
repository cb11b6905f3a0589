/*
 * Implements the parts of an open edit that go beyond plain setters: a single selection across the
 * lanes, undo and redo, the rules for the cursor look, and the click marks. Undo copies the
 * members into a snapshot, while restoring goes through the setters and then normalizes the cursor
 * look again. Queries over time hand the state's members to free functions of the same namespace.
 * Some of them take timeline time and others source time, with the clips as the link between the
 * two.
 */
#include "editor/state/EditorState.h"

#include "model/TakeCompositionDocument.h"

#include "editor/model/CursorTrackLookup.h"
#include "editor/model/InteractionTimeline.h"
#include "model/ClipComposition.h"
#include "model/CursorIconSymbol.h"

namespace ombrix::editor {

using model::CursorClickAnimationStyle;
using model::CursorVisualStyle;

namespace {

// Brush is not offered and becomes pulse. With no default case, a compiler that warns about
// unhandled enumerators points here when a style is added.
CursorClickAnimationStyle offeredClickAnimationStyle(CursorClickAnimationStyle style)
{
    switch (style) {
    case CursorClickAnimationStyle::ripple:
    case CursorClickAnimationStyle::pulse:
    case CursorClickAnimationStyle::bounce:
    case CursorClickAnimationStyle::none:
        return style;
    case CursorClickAnimationStyle::brush:
        break;
    }
    return CursorClickAnimationStyle::pulse;
}

} // namespace

// Only stores the track's URL and reads no file; the cursor position queries give nothing until a
// track is loaded or attached.
EditorState::EditorState(
    const QUuid &recordingID, const QUrl &videoURL, const std::optional<QUrl> &cursorTrackURL, QObject *parent)
    : QObject(parent)
    , m_videoURL(videoURL)
    , m_recordingID(recordingID)
    , m_cursorTrackURL(cursorTrackURL)
{
}

EditorState::~EditorState()
{
    // This only signals the stop and does not wait here for work that is still running.
    m_backgroundStop.request_stop();
}

// --- Derived values and normalizations ---------------------------------------------

model::CompositionDocument EditorState::compositionDocument(const QUuid &recordingID) const
{
    return model::compositionDocumentForTake(
        recordingID, videoURL().fileName(), duration(), clips(), trimStart(), trimEnd());
}

double EditorState::timelineDuration() const
{
    // Without clips the timeline is the take itself; with clips, their composed length counts and
    // m_duration plays no part.
    if (m_clips.isEmpty())
        return m_duration;
    return model::compositionLength(m_clips);
}

// The order matters, since each step reads the style the one before it may have set. When the
// source cursor cannot be replaced, largePointer first becomes pointer and then ring, and touch
// becomes ring before the last test, so the ring is not switched off for it.
void EditorState::normalizeCursorVisualStyle()
{
    if (m_cursorVisualStyle == CursorVisualStyle::largePointer)
        setCursorVisualStyle(CursorVisualStyle::pointer);
    if (!m_sourceCursorCanBeReplaced && m_cursorVisualStyle != CursorVisualStyle::ring)
        setCursorVisualStyle(CursorVisualStyle::ring);
    if (m_cursorVisualStyle == CursorVisualStyle::touch)
        setShowCursorRing(false);
}

void EditorState::normalizeClickAnimationStyle()
{
    const CursorClickAnimationStyle offered = offeredClickAnimationStyle(m_cursorClickAnimationStyle);
    if (offered != m_cursorClickAnimationStyle)
        setCursorClickAnimationStyle(offered);
}

// --- Selection -----------------------------------------------------------------------

void EditorState::select(SelectionSlot slot, const QUuid &id)
{
    // The slot's number is the index into this array, so its order has to follow the enumerators
    // of SelectionSlot. A new slot needs an entry here, a setter call below and a test in
    // clearSelection().
    const std::optional<QUuid> *const fields[] = { &m_selectedZoomID, &m_selectedMuteID, &m_selectedClipID,
        &m_selectedScreenClipID, &m_selectedVideoOverlayID };
    const auto own = static_cast<std::size_t>(slot);
    // The selection counts as unchanged only when this slot holds the id, the other slots are
    // empty and the recording frame is not selected. In that case no setter runs.
    bool alreadySole = *fields[own] == id && !m_isRecordingFrameSelected;
    for (std::size_t i = 0; i < std::size(fields) && alreadySole; ++i) {
        if (i != own && fields[i]->has_value())
            alreadySole = false;
    }
    if (alreadySole)
        return;
    // Gives the id to the chosen slot and nothing to the others, so writing all of them also drops
    // the earlier selection.
    const auto valueFor = [&](SelectionSlot field) { return field == slot ? std::optional<QUuid>(id) : std::nullopt; };
    setSelectedZoomID(valueFor(SelectionSlot::zoom));
    setSelectedMuteID(valueFor(SelectionSlot::mute));
    setSelectedClipID(valueFor(SelectionSlot::clip));
    setSelectedScreenClipID(valueFor(SelectionSlot::screenClip));
    setSelectedVideoOverlayID(valueFor(SelectionSlot::videoOverlay));
    setRecordingFrameSelected(false);
}

void EditorState::selectZoom(const QUuid &id)
{
    select(SelectionSlot::zoom, id);
}

void EditorState::selectMute(const QUuid &id)
{
    select(SelectionSlot::mute, id);
}

void EditorState::selectClip(const QUuid &id)
{
    select(SelectionSlot::clip, id);
}

void EditorState::selectScreenClip(const QUuid &id)
{
    select(SelectionSlot::screenClip, id);
}

void EditorState::selectVideoOverlay(const QUuid &id)
{
    select(SelectionSlot::videoOverlay, id);
}

// Covers the lane selections only: a selected recording frame is neither tested nor cleared here,
// whereas select() does clear it.
void EditorState::clearSelection()
{
    if (!m_selectedZoomID && !m_selectedMuteID && !m_selectedClipID && !m_selectedScreenClipID
        && !m_selectedVideoOverlayID)
        return;
    setSelectedZoomID(std::nullopt);
    setSelectedMuteID(std::nullopt);
    setSelectedClipID(std::nullopt);
    setSelectedScreenClipID(std::nullopt);
    setSelectedVideoOverlayID(std::nullopt);
}

// --- Undo and redo -------------------------------------------------------------------

EditorState::Snapshot EditorState::captureSnapshot() const
{
    Snapshot s;
// Copies the members whose undo flag is on. The icon symbol is sanitized afterwards, so the step
// stores the cleaned form and not whatever the member holds.
#define OMBRIX_CAPTURE_UNDO_SETTING(Type, name, setter, initial, undo, save, key, render, watch)                       \
    OMBRIX_SETTING_IF(undo, s.name = m_##name;)
    OMBRIX_TAKE_SETTINGS(OMBRIX_CAPTURE_UNDO_SETTING)
#undef OMBRIX_CAPTURE_UNDO_SETTING
    s.cursorIconSymbol = model::sanitizedCursorIconSymbol(s.cursorIconSymbol);
    s.annotationFlags.reserve(m_annotations.size());
    for (const model::ClickAnnotation &annotation : m_annotations) {
        if (!s.annotationFlags.contains(annotation.id))
            s.annotationFlags.insert(
                annotation.id, { annotation.enabled, annotation.animationStyle, annotation.clickSoundEnabled });
    }
    return s;
}

// Records no step itself: undo() and redo() have already put the state being left on the opposite
// stack before they call this.
void EditorState::restoreSnapshot(const Snapshot &s)
{
    // Every undoable setting is written back in table order, each announcing; the
    // cursor look is then held to what the take offers.
#define OMBRIX_RESTORE_UNDO_SETTING(Type, name, setter, initial, undo, save, key, render, watch)                       \
    OMBRIX_SETTING_IF(undo, setter(s.name);)
    OMBRIX_TAKE_SETTINGS(OMBRIX_RESTORE_UNDO_SETTING)
#undef OMBRIX_RESTORE_UNDO_SETTING
    normalizeCursorVisualStyle();
    normalizeClickAnimationStyle();
    // Runs after the table has been written back, because it checks the symbol the snapshot has
    // just set.
    if (const QString symbol = model::sanitizedCursorIconSymbol(m_cursorIconSymbol); symbol != m_cursorIconSymbol)
        setCursorIconSymbol(symbol);

    // Marks keep their place in the list; those added since the step keep their
    // settings.
    QList<model::ClickAnnotation> annotations = m_annotations;
    // Stays false when no current mark has an entry in the step, and the list is then not written
    // at all.
    bool annotationsTouched = false;
    for (model::ClickAnnotation &annotation : annotations) {
        // Looks up by id, so marks that share an id all receive the settings captured from the
        // first of them.
        const auto it = s.annotationFlags.constFind(annotation.id);
        if (it == s.annotationFlags.constEnd())
            continue;
        annotation.enabled = it->enabled;
        annotation.animationStyle = it->animationStyle;
        annotation.clickSoundEnabled = it->clickSoundEnabled;
        annotationsTouched = true;
    }
    if (annotationsTouched)
        setAnnotations(annotations);
}

// Call it before the edit: the stack holds states to return to, and a push made afterwards would
// store the result instead of the starting point.
void EditorState::pushUndo()
{
    m_history.push(captureSnapshot());
}

// For edits whose effect is known only once they are done: capture a snapshot, make the edit, then
// pass that snapshot here. False means either that no undoable value differs or that the latest
// step already equals `before`.
bool EditorState::recordUndoIfChanged(const Snapshot &before)
{
    if (captureSnapshot() == before)
        return false;
    return m_history.push(before);
}

void EditorState::undo()
{
    // Tested first so that no snapshot of the whole state is built when there is nothing to go
    // back to.
    if (!m_history.canUndo())
        return;
    // The current state is captured before anything is restored, since it becomes the step that
    // redo() returns to.
    if (const std::optional<Snapshot> target = m_history.undo(captureSnapshot()))
        restoreSnapshot(*target);
}

void EditorState::redo()
{
    if (!m_history.canRedo())
        return;
    if (const std::optional<Snapshot> target = m_history.redo(captureSnapshot()))
        restoreSnapshot(*target);
}

// --- Zoom camera and cursor smoothing ------------------------------------------------

std::optional<double> EditorState::sourceTime(double timelineTime) const
{
    return editor::sourceTime(m_clips, timelineTime);
}

// Expects source time. A timeline position has to go through sourceTime() first, which can give
// nothing.
std::optional<QPointF> EditorState::cursorPosition(double sourceTime) const
{
    if (!m_cursorTrack)
        return std::nullopt;
    return editor::cursorPosition(m_cursorTrack->points, sourceTime);
}

std::optional<QPointF> EditorState::smoothedCursorPosition(double sourceTime) const
{
    if (!m_cursorTrack)
        return std::nullopt;
    // Uses the camera's smoothing setting, the same value zoomCameraInputs() passes on, so
    // changing it affects both.
    return editor::smoothedCursorPosition(m_cursorTrack->points, sourceTime, m_cameraSmoothing);
}

ZoomCameraInputs EditorState::zoomCameraInputs() const
{
    ZoomCameraInputs inputs;
    inputs.zoomRegions = m_zoomRegions;
    inputs.clips = m_clips;
    // Without a track the points keep their default, and the camera is still worked out from the
    // regions and clips.
    if (m_cursorTrack)
        inputs.cursorPoints = m_cursorTrack->points;
    inputs.cameraSmoothing = m_cameraSmoothing;
    inputs.cinematicFocus = m_cinematicTracker;
    return inputs;
}

ZoomCamera EditorState::zoomCamera(double timelineTime) const
{
    // Spares collecting the inputs when there is no region to zoom into.
    if (m_zoomRegions.isEmpty())
        return ZoomCamera::neutral();
    return editor::zoomCamera(zoomCameraInputs(), timelineTime);
}

double EditorState::zoomAmount(double timelineTime) const
{
    return editor::zoomAmount(m_zoomRegions, timelineTime);
}

// With the option off the scale is 1 whatever the zoom. Otherwise it follows from the zoom amount
// and the stored scale, which applySidecar holds between 0.1 and 1: a saved 1.5 arrives as 1 and a
// saved 0 as 0.1.
double EditorState::faceCamScale(double timelineTime) const
{
    if (!m_zoomReactiveFaceCam)
        return 1;
    return editor::faceCamScale(zoomAmount(timelineTime), m_zoomReactiveFaceCam, m_zoomReactiveFaceCamScale);
}

// --- Cursor look over time -------------------------------------------------------------

model::CursorLook EditorState::takeCursorLook() const
{
    // The braces fill CursorLook by position, so this order has to follow its members.
    return { m_cursorVisualStyle, m_cursorIconSymbol, m_cursorRingStyle };
}

// The style and ring queries below both read from this result, so they agree with each other at
// any given time.
model::CursorLook EditorState::effectiveCursorLook(double timelineTime) const
{
    return editor::effectiveCursorLook(m_cursorStyleOverrides, timelineTime, takeCursorLook());
}

std::pair<CursorVisualStyle, QString> EditorState::effectiveCursorStyle(double timelineTime) const
{
    const model::CursorLook look = effectiveCursorLook(timelineTime);
    return { look.visualStyle, look.iconSymbol };
}

model::CursorRingStyle EditorState::effectiveCursorRingStyle(double timelineTime) const
{
    return effectiveCursorLook(timelineTime).ringStyle;
}

CursorMotionInputs EditorState::cursorMotionInputs() const
{
    CursorMotionInputs inputs;
    inputs.cursorMotionBlur = m_cursorMotionBlur;
    inputs.overrides = m_cursorStyleOverrides;
    inputs.takeLook = takeCursorLook();
    inputs.clips = m_clips;
    if (m_cursorTrack)
        inputs.cursorPoints = m_cursorTrack->points;
    return inputs;
}

double EditorState::cursorMotionBlurAmount(double timelineTime) const
{
    // With motion blur off the answer is 0, and the overrides, clips and points are not gathered.
    if (!m_cursorMotionBlur)
        return 0;
    return editor::cursorMotionBlurAmount(cursorMotionInputs(), timelineTime);
}

std::optional<QString> EditorState::cursorInteractionSymbol(double timelineTime) const
{
    // The time asked for is on the timeline, so the stored gestures are first mapped through the
    // clips, anew on each call.
    return editor::cursorInteractionSymbol(timelineCursorInteractions(), timelineTime);
}

QList<CursorVisualStyle> EditorState::offeredCursorStyles() const
{
    return editor::offeredCursorStyles(m_sourceCursorCanBeReplaced);
}

// A style the take does not offer is ignored. The ring is then set from the member and not from
// the argument, because normalizing may have replaced the style: touch ends without a ring, the
// others with one.
void EditorState::applyCursorVisualStyle(CursorVisualStyle style)
{
    if (!offeredCursorStyles().contains(style))
        return;
    setCursorVisualStyle(style);
    normalizeCursorVisualStyle();
    setShowCursorRing(m_cursorVisualStyle != CursorVisualStyle::touch);
}

bool EditorState::cursorStyleSupportsColor() const
{
    return editor::cursorStyleSupportsColor(m_cursorVisualStyle);
}

bool EditorState::cursorHighlightAvailable() const
{
    return offeredCursorStyles().contains(CursorVisualStyle::ring);
}

// --- Click marks and gestures ----------------------------------------------------------

QList<model::ClickAnnotation> EditorState::annotationsFromClicks(
    const QList<library::CursorTelemetryPoint> &points, int sampleHz)
{
    return editor::annotationsFromClicks(points, sampleHz);
}

QList<model::CursorInteraction> EditorState::interactionsFromTelemetry(
    const QList<library::CursorTelemetryPoint> &points, int sampleHz)
{
    return editor::interactionsFromTelemetry(points, sampleHz);
}

// Attaches the track without a file, so m_cursorTrackURL keeps its value. When no track can be
// built, the state stays as it was and the caller gets nothing.
std::optional<library::CursorTelemetry> EditorState::makeSyntheticCursorTrack(
    const QList<model::ClickAnnotation> &annotations, double duration)
{
    std::optional<library::CursorTelemetry> track = syntheticCursorTrack(annotations, duration);
    if (track)
        attachSyntheticCursorTrack(track->points, track->sampleHz, std::nullopt);
    return track;
}

void EditorState::attachSyntheticCursorTrack(
    const QList<library::CursorTelemetryPoint> &points, int sampleHz, const std::optional<QUrl> &fileURL)
{
    m_cursorTrack = library::CursorTelemetry { points, sampleHz };
    if (fileURL)
        m_cursorTrackURL = fileURL;
    // Existing marks win over those derived from the points, which keeps marks restored from a
    // sidecar or used to build this very track. The gestures are replaced in either case.
    if (m_annotations.isEmpty())
        setAnnotations(editor::annotationsFromClicks(points, sampleHz));
    setCursorInteractions(editor::interactionsFromTelemetry(points, sampleHz));
    m_drawsSyntheticCursor = true;
    // The status goes by the zoom regions already present and not by the clicks in the points:
    // three regions give ready(3), an empty list gives noClicks.
    setAutoZoomStatus(m_zoomRegions.isEmpty() ? AutoZoomStatus::noClicks()
                                              : AutoZoomStatus::ready(static_cast<int>(m_zoomRegions.size())));
}

// Returns marks mapped through the clips for display on the timeline; m_annotations itself is left
// unchanged.
QList<model::ClickAnnotation> EditorState::timelineAnnotations() const
{
    return editor::timelineAnnotations(m_annotations, m_clips);
}

QList<model::CursorInteraction> EditorState::timelineCursorInteractions() const
{
    return editor::timelineCursorInteractions(m_cursorInteractions, m_clips);
}

void EditorState::setAnnotationAnimationStyle(
    const QUuid &annotationID, const std::optional<CursorClickAnimationStyle> &style)
{
    const auto it = std::find_if(m_annotations.cbegin(), m_annotations.cend(),
        [&annotationID](const model::ClickAnnotation &annotation) { return annotation.id == annotationID; });
    // An unknown id leaves before pushUndo(), so it adds no undo step and does not empty the redo
    // stack.
    if (it == m_annotations.cend())
        return;
    const qsizetype index = it - m_annotations.cbegin();
    // Recorded before the change so that the step holds the mark's former style. An empty `style`
    // is stored as such and takes the mark's own style away.
    pushUndo();
    QList<model::ClickAnnotation> annotations = m_annotations;
    annotations[index].animationStyle = style;
    setAnnotations(annotations);
}

// Searches the stored marks, not the mapped ones, so a timeline position has to be converted with
// sourceTime() first.
std::optional<model::ClickAnnotation> EditorState::annotationNear(double sourceTime, double tolerance) const
{
    return editor::annotationNear(m_annotations, sourceTime, tolerance);
}

} // namespace ombrix::editor
