/*
 * Gathers the settings of the chosen share backend into plain records and builds share, storage
 * and endpoint URLs from them. SupabaseShareConfig::current() settles the mode first, then fills a
 * fresh record from user defaults, the Info.plist or BYOBackendConfig::current(). Keyring secrets
 * come through readSecret(), which picks one of two process-wide readers guarded by one mutex, so
 * a reader has to be installed before current() can find them. The URL methods work on the
 * finished record and pass their text through validURL(); a text it refuses becomes the caller's
 * fallback or nothing.
 */
#include "api/ShareBackendConfig.h"

#include "api/Configuration.h"
#include "foundation/Logging.h"
#include "foundation/UserDefaults.h"

#include <QMutex>

OMBRIX_LOG_AREA(lcShareSettings, "Ombrix.ShareSettings")

namespace ombrix::api {

namespace {

QString s(const char *text)
{
    return QString::fromLatin1(text);
}

QMutex &readerMutex()
{
    static QMutex mutex;
    return mutex;
}

// The reader given to setShareSecretReader(). While it is empty, readSecret() turns to
// keychainReader(). Access needs readerMutex().
ShareSecretReader &installedReader()
{
    static ShareSecretReader reader;
    return reader;
}

ShareSecretReader &keychainReader()
{
    static ShareSecretReader reader;
    return reader;
}

QCoro::Task<QString> readSecret(const QString &account)
{
    // A copy, so the lock is gone before the co_await below and the callable lives on in this
    // coroutine's frame even if a setter replaces the installed one meanwhile.
    ShareSecretReader reader;
    {
        QMutexLocker lock(&readerMutex());
        reader = installedReader() ? installedReader() : keychainReader();
    }
    if (!reader) {
        // The account is a name, not a secret.
        qCWarning(lcShareSettings) << "no keyring reader: the share secret" << account << "reads as absent";
        co_return QString();
    }
    QCoro::Task<std::optional<QString>> reading = reader(account);
    const std::optional<QString> value = co_await std::move(reading);
    // No item and an empty item both come back as an empty string, so callers test isEmpty().
    co_return value.value_or(QString());
}

// A user-defaults text trimmed; `fallback` only when the key is absent.
QString trimmedDefault(const UserDefaults &defaults, const QString &key, const QString &fallback)
{
    const std::optional<QString> value = defaults.string(key);
    // A stored value of blanks trims to an empty text and does not bring in the fallback.
    return value ? value->trimmed() : fallback;
}

QString plistShareHost()
{
    return infoPlistString(s("OmbrixShareHost"), s(defaults::kShareHost));
}
QString plistSharePattern()
{
    return infoPlistString(s("OmbrixShareURLPattern"), s("/s/"));
}

} // namespace

QString shareBackendModeName(ShareBackendMode mode)
{
    switch (mode) {
    case ShareBackendMode::hosted:
        return s("hosted");
    case ShareBackendMode::customSupabase:
        return s("customSupabase");
    case ShareBackendMode::byoHTTP:
        return s("byoHTTP");
    }
    return s("hosted");
}

std::optional<ShareBackendMode> shareBackendModeFromName(const QString &name)
{
    // Compares against shareBackendModeName(), so each spelling is written once. The match is
    // case-sensitive: "Hosted" finds nothing. A new mode has to join this list too, or its stored
    // name would read as unknown.
    for (ShareBackendMode mode :
        { ShareBackendMode::hosted, ShareBackendMode::customSupabase, ShareBackendMode::byoHTTP }) {
        if (shareBackendModeName(mode) == name)
            return mode;
    }
    return std::nullopt;
}

void setShareSecretReader(ShareSecretReader reader)
{
    QMutexLocker lock(&readerMutex());
    installedReader() = std::move(reader);
}

void setKeychainShareSecretReader(ShareSecretReader reader)
{
    QMutexLocker lock(&readerMutex());
    keychainReader() = std::move(reader);
}

std::optional<QUrl> validURL(const QString &text)
{
    QUrl url(text, QUrl::StrictMode);
    // A bare host name parses as a relative path with neither scheme nor host and is refused, so
    // configured hosts and base URLs must include their scheme.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QCoro::Task<SupabaseShareConfig> SupabaseShareConfig::current()
{
    const UserDefaults &defaults = UserDefaults::standard();
    // The inner value_or covers an absent key, the outer one a name that matches no mode.
    const ShareBackendMode mode
        = shareBackendModeFromName(defaults.string(ShareSettingsKeys::kBackendMode).value_or(s("hosted")))
              .value_or(ShareBackendMode::hosted);
    SupabaseShareConfig config;
    config.mode = mode;
    switch (mode) {
    case ShareBackendMode::customSupabase: {
        config.baseURL = trimmedDefault(defaults, ShareSettingsKeys::kCustomSupabaseURL, {});
        QCoro::Task<QString> reading = readSecret(s("customSupabaseAnonKey"));
        config.anonKey = co_await std::move(reading);
        // The older account is asked only when the first gives an empty key, so a filled new
        // account wins.
        if (config.anonKey.isEmpty()) {
            QCoro::Task<QString> older = readSecret(s("supabaseAnonKey"));
            config.anonKey = co_await std::move(older);
        }
        config.bucket = trimmedDefault(defaults, ShareSettingsKeys::kCustomSupabaseBucket, s("kova-exports"));
        config.metadataTable = trimmedDefault(defaults, ShareSettingsKeys::kCustomMetadataTable, s("kova_exports"));
        config.shareHost = trimmedDefault(defaults, ShareSettingsKeys::kCustomShareHost, plistShareHost());
        config.shareURLPattern
            = trimmedDefault(defaults, ShareSettingsKeys::kCustomShareURLPattern, plistSharePattern());
        break;
    }
    case ShareBackendMode::byoHTTP: {
        QCoro::Task<BYOBackendConfig> reading = BYOBackendConfig::current();
        // The borrowed share host already has its fallback to the base URL applied. The bearer
        // token read along with it is dropped here; consumers that need it await
        // BYOBackendConfig::current() themselves.
        config.shareHost = (co_await std::move(reading)).shareHost;
        config.shareURLPattern = s("/shares/");
        break;
    }
    case ShareBackendMode::hosted:
        // Hosted values bypass user defaults and the keyring, so custom settings left over from
        // another mode have no effect here.
        config.baseURL = infoPlistString(s("OmbrixShareSupabaseURL"), s(defaults::kShareSupabaseURL));
        config.anonKey = infoPlistString(s("OmbrixShareSupabaseAnonKey"), s(defaults::kShareSupabaseAnonKey));
        config.bucket = infoPlistString(s("OmbrixShareSupabaseBucket"), s("kova-exports"));
        config.metadataTable = infoPlistString(s("OmbrixShareSupabaseMetadataTable"), s("kova_exports"));
        config.shareHost = plistShareHost();
        config.shareURLPattern = plistSharePattern();
        break;
    }
    co_return config;
}

QString SupabaseShareConfig::trimmedBaseURL() const
{
    return withoutSlashes(baseURL);
}

QUrl SupabaseShareConfig::shareURL(const QString &shareID, const QUrl &fallback) const
{
    const QString host = withoutSlashes(shareHost);
    if (host.isEmpty())
        return fallback;
    // A pattern with a query ("?id=", "/watch?id=") is used as it stands, after a "/"
    // only when it starts with neither "/" nor "?" (no "//" in the path).
    const bool asItStands = shareURLPattern.contains(QLatin1Char('?')) || shareURLPattern.contains(QLatin1Char('='));
    const bool joined = shareURLPattern.startsWith(QLatin1Char('/')) || shareURLPattern.startsWith(QLatin1Char('?'));
    // With host H and id 7, the pattern "/s/" gives H/s/7, "watch?id=" gives H/watch?id=7 and
    // "?id=" gives H?id=7. Trimming slashes from a query pattern could change its meaning, so that
    // branch leaves it whole.
    const QString text = asItStands
        ? host + (joined ? QString() : QStringLiteral("/")) + shareURLPattern + shareID
        : host + QLatin1Char('/') + withoutSlashes(shareURLPattern) + QLatin1Char('/') + shareID;
    return validURL(text).value_or(fallback);
}

namespace {

// Each "/"-separated part percent-encoded, the separators kept.
QString escapedObjectPath(const QString &path)
{
    // Splitting first keeps "/" from being encoded as %2F: "a b/c#1" becomes "a%20b/c%231". Pass
    // raw names, since an already encoded "%20" would turn into "%2520".
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString &part : parts)
        part = QString::fromLatin1(QUrl::toPercentEncoding(part));
    return parts.join(QLatin1Char('/'));
}

} // namespace

std::optional<QUrl> SupabaseShareConfig::storageObjectURL(const QString &objectPath) const
{
    // An empty base URL leaves a text that starts with "/storage", which has no scheme, so
    // validURL() gives nothing.
    return validURL(trimmedBaseURL() + QStringLiteral("/storage/v1/object/") + escapedObjectPath(bucket)
        + QLatin1Char('/') + escapedObjectPath(objectPath));
}

std::optional<QUrl> SupabaseShareConfig::publicObjectURL(const QString &objectPath) const
{
    return validURL(trimmedBaseURL() + QStringLiteral("/storage/v1/object/public/") + escapedObjectPath(bucket)
        + QLatin1Char('/') + escapedObjectPath(objectPath));
}

QCoro::Task<BYOBackendConfig> BYOBackendConfig::current()
{
    const UserDefaults &defaults = UserDefaults::standard();
    BYOBackendConfig config;
    config.baseURL = defaults.string(ShareSettingsKeys::kBYOBackendURL).value_or(QString()).trimmed();
    config.shareHost = defaults.string(ShareSettingsKeys::kBYOShareHost).value_or(QString()).trimmed();
    // Tested after trimming, so a share host of blanks also falls back to the base URL.
    if (config.shareHost.isEmpty())
        config.shareHost = config.baseURL;
    QCoro::Task<QString> reading = readSecret(s("byoBackendBearerToken"));
    config.bearerToken = co_await std::move(reading);
    co_return config;
}

QUrl BYOBackendConfig::shareURL(const QString &shareID, const QUrl &fallback) const
{
    const QString host = withoutSlashes(shareHost);
    if (host.isEmpty())
        return fallback;
    // The same "/shares/" is the byoHTTP pattern in SupabaseShareConfig::current(); change both
    // together, or the two records build different links for one share.
    return validURL(host + QStringLiteral("/shares/") + shareID).value_or(fallback);
}

std::optional<QUrl> BYOBackendConfig::endpointURL(const QString &endpoint) const
{
    const QString base = withoutSlashes(baseURL);
    if (base.isEmpty())
        return std::nullopt;
    // Trimming both sides leaves exactly one "/" at the joint, however the two were typed.
    return validURL(base + QLatin1Char('/') + withoutSlashes(endpoint));
}

QString withoutSlashes(QString text)
{
    // Works on its own copy. "//a/b/" becomes "a/b" with the inner slash kept, and a text of
    // slashes alone becomes empty, which the callers treat as not configured.
    while (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace ombrix::api
