/*
 * Converts the sign-in requests, sessions, users and error replies of the authentication service
 * between structs and JSON. Each record's `toJson` builds its object, and the matching
 * `JsonCodec::decode` reads it back through an `ObjectReader`. A session contains a user, so
 * coding a session also runs the user's codec. The decoders fill their structs by position, which
 * ties the order of the reads to the order of the fields in the header.
 */
#include "api/records/AuthRecords.h"

namespace ombrix::records {

using json::ObjectWriter;

// Only `id` is certain to be in the output; a user without an email or confirmation times encodes
// to an object with that single key.
QJsonObject SupabaseAuthUser::toJson() const
{
    return ObjectWriter()
        .set(QStringLiteral("id"), id)
        .setOptional(QStringLiteral("email"), email)
        .setOptional(QStringLiteral("email_confirmed_at"), emailConfirmedAt)
        .setOptional(QStringLiteral("confirmation_sent_at"), confirmationSentAt)
        .setOptional(QStringLiteral("created_at"), createdAt)
        .object();
}

// `user` becomes a nested object, not text.
QJsonObject SupabaseAuthSession::toJson() const
{
    return ObjectWriter()
        .set(QStringLiteral("access_token"), accessToken)
        .set(QStringLiteral("refresh_token"), refreshToken)
        .set(QStringLiteral("expires_in"), expiresIn)
        .set(QStringLiteral("token_type"), tokenType)
        .set(QStringLiteral("user"), user)
        .object();
}

QJsonObject AuthPasswordCredentials::toJson() const
{
    // The password goes into the object as plain text, so the result should not be logged.
    return ObjectWriter().set(QStringLiteral("email"), email).set(QStringLiteral("password"), password).object();
}

QJsonObject AuthRefreshGrant::toJson() const
{
    return ObjectWriter().set(QStringLiteral("refresh_token"), refreshToken).object();
}

// With all three fields absent this gives an empty object.
QJsonObject AuthErrorBody::toJson() const
{
    return ObjectWriter()
        .setOptional(QStringLiteral("error"), error)
        .setOptional(QStringLiteral("error_description"), errorDescription)
        .setOptional(QStringLiteral("msg"), msg)
        .object();
}

} // namespace ombrix::records

using ombrix::json::ObjectReader;
namespace records = ombrix::records;

records::SupabaseAuthUser ombrix::json::JsonCodec<records::SupabaseAuthUser>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // The last four values share one type, so reads in the wrong order would compile and, for
    // example, put the creation time into the confirmation field.
    return { reader.required<QString>(QStringLiteral("id")), reader.optional<QString>(QStringLiteral("email")),
        reader.optional<QString>(QStringLiteral("email_confirmed_at")),
        reader.optional<QString>(QStringLiteral("confirmation_sent_at")),
        reader.optional<QString>(QStringLiteral("created_at")) };
}

records::SupabaseAuthSession ombrix::json::JsonCodec<records::SupabaseAuthSession>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // The two tokens are both `QString` and must stay in this order. `expires_in` is read as
    // `qint64` to match its field, and `user` is decoded by the codec above, so a user without an
    // `id` fails the whole session.
    return { reader.required<QString>(QStringLiteral("access_token")),
        reader.required<QString>(QStringLiteral("refresh_token")),
        reader.required<qint64>(QStringLiteral("expires_in")), reader.required<QString>(QStringLiteral("token_type")),
        reader.required<records::SupabaseAuthUser>(QStringLiteral("user")) };
}

records::AuthPasswordCredentials ombrix::json::JsonCodec<records::AuthPasswordCredentials>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    return { reader.required<QString>(QStringLiteral("email")), reader.required<QString>(QStringLiteral("password")) };
}

records::AuthRefreshGrant ombrix::json::JsonCodec<records::AuthRefreshGrant>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    return { reader.required<QString>(QStringLiteral("refresh_token")) };
}

records::AuthErrorBody ombrix::json::JsonCodec<records::AuthErrorBody>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // No key is required, so `{}` decodes to a record with nothing set; callers must be ready to
    // find no message at all.
    return { reader.optional<QString>(QStringLiteral("error")),
        reader.optional<QString>(QStringLiteral("error_description")),
        reader.optional<QString>(QStringLiteral("msg")) };
}
