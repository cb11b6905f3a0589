#pragma once

#include "app/AppVersion.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class QNetworkAccessManager;

namespace ombrix {
class UserDefaults;
}

namespace ombrix::app {

// The published release of the update manifest ("/downloads/manifest.json").
struct UpdateRelease {
    QString version;
    std::optional<QString> build;
    std::optional<QString> downloadURLString; // "downloadUrl"
    std::optional<QString> downloadPath;
    bool operator==(const UpdateRelease &) const = default;
};

struct UpdateManifest {
    std::optional<UpdateRelease> app; // absent or null: nothing published
    bool operator==(const UpdateManifest &) const = default;
};

// Decodes a manifest: a JSON object; "app" absent or null is no release, an object
// needs "version" as text; "build", "downloadUrl" and "downloadPath" are text or null
// (null is absent). Anything else fails the whole document: the error's description.
std::variant<UpdateManifest, QString> decodeUpdateManifest(const QByteArray &json);

// "1.4.2-57"; "1.4.2-" without a build.
QString updatePromptKey(const UpdateRelease &release);

// The share host's "/downloads/manifest.json".
QUrl standardManifestURL();

// What a check needs around it. The three answers run on the GUI thread.
struct UpdateCheckEnvironment {
    QNetworkAccessManager *network = nullptr; // required
    QUrl manifestURL; // empty: standardManifestURL()
    std::function<qint64()> nowSeconds; // none: the wall clock
    // Qt sets no limit: a manifest that does not arrive within this ends the check.
    std::chrono::milliseconds timeout { 30000 };
    std::optional<AppVersion> current; // none: the running program's
    UserDefaults *defaults = nullptr; // none: the standard domain
    std::optional<QString> buildChannel; // none: the bundle's
    std::function<void()> showUpToDate;
    std::function<void(const QString &reason)> showFailure;
    std::function<QCoro::Task<void>(UpdateRelease release, AppVersion latest, AppVersion current)> showPrompt;
};

inline const QString kLastPromptedUpdateKey = QStringLiteral("ombrixLastPromptedUpdateVersion");
inline const QString kManifestUnreachable = QStringLiteral("The update manifest is not reachable right now.");

// Fetches the manifest and answers: nothing off the production channel; failures and
// "up to date" only when the user asked; a newer release prompts, an automatic check
// only once per version and build. Never throws.
QCoro::Task<void> checkForUpdates(bool userInitiated, UpdateCheckEnvironment environment);

} // namespace ombrix::app
