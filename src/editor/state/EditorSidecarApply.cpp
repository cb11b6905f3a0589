#include "editor/model/EditorSidecar.h"
#include "editor/model/InteractionTimeline.h"
#include "editor/state/EditorBackground_p.h"
#include "library/LibraryFiles.h"
#include "library/TakeFileReference.h"
#include "model/CursorIconSymbol.h"
#include "model/CursorRingStyle.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>
#include <type_traits>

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

// --- A list item from its sidecar entry; nothing drops the entry -----------------------------

std::optional<ZoomRegion> itemFromSidecar(const ProjectSidecar::Zoom &e, const QString &)
{
    return zoomRegionFromSidecar(e);
}

std::optional<model::MuteRegion> itemFromSidecar(const ProjectSidecar::Range &e, const QString &)
{
    return muteRegionFromSidecar(e);
}

std::optional<model::ClickAnnotation> itemFromSidecar(const ProjectSidecar::Annotation &e, const QString &)
{
    return annotationFromSidecar(e);
}

std::optional<model::CursorInteraction> itemFromSidecar(const ProjectSidecar::CursorInteraction &e, const QString &)
{
    return cursorInteractionFromSidecar(e);
}

std::optional<model::CursorStyleOverride> itemFromSidecar(const ProjectSidecar::CursorStyleOverride &e, const QString &)
{
    return cursorStyleOverrideFromSidecar(e);
}

std::optional<model::SpeedRamp> itemFromSidecar(const ProjectSidecar::SpeedRampPayload &e, const QString &)
{
    return speedRampFromSidecar(e);
}

std::optional<model::CaptionSegment> itemFromSidecar(const ProjectSidecar::Caption &e, const QString &)
{
    return captionFromSidecar(e);
}

std::optional<model::VideoOverlayClip> itemFromSidecar(const ProjectSidecar::VideoOverlay &e, const QString &folder)
{
    return videoOverlayFromSidecar(e, folder);
}

// Screen clips name their media inside the take; one naming a file elsewhere is
// dropped.
std::optional<model::Clip> itemFromSidecar(const ProjectSidecar::TimelineClip &e, const QString &folder)
{
    if (!library::resolveInTakeFolder(folder, e.sourceFile))
        return std::nullopt;
    return clipFromSidecar(e);
}

std::optional<model::AudioClip> itemFromSidecar(const ProjectSidecar::VoiceClip &entry, const QString &folder)
{
    const std::optional<QString> path = library::resolveInTakeFolder(folder, entry.file);
    if (!path)
        return std::nullopt;
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = entry.startTime;
    clip.sourceStart = entry.sourceStart.value_or(0);
    clip.duration = entry.duration;
    clip.url = QUrl::fromLocalFile(*path);
    clip.volume = entry.volume;
    clip.label = entry.label;
    clip.script = EditorState::resolveStoredVoiceoverScript(entry, clip.url, folder);
    // A polished clip keeps its recorded file, when that is still in the folder.
    if (entry.originalFile) {
        if (const std::optional<QString> original = existingFileInFolder(folder, *entry.originalFile))
            clip.originalURL = QUrl::fromLocalFile(*original);
    }
    return clip;
}

// --- A setting from the sidecar's form, chosen by the setting's type and the type of
// the member that holds it. Nothing leaves the setting as it is. -----------------------------

template <typename S> std::optional<S> settingFromSidecar(std::type_identity<S>, const S &value, const QString &)
{
    return value;
}

template <typename S>
std::optional<std::optional<S>> settingFromSidecar(
    std::type_identity<std::optional<S>>, const std::optional<S> &value, const QString &)
{
    if (!value)
        return std::nullopt;
    return value;
}

// A raw value that names no case changes nothing.
template <model::RawEnum E>
std::optional<E> settingFromSidecar(std::type_identity<E>, const QString &raw, const QString &)
{
    return model::fromRawValue<E>(raw);
}

// A name that is no preset changes nothing.
std::optional<model::CursorRingStyle> settingFromSidecar(
    std::type_identity<model::CursorRingStyle>, const QString &name, const QString &)
{
    return model::CursorRingStyle::named(name);
}

// An unknown preset changes nothing.
std::optional<model::AudioEnhancerSettings> settingFromSidecar(
    std::type_identity<model::AudioEnhancerSettings>, const library::SidecarAudioEnhancement &e, const QString &)
{
    const auto preset = model::fromRawValue<model::AudioEnhancerSettings::Preset>(e.preset);
    if (!preset)
        return std::nullopt;
    return model::AudioEnhancerSettings { *preset, e.strength };
}

// A file in the take's folder (links followed and kept inside), else none.
std::optional<std::optional<QUrl>> settingFromSidecar(
    std::type_identity<std::optional<QUrl>>, const QString &reference, const QString &folder)
{
    const std::optional<QString> file = existingFileInFolder(folder, reference);
    return file ? std::optional<QUrl>(QUrl::fromLocalFile(*file)) : std::nullopt;
}

// Cut regions share the span entry with mute regions.
std::optional<QList<model::CutRegion>> settingFromSidecar(
    std::type_identity<QList<model::CutRegion>>, const QList<ProjectSidecar::Range> &entries, const QString &)
{
    return convertAll<model::CutRegion>(
        entries, [](const ProjectSidecar::Range &e) { return std::optional(cutRegionFromSidecar(e)); });
}

template <typename Item, typename Entry>
std::optional<QList<Item>> settingFromSidecar(
    std::type_identity<QList<Item>>, const QList<Entry> &entries, const QString &folder)
{
    return convertAll<Item>(entries, [&folder](const Entry &e) { return itemFromSidecar(e, folder); });
}

