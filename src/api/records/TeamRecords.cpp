/*
 * Converts the team, profile, member, library, invitation, connection, OAuth and tweet records to
 * and from JSON, hashes four of them for Qt's hash containers, and builds the link of an
 * invitation. Replies enter through the JsonCodec decoders at the end, which throw on the first
 * key that does not fit; toJson goes the other way and leaves unset optional values out. The two
 * sides spell their keys separately, so a renamed key has to change in both toJson and decode.
 * Times are kept as the text received, with no parsing here.
 */
#include "api/records/TeamRecords.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace {
// Turns a key literal into a QString. It sits in a global unnamed namespace because both the
// records' toJson methods and the codecs defined outside any namespace block call it. Keys are
// read as Latin-1, which holds for the plain ASCII names used here.
QString k(const char *key)
{
    return QString::fromLatin1(key);
}
} // namespace

namespace ombrix::records {

QUrl KovaInvitation::inviteURL() const
{
    if (inviteURLString && !inviteURLString->isEmpty()) {
        // Strict parsing rejects malformed text instead of repairing it, and isRelative rejects a
        // link without a scheme: "example.com/invite" parses but is relative, so the link is built
        // below instead.
        const QUrl given(*inviteURLString, QUrl::StrictMode);
        if (given.isValid() && !given.isRelative())
            return given;
    }
    QUrl url;
    url.setScheme(QStringLiteral("ombrix"));
    url.setHost(QStringLiteral("invite"));
    QUrlQuery query;
    // Encoded before it is added, because QUrlQuery takes percent-encoded input and leaves a bare
    // + alone, which many readers of a query take for a space. The token "a+b" goes in as "a%2Bb".
    // An & or % in a value is likewise kept from being read as a separator or an escape.
    query.addQueryItem(QStringLiteral("token"), QString::fromUtf8(QUrl::toPercentEncoding(token)));
    query.addQueryItem(QStringLiteral("email"), QString::fromUtf8(QUrl::toPercentEncoding(email)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (url.isValid())
        return url;
    // Used when the strict query made the URL invalid. setQuery replaces the whole query, so the
    // email is dropped while scheme and host stay, and tolerant mode accepts more. This form is
    // returned without another check.
    QUrlQuery tokenOnly;
    tokenOnly.addQueryItem(QStringLiteral("token"), QString::fromUtf8(QUrl::toPercentEncoding(token)));
    url.setQuery(tokenOnly.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    return url;
}

namespace {

// Mixes one optional value into a running hash. An unset value hashes -1 with the seed instead of
// being skipped, so it still moves the hash on and the position of a set value counts. The :: goes
// straight to Qt's overloads, past the qHash functions of this namespace.
template <typename T> size_t hashOptional(const std::optional<T> &value, size_t seed)
{
    return value ? ::qHash(*value, seed) : ::qHash(-1, seed);
}

} // namespace

// Passes each result on as the seed of the next step, so the order of the fields matters: a text
// in slug with avatarUrl unset normally hashes differently from the reverse. A hash must agree
// with operator==, so it may only use fields that equality compares.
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

// Uses only the two ids. Two records of the same user in the same team get the same hash even if
// role, join time or profile differ, and such records share a bucket; telling them apart is left
// to operator==.
size_t qHash(const KovaTeamMember &m, size_t seed)
{
    return qHashMulti(seed, m.teamId, m.userId);
}

size_t qHash(const KovaTeamLibraryItem &i, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, i.videoId);
    seed = combine(seed, i.teamId);
    // Loops over pointers to avoid copying the texts. The braces need elements of one type, which
    // is why the optional number durationSeconds is hashed on its own between the two loops.
    for (const auto *text : { &i.ownerId, &i.ownerName, &i.ownerEmail, &i.title })
        seed = hashOptional(*text, seed);
    seed = hashOptional(i.durationSeconds, seed);
    for (const auto *text : { &i.folderId, &i.folderName })
        seed = hashOptional(*text, seed);
    seed = qHashMulti(seed, i.shareId, i.shareToken, i.shareUrl, i.sharePermission);
    seed = hashOptional(i.sharedAt, seed);
    seed = hashOptional(i.videoUrl, seed);
    // These counts and times change as a share is watched, so a refreshed item normally has a new
    // hash. An item used as a key in a hash container must not be modified in place.
    seed = qHashMulti(seed, i.shareViewCount, i.commentsCount, i.reactionsCount, i.repliesCount, i.uniqueViewers,
        i.totalWatchSeconds, i.maxWatchSeconds);
    return hashOptional(i.lastViewedAt, seed);
}

size_t qHash(const KovaConnection &c, size_t seed)
{
    seed = ::qHash(c.provider, seed);
    seed = hashOptional(c.providerUserId, seed);
    seed = hashOptional(c.providerUsername, seed);
    // Hashes the scopes in list order, so the same scopes in another order normally give another
    // hash, in line with how lists compare.
    seed = qHashRange(c.scopes.begin(), c.scopes.end(), seed);
    return qHashMulti(seed, c.createdAt, c.updatedAt);
}

using json::ObjectWriter;

QJsonObject KovaTeam::toJson() const
{
    return ObjectWriter()
        .set(k("id"), id)
        .set(k("name"), name)
        .setOptional(k("slug"), slug)
        .setOptional(k("avatar_url"), avatarUrl)
        .setOptional(k("is_personal"), isPersonal)
        .setOptional(k("role"), role)
        .setOptional(k("joined_at"), joinedAt)
        .object();
}

// Both counts are written even when zero, since the decoder requires both keys.
QJsonObject KovaTeamUsage::toJson() const
{
    return ObjectWriter()
        .set(k("team_id"), teamId)
        .set(k("members"), members)
        .set(k("pending_invites"), pendingInvites)
        .object();
}

QJsonObject KovaProfile::toJson() const
{
    return ObjectWriter()
        .set(k("id"), id)
        .setOptional(k("email"), email)
        .setOptional(k("display_name"), displayName)
        .setOptional(k("avatar_url"), avatarUrl)
        .setOptional(k("default_team_id"), defaultTeamId)
        .object();
}

// The profile is rendered by its own toJson and added as a finished object. An unset profile
// leaves the key out, which the decoder reads back as unset.
QJsonObject KovaTeamMember::toJson() const
{
    ObjectWriter writer;
    writer.set(k("team_id"), teamId).set(k("user_id"), userId).set(k("role"), role).set(k("joined_at"), joinedAt);
    if (profile)
        writer.setRaw(k("profile"), profile->toJson());
    return writer.object();
}

// The split between set and setOptional mirrors required and optional in the decoder. Changing one
// side alone would produce items that decode rejects, for instance by leaving out "share_token".
QJsonObject KovaTeamLibraryItem::toJson() const
{
    return ObjectWriter()
        .set(k("video_id"), videoId)
        .set(k("team_id"), teamId)
        .setOptional(k("owner_id"), ownerId)
        .setOptional(k("owner_name"), ownerName)
        .setOptional(k("owner_email"), ownerEmail)
        .setOptional(k("title"), title)
        .setOptional(k("duration_seconds"), durationSeconds)
        .setOptional(k("folder_id"), folderId)
        .setOptional(k("folder_name"), folderName)
        .set(k("share_id"), shareId)
        .set(k("share_token"), shareToken)
        .set(k("share_url"), shareUrl)
        .set(k("share_permission"), sharePermission)
        .setOptional(k("shared_at"), sharedAt)
        .setOptional(k("video_url"), videoUrl)
        .set(k("share_view_count"), shareViewCount)
        .set(k("comments_count"), commentsCount)
        .set(k("reactions_count"), reactionsCount)
        .set(k("replies_count"), repliesCount)
        .set(k("unique_viewers"), uniqueViewers)
        .set(k("total_watch_seconds"), totalWatchSeconds)
        .set(k("max_watch_seconds"), maxWatchSeconds)
        .setOptional(k("last_viewed_at"), lastViewedAt)
        .object();
}

// "invite_url" carries the stored text, not the result of inviteURL(), so a link built locally
// from token and email does not end up in the record.
QJsonObject KovaInvitation::toJson() const
{
    return ObjectWriter()
        .set(k("id"), id)
        .set(k("team_id"), teamId)
        .set(k("email"), email)
        .set(k("role"), role)
        .set(k("token"), token)
        .setOptional(k("invite_url"), inviteURLString)
        .setOptional(k("email_delivery_status"), emailDeliveryStatus)
        .setOptional(k("email_delivery_provider"), emailDeliveryProvider)
        .setOptional(k("email_delivery_id"), emailDeliveryID)
        .set(k("expires_at"), expiresAt)
        .setOptional(k("accepted_at"), acceptedAt)
        .set(k("created_at"), createdAt)
        .object();
}

QJsonObject KovaConnection::toJson() const
{
    return ObjectWriter()
        .set(k("provider"), provider)
        .setOptional(k("provider_user_id"), providerUserId)
        .setOptional(k("provider_username"), providerUsername)
        .setRaw(k("scopes"), QJsonArray::fromStringList(scopes))
        .set(k("created_at"), createdAt)
        .set(k("updated_at"), updatedAt)
        .object();
}

QJsonObject KovaOAuthStart::toJson() const
{
    return ObjectWriter()
        .set(k("authorize_url"), authorizeUrl)
        .set(k("provider"), provider)
        .set(k("expires_in_seconds"), expiresInSeconds)
        .object();
}

QJsonObject KovaTweetResult::toJson() const
{
    return ObjectWriter().set(k("tweet_id"), tweetId).set(k("url"), url).set(k("text"), text).object();
}

// "send_email" is written for false as well as true, since the decoder has no default for it.
QJsonObject InvitationRequest::toJson() const
{
    return ObjectWriter().set(k("email"), email).set(k("role"), role).set(k("send_email"), sendEmail).object();
}

QJsonObject InvitationAcceptance::toJson() const
{
    return ObjectWriter().set(k("token"), token).object();
}

} // namespace ombrix::records

using ombrix::json::ObjectReader;

// Defined outside the namespaces, so the return type needs its full name. Inside the bodies,
// lookup goes through ombrix::json, which is how the connection decoder further down finds
// DecodeError and indexPath unqualified.
ombrix::records::KovaTeam ombrix::json::JsonCodec<ombrix::records::KovaTeam>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // Values are matched by position, not by name. slug and avatarUrl, or role and joinedAt, have
    // the same type, so exchanging them would compile and quietly swap their contents.
    return { r.required<QString>(k("id")), r.required<QString>(k("name")), r.optional<QString>(k("slug")),
        r.optional<QString>(k("avatar_url")), r.optional<bool>(k("is_personal")), r.optional<QString>(k("role")),
        r.optional<QString>(k("joined_at")) };
}

ombrix::records::KovaTeamUsage ombrix::json::JsonCodec<ombrix::records::KovaTeamUsage>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // members and pendingInvites are both qint64, so their order here is the only thing that keeps
    // them apart.
    return { r.required<QString>(k("team_id")), r.required<qint64>(k("members")),
        r.required<qint64>(k("pending_invites")) };
}

