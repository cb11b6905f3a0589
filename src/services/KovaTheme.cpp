/*
 * Holds the theme's colours in one fixed table and decides which half of it applies. A colour
 * request passes through currentAppearance(), which takes the process-wide override first and the
 * desktop's window colour second, and then reads one table row. Override changes and, while no
 * override is set, palette changes of the application all end in the notifier's single signal. The
 * palette watch is set up in the first call of appearanceNotifier(), so the QGuiApplication must
 * exist before that call.
 */
#include "services/KovaTheme.h"

#include <QEvent>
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

ColorPair both(QColor value)
{
    return { value, value };
}

// Rows are found by position, so their order must match the enumerators of Color; swapping two
// rows still compiles but exchanges their colours. A new enumerator needs a row at the same place
// and a larger array size, here and on the table itself.
const std::array<ColorPair, 19> &palette()
{
    static const std::array<ColorPair, 19> colors = { {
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
        { rgb(0.45, 0.30, 0.72), rgb(0.70, 0.58, 0.98) }, // violet
    } };
    return colors;
}

// -1 none, 0 light, 1 dark
std::atomic<int> g_override { -1 };

// Passes the desktop's palette changes on while no appearance is forced.
class PaletteWatcher final : public QObject {
public:
    // The notifier is also the QObject parent, so m_notifier stays valid for as long as the
    // watcher lives.
    explicit PaletteWatcher(AppearanceNotifier *notifier)
        : QObject(notifier)
        , m_notifier(notifier)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter on the application object sees events for other objects too, so only the one
        // addressed to the application counts. A forced appearance does not depend on the desktop,
        // so nothing is announced then.
        if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange
            && g_override.load() < 0)
            Q_EMIT m_notifier->appearanceChanged();
        return false;
    }

private:
    AppearanceNotifier *m_notifier;
};

} // namespace

const ColorPair &pair(Color color)
{
    // The enumerator's number is the row index: windowBackground is 0 and violet, the last, is 18.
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
    // Read once, so that both tests below work on the same value.
    const int forced = g_override.load();
    if (forced >= 0)
        return forced == 1 ? Appearance::Dark : Appearance::Light;
    // Without a GUI application there is no palette to ask, and light is the answer.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return Appearance::Light;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255. The theme's own window backgrounds come to about 222 for light
    // and 15 for dark, well to either side of 128.
    return window.lightness() < 128 ? Appearance::Dark : Appearance::Light;
}

std::optional<Appearance> appearanceOverride()
{
    const int forced = g_override.load();
    if (forced < 0)
        return std::nullopt;
    return forced == 1 ? Appearance::Dark : Appearance::Light;
}

QPalette widgetPalette(Appearance a)
{
    QPalette p;
    const auto set = [&](QPalette::ColorRole role, Color c) { p.setColor(role, resolve(c, a)); };
    set(QPalette::Window, Color::windowBackground);
    set(QPalette::WindowText, Color::textPrimary);
    set(QPalette::Base, Color::surfaceRaised);
    set(QPalette::AlternateBase, Color::paneBackground);
    set(QPalette::Text, Color::textPrimary);
    set(QPalette::Button, Color::fillStrong);
    set(QPalette::ButtonText, Color::textPrimary);
    set(QPalette::ToolTipBase, Color::surfaceRaised);
    set(QPalette::ToolTipText, Color::textPrimary);
    set(QPalette::PlaceholderText, Color::textTertiary);
    set(QPalette::Highlight, Color::blue);
    p.setColor(QPalette::HighlightedText, Qt::white);
    set(QPalette::Link, Color::blue);
    // Setting a role without a group sets it for all groups, so the disabled text colours must
    // come after the calls above or they would be overwritten.
    const QColor disabled = resolve(Color::textTertiary, a);
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, disabled);
    const bool dark = a == Appearance::Dark;
    // These bevel shades have no row in the table. In both appearances they go from Light, the
    // brightest, down to Shadow.
    p.setColor(QPalette::Light, dark ? QColor(90, 86, 76) : Qt::white);
    p.setColor(QPalette::Midlight, dark ? QColor(64, 61, 54) : QColor(235, 233, 226));
    p.setColor(QPalette::Mid, dark ? QColor(48, 46, 40) : QColor(190, 188, 180));
    p.setColor(QPalette::Dark, dark ? QColor(20, 19, 15) : QColor(150, 148, 140));
    p.setColor(QPalette::Shadow, Qt::black);
    return p;
}

void setAppearanceOverride(std::optional<Appearance> appearance)
{
    const int value = appearance ? (*appearance == Appearance::Dark ? 1 : 0) : -1;
    // The exchange stores the new value before the signal goes out, so slots that ask for a colour
    // already get the new one. Setting the same override again is silent, but going from none to
    // Light signals even on a light desktop.
    if (g_override.exchange(value) != value)
        Q_EMIT appearanceNotifier().appearanceChanged();
}

AppearanceNotifier &appearanceNotifier()
{
    static AppearanceNotifier *notifier = [] {
        auto *created = new AppearanceNotifier; // lives until the process ends
        // With no override the surfaces follow the desktop's palette.
        if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            gui->installEventFilter(new PaletteWatcher(created));
        return created;
    }();
    return *notifier;
}

} // namespace ombrix::app::KovaTheme
