/*
 * Converts a speed ramp to and from its JSON object without clamping, so a speed of 0 decodes as 0
 * and acts as 0.1 only through effectiveSpeed().
 */
#include "model/SpeedRamp.h"

namespace ombrix::json {

model::SpeedRamp JsonCodec<model::SpeedRamp>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // Fields are filled by position; start, end and speed are all doubles, so reordering them
    // would compile and swap values.
    return model::SpeedRamp { reader.required<QUuid>(QStringLiteral("id")),
        reader.required<double>(QStringLiteral("start")), reader.required<double>(QStringLiteral("end")),
        reader.required<double>(QStringLiteral("speed")) };
}

QJsonValue JsonCodec<model::SpeedRamp>::encode(const model::SpeedRamp &ramp)
{
    return ObjectWriter()
        .set(QStringLiteral("id"), ramp.id)
        .set(QStringLiteral("start"), ramp.start)
        .set(QStringLiteral("end"), ramp.end)
        .set(QStringLiteral("speed"), ramp.speed)
        .object();
}

} // namespace ombrix::json
