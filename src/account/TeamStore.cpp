/*
 * Keeps team data in fields that change through publish(), which stores a value and then notifies.
 * loadTeams() settles which team is current, and the per-team loaders fetch for that id. Each of
 * them takes a Ticket before it suspends and asks stillCurrent() on resuming, because the
 * selection may have moved on meanwhile; loadTeams() compares m_resets for the same reason. A
 * changed id reaches the user defaults as a separate step after the field is set.
 */
#include "account/TeamStore.h"

#include "account/AccountLog.h"
#include "api/RemoteAPIClient.h"
#include "foundation/UserDefaults.h"

namespace ombrix::account {

namespace {

const QString kCurrentTeamKey = QStringLiteral("hollowpineCurrentTeamID");

} // namespace

TeamStore::TeamStore(api::RemoteAPIClient &api, QObject *parent)
    : QObject(parent)
    , m_api(api)
{
    // The stored id arrives before any team list does, so currentTeam() stays empty until
    // loadTeams() has filled m_teams and kept or replaced the id.
    m_currentTeamID = UserDefaults::standard().string(kCurrentTeamKey);
}

// A caller's {} takes its type from the field and so means that type's empty value. The field is
// written before either signal, so a slot that reads it sees the new value.
template <typename T> void TeamStore::publish(T &field, T value, void (TeamStore::*signal)())
{
    field = std::move(value);
    Q_EMIT(this->*signal)();
    Q_EMIT changed();
}

// Returns a copy, and nullopt also for an id that m_teams does not list.
std::optional<api::KovaTeam> TeamStore::currentTeam() const
{
    if (!m_currentTeamID)
        return std::nullopt;
    for (const api::KovaTeam &team : m_teams) {
        if (team.id == *m_currentTeamID)
            return team;
    }
    return std::nullopt;
}

bool TeamStore::canManageCurrentTeam() const
{
    const std::optional<api::KovaTeam> team = currentTeam();
    return team && team->role && (*team->role == QLatin1String("owner") || *team->role == QLatin1String("admin"));
}

// Both halves are needed. loadTeams() can replace the id without moving m_generation, which only
// the id check notices. Selecting B and then A again brings the id back, which only the generation
// check notices: a ticket {A, 3} then meets generation 5 and its reply is dropped.
bool TeamStore::stillCurrent(const Ticket &ticket) const
{
    if (ticket.generation == m_generation && m_currentTeamID == ticket.teamId)
        return true;
    qCInfo(lcAuth).noquote() << "dropped a reply for a team that is no longer current";
    return false;
}

void TeamStore::setCurrentTeamID(std::optional<QString> id)
{
    publish(m_currentTeamID, std::move(id), &TeamStore::currentTeamIDChanged);
}

void TeamStore::persistCurrentTeamID()
{
    if (m_currentTeamID)
        UserDefaults::standard().setString(kCurrentTeamKey, *m_currentTeamID);
    else
        UserDefaults::standard().remove(kCurrentTeamKey);
}

QCoro::Task<void> TeamStore::loadTeams()
{
    // Read before the first suspension: a reset() during the request makes the two counts differ.
    const quint64 resets = m_resets;
    publish(m_loadState, LoadState::loading(), &TeamStore::loadStateChanged);
    QList<api::KovaTeam> teams;
    std::exception_ptr failure;
    try {
        QCoro::Task<api::HttpRequest> building = m_api.makeRequest(QStringLiteral("/teams"), "GET");
        api::HttpRequest request = co_await std::move(building);
        QCoro::Task<QList<api::KovaTeam>> sending = m_api.send<QList<api::KovaTeam>>(std::move(request));
        teams = co_await std::move(sending);
    } catch (...) {
        // Kept rather than reported here, so that the reset check comes first for both outcomes;
        // an old failure would otherwise overwrite the idle state that reset() left.
        failure = std::current_exception();
    }
    if (resets != m_resets) {
        qCInfo(lcAuth) << "dropped a teams reply requested before the sign-out";
        co_return;
    }
    if (failure) {
        publish(m_loadState, LoadState::error(api::apiErrorMessage(failure, QStringLiteral("workspace"))),
            &TeamStore::loadStateChanged);
        co_return;
    }
    publish(m_teams, teams, &TeamStore::teamsChanged);
    const auto listed = [&teams](const QString &id) {
        return std::any_of(teams.begin(), teams.end(), [&id](const api::KovaTeam &t) { return t.id == id; });
    };
    const std::optional<QString> before = m_currentTeamID;
    // A listed id is kept; a missing or unlisted one gives way to the first team, or to none when
    // the list is empty. With teams A and B, a stored B stays and a stored C becomes A.
    if (!m_currentTeamID) {
        if (!teams.isEmpty()) {
            setCurrentTeamID(teams.first().id);
            persistCurrentTeamID();
        }
    } else if (!listed(*m_currentTeamID)) {
        setCurrentTeamID(teams.isEmpty() ? std::nullopt : std::optional<QString>(teams.first().id));
        persistCurrentTeamID();
    }
    // A library load still in flight was for the team that is no longer current: its
    // reply is dropped, so it must not leave the new team's library "loading".
    if (m_currentTeamID != before && m_libraryLoadState == LoadState::loading())
        publish(m_libraryLoadState, LoadState::idle(), &TeamStore::libraryLoadStateChanged);
    publish(m_loadState, LoadState::loaded(), &TeamStore::loadStateChanged);
}

QCoro::Task<void> TeamStore::refreshCurrentTeam()
{
    if (!m_currentTeamID)
        co_return;
    // Each loader reads the current id afresh, so after a switch midway the remaining ones fetch
    // for the new team.
    for (auto loader : { &TeamStore::loadMembers, &TeamStore::loadUsage, &TeamStore::loadLibrary }) {
        try {
            QCoro::Task<void> loading = (this->*loader)();
            co_await std::move(loading);
        } catch (...) {
            // One failing kind of data never stops the others.
        }
    }
    if (canManageCurrentTeam()) {
        try {
            QCoro::Task<void> loading = loadInvitations();
            co_await std::move(loading);
        } catch (...) {
        }
    }
}

void TeamStore::clearTeamData()
{
    publish(m_members, {}, &TeamStore::membersChanged);
    publish(m_invitations, {}, &TeamStore::invitationsChanged);
    publish(m_usage, {}, &TeamStore::usageChanged);
    publish(m_libraryItems, {}, &TeamStore::libraryItemsChanged);
    publish(m_libraryLoadState, LoadState::idle(), &TeamStore::libraryLoadStateChanged);
}

void TeamStore::selectTeam(const QString &teamId)
{
    if (std::none_of(m_teams.begin(), m_teams.end(), [&teamId](const api::KovaTeam &t) { return t.id == teamId; }))
        return;
    // Moves before any signal goes out, so replies to earlier requests are refused from here on.
    // Selecting the team that is already current does the same and clears its data too.
    ++m_generation;
    setCurrentTeamID(teamId);
    persistCurrentTeamID();
    clearTeamData();
}

QCoro::Task<void> TeamStore::loadMembers()
{
    if (!m_currentTeamID)
        co_return;
    // The request uses the ticket's copy of the id, since m_currentTeamID may change during the
    // await. A failure leaves at the await, before anything is published, so the earlier list
    // stays.
    const Ticket ticket { *m_currentTeamID, m_generation };
    QCoro::Task<QList<api::KovaTeamMember>> asking = m_api.fetchTeamMembers(ticket.teamId);
    QList<api::KovaTeamMember> members = co_await std::move(asking);
    if (stillCurrent(ticket))
        publish(m_members, std::move(members), &TeamStore::membersChanged);
}

QCoro::Task<void> TeamStore::loadUsage()
{
    if (!m_currentTeamID)
        co_return;
    const Ticket ticket { *m_currentTeamID, m_generation };
    QCoro::Task<api::KovaTeamUsage> asking = m_api.fetchTeamUsage(ticket.teamId);
    api::KovaTeamUsage usage = co_await std::move(asking);
    if (stillCurrent(ticket))
        publish(m_usage, std::optional<api::KovaTeamUsage>(std::move(usage)), &TeamStore::usageChanged);
}

QCoro::Task<void> TeamStore::loadInvitations()
{
    if (!m_currentTeamID)
        co_return;
    const Ticket ticket { *m_currentTeamID, m_generation };
    QCoro::Task<QList<api::KovaInvitation>> asking = m_api.fetchInvitations(ticket.teamId);
    QList<api::KovaInvitation> invitations = co_await std::move(asking);
    if (stillCurrent(ticket))
        publish(m_invitations, std::move(invitations), &TeamStore::invitationsChanged);
}

QCoro::Task<void> TeamStore::loadLibrary()
{
    if (!m_currentTeamID)
        co_return;
    const Ticket ticket { *m_currentTeamID, m_generation };
    publish(m_libraryLoadState, LoadState::loading(), &TeamStore::libraryLoadStateChanged);
    QList<api::KovaTeamLibraryItem> items;
    std::exception_ptr failure;
    try {
        QCoro::Task<QList<api::KovaTeamLibraryItem>> asking = m_api.fetchTeamLibrary(ticket.teamId);
        items = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    // A stale load leaves m_libraryLoadState alone, because the change of team has already taken
    // it out of "loading" and a newer load may own it by now. Its failure still reaches the
    // caller.
    if (!stillCurrent(ticket)) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    if (failure) {
        publish(m_libraryLoadState, LoadState::error(api::apiErrorMessage(failure, QStringLiteral("team library"))),
            &TeamStore::libraryLoadStateChanged);
        std::rethrow_exception(failure);
    }
    publish(m_libraryItems, std::move(items), &TeamStore::libraryItemsChanged);
    publish(m_libraryLoadState, LoadState::loaded(), &TeamStore::libraryLoadStateChanged);
}

QCoro::Task<api::KovaInvitation> TeamStore::invite(QString email, QString role, bool sendEmail)
{
    if (!m_currentTeamID)
        throw api::RemoteAPIError::invalidURL();
    QCoro::Task<api::KovaInvitation> creating
        = m_api.createInvitation(*m_currentTeamID, std::move(email), std::move(role), sendEmail);
    const api::KovaInvitation invitation = co_await std::move(creating);
    try {
        QCoro::Task<void> reloading = loadInvitations();
        co_await std::move(reloading);
    } catch (...) {
        // The invitation exists; the list catches up at the next load.
    }
    co_return invitation;
}

void TeamStore::reset()
{
    // Both counters move before anything is emptied: m_generation turns away per-team replies,
    // m_resets a teams reply still on its way.
    ++m_generation;
    ++m_resets;
    publish(m_teams, {}, &TeamStore::teamsChanged);
    publish(m_members, {}, &TeamStore::membersChanged);
    publish(m_invitations, {}, &TeamStore::invitationsChanged);
    publish(m_usage, {}, &TeamStore::usageChanged);
    publish(m_libraryItems, {}, &TeamStore::libraryItemsChanged);
    publish(m_libraryLoadState, LoadState::idle(), &TeamStore::libraryLoadStateChanged);
    setCurrentTeamID(std::nullopt);
    UserDefaults::standard().remove(kCurrentTeamKey);
    publish(m_loadState, LoadState::idle(), &TeamStore::loadStateChanged);
}

} // namespace ombrix::account
