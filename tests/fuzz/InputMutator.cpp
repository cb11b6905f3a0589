/*
 * Turns documents into damaged or unusual variants of themselves, at the level of parsed values,
 * tokens or raw bytes. next() starts from a stored seed and makes one or two changes, while
 * mutate() makes a single syntax-aware change to the caller's input. A JSON value change falls
 * back to byte edits when the input does not parse, and a token change does so when it finds no
 * token. The choices are drawn from the one generator m_random, so adding, dropping or reordering
 * a draw changes the inputs that follow it for the same seed.
 */
#include "InputMutator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <limits>

namespace ombrix::test {

namespace {

// Bytes that mean something to a JSON or XML reader.
constexpr char kSyntaxBytes[] = "{}[]\":,\\0123456789eE+-.ntrufalse <>/=!?&;#xX\n\t\r";

// Tokens are pasted in as raw text, so the pool can hold what a QJsonValue cannot: malformed
// numbers such as 01, 1. and 1e, and 1e400, which is beyond a double. Others sit on either side of
// a type's limit, as 2147483647 and 2147483648 do for a 32-bit int.
const QList<QByteArray> &numberTokens()
{
    static const QList<QByteArray> tokens = { "0", "-0", "1", "-1", "0.5", "1e308", "-1e308", "1e-320", "1e400",
        "-1e400", "2147483647", "2147483648", "-2147483649", "9007199254740993", "9223372036854775807",
        "9223372036854775808", "-9223372036854775809", "18446744073709551616", "3.4e38", "3.5e38", "NaN", "Infinity",
        "-", "01", "0x10", "1.", ".5", "1e", "999999999999999999999999999999" };
    return tokens;
}

// The quotes belong to the token, because the match being replaced includes its own. Besides odd
// but valid strings there are lone surrogates, the invalid UTF-8 pair C3 28, a string with no
// closing quote, and values of other types.
const QList<QByteArray> &stringTokens()
{
    static const QList<QByteArray> tokens = { "\"\"", "\"x\"", "\"\\u0000\"", "\"\\ud800\"", "\"\\uDFFF\\uD800\"",
        "\"2024-05-01T09:26:53Z\"", "\"2024-13-40T99:99:99Z\"", "\"2024-05-01T09:26:53.5Z\"",
        "\"00000000-0000-0000-0000-000000000000\"", "\"not-a-uuid\"", "\"../../../../etc/passwd\"", "\"/tmp/x\"",
        "\"screen.mp4\"", "\"\\/\\/\"", "\"\xF0\x9F\x98\x80\"", "\"\xC3\x28\"", "\"unterminated", "null", "true",
        "false", "[]", "{}", "[null]", "{\"\":null}" };
    return tokens;
}

// Picks a replacement for a node of a parsed document. Despite the name, two of the nine cases
// give an empty array or an empty object.
QJsonValue interestingScalar(std::mt19937_64 &random)
{
    switch (random() % 9) {
    case 0:
        return QJsonValue(QJsonValue::Null);
    case 1:
        return QJsonValue(bool(random() % 2));
    case 2: {
        // These are doubles, so 9007199254740993.0 is stored as 9007199254740992; only the text
        // token of the same digits keeps the odd value.
        static const double numbers[] = { 0.0, -0.0, 1.0, -1.0, 0.5, 1e308, -1e308, 5e-324, 2147483647.0, 2147483648.0,
            -2147483649.0, 9007199254740993.0, 9.3e18, -9.3e18, 1.8e19, 3.4e38, 3.5e38, 1e-45,
            std::numeric_limits<double>::max() };
        return QJsonValue(numbers[random() % std::size(numbers)]);
    }
    case 3:
        return QJsonValue(qint64(random()));
    case 4:
        return QJsonValue(QString());
    case 5:
        return QJsonValue(QString(int(random() % 4096) + 1, QLatin1Char('a')));
    case 6: {
        static const char *texts[] = { "2024-05-01T09:26:53Z", "2024-13-40T99:99:99Z", "not-a-uuid",
            "00000000-0000-0000-0000-000000000000", "../../../../etc/passwd", "/tmp/x", "screen", "display", "window",
            "icon", "ring", "custom", "\xF0\x9F\x98\x80" };
        return QJsonValue(QString::fromUtf8(texts[random() % std::size(texts)]));
    }
    case 7:
        return QJsonValue(QJsonArray());
    default:
        return QJsonValue(QJsonObject());
    }
}

// Changes one value somewhere in `value`: walks down to a random node and replaces,
// removes, duplicates or wraps it, or adds a key.
QJsonValue mutateValue(const QJsonValue &value, std::mt19937_64 &random, int depth)
{
    // Below the depth limit a non-empty container passes the change on to a child three times in
    // four, so the chance of getting past three such levels is 27 in 64. The limit of 64 bounds
    // the recursion on deeply nested input.
    const bool descend = depth < 64 && random() % 4 != 0;
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        const QStringList keys = object.keys();
        if (descend && !keys.isEmpty()) {
            const QString key = keys[qsizetype(random() % keys.size())];
            // The child is changed as a copy, so it must be stored back under its key for the
            // change to reach the root.
            object.insert(key, mutateValue(object.value(key), random, depth + 1));
            return object;
        }
        switch (random() % 4) {
        case 0:
            if (!keys.isEmpty())
                object.remove(keys[qsizetype(random() % keys.size())]);
            return object;
        case 1:
            // There are just four possible names, so a repeated change can overwrite an earlier
            // unknown key instead of adding one.
            object.insert(QStringLiteral("unknownKey%1").arg(random() % 4), interestingScalar(random));
            return object;
        case 2:
            if (!keys.isEmpty())
                object.insert(keys[qsizetype(random() % keys.size())], interestingScalar(random));
            return object;
        default:
            return interestingScalar(random);
        }
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        if (descend && !array.isEmpty()) {
            const qsizetype i = qsizetype(random() % array.size());
            array[i] = mutateValue(array.at(i), random, depth + 1);
            return array;
        }
        switch (random() % 5) {
        case 0:
            if (!array.isEmpty())
                array.removeAt(qsizetype(random() % array.size()));
            return array;
        case 1:
            if (!array.isEmpty()) {
                // Many copies of one element: long lists of the same shape.
                const QJsonValue element = array.at(qsizetype(random() % array.size()));
                // The copies come on top of the original: an array of 3 grows to between 4 and
                // 2003 elements.
                const int copies = 1 + int(random() % 2000);
                for (int c = 0; c < copies; ++c)
                    array.append(element);
            }
            return array;
        case 2:
            array.append(interestingScalar(random));
            return array;
        case 3:
            return QJsonArray();
        default:
            return interestingScalar(random);
        }
    }
    if (random() % 3 == 0)
        return QJsonArray { value };
    return interestingScalar(random);
}

} // namespace

