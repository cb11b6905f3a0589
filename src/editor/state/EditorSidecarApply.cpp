#include "editor/state/EditorSidecar.h"
#include "editor/state/EditorState.h"
#include "editor/state/InteractionTimeline.h"
#include "library/LibraryFiles.h"
#include "library/TakeFileReference.h"
#include "model/CursorIconSymbol.h"
#include "model/CursorRingStyle.h"

#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

using library::ProjectSidecar;

namespace {

QString lastPathComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The file a reference names inside the folder, only when it is an existing file
// there (links followed and kept inside).
std::optional<QString> existingFileInFolder(const QString &folder, const QString &reference)
{
    const std::optional<QString> path = library::resolveInTakeFolder(folder, reference);
    if (!path || !library::isFileInsideFolder(*path, folder))
        return std::nullopt;
    return path;
}

template <typename T, typename Entry, typename Convert>
QList<T> convertAll(const QList<Entry> &entries, Convert convert)
{
    QList<T> out;
    out.reserve(entries.size());
    for (const Entry &entry : entries) {
        if (std::optional<T> item = convert(entry))
            out.append(std::move(*item));
    }
    return out;
}

} // namespace

void EditorState::applySidecar(const ProjectSidecar &s, const QString &folder)
{
    setSidecarApplied(true);
    if (s.lastAppliedRemoteUpdatedAt)
        setLastAppliedRemoteUpdatedAt(s.lastAppliedRemoteUpdatedAt);
    if (s.trimStart > 0)
        setTrimStart(s.trimStart);
    if (s.trimEnd > 0)
        setTrimEnd(s.trimEnd);
    if (const auto style = model::fromRawValue<model::BackgroundStyle>(s.background))
        setBackground(*style);
    if (s.showWindowChrome)
        setShowWindowChrome(*s.showWindowChrome);
    if (s.chromeStyle)
        setChromeStyle(*s.chromeStyle);
    if (s.windowTitle)
        setWindowTitle(*s.windowTitle);
    // A frame written with a negative size stands for the same area as its
    // normalized form; one without area is ignored.
    if (s.recordingFrame && std::abs(s.recordingFrame->width()) > 0 && std::abs(s.recordingFrame->height()) > 0)
        setRecordingFrame(s.recordingFrame->normalized());
    if (s.exportAspect) {
        if (const auto aspect = model::fromRawValue<model::ExportAspectRatio>(*s.exportAspect))
            setExportAspect(*aspect);
    }
    if (s.inset)
        setInset(*s.inset);
    if (s.cornerRadius)
        setCornerRadius(*s.cornerRadius);
    if (s.cameraSmoothing)
        setCameraSmoothing(*s.cameraSmoothing);

    // The custom background image: a file in the take's folder, else none, and the
    // custom style without its image shows the default wallpaper.
    std::optional<QString> backgroundImage;
    if (s.backgroundImageFile) {
        const QString name = s.backgroundImageFile->trimmed();
        if (!name.isEmpty())
            backgroundImage = existingFileInFolder(folder, name);
    }
    if (backgroundImage) {
        setCustomBackgroundURL(QUrl::fromLocalFile(*backgroundImage));
    } else {
        setCustomBackgroundURL(std::nullopt);
        if (m_background == model::BackgroundStyle::customImage)
            setBackground(model::BackgroundStyle::bone);
    }

    if (s.originalAudioVolume)
        setOriginalAudioVolume(*s.originalAudioVolume);
    if (s.voiceTrackVolume)
        setVoiceTrackVolume(*s.voiceTrackVolume);
    if (s.backgroundMusicFile) {
        const std::optional<QString> music = existingFileInFolder(folder, *s.backgroundMusicFile);
        setBackgroundMusicURL(music ? std::optional<QUrl>(QUrl::fromLocalFile(*music)) : std::nullopt);
    }
    if (s.backgroundMusicVolume)
        setBackgroundMusicVolume(*s.backgroundMusicVolume);
    setAutomaticZoomsSuppressed(s.automaticZoomsSuppressed.value_or(false));
    setCropRect(s.cropRect);
    if (s.zoomReactiveFaceCam)
        setZoomReactiveFaceCam(*s.zoomReactiveFaceCam);
    if (s.zoomReactiveFaceCamScale)
        setZoomReactiveFaceCamScale(std::max(std::min(*s.zoomReactiveFaceCamScale, 1.0), 0.1));
    if (s.cursorStyleOverrides)
        setCursorStyleOverrides(
            convertAll<model::CursorStyleOverride>(*s.cursorStyleOverrides, cursorStyleOverrideFromSidecar));
    if (s.cursorMotionBlur)
        setCursorMotionBlur(*s.cursorMotionBlur);
    if (s.speedRamps)
        setSpeedRamps(sortedSpeedRamps(convertAll<model::SpeedRamp>(*s.speedRamps, speedRampFromSidecar)));
    if (s.cursorClickSounds)
        setCursorClickSounds(*s.cursorClickSounds);
    if (s.cursorClickSoundVolume) {
        const float volume = std::min(*s.cursorClickSoundVolume, 2.0f);
        setCursorClickSoundVolume(volume < 0 ? 0.0f : volume);
    }
    if (s.showCursorRing)
        setShowCursorRing(*s.showCursorRing);
    if (const std::optional<model::CursorRingStyle> ring = model::CursorRingStyle::named(s.cursorRingStyle))
        setCursorRingStyle(*ring);
    if (s.drawsSyntheticCursor)
        m_drawsSyntheticCursor = *s.drawsSyntheticCursor;
    if (s.cursorVisualStyle) {
        if (const auto style = model::fromRawValue<model::CursorVisualStyle>(*s.cursorVisualStyle))
            setCursorVisualStyle(*style);
    }
    normalizeCursorVisualStyle();
    if (s.cursorClickAnimationStyle) {
        if (const auto style = model::fromRawValue<model::CursorClickAnimationStyle>(*s.cursorClickAnimationStyle))
            setCursorClickAnimationStyle(*style);
    }
    normalizeClickAnimationStyle();
    setCursorIconSymbol(model::sanitizedCursorIconSymbol(s.cursorIconSymbol.value_or(QString())));
    if (s.showAnnotations)
        setShowAnnotations(*s.showAnnotations);

    // The pointer track is looked up by its file name alone in the take's folder.
    if (s.cursorTrackFile) {
        const QString name = lastPathComponent(s.cursorTrackFile->trimmed());
        if (!name.isEmpty()) {
            if (const std::optional<QString> track = existingFileInFolder(folder, name))
                loadCursorTrackInBackground(QUrl::fromLocalFile(*track));
        }
    }
    if (s.annotations) {
        QList<model::ClickAnnotation> annotations;
        annotations.reserve(s.annotations->size());
        for (const ProjectSidecar::Annotation &entry : *s.annotations)
            annotations.append(annotationFromSidecar(entry));
        setAnnotations(annotations);
    }
    if (s.cursorInteractions)
        setCursorInteractions(
            convertAll<model::CursorInteraction>(*s.cursorInteractions, cursorInteractionFromSidecar));
    if (!m_cursorTrackURL && m_drawsSyntheticCursor && !m_annotations.isEmpty())
        makeSyntheticCursorTrack(m_annotations, std::max(m_duration, s.duration));

    setZoomRegions(convertAll<ZoomRegion>(
        s.zooms, [](const ProjectSidecar::Zoom &e) { return std::optional(zoomRegionFromSidecar(e)); }));
    setMuteRegions(convertAll<model::MuteRegion>(
        s.mutes, [](const ProjectSidecar::Range &e) { return std::optional(muteRegionFromSidecar(e)); }));

    QList<model::AudioClip> voiceClips;
    voiceClips.reserve(s.voiceClips.size());
    for (const ProjectSidecar::VoiceClip &entry : s.voiceClips) {
        const std::optional<QString> path = library::resolveInTakeFolder(folder, entry.file);
        if (!path)
            continue;
        model::AudioClip clip;
        clip.id = QUuid::createUuid();
        clip.startTime = entry.startTime;
        clip.sourceStart = entry.sourceStart.value_or(0);
        clip.duration = entry.duration;
        clip.url = QUrl::fromLocalFile(*path);
        clip.volume = entry.volume;
        clip.label = entry.label;
        clip.script = resolveStoredVoiceoverScript(entry, clip.url, folder);
        // A polished clip keeps its recorded file, when that is still in the folder.
        if (entry.originalFile) {
            if (const std::optional<QString> original = existingFileInFolder(folder, *entry.originalFile))
                clip.originalURL = QUrl::fromLocalFile(*original);
        }
        voiceClips.append(std::move(clip));
    }
    setVoiceClips(voiceClips);
    if (s.audioEnhancementActive)
        setAudioEnhancementActive(*s.audioEnhancementActive);
    if (s.audioEnhancementSettings) {
        if (const auto preset
            = model::fromRawValue<model::AudioEnhancerSettings::Preset>(s.audioEnhancementSettings->preset))
            setAudioEnhancementSettings({ *preset, s.audioEnhancementSettings->strength });
    }

    setVideoOverlays(convertAll<model::VideoOverlayClip>(s.videoOverlays,
        [&folder](const ProjectSidecar::VideoOverlay &e) { return videoOverlayFromSidecar(e, folder); }));
    // Screen clips name their media inside the take too; one naming a file elsewhere
    // is dropped, and a list left empty keeps the caller's clips.
    if (s.clips) {
        const QList<model::Clip> clips
            = convertAll<model::Clip>(*s.clips, [&folder](const ProjectSidecar::TimelineClip &e) {
                  return library::resolveInTakeFolder(folder, e.sourceFile) ? std::optional(clipFromSidecar(e))
                                                                            : std::nullopt;
              });
        if (!clips.isEmpty())
            setClips(clips);
    }
    if (s.captions) {
        setCaptions(convertAll<model::CaptionSegment>(
            *s.captions, [](const ProjectSidecar::Caption &e) { return std::optional(captionFromSidecar(e)); }));
        setShowCaptions(s.showCaptions.value_or(!s.captions->isEmpty()));
    }
}

