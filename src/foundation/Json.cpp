/*
 * Converts between JSON text, QJsonValue trees and C++ values, and names the place of a bad value
 * in each error. For reading, parse() makes the tree, then the codecs and ObjectReader check each
 * value's presence and type before converting it, throwing DecodeError on a mismatch. Each nested
 * decoder gets a path that joinPath() or indexPath() has extended. For writing, encode() and
 * appendValue() walk the tree recursively into one byte array, with object keys sorted so that
 * equal trees give equal bytes, and throw EncodeError for a number JSON cannot hold.
 */
#include "foundation/Json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimeZone>

#include <charconv>
#include <limits>

namespace ombrix::json {

namespace {

// An empty path means the top-level value, which would otherwise leave a gap in the message.
QString describePath(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("<root>") : path;
}

QString typeName(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        return QStringLiteral("nothing");
    }
    // Reached only for a type outside the enumerators; the switch has no default, so the function
    // needs a result here.
    return QStringLiteral("value");
}

void requirePresent(const QJsonValue &v, const QString &path, const char *expected)
{
    // Null and undefined both count as a missing value. The decoders call this before their type
    // check, so that null is reported as ValueNotFound and not as TypeMismatch.
    if (v.isNull() || v.isUndefined())
        throw DecodeError::valueNotFound(path, QString::fromUtf8(expected));
}

// --- encoder ---

void writeString(QByteArray &out, const QString &text, bool escapeSlashes)
{
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    // Works byte by byte on UTF-8. The bytes of a non-ASCII character are all 0x80 or above, so
    // they match none of the cases and are copied unchanged.
    for (const char c : utf8) {
        // Where char is signed, the first byte of "é", 0xC3, is negative and would pass the
        // control character test below; the unsigned value, 195, does not.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '/':
            // JSON allows a slash both bare and escaped, so a reader gets the same string either
            // way and only the bytes differ.
            if (escapeSlashes)
                out.append("\\/");
            else
                out.append('/');
            break;
        default:
            if (u < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
                out.append(buffer);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

// Where a value lies in the document being written: made into text only for an error,
// so that writing a large document builds no path for each of its values.
struct PathLink {
    // Points at the link held by the calling writeValue(), so a link is valid only while that call
    // runs and must not be kept.
    const PathLink *parent = nullptr;
    const QString *key = nullptr; // the root's path, or a member's key
    qsizetype index = 0; // an element's index, when key is null

    QString text() const
    {
        // Builds the text from the root down: an empty root, key "items", index 2 and key "w" give
        // "items", then "items[2]", then "items[2].w".
        if (!parent)
            return key ? *key : QString();
        return key ? joinPath(parent->text(), *key) : indexPath(parent->text(), index);
    }
};

void writeNumber(QByteArray &out, double d, const PathLink &path)
{
    // JSON has no notation for infinities or NaN. This test must also come first because casting
    // such a value to an integer is undefined.
    if (!std::isfinite(d))
        throw EncodeError(path.text(), QStringLiteral("Unable to encode %1 directly in JSON.").arg(d));
    // Whole numbers lose their fraction mark, so 3.0 is written as 3 and negative zero as 0. Below
    // 1e15 a double still holds each integer exactly and the cast cannot overflow.
    if (d == std::trunc(d) && std::abs(d) < 1e15) {
        out.append(QByteArray::number(static_cast<qint64>(d)));
        return;
    }
    // The shortest digits that read back as the same double, so 0.1 stays 0.1 and no precision is
    // lost.
    out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
}

void indent(QByteArray &out, int level)
{
    out.append('\n');
    out.append(QByteArray(level * 2, ' '));
}

// Calls itself for each element and member, with `level` for the indentation and `path` for
// errors. When a number deep inside is refused, the exception leaves `out` with what was appended
// up to then.
void writeValue(QByteArray &out, const QJsonValue &v, const EncodeOptions &options, int level, const PathLink &path)
{
    switch (v.type()) {
    // An undefined value has no JSON form; writing null keeps the surrounding array or object well
    // formed.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        break;
    case QJsonValue::Bool:
        out.append(v.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double:
        // A QJsonValue keeps integers apart from doubles, and the variant's type tells which one
        // it holds. Taking an integer through double would round it above 2^53: 9007199254740993
        // would become 9007199254740992.
        if (v.toVariant().typeId() == QMetaType::LongLong)
            out.append(QByteArray::number(v.toInteger()));
        else
            writeNumber(out, v.toDouble(), path);
        break;
    case QJsonValue::String:
        writeString(out, v.toString(), options.escapeSlashes);
        break;
    case QJsonValue::Array: {
        const QJsonArray array = v.toArray();
        out.append('[');
        // An empty array stays "[]" in pretty output too, with no line break between the brackets;
        // empty objects below do the same.
        if (array.isEmpty()) {
            out.append(']');
            break;
        }
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out.append(',');
            if (options.pretty)
                indent(out, level + 1);
            writeValue(out, array.at(i), options, level + 1, PathLink { &path, nullptr, i });
        }
        if (options.pretty)
            indent(out, level);
        out.append(']');
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = v.toObject();
        out.append('{');
        if (object.isEmpty()) {
            out.append('}');
            break;
        }
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end()); // code-unit order, as the stored formats expect
        bool first = true;
        for (const QString &key : keys) {
            if (!first)
                out.append(',');
            first = false;
            if (options.pretty)
                indent(out, level + 1);
            writeString(out, key, options.escapeSlashes);
            out.append(options.pretty ? " : " : ":");
            // The link borrows the address of `key`, which stays in `keys` until the recursive
            // call has returned.
            writeValue(out, object.value(key), options, level + 1, PathLink { &path, &key, 0 });
        }
        if (options.pretty)
            indent(out, level);
        out.append('}');
        break;
    }
    }
}

} // namespace

DecodeError::DecodeError(Kind kind, QString codingPath, QString debugDescription)
    : KindedError(kind,
        QStringLiteral("The data couldn't be read because it isn't in the correct format. (%1: %2)")
            .arg(describePath(codingPath), debugDescription))
    , m_path(std::move(codingPath))
    , m_debug(std::move(debugDescription))
{
    // The base class already has the wrong-format text, and the two kinds for absent data replace
    // it. The parameters were moved from by now, so this must read the members.
    if (kind == Kind::KeyNotFound || kind == Kind::ValueNotFound)
        setMessage(QStringLiteral("The data couldn't be read because it is missing. (%1: %2)")
                       .arg(describePath(m_path), m_debug));
}

// The key is added to the path here, so callers pass the path of the enclosing object: path
// "frame" and key "w" give "frame.w". The other factories take the path of the value itself.
DecodeError DecodeError::keyNotFound(const QString &path, const QString &key)
{
    return DecodeError(
        Kind::KeyNotFound, joinPath(path, key), QStringLiteral("No value associated with key \"%1\".").arg(key));
}

DecodeError DecodeError::typeMismatch(const QString &path, const QString &expected)
{
    return DecodeError(Kind::TypeMismatch, path, QStringLiteral("Expected to decode %1.").arg(expected));
}

DecodeError DecodeError::valueNotFound(const QString &path, const QString &expected)
{
    return DecodeError(
        Kind::ValueNotFound, path, QStringLiteral("Expected %1 value but found null instead.").arg(expected));
}

DecodeError DecodeError::dataCorrupted(const QString &path, const QString &description)
{
    return DecodeError(Kind::DataCorrupted, path, description);
}

EncodeError::EncodeError(QString codingPath, QString description)
    : Error(QStringLiteral("The data couldn't be written because it isn't in the correct format. (%1: %2)")
                .arg(describePath(codingPath), description))
    , m_path(std::move(codingPath))
{
}

QString joinPath(const QString &base, const QString &key)
{
    // At the root there is no leading dot. Dots within a key are not escaped, so a path cannot
    // always be split back into its keys.
    return base.isEmpty() ? key : base + QLatin1Char('.') + key;
}

QString indexPath(const QString &base, qsizetype index)
{
    return base + QStringLiteral("[%1]").arg(index);
}

void appendNumber(QByteArray &out, double value, const QString &path)
{
    // A double a JSON value holds as a whole number is written as one, as writeValue
    // writes it.
    const QJsonValue held(value);
    // This keeps the output the same as for a value inside a tree: 1e17 is held as an integer and
    // written as 100000000000000000, where writeNumber() alone would use an exponent. 2.5 is held
    // as a double and takes the other branch, as do NaN and the infinities, which are refused
    // there with `path`.
    if (held.toVariant().typeId() == QMetaType::LongLong)
        out.append(QByteArray::number(held.toInteger()));
    else
        writeNumber(out, value, PathLink { nullptr, &path, 0 });
}

QByteArray encode(const QJsonValue &value, EncodeOptions options)
{
    QByteArray out;
    appendValue(out, value, options);
    return out;
}

// Appends to whatever `out` already holds and does not clear it, so a caller can build a larger
// document around the value. Error paths start at this value, not at that document.
void appendValue(QByteArray &out, const QJsonValue &value, EncodeOptions options)
{
    writeValue(out, value, options, 0, PathLink {});
}

QJsonValue parse(const QByteArray &data)
{
    QJsonParseError error {};
    // Top-level scalars are wrapped so that QJsonDocument accepts them.
    const QByteArray trimmed = data.trimmed();
    // The first character after any white space decides: 42 is parsed as [42] and unwrapped below,
    // while an object or array is parsed as it stands.
    const bool container = trimmed.startsWith('{') || trimmed.startsWith('[');
    const QJsonDocument document = QJsonDocument::fromJson(container ? data : "[" + data + "]", &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        throw DecodeError::dataCorrupted(
            {}, QStringLiteral("The given data was not valid JSON. (%1)").arg(error.errorString()));
    if (!container) {
        const QJsonArray wrapper = document.array();
        // The added brackets would make some bad input valid: empty data becomes [] with no
        // element, and "1,2" becomes [1,2] with two. Only exactly one element was a single value.
        if (wrapper.size() != 1)
            throw DecodeError::dataCorrupted({}, QStringLiteral("The given data was not valid JSON."));
        return wrapper.first();
    }
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

QString isoDateString(const QDateTime &date)
{
    // The Z is a quoted literal and converts nothing, so the date must be in UTC first: 12:30 at
    // +02:00 is written as 10:30:00Z. Fractions of a second are dropped.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> parseISODate(const QString &text)
{
    // The zone is required, as Z or an offset with or without its colon, and fractions of a second
    // are refused. The expression is static so that it is built once.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|[+-]\\d{2}:?\\d{2})$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // The pattern only counts digits, so 2023-02-30 or an hour of 25 gets this far and is refused
    // here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QDateTime result(date, time, Qt::UTC);
    const QString zone = match.captured(7);
    if (zone != QLatin1String("Z")) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int offset = digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60;
        // Local time is UTC plus the offset, so the offset is taken off again: 12:00:00+02:00 has
        // an offset of 7200 seconds and becomes 10:00:00 UTC, while 12:00:00-05:30 has 19800 added
        // and becomes 17:30:00.
        result = result.addSecs(zone.startsWith(QLatin1Char('+')) ? -offset : offset);
    }
    return result;
}

QString uuidString(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QString &text)
{
    // Checked before the conversion because QUuid::fromString() also takes text in braces and
    // answers bad text with a null UUID, which could not be told from a written UUID of zeros.
    // Both letter cases are accepted.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

bool JsonCodec<bool>::decode(const QJsonValue &v, const QString &path)
{
    requirePresent(v, path, "Bool");
    // Nothing is converted: the number 1 and the string "true" are type mismatches.
    if (!v.isBool())
        throw DecodeError::typeMismatch(path, QStringLiteral("Bool but found %1 instead").arg(typeName(v)));
    return v.toBool();
}

qint64 JsonCodec<qint64>::decode(const QJsonValue &v, const QString &path)
{
    requirePresent(v, path, "Int");
    if (!v.isDouble())
        throw DecodeError::typeMismatch(path, QStringLiteral("Int but found %1 instead").arg(typeName(v)));
    // An integer is returned as it is held, since a detour through double would round large ones.
    if (v.toVariant().typeId() == QMetaType::LongLong)
        return v.toInteger();
    const double d = v.toDouble();
    // Refuses fractions such as 2.5 and anything out of range such as 1e30. The limit lies a
    // little below 2^63, about 9.223e18, so the cast that follows is always defined.
    if (d != std::trunc(d) || std::abs(d) > 9.2e18)
        throw DecodeError::dataCorrupted(path, QStringLiteral("Parsed JSON number <%1> does not fit in Int.").arg(d));
    return static_cast<qint64>(d);
}

int JsonCodec<int>::decode(const QJsonValue &v, const QString &path)
{
    const qint64 wide = JsonCodec<qint64>::decode(v, path);
    // The range is checked on the wide value because a narrowing cast would silently change it:
    // 3000000000 is refused here.
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
        throw DecodeError::dataCorrupted(
            path, QStringLiteral("Parsed JSON number <%1> does not fit in Int32.").arg(wide));
    return static_cast<int>(wide);
}

double JsonCodec<double>::decode(const QJsonValue &v, const QString &path)
{
    requirePresent(v, path, "Double");
    if (!v.isDouble())
        throw DecodeError::typeMismatch(path, QStringLiteral("Double but found %1 instead").arg(typeName(v)));
    // Integers count as numbers too, so 3 decodes as 3.0; one beyond 2^53 may be rounded.
    return v.toDouble();
}

float JsonCodec<float>::decode(const QJsonValue &v, const QString &path)
{
    const double d = JsonCodec<double>::decode(v, path);
    // Beyond the float range the conversion is undefined; it would come out as an
    // infinity that no later save could write.
    if (!(std::abs(d) <= double(std::numeric_limits<float>::max())))
        throw DecodeError::dataCorrupted(path, QStringLiteral("Parsed JSON number <%1> does not fit in Float.").arg(d));
    return static_cast<float>(d);
}

QJsonValue JsonCodec<float>::encode(float value)
{
    if (!std::isfinite(value))
        return static_cast<double>(value); // the encoder refuses it with its path
    char buffer[32];
    // Goes through the shortest decimal text of the float, so that the JSON shows the digits the
    // float stands for. Cast directly, 0.1f would widen to 0.10000000149011612; here it becomes
    // the text "0.1" and is read back as the double 0.1.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // The plain cast is what remains if to_chars() reports an error.
    double widened = static_cast<double>(value);
    if (error == std::errc())
        std::from_chars(buffer, end, widened);
    return widened;
}

QString JsonCodec<QString>::decode(const QJsonValue &v, const QString &path)
{
    requirePresent(v, path, "String");
    if (!v.isString())
        throw DecodeError::typeMismatch(path, QStringLiteral("String but found %1 instead").arg(typeName(v)));
    return v.toString();
}

QUuid JsonCodec<QUuid>::decode(const QJsonValue &v, const QString &path)
{
    const QString text = JsonCodec<QString>::decode(v, path);
    // Text that is a string but no UUID is corrupted data rather than a type mismatch, which the
    // string decoder has already ruled out.
    if (auto uuid = parseUuid(text))
        return *uuid;
    throw DecodeError::dataCorrupted(path, QStringLiteral("Attempted to decode UUID from invalid UUID string."));
}

namespace {
std::pair<double, double> decodePair(const QJsonValue &v, const QString &path)
{
    requirePresent(v, path, "array");
    if (!v.isArray())
        throw DecodeError::typeMismatch(path, QStringLiteral("an array but found %1 instead").arg(typeName(v)));
    const QJsonArray array = v.toArray();
    if (array.size() != 2)
        throw DecodeError::dataCorrupted(
            path, QStringLiteral("Expected two numbers but found %1 elements.").arg(array.size()));
    // Each element gets its own path, so a string in the second place of "size" is reported at
    // "size[1]".
    return { JsonCodec<double>::decode(array.at(0), indexPath(path, 0)),
        JsonCodec<double>::decode(array.at(1), indexPath(path, 1)) };
}
} // namespace

QPointF JsonCodec<QPointF>::decode(const QJsonValue &v, const QString &path)
{
    const auto [x, y] = decodePair(v, path);
    return { x, y };
}

QSizeF JsonCodec<QSizeF>::decode(const QJsonValue &v, const QString &path)
{
    // The order is width, then height, and negative values are accepted as they are.
    const auto [w, h] = decodePair(v, path);
    return { w, h };
}

QRectF JsonCodec<QRectF>::decode(const QJsonValue &v, const QString &path)
{
    requirePresent(v, path, "array");
    if (!v.isArray())
        throw DecodeError::typeMismatch(path, QStringLiteral("an array but found %1 instead").arg(typeName(v)));
    const QJsonArray array = v.toArray();
    // A rectangle is two nested pairs and not four numbers: [[10,20],[300,200]] has its origin at
    // 10, 20 and is 300 wide and 200 high. A flat array of four is refused here.
    if (array.size() != 2)
        throw DecodeError::dataCorrupted(
            path, QStringLiteral("Expected origin and size but found %1 elements.").arg(array.size()));
    const auto [x, y] = decodePair(array.at(0), indexPath(path, 0));
    // A bad height in "frame" is reported at "frame[1][1]". The rectangle is not normalized, so a
    // negative width or height is kept.
    const auto [w, h] = decodePair(array.at(1), indexPath(path, 1));
    return { x, y, w, h };
}

ObjectReader::ObjectReader(const QJsonValue &value, QString path)
    : m_path(std::move(path))
{
    // `path` was moved into the member above and is no longer usable, so the errors take m_path. A
    // null value is reported as missing, and any other non-object as a type mismatch.
    if (value.isNull() || value.isUndefined())
        throw DecodeError::valueNotFound(m_path, QStringLiteral("keyed container"));
    if (!value.isObject())
        throw DecodeError::typeMismatch(
            m_path, QStringLiteral("a dictionary but found %1 instead").arg(typeName(value)));
    m_object = value.toObject();
}

bool ObjectReader::hasValue(const QString &key) const
{
    const auto it = m_object.constFind(key);
    // A key that is absent and a key that holds null both give false; false, 0 and an empty string
    // count as values.
    return it != m_object.constEnd() && !it->isNull();
}

} // namespace ombrix::json
