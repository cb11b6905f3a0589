// The classifiers of AppAnalytics: error kinds, failure properties, duration buckets,
// and the text helpers that keep property values short and free of private data.
#include "services/AppAnalytics.h"

#include "api/RemoteAPIError.h"
#include "foundation/Error.h"
#include "media/MediaError.h"

#include <QDir>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cxxabi.h>
#include <system_error>
#include <typeinfo>

namespace ombrix::app {

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

QString typeName(const std::type_info &type)
{
    int status = 0;
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = status == 0 && demangled ? QString::fromUtf8(demangled) : QString::fromUtf8(type.name());
    std::free(demangled);
    // std::throw_with_nested wraps the thrown type; the domain is the thrown type.
    static const QLatin1String kNested("std::_Nested_exception<");
    if (name.startsWith(kNested) && name.endsWith(QLatin1Char('>')))
        name = name.mid(kNested.size(), name.size() - kNested.size() - 1);
    return name;
}

// One error without its cause.
AppAnalytics::ErrorInfo describeOne(const std::exception &error)
{
    AppAnalytics::ErrorInfo info;
    if (const auto *own = dynamic_cast<const Error *>(&error)) {
        info.domain = own->errorDomain();
        info.code = own->errorCode();
        info.description = own->userMessage();
        if (info.domain.isEmpty()) {
            if (const auto *mediaError = dynamic_cast<const media::MediaError *>(&error)) {
                // The media layer stands where the platform's media frameworks stood.
                info.domain = s(AppAnalytics::kMediaErrorDomain);
                info.code = mediaError->avError() != 0 ? mediaError->avError() : qint64(mediaError->kind());
            } else {
                info.domain = typeName(typeid(error));
            }
        }
        if (const auto *apiError = dynamic_cast<const api::RemoteAPIError *>(&error);
            apiError && info.code == 0 && apiError->kind() == api::RemoteAPIError::Kind::Http)
            info.code = apiError->status();
        return info;
    }
    if (const auto *system = dynamic_cast<const std::system_error *>(&error)) {
        const std::error_category &category = system->code().category();
        info.domain = (category == std::generic_category() || category == std::system_category())
            ? s(AppAnalytics::kPosixErrorDomain)
            : QString::fromUtf8(category.name());
        info.code = system->code().value();
        info.description = QString::fromUtf8(system->what());
        return info;
    }
    info.domain = typeName(typeid(error));
    info.description = QString::fromUtf8(error.what());
    return info;
}

AppAnalytics::ErrorInfo describeOne(const std::exception_ptr &error)
{
    if (!error)
        return { s("unknown"), 0, s("Unknown error"), nullptr };
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describeOne(e);
    } catch (...) {
        return { s("unknown"), 0, s("Unknown error"), nullptr };
    }
}

} // namespace

// --- errors ---------------------------------------------------------------------

QString AppAnalytics::errorKindFromMessage(const QString &message)
{
    static const struct {
        std::initializer_list<const char *> words;
        const char *kind;
    } kRules[] = {
        { { "cancel" }, "cancelled" },
        { { "permission", "not authorized", "denied" }, "permission" },
        { { "disk", "space", "storage" }, "disk_space" },
        { { "network", "internet", "offline", "timed out" }, "network" },
        { { "auth", "sign in", "unauthorized", "401" }, "auth" },
        { { "too large", "payload", "413" }, "payload_too_large" },
        { { "decode", "response" }, "api_response" },
    };
    const QString lower = message.toLower();
    for (const auto &rule : kRules) {
        for (const char *word : rule.words) {
            if (lower.contains(QLatin1String(word)))
                return s(rule.kind);
        }
    }
    return QStringLiteral("unknown");
}

AppAnalytics::ErrorInfo AppAnalytics::ErrorInfo::withUnderlying(ErrorInfo cause) const
{
    ErrorInfo copy = *this;
    cause.underlying.reset(); // one level is all anyone looks at
    copy.underlying = std::make_shared<const ErrorInfo>(std::move(cause));
    return copy;
}

AppAnalytics::ErrorInfo AppAnalytics::errorInfo(const std::exception &error)
{
    ErrorInfo info = describeOne(error);
    if (const auto *nested = dynamic_cast<const std::nested_exception *>(&error); nested && nested->nested_ptr())
        info = info.withUnderlying(describeOne(nested->nested_ptr()));
    return info;
}

AppAnalytics::ErrorInfo AppAnalytics::errorInfo(std::exception_ptr error)
{
    if (!error)
        return describeOne(error);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorInfo(e);
    } catch (...) {
        return describeOne(std::exception_ptr());
    }
}

