#include "editor/state/SeekRequest.h"

#include "editor/state/EditorState.h"

#include <QUuid>

namespace ombrix::editor {

void requestSeek(EditorState &state, double t)
{
    state.setCurrentTime(t);
    state.setRequestedSeekTime(t);
    state.setSeekRequestID(QUuid::createUuid());
}

} // namespace ombrix::editor
