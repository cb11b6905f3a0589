#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace ombrix::settings {

// The pages of the permissions walkthrough, in their order. A step is named outside by
// its raw value ("screen", "accessibility", "microphone", "camera", "startup",
// "sharing"): a permission link names the page it wants, the main window opens one.
enum class PermissionsWalkthroughStep { screen, accessibility, microphone, camera, startup, sharing };

namespace PermissionsWalkthroughSteps {

const QList<PermissionsWalkthroughStep> &allCases();
QString rawValue(PermissionsWalkthroughStep step);
// An exact, case-sensitive match of a raw value; anything else is no step (the caller
// picks the fallback).
std::optional<PermissionsWalkthroughStep> fromRawValue(const QString &raw);
// The raw value doubles as the identity in lists.
inline QString id(PermissionsWalkthroughStep step)
{
    return rawValue(step);
}
QString title(PermissionsWalkthroughStep step);
QString shortTitle(PermissionsWalkthroughStep step);
// The step's symbol image, by the symbol names the views draw.
QString symbolName(PermissionsWalkthroughStep step);

} // namespace PermissionsWalkthroughSteps

} // namespace ombrix::settings
