#pragma once

#include "foundation/Json.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The hosted API's records of team workspaces, their members, usage, invitations and
// shared library, and of the user's linked outside accounts (X), as they travel: the
// desktop client decodes them and the service encodes them with the same coding.
// Decoding is strict: a required key absent or null, or any listed key of the wrong
// JSON type (an integer field given 2.5), fails the whole reply; optional keys absent
// or null read as empty; unknown keys are ignored; timestamps stay the service's text.
// Encoding leaves an absent optional value out, never writes it as null.
namespace ombrix::records {

struct KovaTeam {
    QString id;
    QString name;
    std::optional<QString> slug; // "slug"
    std::optional<QString> avatarUrl; // "avatar_url"
    std::optional<bool> isPersonal; // "is_personal"
    std::optional<QString> role; // "role": the signed-in user's role
    std::optional<QString> joinedAt; // "joined_at"
    QJsonObject toJson() const;
    bool operator==(const KovaTeam &) const = default;
};

struct KovaTeamUsage {
    QString teamId; // "team_id"
    qint64 members = 0;
    qint64 pendingInvites = 0; // "pending_invites"
    QJsonObject toJson() const;
    bool operator==(const KovaTeamUsage &) const = default;
};

struct KovaProfile {
    QString id;
    std::optional<QString> email;
    std::optional<QString> displayName; // "display_name"
    std::optional<QString> avatarUrl; // "avatar_url"
    std::optional<QString> defaultTeamId; // "default_team_id"
    QJsonObject toJson() const;
    bool operator==(const KovaProfile &) const = default;
};

// Equal (and hashed) by team, user and role: the join time and the profile take no part.
struct KovaTeamMember {
    QString teamId; // "team_id"
    QString userId; // "user_id"
    QString role;
    QString joinedAt; // "joined_at"
    std::optional<KovaProfile> profile;
    const QString &id() const { return userId; }
    QJsonObject toJson() const;
    bool operator==(const KovaTeamMember &other) const
    {
        return teamId == other.teamId && userId == other.userId && role == other.role;
    }
};

struct KovaTeamLibraryItem {
    QString videoId; // "video_id"
    QString teamId; // "team_id"
    std::optional<QString> ownerId; // "owner_id"
    std::optional<QString> ownerName; // "owner_name"
    std::optional<QString> ownerEmail; // "owner_email"
    std::optional<QString> title;
    std::optional<double> durationSeconds; // "duration_seconds"
    std::optional<QString> folderId; // "folder_id"
    std::optional<QString> folderName; // "folder_name"
    QString shareId; // "share_id"
    QString shareToken; // "share_token"
    QString shareUrl; // "share_url"
    QString sharePermission; // "share_permission"
    std::optional<QString> sharedAt; // "shared_at"
    std::optional<QString> videoUrl; // "video_url"
    qint64 shareViewCount = 0; // "share_view_count"
    qint64 commentsCount = 0; // "comments_count"
    qint64 reactionsCount = 0; // "reactions_count"
    qint64 repliesCount = 0; // "replies_count"
    qint64 uniqueViewers = 0; // "unique_viewers"
    double totalWatchSeconds = 0; // "total_watch_seconds"
    double maxWatchSeconds = 0; // "max_watch_seconds"
    std::optional<QString> lastViewedAt; // "last_viewed_at"
    const QString &id() const { return videoId; }
    QJsonObject toJson() const;
    bool operator==(const KovaTeamLibraryItem &) const = default;
};

struct KovaInvitation {
    QString id;
    QString teamId; // "team_id"
    QString email;
    QString role;
    QString token;
    std::optional<QString> inviteURLString; // "invite_url"
    std::optional<QString> emailDeliveryStatus; // "email_delivery_status"
    std::optional<QString> emailDeliveryProvider; // "email_delivery_provider"
    std::optional<QString> emailDeliveryID; // "email_delivery_id"
    QString expiresAt; // "expires_at"
    std::optional<QString> acceptedAt; // "accepted_at"
    QString createdAt; // "created_at"

    // The link to hand to the invitee: the service's "invite_url" when it is a URL,
    // else "ombrix://invite?token=…&email=…" (the fixed scheme on every channel).
    QUrl inviteURL() const;
    QJsonObject toJson() const;
    bool operator==(const KovaInvitation &) const = default;
};

struct KovaConnection {
    QString provider; // "twitter" for X; the identity
    std::optional<QString> providerUserId; // "provider_user_id"
    std::optional<QString> providerUsername; // "provider_username"
    QStringList scopes; // may be empty, never absent
    QString createdAt; // "created_at"
    QString updatedAt; // "updated_at"
    const QString &id() const { return provider; }
    QJsonObject toJson() const;
    bool operator==(const KovaConnection &) const = default;
};

struct KovaOAuthStart {
    QString authorizeUrl; // "authorize_url"
    QString provider;
    qint64 expiresInSeconds = 0; // "expires_in_seconds"
    QJsonObject toJson() const;
    bool operator==(const KovaOAuthStart &) const = default;
};

struct KovaTweetResult {
    QString tweetId; // "tweet_id"
    QString url;
    QString text;
    QJsonObject toJson() const;
    bool operator==(const KovaTweetResult &) const = default;
};

// The body of an invitation's creation (POST "/teams/<id>/invitations").
struct InvitationRequest {
    QString email;
    QString role;
    bool sendEmail = false; // "send_email"
    QJsonObject toJson() const;
    bool operator==(const InvitationRequest &) const = default;
};

// The body of an invitation's acceptance (POST "/invitations/accept").
struct InvitationAcceptance {
    QString token;
    QJsonObject toJson() const;
    bool operator==(const InvitationAcceptance &) const = default;
};

size_t qHash(const KovaTeam &team, size_t seed = 0);
size_t qHash(const KovaTeamMember &member, size_t seed = 0);
size_t qHash(const KovaTeamLibraryItem &item, size_t seed = 0);
size_t qHash(const KovaConnection &connection, size_t seed = 0);

} // namespace ombrix::records

#define OMBRIX_TEAM_RECORD(Type)                                                                                       \
    template <> struct ombrix::json::JsonCodec<ombrix::records::Type> {                                                \
        static ombrix::records::Type decode(const QJsonValue &value, const QString &path);                             \
        static QJsonValue encode(const ombrix::records::Type &record) { return record.toJson(); }                      \
    };
OMBRIX_TEAM_RECORD(KovaTeam)
OMBRIX_TEAM_RECORD(KovaTeamUsage)
OMBRIX_TEAM_RECORD(KovaProfile)
OMBRIX_TEAM_RECORD(KovaTeamMember)
OMBRIX_TEAM_RECORD(KovaTeamLibraryItem)
OMBRIX_TEAM_RECORD(KovaInvitation)
OMBRIX_TEAM_RECORD(KovaConnection)
OMBRIX_TEAM_RECORD(KovaOAuthStart)
OMBRIX_TEAM_RECORD(KovaTweetResult)
OMBRIX_TEAM_RECORD(InvitationRequest)
OMBRIX_TEAM_RECORD(InvitationAcceptance)
#undef OMBRIX_TEAM_RECORD
