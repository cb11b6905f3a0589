#pragma once

#include "editor/model/EditorSidecar.h"

#include <QString>

// The editor state's side of the project sidecar: the construction's inputs read
// from an open edit, and the take's "sidecar.json" written from and applied to it.
namespace ombrix::editor {

class EditorState;

// The values an editor state holds for the construction.
SidecarInputs sidecarInputs(const EditorState &state);

// Writes the state's sidecar as "sidecar.json" in its take's folder, atomically; false
// with `error` filled when it cannot be encoded or written (the earlier file stays).
bool writeSidecarFile(const EditorState &state, QString *error = nullptr);
// Reads "sidecar.json" of `folderPath` and applies it to the state; false (and the
// state untouched) when the file is missing, unreadable or does not decode.
bool applySidecarFile(EditorState &state, const QString &folderPath);

} // namespace ombrix::editor