AppAnalytics::ErrorInfo AppAnalytics::networkErrorInfo(int code, const QString &description)
{
    return { s(kNetworkErrorDomain), code, description, nullptr };
}

QString AppAnalytics::errorKind(const ErrorInfo &error)
{
    const ErrorInfo *candidates[] = { &error, error.underlying.get() };
    for (const ErrorInfo *candidate : candidates) {
        if (!candidate)
            continue;
        if (candidate->domain == QLatin1String(kNetworkErrorDomain)) {
            switch (candidate->code) {
            case QNetworkReply::TimeoutError:
                return QStringLiteral("timeout");
            case QNetworkReply::AuthenticationRequiredError:
            case QNetworkReply::ProxyAuthenticationRequiredError:
                return QStringLiteral("auth");
            default:
                return QStringLiteral("network");
            }
        }
        if (candidate->domain == QLatin1String(kPosixErrorDomain)) {
            if (candidate->code == ENOSPC || candidate->code == EDQUOT)
                return QStringLiteral("disk_space");
            continue;
        }
        if (candidate->domain == QLatin1String(kMediaErrorDomain))
            return QStringLiteral("export_render");
    }
    return errorKindFromMessage(error.description);
}

AppAnalytics::Properties AppAnalytics::errorProperties(const ErrorInfo &error)
{
    Properties properties {
        { QStringLiteral("error_kind"), errorKind(error) },
        { QStringLiteral("error_domain"), error.domain },
        { QStringLiteral("error_code"), error.code },
        { QStringLiteral("error_message"), prefixCharacters(safeText(error.description), 300) },
    };
    if (const ErrorInfo *cause = error.underlying.get()) {
        const QString text = cause->domain + QLatin1Char(' ') + QString::number(cause->code) + QStringLiteral(": ")
            + safeText(cause->description);
        properties.insert(QStringLiteral("error_underlying"), prefixCharacters(text, 200));
    }
    return properties;
}

// --- durations ------------------------------------------------------------------

namespace {
QString bucket(double seconds)
{
    if (seconds < 10)
        return QStringLiteral("under_10s");
    if (seconds < 30)
        return QStringLiteral("10s_30s");
    if (seconds < 60)
        return QStringLiteral("30s_1m");
    if (seconds < 180)
        return QStringLiteral("1m_3m");
    if (seconds < 600)
        return QStringLiteral("3m_10m");
    if (seconds < 1800)
        return QStringLiteral("10m_30m");
    return QStringLiteral("30m_plus"); // also NaN, which fails every comparison
}
} // namespace

QString AppAnalytics::durationBucketForMilliseconds(qint64 milliseconds)
{
    return bucket(double(milliseconds / 1000)); // whole seconds, truncated towards zero
}

QString AppAnalytics::durationBucketForSeconds(double seconds)
{
    return bucket(seconds);
}

// --- texts ----------------------------------------------------------------------

QString AppAnalytics::prefixCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    if (text.size() <= count) // every character is at least one code unit
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    for (qsizetype position = finder.toNextBoundary(); position != -1; position = finder.toNextBoundary()) {
        if (++characters == count)
            return text.left(position);
    }
    return text;
}

namespace {

// Characters that end an unquoted path word (and never belong to a plain one).
bool endsPathWord(QChar c)
{
    return c.isSpace() || QStringView(u"\"'<>()[]{},;:|?#").contains(c);
}

// Where a quoted or bracketed path that starts at `start` ends, given the character
// just before it; -1 when that character opens nothing or nothing closes it on the
// same line. A quote closes where it is not followed by a letter ("Bob's" goes on),
// a bracket where its nesting comes back to zero; a ": " inside brackets ends the
// path as well (the reason that follows is kept).
qsizetype enclosedEnd(const QString &text, qsizetype start, QChar opener)
{
    static constexpr struct {
        char16_t open, close;
        bool bracket;
    } pairs[] = {
        { u'"', u'"', false },
        { u'\'', u'\'', false },
        { u'`', u'`', false },
        { u'\u201C', u'\u201D', false },
        { u'\u2018', u'\u2019', false },
        { u'\u00AB', u'\u00BB', false },
        { u'(', u')', true },
        { u'[', u']', true },
        { u'{', u'}', true },
    };
    for (const auto &pair : pairs) {
        if (opener != QChar(pair.open))
            continue;
        int depth = 1;
        for (qsizetype i = start; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == u'\n' || c == u'\r')
                return -1;
            if (pair.bracket) {
                if (c == u':' && i + 1 < text.size() && text[i + 1].isSpace())
                    return i;
                if (c == QChar(pair.open))
                    ++depth;
                else if (c == QChar(pair.close) && --depth == 0)
                    return i;
            } else if (c == QChar(pair.close) && (i + 1 == text.size() || !text[i + 1].isLetterOrNumber())) {
                return i;
            }
        }
        return -1;
    }
    return -1;
}

