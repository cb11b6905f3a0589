/*
 * Converts between the editor's timeline items and the entries of the saved project document. On
 * the way out, makeProjectSidecar finds the take's folder, expands the settings table into one
 * writeSidecarValue call per saved setting, and lets overload resolution pick the stored form;
 * lists go item by item through the sidecarEntry overloads. On the way in, the FromSidecar
 * functions rebuild one item each, filling absent optional fields with defaults and returning
 * nothing where an entry cannot be used. Writer and reader have to agree: a value left out when
 * writing must be the one the reader assumes.
 */
#include "editor/model/EditorSidecar.h"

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

// A path without a slash is returned whole; a path ending in a slash gives an empty name.
QString lastPathComponent(const QUrl &url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// A URL that is not a local file still yields its path part, so file references can be formed for
// it as well.
QString localPath(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

// A list item's sidecar entry; voice clips and overlays name their file relative to
// the take's folder.
template <typename Item> auto entryOf(const Item &item, const QString &folder)
{
    // Asks at compile time whether an overload taking the folder exists for this item type. Audio
    // clips and video overlays have one; the other items use the one-argument form. Adding a
    // folder parameter to another sidecarEntry overload is enough to have the folder passed to it.
    if constexpr (requires { sidecarEntry(item, folder); })
        return sidecarEntry(item, folder);
    else
        return sidecarEntry(item);
}

// --- A setting in the sidecar's form, chosen by the setting's type and the type of
// the member that holds it -------------------------------------------------------------

template <typename T> void writeSidecarValue(T &out, const T &value, const QString &)
{
    out = value;
}

// A plain setting stored in an optional member is always present afterwards, even when it equals
// the default, so reading it back does not depend on what the default is.
template <typename T> void writeSidecarValue(std::optional<T> &out, const T &value, const QString &)
{
    out = value;
}

// An unset setting also clears the member, so absence is carried over as absence.
template <typename T> void writeSidecarValue(std::optional<T> &out, const std::optional<T> &value, const QString &)
{
    out = value;
}

// Enums are stored by their raw value as text. Changing a raw value therefore changes what
// existing documents mean.
template <model::RawEnum E> void writeSidecarValue(QString &out, E value, const QString &)
{
    out = rawValue(value);
}

template <model::RawEnum E> void writeSidecarValue(std::optional<QString> &out, E value, const QString &)
{
    out = rawValue(value);
}

// A ring goes into the document by its preset name, not by its separate properties.
void writeSidecarValue(std::optional<QString> &out, const model::CursorRingStyle &ring, const QString &)
{
    out = model::CursorRingStyle::presetName(ring);
}

// The enhancer's preset is stored as its raw value next to the strength, the two together in one
// optional entry.
void writeSidecarValue(
    std::optional<library::SidecarAudioEnhancement> &out, const model::AudioEnhancerSettings &settings, const QString &)
{
    out = library::SidecarAudioEnhancement { rawValue(settings.preset), settings.strength };
}

// A file by its path relative to the take's folder, the paths compared as they stand.
void writeSidecarValue(std::optional<QString> &out, const std::optional<QUrl> &file, const QString &folder)
{
    if (file)
        out = fileReference(localPath(*file), folder, ReferenceMatch::asTheyStand);
    else
        out.reset();
}

// Replaces what the list held and converts the items in order, one entry for each item, duplicates
// included.
template <typename Entry, typename Item>
void writeSidecarValue(QList<Entry> &out, const QList<Item> &items, const QString &folder)
{
    out.clear();
    out.reserve(items.size());
    for (const Item &item : items)
        out.append(entryOf(item, folder));
}

template <typename Entry, typename Item>
void writeSidecarValue(std::optional<QList<Entry>> &out, const QList<Item> &items, const QString &folder)
{
    // emplace() makes the list present before it is filled, so an empty list is written as an
    // empty list and not as a missing one. A reader can thus tell "no items" from "not recorded".
    writeSidecarValue(out.emplace(), items, folder);
}

// --- Rules of single settings ----------------------------------------------------------------

// The custom background's image, only with the custom style, relative to the take's
// folder after both paths are standardized.
std::optional<QString> backgroundImageReference(
    model::BackgroundStyle background, const std::optional<QUrl> &image, const QString &folder)
{
    // An image that is still remembered while another background style is active is not referenced
    // in the document.
    if (background != model::BackgroundStyle::customImage || !image)
        return std::nullopt;
    return fileReference(localPath(*image), folder, ReferenceMatch::standardized);
}

} // namespace

// For example "/takes/a/video.mov" gives "/takes/a" and "/video.mov" gives "/". A path without any
// slash gives an empty string.
QString takeFolderPath(const QUrl &videoURL)
{
    const QString path = localPath(videoURL);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// The folder is worked out first because every file reference in the document is made relative to
// it. Settings from the table are written in one sweep, and the values with rules of their own are
// set after it.
ProjectSidecar makeProjectSidecar(const SidecarInputs &in)
{
    const QString folder = takeFolderPath(in.videoURL);
    ProjectSidecar s;
    s.version = ProjectSidecar::kVersion;
    s.exportKind = in.exportKind;
    s.sourceVideo = lastPathComponent(in.videoURL);
    s.duration = in.duration;
    if (in.cursorTrackURL)
        s.cursorTrackFile = lastPathComponent(*in.cursorTrackURL);
    s.drawsSyntheticCursor = in.drawsSyntheticCursor;
// Called for each row of the settings table: `name` is the member of the inputs, `key` the member
// of the sidecar, and `save` decides whether the row produces a write at all. The types of the two
// members select the writeSidecarValue overload, so a saved setting with a new pair of types needs
// an overload here before it compiles.
#define OMBRIX_WRITE_SAVED_SETTING(Type, name, setter, initial, undo, save, key, render, watch)                        \
    OMBRIX_SETTING_IF(save, writeSidecarValue(s.key, in.name, folder);)
    OMBRIX_TAKE_SETTINGS(OMBRIX_WRITE_SAVED_SETTING)
#undef OMBRIX_WRITE_SAVED_SETTING
    s.backgroundImageFile = backgroundImageReference(in.background, in.customBackgroundURL, folder);
    // Assigned after the table's writes, so the sanitized symbol is the one that remains in the
    // document.
    s.cursorIconSymbol = model::sanitizedCursorIconSymbol(in.cursorIconSymbol);
    return s;
}

// --- Entries, state item to sidecar ---------------------------------------------------

library::SidecarZoom sidecarEntry(const ZoomRegion &zoom)
{
    return { zoom.start, zoom.end, zoom.scale, zoom.focusX, zoom.focusY, zoom.followCursor, zoom.easeSpeed };
}

// Only the span is stored. Mutes and cuts share this entry type, so the list an entry sits in is
// what tells them apart.
library::SidecarRange sidecarEntry(const model::MuteRegion &mute)
{
    return { mute.start, mute.end };
}

library::SidecarRange sidecarEntry(const model::CutRegion &cut)
{
    return { cut.start, cut.end };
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
    // A script is stored trimmed, and one of nothing but white space is left out: "  Hello "
    // becomes "Hello", while "   " leaves the field absent.
    if (clip.script) {
        const QString script = clip.script->trimmed();
        if (!script.isEmpty())
            e.script = script;
    }
    // The original file is a second reference beside `file`, made relative to the same folder and
    // present only when the clip has one.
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
    // Blur and automatic framing are written only when switched on. videoOverlayFromSidecar reads
    // their absence as 0 and false, so the overlay comes back unchanged; a different default there
    // would alter saved overlays.
    if (overlay.backgroundBlur > 0)
        e.backgroundBlur = overlay.backgroundBlur;
    if (overlay.autoFrameFaceCam)
        e.autoFrameFaceCam = true;
    return e;
}

library::SidecarTimelineClip sidecarEntry(const model::Clip &clip)
{
    library::SidecarTimelineClip e { clip.sourceFile, clip.sourceStart, clip.sourceEnd, std::nullopt };
    // An offset of 0 is left out, and clipFromSidecar reads a missing offset as 0.
    if (clip.headOffset > 0)
        e.headOffset = clip.headOffset;
    return e;
}

library::SidecarCaption sidecarEntry(const model::CaptionSegment &caption)
{
    return { caption.start, caption.end, caption.text };
}

// Unlike zooms, cuts and captions, a mark keeps its identifier in the document, so it is the same
// mark after reopening. The animation style is stored only when the mark overrides it.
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
    // An entry without an ease speed gets the sidecar's default one.
    return { QUuid::createUuid(), e.start, e.end, e.scale, e.focusX, e.focusY, e.followCursor,
        e.easeSpeed.value_or(library::SidecarZoom::kDefaultEaseSpeed) };
}

model::MuteRegion muteRegionFromSidecar(const library::SidecarRange &e)
{
    return { QUuid::createUuid(), e.start, e.end };
}

model::CutRegion cutRegionFromSidecar(const library::SidecarRange &e)
{
    return { QUuid::createUuid(), e.start, e.end };
}

model::Clip clipFromSidecar(const library::SidecarTimelineClip &e)
{
    const double headOffset = e.headOffset.value_or(0);
    // The comparison turns negative offsets, and NaN as well, into 0.
    return { QUuid::createUuid(), e.sourceFile, e.sourceStart, e.sourceEnd, headOffset > 0 ? headOffset : 0 };
}

model::CaptionSegment captionFromSidecar(const library::SidecarCaption &e)
{
    return { QUuid::createUuid(), e.start, e.end, e.text, {} };
}

// Fields missing from the entry are filled so that the mark stays visible and usable: a new
// identifier, the accent colour, enabled. The click sound setting is passed on as it is, without a
// default.
model::ClickAnnotation annotationFromSidecar(const library::SidecarAnnotation &e)
{
    model::ClickAnnotation a;
    a.id = e.id.value_or(QUuid::createUuid());
    a.time = e.time;
    a.cx = e.cx;
    a.cy = e.cy;
    a.label = e.label;
    a.color = e.color.value_or(model::AnnotationColor::accent);
    a.enabled = e.enabled.value_or(true);
    // A style name that is not recognized leaves the mark without an override; the mark itself is
    // kept.
    if (e.animationStyle)
        a.animationStyle = model::fromRawValue<model::CursorClickAnimationStyle>(*e.animationStyle);
    a.clickSoundEnabled = e.clickSoundEnabled;
    return a;
}

// An unknown kind drops the whole gesture, because a gesture has no meaningful fallback kind.
// Callers have to skip the empty results when they rebuild a list.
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
    // The negated comparison rejects equal times, reversed times and NaN together.
    if (!style || !(e.endTime > e.startTime))
        return std::nullopt;
    return model::CursorStyleOverride::make(e.id.value_or(QUuid::createUuid()), e.startTime, e.endTime, *style,
        e.iconSymbol.value_or(QString::fromLatin1(model::kDefaultCursorIconSymbol)), e.ringStyleName);
}

