/*
 * Turns the two request bodies for posting to X into JSON and back. toJson() writes the keys that
 * decode() requires, so a key renamed in one must be renamed in the other.
 */
#include "api/records/XRecords.h"

namespace ombrix::records {

using json::ObjectWriter;

QJsonObject TweetRequest::toJson() const
{
    return ObjectWriter().set(QStringLiteral("text"), text).object();
}

QJsonObject TwitterVideoRequest::toJson() const
{
    return ObjectWriter().set(QStringLiteral("share_token"), shareToken).set(QStringLiteral("text"), text).object();
}

} // namespace ombrix::records

using ombrix::json::ObjectReader;
namespace records = ombrix::records;

records::TweetRequest ombrix::json::JsonCodec<records::TweetRequest>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    return { reader.required<QString>(QStringLiteral("text")) };
}

records::TwitterVideoRequest ombrix::json::JsonCodec<records::TwitterVideoRequest>::decode(
    const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    // The braces fill the fields in declaration order; both are strings, so swapping them would
    // still compile.
    return { reader.required<QString>(QStringLiteral("share_token")),
        reader.required<QString>(QStringLiteral("text")) };
}
