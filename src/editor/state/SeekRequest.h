#pragma once

namespace ombrix::editor {

class EditorState;

// Moves the playhead the way every view does: `currentTime` and `requestedSeekTime`
// to `t`, then a new `seekRequestID`, which the preview seeks to exactly once.
void requestSeek(EditorState &state, double t);

} // namespace ombrix::editor
