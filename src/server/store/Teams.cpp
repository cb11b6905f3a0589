/*
 * Reads and writes teams and their memberships. Queries that return a team select the same column
 * list and pass through `teamOf`, and those that also return a membership append its columns after
 * the team's. Permissions are not checked here: the methods do what they are asked, and a caller
 * learns a user's standing from `roleOf` or `membership`.
 */
#include "server/store/Teams.h"

#include <QSqlQuery>

namespace ombrix::server::store {

// The match is exact, letter case included: "Owner" is no role. `setMember` does not call this, so
// a role from outside has to be checked before it gets there.
bool isTeamRole(const QString &role)
{
    return role == QLatin1String("owner") || role == QLatin1String("admin") || role == QLatin1String("member");
}

namespace {

// `teamOf` reads these by position, 0 to 4. The "t." prefix means that each query using the list
// must name the teams table t; it also keeps the names unambiguous in joins.
constexpr auto kTeamColumns = "t.id, t.name, t.slug, t.personal_owner_id, t.created_at";

// The query must already stand on a row, and its first five columns must be kTeamColumns. Further
// columns may follow from index 5.
TeamRow teamOf(const QSqlQuery &query)
{
    TeamRow row;
    row.id = query.value(0).toString();
    row.name = query.value(1).toString();
    row.slug = query.value(2).toString();
    // NULL marks a team that is nobody's personal one, which stays distinct from an empty id.
    if (!query.value(3).isNull())
        row.personalOwnerId = query.value(3).toString();
    row.createdAt = query.value(4).toLongLong();
    return row;
}

} // namespace

void Teams::insert(const TeamRow &team)
{
    m_link.run("add a team",
        QStringLiteral("INSERT INTO teams (id, name, slug, personal_owner_id, created_at) VALUES (?, ?, ?, ?, ?)"),
        { team.id, team.name, team.slug, optionalValue(team.personalOwnerId), QVariant::fromValue(team.createdAt) });
}

std::optional<TeamRow> Teams::byId(const QString &id)
{
    QSqlQuery query = m_link.run("find a team",
        QStringLiteral("SELECT %1 FROM teams t WHERE t.id = ?").arg(QLatin1String(kTeamColumns)), { id });
    if (!query.next())
        return std::nullopt;
    return teamOf(query);
}

std::optional<TeamRow> Teams::bySlug(const QString &slug)
{
    QSqlQuery query = m_link.run("find a team by slug",
        QStringLiteral("SELECT %1 FROM teams t WHERE t.slug = ?").arg(QLatin1String(kTeamColumns)), { slug });
    if (!query.next())
        return std::nullopt;
    return teamOf(query);
}

// A false answer reserves nothing: another insert can take the slug before the caller's own, so
// `insert` can still throw Conflict.
bool Teams::slugTaken(const QString &slug)
{
    QSqlQuery query = m_link.run("look for a slug", QStringLiteral("SELECT 1 FROM teams WHERE slug = ?"), { slug });
    return query.next();
}

std::vector<TeamRow> Teams::all()
{
    // The CASE gives shared teams 0 and personal teams 1, which puts the personal ones last. The
    // id settles the order of teams with equal names.
    QSqlQuery query = m_link.run("list the teams",
        QStringLiteral("SELECT %1 FROM teams t ORDER BY CASE WHEN t.personal_owner_id IS NULL THEN 0 ELSE 1 END,"
                       " t.name, t.id")
            .arg(QLatin1String(kTeamColumns)));
    std::vector<TeamRow> rows;
    while (query.next())
        rows.push_back(teamOf(query));
    return rows;
}

void Teams::setMember(const QString &teamId, const QString &userId, const QString &role, qint64 joinedAt)
{
    // For an existing member only the role is updated. The first `joined_at` stays and the
    // `joinedAt` passed in is ignored, so a change of role does not move the member in the
    // `members` list.
    m_link.run("add a team member",
        QStringLiteral("INSERT INTO team_members (team_id, user_id, role, joined_at) VALUES (?, ?, ?, ?)"
                       " ON CONFLICT (team_id, user_id) DO UPDATE SET role = excluded.role"),
        { teamId, userId, role, QVariant::fromValue(joinedAt) });
}

std::vector<MemberRow> Teams::members(const QString &teamId)
{
    // The LEFT JOIN finds the team whose personal owner is the member, and keeps a member who has
    // none. It counts on at most one personal team per user; a second would list the member twice.
    QSqlQuery query = m_link.run("list a team's members",
        QStringLiteral("SELECT m.team_id, m.user_id, m.role, m.joined_at, u.email, p.id FROM team_members m"
                       " JOIN users u ON u.id = m.user_id LEFT JOIN teams p ON p.personal_owner_id = m.user_id"
                       " WHERE m.team_id = ? ORDER BY m.joined_at, u.email_key"),
        { teamId });
    std::vector<MemberRow> rows;
    while (query.next())
        rows.push_back({ query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
            query.value(3).toLongLong(), query.value(4).toString(),
            query.value(5).isNull() ? std::nullopt : std::optional(query.value(5).toString()) });
    return rows;
}

qint64 Teams::memberCount(const QString &teamId)
{
    // An unknown team counts as 0, the same as a team without members.
    QSqlQuery query = m_link.run(
        "count a team's members", QStringLiteral("SELECT COUNT(*) FROM team_members WHERE team_id = ?"), { teamId });
    return query.next() ? query.value(0).toLongLong() : 0;
}

std::optional<QString> Teams::roleOf(const QString &teamId, const QString &userId)
{
    QSqlQuery query = m_link.run("find a member's role",
        QStringLiteral("SELECT role FROM team_members WHERE team_id = ? AND user_id = ?"), { teamId, userId });
    if (!query.next())
        return std::nullopt;
    return query.value(0).toString();
}

std::optional<MembershipRow> Teams::membership(const QString &teamId, const QString &userId)
{
    // One query yields both the team and the role, so the two agree. An unknown team and a user
    // who is not a member both end as nullopt.
    QSqlQuery query = m_link.run("find a membership",
        QStringLiteral("SELECT %1, m.role, m.joined_at FROM team_members m JOIN teams t ON t.id = m.team_id"
                       " WHERE m.team_id = ? AND m.user_id = ?")
            .arg(QLatin1String(kTeamColumns)),
        { teamId, userId });
    if (!query.next())
        return std::nullopt;
    // Columns 0 to 4 are the team's, so the role is at 5 and the joining time at 6. A column added
    // to kTeamColumns shifts both, here and in `teamsOf`.
    return MembershipRow { teamOf(query), query.value(5).toString(), query.value(6).toLongLong() };
}

std::vector<MembershipRow> Teams::teamsOf(const QString &userId)
{
    // The CASE compares the owner with this member, so only the user's own personal team comes
    // first. Someone else's personal team that the user belongs to is sorted by name among the
    // rest.
    QSqlQuery query = m_link.run("list a user's teams",
        QStringLiteral("SELECT %1, m.role, m.joined_at FROM team_members m JOIN teams t ON t.id = m.team_id"
                       " WHERE m.user_id = ?"
                       " ORDER BY CASE WHEN t.personal_owner_id = m.user_id THEN 0 ELSE 1 END, t.name, t.id")
            .arg(QLatin1String(kTeamColumns)),
        { userId });
    std::vector<MembershipRow> rows;
    while (query.next())
        rows.push_back({ teamOf(query), query.value(5).toString(), query.value(6).toLongLong() });
    return rows;
}

} // namespace ombrix::server::store
