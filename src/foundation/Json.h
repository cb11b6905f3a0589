#pragma once

#include "foundation/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cmath>
#include <optional>
#include <type_traits>
#include <vector>

// Strict JSON coding shared by every file format of the application.
//
// Decoding is strict as the stored formats require: a missing required key, a
// value of the wrong type, a fractional number for an integer or an unknown raw
// value of an enumeration fail the whole document with a DecodeError that carries
// the coding path ("clips[2].sourceStart"). Optional keys read absent and null as
// "none". Encoding writes object keys in sorted order, refuses values that are not
// finite numbers, and can escape "/" as "\/".
namespace ombrix::json {

// The kinds of DecodeError.
enum class DecodeErrorKind { TypeMismatch, ValueNotFound, KeyNotFound, DataCorrupted };

class DecodeError : public KindedError<DecodeErrorKind> {
public:
    using Kind = DecodeErrorKind;
    DecodeError(Kind kind, QString codingPath, QString debugDescription);

    QString codingPath() const { return m_path; }
    QString debugDescription() const { return m_debug; }

    static DecodeError keyNotFound(const QString &path, const QString &key);
    static DecodeError typeMismatch(const QString &path, const QString &expected);
    static DecodeError valueNotFound(const QString &path, const QString &expected);
    // The decoder's invalid-value error (an unknown enumeration raw value, a
    // malformed date, a number out of range).
    static DecodeError dataCorrupted(const QString &path, const QString &description);

private:
    QString m_path;
    QString m_debug;
};

class EncodeError : public Error {
public:
    EncodeError(QString codingPath, QString description);
    QString codingPath() const { return m_path; }

private:
    QString m_path;
};

// Joins coding-path components: path("a", "b") == "a.b", index("a", 2) == "a[2]".
QString joinPath(const QString &base, const QString &key);
QString indexPath(const QString &base, qsizetype index);

// Byte encoders. Both throw EncodeError on a non-finite number.
struct EncodeOptions {
    bool escapeSlashes = false; // write "/" as "\/"
    bool pretty = false; // two-space indentation, "key" : value
};
QByteArray encode(const QJsonValue &value, EncodeOptions options = {});
// Appends a number as encode() writes a QJsonValue made from it: a whole number
// without a fraction, any other in its shortest form; throws EncodeError naming `path`
// when it is not finite.
void appendNumber(QByteArray &out, double value, const QString &path);
// Appends a value as encode() writes it, so that a large record can be written piece
// by piece (its objects' members given in encode()'s sorted order) into one buffer.
void appendValue(QByteArray &out, const QJsonValue &value, EncodeOptions options = {});
// Parses a whole document; throws DecodeError (DataCorrupted) when it is not JSON.
QJsonValue parse(const QByteArray &data);

// Dates as ISO 8601 internet date-time in UTC with whole seconds: 2024-05-01T12:30:00Z.
QString isoDateString(const QDateTime &date);
// Accepts whole seconds with "Z" or a numeric offset; fractional seconds fail.
std::optional<QDateTime> parseISODate(const QString &text);
// UUIDs as upper-case canonical text.
QString uuidString(const QUuid &uuid);
std::optional<QUuid> parseUuid(const QString &text);

// --- Codecs -------------------------------------------------------------------
// JsonCodec<T> has `static T decode(const QJsonValue &, const QString &path)` and
// `static QJsonValue encode(const T &)`. Records specialise it next to their type;
// enumerations with rawValue()/fromRawValue() use RawEnumCodec.
template <typename T, typename Enable = void> struct JsonCodec;

template <> struct JsonCodec<bool> {
    static bool decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(bool v) { return v; }
};
template <> struct JsonCodec<qint64> {
    static qint64 decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(qint64 v) { return v; }
};
template <> struct JsonCodec<int> {
    static int decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(int v) { return v; }
};
template <> struct JsonCodec<double> {
    static double decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(double v) { return v; }
};
template <> struct JsonCodec<float> {
    static float decode(const QJsonValue &v, const QString &path);
    // The double nearest to the shortest decimal that reads back as this float, so
    // 0.8f is written "0.8", not "0.800000011920929".
    static QJsonValue encode(float v);
};
template <> struct JsonCodec<QString> {
    static QString decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(const QString &v) { return v; }
};
template <> struct JsonCodec<QUuid> {
    static QUuid decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(const QUuid &v) { return uuidString(v); }
};

// A point is [x, y], a size [width, height], a rectangle [[x, y], [width, height]].
template <> struct JsonCodec<QPointF> {
    static QPointF decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(const QPointF &p) { return QJsonArray { p.x(), p.y() }; }
};
template <> struct JsonCodec<QSizeF> {
    static QSizeF decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(const QSizeF &s) { return QJsonArray { s.width(), s.height() }; }
};
template <> struct JsonCodec<QRectF> {
    static QRectF decode(const QJsonValue &v, const QString &path);
    static QJsonValue encode(const QRectF &r)
    {
        return QJsonArray { QJsonArray { r.x(), r.y() }, QJsonArray { r.width(), r.height() } };
    }
};

template <typename T> struct JsonCodec<QList<T>> {
    static QList<T> decode(const QJsonValue &v, const QString &path)
    {
        if (v.isNull() || v.isUndefined())
            throw DecodeError::valueNotFound(path, QStringLiteral("array"));
        if (!v.isArray())
            throw DecodeError::typeMismatch(path, QStringLiteral("array"));
        const QJsonArray array = v.toArray();
        QList<T> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            out.append(JsonCodec<T>::decode(array.at(i), indexPath(path, i)));
        return out;
    }
    static QJsonValue encode(const QList<T> &list)
    {
        QJsonArray array;
        for (const T &item : list)
            array.append(JsonCodec<T>::encode(item));
        return array;
    }
};

template <typename T> struct JsonCodec<std::vector<T>> {
    static std::vector<T> decode(const QJsonValue &v, const QString &path)
    {
        const QList<T> list = JsonCodec<QList<T>>::decode(v, path);
        return std::vector<T>(list.begin(), list.end());
    }
    static QJsonValue encode(const std::vector<T> &list)
    {
        QJsonArray array;
        for (const T &item : list)
            array.append(JsonCodec<T>::encode(item));
        return array;
    }
};

// For `enum class E` whose namespace has the free functions `QString rawValue(E)`
// and `std::optional<E> fromRawValue(const QString &, std::type_identity<E>)`
// (found by argument-dependent lookup). Declare with OMBRIX_JSON_RAW_ENUM at global
// namespace scope.
template <typename E> struct RawEnumTraits;

template <typename E> struct JsonCodec<E, std::enable_if_t<std::is_enum_v<E>>> {
    static E decode(const QJsonValue &v, const QString &path)
    {
        const QString raw = JsonCodec<QString>::decode(v, path);
        if (auto value = RawEnumTraits<E>::fromRawValue(raw))
            return *value;
        throw DecodeError::dataCorrupted(path,
            QStringLiteral("Cannot initialize %1 from invalid String value %2")
                .arg(QString::fromUtf8(RawEnumTraits<E>::kTypeName), raw));
    }
    static QJsonValue encode(E v) { return RawEnumTraits<E>::rawValue(v); }
};

// OMBRIX_JSON_RAW_ENUM(ombrix::model::ExportKind, "ExportKind"), at global scope.
// Decoding an unknown raw string fails with DecodeError::dataCorrupted.
#define OMBRIX_JSON_RAW_ENUM(Type, Name)                                                                               \
    template <> struct ombrix::json::RawEnumTraits<Type> {                                                             \
        static constexpr const char *kTypeName = Name;                                                                 \
        static QString rawValue(Type v) { return ::ombrix::json::detail::callRawValue(v); }                            \
        static std::optional<Type> fromRawValue(const QString &raw)                                                    \
        {                                                                                                              \
            return ::ombrix::json::detail::callFromRawValue<Type>(raw);                                                \
        }                                                                                                              \
    };

namespace detail {
template <typename E> QString callRawValue(E v)
{
    return rawValue(v);
}
template <typename E> std::optional<E> callFromRawValue(const QString &raw)
{
    return fromRawValue(raw, std::type_identity<E> {});
}
} // namespace detail

template <typename T> T decode(const QJsonValue &value, const QString &path = {})
{
    return JsonCodec<T>::decode(value, path);
}

template <typename T> QJsonValue encodeValue(const T &value)
{
    return JsonCodec<T>::encode(value);
}

// Reads one object with its coding path.
class ObjectReader {
public:
    // Throws TypeMismatch when `value` is not an object.
    explicit ObjectReader(const QJsonValue &value, QString path = {});