InputMutator::InputMutator(QList<QByteArray> seeds, Syntax syntax, std::uint64_t seed)
    : m_seeds(std::move(seeds))
    , m_syntax(syntax)
    , m_random(seed)
{
    // below(0) gives 0, so an empty list would be indexed out of range; one empty seed keeps both
    // next() and the splice in mutateBytes() valid.
    if (m_seeds.isEmpty())
        m_seeds.append(QByteArray());
}

QByteArray InputMutator::next()
{
    // Inputs 0, 16, 32 and so on are unchanged seeds. The seed is drawn before that test, so these
    // inputs advance the generator too.
    const qint64 index = m_produced++;
    QByteArray data = m_seeds[qsizetype(below(std::size_t(m_seeds.size())))];
    if (index % 16 == 0)
        return data;
    const int rounds = chance(30) ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
        // For JSON the shares are 35% value, 20% token, 25% bytes, 8% truncation, 7% nesting and
        // 5% random bytes. For XML the first share falls through to tokens, making them 55%. A
        // second round works on the result of the first.
        const int pick = int(below(100));
        if (m_syntax == Syntax::Json && pick < 35)
            data = mutateJsonValue(data);
        else if (pick < 55)
            data = mutateToken(std::move(data));
        else if (pick < 80)
            data = mutateBytes(std::move(data));
        else if (pick < 88)
            data.truncate(qsizetype(below(std::size_t(data.size()) + 1)));
        else if (pick < 95)
            data = nest(std::move(data));
        else
            data = randomBytes();
    }
    // Nesting can far exceed the limit: 60000 openings of 18 bytes for an XML dict are 1080000
    // bytes against 262144. The cut then also removes the closing tags.
    if (data.size() > kMaxInputBytes)
        data.truncate(kMaxInputBytes);
    return data;
}