std::optional<model::SpeedRamp> speedRampFromSidecar(const library::SidecarSpeedRampPayload &e)
{
    if (!(e.end > e.start))
        return std::nullopt;
    // The upper bound is applied first, then the lower: a stored speed of 12 becomes 8, and a
    // speed of 0 becomes the minimum.
    return model::SpeedRamp { e.id.value_or(QUuid::createUuid()), e.start, e.end,
        std::max(std::min(e.speed, 8.0), model::kMinimumSpeedRampSpeed) };
}

// The file reference is resolved before anything is built, so an overlay whose media cannot be
// placed in the take's folder is dropped as a whole. Overlays carry no identifier in the document
// and get a new one on every read. Absent fields take the defaults given here; a missing
// `mirrored` counts as true.
std::optional<model::VideoOverlayClip> videoOverlayFromSidecar(
    const library::SidecarVideoOverlay &e, const QString &folderPath)
{
    const std::optional<QString> path = library::resolveInTakeFolder(folderPath, e.file);
    if (!path)
        return std::nullopt;
    return model::VideoOverlayClip::make(QUuid::createUuid(), e.startTime, e.duration, e.sourceStart.value_or(0),
        QUrl::fromLocalFile(*path), e.normalizedFrame, e.cornerRadius, e.volume, e.label,
        e.mediaKind.value_or(model::VideoOverlayClip::MediaKind::video), e.mirrored.value_or(true),
        e.rotationRadians.value_or(0), e.sourceCropRect,
        e.borderStyle.value_or(model::VideoOverlayClip::BorderStyle::thinWhite()), e.lane.value_or(0),
        e.backgroundBlur.value_or(0), e.autoFrameFaceCam.value_or(false));
}

} // namespace ombrix::editor
