/*
 * Carries out the gestures and commands of the preview canvas by changing the editor's state.
 * Single commands push their undo step before they change anything, while the focus drag and the
 * layout adjuster compare start and end and record a step only for a real change. The focus drag
 * hands its starting snapshot to the caller; the adjuster and the timeline handle keep their
 * starting values on the screen state between calls, so each begin needs its matching end.
 */
#include "editor/screen/CanvasActions.h"

#include "editor/model/ZoomRegion.h"
#include "editor/screen/CanvasGeometry.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/state/EditorState.h"

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

void handleCanvasTap(EditorState &state, const QPointF &location, const QRectF &recording, bool isNone)
{
    const bool inside = recording.contains(location);
    // Clearing comes first, so that it cannot undo the frame selection set next.
    state.clearSelection();
    state.setRecordingFrameSelected(inside && !isNone);
}

void setZoomFocus(EditorState &state, const QUuid &id, const QPointF &onPicture)
{
    // Converted before storing, since regions hold whole-recording fractions: with a crop at x
    // 0.25 and width 0.5, a pick at 0.2 is stored as 0.35.
    const QPointF focus = wholeRecordingFocus(onPicture, state.cropRect());
    state.updateZoom(id, [focus](ZoomRegion &region) {
        region.focusX = focus.x();
        region.focusY = focus.y();
    });
}

EditorSnapshot beginZoomFocusDrag(const EditorState &state)
{
    return state.captureSnapshot();
}

void endZoomFocusDrag(EditorState &state, const EditorSnapshot &before)
{
    state.recordUndoIfChanged(before);
}

double recordingTopCrop(const EditorState &state)
{
    const std::optional<QRectF> &crop = state.cropRect();
    if (crop && crop->height() > 0)
        return std::clamp(crop->y(), 0.0, 0.5);
    return 0;
}

void beginRecordingLayoutAdjust(EditorScreenState &screen)
{
    EditorState &state = screen.state();
    // A second call before the commit would overwrite these values and lose the first starting
    // point.
    screen.setRecordingLayoutUndoBaseline(
        RecordingLayoutBaseline { state.cornerRadius(), state.inset(), state.cropRect() });
    screen.setRecordingLayoutUndoTopCropBaseline(recordingTopCrop(state));
    screen.setShowingRecordingLayoutAdjuster(true);
}

void commitRecordingLayoutUndo(EditorScreenState &screen)
{
    const std::optional<RecordingLayoutBaseline> baseline = screen.recordingLayoutUndoBaseline();
    const double topBaseline = screen.recordingLayoutUndoTopCropBaseline().value_or(0);
    if (!baseline)
        return;
    EditorState &state = screen.state();
    // Small drifts make no step: a radius going from 12 to 12.4 does not count. Of the crop only
    // the top edge is compared, although the whole rectangle is restored below.
    const bool changed = std::abs(state.cornerRadius() - baseline->cornerRadius) > 0.5
        || std::abs(state.inset() - baseline->inset) > 0.005 || std::abs(recordingTopCrop(state) - topBaseline) > 0.005;
    if (changed) {
        // The step holds the layout from before the adjuster opened; the new one stays.
        const double radius = state.cornerRadius();
        // The new values are copied out first because the setters below overwrite them; the old
        // ones are in place only while pushUndo() runs.
        const double inset = state.inset();
        const std::optional<QRectF> crop = state.cropRect();
        state.setCornerRadius(baseline->cornerRadius);
        state.setInset(baseline->inset);
        state.setCropRect(baseline->cropRect);
        state.pushUndo();
        state.setCornerRadius(radius);
        state.setInset(inset);
        state.setCropRect(crop);
    }
    // Forgotten even when nothing changed, so a repeated commit returns early.
    screen.setRecordingLayoutUndoBaseline(std::nullopt);
    screen.setRecordingLayoutUndoTopCropBaseline(std::nullopt);
}

void toggleWindowChrome(EditorState &state)
{
    state.pushUndo();
    state.setShowWindowChrome(!state.showWindowChrome());
}

void resetRecordingLayout(EditorScreenState &screen)
{
    EditorState &state = screen.state();
    state.pushUndo();
    state.applyLayoutDefaults(screen.meta());
    state.setRecordingFrameSelected(false);
}

void timelineResizeChanged(EditorScreenState &screen, double dy)
{
    // The start is fixed on the first move because dy counts from the press. From 300, moves of 10
    // and then 20 give 290 and 280, within the limits; subtracting from the current height would
    // give 270.
    if (!screen.timelineResizeStartHeight())
        screen.setTimelineResizeStartHeight(screen.timelineViewportHeight());
    const double start = screen.timelineResizeStartHeight().value_or(screen.timelineViewportHeight());
    screen.setTimelineViewportHeight(resizedTimelineHeight(start, dy));
}

void timelineResizeEnded(EditorScreenState &screen)
{
    // Without this the next drag would start from the old height.
    screen.setTimelineResizeStartHeight(std::nullopt);
}

} // namespace ombrix::editor
