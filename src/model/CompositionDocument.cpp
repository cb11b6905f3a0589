/*
 * Builds, compares, hashes, saves and loads the layered description of a take. A document starts
 * from a clip list as one screen asset and one layer that refers to it by id, with a segment for
 * each clip. Saving goes through the JSON codecs below, which nest: document, then assets and
 * layers, then placement, then segments. A field added to one of these types has to be carried
 * through its hash and both directions of its codec, and through the hand-written asset equality.
 */
#include "model/CompositionDocument.h"

#include "foundation/FileUtil.h"
#include "foundation/Geometry.h"

namespace ombrix::model {

// Written out by hand because `QSizeF`'s own == is a fuzzy comparison, while the other fields
// compare exactly.
bool operator==(const Asset &a, const Asset &b)
{
    // Presence is compared first, so `b.pixelSize` is dereferenced only when both sides hold a
    // size.
    const bool samePixelSize = a.pixelSize.has_value() == b.pixelSize.has_value()
        && (!a.pixelSize || exactlyEqual(*a.pixelSize, *b.pixelSize));
    return a.id == b.id && a.kind == b.kind && a.fileRef == b.fileRef && a.origin == b.origin
        && a.captureStart == b.captureStart && a.intrinsicDuration == b.intrinsicDuration && samePixelSize
        && a.sampleRate == b.sampleRate;
}

// Fresh ids are made for the asset and the layer on each call, so two documents built from the
// same arguments do not compare equal. Clip ids and source file names are not carried over; the
// segments all draw on the single asset named by `fileRef`.
CompositionDocument CompositionDocument::singleRecording(const QList<Clip> &clips, const QString &fileRef,
    const QUuid &recordingID, double sourceDuration, double trimStart, double trimEnd)
{
    Asset asset;
    asset.id = QUuid::createUuid();
    asset.kind = AssetKind::screen;
    asset.fileRef = fileRef;
    asset.origin = AssetOrigin::captured;
    asset.captureStart = 0;
    asset.intrinsicDuration = sourceDuration;

    Layer layer;
    layer.id = QUuid::createUuid();
    layer.kind = LayerKind::screen;
    // This id is the only link between the layer and its file, so it must be taken after
    // `asset.id` is set.
    layer.assetRef = asset.id;
    layer.z = 0;
    layer.enabled = true;
    if (clips.isEmpty()) {
        // A take without clips is treated as uncut: one segment from 0 to the full source
        // duration, with no gap before it.
        layer.placement.segments.append(Segment { 0, sourceDuration, 0 });
    } else {
        layer.placement.segments.reserve(clips.size());
        for (const Clip &clip : clips) {
            // Negative and NaN offsets both become 0. Clips 0..5 and 10..14 with head offsets 0
            // and 2 give the segments {0, 5, 0} and {10, 14, 2}.
            const double head = clip.headOffset >= 0 ? clip.headOffset : 0;
            layer.placement.segments.append(Segment { clip.sourceStart, clip.sourceEnd, head });
        }
    }

    CompositionDocument document;
    document.schemaVersion = 1;
    document.version = 1;
    document.recordingID = recordingID;
    document.assets = { asset };
    document.layers = { layer };
    // The trim is only recorded here; the segments above are not shortened by it.
    document.trimStart = trimStart;
    document.trimEnd = trimEnd;
    return document;
}

QByteArray CompositionDocument::encoded() const
{
    json::EncodeOptions options;
    options.pretty = true;
    return json::encode(json::encodeValue(*this), options);
}

// Saves the encoded document with read and write access for the owner alone. A failed write is
// reported as `CompositionWriteError` with the path and the reason given by the file helper, while
// an encoding error passes through unchanged.
void CompositionDocument::write(const QString &filePath) const
{
    const QByteArray bytes = encoded(); // throws before anything touches the disk
    QString reason;
    if (!files::writeAtomically(filePath, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &reason))
        throw CompositionWriteError(filePath, reason);
}

// The base class is initialised before the members, so the message reads `reason` before it is
// moved from. Moving it earlier would leave the message without its cause.
CompositionWriteError::CompositionWriteError(QString path, QString reason)
    : Error(QStringLiteral("The composition document couldn't be saved. (%1)").arg(reason))
    , m_path(std::move(path))
    , m_reason(std::move(reason))
{
}

// The hashes below follow one rule: values that compare equal must hash equal, so a hash may draw
// only on fields that equality also compares.
size_t qHash(const Segment &segment, size_t seed) noexcept
{
    return qHashMulti(seed, segment.sourceStart, segment.sourceEnd, segment.headOffset);
}

size_t qHash(const TimePlacement &placement, size_t seed) noexcept
{
    // The range hash depends on order, so the same segments arranged differently normally hash
    // differently, in line with list equality.
    return qHashRange(placement.segments.cbegin(), placement.segments.cend(), seed);
}

size_t qHash(const Asset &asset, size_t seed) noexcept
{
    // Whether an optional is present is mixed in separately from its value, so an absent one still
    // contributes and is normally told apart from a present zero. Enumerations are hashed through
    // their raw names.
    seed = qHashMulti(seed, asset.id, rawValue(asset.kind), asset.fileRef, rawValue(asset.origin), asset.captureStart,
        asset.intrinsicDuration, asset.pixelSize.has_value());
    if (asset.pixelSize)
        seed = qHashMulti(seed, asset.pixelSize->width(), asset.pixelSize->height());
    seed = qHashMulti(seed, asset.sampleRate.has_value());
    return asset.sampleRate ? qHashMulti(seed, *asset.sampleRate) : seed;
}

size_t qHash(const Layer &layer, size_t seed) noexcept
{
    // The asset reference follows the same scheme, with presence first and then the id when there
    // is one.
    seed = qHashMulti(seed, layer.id, rawValue(layer.kind), layer.assetRef.has_value());
    if (layer.assetRef)
        seed = qHashMulti(seed, *layer.assetRef);
    return qHashMulti(seed, layer.placement, layer.z, layer.enabled, layer.props);
}

// Feeds each result in as the seed of the next step, so assets, layers and trim all affect the
// final value.
size_t qHash(const CompositionDocument &document, size_t seed) noexcept
{
    seed = qHashMulti(seed, document.schemaVersion, document.version, document.recordingID);
    seed = qHashRange(document.assets.cbegin(), document.assets.cend(), seed);
    seed = qHashRange(document.layers.cbegin(), document.layers.cend(), seed);
    return qHashMulti(seed, document.trimStart, document.trimEnd);
}

} // namespace ombrix::model

