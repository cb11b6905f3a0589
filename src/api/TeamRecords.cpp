/*
 * Turns JSON replies about teams, members, library items, invitations and connections into typed
 * records, hashes some of those records, and builds the link of an invitation. Each codec wraps
 * the value in an ObjectReader together with its path and picks fields by their snake_case keys,
 * as required or optional. The connection codec also walks its scopes array by hand and throws the
 * DecodeError itself. The hash functions thread one seed through the fields, each step feeding the
 * next. Dates stay text as received; nothing here parses them.
 */
#include "api/TeamRecords.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace ombrix::api {

QUrl KovaInvitation::inviteURL() const
{
    if (inviteURLString && !inviteURLString->isEmpty()) {
        const QUrl given(*inviteURLString, QUrl::StrictMode);
        // A relative address has no scheme and could not be opened by itself, so it is passed over
        // like an invalid one and the link is built from the token and email instead.
        if (given.isValid() && !given.isRelative())
            return given;
    }
    QUrl url;
    url.setScheme(QStringLiteral("ombrix"));
    url.setHost(QStringLiteral("invite"));
    QUrlQuery query;
    // Encoded before it enters the query, because QUrlQuery leaves a "+" alone and a receiver may
    // read that as a space: "a+b" travels as "a%2Bb". An "&" or "=" inside the value likewise
    // cannot split the query.
    query.addQueryItem(QStringLiteral("token"), QString::fromUtf8(QUrl::toPercentEncoding(token)));
    query.addQueryItem(QStringLiteral("email"), QString::fromUtf8(QUrl::toPercentEncoding(email)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (url.isValid())
        return url;
    // Second attempt when the strict parse refused the query: setQuery() replaces it whole, so the
    // email is left out and the token alone is parsed tolerantly.
    QUrlQuery tokenOnly;
    tokenOnly.addQueryItem(QStringLiteral("token"), QString::fromUtf8(QUrl::toPercentEncoding(token)));
    url.setQuery(tokenOnly.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    return url;
}

namespace {

template <typename T> size_t hashOptional(const std::optional<T> &value, size_t seed)
{
    // An absent value still mixes -1 into the seed, so which field is missing influences the hash.
    // The result is the seed for the next field; dropping it would lose the fields hashed before.
    return value ? ::qHash(*value, seed) : ::qHash(-1, seed);
}

} // namespace

size_t qHash(const KovaTeam &t, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, t.id);
    seed = combine(seed, t.name);
    seed = hashOptional(t.slug, seed);
    seed = hashOptional(t.avatarUrl, seed);
    seed = hashOptional(t.isPersonal, seed);
    seed = hashOptional(t.role, seed);
    return hashOptional(t.joinedAt, seed);
}

// Uses the two ids alone, so a member whose role or profile changed keeps the same hash, and
// telling such versions apart is left to the equality test.
size_t qHash(const KovaTeamMember &m, size_t seed)
{
    return qHashMulti(seed, m.teamId, m.userId);
}

size_t qHash(const KovaTeamLibraryItem &i, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, i.videoId);
    seed = combine(seed, i.teamId);
    // Pointers spare a copy of each optional string. The array needs one common type, which is why
    // the duration is hashed separately between the two loops.
    for (const auto *text : { &i.ownerId, &i.ownerName, &i.ownerEmail, &i.title })
        seed = hashOptional(*text, seed);
    seed = hashOptional(i.durationSeconds, seed);
    for (const auto *text : { &i.folderId, &i.folderName })
        seed = hashOptional(*text, seed);
    seed = qHashMulti(seed, i.shareId, i.shareToken, i.shareUrl, i.sharePermission);
    seed = hashOptional(i.sharedAt, seed);
    seed = hashOptional(i.videoUrl, seed);
    seed = qHashMulti(seed, i.shareViewCount, i.commentsCount, i.reactionsCount, i.repliesCount, i.uniqueViewers,
        i.totalWatchSeconds, i.maxWatchSeconds);
    return hashOptional(i.lastViewedAt, seed);
}

size_t qHash(const KovaConnection &c, size_t seed)
{
    seed = ::qHash(c.provider, seed);
    seed = hashOptional(c.providerUserId, seed);
    seed = hashOptional(c.providerUsername, seed);
    // Depends on order: the scopes "a", "b" and "b", "a" are different lists and normally hash
    // differently.
    seed = qHashRange(c.scopes.begin(), c.scopes.end(), seed);
    return qHashMulti(seed, c.createdAt, c.updatedAt);
}

} // namespace ombrix::api

using ombrix::json::ObjectReader;

namespace {
// Reads one byte as one character, so the keys must stay within Latin-1.
QString k(const char *key)
{
    return QString::fromLatin1(key);
}
} // namespace

ombrix::api::KovaTeam ombrix::json::JsonCodec<ombrix::api::KovaTeam>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // The braces fill the record by position, so the order must follow the fields of KovaTeam.
    // Neighbours of the same type, such as id and name, would swap without a compile error.
    return { r.required<QString>(k("id")), r.required<QString>(k("name")), r.optional<QString>(k("slug")),
        r.optional<QString>(k("avatar_url")), r.optional<bool>(k("is_personal")), r.optional<QString>(k("role")),
        r.optional<QString>(k("joined_at")) };
}

ombrix::api::KovaTeamUsage ombrix::json::JsonCodec<ombrix::api::KovaTeamUsage>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    return { r.required<QString>(k("team_id")), r.required<qint64>(k("members")),
        r.required<qint64>(k("pending_invites")) };
}

ombrix::api::KovaProfile ombrix::json::JsonCodec<ombrix::api::KovaProfile>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    return { r.required<QString>(k("id")), r.optional<QString>(k("email")), r.optional<QString>(k("display_name")),
        r.optional<QString>(k("avatar_url")), r.optional<QString>(k("default_team_id")) };
}

