#pragma once

#include "api/records/TeamRecords.h"
#include "server/auth/Accounts.h"
#include "server/crypto/SecretKey.h"
#include "server/store/Database.h"
#include "server/store/Invitations.h"
#include "server/store/Teams.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The team workspaces of the hosted API: a user's teams, a team's usage, members and
// pending invitations, inviting, revoking and accepting, and the user's linked outside
// accounts. Who may do what:
// - any signed-in user lists their own teams and connections and accepts an invitation
//   sent to their own address;
// - a team's members read its usage, members and library;
// - its owners and admins list, create and revoke its invitations (an admin invites
//   admins and members, an owner anyone); a personal workspace takes no invitations.
// A team that does not exist is 404; one the caller may not touch 403. Refusals are
// http::HttpError with the sentence the app shows.
//
// Every call blocks (the database): run it on the worker pool.
namespace ombrix::server::teams {

struct TeamSettings {
    qint64 invitationLifetimeMs = 7ll * 24 * 3600 * 1000;
};

// What the invitation page shows for a token.
struct InvitationPage {
    enum class State { Open, Expired, Unknown };
    State state = State::Unknown;
    QString teamName;
    QString email;
};

class TeamService {
public:
    // `webOrigin` gives the origin that links name (known once the service is bound,
    // so asked at each call); `videoUrl` the address a stored video is fetched from,
    // given its storage key.
    using VideoUrl = std::function<QString(const QString &key)>;
    TeamService(store::Database &database, crypto::SecretKey key, std::function<QString()> webOrigin,
        VideoUrl videoUrl = {}, TeamSettings settings = {}, auth::NowFunction now = auth::systemNow());

    QList<records::KovaTeam> teams(const QString &userId);
    records::KovaTeamUsage usage(const QString &userId, const QString &teamId);
    QList<records::KovaTeamMember> members(const QString &userId, const QString &teamId);
    QList<records::KovaInvitation> invitations(const QString &userId, const QString &teamId);
    records::KovaInvitation invite(
        const QString &userId, const QString &teamId, const records::InvitationRequest &request);
    void revoke(const QString &userId, const QString &teamId, const QString &invitationId);
    // The team joined, with the caller's role in it.
    records::KovaTeam accept(const QString &userId, const QString &token);
    // One page of the team's library (at most kMaxLibraryPage items), newest first.
    QList<records::KovaTeamLibraryItem> library(
        const QString &userId, const QString &teamId, qint64 limit, qint64 offset);
    static constexpr qint64 kMaxLibraryPage = 100;

    QList<records::KovaConnection> connections(const QString &userId);
    void removeConnection(const QString &userId, const QString &provider);

    InvitationPage invitationPage(const QString &token);

    // The link of an invitation: <web origin>/invite?token=<token>.
    QString inviteUrl(const QString &token) const;

private:
    records::KovaInvitation invitationRecord(const store::InvitationRow &row) const;

    store::Database &m_database;
    crypto::SecretKey m_key;
    std::function<QString()> m_webOrigin;
    VideoUrl m_videoUrl;
    TeamSettings m_settings;
    auth::NowFunction m_now;
};

// The team, with `userId`'s role, when the user may read it: 404 for no such team,
// 403 for one the user is not a member of. For the routes of other parts that rest
// on a team (its library).
store::MembershipRow requireMembership(store::Connection &link, const QString &teamId, const QString &userId);

} // namespace ombrix::server::teams
