#pragma once

#include "account/LoadState.h"
#include "api/TeamRecords.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace ombrix::api {
class RemoteAPIClient;
}

namespace ombrix::account {

// The signed-in user's team workspaces and the data of the one in use: members,
// invitations, usage and the shared team library. It chooses the current team and
// remembers it across launches ("hollowpineCurrentTeamID" in the user defaults),
// loads each kind of data on request, creates invitations and forgets everything at
// sign-out. A reply that comes back for a team that is no longer current, or for a
// request made before the last reset(), is dropped, so one team's data never fills
// another's. Failed loads never clear what was loaded before.
//
// GUI-thread store; every write of a published value notifies (its own signal and
// changed()), also of an equal value.
class TeamStore final : public QObject {
    Q_OBJECT
public:
    using LoadState = account::LoadState;

    explicit TeamStore(api::RemoteAPIClient &api, QObject *parent = nullptr);

    const QList<api::KovaTeam> &teams() const { return m_teams; }
    qsizetype teamCount() const { return m_teams.size(); }
    const std::optional<QString> &currentTeamID() const { return m_currentTeamID; }
    const LoadState &loadState() const { return m_loadState; }
    const QList<api::KovaTeamMember> &members() const { return m_members; }
    const QList<api::KovaInvitation> &invitations() const { return m_invitations; }
    const std::optional<api::KovaTeamUsage> &usage() const { return m_usage; }
    const QList<api::KovaTeamLibraryItem> &libraryItems() const { return m_libraryItems; }
    const LoadState &libraryLoadState() const { return m_libraryLoadState; }

    // The listed team whose id is currentTeamID.
    std::optional<api::KovaTeam> currentTeam() const;
    // The current team's role is exactly "owner" or "admin".
    bool canManageCurrentTeam() const;

    // Lists the teams and settles the current one; failures land in loadState.
    QCoro::Task<void> loadTeams();
    // Members, usage, library and, for owners and admins, invitations, one after
    // another; a failure of one never stops the next.
    QCoro::Task<void> refreshCurrentTeam();
    // Makes a listed team current and clears the per-team data; an unknown id changes nothing.
    void selectTeam(const QString &teamId);
    // The single loaders; each throws its failure and does nothing without a current team.
    QCoro::Task<void> loadMembers();
    QCoro::Task<void> loadUsage();
    QCoro::Task<void> loadLibrary();
    QCoro::Task<void> loadInvitations();
    // Creates an invitation in the current team, then reloads the invitations (that
    // failure ignored). Without a current team: RemoteAPIError invalidURL, nothing sent.
    QCoro::Task<api::KovaInvitation> invite(QString email, QString role, bool sendEmail);
    // Forgets everything (sign-out).
    void reset();

Q_SIGNALS:
    void teamsChanged();
    void currentTeamIDChanged();
    void loadStateChanged();
    void membersChanged();
    void invitationsChanged();
    void usageChanged();
    void libraryItemsChanged();
    void libraryLoadStateChanged();
    void changed();

private:
    // What a per-team reply must still match to be applied.
    struct Ticket {
        QString teamId;
        quint64 generation;
    };
    bool stillCurrent(const Ticket &ticket) const;
    void setCurrentTeamID(std::optional<QString> id);
    void persistCurrentTeamID();
    void clearTeamData();
    template <typename T> void publish(T &field, T value, void (TeamStore::*signal)());

    api::RemoteAPIClient &m_api;
    QList<api::KovaTeam> m_teams;
    std::optional<QString> m_currentTeamID;
    LoadState m_loadState;
    QList<api::KovaTeamMember> m_members;
    QList<api::KovaInvitation> m_invitations;
    std::optional<api::KovaTeamUsage> m_usage;
    QList<api::KovaTeamLibraryItem> m_libraryItems;
    LoadState m_libraryLoadState;
    quint64 m_generation = 0; // moves on at every selectTeam and reset
    quint64 m_resets = 0; // moves on at every reset
};

} // namespace ombrix::account
