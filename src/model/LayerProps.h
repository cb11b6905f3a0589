#pragma once

#include "foundation/Json.h"

#include <QRectF>
#include <QString>

#include <array>
#include <optional>
#include <tuple>

namespace ombrix::model {

// The properties of a composition layer. Each is present with a value or absent; only
// present ones are written, so the record with nothing present is the empty object.
// The resolver reads timeRangeStart, timeRangeEnd and time; everything else passes
// through resolution unchanged. Equality compares every property (doubles
// numerically, rectangles exactly, absent equal only to absent).
struct LayerProps {
    std::optional<QRectF> normalizedFrame; // fractions of the canvas
    std::optional<double> cornerRadius;
    std::optional<bool> mirrored;
    std::optional<double> rotationRadians;
    std::optional<QRectF> sourceCropRect; // fractions of the source picture
    std::optional<QString> borderStyle;
    std::optional<float> volume;
    std::optional<QString> label;
    std::optional<double> timeRangeStart; // start of a zoom or mute layer's range, seconds
    std::optional<double> timeRangeEnd; // end of that range, seconds
    std::optional<double> scale;
    std::optional<double> focusX;
    std::optional<double> focusY;
    std::optional<bool> followCursor;
    std::optional<double> easeSpeed;
    std::optional<double> time; // the instant of an annotation layer, seconds
    std::optional<double> cx;
    std::optional<double> cy;
    std::optional<QString> color;
    std::optional<QString> cursorVisualStyle;
    std::optional<QString> cursorClickAnimationStyle;
    std::optional<QString> cursorIconSymbol;
    std::optional<bool> showCursorRing;
    std::optional<QString> cursorRingStyle;

    // The JSON keys, in the order of tied().
    static constexpr std::array<const char *, 24> kKeys { "normalizedFrame", "cornerRadius", "mirrored",
        "rotationRadians", "sourceCropRect", "borderStyle", "volume", "label", "timeRangeStart", "timeRangeEnd",
        "scale", "focusX", "focusY", "followCursor", "easeSpeed", "time", "cx", "cy", "color", "cursorVisualStyle",
        "cursorClickAnimationStyle", "cursorIconSymbol", "showCursorRing", "cursorRingStyle" };

    auto tied() const
    {
        return std::tie(normalizedFrame, cornerRadius, mirrored, rotationRadians, sourceCropRect, borderStyle, volume,
            label, timeRangeStart, timeRangeEnd, scale, focusX, focusY, followCursor, easeSpeed, time, cx, cy, color,
            cursorVisualStyle, cursorClickAnimationStyle, cursorIconSymbol, showCursorRing, cursorRingStyle);
    }
    auto tied()
    {
        return std::tie(normalizedFrame, cornerRadius, mirrored, rotationRadians, sourceCropRect, borderStyle, volume,
            label, timeRangeStart, timeRangeEnd, scale, focusX, focusY, followCursor, easeSpeed, time, cx, cy, color,
            cursorVisualStyle, cursorClickAnimationStyle, cursorIconSymbol, showCursorRing, cursorRingStyle);
    }

    bool isEmpty() const;

    friend bool operator==(const LayerProps &a, const LayerProps &b);
};

size_t qHash(const LayerProps &props, size_t seed = 0) noexcept;

} // namespace ombrix::model

namespace ombrix::json {
// Present properties under their own names; absent and null read as absent. `volume`
// is written as the shortest decimal of its single-precision value (0.8, not
// 0.800000011920929), which reads back as the same float.
template <> struct JsonCodec<model::LayerProps> {
    static model::LayerProps decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const model::LayerProps &props);
};
} // namespace ombrix::json
