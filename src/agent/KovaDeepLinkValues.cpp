// The query values of the URL router: the item lookup and the parsers that turn a
// value's text into a URL, a number, a flag, a rectangle or a source kind.
#include "agent/KovaDeepLink.h"

#include "api/Configuration.h"

#include <QRegularExpression>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

namespace ombrix::agent {

namespace {

// Only percent escapes change here: "a%20b" becomes "a b", while a "+" stays a plus sign.
QString decodeComponent(QStringView encoded)
{
    return QUrl::fromPercentEncoding(encoded.toUtf8());
}

// The locale object is made on the first call and kept for the life of the process, so callers
// must not free it. With it "0.5" reads as a half even where the process locale writes a decimal
// comma.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

QString rawValue(RequestOrigin::Kind kind)
{
    return kind == RequestOrigin::Kind::tool ? QStringLiteral("tool") : QStringLiteral("outside");
}

// Items keep the URL's order, repeated names included. "a&b=&c=1=2" gives a without a value, b
// with an empty value and c with "1=2", as just the first "=" divides a piece.
QList<KovaDeepLink::QueryItem> KovaDeepLink::queryItems(const QUrl &url)
{
    QList<QueryItem> items;
    if (!url.hasQuery())
        return items;
    // The query is split while still encoded, because an escaped "%26" or "%3D" inside a value
    // must not count as a separator. The pieces are views into this local string, so it has to
    // outlive the loop.
    const QString query = url.query(QUrl::FullyEncoded);
    if (query.isEmpty())
        return items;
    for (QStringView piece : QStringView(query).split(QLatin1Char('&'))) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals < 0)
            items.append({ decodeComponent(piece), std::nullopt });
        else
            items.append({ decodeComponent(piece.left(equals)), decodeComponent(piece.mid(equals + 1)) });
    }
    return items;
}

// The order of the items decides, not that of the names: with the names a and b, the query
// "b=1&a=2" yields b.
std::optional<KovaDeepLink::QueryItem> KovaDeepLink::queryItem(const QStringList &names, const QList<QueryItem> &items)
{
    for (const QueryItem &item : items) {
        if (names.contains(item.name))
            return item;
    }
    return std::nullopt;
}

// The result is empty both when no item matches and when the first match has no "="; a later match
// with a value is not looked for.
std::optional<QString> KovaDeepLink::queryValue(const QStringList &names, const QList<QueryItem> &items)
{
    const std::optional<QueryItem> item = queryItem(names, items);
    return item ? item->value : std::nullopt;
}

