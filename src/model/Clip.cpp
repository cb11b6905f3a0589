/*
 * Reads and writes one clip as a JSON object, mending only the head offset on the way in.
 */
#include "model/Clip.h"

namespace ombrix::json {

model::Clip JsonCodec<model::Clip>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    model::Clip clip;
    clip.id = reader.required<QUuid>(QStringLiteral("id"));
    clip.sourceFile = reader.required<QString>(QStringLiteral("sourceFile"));
    clip.sourceStart = reader.required<double>(QStringLiteral("sourceStart"));
    clip.sourceEnd = reader.required<double>(QStringLiteral("sourceEnd"));
    const double headOffset = reader.value<double>(QStringLiteral("headOffset"), 0);
    // The test is written as >= 0 so that NaN fails it as well: -0.5 and NaN both become 0, while
    // 1.5 is kept. The source range is stored unchecked, since `length()` copes with an inverted
    // one.
    clip.headOffset = headOffset >= 0 ? headOffset : 0;
    return clip;
}

QJsonValue JsonCodec<model::Clip>::encode(const model::Clip &clip)
{
    return ObjectWriter()
        .set(QStringLiteral("id"), clip.id)
        .set(QStringLiteral("sourceFile"), clip.sourceFile)
        .set(QStringLiteral("sourceStart"), clip.sourceStart)
        .set(QStringLiteral("sourceEnd"), clip.sourceEnd)
        .set(QStringLiteral("headOffset"), clip.headOffset)
        .object();
}

} // namespace ombrix::json
