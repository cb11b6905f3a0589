/*
 * Turns the sidecar's list entries into JSON objects and back, and supplies the comparison and
 * hashing that the compiler cannot generate for them. Each decoder wraps the value in an
 * ObjectReader together with its path, then pulls members out by key; each encoder chains the same
 * keys through an ObjectWriter. The two halves of a codec must therefore agree on key spelling and
 * on which members are optional. Nothing here fills in defaults: an absent member stays absent in
 * the record, so it is left out again when the record is written. The functions share no state.
 */
#include "library/ProjectSidecarEntries.h"

#include "foundation/Geometry.h"

namespace ombrix::library {

namespace {

// Compares rectangles exactly. The == of std::optional would fall back on QRectF's own ==, which
// is approximate and would treat slightly different crops as the same.
bool sameOptionalRect(const std::optional<QRectF> &a, const std::optional<QRectF> &b)
{
    // Once this check has passed, both are present or both are absent, so testing `a` alone below
    // is enough before dereferencing the two.
    if (a.has_value() != b.has_value())
        return false;
    return !a || exactlyEqual(*a, *b);
}

// 0 and -0 hash alike.
double hashable(double value)
{
    // 0.0 == -0.0 holds although their bits differ, and equal entries must hash equally; either
    // zero leaves here as 0.0, any other value unchanged.
    return value == 0 ? 0.0 : value;
}

// Mixes an optional id into the seed. The presence flag is hashed beside the value, so an absent
// id and a present null UUID give different input, just as equality tells them apart.
size_t hashId(const std::optional<QUuid> &id, size_t seed)
{
    return qHashMulti(seed, id.has_value(), id.value_or(QUuid()));
}

} // namespace

// Written out because a defaulted operator would compare the two rectangles approximately. A
// member added to the struct must be added here by hand, or overlays differing only in it will
// compare equal.
bool operator==(const SidecarVideoOverlay &a, const SidecarVideoOverlay &b)
{
    return a.startTime == b.startTime && a.duration == b.duration && a.file == b.file
        && exactlyEqual(a.normalizedFrame, b.normalizedFrame) && a.sourceStart == b.sourceStart
        && a.cornerRadius == b.cornerRadius && a.volume == b.volume && a.label == b.label && a.mediaKind == b.mediaKind
        && a.mirrored == b.mirrored && a.rotationRadians == b.rotationRadians
        && sameOptionalRect(a.sourceCropRect, b.sourceCropRect) && a.borderStyle == b.borderStyle && a.lane == b.lane
        && a.backgroundBlur == b.backgroundBlur && a.autoFrameFaceCam == b.autoFrameFaceCam;
}

size_t qHash(const SidecarCursorStyleOverride &entry, size_t seed) noexcept
{
    // The id's hash becomes the seed for the remaining members, so both steps contribute to the
    // result.
    seed = hashId(entry.id, seed);
    // Only members that equality compares may go in here, otherwise equal entries could hash
    // differently. Each optional string is passed as flag plus text: an absent symbol gives false
    // with an empty string, a present but empty one gives true with the same string.
    return qHashMulti(seed, hashable(entry.startTime), hashable(entry.endTime), entry.visualStyle,
        entry.iconSymbol.has_value(), entry.iconSymbol.value_or(QString()), entry.ringStyleName.has_value(),
        entry.ringStyleName.value_or(QString()));
}

// Follows the same scheme as the cursor override: id first, then the numbers with their zeros
// normalised, so ramps starting at 0 and -0 with all else equal land in the same bucket.
size_t qHash(const SidecarSpeedRampPayload &entry, size_t seed) noexcept
{
    seed = hashId(entry.id, seed);
    return qHashMulti(seed, hashable(entry.start), hashable(entry.end), hashable(entry.speed));
}

} // namespace ombrix::library

namespace ombrix::json {

using namespace library;

namespace {
inline QString key(const char *name)
{
    return QString::fromLatin1(name);
}
} // namespace

SidecarZoom JsonCodec<SidecarZoom>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    SidecarZoom e;
    e.start = r.required<double>(key("start"));
    e.end = r.required<double>(key("end"));
    e.scale = r.required<double>(key("scale"));
    e.focusX = r.required<double>(key("focusX"));
    e.focusY = r.required<double>(key("focusY"));
    e.followCursor = r.required<bool>(key("followCursor"));
    // Left empty when missing instead of being set to kDefaultEaseSpeed, which keeps "not stored"
    // distinguishable from a stored 0.5.
    e.easeSpeed = r.optional<double>(key("easeSpeed"));
    return e;
}

QJsonValue JsonCodec<SidecarZoom>::encode(const SidecarZoom &e)
{
    return ObjectWriter()
        .set(key("start"), e.start)
        .set(key("end"), e.end)
        .set(key("scale"), e.scale)
        .set(key("focusX"), e.focusX)
        .set(key("focusY"), e.focusY)
        .set(key("followCursor"), e.followCursor)
        .setOptional(key("easeSpeed"), e.easeSpeed);
}

