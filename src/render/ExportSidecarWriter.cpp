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
    in.trimStart = s.trimStart;
    in.trimEnd = s.trimEnd;
    in.background = s.background;
    in.customBackgroundURL = s.customBackgroundURL;
    in.automaticZoomsSuppressed = s.automaticZoomsSuppressed;
    in.cropRect = s.cropRect;
    in.cursorTrackURL = s.cursorTrackURL;
    in.showCursorRing = s.showCursorRing;
    in.cursorRingStyleName
        = s.cursorRingStyleName.value_or(model::CursorRingStyle::presetName({ s.cursorRingColor, s.cursorRingSize }));
    in.drawsSyntheticCursor = s.drawsSyntheticCursor;
    in.cursorVisualStyle = s.cursorVisualStyle;
    in.cursorClickAnimationStyle = s.cursorClickAnimationStyle;
    in.cursorIconSymbol = s.cursorIconSymbol;
    in.showAnnotations = s.showAnnotations;
    in.annotations = s.annotations;
    in.cursorInteractions = s.cursorInteractions;
    in.zoomRegions = s.zoomRegions;
    in.muteRegions = s.muteRegions;
    in.voiceClips = s.voiceClips;
    in.videoOverlays = s.videoOverlays;
    in.clips = s.clips;
    in.showCaptions = s.showCaptions;
    in.captions = s.captions;
    in.showWindowChrome = s.showWindowChrome;
    in.chromeStyle = s.chromeStyle;
    in.windowTitle = s.windowTitle;
    in.recordingFrame = s.recordingFrame;
    in.zoomReactiveFaceCam = s.zoomReactiveFaceCam;
    in.zoomReactiveFaceCamScale = s.zoomReactiveFaceCamScale;
    in.cursorStyleOverrides = s.cursorStyleOverrides;
    in.cursorMotionBlur = s.cursorMotionBlur;
    in.speedRamps = s.speedRamps;
    in.cursorClickSounds = s.cursorClickSounds;
    in.cursorClickSoundVolume = s.cursorClickSoundVolume;
    in.originalAudioVolume = s.originalAudioVolume;
    // The voice clips' volumes already include the voice track's gain.
    in.voiceTrackVolume = 1;
    in.inset = s.inset;
    in.cornerRadius = s.cornerRadius;
    in.backgroundMusicURL = s.backgroundMusicURL;
    in.backgroundMusicVolume = s.backgroundMusicVolume;
    return in;
}

library::ProjectSidecar makeExportSidecar(const SceneRenderSnapshot &snapshot, model::ExportKind kind)
{
    library::ProjectSidecar sidecar = editor::makeProjectSidecar(exportSidecarInputs(snapshot, kind));
    // What the snapshot does not carry stays out, so that an import keeps its own.
    sidecar.exportAspect.reset();
    sidecar.lastAppliedRemoteUpdatedAt.reset();
    sidecar.cameraSmoothing.reset();
    sidecar.audioEnhancementActive.reset();
    sidecar.audioEnhancementSettings.reset();
    if (!snapshot.cursorRingStyleName)
        sidecar.cursorRingStyle.reset();
    return sidecar;
}

QString writeSidecarBesideExport(
    const SceneRenderSnapshot &snapshot, const QString &exportedFilePath, model::ExportKind kind)
{
    const QString path = exportSidecarPath(exportedFilePath);
    QString reason;
    if (!library::writeProjectSidecar(makeExportSidecar(snapshot, kind), path, library::SidecarLayout::pretty, &reason))
        throw library::LibraryError(library::LibraryError::Kind::writeFailed, path, reason);
    return path;
}

} // namespace ombrix::render
