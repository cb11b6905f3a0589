/*
 * Turns bundle data, the tool's link state and the share settings into the texts and button states
 * that the settings window shows. The functions are independent and keep no state between calls.
 * Two read the bundle or installed location, others map an argument straight to text, and
 * embedHost is a coroutine because it awaits the share settings. Its result is the kind of value
 * embedSnippet takes.
 */
#include "settings/SettingsInstallation.h"

#include "api/Configuration.h"
#include "api/ShareBackendConfig.h"
#include "platform/BundleInfo.h"

namespace ombrix::settings {

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// A missing key and a value of another type both give the fallback, with no conversion. A string
// that is present but empty is returned as it is.
QString bundleString(const platform::BundleInfo &bundle, const char *key, const QString &fallback)
{
    const std::optional<QVariant> value = bundle.value(s(key));
    return value && value->typeId() == QMetaType::QString ? value->toString() : fallback;
}

} // namespace

QString appVersionText(const platform::BundleInfo &bundle)
{
    const QString version = bundleString(bundle, "CFBundleShortVersionString", s("0.1.0"));
    const QString build = bundleString(bundle, "CFBundleVersion", QString());
    // Version "1.4" with build "27" gives "v1.4 (27)"; without a build it is "v1.4".
    return s("v") + version + (build.isEmpty() ? QString() : s(" (") + build + s(")"));
}

QString updatesExplanation()
{
    QString folder = api::installedAppURL().toLocalFile();
    // The size check keeps a lone "/" from becoming empty, while "/opt/app/" becomes "/opt/app".
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return api::bundleDisplayName()
        + s(" checks for published updates on launch. Updates install from inside the app, replace ") + folder
        + s(", and relaunch the installed copy.");
}

CLIToolPresentation cliToolPresentation(CLIToolState state)
{
    const QString install = s("Install CLI");
    switch (state) {
    case CLIToolState::missingBundledCLI:
        return { s("Missing"), CLIBadgeTone::danger, install, false };
    case CLIToolState::appNotInstalled:
        return { s("Move App"), CLIBadgeTone::danger, install, false };
    case CLIToolState::notInstalled:
        return { s("Available"), CLIBadgeTone::accent, install, true };
    case CLIToolState::installed:
        return { s("Installed"), CLIBadgeTone::success, s("Reinstall CLI"), true };
    case CLIToolState::needsRepair:
        return { s("Repair"), CLIBadgeTone::accent, s("Repair CLI"), true };
    case CLIToolState::blockedByExistingFile:
    case CLIToolState::blockedByExistingSymlink:
        return { s("Blocked"), CLIBadgeTone::danger, install, false };
    }
    // Reached by a value outside the enumerators. The switch has no default label, so compilers
    // can warn when a new state lacks a case.
    return { s("Blocked"), CLIBadgeTone::danger, install, false };
}

QString mediaToolsLine(bool ffmpegFound)
{
    return ffmpegFound ? s("FFmpeg detected — used for faster GIF export and post-mux validation. Audio muxing always "
                           "works without it.")
                       : s("FFmpeg not installed. Audio muxing and GIF export use Ombrix' built-in media pipeline.");
}

QString embedSnippet(const QString &host)
{
    return s("<script src=\"") + host + s("/embed/widget.js\"></script>");
}

QCoro::Task<QString> embedHost()
{
    QCoro::Task<api::SupabaseShareConfig> reading = api::SupabaseShareConfig::current();
    const api::SupabaseShareConfig first = co_await std::move(reading);
    if (first.shareHost.isEmpty())
        co_return api::infoPlistString(s("OmbrixShareHost"), s(api::defaults::kShareHost));
    QCoro::Task<api::SupabaseShareConfig> again = api::SupabaseShareConfig::current();
    const api::SupabaseShareConfig second = co_await std::move(again);
    // The second read supplies the result, so a host changed between the two reads appears here.
    co_return second.shareHost;
}

} // namespace ombrix::settings
