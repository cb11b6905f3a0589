/*
 * Turns a background style into the label the picker shows, through one switch with a fixed string
 * for each enumerator.
 */
#include "model/BackgroundStyle.h"

namespace ombrix::model {

// Labels are for display and may differ from the raw names used in JSON: `sequoiaOrange` is stored
// under that name but shown as "Sequoia", and `win11Blue` is shown as "Flow".
QString displayName(BackgroundStyle style)
{
    switch (style) {
    case BackgroundStyle::none:
        return QStringLiteral("None");
    case BackgroundStyle::bone:
        return QStringLiteral("Bone");
    case BackgroundStyle::chalk:
        return QStringLiteral("Chalk");
    case BackgroundStyle::obsidian:
        return QStringLiteral("Obsidian");
    case BackgroundStyle::sequoiaOrange:
        return QStringLiteral("Sequoia");
    case BackgroundStyle::sequoiaTeal:
        return QStringLiteral("Teal");
    case BackgroundStyle::sonomaPurple:
        return QStringLiteral("Sonoma");
    case BackgroundStyle::sonomaGreen:
        return QStringLiteral("Forest");
    case BackgroundStyle::venturaBlue:
        return QStringLiteral("Ventura");
    case BackgroundStyle::venturaRed:
        return QStringLiteral("Ember");
    case BackgroundStyle::montereyPurple:
        return QStringLiteral("Monterey");
    case BackgroundStyle::bigSurOrange:
        return QStringLiteral("Big Sur");
    case BackgroundStyle::win11Blue:
        return QStringLiteral("Flow");
    case BackgroundStyle::win11Purple:
        return QStringLiteral("Aurora");
    case BackgroundStyle::customImage:
        return QStringLiteral("Custom");
    }
    // Reached only for a value outside the enumerators, which gets a null string. Leaving out a
    // `default` label lets compilers warn when a new style has no case.
    return {};
}

} // namespace ombrix::model