ombrix::records::KovaProfile ombrix::json::JsonCodec<ombrix::records::KovaProfile>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    return { r.required<QString>(k("id")), r.optional<QString>(k("email")), r.optional<QString>(k("display_name")),
        r.optional<QString>(k("avatar_url")), r.optional<QString>(k("default_team_id")) };
}

ombrix::records::KovaTeamMember ombrix::json::JsonCodec<ombrix::records::KovaTeamMember>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // The nested profile goes through the KovaProfile codec. An absent or null one is left unset,
    // but one that is present without an "id" fails the whole member.
    return { r.required<QString>(k("team_id")), r.required<QString>(k("user_id")), r.required<QString>(k("role")),
        r.required<QString>(k("joined_at")), r.optional<ombrix::records::KovaProfile>(k("profile")) };
}

ombrix::records::KovaTeamLibraryItem ombrix::json::JsonCodec<ombrix::records::KovaTeamLibraryItem>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // Filled by name instead of by position, which keeps this long run of same-typed fields from
    // being mixed up. Reading stops at the first required key that fails, and no partly filled
    // item is returned.
    ombrix::records::KovaTeamLibraryItem i;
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
    // The counters have no default: an item without "share_view_count" is rejected, not read as
    // zero views.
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

ombrix::records::KovaInvitation ombrix::json::JsonCodec<ombrix::records::KovaInvitation>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    ombrix::records::KovaInvitation i;
    i.id = r.required<QString>(k("id"));
    i.teamId = r.required<QString>(k("team_id"));
    i.email = r.required<QString>(k("email"));
    i.role = r.required<QString>(k("role"));
    i.token = r.required<QString>(k("token"));
    // Kept as plain text with no check of the address, so a malformed link does not fail the
    // invitation. An empty string counts as set here, and inviteURL() later treats it like an
    // unset one.
    i.inviteURLString = r.optional<QString>(k("invite_url"));
    i.emailDeliveryStatus = r.optional<QString>(k("email_delivery_status"));
    i.emailDeliveryProvider = r.optional<QString>(k("email_delivery_provider"));
    i.emailDeliveryID = r.optional<QString>(k("email_delivery_id"));
    i.expiresAt = r.required<QString>(k("expires_at"));
    i.acceptedAt = r.optional<QString>(k("accepted_at"));
    i.createdAt = r.required<QString>(k("created_at"));
    return i;
}

