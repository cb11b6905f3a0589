#include "render/ExportSidecarWriter.h"

#include "library/LibraryError.h"

namespace ombrix::render {

QString exportSidecarPath(const QString &exportedFilePath)
{
    const qsizetype slash = exportedFilePath.lastIndexOf(QLatin1Char('/'));
    const qsizetype nameStart = slash + 1;
    const qsizetype dot = exportedFilePath.lastIndexOf(QLatin1Char('.'));
    // A dot that begins the name (a hidden file) starts no extension.
    const QString stem = dot > nameStart ? exportedFilePath.left(dot) : exportedFilePath;
    return stem + QStringLiteral(".kova.json");
}

editor::SidecarInputs exportSidecarInputs(const SceneRenderSnapshot &s, model::ExportKind kind)
{
    editor::SidecarInputs in;
    in.exportKind = rawValue(kind);
    in.videoURL = s.videoURL;
    const double duration = s.trimEnd - s.trimStart;
    in.duration = duration > 0 ? duration : 0;
    in.cursorTrackURL = s.cursorTrackURL;
    in.drawsSyntheticCursor = s.drawsSyntheticCursor;
#define OMBRIX_COPY_SAVED_RENDER_SETTING(Type, name, setter, initial, undo, save, key, render, watch)                  \
    OMBRIX_SETTING_IF(save, OMBRIX_SETTING_IF(render, in.name = s.name;))
    OMBRIX_TAKE_SETTINGS(OMBRIX_COPY_SAVED_RENDER_SETTING)
#undef OMBRIX_COPY_SAVED_RENDER_SETTING
    in.chromeStyle = s.chromeStyle;
    in.cursorRingStyle = { s.cursorRingColor, s.cursorRingSize };
    in.voiceClips = s.voiceClips;
    in.videoOverlays = s.videoOverlays;
    // The voice clips' volumes already include the voice track's gain.
    in.voiceTrackVolume = 1;
    return in;
}

library::ProjectSidecar makeExportSidecar(const SceneRenderSnapshot &snapshot, model::ExportKind kind)
{
    library::ProjectSidecar sidecar = editor::makeProjectSidecar(exportSidecarInputs(snapshot, kind));
    // What the snapshot does not carry (the saved settings it has no form of) stays
    // out, so that an import keeps its own.
#define OMBRIX_DROP_UNRENDERED_SETTING(Type, name, setter, initial, undo, save, key, render, watch)                    \
    OMBRIX_SETTING_IF(save, OMBRIX_SETTING_UNLESS(render, sidecar.name.reset();))
    OMBRIX_TAKE_SETTINGS(OMBRIX_DROP_UNRENDERED_SETTING)
#undef OMBRIX_DROP_UNRENDERED_SETTING
    // The ring goes by the snapshot's preset name, or stays out without one.
    sidecar.cursorRingStyle = snapshot.cursorRingStyleName;
    return sidecar;
}

QString writeSidecarBesideExport(
    const SceneRenderSnapshot &snapshot, const QString &exportedFilePath, model::ExportKind kind)
{
    const QString path = exportSidecarPath(exportedFilePath);
    QString reason;
    // A work file beside a video that is not synced either: nothing waits for the disk.
    if (!library::writeProjectSidecar(
            makeExportSidecar(snapshot, kind), path, library::SidecarLayout::pretty, &reason, files::Sync::none))
        throw library::LibraryError(library::LibraryError::Kind::writeFailed, path, reason);
    return path;
}

} // namespace ombrix::render
