#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

// Configuration lookup: every configurable endpoint, name and access key comes from
// a string of the bundled Info.plist with a default, and, for a few values, a
// user-defaults override. The built-in hosts, URLs and keys are values of the build
// (data/Info.plist), not constants of the code. Every function may run on any
// thread; only authBackendURLString and authBackendAnonKey are fixed at first read.
namespace ombrix::api {

// The Info.plist string for `key`, trimmed; `fallback` (untrimmed) when the key is
// missing, not a string, blank, or holds an unexpanded "$(" build variable.
QString infoPlistString(const QString &key, const QString &fallback);

// "production" (default) or whatever the bundle says, lower-cased.
QString buildChannel();
bool isStagingChannel();

QString apiBaseURLString();
QString authBackendURLString();
QString authBackendAnonKey();
QString analyticsProjectToken();
QString defaultURLScheme();
QString legacyURLScheme();
QSet<QString> supportedURLSchemes();
QString cliCommandName();
QString cliInstallPath();
QString bundleDisplayName();
// The installed copy of the application: the folder /opt/<display name>.
QUrl installedAppURL();

// Built-in fallbacks used when the Info.plist lacks a value. They are neutral
// placeholders; the real values ship in data/Info.plist.
namespace defaults {
inline constexpr const char *kAPIBaseURL = "https://api.ombrix.invalid";
inline constexpr const char *kAuthBackendURL = "https://auth.ombrix.invalid";
inline constexpr const char *kAuthBackendAnonKey = "";
inline constexpr const char *kShareHost = "https://ombrix.invalid";
inline constexpr const char *kShareSupabaseURL = "https://share.ombrix.invalid";
inline constexpr const char *kShareSupabaseAnonKey = "";
inline constexpr const char *kAnalyticsTokenProduction = "";
inline constexpr const char *kAnalyticsTokenOther = "";
} // namespace defaults

namespace detail {
// Recomputes the two process-wide values at their next read (tests only).
void resetProcessWideValuesForTesting();
} // namespace detail

} // namespace ombrix::api
