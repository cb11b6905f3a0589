/*
 * Decides whether the running copy is the released application and whether it sits at the
 * installed location, comparing bundle identifiers first and cleaned paths second.
 * isRunningInstalledCopy() and current() apply the same two tests to the paths they are given;
 * current() then also compares the versions that bundleVersion() reads.
 */
#include "app/InstalledAppDecision.h"

#include "api/Configuration.h"
#include "platform/BundleInfo.h"

#include <QDir>
#include <QFileInfo>

#ifndef OMBRIX_OFFICIAL_BUNDLE_IDENTIFIER
#define OMBRIX_OFFICIAL_BUNDLE_IDENTIFIER "app.ombrix.desktop"
#endif

namespace ombrix::app {

namespace {

QString cleaned(const QString &path)
{
    // "/opt/x/../App/" and "/opt/App" come out equal. Symbolic links are not resolved, so a link
    // to the installed folder counts as another place.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

InstalledAppPaths InstalledAppPaths::standard()
{
    InstalledAppPaths paths;
    paths.current = platform::BundleInfo::installFolder();
    paths.installed = api::installedAppURL().toLocalFile();
    const auto identifier = platform::BundleInfo::main().value(QStringLiteral("CFBundleIdentifier"));
    // A missing or non-string value leaves the identifier empty, which both checks treat as not
    // the released application.
    if (identifier && identifier->typeId() == QMetaType::QString)
        paths.bundleIdentifier = identifier->toString().trimmed();
    paths.officialIdentifier = QStringLiteral(OMBRIX_OFFICIAL_BUNDLE_IDENTIFIER);
    return paths;
}

bool isRunningInstalledCopy(const InstalledAppPaths &paths)
{
    if (paths.bundleIdentifier.isEmpty() || paths.bundleIdentifier != paths.officialIdentifier)
        return false;
    return cleaned(paths.current) == cleaned(paths.installed);
}

AppVersion bundleVersion(const QString &folder)
{
    const auto info = platform::BundleInfo::load(QDir(folder).filePath(QStringLiteral("share/ombrix/Info.plist")));
    if (!info)
        return {};
    return AppVersion::fromInfoDictionary(info->values());
}

std::optional<InstalledAppDecision> InstalledAppDecision::current(const InstalledAppPaths &paths)
{
    const QString current = cleaned(paths.current);
    if (paths.bundleIdentifier.isEmpty() || paths.bundleIdentifier != paths.officialIdentifier)
        return std::nullopt;
    const QString installed = cleaned(paths.installed);
    if (current == installed)
        return std::nullopt;
    InstalledAppDecision decision;
    decision.currentURL = current;
    // Negating the less-than makes equal versions count as current.
    decision.installedIsCurrent = QFileInfo::exists(installed) && !(bundleVersion(installed) < bundleVersion(current));
    return decision;
}

} // namespace ombrix::app
