#pragma once

#include "foundation/Json.h"
#include "model/CursorRingStyle.h"
#include "model/CursorVisualStyle.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace ombrix::model {

// A stretch of timeline time, closed at both ends, in which another pointer look,
// icon and ring apply than the take's own. A list of overrides has no order or
// overlap rules of its own: where several cover a time, the latest in the list wins.
struct CursorStyleOverride {
    QUuid id;
    double startTime = 0;
    double endTime = 0;
    CursorVisualStyle visualStyle = CursorVisualStyle::pointer;
    QString iconSymbol; // the symbol drawn by the icon look inside the span
    std::optional<QString> ringStyleName; // a ring preset name; absent = the take's ring

    // The checked initializer: stores everything as given (times and ring name are not
    // checked) except the icon symbol, which goes through sanitizedCursorIconSymbol().
    static CursorStyleOverride make(const QUuid &id, double startTime, double endTime, CursorVisualStyle visualStyle,
        const QString &iconSymbol, const std::optional<QString> &ringStyleName);

    bool covers(double time) const { return startTime <= time && time <= endTime; }

    friend bool operator==(const CursorStyleOverride &, const CursorStyleOverride &) = default;
};

inline size_t qHash(const CursorStyleOverride &o, size_t seed = 0) noexcept
{
    return qHashMulti(seed, o.id, o.startTime, o.endTime, rawValue(o.visualStyle), o.iconSymbol,
        o.ringStyleName.has_value(), o.ringStyleName.value_or(QString()));
}

// What the pointer looks like at one timeline time.
struct CursorLook {
    CursorVisualStyle visualStyle = CursorVisualStyle::ring;
    QString iconSymbol;
    CursorRingStyle ringStyle;

    friend bool operator==(const CursorLook &, const CursorLook &) = default;
};

// The last override in the list that covers `time`, or nothing.
std::optional<CursorStyleOverride> overrideAt(const QList<CursorStyleOverride> &overrides, double time);

// The look at `time`: the covering override's look and icon symbol, with the ring of
// its ring style name when that names a preset and the take's ring otherwise (never
// the ring of an overlapped override); the take's own look where none covers.
CursorLook cursorLookAt(const QList<CursorStyleOverride> &overrides, double time, const CursorLook &takeLook);

} // namespace ombrix::model

namespace ombrix::json {
// {"id", "startTime", "endTime", "visualStyle", "iconSymbol", "ringStyleName"};
// "ringStyleName" is left out when absent and optional when reading, the other five
// are required. Decoding keeps "iconSymbol" as written (no sanitizing).
template <> struct JsonCodec<model::CursorStyleOverride> {
    static model::CursorStyleOverride decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const model::CursorStyleOverride &style);
};
} // namespace ombrix::json
