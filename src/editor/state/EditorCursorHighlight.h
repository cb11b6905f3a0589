#pragma once

#include "editor/model/CursorHighlightPlan.h"

namespace ombrix::editor {

class EditorState;

// The plan of the open edit at a timeline time, read from its state (see
// cursorHighlightPlan(const CursorHighlightSource &, double)).
std::optional<CursorHighlightPlan> cursorHighlightPlan(const EditorState &state, double timelineTime);

// Where the pointer sits over the overlay at a timeline time (fractions, after the
// crop), or nothing when the time has no source time, the take no position or the
// position lies outside the crop.
std::optional<QPointF> cursorHighlightPoint(const EditorState &state, double timelineTime);

} // namespace ombrix::editor
