/*
 * Rewrites stored share settings in the standard user defaults and works out from them the host
 * that share and library links use. The migration first settles the backend mode from the older
 * keys, then fills gaps in those keys, and last replaces a local API address or a retired host.
 * That order matters, because the fill step writes built-in values into the same keys the mode
 * decision reads. The link functions read the defaults afresh at each call, so they follow
 * whatever was stored last.
 */
#include "api/LegacyShareSettings.h"

#include "api/Configuration.h"
#include "api/ShareBackendConfig.h"
#include "foundation/Logging.h"
#include "foundation/UserDefaults.h"

#include <QStringList>

OMBRIX_LOG_AREA(lcShareMigration, "Ombrix.ShareSettings")

namespace ombrix::api {

namespace {

QString s(const char *text)
{
    return QString::fromLatin1(text);
}

QString plistSupabaseURL()
{
    return infoPlistString(s("OmbrixShareSupabaseURL"), s(defaults::kShareSupabaseURL));
}
QString plistBucket()
{
    return infoPlistString(s("OmbrixShareSupabaseBucket"), s("kova-exports"));
}
QString plistTable()
{
    return infoPlistString(s("OmbrixShareSupabaseMetadataTable"), s("kova_exports"));
}
QString plistShareHost()
{
    return infoPlistString(s("OmbrixShareHost"), s(defaults::kShareHost));
}
QString plistPattern()
{
    return infoPlistString(s("OmbrixShareURLPattern"), s("/s/"));
}

// The share host of the backend in force, as SupabaseShareConfig::current() gives it,
// without its keyring reads.
QString shareHostInForce(const UserDefaults &defaults)
{
    // An absent mode and a stored name that matches no mode both end up as hosted, so the switch
    // below has a valid value to work on.
    const ShareBackendMode mode
        = shareBackendModeFromName(defaults.string(s("kovaShareBackendMode")).value_or(s("hosted")))
              .value_or(ShareBackendMode::hosted);
    switch (mode) {
    case ShareBackendMode::customSupabase: {
        // Only an absent key falls back to the configured host. A stored but blank one is returned
        // as empty, and resolvedShareHost() then moves on to "kovaShareHost".
        const std::optional<QString> host = defaults.string(s("kovaCustomShareHost"));
        return host ? host->trimmed() : plistShareHost();
    }
    case ShareBackendMode::byoHTTP: {
        // Here blank counts the same as absent, and the backend's own URL stands in for the host.
        // The result is empty when neither is set.
        const QString host = defaults.string(s("kovaBYOShareHost")).value_or(QString()).trimmed();
        return host.isEmpty() ? defaults.string(s("kovaBYOBackendURL")).value_or(QString()).trimmed() : host;
    }
    case ShareBackendMode::hosted:
        break;
    }
    return plistShareHost();
}

} // namespace

void migrateLegacyShareSettings()
{
    UserDefaults &defaults = UserDefaults::standard();
    const QString legacyURL = defaults.string(s("kovaSupabaseURL")).value_or(QString());
    const QString legacyHost = defaults.string(s("kovaShareHost")).value_or(QString());

    // Both branches below store a mode, so this block is passed over at later starts and cannot
    // overwrite a backend chosen since.
    if (!defaults.contains(s("kovaShareBackendMode"))) {
        // The built-in URL in this key is no sign of an own project, since the fill loop further
        // down stores that very value there.
        if (!legacyURL.isEmpty() && legacyURL != plistSupabaseURL()) {
            defaults.setString(s("kovaShareBackendMode"), s("customSupabase"));
            defaults.setString(s("kovaCustomSupabaseURL"), legacyURL);
            defaults.setString(
                s("kovaCustomSupabaseBucket"), defaults.string(s("kovaSupabaseBucket")).value_or(plistBucket()));
            defaults.setString(s("kovaCustomSupabaseMetadataTable"),
                defaults.string(s("kovaSupabaseMetadataTable")).value_or(plistTable()));
            defaults.setString(s("kovaCustomShareHost"), legacyHost.isEmpty() ? plistShareHost() : legacyHost);
            defaults.setString(
                s("kovaCustomShareURLPattern"), defaults.string(s("kovaShareURLPattern")).value_or(plistPattern()));
            qCInfo(lcShareMigration) << "the earlier Supabase project became the custom share backend";
        } else {
            defaults.setString(s("kovaShareBackendMode"), s("hosted"));
        }
    }

    const struct {
        const char *key;
        QString value;
    } hostedValues[] = {
        { "kovaSupabaseURL", plistSupabaseURL() },
        { "kovaSupabaseBucket", plistBucket() },
        { "kovaSupabaseMetadataTable", plistTable() },
        { "kovaShareHost", plistShareHost() },
        { "kovaShareURLPattern", plistPattern() },
    };
    // Runs after the copy to the custom keys, so an own project's missing bucket or table is
    // judged before hosted values take its place. Non-empty values stay as they are.
    for (const auto &entry : hostedValues) {
        if (defaults.string(s(entry.key)).value_or(QString()).isEmpty())
            defaults.setString(s(entry.key), entry.value);
    }

    if (const std::optional<QString> stored = defaults.string(s("hollowpineAPIBaseURL"))) {
        static const QStringList local { s("http://localhost:8000"), s("http://127.0.0.1:8000"),
            s("http://[::1]:8000") };
        if (local.contains(withoutSlashes(*stored)))
            defaults.setString(
                s("hollowpineAPIBaseURL"), infoPlistString(s("OmbrixAPIBaseURL"), s(defaults::kAPIBaseURL)));
    }

    if (const std::optional<QString> host = defaults.string(s("kovaShareHost"))) {
        const QStringList retired
            = infoPlistString(s("OmbrixRetiredShareHosts"), QString()).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &name : retired) {
            if (!name.trimmed().isEmpty() && host->contains(name.trimmed())) {
                defaults.setString(s("kovaShareHost"), plistShareHost());
                break;
            }
        }
    }
}

QString resolvedShareHost()
{
    const UserDefaults &defaults = UserDefaults::standard();
    // Spaces go before slashes, since a trailing space would shield the slash in front of it. A
    // value of only spaces or slashes counts as empty and leads to the next source.
    const QString inForce = withoutSlashes(shareHostInForce(defaults).trimmed());
    if (!inForce.isEmpty())
        return inForce;
    const QString earlier = withoutSlashes(defaults.string(s("kovaShareHost")).value_or(QString()).trimmed());
    if (!earlier.isEmpty())
        return earlier;
    return withoutSlashes(plistShareHost());
}

std::optional<QUrl> teamLibraryURL(const QString &itemID)
{
    const QString id = itemID.trimmed();
    if (id.isEmpty())
        return std::nullopt;
    return validURL(resolvedShareHost() + QStringLiteral("/team-library/") + id);
}

} // namespace ombrix::api
