/*
 * Holds the palette as one fixed table of light and dark values and picks from it by colour name
 * and appearance. The appearance comes from an atomic override when one is set, otherwise from the
 * lightness of the system palette's window colour, read again on each call. Changing the override
 * emits a signal, so views that keep resolved colours know to ask again.
 */
#include "app/KovaTheme.h"

#include <QGuiApplication>
#include <QPalette>

#include <array>
#include <atomic>

namespace ombrix::app::KovaTheme {

namespace {

QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// For colours that look the same in both appearances.
ColorPair both(QColor value)
{
    return { value, value };
}

const std::array<ColorPair, 18> &palette()
{
    // Rows are found by position, so they must stay in the order of the Color enum and the array
    // size must match it. A row added or moved on one side only shifts the colours after it.
    static const std::array<ColorPair, 18> colors = { {
        { rgb(0.882, 0.878, 0.859), rgb(0.078, 0.071, 0.043) }, // windowBackground
        { rgb(0.941, 0.937, 0.918), rgb(0.106, 0.098, 0.075) }, // paneBackground
        { rgb(0.969, 0.969, 0.957), rgb(0.125, 0.118, 0.094) }, // surfaceRaised
        { rgb(0.922, 0.918, 0.898), rgb(0.149, 0.141, 0.118) }, // glassFill
        { rgb(0.902, 0.898, 0.878), rgb(0.169, 0.161, 0.137) }, // fillStrong
        { rgb(0.992, 0.988, 0.984), rgb(0.075, 0.072, 0.062) }, // buttonBackground
        { rgb(0.055, 0.055, 0.062), rgb(0.915, 0.922, 0.935) }, // ink
        { rgb(0.149, 0.145, 0.118), rgb(0.929, 0.925, 0.925) }, // textPrimary
        { rgb(0.231, 0.227, 0.200), rgb(0.843, 0.839, 0.835) }, // textSecondary
        { rgb(0.651, 0.635, 0.616), rgb(0.588, 0.584, 0.573) }, // textTertiary
        { rgb(0, 0, 0, 0.075), rgb(1, 1, 1, 0.08) }, // hairline
        { rgb(0, 0, 0, 0.12), rgb(1, 1, 1, 0.13) }, // border
        { rgb(0.78, 0.24, 0.20), rgb(0.98, 0.43, 0.38) }, // red
        { rgb(0.19, 0.48, 0.40), rgb(0.37, 0.78, 0.64) }, // green
        { rgb(0.21, 0.34, 0.62), rgb(0.45, 0.62, 0.98) }, // blue
        both(rgb(0.961, 0.306, 0.0)), // orange
        both(rgb(0.78, 0.34, 0.34)), // solidRed
        both(rgb(0.30, 0.74, 0.50)), // solidGreen
    } };
    return colors;
}

// -1 none, 0 light, 1 dark
std::atomic<int> g_override { -1 };

} // namespace

const ColorPair &pair(Color color)
{
    // The enum value is the index: ink is 6, the seventh row. There is no range check, so only
    // declared enumerators may be passed.
    return palette()[static_cast<size_t>(color)];
}

QColor resolve(Color color, Appearance appearance)
{
    const ColorPair &p = pair(color);
    return appearance == Appearance::Dark ? p.dark : p.light;
}

QColor color(Color c)
{
    return resolve(c, currentAppearance());
}

Appearance currentAppearance()
{
    const int forced = g_override.load();
    if (forced >= 0)
        return forced == 1 ? Appearance::Dark : Appearance::Light;
    // Without a GUI application there is no palette to consult, so the answer is Light.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return Appearance::Light;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255: a window of grey 30 gives Dark, one of grey 240 gives Light,
    // and 128 itself is Light.
    return window.lightness() < 128 ? Appearance::Dark : Appearance::Light;
}

void setAppearanceOverride(std::optional<Appearance> appearance)
{
    const int value = appearance ? (*appearance == Appearance::Dark ? 1 : 0) : -1;
    // The exchange stores the new value and returns the old one, so setting the same override
    // twice signals once. Going from none to Dark signals even if the system palette was dark
    // already.
    if (g_override.exchange(value) != value)
        Q_EMIT appearanceNotifier().appearanceChanged();
}

AppearanceNotifier &appearanceNotifier()
{
    static AppearanceNotifier *notifier = new AppearanceNotifier; // lives until the process ends
    return *notifier;
}

} // namespace ombrix::app::KovaTheme
