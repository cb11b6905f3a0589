#include "server/store/Migrations.h"

namespace ombrix::server::store {

const std::vector<Migration> &migrations()
{
    static const std::vector<Migration> all {
        { 1, "make the account tables",
            {
                QStringLiteral("CREATE TABLE users ("
                               " id TEXT PRIMARY KEY,"
                               " email TEXT NOT NULL,"
                               " email_key TEXT NOT NULL UNIQUE," // the address in lower case
                               " password_hash TEXT NOT NULL,"
                               " confirmed_at BIGINT,"
                               " created_at BIGINT NOT NULL)"),
                QStringLiteral("CREATE TABLE teams ("
                               " id TEXT PRIMARY KEY,"
                               " name TEXT NOT NULL,"
                               " slug TEXT NOT NULL UNIQUE,"
                               " personal_owner_id TEXT UNIQUE REFERENCES users(id) ON DELETE CASCADE,"
                               " created_at BIGINT NOT NULL)"),
                QStringLiteral("CREATE TABLE team_members ("
                               " team_id TEXT NOT NULL REFERENCES teams(id) ON DELETE CASCADE,"
                               " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                               " role TEXT NOT NULL CHECK (role IN ('owner', 'admin', 'member')),"
                               " joined_at BIGINT NOT NULL,"
                               " PRIMARY KEY (team_id, user_id))"),
                QStringLiteral("CREATE INDEX team_members_by_user ON team_members (user_id)"),
                // One family per sign-in: every refresh token descends from it, and
                // revoking it ends every token of that sign-in at once.
                QStringLiteral("CREATE TABLE refresh_families ("
                               " id TEXT PRIMARY KEY,"
                               " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                               " created_at BIGINT NOT NULL,"
                               " revoked_at BIGINT,"
                               " revoked_reason TEXT)"),
                QStringLiteral("CREATE INDEX refresh_families_by_user ON refresh_families (user_id)"),
                // used_at: when it was exchanged for its child; child_sealed: the child's
                // session, encrypted under a key that needs this token itself, kept for
                // the reuse window so a lost reply can be answered again.
                QStringLiteral("CREATE TABLE refresh_tokens ("
                               " token_hash TEXT PRIMARY KEY,"
                               " family_id TEXT NOT NULL REFERENCES refresh_families(id) ON DELETE CASCADE,"
                               " created_at BIGINT NOT NULL,"
                               " expires_at BIGINT NOT NULL,"
                               " used_at BIGINT,"
                               " child_hash TEXT,"
                               " child_sealed TEXT)"),
                QStringLiteral("CREATE INDEX refresh_tokens_by_family ON refresh_tokens (family_id)"),
                QStringLiteral("CREATE TABLE access_tokens ("
                               " token_hash TEXT PRIMARY KEY,"
                               " family_id TEXT NOT NULL REFERENCES refresh_families(id) ON DELETE CASCADE,"
                               " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                               " created_at BIGINT NOT NULL,"
                               " expires_at BIGINT NOT NULL)"),
                QStringLiteral("CREATE INDEX access_tokens_by_family ON access_tokens (family_id)"),
                QStringLiteral("CREATE INDEX access_tokens_by_expiry ON access_tokens (expires_at)"),
                // Counters of the rate limits, shared by every instance on the database.
                QStringLiteral("CREATE TABLE rate_limits ("
                               " bucket TEXT PRIMARY KEY,"
                               " window_start BIGINT NOT NULL,"
                               " hits INTEGER NOT NULL)"),
            },
            {}, {} },
    };
    return all;
}

} // namespace ombrix::server::store
