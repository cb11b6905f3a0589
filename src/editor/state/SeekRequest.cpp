/*
 * Turns play, pause and jump actions into writes on the editor state.
 */
#include "editor/state/SeekRequest.h"

#include "editor/state/EditorState.h"

#include <QUuid>

namespace ombrix::editor {

void requestSeek(EditorState &state, double t)
{
    state.setCurrentTime(t);
    state.setRequestedSeekTime(t);
    // Written last, so that whoever reacts to the new id finds the target time in place.
    state.setSeekRequestID(QUuid::createUuid());
}

void togglePlayback(EditorState &state)
{
    if (state.isPlaying()) {
        state.setPlaying(false);
        return;
    }
    // With an out-point of 10 s, 9.97 s restarts at the in-point while 9.9 s plays on.
    if (state.currentTime() >= state.trimEnd() - 0.05)
        requestSeek(state, state.trimStart());
    state.setPlaying(true);
}

void jumpToStart(EditorState &state)
{
    requestSeek(state, state.trimStart());
}

} // namespace ombrix::editor
