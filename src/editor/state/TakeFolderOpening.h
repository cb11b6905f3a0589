#pragma once

#include "editor/state/EditorServices.h"

#include <QString>

#include <memory>

namespace ombrix::editor {

class EditorState;

// Opens the take in `folder` for an export made without the editor's window (the
// export benchmark, the command-line and agent exports), so that what they export is
// what the editor shows: through the editor's own opening ("meta.json", the video,
// "cursor.json", the side files, and the background loads with the automatic zooms
// from the take's clicks and the drawn pointer when the recording left the system one
// out), then the video measured and the player's ready step (finishLoading). Saves of
// the opened state start no background pre-render.
//
// The video is "screen.mov" when the metadata says the take was recorded with alpha,
// else "screen.mp4"; "cursor.json" is used when it exists and the metadata (when there
// is one) says the take has a pointer track. A "meta.json" that does not read is left
// out with a warning. Blocks, running the calling thread's event loop until the
// background loads have landed: for tools without a window. Nothing when the folder
// has no video (`error` then says "Couldn't find <video> for export.") or is damaged,
// one of the take's own files being a link or no regular file ("The take is damaged:
// ...", and nothing of it is read).
std::unique_ptr<EditorState> openTakeFolder(
    const QString &folder, EditorServices services = {}, QString *error = nullptr);

} // namespace ombrix::editor
