/*
 * Fixes the form in which the library's JSON and dates are written and read. Encoding and parsing
 * pass through to the general JSON layer with the library's options. Reading a date from a record
 * ends in decodeDate, and the two wrappers differ only in how they treat an absent key.
 */
#include "library/LibraryJson.h"

#include <QRegularExpression>

namespace ombrix::library::LibraryJson {

QByteArray encodeJson(const QJsonValue &value)
{
    return json::encode(value, { .escapeSlashes = true, .pretty = false });
}

QJsonValue parse(const QByteArray &data)
{
    return json::parse(data);
}

QByteArray withoutByteOrderMark(const QByteArray &data)
{
    static const QByteArray mark = QByteArrayLiteral("\xEF\xBB\xBF");
    // Only a mark at the very start is removed, and only one.
    return data.startsWith(mark) ? data.mid(mark.size()) : data;
}

QJsonValue encodeDate(const QDateTime &date, const QString &path)
{
    if (!date.isValid())
        throw json::EncodeError(path, QStringLiteral("Unable to encode an invalid date."));
    return json::isoDateString(date);
}

QDateTime decodeDate(const QJsonValue &value, const QString &path, DateFractions fractions)
{
    // Tested before the type, so that null is reported as a missing value and not as a wrong type.
    if (value.isNull() || value.isUndefined())
        throw json::DecodeError::valueNotFound(path, QStringLiteral("Date"));
    if (!value.isString())
        throw json::DecodeError::typeMismatch(path, QStringLiteral("an ISO 8601 date string"));
    QString text = value.toString();
    int milliseconds = 0;
    if (fractions == DateFractions::read) {
        // "2024-05-01T03:04:05.123Z": the digits after the seconds' point, then the zone.
        static const QRegularExpression fraction(QStringLiteral("^([^.]{19})\\.(\\d+)([^.]*)$"));
        const QRegularExpressionMatch match = fraction.match(text);
        if (match.hasMatch()) {
            // Digits past the third are cut and missing ones filled with zeros: "5" gives 500 ms,
            // "123456" gives 123 ms.
            milliseconds = match.captured(2).left(3).leftJustified(3, QLatin1Char('0')).toInt();
            text = match.captured(1) + match.captured(3);
        }
    }
    if (auto date = json::parseISODate(text))
        return date->addMSecs(milliseconds);
    throw json::DecodeError::dataCorrupted(path, QStringLiteral("Expected date string to be ISO8601-formatted."));
}

QDateTime requiredDate(const json::ObjectReader &reader, const QString &key, DateFractions fractions)
{
    const auto it = reader.object().constFind(key);
    // Only an absent key ends here; a key holding null fails in decodeDate.
    if (it == reader.object().constEnd())
        throw json::DecodeError::keyNotFound(reader.path(), key);
    return decodeDate(*it, reader.pathOf(key), fractions);
}

std::optional<QDateTime> optionalDate(const json::ObjectReader &reader, const QString &key)
{
    // A value that is there must still decode: a malformed date throws and does not count as
    // absent.
    if (!reader.hasValue(key))
        return std::nullopt;
    return decodeDate(reader.object().value(key), reader.pathOf(key));
}

} // namespace ombrix::library::LibraryJson
