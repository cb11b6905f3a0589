/*
 * Answers the hosted API's team calls from the database and shapes the stored rows into the
 * records the app reads. Calls that name a team pass through requireMembership or requireManager
 * before its rows are read or changed, and invite, revoke and accept make their checks and their
 * change inside one m_database.write callback. An invitation's token is stored in two forms: a
 * SHA-256 hash, by which accept and invitationPage find the row, and a sealed copy, from which
 * invitationRecord rebuilds the link. Times come from m_now, so the service's clock decides what
 * is pending.
 */
#include "server/teams/TeamService.h"

#include "server/auth/AuthService.h"
#include "server/crypto/Crypto.h"
#include "server/http/HttpError.h"
#include "server/store/Connections.h"
#include "server/store/TeamLibrary.h"
#include "server/store/Users.h"

#include <QUrl>
#include <QUuid>

namespace ombrix::server::teams {

namespace {

using http::HttpError;

QString timeText(qint64 ms)
{
    return auth::AuthService::timeText(ms);
}

std::string text(const QString &value)
{
    return value.toStdString();
}

// The match is exact and case-sensitive, so "member" and every other spelling manage nothing.
bool manages(const QString &role)
{
    return role == QLatin1String("owner") || role == QLatin1String("admin");
}

// A membership row is one user's view of a team, so the role and joining time here are that
// user's. A team counts as personal when its row names a personal owner.
records::KovaTeam teamRecord(const store::MembershipRow &membership)
{
    records::KovaTeam team;
    team.id = membership.team.id;
    team.name = membership.team.name;
    team.slug = membership.team.slug;
    team.isPersonal = membership.team.personalOwnerId.has_value();
    team.role = membership.role;
    team.joinedAt = timeText(membership.joinedAt);
    return team;
}

// Membership comes first, so a missing team stays 404 and a stranger gets the 403 of
// requireMembership; a plain member gets the 403 below. The row is returned so that invite can
// look at the team and the inviter's role without a second read.
store::MembershipRow requireManager(store::Connection &link, const QString &teamId, const QString &userId)
{
    store::MembershipRow membership = requireMembership(link, teamId, userId);
    if (!manages(membership.role))
        throw HttpError(403, "Only the team's owners and admins may manage its invitations.");
    return membership;
}

// Ties a sealed token to its invitation. Sealing in invite and opening in invitationRecord must
// use the same text, so a changed prefix would leave the stored tokens unopenable.
QByteArray sealContext(const QString &invitationId)
{
    return "invitation:" + invitationId.toUtf8();
}

} // namespace

store::MembershipRow requireMembership(store::Connection &link, const QString &teamId, const QString &userId)
{
    store::Teams teams(link);
    // The membership is asked for first, so the allowed case needs one lookup; the team itself is
    // read just to choose between 404 and 403.
    if (std::optional<store::MembershipRow> membership = teams.membership(teamId, userId))
        return *membership;
    if (!teams.byId(teamId))
        throw HttpError(404, "No team has this id.");
    throw HttpError(403, "You are not a member of this team.");
}

// The database is held by reference and must outlive the service; the key and the callbacks are
// owned.
TeamService::TeamService(store::Database &database, crypto::SecretKey key, std::function<QString()> webOrigin,
    VideoUrl videoUrl, TeamSettings settings, auth::NowFunction now)
    : m_database(database)
    , m_key(std::move(key))
    , m_webOrigin(std::move(webOrigin))
    , m_videoUrl(std::move(videoUrl))
    , m_settings(settings)
    , m_now(std::move(now))
{
}

QString TeamService::inviteUrl(const QString &token) const
{
    return m_webOrigin() + QStringLiteral("/invite?token=") + QString::fromLatin1(QUrl::toPercentEncoding(token));
}

// Opens the sealed token again to rebuild the link, since the hash in the row cannot be turned
// back into it. Text that is not base64 and a seal that does not open end in the same exception, a
// plain runtime_error because the stored data is at fault and not the caller's request.
records::KovaInvitation TeamService::invitationRecord(const store::InvitationRow &row) const
{
    bool decoded = false;
    const QByteArray sealed = crypto::fromBase64Url(row.tokenSealed, &decoded);
    const std::optional<QByteArray> token = decoded ? m_key.open(sealed, sealContext(row.id)) : std::nullopt;
    if (!token)
        throw std::runtime_error("an invitation's token does not open with the service's key");
    records::KovaInvitation record;
    record.id = row.id;
    record.teamId = row.teamId;
    record.email = row.email;
    record.role = row.role;
    record.token = QString::fromUtf8(*token);
    record.inviteURLString = inviteUrl(record.token);
    record.expiresAt = timeText(row.expiresAt);
    if (row.acceptedAt)
        record.acceptedAt = timeText(*row.acceptedAt);
    record.createdAt = timeText(row.createdAt);
    return record;
}

QList<records::KovaTeam> TeamService::teams(const QString &userId)
{
    store::Connection link = m_database.connection();
    QList<records::KovaTeam> teams;
    for (const store::MembershipRow &membership : store::Teams(link).teamsOf(userId))
        teams.append(teamRecord(membership));
    return teams;
}

records::KovaTeamUsage TeamService::usage(const QString &userId, const QString &teamId)
{
    store::Connection link = m_database.connection();
    // Called for its exceptions alone; the row it returns is not needed.
    requireMembership(link, teamId, userId);
    return { teamId, store::Teams(link).memberCount(teamId), store::Invitations(link).pendingCount(teamId, m_now()) };
}

QList<records::KovaTeamMember> TeamService::members(const QString &userId, const QString &teamId)
{
    store::Connection link = m_database.connection();
    requireMembership(link, teamId, userId);
    QList<records::KovaTeamMember> members;
    for (const store::MemberRow &row : store::Teams(link).members(teamId)) {
        records::KovaProfile profile;
        profile.id = row.userId;
        profile.email = row.email;
        // The profile's default team is the member's personal workspace, whichever team is being
        // listed.
        profile.defaultTeamId = row.personalTeamId;
        members.append({ row.teamId, row.userId, row.role, timeText(row.joinedAt), profile });
    }
    return members;
}

QList<records::KovaInvitation> TeamService::invitations(const QString &userId, const QString &teamId)
{
    store::Connection link = m_database.connection();
    // The records below carry the working token and link, so asking for mere membership here would
    // hand them to every member.
    requireManager(link, teamId, userId);
    QList<records::KovaInvitation> invitations;
    for (const store::InvitationRow &row : store::Invitations(link).pending(teamId, m_now()))
        invitations.append(invitationRecord(row));
    return invitations;
}

// The address and the role are checked before the database is touched; what depends on stored rows
// is checked inside the write. The result is either the pending invitation already there or a new
// one.
records::KovaInvitation TeamService::invite(
    const QString &userId, const QString &teamId, const records::InvitationRequest &request)
{
    QString email;
    try {
        // From here on the checked address is used, not the one in the request, for the lookups as
        // well as the stored row.
        email = auth::checkedEmail(request.email);
    } catch (const auth::AccountError &) {
        throw HttpError(400, "The invitation needs an e-mail address such as name@example.com.");
    }
    if (!store::isTeamRole(request.role))
        throw HttpError(400, "The role of an invitation is owner, admin or member.");
    const store::InvitationRow row = m_database.write([&](store::Connection &link) {
        const store::MembershipRow inviter = requireManager(link, teamId, userId);
        if (inviter.team.personalOwnerId)
            throw HttpError(403, "A personal workspace takes no other members.");
        // requireManager has let through owners and admins alone, so this stops an admin who asks
        // for "owner"; "admin" and "member" pass.
        if (request.role == QLatin1String("owner") && inviter.role != QLatin1String("owner"))
            throw HttpError(403, "Only an owner may invite another owner.");
        const qint64 now = m_now();
        // Goes from address to user to role. An address without an account, or with one outside
        // the team, is free to be invited.
        if (const std::optional<store::UserRow> invitee = store::Users(link).byEmail(email);
            invitee && store::Teams(link).roleOf(teamId, invitee->id))
            throw HttpError(409, text(QStringLiteral("%1 is a member of this team already.").arg(invitee->email)));
        store::Invitations invitations(link);
        // Asking again for the same address gives the link already made.
        if (std::optional<store::InvitationRow> open = invitations.pendingFor(teamId, email, now)) {
            // With the same role the open row comes back unchanged, its old expiry included. With
            // another role the call is refused: an address pending as member and asked for as
            // admin gives 409 until the first invitation is revoked.
            if (open->role != request.role)
                throw HttpError(409,
                    text(QStringLiteral("%1 has a pending invitation as %2; revoke it to invite them as %3.")
                             .arg(open->email, open->role, request.role)));
            return *open;
        }
        store::InvitationRow invitation;
        // The id has to exist before the token is sealed, because sealContext is built from it.
        invitation.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        invitation.teamId = teamId;
        invitation.email = email;
        invitation.role = request.role;
        const QString token = crypto::randomToken(32);
        // accept and invitationPage look the row up by this same form, the hex SHA-256 of the
        // token's UTF-8 bytes; all three must change together.
        invitation.tokenHash = crypto::sha256Hex(token.toUtf8());
        invitation.tokenSealed = crypto::base64Url(m_key.seal(token.toUtf8(), sealContext(invitation.id)));
        invitation.invitedBy = userId;
        invitation.createdAt = now;
        // With the default settings this is 604,800,000 ms, seven days, after `now`.
        invitation.expiresAt = now + m_settings.invitationLifetimeMs;
        invitations.insert(invitation);
        return invitation;
    });
    // New and reused rows both take this path, so asking twice yields the same token and link.
    return invitationRecord(row);
}

void TeamService::revoke(const QString &userId, const QString &teamId, const QString &invitationId)
{
    m_database.write([&](store::Connection &link) {
        requireManager(link, teamId, userId);
        store::Invitations invitations(link);
        // Looked up by team and id together, so a manager cannot reach another team's invitation
        // by its id: that is a 404.
        const std::optional<store::InvitationRow> invitation = invitations.byId(teamId, invitationId);
        if (!invitation)
            throw HttpError(404, "This team has no invitation with this id.");
        if (invitation->acceptedAt)
            throw HttpError(409, "This invitation has been accepted; the member stays in the team.");
        invitations.revoke(invitation->id, m_now());
    });
}

records::KovaTeam TeamService::accept(const QString &userId, const QString &token)
{
    if (token.trimmed().isEmpty())
        throw HttpError(400, "The invitation token is empty.");
    // Spaces around a pasted token are dropped before hashing; a single stray one would change the
    // hash and find nothing.
    const QString tokenHash = crypto::sha256Hex(token.trimmed().toUtf8());
    const store::MembershipRow joined = m_database.write([&](store::Connection &link) {
        store::Invitations invitations(link);
        const std::optional<store::InvitationRow> invitation = invitations.byTokenHash(tokenHash);
        if (!invitation)
            throw HttpError(404, "No invitation has this token.");
        // The account is read afresh because its address is needed below; a caller whose row is
        // gone is treated as not signed in.
        const std::optional<store::UserRow> user = store::Users(link).byId(userId);
        if (!user)
            throw HttpError(401, "Not signed in, or the sign-in has expired.");
        if (store::emailKey(user->email) != store::emailKey(invitation->email))
            throw HttpError(403, "This invitation was sent to another address.");
        store::Teams teams(link);
        const qint64 now = m_now();
        // Has to come before the pending check, so that opening the link again shows the team and
        // not an error. A user who accepted but is no longer a member falls through to that check.
        if (invitation->acceptedAt && invitation->acceptedBy == userId) {
            // Accepted already by this user (the link opened twice): the team again.
            if (std::optional<store::MembershipRow> membership = teams.membership(invitation->teamId, userId))
                return *membership;
        }
        if (!invitation->isPending(now))
            throw HttpError(410, "This invitation has expired.");
        // A member already keeps the role they have.
        if (!teams.roleOf(invitation->teamId, userId))
            teams.setMember(invitation->teamId, userId, invitation->role, now);
        if (!invitations.accept(invitation->id, userId, now))
            throw HttpError(410, "This invitation has expired.");
        // Read back, not built from the invitation, so the answer shows the role really held: an
        // owner who accepts an invitation as member is still reported as owner.
        std::optional<store::MembershipRow> membership = teams.membership(invitation->teamId, userId);
        if (!membership)
            throw HttpError(410, "This invitation has expired.");
        return *membership;
    });
    return teamRecord(joined);
}

QList<records::KovaTeamLibraryItem> TeamService::library(
    const QString &userId, const QString &teamId, qint64 limit, qint64 offset)
{
    // Out-of-range pages are refused, not clamped: 0 and 101 both give 400. The sentence spells
    // out the limit, so it must change along with kMaxLibraryPage.
    if (limit < 1 || limit > kMaxLibraryPage)
        throw HttpError(400, "The library is read in pages of 1 to 100 items (limit).");
    if (offset < 0)
        throw HttpError(400, "The offset of a library page is 0 or more.");
    store::Connection link = m_database.connection();
    requireMembership(link, teamId, userId);
    QList<records::KovaTeamLibraryItem> items;
    for (const store::LibraryEntryRow &row : store::TeamLibrary(link).page(teamId, limit, offset)) {
        records::KovaTeamLibraryItem item;
        item.videoId = row.videoId;
        item.teamId = teamId;
        item.ownerId = row.ownerId;
        item.ownerEmail = row.ownerEmail;
        item.title = row.title;
        item.durationSeconds = row.durationSeconds;
        item.shareId = row.shareId;
        item.shareToken = row.shareToken;
        item.shareUrl = m_webOrigin() + QStringLiteral("/s/") + row.shareToken;
        item.sharePermission = row.permission;
        item.sharedAt = timeText(row.sharedAt);
        // The callback is optional, and calling an empty std::function would throw; without it the
        // item's videoUrl keeps its default.
        if (m_videoUrl)
            item.videoUrl = m_videoUrl(row.videoKey);
        item.shareViewCount = row.views;
        item.commentsCount = row.comments;
        item.repliesCount = row.replies;
        item.uniqueViewers = row.uniqueViewers;
        item.totalWatchSeconds = row.totalWatchSeconds;
        item.maxWatchSeconds = row.maxWatchSeconds;
        if (row.lastViewedAt)
            item.lastViewedAt = timeText(*row.lastViewedAt);
        items.append(std::move(item));
    }
    return items;
}

QList<records::KovaConnection> TeamService::connections(const QString &userId)
{
    store::Connection link = m_database.connection();
    QList<records::KovaConnection> connections;
    for (const store::ConnectionRow &row : store::Connections(link).of(userId))
        connections.append({ row.provider, row.providerUserId, row.providerUsername, row.scopes,
            timeText(row.createdAt), timeText(row.updatedAt) });
    return connections;
}

void TeamService::removeConnection(const QString &userId, const QString &provider)
{
    // The removal is keyed by the caller's own id, so no further permission check is needed; false
    // means there was no such row.
    const bool removed
        = m_database.write([&](store::Connection &link) { return store::Connections(link).remove(userId, provider); });
    if (!removed)
        throw HttpError(404, "You have no connection to this provider.");
}

// Takes no user id. An empty token, an unknown one and one whose team is gone all return the
// default page, state Unknown with empty texts, and not an HttpError.
InvitationPage TeamService::invitationPage(const QString &token)
{
    InvitationPage page;
    if (token.isEmpty())
        return page;
    store::Connection link = m_database.connection();
    const std::optional<store::InvitationRow> invitation
        = store::Invitations(link).byTokenHash(crypto::sha256Hex(token.toUtf8()));
    if (!invitation)
        return page;
    const std::optional<store::TeamRow> team = store::Teams(link).byId(invitation->teamId);
    if (!team)
        return page;
    // A row that was found has two outcomes here: whatever isPending refuses is shown as Expired.
    page.state = invitation->isPending(m_now()) ? InvitationPage::State::Open : InvitationPage::State::Expired;
    page.teamName = team->name;
    page.email = invitation->email;
    return page;
}

} // namespace ombrix::server::teams
