#pragma once

#include "app/AppVersion.h"

#include <QString>

#include <optional>

namespace ombrix::app {

// Where the running copy and the installed one live, and the identifiers that decide
// whether the running copy is the released application. Tests inject temporary
// folders; standard() reads the running program.
struct InstalledAppPaths {
    QString current; // the running install folder (holding bin/ and share/ombrix/)
    QString installed; // the installed location, /opt/<display name>
    QString bundleIdentifier; // "CFBundleIdentifier" of the running copy; empty when none
    QString officialIdentifier; // the released application's, a setting of the build

    static InstalledAppPaths standard();
};

// The running copy is the released application started from the installed location.
bool isRunningInstalledCopy(const InstalledAppPaths &paths = InstalledAppPaths::standard());

// The version in the Info.plist of the install folder at `folder`; no components and
// build 0 when it cannot be read.
AppVersion bundleVersion(const QString &folder);

// What the installed-copy gate tells a copy of the released application started from
// somewhere other than the installed location. None means the copy shows its content.
struct InstalledAppDecision {
    QString currentURL; // the running install folder, cleaned absolute path
    bool installedIsCurrent = false; // a copy is installed and is not older than this one

    bool operator==(const InstalledAppDecision &) const = default;

    static std::optional<InstalledAppDecision> current(const InstalledAppPaths &paths = InstalledAppPaths::standard());
};

} // namespace ombrix::app