namespace ombrix::json {

using namespace model;

// Unlike a clip, a segment must have its "headOffset" key, and the value is kept as read without
// clamping.
Segment JsonCodec<Segment>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    Segment segment;
    segment.sourceStart = reader.required<double>(QStringLiteral("sourceStart"));
    segment.sourceEnd = reader.required<double>(QStringLiteral("sourceEnd"));
    segment.headOffset = reader.required<double>(QStringLiteral("headOffset"));
    return segment;
}

QJsonValue JsonCodec<Segment>::encode(const Segment &segment)
{
    return ObjectWriter()
        .set(QStringLiteral("sourceStart"), segment.sourceStart)
        .set(QStringLiteral("sourceEnd"), segment.sourceEnd)
        .set(QStringLiteral("headOffset"), segment.headOffset)
        .object();
}

// The placement is an object with a single "segments" key, not a bare list, so the key has to stay
// in both directions.
TimePlacement JsonCodec<TimePlacement>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    return TimePlacement { reader.required<QList<Segment>>(QStringLiteral("segments")) };
}

QJsonValue JsonCodec<TimePlacement>::encode(const TimePlacement &placement)
{
    return ObjectWriter().set(QStringLiteral("segments"), placement.segments).object();
}

Asset JsonCodec<Asset>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    Asset asset;
    asset.id = reader.required<QUuid>(QStringLiteral("id"));
    asset.kind = reader.required<AssetKind>(QStringLiteral("kind"));
    asset.fileRef = reader.required<QString>(QStringLiteral("fileRef"));
    asset.origin = reader.required<AssetOrigin>(QStringLiteral("origin"));
    asset.captureStart = reader.required<double>(QStringLiteral("captureStart"));
    asset.intrinsicDuration = reader.required<double>(QStringLiteral("intrinsicDuration"));
    // Pixel size and sample rate are the two fields an asset may lack; they are read with
    // `optional` and written with `setOptional`, and the two calls must stay paired.
    asset.pixelSize = reader.optional<QSizeF>(QStringLiteral("pixelSize"));
    asset.sampleRate = reader.optional<double>(QStringLiteral("sampleRate"));
    return asset;
}