// Does not count towards produced() and does not limit the size, so the caller must check the
// result against its own buffer. JSON gets 50% value, 35% token and 15% nesting changes; XML gets
// 85% token and 15% nesting.
QByteArray InputMutator::mutate(QByteArray input)
{
    const int pick = int(below(100));
    if (m_syntax == Syntax::Json && pick < 50)
        return mutateJsonValue(input);
    if (pick < 85)
        return mutateToken(std::move(input));
    return nest(std::move(input));
}

QByteArray InputMutator::mutateBytes(QByteArray data)
{
    const int edits = 1 + int(below(8));
    for (int e = 0; e < edits; ++e) {
        const std::size_t size = std::size_t(data.size());
        // The position may equal the size, so that insertions can append. The size is read again
        // for each edit because the previous one may have changed it.
        const qsizetype at = qsizetype(below(size + 1));
        switch (below(7)) {
        case 0:
            // A position at the end is clamped to the last byte: with 5 bytes, 5 becomes 4. Empty
            // data has no last byte and is skipped.
            if (size)
                data[qMin(at, data.size() - 1)] = char(data[qMin(at, data.size() - 1)] ^ char(1 << below(8)));
            break;
        case 1:
            if (size)
                data[qMin(at, data.size() - 1)] = char(m_random());
            break;
        case 2:
            // The subtraction leaves out the literal's terminating zero.
            data.insert(at, kSyntaxBytes[below(sizeof(kSyntaxBytes) - 1)]);
            break;
        case 3: {
            QByteArray run;
            for (std::size_t i = 0, n = 1 + below(16); i < n; ++i)
                run.append(char(m_random()));
            data.insert(at, run);
            break;
        }
        case 4:
            if (size)
                data.remove(at, qsizetype(1 + below(32)));
            break;
        case 5:
            if (size) {
                const qsizetype from = qsizetype(below(size));
                data.insert(at, data.mid(from, qsizetype(1 + below(64))));
            }
            break;
        default: {
            // Splice: this one's start with another seed's end.
            const QByteArray &other = m_seeds[qsizetype(below(std::size_t(m_seeds.size())))];
            // When the only seed is the empty one, the tail is empty and the splice simply
            // truncates.
            data = data.left(at) + other.mid(qsizetype(below(std::size_t(other.size()) + 1)));
            break;
        }
        }
    }
    return data;
}