    const QJsonObject &object() const { return m_object; }
    const QString &path() const { return m_path; }
    QString pathOf(const QString &key) const { return joinPath(m_path, key); }

    bool contains(const QString &key) const { return m_object.contains(key); }
    // Present and not null.
    bool hasValue(const QString &key) const;

    template <typename T> T required(const QString &key) const
    {
        const auto it = m_object.constFind(key);
        if (it == m_object.constEnd())
            throw DecodeError::keyNotFound(m_path, key);
        if (it->isNull())
            throw DecodeError::valueNotFound(pathOf(key), QString::fromUtf8(typeid(T).name()));
        return JsonCodec<T>::decode(*it, pathOf(key));
    }

    // Absent or null gives nullopt; a present value of the wrong type throws.
    template <typename T> std::optional<T> optional(const QString &key) const
    {
        const auto it = m_object.constFind(key);
        if (it == m_object.constEnd() || it->isNull())
            return std::nullopt;
        return JsonCodec<T>::decode(*it, pathOf(key));
    }

    template <typename T> T value(const QString &key, T fallback) const
    {
        return optional<T>(key).value_or(std::move(fallback));
    }

private:
    QJsonObject m_object;
    QString m_path;
};

// Builds an object; optional values that are nullopt are left out.
class ObjectWriter {
public:
    template <typename T> ObjectWriter &set(const QString &key, const T &value)
    {
        m_object.insert(key, JsonCodec<T>::encode(value));
        return *this;
    }
    template <typename T> ObjectWriter &setOptional(const QString &key, const std::optional<T> &value)
    {
        if (value)
            m_object.insert(key, JsonCodec<T>::encode(*value));
        return *this;
    }
    ObjectWriter &setRaw(const QString &key, const QJsonValue &value)
    {
        m_object.insert(key, value);
        return *this;
    }
    QJsonObject object() const { return m_object; }
    operator QJsonValue() const { return m_object; }

private:
    QJsonObject m_object;
};

} // namespace ombrix::json
