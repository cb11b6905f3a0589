/*
 * Carries an open edit to its take's sidecar file and back. Saving copies the state's values into
 * a plain inputs struct, builds the sidecar from that struct and writes it to the folder of the
 * state's video. Loading decodes the file first and touches the state only when that worked, with
 * the folder given by the caller.
 */
#include "editor/state/EditorSidecarFile.h"

#include "editor/state/EditorState.h"
#include "library/ProjectSidecar.h"
#include "library/RecordingLibrary.h"

namespace ombrix::editor {

using library::ProjectSidecar;

SidecarInputs sidecarInputs(const EditorState &state)
{
    SidecarInputs in;
    in.videoURL = state.videoURL();
    in.duration = state.duration();
    in.cursorTrackURL = state.cursorTrackURL();
    in.drawsSyntheticCursor = state.drawsSyntheticCursor();
// Only settings whose save flag is on expand to code, and each needs a getter and a SidecarInputs
// member of the same name.
#define OMBRIX_READ_SAVED_SETTING(Type, name, setter, initial, undo, save, key, render, watch)                         \
    OMBRIX_SETTING_IF(save, in.name = state.name();)
    OMBRIX_TAKE_SETTINGS(OMBRIX_READ_SAVED_SETTING)
#undef OMBRIX_READ_SAVED_SETTING
    return in;
}

library::ProjectSidecar EditorState::makeSidecar() const
{
    return makeProjectSidecar(sidecarInputs(*this));
}

// --- Files --------------------------------------------------------------------------------

bool writeSidecarFile(const EditorState &state, QString *error)
{
    const QString folder = takeFolderPath(state.videoURL());
    return library::writeProjectSidecar(state.makeSidecar(), folder + QLatin1Char('/') + library::kSidecarFileName,
        library::SidecarLayout::compact, error);
}

bool applySidecarFile(EditorState &state, const QString &folderPath)
{
    const std::optional<ProjectSidecar> sidecar
        = library::readProjectSidecar(folderPath + QLatin1Char('/') + library::kSidecarFileName);
    if (!sidecar)
        return false;
    state.applySidecar(*sidecar, folderPath);
    return true;
}

} // namespace ombrix::editor