QJsonValue JsonCodec<Asset>::encode(const Asset &asset)
{
    return ObjectWriter()
        .set(QStringLiteral("id"), asset.id)
        .set(QStringLiteral("kind"), asset.kind)
        .set(QStringLiteral("fileRef"), asset.fileRef)
        .set(QStringLiteral("origin"), asset.origin)
        .set(QStringLiteral("captureStart"), asset.captureStart)
        .set(QStringLiteral("intrinsicDuration"), asset.intrinsicDuration)
        .setOptional(QStringLiteral("pixelSize"), asset.pixelSize)
        .setOptional(QStringLiteral("sampleRate"), asset.sampleRate)
        .object();
}

// The asset reference is read as a plain id and is not looked up here, since a layer is decoded
// without sight of the document's assets.
Layer JsonCodec<Layer>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    Layer layer;
    layer.id = reader.required<QUuid>(QStringLiteral("id"));
    layer.kind = reader.required<LayerKind>(QStringLiteral("kind"));
    layer.assetRef = reader.optional<QUuid>(QStringLiteral("assetRef"));
    layer.placement = reader.required<TimePlacement>(QStringLiteral("placement"));
    layer.z = reader.required<int>(QStringLiteral("z"));
    layer.enabled = reader.required<bool>(QStringLiteral("enabled"));
    layer.props = reader.required<LayerProps>(QStringLiteral("props"));
    return layer;
}

QJsonValue JsonCodec<Layer>::encode(const Layer &layer)
{
    return ObjectWriter()
        .set(QStringLiteral("id"), layer.id)
        .set(QStringLiteral("kind"), layer.kind)
        .setOptional(QStringLiteral("assetRef"), layer.assetRef)
        .set(QStringLiteral("placement"), layer.placement)
        .set(QStringLiteral("z"), layer.z)
        .set(QStringLiteral("enabled"), layer.enabled)
        .set(QStringLiteral("props"), layer.props)
        .object();
}

// Both version numbers are read into the document as plain integers, and no step of the decoding
// depends on them.
CompositionDocument JsonCodec<CompositionDocument>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    CompositionDocument document;
    document.schemaVersion = reader.required<int>(QStringLiteral("schemaVersion"));
    document.version = reader.required<int>(QStringLiteral("version"));
    document.recordingID = reader.required<QUuid>(QStringLiteral("recordingID"));
    document.assets = reader.required<QList<Asset>>(QStringLiteral("assets"));
    document.layers = reader.required<QList<Layer>>(QStringLiteral("layers"));
    document.trimStart = reader.required<double>(QStringLiteral("trimStart"));
    document.trimEnd = reader.required<double>(QStringLiteral("trimEnd"));
    return document;
}

// The lists are encoded element by element through the codecs above, and their order is kept,
// which matters because document equality and hashing depend on it.
QJsonValue JsonCodec<CompositionDocument>::encode(const CompositionDocument &document)
{
    return ObjectWriter()
        .set(QStringLiteral("schemaVersion"), document.schemaVersion)
        .set(QStringLiteral("version"), document.version)
        .set(QStringLiteral("recordingID"), document.recordingID)
        .set(QStringLiteral("assets"), document.assets)
        .set(QStringLiteral("layers"), document.layers)
        .set(QStringLiteral("trimStart"), document.trimStart)
        .set(QStringLiteral("trimEnd"), document.trimEnd)
        .object();
}

} // namespace ombrix::json