SidecarRange JsonCodec<SidecarRange>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // Braced initialisers are evaluated left to right and fill the members in declaration order.
    // Both are doubles, so swapping them, here or in the struct, would compile and silently
    // reverse every span.
    return { r.required<double>(key("start")), r.required<double>(key("end")) };
}

QJsonValue JsonCodec<SidecarRange>::encode(const SidecarRange &e)
{
    return ObjectWriter().set(key("start"), e.start).set(key("end"), e.end);
}

// File references are taken as plain text; no path is resolved or opened at this point.
SidecarVoiceClip JsonCodec<SidecarVoiceClip>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    SidecarVoiceClip e;
    e.startTime = r.required<double>(key("startTime"));
    e.duration = r.required<double>(key("duration"));
    e.file = r.required<QString>(key("file"));
    e.sourceStart = r.optional<double>(key("sourceStart"));
    e.volume = r.required<float>(key("volume"));
    e.label = r.required<QString>(key("label"));
    e.script = r.optional<QString>(key("script"));
    e.scriptFile = r.optional<QString>(key("scriptFile"));
    e.originalFile = r.optional<QString>(key("originalFile"));
    return e;
}

QJsonValue JsonCodec<SidecarVoiceClip>::encode(const SidecarVoiceClip &e)
{
    return ObjectWriter()
        .set(key("startTime"), e.startTime)
        .set(key("duration"), e.duration)
        .set(key("file"), e.file)
        .setOptional(key("sourceStart"), e.sourceStart)
        .set(key("volume"), e.volume)
        .set(key("label"), e.label)
        .setOptional(key("script"), e.script)
        .setOptional(key("scriptFile"), e.scriptFile)
        .setOptional(key("originalFile"), e.originalFile);
}

SidecarVideoOverlay JsonCodec<SidecarVideoOverlay>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    SidecarVideoOverlay e;
    e.startTime = r.required<double>(key("startTime"));
    e.duration = r.required<double>(key("duration"));
    e.file = r.required<QString>(key("file"));
    // Travels as origin and size, not as two corners: [[0.7, 0.6], [0.25, 0.3]] is a frame
    // reaching from 0.7 to 0.95 across and from 0.6 to 0.9 down.
    e.normalizedFrame = r.required<QRectF>(key("normalizedFrame"));
    e.sourceStart = r.optional<double>(key("sourceStart"));
    e.cornerRadius = r.required<double>(key("cornerRadius"));
    e.volume = r.required<float>(key("volume"));
    e.label = r.required<QString>(key("label"));
    // Decoded into the enum itself, so an unknown kind fails the entry, whereas a missing one is
    // accepted and stays empty.
    e.mediaKind = r.optional<model::VideoOverlayClip::MediaKind>(key("mediaKind"));
    // Absence means mirrored, so code using this must not treat an empty value as false.
    e.mirrored = r.optional<bool>(key("mirrored"));
    e.rotationRadians = r.optional<double>(key("rotationRadians"));
    e.sourceCropRect = r.optional<QRectF>(key("sourceCropRect"));
    e.borderStyle = r.optional<model::VideoOverlayClip::BorderStyle>(key("borderStyle"));
    e.lane = r.optional<int>(key("lane"));
    e.backgroundBlur = r.optional<double>(key("backgroundBlur"));
    e.autoFrameFaceCam = r.optional<bool>(key("autoFrameFaceCam"));
    return e;
}

QJsonValue JsonCodec<SidecarVideoOverlay>::encode(const SidecarVideoOverlay &e)
{
    return ObjectWriter()
        .set(key("startTime"), e.startTime)
        .set(key("duration"), e.duration)
        .set(key("file"), e.file)
        .set(key("normalizedFrame"), e.normalizedFrame)
        .setOptional(key("sourceStart"), e.sourceStart)
        .set(key("cornerRadius"), e.cornerRadius)
        .set(key("volume"), e.volume)
        .set(key("label"), e.label)
        .setOptional(key("mediaKind"), e.mediaKind)
        .setOptional(key("mirrored"), e.mirrored)
        .setOptional(key("rotationRadians"), e.rotationRadians)
        .setOptional(key("sourceCropRect"), e.sourceCropRect)
        .setOptional(key("borderStyle"), e.borderStyle)
        .setOptional(key("lane"), e.lane)
        .setOptional(key("backgroundBlur"), e.backgroundBlur)
        .setOptional(key("autoFrameFaceCam"), e.autoFrameFaceCam);
}

// With sourceStart 4, sourceEnd 10 and headOffset 2, the record describes two empty seconds
// followed by the source from second 4 to second 10.
SidecarTimelineClip JsonCodec<SidecarTimelineClip>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    SidecarTimelineClip e;
    e.sourceFile = r.required<QString>(key("sourceFile"));
    e.sourceStart = r.required<double>(key("sourceStart"));
    e.sourceEnd = r.required<double>(key("sourceEnd"));
    e.headOffset = r.optional<double>(key("headOffset"));
    return e;
}

QJsonValue JsonCodec<SidecarTimelineClip>::encode(const SidecarTimelineClip &e)
{
    return ObjectWriter()
        .set(key("sourceFile"), e.sourceFile)
        .set(key("sourceStart"), e.sourceStart)
        .set(key("sourceEnd"), e.sourceEnd)
        .setOptional(key("headOffset"), e.headOffset);
}

