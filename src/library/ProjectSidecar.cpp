/*
 * Moves a take's sidecar between the struct, its JSON and the file on disk. Reading runs from a
 * size-limited file read through the parser to the codecs at the end, whose exceptions
 * readProjectSidecar turns into an empty result. Writing runs the other way and ends in an atomic
 * write. The one date in the sidecar is a number of seconds counted from 2001, not the ISO text of
 * the library's other records. The codec's decode and encode name the same keys and must be
 * changed together.
 */
#include "library/ProjectSidecar.h"

#include "foundation/FileUtil.h"
#include "library/LibraryFiles.h"

#include <QFile>

#include <cmath>

namespace ombrix::library {

namespace {

// 2001-01-01T00:00:00Z in milliseconds since the Unix epoch.
constexpr qint64 kReferenceDateMSecs = 978307200000LL;
// About 285,000 years either side: far inside what QDateTime holds.
constexpr double kLargestReferenceSeconds = 9e12;

} // namespace

// Gives seconds since the start of 2001 in UTC, with milliseconds as the fraction; earlier dates
// are negative. One second before the reference gives -1.
QJsonValue encodeReferenceDate(const QDateTime &date, const QString &path)
{
    // Tested first, since an invalid date has no meaningful millisecond count to subtract from.
    if (!date.isValid())
        throw json::EncodeError(path, QStringLiteral("Unable to encode an invalid date."));
    // The subtraction is done in whole milliseconds and only the result becomes a double:
    // 978307201500 less the reference is 1500, which is written as 1.5.
    return double(date.toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0;
}

// The inverse of encodeReferenceDate, exact to the millisecond; finer fractions are rounded away.
QDateTime decodeReferenceDate(const QJsonValue &value, const QString &path)
{
    const double seconds = json::JsonCodec<double>::decode(value, path);
    // Written as a negated "less than" so that NaN, which fails every such comparison, is refused
    // as well. It has to run before llround, whose result is unspecified for values that do not
    // fit. Below the limit the product stays under 9e15 milliseconds, well within 64 bits.
    if (!(std::abs(seconds) < kLargestReferenceSeconds))
        throw json::DecodeError::dataCorrupted(path, QStringLiteral("Date %1 is out of range.").arg(seconds));
    // Rounding matters because most decimal fractions have no exact double: 1.005 * 1000.0 comes
    // out just below 1005, and cutting it off would lose a millisecond.
    const qint64 msecs = std::llround(seconds * 1000.0);
    // The offset is added back as whole milliseconds, so 1.5 becomes 1500 + 978307200000. The
    // result is in UTC whatever the local zone.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(msecs + kReferenceDateMSecs, Qt::UTC);
    if (!date.isValid())
        throw json::DecodeError::dataCorrupted(path, QStringLiteral("Date %1 is out of range.").arg(seconds));
    return date;
}

// The layout changes only the white space, so both forms decode to the same sidecar.
QByteArray encodeProjectSidecar(const ProjectSidecar &sidecar, SidecarLayout layout)
{
    return json::encode(json::JsonCodec<ProjectSidecar>::encode(sidecar),
        { .escapeSlashes = true, .pretty = layout == SidecarLayout::pretty });
}

// Lets json::DecodeError through, for callers that need to know why the data was refused;
// readProjectSidecar hides the reason.
ProjectSidecar decodeProjectSidecar(const QByteArray &data)
{
    return json::decode<ProjectSidecar>(json::parse(data));
}

std::optional<ProjectSidecar> readProjectSidecar(const QString &path)
{
    const auto data = files::readOwnFile(path, fs::kMaxSidecarBytes);
    // A file that cannot be read and one that does not decode look alike to the caller, so an
    // empty result does not prove that no sidecar is there.
    if (!data)
        return std::nullopt;
    try {
        return decodeProjectSidecar(*data);
    } catch (const json::DecodeError &) {
        return std::nullopt;
    }
}

bool writeProjectSidecar(
    const ProjectSidecar &sidecar, const QString &path, SidecarLayout layout, QString *error, files::Sync sync)
{
    QByteArray data;
    // The bytes are complete before the file is touched, so a sidecar that cannot be encoded
    // leaves the earlier file as it was.
    try {
        data = encodeProjectSidecar(sidecar, layout);
    } catch (const json::EncodeError &encodeError) {
        if (error)
            *error = encodeError.userMessage();
        return false;
    }
    // Owner-only permissions, like the rest of what the library creates. The caller's error
    // pointer and sync choice are handed on as they are.
    return files::writeAtomically(path, data, QFileDevice::ReadOwner | QFileDevice::WriteOwner, error, sync);
}

} // namespace ombrix::library

namespace ombrix::json {

using library::ProjectSidecar;
using library::SidecarAudioEnhancement;

namespace {

// Expects a null-terminated name in Latin-1, which the plain ASCII keys below satisfy.
inline QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Separates absent from malformed: without a value the result is empty, but a value that is no
// valid reference date throws, with the key in the error's path.
std::optional<QDateTime> optionalReferenceDate(const ObjectReader &reader, const QString &name)
{
    if (!reader.hasValue(name))
        return std::nullopt;
    return library::decodeReferenceDate(reader.object().value(name), reader.pathOf(name));
}

} // namespace

SidecarAudioEnhancement JsonCodec<SidecarAudioEnhancement>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // The braces fill the members in declaration order, so the struct must keep preset before
    // strength. They are also evaluated left to right, so a missing preset is reported first. Both
    // are required; an object with only one of them does not decode.
    return { r.required<QString>(key("preset")), r.required<float>(key("strength")) };
}

QJsonValue JsonCodec<SidecarAudioEnhancement>::encode(const SidecarAudioEnhancement &settings)
{
    return ObjectWriter().set(key("preset"), settings.preset).set(key("strength"), settings.strength);
}

// Fills a local sidecar key by key. The first failure throws and discards it, so a caller never
// receives a half-filled one. The order of the reads decides only which error is reported when
// several keys are wrong.
ProjectSidecar JsonCodec<ProjectSidecar>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    ProjectSidecar s;
    s.originalAudioVolume = r.optional<float>(key("originalAudioVolume"));
    s.voiceTrackVolume = r.optional<float>(key("voiceTrackVolume"));
    // No read below depends on the version; it is kept as a plain value and written back by
    // encode.
    s.version = r.required<qint64>(key("version"));
    s.exportKind = r.required<QString>(key("exportKind"));
    s.sourceVideo = r.required<QString>(key("sourceVideo"));
    // The three times are decoded independently and not compared with each other, so code that
    // uses the trim range cannot take start <= end from here.
    s.duration = r.required<double>(key("duration"));
    s.trimStart = r.required<double>(key("trimStart"));
    s.trimEnd = r.required<double>(key("trimEnd"));
    s.background = r.required<QString>(key("background"));
    s.backgroundImageFile = r.optional<QString>(key("backgroundImageFile"));
    s.automaticZoomsSuppressed = r.optional<bool>(key("automaticZoomsSuppressed"));
    s.cropRect = r.optional<QRectF>(key("cropRect"));
    s.cursorTrackFile = r.optional<QString>(key("cursorTrackFile"));
    s.showCursorRing = r.optional<bool>(key("showCursorRing"));
    s.cursorRingStyle = r.optional<QString>(key("cursorRingStyle"));
    s.drawsSyntheticCursor = r.optional<bool>(key("drawsSyntheticCursor"));
    s.cursorVisualStyle = r.optional<QString>(key("cursorVisualStyle"));
    s.cursorClickAnimationStyle = r.optional<QString>(key("cursorClickAnimationStyle"));
    s.cursorIconSymbol = r.optional<QString>(key("cursorIconSymbol"));
    s.showAnnotations = r.optional<bool>(key("showAnnotations"));
    s.annotations = r.optional<QList<ProjectSidecar::Annotation>>(key("annotations"));
    s.cursorInteractions = r.optional<QList<ProjectSidecar::CursorInteraction>>(key("cursorInteractions"));
    // These four lists must be present even when they have no entries: "zooms": [] decodes, a
    // missing "zooms" throws. The other lists are optional, which keeps an absent list distinct
    // from an empty one.
    s.zooms = r.required<QList<ProjectSidecar::Zoom>>(key("zooms"));
    s.mutes = r.required<QList<ProjectSidecar::Range>>(key("mutes"));
    s.voiceClips = r.required<QList<ProjectSidecar::VoiceClip>>(key("voiceClips"));
    s.videoOverlays = r.required<QList<ProjectSidecar::VideoOverlay>>(key("videoOverlays"));
    s.clips = r.optional<QList<ProjectSidecar::TimelineClip>>(key("clips"));
    s.showCaptions = r.optional<bool>(key("showCaptions"));
    s.captions = r.optional<QList<ProjectSidecar::Caption>>(key("captions"));
    s.showWindowChrome = r.optional<bool>(key("showWindowChrome"));
    s.chromeStyle = r.optional<model::MacWindowChromeStyle>(key("chromeStyle"));
    s.windowTitle = r.optional<QString>(key("windowTitle"));
    s.recordingFrame = r.optional<QRectF>(key("recordingFrame"));
    s.exportAspect = r.optional<QString>(key("exportAspect"));
    // Goes through the helper so that the number is read as seconds from 2001.
    s.lastAppliedRemoteUpdatedAt = optionalReferenceDate(r, key("lastAppliedRemoteUpdatedAt"));
    s.zoomReactiveFaceCam = r.optional<bool>(key("zoomReactiveFaceCam"));
    s.zoomReactiveFaceCamScale = r.optional<double>(key("zoomReactiveFaceCamScale"));
    s.cursorStyleOverrides = r.optional<QList<ProjectSidecar::CursorStyleOverride>>(key("cursorStyleOverrides"));
    s.cursorMotionBlur = r.optional<bool>(key("cursorMotionBlur"));
    s.speedRamps = r.optional<QList<ProjectSidecar::SpeedRampPayload>>(key("speedRamps"));
    s.cursorClickSounds = r.optional<bool>(key("cursorClickSounds"));
    s.cursorClickSoundVolume = r.optional<float>(key("cursorClickSoundVolume"));

