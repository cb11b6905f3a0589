/*
 * Converts an editor's state to the project sidecar kept in the take's folder, and sidecar entries
 * back to state items. On the way out, writeSidecarFile calls makeSidecar, which copies the state
 * into SidecarInputs and builds the ProjectSidecar from that copy alone, with one sidecarEntry
 * overload per kind of list item. On the way in, applySidecarFile reads the file and passes it to
 * the state, while the FromSidecar functions rebuild single items, filling in absent optional
 * values and, for some kinds, refusing entries that make no valid item. Files are written as
 * references worked out against the take folder, which comes from the video's URL.
 */
#include "editor/state/EditorSidecar.h"

#include "editor/state/EditorState.h"
#include "library/RecordingLibrary.h"
#include "library/TakeFileReference.h"
#include "model/CursorIconSymbol.h"
#include "model/CursorRingStyle.h"

#include <algorithm>

namespace ombrix::editor {

using library::fileReference;
using library::ProjectSidecar;
using library::ReferenceMatch;

namespace {

// Gives the text after the last slash: "/takes/a/clip.mov" becomes "clip.mov", and a path without
// a slash is returned whole.
QString lastPathComponent(const QUrl &url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// toLocalFile() is empty for a URL that isn't a local file, so the path part is used for those.
QString localPath(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

template <typename Item> auto entries(const QList<Item> &items)
{
    // The call to first() sits inside decltype and is never run, so an empty list is fine. The
    // overload is picked by the item type, and it has to be declared before this template, because
    // most item types live in another namespace.
    QList<decltype(sidecarEntry(items.first()))> out;
    out.reserve(items.size());
    for (const Item &item : items)
        out.append(sidecarEntry(item));
    return out;
}

// For items that point to files, whose overloads need the take folder to write a reference.
template <typename Item> auto entries(const QList<Item> &items, const QString &folder)
{
    QList<decltype(sidecarEntry(items.first(), folder))> out;
    out.reserve(items.size());
    for (const Item &item : items)
        out.append(sidecarEntry(item, folder));
    return out;
}

} // namespace

// "/takes/a/clip.mov" gives "/takes/a" and "/clip.mov" gives "/", where cutting at the slash would
// leave nothing. A bare "clip.mov" has no folder and gives a null string.
QString takeFolderPath(const QUrl &videoURL)
{
    const QString path = localPath(videoURL);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// Gathers everything the sidecar needs in one pass over the state, so that makeProjectSidecar
// doesn't touch the state afterwards.
SidecarInputs sidecarInputs(const EditorState &state)
{
    SidecarInputs in;
    in.videoURL = state.videoURL();
    in.duration = state.duration();
    in.cursorTrackURL = state.cursorTrackURL();
    in.drawsSyntheticCursor = state.drawsSyntheticCursor();
// Expanded once for each entry of the settings table; the save column decides whether the copy is
// made. It relies on the getter and the SidecarInputs field having the same name as the setting.
#define OMBRIX_READ_SAVED_SETTING(Type, name, setter, initial, undo, save, key, render, watch)                         \
    OMBRIX_SETTING_IF(save, in.name = state.name();)
    OMBRIX_TAKE_SETTINGS(OMBRIX_READ_SAVED_SETTING)
#undef OMBRIX_READ_SAVED_SETTING
    return in;
}

// Works from its argument only. Settings are copied into `in` by the table, but each one still
// needs its own line here to reach the file.
ProjectSidecar makeProjectSidecar(const SidecarInputs &in)
{
    // Every file reference below is worked out against this one folder.
    const QString folder = takeFolderPath(in.videoURL);
    ProjectSidecar s;
    s.originalAudioVolume = in.originalAudioVolume;
    s.voiceTrackVolume = in.voiceTrackVolume;
    s.version = ProjectSidecar::kVersion;
    s.exportKind = in.exportKind;
    s.sourceVideo = lastPathComponent(in.videoURL);
    s.duration = in.duration;
    s.trimStart = in.trimStart;
    s.trimEnd = in.trimEnd;
    s.background = rawValue(in.background);
    // The image is recorded only while the custom background is the one in use; a URL left over
    // from an earlier choice isn't written with another style.
    if (in.background == model::BackgroundStyle::customImage && in.customBackgroundURL)
        s.backgroundImageFile = fileReference(localPath(*in.customBackgroundURL), folder, ReferenceMatch::standardized);
    s.automaticZoomsSuppressed = in.automaticZoomsSuppressed;
    s.cropRect = in.cropRect;
    if (in.cursorTrackURL)
        s.cursorTrackFile = lastPathComponent(*in.cursorTrackURL);
    s.showCursorRing = in.showCursorRing;
    s.cursorRingStyle = model::CursorRingStyle::presetName(in.cursorRingStyle);
    s.drawsSyntheticCursor = in.drawsSyntheticCursor;
    s.cursorVisualStyle = rawValue(in.cursorVisualStyle);
    s.cursorClickAnimationStyle = rawValue(in.cursorClickAnimationStyle);
    s.cursorIconSymbol = model::sanitizedCursorIconSymbol(in.cursorIconSymbol);
    s.showAnnotations = in.showAnnotations;
    s.annotations = entries(in.annotations);
    s.cursorInteractions = entries(in.cursorInteractions);
    s.zooms = entries(in.zoomRegions);
    s.mutes = entries(in.muteRegions);
    // Voice clips and overlays are the two lists here whose items hold file URLs, hence the folder
    // argument.
    s.voiceClips = entries(in.voiceClips, folder);
    s.videoOverlays = entries(in.videoOverlays, folder);
    s.clips = entries(in.clips);
    s.showCaptions = in.showCaptions;
    s.captions = entries(in.captions);
    s.showWindowChrome = in.showWindowChrome;
    s.chromeStyle = in.chromeStyle;
    s.windowTitle = in.windowTitle;
    s.recordingFrame = in.recordingFrame;
    s.exportAspect = rawValue(in.exportAspect);
    s.lastAppliedRemoteUpdatedAt = in.lastAppliedRemoteUpdatedAt;
    s.zoomReactiveFaceCam = in.zoomReactiveFaceCam;
    s.zoomReactiveFaceCamScale = in.zoomReactiveFaceCamScale;
    s.cursorStyleOverrides = entries(in.cursorStyleOverrides);
    s.cursorMotionBlur = in.cursorMotionBlur;
    s.speedRamps = entries(in.speedRamps);
    s.cursorClickSounds = in.cursorClickSounds;
    s.cursorClickSoundVolume = in.cursorClickSoundVolume;
    s.inset = in.inset;
    s.cornerRadius = in.cornerRadius;
    s.cameraSmoothing = in.cameraSmoothing;
    // No music leaves the file field unset, while the volume is written either way, so the level
    // survives removing the track.
    if (in.backgroundMusicURL)
        s.backgroundMusicFile = fileReference(localPath(*in.backgroundMusicURL), folder, ReferenceMatch::asTheyStand);
    s.backgroundMusicVolume = in.backgroundMusicVolume;
    s.audioEnhancementActive = in.audioEnhancementActive;
    s.audioEnhancementSettings = library::SidecarAudioEnhancement { rawValue(in.audioEnhancementSettings.preset),
        in.audioEnhancementSettings.strength };
    return s;
}

library::ProjectSidecar EditorState::makeSidecar() const
{
    return makeProjectSidecar(sidecarInputs(*this));
}

// --- Entries, state item to sidecar ---------------------------------------------------

library::SidecarZoom sidecarEntry(const ZoomRegion &zoom)
{
    // Filled by position, and most fields are doubles, so a changed order in either type would
    // swap values without a compile error. The id isn't written; zoomRegionFromSidecar makes a new
    // one.
    return { zoom.start, zoom.end, zoom.scale, zoom.focusX, zoom.focusY, zoom.followCursor, zoom.easeSpeed };
}

library::SidecarRange sidecarEntry(const model::MuteRegion &mute)
{
    return { mute.start, mute.end };
}

library::SidecarVoiceClip sidecarEntry(const model::AudioClip &clip, const QString &folderPath)
{
    library::SidecarVoiceClip e;
    e.startTime = clip.startTime;
    e.duration = clip.duration;
    e.file = fileReference(localPath(clip.url), folderPath, ReferenceMatch::asTheyStand);
    e.sourceStart = clip.sourceStart;
    e.volume = clip.volume;
    e.label = clip.label;
    if (clip.script) {
        // The script is stored trimmed, and one made of spaces alone is left out: "  Hello " is
        // written as "Hello".
        const QString script = clip.script->trimmed();
        if (!script.isEmpty())
            e.script = script;
    }
    // Written only when the clip keeps a second URL besides the one it plays from.
    if (clip.originalURL)
        e.originalFile = fileReference(localPath(*clip.originalURL), folderPath, ReferenceMatch::asTheyStand);
    return e;
}

library::SidecarVideoOverlay sidecarEntry(const model::VideoOverlayClip &overlay, const QString &folderPath)
{
    library::SidecarVideoOverlay e;
    e.startTime = overlay.startTime;
    e.duration = overlay.duration;
    e.file = fileReference(localPath(overlay.url), folderPath, ReferenceMatch::asTheyStand);
    e.normalizedFrame = overlay.normalizedFrame;
    e.sourceStart = overlay.sourceStart;
    e.cornerRadius = overlay.cornerRadius;
    e.volume = overlay.volume;
    e.label = overlay.label;
    e.mediaKind = overlay.mediaKind;
    e.mirrored = overlay.mirrored;
    e.rotationRadians = overlay.rotationRadians;
    e.sourceCropRect = overlay.sourceCropRect;
    e.borderStyle = overlay.borderStyle;
    e.lane = overlay.lane;
    // Zero blur is left out of the entry. videoOverlayFromSidecar reads an absent value as 0, so
    // nothing is lost.
    if (overlay.backgroundBlur > 0)
        e.backgroundBlur = overlay.backgroundBlur;
    // Only true is written, and an absent flag reads back as false.
    if (overlay.autoFrameFaceCam)
        e.autoFrameFaceCam = true;
    return e;
}

library::SidecarTimelineClip sidecarEntry(const model::Clip &clip)
{
    library::SidecarTimelineClip e { clip.sourceFile, clip.sourceStart, clip.sourceEnd, std::nullopt };
    // An offset of zero or less is left out, which clipFromSidecar turns back into 0.
    if (clip.headOffset > 0)
        e.headOffset = clip.headOffset;
    return e;
}

library::SidecarCaption sidecarEntry(const model::CaptionSegment &caption)
{
    return { caption.start, caption.end, caption.text };
}

library::SidecarAnnotation sidecarEntry(const model::ClickAnnotation &annotation)
{
    library::SidecarAnnotation e;
    e.id = annotation.id;
    e.time = annotation.time;
    e.cx = annotation.cx;
    e.cy = annotation.cy;
    e.label = annotation.label;
    e.color = annotation.color;
    e.enabled = annotation.enabled;
    // An annotation without a style of its own leaves the field empty, so that it can be told from
    // one that was given a style explicitly.
    if (annotation.animationStyle)
        e.animationStyle = rawValue(*annotation.animationStyle);
    e.clickSoundEnabled = annotation.clickSoundEnabled;
    return e;
}

library::SidecarCursorInteraction sidecarEntry(const model::CursorInteraction &interaction)
{
    return { interaction.id, rawValue(interaction.kind), interaction.startTime, interaction.endTime, interaction.startX,
        interaction.startY, interaction.endX, interaction.endY };
}

library::SidecarCursorStyleOverride sidecarEntry(const model::CursorStyleOverride &style)
{
    // The icon symbol is written for every look: an override switched back to the
    // icon look shows the symbol it had.
    return { style.id, style.startTime, style.endTime, rawValue(style.visualStyle), style.iconSymbol,
        style.ringStyleName };
}

library::SidecarSpeedRampPayload sidecarEntry(const model::SpeedRamp &ramp)
{
    return { ramp.id, ramp.start, ramp.end, ramp.speed };
}

// --- Entries, sidecar to state item -----------------------------------------------------

ZoomRegion zoomRegionFromSidecar(const library::SidecarZoom &e)
{
    // Zoom entries carry no id, so each load makes a new one and an id held from an earlier load
    // won't match. An absent ease speed takes the sidecar's default.
    return { QUuid::createUuid(), e.start, e.end, e.scale, e.focusX, e.focusY, e.followCursor,
        e.easeSpeed.value_or(library::SidecarZoom::kDefaultEaseSpeed) };
}

model::MuteRegion muteRegionFromSidecar(const library::SidecarRange &e)
{
    return { QUuid::createUuid(), e.start, e.end };
}

model::Clip clipFromSidecar(const library::SidecarTimelineClip &e)
{
    const double headOffset = e.headOffset.value_or(0);
    // The test lets only positive offsets through: 1.5 stays 1.5, while -1 becomes 0, the same
    // value as an absent one.
    return { QUuid::createUuid(), e.sourceFile, e.sourceStart, e.sourceEnd, headOffset > 0 ? headOffset : 0 };
}

model::CaptionSegment captionFromSidecar(const library::SidecarCaption &e)
{
    return { QUuid::createUuid(), e.start, e.end, e.text, {} };
}

model::ClickAnnotation annotationFromSidecar(const library::SidecarAnnotation &e)
{
    model::ClickAnnotation a;
    // A stored id is kept, so the annotation is the same item after saving and loading; an entry
    // without one gets a new id.
    a.id = e.id.value_or(QUuid::createUuid());
    a.time = e.time;
    a.cx = e.cx;
    a.cy = e.cy;
    a.label = e.label;
    a.color = e.color.value_or(model::AnnotationColor::accent);
    a.enabled = e.enabled.value_or(true);
    // A style name that isn't known leaves the field empty, and the annotation itself is still
    // kept.
    if (e.animationStyle)
        a.animationStyle = model::fromRawValue<model::CursorClickAnimationStyle>(*e.animationStyle);
    a.clickSoundEnabled = e.clickSoundEnabled;
    return a;
}

// The kind has no fallback, so an unknown one drops the whole interaction; the caller must expect
// nothing back.
std::optional<model::CursorInteraction> cursorInteractionFromSidecar(const library::SidecarCursorInteraction &e)
{
    const std::optional<model::CursorInteraction::Kind> kind
        = model::fromRawValue<model::CursorInteraction::Kind>(e.kind);
    if (!kind)
        return std::nullopt;
    return model::CursorInteraction { e.id.value_or(QUuid::createUuid()), *kind, e.startTime, e.endTime, e.startX,
        e.startY, e.endX, e.endY };
}

std::optional<model::CursorStyleOverride> cursorStyleOverrideFromSidecar(const library::SidecarCursorStyleOverride &e)
{
    const std::optional<model::CursorVisualStyle> style = model::fromRawValue<model::CursorVisualStyle>(e.visualStyle);
    // An unknown look, or an end that isn't after the start, drops the override. The negated
    // comparison also catches equal times.
    if (!style || !(e.endTime > e.startTime))
        return std::nullopt;
    return model::CursorStyleOverride::make(e.id.value_or(QUuid::createUuid()), e.startTime, e.endTime, *style,
        e.iconSymbol.value_or(QString::fromLatin1(model::kDefaultCursorIconSymbol)), e.ringStyleName);
}

std::optional<model::SpeedRamp> speedRampFromSidecar(const library::SidecarSpeedRampPayload &e)
{
    // A ramp from 4 to 4 covers no time and is refused, like a reversed one.
    if (!(e.end > e.start))
        return std::nullopt;
    // The speed is first capped at 8 and then raised to the model's minimum if lower, so a stored
    // 12 loads as 8 and the ramp is kept.
    return model::SpeedRamp { e.id.value_or(QUuid::createUuid()), e.start, e.end,
        std::max(std::min(e.speed, 8.0), model::kMinimumSpeedRampSpeed) };
}

std::optional<model::VideoOverlayClip> videoOverlayFromSidecar(
    const library::SidecarVideoOverlay &e, const QString &folderPath)
{
    // The stored reference must resolve within the take folder; if it doesn't, the overlay is
    // dropped instead of being built with no media behind it.
    const std::optional<QString> path = library::resolveInTakeFolder(folderPath, e.file);
    if (!path)
        return std::nullopt;
    // Absent optional values get fixed defaults here: a video, mirrored, unrotated, with a thin
    // white border, on lane 0, without blur or auto framing. They must agree with what
    // sidecarEntry leaves out, which is zero blur and a false auto-frame flag.
    return model::VideoOverlayClip::make(QUuid::createUuid(), e.startTime, e.duration, e.sourceStart.value_or(0),
        QUrl::fromLocalFile(*path), e.normalizedFrame, e.cornerRadius, e.volume, e.label,
        e.mediaKind.value_or(model::VideoOverlayClip::MediaKind::video), e.mirrored.value_or(true),
        e.rotationRadians.value_or(0), e.sourceCropRect,
        e.borderStyle.value_or(model::VideoOverlayClip::BorderStyle::thinWhite()), e.lane.value_or(0),
        e.backgroundBlur.value_or(0), e.autoFrameFaceCam.value_or(false));
}

// --- Files --------------------------------------------------------------------------------

bool writeSidecarFile(const EditorState &state, QString *error)
{
    // The same folder that the file references are worked out against also holds the sidecar, so
    // the references still resolve after the folder is moved as a whole.
    const QString folder = takeFolderPath(state.videoURL());
    return library::writeProjectSidecar(state.makeSidecar(), folder + QLatin1Char('/') + library::kSidecarFileName,
        library::SidecarLayout::compact, error);
}

// False means no sidecar could be read, and the state is then left untouched.
bool applySidecarFile(EditorState &state, const QString &folderPath)
{
    const std::optional<ProjectSidecar> sidecar
        = library::readProjectSidecar(folderPath + QLatin1Char('/') + library::kSidecarFileName);
    if (!sidecar)
        return false;
    // The folder is passed along because the sidecar's own file references can't be resolved
    // without it.
    state.applySidecar(*sidecar, folderPath);
    return true;
}

} // namespace ombrix::editor
