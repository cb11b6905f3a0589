#include "library/LibraryJson.h"

namespace ombrix::library::LibraryJson {

QByteArray encodeJson(const QJsonValue &value)
{
    return json::encode(value, { .escapeSlashes = true, .pretty = false });
}

QJsonValue parse(const QByteArray &data)
{
    return json::parse(data);
}

QJsonValue encodeDate(const QDateTime &date, const QString &path)
{
    if (!date.isValid())
        throw json::EncodeError(path, QStringLiteral("Unable to encode an invalid date."));
    return json::isoDateString(date);
}

QDateTime decodeDate(const QJsonValue &value, const QString &path)
{
    if (value.isNull() || value.isUndefined())
        throw json::DecodeError::valueNotFound(path, QStringLiteral("Date"));
    if (!value.isString())
        throw json::DecodeError::typeMismatch(path, QStringLiteral("an ISO 8601 date string"));
    if (auto date = json::parseISODate(value.toString()))
        return *date;
    throw json::DecodeError::dataCorrupted(path, QStringLiteral("Expected date string to be ISO8601-formatted."));
}

QDateTime requiredDate(const json::ObjectReader &reader, const QString &key)
{
    const auto it = reader.object().constFind(key);
    if (it == reader.object().constEnd())
        throw json::DecodeError::keyNotFound(reader.path(), key);
    return decodeDate(*it, reader.pathOf(key));
}

std::optional<QDateTime> optionalDate(const json::ObjectReader &reader, const QString &key)
{
    if (!reader.hasValue(key))
        return std::nullopt;
    return decodeDate(reader.object().value(key), reader.pathOf(key));
}

} // namespace ombrix::library::LibraryJson
