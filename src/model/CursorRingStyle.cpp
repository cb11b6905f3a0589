/*
 * Holds the six ring presets and translates between them and their stored names. Each preset is a
 * function-local static, built on first use and handed out by reference, so named() copies from
 * the same objects that presetName() compares against. The two directions are not exact inverses:
 * presetName() has an answer for every style, named() only for known names.
 */
#include "model/CursorRingStyle.h"

namespace ombrix::model {

namespace {
CursorRingStyle srgbPreset(float red, float green, float blue)
{
    return { QColor::fromRgbF(red, green, blue, 1.0f), kCursorRingPresetSize };
}
} // namespace

const CursorRingStyle &CursorRingStyle::amber()
{
    static const CursorRingStyle style = srgbPreset(1.0f, 0.78f, 0.2f);
    return style;
}

const CursorRingStyle &CursorRingStyle::red()
{
    static const CursorRingStyle style = srgbPreset(0.95f, 0.32f, 0.3f);
    return style;
}

const CursorRingStyle &CursorRingStyle::blue()
{
    static const CursorRingStyle style = srgbPreset(0.28f, 0.62f, 0.96f);
    return style;
}

const CursorRingStyle &CursorRingStyle::green()
{
    static const CursorRingStyle style = srgbPreset(0.3f, 0.74f, 0.5f);
    return style;
}

const CursorRingStyle &CursorRingStyle::purple()
{
    static const CursorRingStyle style = srgbPreset(0.62f, 0.42f, 0.92f);
    return style;
}

const CursorRingStyle &CursorRingStyle::white()
{
    static const CursorRingStyle style { QColor(Qt::white), kCursorRingPresetSize };
    return style;
}

std::optional<CursorRingStyle> CursorRingStyle::named(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    // Only letter case is forgiven: "Red" finds the red preset, " red" finds nothing.
    const QString lowered = name->toLower();
    if (lowered == QLatin1String("amber"))
        return amber();
    if (lowered == QLatin1String("red"))
        return red();
    if (lowered == QLatin1String("blue"))
        return blue();
    if (lowered == QLatin1String("green"))
        return green();
    if (lowered == QLatin1String("purple"))
        return purple();
    if (lowered == QLatin1String("white"))
        return white();
    return std::nullopt;
}

// Equality includes the size, so the red colour at size 40 is stored as "amber" and reads back
// through named() as the amber preset at size 30. Amber needs no test of its own because it is the
// fallback.
QString CursorRingStyle::presetName(const CursorRingStyle &style)
{
    if (style == red())
        return QStringLiteral("red");
    if (style == blue())
        return QStringLiteral("blue");
    if (style == green())
        return QStringLiteral("green");
    if (style == purple())
        return QStringLiteral("purple");
    if (style == white())
        return QStringLiteral("white");
    return QStringLiteral("amber");
}

} // namespace ombrix::model