    // Optional like most keys above. A new key should be too, because a required one would make
    // sidecars saved without it fail to decode.
    s.inset = r.optional<double>(key("inset"));
    s.cornerRadius = r.optional<double>(key("cornerRadius"));
    s.cameraSmoothing = r.optional<double>(key("cameraSmoothing"));
    s.backgroundMusicFile = r.optional<QString>(key("backgroundMusicFile"));
    s.backgroundMusicVolume = r.optional<float>(key("backgroundMusicVolume"));
    s.audioEnhancementActive = r.optional<bool>(key("audioEnhancementActive"));
    s.audioEnhancementSettings = r.optional<SidecarAudioEnhancement>(key("audioEnhancementSettings"));
    s.cutRegions = r.optional<QList<ProjectSidecar::Range>>(key("cutRegions"));
    return s;
}

// Uses plain set for exactly the keys that decode requires and setOptional or a guarded step for
// the rest. A key moved from one group to the other has to move in decode as well, or a sidecar
// written here might not read back.
QJsonValue JsonCodec<ProjectSidecar>::encode(const ProjectSidecar &s)
{
    ObjectWriter w;
    w.setOptional(key("originalAudioVolume"), s.originalAudioVolume)
        .setOptional(key("voiceTrackVolume"), s.voiceTrackVolume)
        .set(key("version"), s.version)
        .set(key("exportKind"), s.exportKind)
        .set(key("sourceVideo"), s.sourceVideo)
        .set(key("duration"), s.duration)
        .set(key("trimStart"), s.trimStart)
        .set(key("trimEnd"), s.trimEnd)
        .set(key("background"), s.background)
        .setOptional(key("backgroundImageFile"), s.backgroundImageFile)
        .setOptional(key("automaticZoomsSuppressed"), s.automaticZoomsSuppressed)
        .setOptional(key("cropRect"), s.cropRect)
        .setOptional(key("cursorTrackFile"), s.cursorTrackFile)
        .setOptional(key("showCursorRing"), s.showCursorRing)
        .setOptional(key("cursorRingStyle"), s.cursorRingStyle)
        .setOptional(key("drawsSyntheticCursor"), s.drawsSyntheticCursor)
        .setOptional(key("cursorVisualStyle"), s.cursorVisualStyle)
        .setOptional(key("cursorClickAnimationStyle"), s.cursorClickAnimationStyle)
        .setOptional(key("cursorIconSymbol"), s.cursorIconSymbol)
        .setOptional(key("showAnnotations"), s.showAnnotations)
        .setOptional(key("annotations"), s.annotations)
        .setOptional(key("cursorInteractions"), s.cursorInteractions)
        .set(key("zooms"), s.zooms)
        .set(key("mutes"), s.mutes)
        .set(key("voiceClips"), s.voiceClips)
        .set(key("videoOverlays"), s.videoOverlays)
        .setOptional(key("clips"), s.clips)
        .setOptional(key("showCaptions"), s.showCaptions)
        .setOptional(key("captions"), s.captions)
        .setOptional(key("showWindowChrome"), s.showWindowChrome)
        .setOptional(key("chromeStyle"), s.chromeStyle)
        .setOptional(key("windowTitle"), s.windowTitle)
        .setOptional(key("recordingFrame"), s.recordingFrame)
        .setOptional(key("exportAspect"), s.exportAspect);
    // The chain is interrupted because the date must be converted first, and that may only happen
    // when there is one: dereferencing an empty optional is undefined. The key is passed twice,
    // once as the name to write and once as the path an EncodeError reports for an invalid date.
    if (s.lastAppliedRemoteUpdatedAt)
        w.setRaw(key("lastAppliedRemoteUpdatedAt"),
            library::encodeReferenceDate(*s.lastAppliedRemoteUpdatedAt, key("lastAppliedRemoteUpdatedAt")));
    w.setOptional(key("zoomReactiveFaceCam"), s.zoomReactiveFaceCam)
        .setOptional(key("zoomReactiveFaceCamScale"), s.zoomReactiveFaceCamScale)
        .setOptional(key("cursorStyleOverrides"), s.cursorStyleOverrides)
        .setOptional(key("cursorMotionBlur"), s.cursorMotionBlur)
        .setOptional(key("speedRamps"), s.speedRamps)
        .setOptional(key("cursorClickSounds"), s.cursorClickSounds)
        .setOptional(key("cursorClickSoundVolume"), s.cursorClickSoundVolume)
        .setOptional(key("inset"), s.inset)
        .setOptional(key("cornerRadius"), s.cornerRadius)
        .setOptional(key("cameraSmoothing"), s.cameraSmoothing)
        .setOptional(key("backgroundMusicFile"), s.backgroundMusicFile)
        .setOptional(key("backgroundMusicVolume"), s.backgroundMusicVolume)
        .setOptional(key("audioEnhancementActive"), s.audioEnhancementActive)
        .setOptional(key("audioEnhancementSettings"), s.audioEnhancementSettings)
        .setOptional(key("cutRegions"), s.cutRegions);
    return w.object();
}

} // namespace ombrix::json
