#pragma once

#include "foundation/Json.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <type_traits>

// The one JSON coding of the library's files: "meta.json", "projects.json" and
// "cursor.json". Every writer of those files encodes through LibraryJson::encode and
// every reader of "meta.json" and "projects.json" decodes through LibraryJson::decode,
// so that a file written by one part of the application reads the same everywhere.
//
// Encoding: compact (no indentation, no line breaks), object keys in sorted order,
// "/" inside text written as "\/", UUIDs as upper-case text, dates as ISO 8601
// internet date-time in UTC with whole seconds and "Z" (2024-05-01T12:30:00Z);
// fractional seconds are dropped. A number that is not finite or a date that is not
// valid fails with json::EncodeError.
//
// Decoding is strict: a date with fractional seconds, or a date written as a number,
// fails the whole document with json::DecodeError, like every other type mismatch.
// "meta.json" is read more kindly, as other tools and editors write it too: its text
// may begin with a UTF-8 byte-order mark, and its "createdAt" may carry fractional
// seconds (kept to the millisecond; they are still dropped when the file is written).
//
// The functions hold no state, so they may be used from any thread (the capture
// engine writes "cursor.json" from its own).
namespace ombrix::library {
struct RecordingMeta;
}

namespace ombrix::library::LibraryJson {

// Encodes a JSON value in the library form.
QByteArray encodeJson(const QJsonValue &value);

// Encodes a value through its json::JsonCodec (RecordingMeta, QList<Project>, ...).
template <typename T> QByteArray encode(const T &value)
{
    if constexpr (std::is_convertible_v<const T &, QJsonValue>)
        return encodeJson(QJsonValue(value));
    else
        return encodeJson(json::JsonCodec<T>::encode(value));
}

// Parses a whole document; throws json::DecodeError when it is not JSON.
QJsonValue parse(const QByteArray &data);
// The document without a leading UTF-8 byte-order mark.
QByteArray withoutByteOrderMark(const QByteArray &data);

// Decodes a whole document as T through its json::JsonCodec.
template <typename T> T decode(const QByteArray &data)
{
    if constexpr (std::is_same_v<T, RecordingMeta>)
        return json::JsonCodec<T>::decode(parse(withoutByteOrderMark(data)), QString());
    else
        return json::JsonCodec<T>::decode(parse(data), QString());
}

// Dates of the library files. Records that carry a date encode and decode it through
// these, never through a generic date codec.
// `fractions` read: a fractional part of the seconds is taken (to the millisecond)
// rather than refused.
enum class DateFractions { refused, read };
QJsonValue encodeDate(const QDateTime &date, const QString &path = {});
QDateTime decodeDate(const QJsonValue &value, const QString &path, DateFractions fractions = DateFractions::refused);
QDateTime requiredDate(
    const json::ObjectReader &reader, const QString &key, DateFractions fractions = DateFractions::refused);
std::optional<QDateTime> optionalDate(const json::ObjectReader &reader, const QString &key);

} // namespace ombrix::library::LibraryJson
