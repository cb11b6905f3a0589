#pragma once

#include "editor/state/EditorSnapshot.h"

#include <QPointF>
#include <QRectF>
#include <QUuid>

namespace ombrix::editor {

class EditorScreenState;
class EditorState;

// The actions behind the preview canvas and the timeline's resize handle. GUI thread.

// A click on the canvas at `location` (reference units): every selection is cleared,
// and the recording frame is selected when the click lies on the pane `recording`
// and the canvas has a background.
void handleCanvasTap(EditorState &state, const QPointF &location, const QRectF &recording, bool isNone);

// The manual focus picker's point (0...1 of the cropped picture it is drawn over)
// written into the zoom region `id` in whole-recording coordinates, clamped.
void setZoomFocus(EditorState &state, const QUuid &id, const QPointF &onPicture);
// A drag of the focus picker is one undo step, recorded when it ends having moved the
// focus (a press that changes nothing records none): begin gives the take as it was,
// end records it.
EditorSnapshot beginZoomFocusDrag(const EditorState &state);
void endZoomFocusDrag(EditorState &state, const EditorSnapshot &before);

// --- The layout menu -----------------------------------------------------------------------
// Keeps the radius, inset and crop as they are and shows the layout adjuster.
void beginRecordingLayoutAdjust(EditorScreenState &screen);
// The adjuster closed (however): one undo step back to the kept values when the radius
// moved by more than 0.5 or the inset or the top crop by more than 0.005; then the
// kept values are forgotten. Nothing without kept values.
void commitRecordingLayoutUndo(EditorScreenState &screen);
// One undo step, then the window chrome on or off.
void toggleWindowChrome(EditorState &state);
// One undo step, then the layout of the take's source kind (no placed frame, chrome
// off, the kind's inset and radius) with the frame unselected.
void resetRecordingLayout(EditorScreenState &screen);
// The top crop the adjuster's "Trim Top" shows: the crop's top within 0...0.5, else 0.
double recordingTopCrop(const EditorState &state);

// --- The timeline's resize handle ------------------------------------------------------------
// A drag of the handle by dy (down positive) from where it was pressed.
void timelineResizeChanged(EditorScreenState &screen, double dy);
void timelineResizeEnded(EditorScreenState &screen);

} // namespace ombrix::editor
