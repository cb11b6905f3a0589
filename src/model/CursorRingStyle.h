#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace ombrix::model {

inline constexpr double kCursorRingPresetSize = 30;

// The colour and diameter of the pointer's highlight ring (the colour is also the
// disc of the icon look). A ring style is stored by its preset name: every style
// that is none of the red, blue, green, purple and white presets is "amber".
// Equality: the colours as QColor compares them (same spec and components) and the
// sizes exactly.
struct CursorRingStyle {
    QColor color;
    double size = kCursorRingPresetSize; // diameter in the drawing view's coordinates

    // The six presets, built once and shared; all of size 30.
    static const CursorRingStyle &amber();
    static const CursorRingStyle &red();
    static const CursorRingStyle &blue();
    static const CursorRingStyle &green();
    static const CursorRingStyle &purple();
    static const CursorRingStyle &white();

    // The preset a stored name denotes: the name lowercased (not trimmed) must be one
    // of "amber", "red", "blue", "green", "purple", "white". No name, or any other
    // name, gives nothing.
    static std::optional<CursorRingStyle> named(const std::optional<QString> &name);
    // The name under which a style is stored.
    static QString presetName(const CursorRingStyle &style);

    friend bool operator==(const CursorRingStyle &a, const CursorRingStyle &b)
    {
        return a.color == b.color && a.size == b.size;
    }
};

} // namespace ombrix::model
