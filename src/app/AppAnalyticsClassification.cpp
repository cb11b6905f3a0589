// The classifiers of AppAnalytics: error kinds, failure properties, duration buckets,
// and the text helpers that keep property values short and free of private data.
#include "app/AppAnalytics.h"

#include "api/RemoteAPIError.h"
#include "foundation/Error.h"
#include "media/MediaError.h"

#include <QDir>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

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
    // __cxa_demangle returns a malloc buffer that the caller owns. When it fails, the mangled name
    // is used and std::free(nullptr) does nothing.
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
    // An Error brings its own domain, code and message; only an empty domain is filled in here,
    // from the media domain or else the type's name.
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
        // An HTTP failure whose code is still 0 takes the response status, so a 413 reply is
        // reported as code 413; a code already set is kept.
        if (const auto *apiError = dynamic_cast<const api::RemoteAPIError *>(&error);
            apiError && info.code == 0 && apiError->kind() == api::RemoteAPIError::Kind::Http)
            info.code = apiError->status();
        return info;
    }
    if (const auto *system = dynamic_cast<const std::system_error *>(&error)) {
        const std::error_category &category = system->code().category();
        // Both standard categories carry errno values here, so they share one domain and
        // errorKind() can compare the code with ENOSPC. Any other category keeps its own name.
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
    // An exception_ptr cannot be inspected, only rethrown. A thrown value that is not a
    // std::exception gives the same result as a null pointer.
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
    // The first row with a matching word wins, so the order matters: "Not authorized" also
    // contains "auth" and is "permission" only because that row stands earlier, while
    // "Unauthorized" falls through to "auth".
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
    // std::throw_with_nested throws an object derived from both the given type and
    // std::nested_exception, so a sideways dynamic_cast finds the cause. nested_ptr() is null when
    // no exception was being handled at the throw.
    if (const auto *nested = dynamic_cast<const std::nested_exception *>(&error); nested && nested->nested_ptr())
        info = info.withUnderlying(describeOne(nested->nested_ptr()));
    return info;
}

AppAnalytics::ErrorInfo AppAnalytics::errorInfo(std::exception_ptr error)
{
    if (!error)
        return describeOne(error);
    // Uses the overload above while the exception is alive, so a nested cause is picked up;
    // describeOne() on the pointer would lose it.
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
    // The cause counts only where the error's own domain decides nothing: a wrapper with another
    // domain around an ENOSPC error is "disk_space".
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
            // Other errno values decide nothing, so the cause and then the outer message get their
            // turn.
            continue;
        }
        if (candidate->domain == QLatin1String(kMediaErrorDomain))
            return QStringLiteral("export_render");
    }
    return errorKindFromMessage(error.description);
}

AppAnalytics::Properties AppAnalytics::errorProperties(const ErrorInfo &error)
{
    // Texts pass through safeText() before they are cut: cutting first could leave the head of a
    // secret too short for its pattern to match.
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
// Lower bounds are inclusive and upper ones exclusive: 10 gives "10s_30s" and 59.9 gives "30s_1m".
// Negative values land in the first bucket.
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
    // Cutting at grapheme boundaries keeps surrogate pairs and combining accents whole, so the
    // result may hold more than count code units: with count 1, "e", a combining accent and "x"
    // give the first two units.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    for (qsizetype position = finder.toNextBoundary(); position != -1; position = finder.toNextBoundary()) {
        if (++characters == count)
            return text.left(position);
    }
    return text;
}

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
        // An unset HOME reads as empty, and a home of "/" would match every separator, so both are
        // skipped.
        if (home.size() <= 1)
            continue;
        const QString escaped = QRegularExpression::escape(home);
        // This must run before the next line, whose pattern also matches in front of a slash. Run
        // the other way round, "/home/ann/a.mp4" would become "<path>/a.mp4" and keep its file
        // name, since absolutePath does not start after ">".
        out.replace(QRegularExpression(escaped + QStringLiteral("(?=/)")), QStringLiteral("~"));
        // The lookahead spares longer names: with the home "/home/ann", "/home/anna" is left for
        // absolutePath to replace whole.
        out.replace(QRegularExpression(escaped + QStringLiteral("(?![\\w.-])")), QStringLiteral("<path>"));
    }

    static const QRegularExpression fileURL(
        QStringLiteral("\\bfile://[^\\s\"'<>]*"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression userInfo(QStringLiteral("(?<=//)[^/\\s:@<>]+:[^/\\s@<>]+@"));
    static const QRegularExpression bearer(
        QStringLiteral("\\b(bearer)\\s+[A-Za-z0-9._~+/=-]{8,}"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression signedToken(
        QStringLiteral("\\beyJ[A-Za-z0-9_-]{5,}\\.[A-Za-z0-9_-]{5,}(?:\\.[A-Za-z0-9_-]*)?"));
    static const QRegularExpression secretKey(QStringLiteral("\\bsk[-_][A-Za-z0-9_-]{16,}"));
    // Groups 1 and 2 keep the key, the separator and an opening quote, and the value stops before
    // a closing one: password="abc" becomes password="<redacted>".
    static const QRegularExpression keyValue(
        QStringLiteral("\\b((?:x-api-key|xi-api-key|api[_-]?key|apikey|access[_-]?token|refresh[_-]?token|"
                       "id[_-]?token|auth[_-]?token|session[_-]?token|token|client[_-]?secret|secret|"
                       "password|passwd|pwd|anon[_-]?key|service[_-]?role[_-]?key|key)[\"']?\\s*[:=]\\s*)"
                       "([\"']?)[^\\s\"'&,;]+"),
        QRegularExpression::CaseInsensitiveOption);
    // The lookbehind refuses a slash after a word character, a colon or another slash, so "and/or"
    // and the path of a web URL stay, while a free-standing "/tmp/a.txt" matches.
    static const QRegularExpression absolutePath(
        QStringLiteral("(?<![\\w.:/\\\\~<>-])~?(?:/[^\\s/\"'<>()\\[\\]{},;:|?#]+)+/?"));

    // The order matters. File URLs go before absolutePath, whose lookbehind would refuse their
    // slashes. Bearer goes before keyValue, which in "token: Bearer abcdefgh12" would take
    // "Bearer" for the value and leave the credential standing.
    out.replace(fileURL, QStringLiteral("<path>"));
    out.replace(userInfo, QStringLiteral("<redacted>@"));
    out.replace(bearer, QStringLiteral("\\1 <redacted>"));
    out.replace(signedToken, QStringLiteral("<redacted>"));
    out.replace(secretKey, QStringLiteral("<redacted>"));
    out.replace(keyValue, QStringLiteral("\\1\\2<redacted>"));
    out.replace(absolutePath, QStringLiteral("<path>"));
    return out;
}

} // namespace ombrix::app
