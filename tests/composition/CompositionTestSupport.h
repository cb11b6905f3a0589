/*
 * Builds the small documents, layers, assets and clips that the composition tests start from.
 * Layers and clips get a new random id on each call, whereas fixedId gives the same id for the
 * same number, so it suits references and exact text. Nothing here checks that the parts fit
 * together, so a test can name an asset that is not in the document.
 */
#pragma once

#include "model/CompositionDocument.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <limits>
#include <optional>

namespace ombrix::model::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

inline QUuid fixedId(int n)
{
    // Pads n with zeros to the last 12 digits, so 10 gives an id that ends in 000000000010; n must
    // not be negative.
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

inline Clip clip(double sourceStart, double sourceEnd, double headOffset = 0, const char *file = "screen.mp4")
{
    return Clip { QUuid::createUuid(), QString::fromLatin1(file), sourceStart, sourceEnd, headOffset };
}

inline Asset asset(const QUuid &id, double intrinsicDuration, AssetKind kind = AssetKind::screen)
{
    Asset a;
    a.id = id;
    a.kind = kind;
    a.fileRef = QStringLiteral("screen.mp4");
    a.origin = AssetOrigin::captured;
    a.intrinsicDuration = intrinsicDuration;
    return a;
}

inline Layer contentLayer(LayerKind kind, const std::optional<QUuid> &assetRef, const QList<Segment> &segments,
    bool enabled = true, int z = 0)
{
    Layer layer;
    layer.id = QUuid::createUuid();
    layer.kind = kind;
    layer.assetRef = assetRef;
    layer.placement.segments = segments;
    layer.z = z;
    layer.enabled = enabled;
    return layer;
}

inline Layer modifierLayer(LayerKind kind, const LayerProps &props)
{
    Layer layer = contentLayer(kind, std::nullopt, {});
    layer.props = props;
    return layer;
}

inline CompositionDocument document(
    const QList<Asset> &assets, const QList<Layer> &layers, double trimStart = 0, double trimEnd = 0)
{
    CompositionDocument doc;
    doc.recordingID = fixedId(1);
    doc.assets = assets;
    doc.layers = layers;
    doc.trimStart = trimStart;
    doc.trimEnd = trimEnd;
    return doc;
}

} // namespace ombrix::model::test