// --- Cursor track ------------------------------------------------------------------------

namespace {

struct LoadedCursorTrack {
    library::CursorTelemetry track;
    QList<model::ClickAnnotation> annotations;
    QList<model::CursorInteraction> interactions;
};

} // namespace

void EditorState::loadCursorTrackInBackground(const QUrl &url)
{
    m_cursorTrackURL = url;
    const quint64 generation = ++m_cursorTrackLoadGeneration;
    const QString path = url.toLocalFile();
    QFuture<std::optional<LoadedCursorTrack>> loading
        = QtConcurrent::run([path]() noexcept -> std::optional<LoadedCursorTrack> {
              try {
                  std::optional<library::CursorTelemetry> track = library::readCursorTelemetry(path);
                  if (!track)
                      return std::nullopt;
                  LoadedCursorTrack loaded { *track, editor::annotationsFromClicks(track->points, track->sampleHz),
                      editor::interactionsFromTelemetry(track->points, track->sampleHz) };
                  return loaded;
              } catch (...) {
                  return std::nullopt;
              }
          });
    // The continuation runs on this object's thread and never after it is gone.
    loading.then(this, [this, generation](const std::optional<LoadedCursorTrack> &loaded) {
        if (!loaded || generation != m_cursorTrackLoadGeneration)
            return;
        m_cursorTrack = loaded->track;
        setCursorInteractions(loaded->interactions);
        if (m_annotations.isEmpty())
            setAnnotations(loaded->annotations);
        Q_EMIT cursorTrackLoaded();
    });
}

} // namespace ombrix::editor
