/*
 * Resolves each setting by trying its sources in a fixed order and taking the first usable one. A
 * bundle string is filtered by bundleString, may have its port moved by withLocalServicePort, and
 * gets its fallback in infoPlistString, on which the named getters build. The two auth values are
 * kept in a mutex-guarded holder after their first read, while the other getters look their value
 * up again on each call.
 */
#include "api/Configuration.h"

#include "api/LocalService.h"
#include "foundation/UserDefaults.h"
#include "platform/BundleInfo.h"

#include <QMutex>

#include <optional>

namespace ombrix::api {

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The bundle's string as it stands: trimmed, or nothing when it is missing, not a
// string, blank or an unexpanded build variable.
std::optional<QString> bundleString(const QString &key)
{
    const auto value = platform::BundleInfo::main().value(key);
    if (!value || value->typeId() != QMetaType::QString)
        return std::nullopt;
    const QString trimmed = value->toString().trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1String("$(")))
        return std::nullopt;
    return trimmed;
}

// An address of the build's own service on this machine (the bundle's API base and
// sign-in service on one loopback origin) with the port the user moved it to.
QString withLocalServicePort(const QString &value)
{
    // An unset port, or one outside 1 to 65535, leaves the value as it is.
    const auto port = UserDefaults::standard().optionalInteger(QString::fromLatin1(kLocalServicePortKey));
    if (!port || *port < 1 || *port > 65535)
        return value;
    // Read with bundleString, not usablePlistString: the latter calls this function, so the lookup
    // would recurse without end.
    const auto origin
        = LocalServiceSetup::localOrigin(bundleString(QStringLiteral("OmbrixAPIBaseURL")).value_or(QString()),
            bundleString(QStringLiteral("OmbrixHollowpineSupabaseURL")).value_or(QString()));
    if (!origin)
        return value;
    QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != origin->scheme()
        || url.host().compare(origin->host(), Qt::CaseInsensitive) != 0 || url.port(80) != origin->port())
        return value;
    url.setPort(int(*port));
    return url.toString();
}

// The lookup rule without the fallback: the trimmed string, or nothing.
std::optional<QString> usablePlistString(const QString &key)
{
    const std::optional<QString> value = bundleString(key);
    if (!value)
        return std::nullopt;
    return withLocalServicePort(*value);
}

struct ProcessWide {
    QMutex mutex;
    std::optional<QString> authURL;
    std::optional<QString> authKey;
};

ProcessWide &processWide()
{
    static ProcessWide values;
    return values;
}

} // namespace

QString infoPlistString(const QString &key, const QString &fallback)
{
    // The fallback is returned as given; the local port is applied to bundle strings only.
    return usablePlistString(key).value_or(fallback);
}

QString buildChannel()
{
    return infoPlistString(QStringLiteral("OmbrixBuildChannel"), QStringLiteral("production")).toLower();
}

bool isStagingChannel()
{
    return buildChannel() == QLatin1String("staging");
}

QString apiBaseURLString()
{
    const auto stored = UserDefaults::standard().string(QStringLiteral("hollowpineAPIBaseURL"));
    // An empty stored string counts as unset. A stored address is used verbatim, without trimming
    // or a port change.
    if (stored && !stored->isEmpty())
        return *stored;
    return infoPlistString(QStringLiteral("OmbrixAPIBaseURL"), s(defaults::kAPIBaseURL));
}

QString authBackendURLString()
{
    ProcessWide &values = processWide();
    // Held through the whole lookup, so threads racing on the first read get the same value.
    // QMutex is not recursive by default: nothing called below may read either auth value.
    QMutexLocker lock(&values.mutex);
    if (!values.authURL) {
        const auto stored = UserDefaults::standard().string(QStringLiteral("hollowpineSupabaseURL"));
        values.authURL = stored
            ? *stored
            : infoPlistString(QStringLiteral("OmbrixHollowpineSupabaseURL"), s(defaults::kAuthBackendURL));
    }
    return *values.authURL;
}

QString authBackendAnonKey()
{
    ProcessWide &values = processWide();
    QMutexLocker lock(&values.mutex);
    if (!values.authKey) {
        const auto stored = UserDefaults::standard().string(QStringLiteral("hollowpineSupabaseAnonKey"));
        values.authKey = (stored && !stored->isEmpty())
            ? *stored
            : infoPlistString(QStringLiteral("OmbrixHollowpineSupabaseAnonKey"), s(defaults::kAuthBackendAnonKey));
    }
    return *values.authKey;
}

QString analyticsProjectToken()
{
    if (auto token = usablePlistString(QStringLiteral("PostHogProjectToken")))
        return *token;
    // Every channel other than "production", staging or not, shares the second token.
    return buildChannel() == QLatin1String("production") ? s(defaults::kAnalyticsTokenProduction)
                                                         : s(defaults::kAnalyticsTokenOther);
}

QString defaultURLScheme()
{
    const QString fallback = isStagingChannel() ? QStringLiteral("ombrix-staging") : QStringLiteral("ombrix");
    return infoPlistString(QStringLiteral("OmbrixDefaultURLScheme"), fallback).toLower();
}

QString legacyURLScheme()
{
    const QString fallback = isStagingChannel() ? QStringLiteral("ombrix-staging") : QStringLiteral("kova");
    return infoPlistString(QStringLiteral("OmbrixLegacyURLScheme"), fallback).toLower();
}

QSet<QString> supportedURLSchemes()
{
    // The set merges equal schemes: on staging, with neither scheme in the bundle, both fallbacks
    // are "ombrix-staging" and one entry remains.
    return { defaultURLScheme().toLower(), legacyURLScheme().toLower() };
}

QString cliCommandName()
{
    const QString fallback = isStagingChannel() ? QStringLiteral("ombrix-staging") : QStringLiteral("ombrix");
    return infoPlistString(QStringLiteral("OmbrixCLICommandName"), fallback);
}

QString cliInstallPath()
{
    return QStringLiteral("/usr/local/bin/") + cliCommandName();
}

QString bundleDisplayName()
{
    return infoPlistString(QStringLiteral("CFBundleDisplayName"), QStringLiteral("Ombrix"));
}

QUrl installedAppURL()
{
    return QUrl::fromLocalFile(QStringLiteral("/opt/") + bundleDisplayName() + QLatin1Char('/'));
}

namespace detail {
void resetProcessWideValuesForTesting()
{
    // Both values are cleared under one lock. Strings handed out earlier are copies and stay
    // valid.
    ProcessWide &values = processWide();
    QMutexLocker lock(&values.mutex);
    values.authURL.reset();
    values.authKey.reset();
}
} // namespace detail

} // namespace ombrix::api
