/*
 * Keeps the fixed texts of the walkthrough steps in one table and answers each lookup from it. The
 * step's numeric value is the index into the table, while the way back from a stored string is a
 * search through the steps.
 */
#include "settings/PermissionsWalkthroughStep.h"

#include <array>

namespace ombrix::settings::PermissionsWalkthroughSteps {

namespace {

struct Row {
    const char *raw;
    const char *title;
    const char *shortTitle;
    const char *symbol;
};

// The rows must stand in the order of the enum's values, or a step would show another one's texts.
constexpr std::array<Row, 6> kRows { {
    { "screen", "Screen + Audio", "Screen", "rectangle.dashed.badge.record" },
    { "accessibility", "Accessibility", "Access", "cursorarrow.motionlines" },
    { "microphone", "Microphone", "Mic", "mic" },
    { "camera", "Face Camera", "Camera", "video" },
    { "startup", "Open at Login", "Login", "power" },
    { "sharing", "Sharing", "Share", "link" },
} };

const Row &row(PermissionsWalkthroughStep step)
{
    // at() checks the index, so a value beyond the table throws std::out_of_range.
    return kRows.at(static_cast<std::size_t>(step));
}

} // namespace

const QList<PermissionsWalkthroughStep> &allCases()
{
    static const QList<PermissionsWalkthroughStep> steps { PermissionsWalkthroughStep::screen,
        PermissionsWalkthroughStep::accessibility, PermissionsWalkthroughStep::microphone,
        PermissionsWalkthroughStep::camera, PermissionsWalkthroughStep::startup, PermissionsWalkthroughStep::sharing };
    return steps;
}

QString rawValue(PermissionsWalkthroughStep step)
{
    return QString::fromLatin1(row(step).raw);
}

// The comparison is exact and case-sensitive: "camera" finds its step, "Camera" gives none.
std::optional<PermissionsWalkthroughStep> fromRawValue(const QString &raw)
{
    for (PermissionsWalkthroughStep step : allCases()) {
        if (raw == QLatin1String(row(step).raw))
            return step;
    }
    return std::nullopt;
}

QString title(PermissionsWalkthroughStep step)
{
    return QString::fromUtf8(row(step).title);
}
QString shortTitle(PermissionsWalkthroughStep step)
{
    return QString::fromUtf8(row(step).shortTitle);
}
QString symbolName(PermissionsWalkthroughStep step)
{
    return QString::fromLatin1(row(step).symbol);
}

} // namespace ombrix::settings::PermissionsWalkthroughSteps
