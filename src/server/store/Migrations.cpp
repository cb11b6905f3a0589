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
        { 2, "make the share tables",
            {
                // A video someone shared; its edit document and library entry hang on
                // its id.
                QStringLiteral("CREATE TABLE videos ("
                               " id TEXT PRIMARY KEY,"
                               " owner_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                               " team_id TEXT REFERENCES teams(id) ON DELETE SET NULL,"
                               " title TEXT NOT NULL,"
                               " duration_seconds DOUBLE PRECISION NOT NULL,"
                               " width INTEGER NOT NULL,"
                               " height INTEGER NOT NULL,"
                               " frame_rate DOUBLE PRECISION,"
                               " source_kind TEXT,"
                               " export_kind TEXT NOT NULL,"
                               " created_at BIGINT NOT NULL,"
                               " updated_at BIGINT NOT NULL)"),
                QStringLiteral("CREATE INDEX videos_by_owner ON videos (owner_id)"),
                QStringLiteral("CREATE INDEX videos_by_team ON videos (team_id)"),
                // A share link of a video: its token, who may do what through it, and
                // the stored objects of its current revision (keys of the storage).
                QStringLiteral("CREATE TABLE shares ("
                               " id TEXT PRIMARY KEY,"
                               " token TEXT NOT NULL UNIQUE,"
                               " video_id TEXT NOT NULL REFERENCES videos(id) ON DELETE CASCADE,"
                               " owner_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                               " team_id TEXT REFERENCES teams(id) ON DELETE SET NULL,"
                               " permission TEXT NOT NULL CHECK (permission IN ('view', 'comment', 'edit')),"
                               " reply_to_share_id TEXT REFERENCES shares(id) ON DELETE SET NULL,"
                               " video_key TEXT NOT NULL,"
                               " poster_key TEXT,"
                               " sidecar_key TEXT,"
                               " revision INTEGER NOT NULL,"
                               " created_at BIGINT NOT NULL,"
                               " updated_at BIGINT NOT NULL)"),
                QStringLiteral("CREATE INDEX shares_by_video ON shares (video_id)"),
                QStringLiteral("CREATE INDEX shares_by_team ON shares (team_id)"),
                QStringLiteral("CREATE INDEX shares_by_owner ON shares (owner_id)"),
                QStringLiteral("CREATE INDEX shares_by_reply ON shares (reply_to_share_id)"),
                // The edit assets of a share's current revision, by the file name the
                // project names them by. One stored object may serve several shares
                // of one owner (the same content, by SHA-256).
                QStringLiteral("CREATE TABLE share_assets ("
                               " share_id TEXT NOT NULL REFERENCES shares(id) ON DELETE CASCADE,"
                               " file_name TEXT NOT NULL,"
                               " object_key TEXT NOT NULL,"
                               " size_bytes BIGINT NOT NULL,"
                               " sha256 TEXT NOT NULL,"
                               " PRIMARY KEY (share_id, file_name))"),
                QStringLiteral("CREATE INDEX share_assets_by_hash ON share_assets (sha256)"),
                QStringLiteral("CREATE INDEX share_assets_by_key ON share_assets (object_key)"),
                // A direct upload between its start and its completion: what the share
                // or revision will be (the start's fields, as JSON) and one row per
                // file with its target. owner_id is the caller; none for a revision
                // made through an edit link. Kept until it expires, so that a
                // completion asked twice answers the same share.
                QStringLiteral("CREATE TABLE pending_uploads ("
                               " id TEXT PRIMARY KEY,"
                               " owner_id TEXT REFERENCES users(id) ON DELETE CASCADE,"
                               " share_id TEXT REFERENCES shares(id) ON DELETE CASCADE,"
                               " details TEXT NOT NULL,"
                               " created_at BIGINT NOT NULL,"
                               " expires_at BIGINT NOT NULL,"
                               " completed_share_id TEXT REFERENCES shares(id) ON DELETE CASCADE,"
                               " completed_at BIGINT)"),
                QStringLiteral("CREATE INDEX pending_uploads_by_expiry ON pending_uploads (expires_at)"),
                // reuse_key: an object the owner already holds with this content, used
                // when nothing was uploaded to object_key.
                QStringLiteral("CREATE TABLE pending_upload_files ("
                               " upload_id TEXT NOT NULL REFERENCES pending_uploads(id) ON DELETE CASCADE,"
                               " position INTEGER NOT NULL,"
                               " role TEXT NOT NULL CHECK (role IN ('video', 'sidecar', 'poster', 'asset')),"
                               " file_name TEXT NOT NULL,"
                               " object_key TEXT NOT NULL,"
                               " max_bytes BIGINT NOT NULL,"
                               " sha256 TEXT,"
                               " reuse_key TEXT,"
                               " PRIMARY KEY (upload_id, position))"),
                QStringLiteral("CREATE INDEX pending_upload_files_by_reuse ON pending_upload_files (reuse_key)"),
                // Who watched a share page: one row per share and viewer (a random id
                // the page keeps in the browser), for the team library's counts.
                QStringLiteral("CREATE TABLE share_viewers ("
                               " share_id TEXT NOT NULL REFERENCES shares(id) ON DELETE CASCADE,"
                               " viewer_id TEXT NOT NULL,"
                               " views INTEGER NOT NULL,"
                               " watch_seconds DOUBLE PRECISION NOT NULL,"
                               " first_viewed_at BIGINT NOT NULL,"
                               " last_viewed_at BIGINT NOT NULL,"
                               " PRIMARY KEY (share_id, viewer_id))"),
                QStringLiteral("CREATE TABLE share_comments ("
                               " id TEXT PRIMARY KEY,"
                               " share_id TEXT NOT NULL REFERENCES shares(id) ON DELETE CASCADE,"
                               " author_name TEXT NOT NULL,"
                               " body TEXT NOT NULL,"
                               " created_at BIGINT NOT NULL)"),
                QStringLiteral("CREATE INDEX share_comments_by_share ON share_comments (share_id, created_at)"),
            },
            {}, {} },
        { 3, "make the invitation, connection and edit document tables",
            {
                // token_hash finds an invitation by the token of its link; the token
                // itself is kept only sealed, for the team's owners to copy again.
                QStringLiteral("CREATE TABLE invitations ("
                               " id TEXT PRIMARY KEY,"
                               " team_id TEXT NOT NULL REFERENCES teams(id) ON DELETE CASCADE,"
                               " email TEXT NOT NULL,"
                               " email_key TEXT NOT NULL," // the address in lower case
                               " role TEXT NOT NULL CHECK (role IN ('owner', 'admin', 'member')),"
                               " token_hash TEXT NOT NULL UNIQUE,"
                               " token_sealed TEXT NOT NULL,"
                               " invited_by TEXT REFERENCES users(id) ON DELETE SET NULL,"
                               " created_at BIGINT NOT NULL,"
                               " expires_at BIGINT NOT NULL,"
                               " accepted_at BIGINT,"
                               " accepted_by TEXT REFERENCES users(id) ON DELETE SET NULL,"
                               " revoked_at BIGINT)"),
                QStringLiteral("CREATE INDEX invitations_by_team ON invitations (team_id, email_key)"),
                // An outside account linked to a user; scopes is a JSON array of texts,
                // credentials_sealed the provider's tokens sealed under the service's key.
                QStringLiteral("CREATE TABLE connections ("
                               " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                               " provider TEXT NOT NULL,"
                               " provider_user_id TEXT,"
                               " provider_username TEXT,"
                               " scopes TEXT NOT NULL,"
                               " credentials_sealed TEXT,"
                               " created_at BIGINT NOT NULL,"
                               " updated_at BIGINT NOT NULL,"
                               " PRIMARY KEY (user_id, provider))"),
                // A team's library reads its shares newest first, a page at a time.
                QStringLiteral("CREATE INDEX shares_by_team_time ON shares (team_id, created_at, id)"),
                // The edit document of a hosted video: the settings set on it (a JSON
                // object, "audio_enhance" among them), the keys set, and when.
                QStringLiteral("CREATE TABLE edit_documents ("
                               " video_id TEXT PRIMARY KEY REFERENCES videos(id) ON DELETE CASCADE,"
                               " params TEXT NOT NULL,"
                               " set_fields TEXT NOT NULL,"
                               " updated_at BIGINT NOT NULL,"
                               " updated_by TEXT REFERENCES users(id) ON DELETE SET NULL)"),
            },
            {}, {} },
        { 4, "keep the latest time of the service's clock",
            {
                // One row: the latest time any instance's clock was seen at, so that a
                // clock set back before a start cannot make expired tokens good again.
                QStringLiteral("CREATE TABLE service_clock ("
                               " id INTEGER PRIMARY KEY CHECK (id = 1),"
                               " high_water BIGINT NOT NULL)"),
                QStringLiteral("INSERT INTO service_clock (id, high_water) VALUES (1, 0)"),
            },
            {}, {} },
        { 5, "make the table of stored files' checksums",
            {
                // A stored file the service wrote without waiting for the disk: its size
                // and checksum as it was received, and whether it has been flushed to the
                // disk since (durable 1). Files without a row were flushed before they
                // were stored.
                QStringLiteral("CREATE TABLE stored_objects ("
                               " object_key TEXT PRIMARY KEY,"
                               " size BIGINT NOT NULL,"
                               " checksum TEXT NOT NULL,"
                               " durable INTEGER NOT NULL DEFAULT 0,"
                               " stored_at BIGINT NOT NULL)"),
                QStringLiteral("CREATE INDEX stored_objects_not_durable ON stored_objects (durable, stored_at)"),
            },
            {}, {} },
    };
    return all;
}

} // namespace ombrix::server::store
