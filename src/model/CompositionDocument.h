#pragma once

#include "foundation/Error.h"
#include "foundation/Json.h"
#include "model/AssetKind.h"
#include "model/Clip.h"
#include "model/LayerKind.h"
#include "model/LayerProps.h"
#include "model/ResolvedComposition.h"

#include <QHashFunctions>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <optional>

// The unified layer document of one take ("composition.json"): the media it draws
// on (assets) and, per layer, which stretches of its asset lie where on the
// timeline. In this system it is always derived from the main lane's clips
// (singleRecording) and saved beside the take's video; nothing reads it back, and
// the decoding below is what any reader of the file follows.
//
// Times are seconds; every record is a plain value, equal and hashed over every
// field (doubles numerically, so NaN never compares equal; sizes exactly).
namespace ombrix::model {

// The user-defaults switch of the unified layer model: when true, the editor's save
// runs the composition audit and writes "composition.json". Absent means false.
inline constexpr char kUnifiedLayerModelEnabledKey[] = "ombrix.composition.unifiedLayerModelEnabled";
// The file name of the document in the take's folder.
inline constexpr char kCompositionFileName[] = "composition.json";

// One stretch of the layer's asset placed on the timeline after headOffset seconds
// of empty time (the resolver counts a negative or NaN head as 0). Unlike a Clip, all
// three keys are required in JSON.
struct Segment {
    double sourceStart = 0;
    double sourceEnd = 0;
    double headOffset = 0;

    friend bool operator==(const Segment &, const Segment &) = default;
};

// Where a layer's stretches lie on the timeline, in timeline order.
struct TimePlacement {
    QList<Segment> segments;

    friend bool operator==(const TimePlacement &, const TimePlacement &) = default;
};

struct Asset {
    QUuid id;
    AssetKind kind = AssetKind::screen;
    QString fileRef; // media file name, resolved against the take's folder by its users
    AssetOrigin origin = AssetOrigin::captured;
    double captureStart = 0;
    double intrinsicDuration = 0; // the resolver clips every segment of the asset to it
    std::optional<QSizeF> pixelSize;
    std::optional<double> sampleRate;

    friend bool operator==(const Asset &a, const Asset &b);
};

struct Layer {
    QUuid id;
    LayerKind kind = LayerKind::screen;
    std::optional<QUuid> assetRef; // absent for a layer without media
    TimePlacement placement;
    int z = 0;
    bool enabled = true;
    LayerProps props;

    friend bool operator==(const Layer &, const Layer &) = default;
};

struct CompositionDocument {
    int schemaVersion = 1;
    int version = 1;
    QUuid recordingID;
    QList<Asset> assets;
    QList<Layer> layers; // document order
    double trimStart = 0;
    double trimEnd = 0; // 0 or less: the end of the timeline

    // The main lane of one take as a document with exactly one screen asset (fileRef,
    // intrinsicDuration = sourceDuration, "captured") and one enabled screen layer on
    // it: one segment per clip in clip order with the clip's in- and out-point and its
    // head offset floored at 0 (NaN gives 0); without clips one segment covering the
    // whole source. The clips' ids and files are not used. Trims are stored as given
    // (the resolver clamps them). Asset and layer get new random ids on every call.
    static CompositionDocument singleRecording(const QList<Clip> &clips, const QString &fileRef,
        const QUuid &recordingID, double sourceDuration, double trimStart, double trimEnd);

    // Resolution: a pure function of the document that never fails. Every layer is
    // resolved, disabled ones too, in document order; see ResolvedComposition.
    ResolvedComposition resolve() const;
    // The smallest extent among the enabled content layers that have an assetRef
    // (matching an asset or not) and at least one segment; +infinity when none does.
    double timelineCap() const;
    // The layer's length on the timeline before any cap: the sum of each segment's
    // head plus its length clipped to the end of the layer's asset.
    double layerExtent(const Layer &layer) const;
    // The layer's spans under `cap`; none for the modifier kinds.
    QList<ResolvedLayer::Span> layerSpans(const Layer &layer, double cap) const;

    // Encodes the document pretty-printed with sorted keys and replaces `filePath`
    // atomically; the folder must exist. Throws json::EncodeError when a number is not
    // finite and CompositionWriteError when the file system refuses; in both cases the
    // previous file stays whole.
    void write(const QString &filePath) const;
    // The bytes write() puts on disk. Throws json::EncodeError.
    QByteArray encoded() const;

    friend bool operator==(const CompositionDocument &, const CompositionDocument &) = default;
};

// A failed write of "composition.json": the file system's reason, with the path.
class CompositionWriteError : public Error {
public:
    CompositionWriteError(QString path, QString reason);
    QString path() const { return m_path; }
    QString reason() const { return m_reason; }

private:
    QString m_path;
    QString m_reason;
};

size_t qHash(const Segment &segment, size_t seed = 0) noexcept;
size_t qHash(const TimePlacement &placement, size_t seed = 0) noexcept;
size_t qHash(const Asset &asset, size_t seed = 0) noexcept;
size_t qHash(const Layer &layer, size_t seed = 0) noexcept;
size_t qHash(const CompositionDocument &document, size_t seed = 0) noexcept;

} // namespace ombrix::model

namespace ombrix::json {
// Field names are the keys. Optional fields (assetRef, pixelSize, sampleRate) are left
// out when absent and read missing or null as absent; every other key is required
// with its type, an unknown enumeration string is the decoder's data-corrupted error,
// and unknown keys are ignored.
template <> struct JsonCodec<model::Segment> {
    static model::Segment decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const model::Segment &segment);
};
template <> struct JsonCodec<model::TimePlacement> {
    static model::TimePlacement decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const model::TimePlacement &placement);
};
template <> struct JsonCodec<model::Asset> {
    static model::Asset decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const model::Asset &asset);
};
template <> struct JsonCodec<model::Layer> {
    static model::Layer decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const model::Layer &layer);
};
template <> struct JsonCodec<model::CompositionDocument> {
    static model::CompositionDocument decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const model::CompositionDocument &document);
};
} // namespace ombrix::json