SidecarCaption JsonCodec<SidecarCaption>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // Relies on the member order start, end, text, as the range decoder does on its own.
    return { r.required<double>(key("start")), r.required<double>(key("end")), r.required<QString>(key("text")) };
}

QJsonValue JsonCodec<SidecarCaption>::encode(const SidecarCaption &e)
{
    return ObjectWriter().set(key("start"), e.start).set(key("end"), e.end).set(key("text"), e.text);
}

SidecarAnnotation JsonCodec<SidecarAnnotation>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    SidecarAnnotation e;
    e.id = r.optional<QUuid>(key("id"));
    e.time = r.required<double>(key("time"));
    e.cx = r.required<double>(key("cx"));
    e.cy = r.required<double>(key("cy"));
    e.label = r.required<QString>(key("label"));
    // Strict, unlike `animationStyle` below: an unknown colour fails the entry, while any text is
    // accepted as an animation style and judged later by the reader.
    e.color = r.optional<model::AnnotationColor>(key("color"));
    e.enabled = r.optional<bool>(key("enabled"));
    e.animationStyle = r.optional<QString>(key("animationStyle"));
    e.clickSoundEnabled = r.optional<bool>(key("clickSoundEnabled"));
    return e;
}

QJsonValue JsonCodec<SidecarAnnotation>::encode(const SidecarAnnotation &e)
{
    return ObjectWriter()
        .setOptional(key("id"), e.id)
        .set(key("time"), e.time)
        .set(key("cx"), e.cx)
        .set(key("cy"), e.cy)
        .set(key("label"), e.label)
        .setOptional(key("color"), e.color)
        .setOptional(key("enabled"), e.enabled)
        .setOptional(key("animationStyle"), e.animationStyle)
        .setOptional(key("clickSoundEnabled"), e.clickSoundEnabled);
}

SidecarCursorInteraction JsonCodec<SidecarCursorInteraction>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    SidecarCursorInteraction e;
    e.id = r.optional<QUuid>(key("id"));
    // Kept as text so that an unfamiliar gesture still decodes; only the reader drops that one
    // entry, and the rest of the document survives.
    e.kind = r.required<QString>(key("kind"));
    e.startTime = r.required<double>(key("startTime"));
    e.endTime = r.required<double>(key("endTime"));
    e.startX = r.required<double>(key("startX"));
    e.startY = r.required<double>(key("startY"));
    e.endX = r.required<double>(key("endX"));
    e.endY = r.required<double>(key("endY"));
    return e;
}

QJsonValue JsonCodec<SidecarCursorInteraction>::encode(const SidecarCursorInteraction &e)
{
    return ObjectWriter()
        .setOptional(key("id"), e.id)
        .set(key("kind"), e.kind)
        .set(key("startTime"), e.startTime)
        .set(key("endTime"), e.endTime)
        .set(key("startX"), e.startX)
        .set(key("startY"), e.startY)
        .set(key("endX"), e.endX)
        .set(key("endY"), e.endY);
}

SidecarCursorStyleOverride JsonCodec<SidecarCursorStyleOverride>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    SidecarCursorStyleOverride e;
    e.id = r.optional<QUuid>(key("id"));
    e.startTime = r.required<double>(key("startTime"));
    e.endTime = r.required<double>(key("endTime"));
    e.visualStyle = r.required<QString>(key("visualStyle"));
    // Absent and empty text remain different values here, which both equality and the hash depend
    // on.
    e.iconSymbol = r.optional<QString>(key("iconSymbol"));
    e.ringStyleName = r.optional<QString>(key("ringStyleName"));
    return e;
}

QJsonValue JsonCodec<SidecarCursorStyleOverride>::encode(const SidecarCursorStyleOverride &e)
{
    return ObjectWriter()
        .setOptional(key("id"), e.id)
        .set(key("startTime"), e.startTime)
        .set(key("endTime"), e.endTime)
        .set(key("visualStyle"), e.visualStyle)
        .setOptional(key("iconSymbol"), e.iconSymbol)
        .setOptional(key("ringStyleName"), e.ringStyleName);
}

// Checks form, not meaning: the order of start and end and the size of `speed` are passed on as
// they were stored.
SidecarSpeedRampPayload JsonCodec<SidecarSpeedRampPayload>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    SidecarSpeedRampPayload e;
    e.id = r.optional<QUuid>(key("id"));
    e.start = r.required<double>(key("start"));
    e.end = r.required<double>(key("end"));
    e.speed = r.required<double>(key("speed"));
    return e;
}

QJsonValue JsonCodec<SidecarSpeedRampPayload>::encode(const SidecarSpeedRampPayload &e)
{
    // An absent id is omitted, not replaced by a fresh one. Since a missing id equals only a
    // missing id, inventing one here would make a ramp differ from itself after being written and
    // read back.
    return ObjectWriter()
        .setOptional(key("id"), e.id)
        .set(key("start"), e.start)
        .set(key("end"), e.end)
        .set(key("speed"), e.speed);
}

} // namespace ombrix::json
