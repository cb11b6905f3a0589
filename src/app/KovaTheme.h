#pragma once

#include <QColor>

#include <optional>

namespace ombrix::app {

enum class Appearance { Light, Dark };

// The application's palette. Each colour has a light and a dark value, built once
// and shared; resolving for an appearance is a lookup. Other parts of the system
// that name colours by meaning (the toast's title colour, "theme blue") use these.
namespace KovaTheme {

enum class Color {
    windowBackground,
    paneBackground,
    surfaceRaised,
    glassFill,
    fillStrong,
    buttonBackground,
    ink,
    textPrimary,
    textSecondary,
    textTertiary,
    hairline,
    border,
    red,
    green,
    blue,
    orange,
    solidRed,
    solidGreen,
};

struct ColorPair {
    QColor light;
    QColor dark;
};

const ColorPair &pair(Color color);
QColor resolve(Color color, Appearance appearance);
// Resolves for the application's current appearance.
QColor color(Color color);

// The appearance the widgets draw with: the override when set (the appearance
// preference), otherwise the system palette's (a dark window colour means dark).
Appearance currentAppearance();
void setAppearanceOverride(std::optional<Appearance> appearance);

} // namespace KovaTheme
} // namespace ombrix::app
