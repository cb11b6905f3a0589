#pragma once

namespace ombrix::editor {

class EditorState;

// Moves the playhead the way every view does: `currentTime` and `requestedSeekTime`
// to `t`, then a new `seekRequestID`, which the preview seeks to exactly once.
void requestSeek(EditorState &state, double t);

// Play or pause the take (the play button and Space). Playing from the out-point, or
// less than 0.05 s before it, starts again at the in-point (a new seek request);
// pausing leaves the playhead.
void togglePlayback(EditorState &state);
// A new seek request to the in-point, also when the playhead is there; playing goes on.
void jumpToStart(EditorState &state);

} // namespace ombrix::editor
