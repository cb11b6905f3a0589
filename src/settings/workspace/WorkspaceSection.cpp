/*
 * Decides which rows, badge and captions the workspace section shows for a sign-in state, its
 * teams and their usage. workspaceLayout() gathers the choices in one value with help from
 * roleBadgeText() and teamDisplayName(); the last functions only word the usage counts.
 */
#include "settings/workspace/WorkspaceSection.h"

namespace ombrix::settings::workspace {

QString teamDisplayName(const api::KovaTeam &team)
{
    // An absent flag counts as not personal, here and in the functions below.
    return team.isPersonal.value_or(false) ? QStringLiteral("Personal workspace") : team.name;
}

QString roleBadgeText(const api::KovaTeam &team)
{
    // Tested before the role, so the owner of a personal workspace reads "Personal", not "Owner".
    if (team.isPersonal.value_or(false))
        return QStringLiteral("Personal");
    if (team.role == QStringLiteral("owner"))
        return QStringLiteral("Owner");
    if (team.role == QStringLiteral("admin"))
        return QStringLiteral("Admin");
    return QStringLiteral("Creator");
}

WorkspaceLayout workspaceLayout(bool signedIn, const QList<api::KovaTeam> &teams,
    const std::optional<api::KovaTeam> &currentTeam, bool canManageCurrentTeam)
{
    WorkspaceLayout layout;
    layout.signedIn = signedIn;
    // Set before the signed-out return, so a current team gives a badge even then.
    if (currentTeam)
        layout.badge = roleBadgeText(*currentTeam);
    if (!signedIn)
        return layout;
    layout.showsCurrentRow = !teams.isEmpty();
    layout.showsSwitcher = teams.size() >= 2;
    // The name is filled only when no switcher is shown, that is with fewer than two teams.
    if (currentTeam && !layout.showsSwitcher)
        layout.currentName = teamDisplayName(*currentTeam);
    const bool personal = currentTeam && currentTeam->isPersonal.value_or(false);
    // Personal comes first, so it never gets the sharing body, even when canManageCurrentTeam is
    // true.
    if (personal) {
        layout.body = WorkspaceLayout::Body::personalCaption;
        layout.caption = QStringLiteral("Private recording storage for this account.");
    } else if (canManageCurrentTeam) {
        layout.body = WorkspaceLayout::Body::sharing;
    } else if (currentTeam) {
        layout.body = WorkspaceLayout::Body::teamCaption;
        layout.caption = currentTeam->name + QStringLiteral(" workspace");
    }
    layout.showsLibrary = !personal;
    layout.showsTokenRow = true;
    return layout;
}

std::optional<QString> pendingInvitesBadge(const std::optional<api::KovaTeamUsage> &usage)
{
    // Absent usage and a count of zero or less both give no badge.
    if (!usage || usage->pendingInvites < 1)
        return std::nullopt;
    return QString::number(usage->pendingInvites) + QStringLiteral(" pending");
}

QString creatorsText(const api::KovaTeamUsage &usage)
{
    return QStringLiteral("Creators: ") + QString::number(usage.members);
}

QString pendingInvitesText(const api::KovaTeamUsage &usage)
{
    return QStringLiteral("Pending invites: ") + QString::number(usage.pendingInvites);
}

} // namespace ombrix::settings::workspace