// Where an unquoted path below a person's folder (the home, a user's removable media)
// ends: at the end of the line, a ": " separator, a quote, or a bracket it did not
// open, with trailing spaces and sentence punctuation left out. Names there may hold
// spaces, so no word boundary ends it.
qsizetype userPathEnd(const QString &text, qsizetype start)
{
    int round = 0, square = 0, curly = 0;
    const auto endsHere = [&](qsizetype i) {
        switch (text[i].unicode()) {
        case u'\n':
        case u'\r':
        case u'"':
        case u'\u201D':
            return true;
        case u':':
            return i + 1 == text.size() || text[i + 1].isSpace();
        case u'(':
            ++round;
            return false;
        case u'[':
            ++square;
            return false;
        case u'{':
            ++curly;
            return false;
        case u')':
            return --round < 0;
        case u']':
            return --square < 0;
        case u'}':
            return --curly < 0;
        default:
            return false;
        }
    };
    qsizetype end = start;
    while (end < text.size() && !endsHere(end))
        ++end;
    while (end > start + 1 && (text[end - 1].isSpace() || QStringView(u".,;").contains(text[end - 1])))
        --end;
    return end;
}

// Where an unquoted path elsewhere ends: at its first word boundary, carried on over
// following words as long as a later one still holds a "/" ("/media/USB Stick/x.mp4"),
// and never past a word that ends in punctuation (a URL, "failed,").
qsizetype plainPathEnd(const QString &text, qsizetype firstWordEnd)
{
    qsizetype end = firstWordEnd;
    qsizetype position = firstWordEnd;
    while (position < text.size() && text[position] == u' ') {
        qsizetype word = position;
        while (word < text.size() && text[word] == u' ')
            ++word;
        qsizetype wordEnd = word;
        while (wordEnd < text.size() && !endsPathWord(text[wordEnd]))
            ++wordEnd;
        if (wordEnd == word)
            break;
        if (QStringView(text).sliced(word, wordEnd - word).contains(u'/'))
            end = wordEnd;
        if (wordEnd < text.size() && !text[wordEnd].isSpace())
            break;
        position = wordEnd;
    }
    return end;
}

bool isBelowAPersonsFolder(QStringView path)
{
    static constexpr const char16_t *roots[]
        = { u"~/", u"/home/", u"/var/home/", u"/root/", u"/media/", u"/run/media/", u"/mnt/" };
    for (const char16_t *root : roots) {
        if (path.startsWith(QStringView(root)))
            return true;
    }
    return path == u"~";
}

// The path of "file:/x", "file:///x" or "file://host/x" (the home already shown as "~").
QStringView pathOfFileURL(QStringView url)
{
    url = url.sliced(5); // "file:"
    if (!url.startsWith(u"//"))
        return url;
    url = url.sliced(2);
    if (url.startsWith(u'~'))
        return url;
    const qsizetype slash = url.indexOf(u'/');
    return slash < 0 ? QStringView() : url.sliced(slash);
}

