#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>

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
    violet,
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
// Changing the override tells the surfaces through appearanceNotifier().
void setAppearanceOverride(std::optional<Appearance> appearance);
std::optional<Appearance> appearanceOverride();

// A widget palette in the theme's colours, for windows whose appearance is forced.
QPalette widgetPalette(Appearance appearance);

// Announces that the appearance override changed, or, with no override, that the
// desktop's palette changed, so that surfaces already on screen re-read their
// colours and repaint (the palette itself stays as built).
class AppearanceNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void appearanceChanged();
};
AppearanceNotifier &appearanceNotifier();

} // namespace KovaTheme
} // namespace ombrix::app