QByteArray InputMutator::mutateToken(QByteArray data)
{
    // Matching is purely lexical, so it also works on documents that no longer parse. Object keys
    // match as strings and can be replaced like values.
    static const QRegularExpression jsonTokens(
        QStringLiteral(R"(-?\d+(\.\d+)?([eE][-+]?\d+)?|"(\\.|[^"\\])*"|true|false|null)"));
    static const QRegularExpression xmlTokens(QStringLiteral(R"(>[^<]*<|<[a-z]+/?>)"));
    // Invalid UTF-8 becomes U+FFFD here, so such bytes change even outside the chosen token. Match
    // positions count QString units, which is why the parts around the match are cut from this
    // text and not from the bytes.
    const QString text = QString::fromUtf8(data);
    QList<QRegularExpressionMatch> matches;
    auto it = (m_syntax == Syntax::Json ? jsonTokens : xmlTokens).globalMatch(text);
    while (it.hasNext())
        matches.append(it.next());
    if (matches.isEmpty())
        return mutateBytes(std::move(data));
    const QRegularExpressionMatch &match = matches[qsizetype(below(std::size_t(matches.size())))];
    QByteArray replacement;
    if (m_syntax == Syntax::Json) {
        // The pool is chosen without regard to the matched token, so a number can take a string's
        // place: {"a":30} may become {"a":"x"} or {"a":1e400}.
        const auto &pool = chance(50) ? numberTokens() : stringTokens();
        replacement = pool[qsizetype(below(std::size_t(pool.size())))];
    } else {
        static const QList<QByteArray> xml
            = { "><", ">-1<", ">9223372036854775808<", ">1e400<", ">nan<", "><![CDATA[x]]><",
                  ">&amp;&lt;&#0;&#xFFFFFF;<", ">&undefined;<", "<true/>", "<false/>", "<array/>", "<dict/>", "<key>",
                  "<string>", "<integer>", "<real>", "<date>", "<data>", "<unknown>", "<dict>", "<array>", "<plist>" };
        replacement = xml[qsizetype(below(std::size_t(xml.size())))];
    }
    const QByteArray before = text.left(match.capturedStart()).toUtf8();
    const QByteArray after = text.mid(match.capturedEnd()).toUtf8();
    return before + replacement + after;
}

// The result is written anew in compact form, so the original spacing is lost. If the root itself
// turns into a scalar, it is serialized inside an array and the brackets are cut off: [true]
// becomes true.
QByteArray InputMutator::mutateJsonValue(const QByteArray &data)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return mutateBytes(data);
    const QJsonValue root = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    const QJsonValue changed = mutateValue(root, m_random, 0);
    if (changed.isObject())
        return QJsonDocument(changed.toObject()).toJson(QJsonDocument::Compact);
    if (changed.isArray())
        return QJsonDocument(changed.toArray()).toJson(QJsonDocument::Compact);
    // A scalar document.
    return QJsonDocument(QJsonArray { changed }).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

QByteArray InputMutator::nest(QByteArray data)
{
    static const int depths[] = { 2, 64, 500, 1023, 1025, 5000, 60000 };
    const int depth = depths[below(std::size(depths))];
    // Any byte position will do, even inside a token, so the nesting may land where the syntax
    // does not allow it.
    const qsizetype at = qsizetype(below(std::size_t(data.size()) + 1));
    const bool balanced = chance(70);
    QByteArray open, close;
    if (m_syntax == Syntax::Json) {
        const bool objects = chance(30);
        open = objects ? QByteArray("{\"a\":").repeated(depth) : QByteArray("[").repeated(depth);
        // An object level needs a value after its key, so the innermost gets 0: depth 2 gives
        // {"a":{"a":0}}, while arrays give [[]]. Unbalanced nesting leaves out both the value and
        // the closings.
        if (balanced)
            close = QByteArray(objects ? "0" : "") + QByteArray(objects ? "}" : "]").repeated(depth);
    } else {
        const bool dicts = chance(30);
        open = dicts ? QByteArray("<dict><key>k</key>").repeated(depth) : QByteArray("<array>").repeated(depth);
        if (balanced)
            close = (dicts ? QByteArray("<true/>") + QByteArray("</dict>").repeated(depth)
                           : QByteArray("</array>").repeated(depth));
    }
    return data.left(at) + open + close + data.mid(at);
}

QByteArray InputMutator::randomBytes()
{
    const std::size_t size = below(513);
    // Decided once for the whole run of 0 to 512 bytes, which is therefore either all syntax bytes
    // or fully random.
    const bool syntax = chance(50);
    QByteArray data;
    data.reserve(qsizetype(size));
    for (std::size_t i = 0; i < size; ++i)
        data.append(syntax ? kSyntaxBytes[below(sizeof(kSyntaxBytes) - 1)] : char(m_random()));
    return data;
}

} // namespace ombrix::test