// Every absolute path, "~/" path and file URL in `text` replaced by "<path>", whole.
QString replacePaths(const QString &text)
{
    // A path starts at "/", "~/" or "file:/" that does not go on from a word, a URL,
    // another path or a placeholder.
    static const QRegularExpression start(
        QStringLiteral("(?<![\\w.:/\\\\~<>-])(?:~/|/(?=[^\\s/\"'<>()\\[\\]{},;:|?#])|file:/)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plainPath(QStringLiteral("~?(?:/[^\\s/\"'<>()\\[\\]{},;:|?#]+)+/?"));
    static const QRegularExpression fileURL(
        QStringLiteral("file:[^\\s\"'<>]*"), QRegularExpression::CaseInsensitiveOption);

    QString out;
    qsizetype copied = 0;
    qsizetype from = 0;
    for (;;) {
        const QRegularExpressionMatch found = start.match(text, from);
        if (!found.hasMatch())
            break;
        const qsizetype begin = found.capturedStart();
        const bool url = text[begin] == u'f' || text[begin] == u'F';
        qsizetype end = begin > 0 ? enclosedEnd(text, begin, text[begin - 1]) : -1;
        if (end < 0) {
            const QRegularExpressionMatch word = (url ? fileURL : plainPath)
                                                     .match(text, begin, QRegularExpression::NormalMatch,
                                                         QRegularExpression::AnchorAtOffsetMatchOption);
            QStringView path = word.capturedView();
            if (url)
                path = pathOfFileURL(path);
            if (isBelowAPersonsFolder(path) || (text[begin] == u'~' && word.capturedLength() == 0))
                end = userPathEnd(text, begin);
            else
                end = plainPathEnd(text, begin + word.capturedLength());
        }
        end = std::max(end, begin + found.capturedLength());
        out += QStringView(text).sliced(copied, begin - copied);
        out += QStringLiteral("<path>");
        copied = from = end;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).sliced(copied);
    return out;
}

bool looksLikeUserAndPassword(const QByteArray &bytes)
{
    return bytes.contains(':') && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// "Basic <credentials>": always after an Authorization header, elsewhere only when the
// word decodes to "user:password".
QString redactBasicCredentials(const QString &text)
{
    static const QRegularExpression basic(
        QStringLiteral("(\\b(?:authorization\\s*[:=]\\s*)?basic\\s+)([A-Za-z0-9+/]+={0,2})(?![\\w+/=])"),
        QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype copied = 0;
    for (auto it = basic.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const bool header = match.capturedView(1).startsWith(u"authorization", Qt::CaseInsensitive);
        const auto decoded
            = QByteArray::fromBase64Encoding(match.captured(2).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!header && !(decoded && looksLikeUserAndPassword(*decoded)))
            continue;
        out += QStringView(text).sliced(copied, match.capturedStart(2) - copied);
        out += QStringLiteral("<redacted>");
        copied = match.capturedEnd(2);
    }
    if (copied == 0)
        return text;
    out += QStringView(text).sliced(copied);
    return out;
}

} // namespace

QString AppAnalytics::safeText(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString out = text;

    // The user's home: a path below it is reduced to "~/..." (and then to the path
    // placeholder below); the bare home folder becomes the placeholder at once.
    QStringList homes { QDir::homePath(), qEnvironmentVariable("HOME") };
    homes.removeDuplicates();
    for (QString home : homes) {
        while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
            home.chop(1);
        if (home.size() <= 1)
            continue;
        const QString escaped = QRegularExpression::escape(home);
        out.replace(QRegularExpression(escaped + QStringLiteral("(?=/)")), QStringLiteral("~"));
        out.replace(QRegularExpression(escaped + QStringLiteral("(?![\\w.-])")), QStringLiteral("<path>"));
    }

    static const QRegularExpression userInfo(QStringLiteral("(?<=//)[^/\\s:@<>]+:[^/\\s@<>]+@"));
    static const QRegularExpression bearer(
        QStringLiteral("\\b(bearer)\\s+[A-Za-z0-9._~+/=-]{8,}"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression signedToken(
        QStringLiteral("\\beyJ[A-Za-z0-9_-]{5,}\\.[A-Za-z0-9_-]{5,}(?:\\.[A-Za-z0-9_-]*)?"));
    static const QRegularExpression secretKey(QStringLiteral("\\bsk[-_][A-Za-z0-9_-]{16,}"));
    static const QRegularExpression projectToken(QStringLiteral("\\bphc_[A-Za-z0-9]+"));
    static const QRegularExpression keyValue(
        QStringLiteral("\\b((?:x-api-key|xi-api-key|api[_-]?key|apikey|access[_-]?token|refresh[_-]?token|"
                       "id[_-]?token|auth[_-]?token|session[_-]?token|token|client[_-]?secret|secret|"
                       "password|passwd|pwd|anon[_-]?key|service[_-]?role[_-]?key|key)[\"']?\\s*[:=]\\s*)"
                       "([\"']?)[^\\s\"'&,;]+"),
        QRegularExpression::CaseInsensitiveOption);

    // Paths first: a key or token pattern must not cut one in two and leave its tail.
    out = replacePaths(out);
    out.replace(userInfo, QStringLiteral("<redacted>@"));
    out.replace(bearer, QStringLiteral("\\1 <redacted>"));
    out = redactBasicCredentials(out);
    out.replace(signedToken, QStringLiteral("<redacted>"));
    out.replace(secretKey, QStringLiteral("<redacted>"));
    out.replace(projectToken, QStringLiteral("<redacted>"));
    out.replace(keyValue, QStringLiteral("\\1\\2<redacted>"));
    return out;
}

} // namespace ombrix::app
