/*
 * Works out which pointer look applies at a timeline time and converts style overrides to and from
 * JSON. cursorLookAt() asks overrideAt() for the one override that applies and then fills the ring
 * from the take's look where the override names no preset. Overrides are never merged with each
 * other, so list order alone settles overlaps.
 */
#include "model/CursorStyleOverride.h"

#include "model/CursorIconSymbol.h"

namespace ombrix::model {

CursorStyleOverride CursorStyleOverride::make(const QUuid &id, double startTime, double endTime,
    CursorVisualStyle visualStyle, const QString &iconSymbol, const std::optional<QString> &ringStyleName)
{
    return { id, startTime, endTime, visualStyle, sanitizedCursorIconSymbol(iconSymbol), ringStyleName };
}

std::optional<CursorStyleOverride> overrideAt(const QList<CursorStyleOverride> &overrides, double time)
{
    // Walking backwards makes the first hit the latest entry. With spans 0 to 10 and then 5 to 8,
    // time 6 gives the second and time 9 the first.
    for (auto it = overrides.crbegin(); it != overrides.crend(); ++it) {
        if (it->covers(time))
            return *it;
    }
    return std::nullopt;
}

CursorLook cursorLookAt(const QList<CursorStyleOverride> &overrides, double time, const CursorLook &takeLook)
{
    const std::optional<CursorStyleOverride> applying = overrideAt(overrides, time);
    if (!applying)
        return takeLook;
    // An absent name and an unknown one end the same way, since named() gives nothing for both.
    // The icon symbol is passed on as stored.
    return { applying->visualStyle, applying->iconSymbol,
        CursorRingStyle::named(applying->ringStyleName).value_or(takeLook.ringStyle) };
}

} // namespace ombrix::model

namespace ombrix::json {

model::CursorStyleOverride JsonCodec<model::CursorStyleOverride>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    model::CursorStyleOverride style;
    style.id = reader.required<QUuid>(QStringLiteral("id"));
    style.startTime = reader.required<double>(QStringLiteral("startTime"));
    style.endTime = reader.required<double>(QStringLiteral("endTime"));
    style.visualStyle = reader.required<model::CursorVisualStyle>(QStringLiteral("visualStyle"));
    style.iconSymbol = reader.required<QString>(QStringLiteral("iconSymbol"));
    // An absent ring name stays absent, which keeps the take's ring in force.
    style.ringStyleName = reader.optional<QString>(QStringLiteral("ringStyleName"));
    return style;
}

QJsonValue JsonCodec<model::CursorStyleOverride>::encode(const model::CursorStyleOverride &style)
{
    return ObjectWriter()
        .set(QStringLiteral("id"), style.id)
        .set(QStringLiteral("startTime"), style.startTime)
        .set(QStringLiteral("endTime"), style.endTime)
        .set(QStringLiteral("visualStyle"), style.visualStyle)
        .set(QStringLiteral("iconSymbol"), style.iconSymbol)
        .setOptional(QStringLiteral("ringStyleName"), style.ringStyleName)
        .object();
}

} // namespace ombrix::json
