#pragma once

#include "api/TeamRecords.h"

#include <QList>
#include <QString>

#include <optional>

// What the workspace section of the settings window shows, from the session and the
// team store's values.
namespace ombrix::settings::workspace {

// "Personal workspace" for the personal team, else its name.
QString teamDisplayName(const api::KovaTeam &team);
// "Personal", "Owner", "Admin", else "Creator" (roles compared exactly).
QString roleBadgeText(const api::KovaTeam &team);

// The section's rows, top to bottom, for one state of the stores.
struct WorkspaceLayout {
    enum class Body {
        none, // no current team
        personalCaption, // "Private recording storage for this account."
        sharing, // the "Sharing" group of owners and admins
        teamCaption, // "<name> workspace"
    };
    bool signedIn = false;
    // The role badge beside the title; none without a current team.
    std::optional<QString> badge;
    bool showsCurrentRow = false;
    // Two teams or more: the switcher; else the current team's name (none without one).
    bool showsSwitcher = false;
    std::optional<QString> currentName;
    Body body = Body::none;
    QString caption; // personalCaption and teamCaption
    bool showsLibrary = false;
    bool showsTokenRow = false;
};
WorkspaceLayout workspaceLayout(bool signedIn, const QList<api::KovaTeam> &teams,
    const std::optional<api::KovaTeam> &currentTeam, bool canManageCurrentTeam);

// The badge beside "Sharing": "<n> pending" for one pending invitation or more.
std::optional<QString> pendingInvitesBadge(const std::optional<api::KovaTeamUsage> &usage);
// "Creators: <n>" and "Pending invites: <n>".
QString creatorsText(const api::KovaTeamUsage &usage);
QString pendingInvitesText(const api::KovaTeamUsage &usage);

} // namespace ombrix::settings::workspace