// Strict mode makes QUrl reject malformed text instead of repairing it. A scheme is not required,
// so a caller that needs one has to check for it.
std::optional<QUrl> KovaDeepLink::parseURL(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

// Takes an optional sign and then ASCII digits only. "+7" and "007" give 7 and "-0" gives 0, while
// "-1", "+" and "4294967296" give nothing.
std::optional<std::uint32_t> KovaDeepLink::parseUInt32(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    QStringView digits(*text);
    bool negative = false;
    if (digits.front() == QLatin1Char('+') || digits.front() == QLatin1Char('-')) {
        negative = digits.front() == QLatin1Char('-');
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + std::uint64_t(c.unicode() - '0');
        // Checking after each digit keeps value at 4294967295 or less before the next step, so ten
        // times that plus 9 fits in 64 bits however long the text is.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    return std::uint32_t(value);
}

// Whatever strtod takes as a whole passes, so "nan", "inf" and "0x10" are numbers here and "1e999"
// comes back as infinity. Callers have to bring such values into range themselves.
std::optional<double> KovaDeepLink::parseDouble(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // strtod skips leading white space; the whole text has to be the number.
    static const QString whiteSpace = QStringLiteral(" \t\n\v\f\r");
    if (whiteSpace.contains(text.front()))
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    const char *begin = bytes.constData();
    char *end = nullptr;
    const double value = strtod_l(begin, &end, cLocale());
    // An embedded NUL stops the conversion short of the end, so it is refused too.
    if (end == begin || end != begin + bytes.size())
        return std::nullopt;
    return value;
}

// Case and outer white space do not matter, so " YES " is true. An empty or unknown word gives the
// fallback, just as missing text does.
bool KovaDeepLink::parseBool(const std::optional<QString> &text, bool fallback)
{
    if (!text)
        return fallback;
    const QString value = text->trimmed().toLower();
    if (value == QLatin1String("1") || value == QLatin1String("true") || value == QLatin1String("yes")
        || value == QLatin1String("on"))
        return true;
    if (value == QLatin1String("0") || value == QLatin1String("false") || value == QLatin1String("no")
        || value == QLatin1String("off"))
        return false;
    return fallback;
}

std::optional<QRectF> KovaDeepLink::parseCropRect(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    static const QRegularExpression separators(QStringLiteral("[, \t\n]"));
    QList<double> numbers;
    // Pieces that are not numbers are dropped, so the count below covers the numbers alone.
    for (const QString &piece : text->split(separators, Qt::SkipEmptyParts)) {
        if (const std::optional<double> number = parseDouble(piece))
            numbers.append(*number);
    }
    if (numbers.size() != 4)
        return std::nullopt;
    const double width = numbers[2];
    const double height = numbers[3];
    // Comparisons with NaN are false, so a side that is not a number is refused here.
    if (!(width > 0) || !(height > 0))
        return std::nullopt;
    // Clamps to 0 through 0.999, with NaN ending at 0.999. The upper limit leaves room for the
    // smallest side, 0.001.
    const auto origin = [](double value) {
        const double atMostOne = std::isnan(value) ? 1.0 : std::min(value, 1.0);
        return std::min(std::max(atMostOne, 0.0), 0.999);
    };
    // Cuts a side to the room left after its start: a width of 0.8 at x 0.5 becomes 0.5. The start
    // must therefore be clamped first.
    const auto side = [](double value, double start) {
        const double room = 1.0 - start;
        return std::max(value <= room ? value : room, 0.001);
    };
    const double x = origin(numbers[0]);
    const double y = origin(numbers[1]);
    return QRectF(x, y, side(width, x), side(height, y));
}

// Case is ignored but white space is not trimmed: "Screen" gives display, " window" gives nothing.
std::optional<recording::RecordingSourceKind> KovaDeepLink::parseSourceKind(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString value = text->toLower();
    if (value == QLatin1String("display") || value == QLatin1String("screen"))
        return recording::RecordingSourceKind::display;
    if (value == QLatin1String("window"))
        return recording::RecordingSourceKind::window;
    if (value == QLatin1String("app") || value == QLatin1String("application"))
        return recording::RecordingSourceKind::application;
    return std::nullopt;
}

double KovaDeepLink::parseDuration(const std::optional<QString> &text)
{
    const double value = parseDouble(text.value_or(QString())).value_or(10.0);
    // NaN fails both comparisons of the clamp below and would come out of it unchanged. Otherwise
    // "0.2" gives 1, "inf" gives 3600 and unreadable text gives 10.
    if (std::isnan(value))
        return 3600.0;
    return std::max(std::min(value, 3600.0), 1.0);
}

std::optional<QUrl> KovaDeepLink::parseAPIBaseURL(const std::optional<QString> &text)
{
    const std::optional<QUrl> url = parseURL(text);
    if (!url)
        return std::nullopt;
    const QUrl configured(api::apiBaseURLString());
    // An omitted port counts as the scheme's usual one, so an https URL without a port matches a
    // configured one with 443.
    const auto port = [](const QUrl &u) {
        const QString scheme = u.scheme().toLower();
        return u.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    };
    if (!configured.isValid() || configured.host().isEmpty() || url->scheme().toLower() != configured.scheme().toLower()
        || url->host().toLower() != configured.host().toLower() || port(*url) != port(configured))
        return std::nullopt;
    return url;
}

} // namespace ombrix::agent
