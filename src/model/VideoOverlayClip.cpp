/*
 * Implements the value semantics of overlay clips and the JSON form of their border styles.
 * Equality and hashing follow the same rules: rectangles count by their exact coordinates, and a
 * border's colour counts only for the colored kind. The codec goes through one name table indexed
 * by the border kind, in both directions. Background blur is clamped once, when make() builds a
 * clip; comparing, hashing and sorting take the fields as they are.
 */
#include "model/VideoOverlayClip.h"

#include "foundation/Geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ombrix::model {

namespace {

using BorderKind = VideoOverlayClip::BorderStyle::Kind;

// Indexed by the numeric value of Kind, so the names must stay in the enumeration's order;
// decoding casts an index back to a Kind.
constexpr std::array<const char *, 6> kBorderCaseNames { "none", "thinWhite", "thickWhite", "colored", "softShadow",
    "glowRing" };

bool sameCrop(const std::optional<QRectF> &a, const std::optional<QRectF> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Presence already matches here, so an absent first crop means both are absent and neither is
    // dereferenced.
    return !a || exactlyEqual(*a, *b);
}

size_t hashRect(const QRectF &rect, size_t seed)
{
    return qHashMulti(seed, rect.x(), rect.y(), rect.width(), rect.height());
}

} // namespace

// Works on its own copy of the list. Stability keeps list order within a lane: clips a, b, c on
// lanes 1, 0, 1 come out as b, a, c.
QList<VideoOverlayClip> sortOverlaysByLane(QList<VideoOverlayClip> overlays)
{
    std::stable_sort(overlays.begin(), overlays.end(),
        [](const VideoOverlayClip &a, const VideoOverlayClip &b) { return a.lane < b.lane; });
    return overlays;
}

double clampedBackgroundBlur(double blur)
{
    // NaN needs its own test because it would pass through both std::min and the comparison below.
    // For example, 1.7 becomes 1 and -0.5 becomes 0.
    const double capped = std::isnan(blur) ? 1.0 : std::min(blur, 1.0);
    return capped < 0 ? 0 : capped;
}

// The duration parameter precedes sourceStart, the reverse of the field order; both are doubles,
// so swapped arguments compile silently.
VideoOverlayClip VideoOverlayClip::make(const QUuid &id, double startTime, double duration, double sourceStart,
    const QUrl &url, const QRectF &normalizedFrame, double cornerRadius, float volume, const QString &label,
    MediaKind mediaKind, bool mirrored, double rotationRadians, const std::optional<QRectF> &sourceCropRect,
    BorderStyle borderStyle, int lane, double backgroundBlur, bool autoFrameFaceCam)
{
    VideoOverlayClip clip;
    clip.id = id;
    clip.startTime = startTime;
    clip.sourceStart = sourceStart;
    clip.duration = duration;
    clip.url = url;
    clip.normalizedFrame = normalizedFrame;
    clip.cornerRadius = cornerRadius;
    clip.volume = volume;
    clip.label = label;
    clip.mediaKind = mediaKind;
    clip.mirrored = mirrored;
    clip.rotationRadians = rotationRadians;
    clip.sourceCropRect = sourceCropRect;
    clip.borderStyle = borderStyle;
    clip.lane = lane;
    clip.backgroundBlur = clampedBackgroundBlur(backgroundBlur);
    clip.autoFrameFaceCam = autoFrameFaceCam;
    return clip;
}

bool operator==(const VideoOverlayClip &a, const VideoOverlayClip &b)
{
    // Written out rather than defaulted because QRectF's own == is approximate: clips it called
    // equal could hash differently, since the hash takes exact coordinates. A new field must be
    // added here and, if hashed, in qHash() too.
    return a.id == b.id && a.startTime == b.startTime && a.sourceStart == b.sourceStart && a.duration == b.duration
        && a.url == b.url && exactlyEqual(a.normalizedFrame, b.normalizedFrame) && a.cornerRadius == b.cornerRadius
        && a.volume == b.volume && a.label == b.label && a.mediaKind == b.mediaKind && a.mirrored == b.mirrored
        && a.rotationRadians == b.rotationRadians && sameCrop(a.sourceCropRect, b.sourceCropRect)
        && a.borderStyle == b.borderStyle && a.lane == b.lane && a.backgroundBlur == b.backgroundBlur
        && a.autoFrameFaceCam == b.autoFrameFaceCam;
}