// An optional member: absent changes nothing, present reads as above.
template <typename S, typename V>
std::optional<S> settingFromSidecar(std::type_identity<S> setting, const std::optional<V> &value, const QString &folder)
{
    if (!value)
        return std::nullopt;
    return settingFromSidecar(setting, *value, folder);
}

// Settings read by a rule of their own in applySidecar instead of by their type.
constexpr std::string_view kSettingsReadByRule[]
    = { "trimStart", "trimEnd", "recordingFrame", "customBackgroundURL", "zoomReactiveFaceCamScale", "speedRamps",
          "cursorClickSoundVolume", "cursorIconSymbol", "clips", "captions", "showCaptions" };

constexpr bool readByRule(std::string_view setting)
{
    return std::find(std::begin(kSettingsReadByRule), std::end(kSettingsReadByRule), setting)
        != std::end(kSettingsReadByRule);
}

} // namespace

void EditorState::applySidecar(const ProjectSidecar &s, const QString &folder)
{
    setSidecarApplied(true);

    // Every saved setting the document carries, converted by its type; what it does
    // not carry stays as it is.
#define OMBRIX_APPLY_SAVED_SETTING(Type, name, setter, initial, undo, save, key, render, watch)                        \
    OMBRIX_SETTING_IF(                                                                                                 \
        save, if constexpr (!readByRule(#name)) {                                                                      \
            if (std::optional<Type> value = settingFromSidecar(std::type_identity<Type> {}, s.key, folder))            \
                setter(*value);                                                                                        \
        })
    OMBRIX_TAKE_SETTINGS(OMBRIX_APPLY_SAVED_SETTING)
#undef OMBRIX_APPLY_SAVED_SETTING

    // Rules of single settings.
    if (s.trimStart > 0)
        setTrimStart(s.trimStart);
    if (s.trimEnd > 0)
        setTrimEnd(s.trimEnd);
    // A frame written with a negative size stands for the same area as its
    // normalized form; one without area is ignored.
    if (s.recordingFrame && std::abs(s.recordingFrame->width()) > 0 && std::abs(s.recordingFrame->height()) > 0)
        setRecordingFrame(s.recordingFrame->normalized());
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
    // Absent, these two read as their initial values.
    if (!s.automaticZoomsSuppressed)
        setAutomaticZoomsSuppressed(false);
    if (!s.cropRect)
        setCropRect(std::nullopt);
    if (s.zoomReactiveFaceCamScale)
        setZoomReactiveFaceCamScale(std::max(std::min(*s.zoomReactiveFaceCamScale, 1.0), 0.1));
    if (s.speedRamps)
        setSpeedRamps(sortedSpeedRamps(convertAll<model::SpeedRamp>(
            *s.speedRamps, [](const ProjectSidecar::SpeedRampPayload &e) { return itemFromSidecar(e, QString()); })));
    if (s.cursorClickSoundVolume) {
        const float volume = std::min(*s.cursorClickSoundVolume, 2.0f);
        setCursorClickSoundVolume(volume < 0 ? 0.0f : volume);
    }

    // The cursor look, held to what the take offers.
    if (s.drawsSyntheticCursor)
        m_drawsSyntheticCursor = *s.drawsSyntheticCursor;
    normalizeCursorVisualStyle();
    normalizeClickAnimationStyle();
    setCursorIconSymbol(model::sanitizedCursorIconSymbol(s.cursorIconSymbol.value_or(QString())));

    // The pointer track is looked up by its file name alone in the take's folder.
    if (s.cursorTrackFile) {
        const QString name = lastPathComponent(s.cursorTrackFile->trimmed());
        if (!name.isEmpty()) {
            if (const std::optional<QString> track = existingFileInFolder(folder, name))
                loadCursorTrackInBackground(QUrl::fromLocalFile(*track));
        }
    }
    if (!m_cursorTrackURL && m_drawsSyntheticCursor && !m_annotations.isEmpty())
        makeSyntheticCursorTrack(m_annotations, std::max(m_duration, s.duration));

    // A list left empty keeps the caller's screen clips.
    if (s.clips) {
        const QList<model::Clip> clips = convertAll<model::Clip>(
            *s.clips, [&folder](const ProjectSidecar::TimelineClip &e) { return itemFromSidecar(e, folder); });
        if (!clips.isEmpty())
            setClips(clips);
    }
    // Captions come with their visibility, which without captions changes nothing.
    if (s.captions) {
        setCaptions(convertAll<model::CaptionSegment>(
            *s.captions, [](const ProjectSidecar::Caption &e) { return itemFromSidecar(e, QString()); }));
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
    inBackground(
        [path]() -> std::optional<LoadedCursorTrack> {
            std::optional<library::CursorTelemetry> track = library::readCursorTelemetry(path);
            if (!track)
                return std::nullopt;
            return LoadedCursorTrack { *track, editor::annotationsFromClicks(track->points, track->sampleHz),
                editor::interactionsFromTelemetry(track->points, track->sampleHz) };
        },
        [this, generation](std::optional<LoadedCursorTrack> loaded) {
            // A later load, or a track read since, replaces this one.
            if (generation != m_cursorTrackLoadGeneration)
                return;
            if (!loaded) {
                setAutoZoomStatus(AutoZoomStatus::noCursorTrack());
                return;
            }
            m_cursorTrack = loaded->track;
            setCursorInteractions(loaded->interactions);
            // Click marks restored by the sidecar are kept; the zooms come from the
            // track's own clicks.
            if (m_annotations.isEmpty())
                setAnnotations(loaded->annotations);
            if (automaticZoomsAllowed())
                applyAutoZoomFromClicks(loaded->annotations);
            Q_EMIT cursorTrackLoaded();
        });
}

} // namespace ombrix::editor