ombrix::records::KovaConnection ombrix::json::JsonCodec<ombrix::records::KovaConnection>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // Read element by element: the QStringList codec of the JSON helpers calls itself
    // (QStringList is QList<QString> in Qt 6).
    const QString scopesPath = r.pathOf(k("scopes"));
    // Read before any other key, so a connection that lacks both "scopes" and "provider" is
    // reported for "scopes".
    const QJsonValue scopesValue = r.object().value(k("scopes"));
    // Has to come before the type checks. A missing key yields an undefined value, which is
    // neither null nor an array, and would otherwise be reported as a type mismatch. This error
    // takes the parent path plus the key; the two below take the path of "scopes" itself.
    if (!r.contains(k("scopes")))
        throw DecodeError::keyNotFound(path, k("scopes"));
    if (scopesValue.isNull())
        throw DecodeError::valueNotFound(scopesPath, k("array"));
    if (!scopesValue.isArray())
        throw DecodeError::typeMismatch(scopesPath, k("array"));
    QStringList scopes;
    const QJsonArray array = scopesValue.toArray();
    // The index becomes part of the path, so in ["a", 5] the error points at element 1, counted
    // from 0, and the whole connection fails.
    for (qsizetype i = 0; i < array.size(); ++i)
        scopes.append(JsonCodec<QString>::decode(array.at(i), indexPath(scopesPath, i)));
    return { r.required<QString>(k("provider")), r.optional<QString>(k("provider_user_id")),
        r.optional<QString>(k("provider_username")), scopes, r.required<QString>(k("created_at")),
        r.required<QString>(k("updated_at")) };
}

ombrix::records::KovaOAuthStart ombrix::json::JsonCodec<ombrix::records::KovaOAuthStart>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    // The lifetime stays the number of seconds received. It is not turned into a point in time
    // here, so a caller has to count from when the reply arrived.
    return { r.required<QString>(k("authorize_url")), r.required<QString>(k("provider")),
        r.required<qint64>(k("expires_in_seconds")) };
}

ombrix::records::KovaTweetResult ombrix::json::JsonCodec<ombrix::records::KovaTweetResult>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    return { r.required<QString>(k("tweet_id")), r.required<QString>(k("url")), r.required<QString>(k("text")) };
}

// Reads back what InvitationRequest::toJson writes, with all three keys required. The email and
// the role are accepted as any string.
ombrix::records::InvitationRequest ombrix::json::JsonCodec<ombrix::records::InvitationRequest>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    return { r.required<QString>(k("email")), r.required<QString>(k("role")), r.required<bool>(k("send_email")) };
}

ombrix::records::InvitationAcceptance ombrix::json::JsonCodec<ombrix::records::InvitationAcceptance>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader r(value, path);
    return { r.required<QString>(k("token")) };
}