size_t qHash(const VideoOverlayClip::BorderStyle &style, size_t seed) noexcept
{
    seed = qHashMulti(seed, static_cast<int>(style.kind));
    // Equality ignores the colour of the other kinds, so hashing it for them would let equal
    // styles have different hashes.
    if (style.kind == BorderKind::colored)
        seed = qHashMulti(seed, style.color.red, style.color.green, style.color.blue, style.color.alpha);
    return seed;
}

size_t qHash(const VideoOverlayClip &clip, size_t seed) noexcept
{
    seed = qHashMulti(seed, clip.id, clip.startTime, clip.sourceStart, clip.duration, clip.url);
    seed = hashRect(clip.normalizedFrame, seed);
    // The crop's presence is mixed in as a flag, so an absent crop and a present all-zero
    // rectangle feed the hash differently.
    seed = qHashMulti(seed, clip.cornerRadius, clip.volume, clip.label, rawValue(clip.mediaKind), clip.mirrored,
        clip.rotationRadians, clip.sourceCropRect.has_value());
    if (clip.sourceCropRect)
        seed = hashRect(*clip.sourceCropRect, seed);
    return qHashMulti(seed, clip.borderStyle, clip.lane, clip.backgroundBlur, clip.autoFrameFaceCam);
}

} // namespace ombrix::model

namespace ombrix::json {

using model::VideoOverlayClip;

VideoOverlayClip::BorderStyle JsonCodec<VideoOverlayClip::BorderStyle>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // Counting the matches, rather than stopping at the first, is what rejects an object such as
    // {"none": {}, "glowRing": {}}. Members with other names are ignored. Once the count is known
    // to be 1, the index is certain to be set.
    std::optional<std::size_t> found;
    int count = 0;
    for (std::size_t i = 0; i < model::kBorderCaseNames.size(); ++i) {
        if (reader.contains(QString::fromLatin1(model::kBorderCaseNames[i]))) {
            found = i;
            ++count;
        }
    }
    if (count != 1)
        throw DecodeError(
            DecodeError::Kind::TypeMismatch, path, QStringLiteral("Invalid number of keys found, expected one."));
    const QString key = QString::fromLatin1(model::kBorderCaseNames[*found]);
    const QJsonValue member = reader.object().value(key);
    // The payload must be an object even for kinds without a colour: {"none": true} fails, while
    // anything inside the object of such a kind is ignored.
    if (!member.isObject())
        throw DecodeError::typeMismatch(reader.pathOf(key), QStringLiteral("a dictionary"));
    const auto kind = static_cast<VideoOverlayClip::BorderStyle::Kind>(*found);
    if (kind != VideoOverlayClip::BorderStyle::Kind::colored)
        return { kind, {} };
    const ObjectReader components(member, reader.pathOf(key));
    return VideoOverlayClip::BorderStyle::colored(components.required<double>(QStringLiteral("red")),
        components.required<double>(QStringLiteral("green")), components.required<double>(QStringLiteral("blue")),
        components.required<double>(QStringLiteral("alpha")));
}

QJsonValue JsonCodec<VideoOverlayClip::BorderStyle>::encode(const VideoOverlayClip::BorderStyle &style)
{
    // Stays empty for kinds without a colour, giving {"none": {}}; a colour left in such a style
    // is not written, which equality would not notice either.
    QJsonObject payload;
    if (style.kind == VideoOverlayClip::BorderStyle::Kind::colored) {
        payload = ObjectWriter()
                      .set(QStringLiteral("red"), style.color.red)
                      .set(QStringLiteral("green"), style.color.green)
                      .set(QStringLiteral("blue"), style.color.blue)
                      .set(QStringLiteral("alpha"), style.color.alpha)
                      .object();
    }
    const auto index = static_cast<std::size_t>(style.kind);
    // The checked at() throws std::out_of_range for a kind outside the table instead of reading
    // past its end.
    return QJsonObject { { QString::fromLatin1(model::kBorderCaseNames.at(index)), payload } };
}

} // namespace ombrix::json