ombrix::api::KovaTeamMember ombrix::json::JsonCodec<ombrix::api::KovaTeamMember>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // The profile is the nested record and is read as optional, while the two ids that qHash()
    // relies on are required.
    return { r.required<QString>(k("team_id")), r.required<QString>(k("user_id")), r.required<QString>(k("role")),
        r.required<QString>(k("joined_at")), r.optional<ombrix::api::KovaProfile>(k("profile")) };
}

ombrix::api::KovaTeamLibraryItem ombrix::json::JsonCodec<ombrix::api::KovaTeamLibraryItem>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // Filled by name rather than by position, so with this many strings in a row a key cannot slip
    // into its neighbour's field. Counts are whole numbers; durations and watch times are doubles.
    ombrix::api::KovaTeamLibraryItem i;
    i.videoId = r.required<QString>(k("video_id"));
    i.teamId = r.required<QString>(k("team_id"));
    i.ownerId = r.optional<QString>(k("owner_id"));
    i.ownerName = r.optional<QString>(k("owner_name"));
    i.ownerEmail = r.optional<QString>(k("owner_email"));
    i.title = r.optional<QString>(k("title"));
    i.durationSeconds = r.optional<double>(k("duration_seconds"));
    i.folderId = r.optional<QString>(k("folder_id"));
    i.folderName = r.optional<QString>(k("folder_name"));
    i.shareId = r.required<QString>(k("share_id"));
    i.shareToken = r.required<QString>(k("share_token"));
    i.shareUrl = r.required<QString>(k("share_url"));
    i.sharePermission = r.required<QString>(k("share_permission"));
    i.sharedAt = r.optional<QString>(k("shared_at"));
    i.videoUrl = r.optional<QString>(k("video_url"));
    i.shareViewCount = r.required<qint64>(k("share_view_count"));
    i.commentsCount = r.required<qint64>(k("comments_count"));
    i.reactionsCount = r.required<qint64>(k("reactions_count"));
    i.repliesCount = r.required<qint64>(k("replies_count"));
    i.uniqueViewers = r.required<qint64>(k("unique_viewers"));
    i.totalWatchSeconds = r.required<double>(k("total_watch_seconds"));
    i.maxWatchSeconds = r.required<double>(k("max_watch_seconds"));
    i.lastViewedAt = r.optional<QString>(k("last_viewed_at"));
    return i;
}

ombrix::api::KovaInvitation ombrix::json::JsonCodec<ombrix::api::KovaInvitation>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    ombrix::api::KovaInvitation i;
    i.id = r.required<QString>(k("id"));
    i.teamId = r.required<QString>(k("team_id"));
    i.email = r.required<QString>(k("email"));
    i.role = r.required<QString>(k("role"));
    // Token and email are required because inviteURL() builds its own link from them whenever
    // invite_url is absent or unusable.
    i.token = r.required<QString>(k("token"));
    i.inviteURLString = r.optional<QString>(k("invite_url"));
    i.emailDeliveryStatus = r.optional<QString>(k("email_delivery_status"));
    i.emailDeliveryProvider = r.optional<QString>(k("email_delivery_provider"));
    i.emailDeliveryID = r.optional<QString>(k("email_delivery_id"));
    i.expiresAt = r.required<QString>(k("expires_at"));
    i.acceptedAt = r.optional<QString>(k("accepted_at"));
    i.createdAt = r.required<QString>(k("created_at"));
    return i;
}

ombrix::api::KovaConnection ombrix::json::JsonCodec<ombrix::api::KovaConnection>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // Read element by element: the QStringList codec of the JSON helpers calls itself
    // (QStringList is QList<QString> in Qt 6).
    const QString scopesPath = r.pathOf(k("scopes"));
    const QJsonValue scopesValue = r.object().value(k("scopes"));
    // Tested first because QJsonObject::value() gives Undefined for a missing key, which is
    // neither null nor an array and would otherwise be reported as a type mismatch.
    if (!r.contains(k("scopes")))
        throw DecodeError::keyNotFound(path, k("scopes"));
    if (scopesValue.isNull())
        throw DecodeError::valueNotFound(scopesPath, k("array"));
    if (!scopesValue.isArray())
        throw DecodeError::typeMismatch(scopesPath, k("array"));
    QStringList scopes;
    const QJsonArray array = scopesValue.toArray();
    // The path carries the zero-based index, so a problem in the second scope is located at
    // position 1. An empty array gives an empty list, not an error.
    for (qsizetype i = 0; i < array.size(); ++i)
        scopes.append(JsonCodec<QString>::decode(array.at(i), indexPath(scopesPath, i)));
    // The scopes are checked before these fields, so a reply with faulty scopes and no provider is
    // reported for its scopes.
    return { r.required<QString>(k("provider")), r.optional<QString>(k("provider_user_id")),
        r.optional<QString>(k("provider_username")), scopes, r.required<QString>(k("created_at")),
        r.required<QString>(k("updated_at")) };
}

ombrix::api::KovaOAuthStart ombrix::json::JsonCodec<ombrix::api::KovaOAuthStart>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // Filled by position, like the team record.
    return { r.required<QString>(k("authorize_url")), r.required<QString>(k("provider")),
        r.required<qint64>(k("expires_in_seconds")) };
}

ombrix::api::KovaTweetResult ombrix::json::JsonCodec<ombrix::api::KovaTweetResult>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // Three strings in a row: swapped keys would still compile and put the address into the text
    // field.
    return { r.required<QString>(k("tweet_id")), r.required<QString>(k("url")), r.required<QString>(k("text")) };
}
