#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Which of the three share backends the user chose, and its settings: user defaults
// for addresses and names, the keyring for the two secrets (the Supabase anonymous key
// and the bring-your-own bearer token), the Info.plist for the hosted values. Records
// are read, never kept: every consumer awaits current() when it needs them, so a change
// in the settings applies to the next share. Secrets never reach a log line.
namespace ombrix::api {

enum class ShareBackendMode { hosted, customSupabase, byoHTTP };

// The user-defaults keys of the share backend, read afresh by current() for every
// share and written by the settings window.
namespace ShareSettingsKeys {
inline const QString kBackendMode = QStringLiteral("kovaShareBackendMode");
inline const QString kCustomSupabaseURL = QStringLiteral("kovaCustomSupabaseURL");
inline const QString kCustomSupabaseBucket = QStringLiteral("kovaCustomSupabaseBucket");
inline const QString kCustomMetadataTable = QStringLiteral("kovaCustomSupabaseMetadataTable");
inline const QString kCustomShareHost = QStringLiteral("kovaCustomShareHost");
inline const QString kCustomShareURLPattern = QStringLiteral("kovaCustomShareURLPattern");
inline const QString kBYOBackendURL = QStringLiteral("kovaBYOBackendURL");
inline const QString kBYOShareHost = QStringLiteral("kovaBYOShareHost");
} // namespace ShareSettingsKeys

// "hosted", "customSupabase", "byoHTTP"; nothing for any other text.
QString shareBackendModeName(ShareBackendMode mode);
std::optional<ShareBackendMode> shareBackendModeFromName(const QString &name);

// Reads one keyring account of the application; nothing when there is no item or no
// keyring. Awaited on the GUI thread.
using ShareSecretReader = std::function<QCoro::Task<std::optional<QString>>(QString account)>;
// Replaces the keyring reader of current() (a fake in tests); an empty function
// restores the keychain store's.
void setShareSecretReader(ShareSecretReader reader);
// The keychain store's read (account/KeychainStore.h installs it when its library is
// loaded), so that these secrets are found under the build channel's service names
// like every other secret. Without it, and without a reader set above, the secrets
// read as absent.
void setKeychainShareSecretReader(ShareSecretReader reader);

struct SupabaseShareConfig {
    ShareBackendMode mode = ShareBackendMode::hosted;
    QString baseURL;
    QString anonKey; // a secret
    QString bucket;
    QString metadataTable;
    QString shareHost;
    QString shareURLPattern;

    // The settings in force: "kovaShareBackendMode" ("hosted" when absent or unknown);
    // customSupabase reads "kovaCustomSupabaseURL", the keyring account
    // "customSupabaseAnonKey" (else the older "supabaseAnonKey"), "kovaCustomSupabaseBucket"
    // ("kova-exports" when absent), "kovaCustomSupabaseMetadataTable" ("kova_exports"),
    // "kovaCustomShareHost" and "kovaCustomShareURLPattern" (the Info.plist values when
    // absent); a key present but empty stays empty. byoHTTP leaves the Supabase fields
    // empty with the bring-your-own share host and "/shares/".
    static QCoro::Task<SupabaseShareConfig> current();

    // The share page: the share host without "/" at its ends, "/", the pattern (as
    // stored when it holds "?" or "=", else without "/" at its ends and followed by
    // "/"), then the id; `fallback` when the host is empty or that is no URL.
    QUrl shareURL(const QString &shareID, const QUrl &fallback) const;
    // base + "/storage/v1/object/" + bucket + "/" + path, and the same under
    // "/storage/v1/object/public/"; nothing when that is no URL. The bucket and each
    // "/"-separated part of the path are percent-encoded (a space, "#", "?", "%" in a
    // file name stay part of the object's name).
    std::optional<QUrl> storageObjectURL(const QString &objectPath) const;
    std::optional<QUrl> publicObjectURL(const QString &objectPath) const;
    // The base URL without "/" at either end.
    QString trimmedBaseURL() const;

    friend bool operator==(const SupabaseShareConfig &, const SupabaseShareConfig &) = default;
};

struct BYOBackendConfig {
    QString baseURL;
    QString shareHost;
    QString bearerToken; // a secret

    // "kovaBYOBackendURL" and "kovaBYOShareHost", trimmed (an empty share host becomes
    // the base URL), and the keyring account "byoBackendBearerToken" (empty when absent).
    static QCoro::Task<BYOBackendConfig> current();

    // The share host without "/" at its ends + "/shares/" + id; `fallback` when the host
    // is empty or that is no URL.
    QUrl shareURL(const QString &shareID, const QUrl &fallback) const;
    // base (without "/" at its ends) + "/" + the endpoint (likewise); nothing when the
    // base is empty or that is no URL.
    std::optional<QUrl> endpointURL(const QString &endpoint) const;

    friend bool operator==(const BYOBackendConfig &, const BYOBackendConfig &) = default;
};

// A text that is a URL: strictly parsed, with a scheme and a host.
std::optional<QUrl> validURL(const QString &text);

// The text without the slashes at its start and end: a host or path segment to join.
QString withoutSlashes(QString text);

} // namespace ombrix::api
