#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace ombrix::app {

// A parsed application version: the integer components of the marketing version and
// the build number. Parsing never fails; what does not read as a number counts as 0.
// Ordering walks the longer component list with missing components as 0, then the
// build, so 1.2 and 1.2.0 are the same version and 1.10 is newer than 1.9.
struct AppVersion {
    QList<qint64> marketing;
    qint64 build = 0;

    // From an Info.plist dictionary ("CFBundleShortVersionString", "CFBundleVersion");
    // a missing or non-text value counts as empty text.
    static AppVersion fromInfoDictionary(const QVariantMap &info);
    // From a manifest's "version" and optional "build".
    static AppVersion fromRelease(const QString &version, const std::optional<QString> &build);
    // The running program's version.
    static AppVersion current();

    // Maximal runs of numeric characters, each read as a base-10 integer (0 when it
    // does not read as one, for instance beyond 64 bits).
    static QList<qint64> components(const QString &text);
    // The whole text as a signed base-10 integer; 0 when it is not one.
    static qint64 buildNumber(const QString &text);

    // "v1.4.2 (57)"; "v0" with no components; no build part when the build is below 1.
    QString displayString() const;

    friend bool operator<(const AppVersion &a, const AppVersion &b);
    friend bool operator==(const AppVersion &a, const AppVersion &b) = default;
};

} // namespace ombrix::app
