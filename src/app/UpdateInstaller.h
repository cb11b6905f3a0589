#pragma once

#include "app/AppVersion.h"
#include "app/UpdateCheck.h"
#include "foundation/Error.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace ombrix {
class Clock;
}

namespace ombrix::app {

// Why an update could not be prepared; userMessage() is the sentence of the failure
// alert. File-system and transport failures keep their own text (kind `other`).
class UpdateInstallError final : public Error {
public:
    enum class Kind {
        downloadFailed,
        invalidAppVersion,
        processFailed,
        missingDownloadURL,
        noMountPoint,
        noAppInDiskImage,
        invalidAppBundle,
        missingUpdateKey,
        downloadStalled,
        cancelled,
        other,
    };

    static UpdateInstallError downloadFailed(int httpStatus);
    static UpdateInstallError invalidAppVersion(const QString &found, const QString &expected);
    static UpdateInstallError processFailed(const QString &tool, const QString &output);
    static UpdateInstallError of(Kind kind); // the kinds without a payload
    static UpdateInstallError other(const QString &message);

    Kind kind() const { return m_kind; }
    QString errorDomain() const override { return QStringLiteral("OmbrixUpdateInstallError"); }
    qint64 errorCode() const override { return qint64(m_kind); }

private:
    UpdateInstallError(Kind kind, QString message)
        : Error(std::move(message))
        , m_kind(kind)
    {
    }
    Kind m_kind;
};

// Where a release's package is downloaded from: "downloadUrl" as written when it has a
// scheme, else resolved against the share host ("OmbrixShareHost"; none when that
// fails, without looking at "downloadPath"); else "downloadPath" resolved against the
// share host; else the configured download page ("OmbrixDownloadURL"). Only http and
// https addresses are answered: anything else (file:, ftp:, ...) is none.
std::optional<QUrl> updateDownloadURL(const UpdateRelease &release);

// The file name the package is saved under: the URL's last path component, or
// "Ombrix.tar.gz" when that is empty.
QString updatePackageFileName(const QUrl &url);

// The public key packages are checked against ("OmbrixUpdatePublicKey"); empty when the
// build has none, and then every install fails before anything is downloaded.
QString updatePublicKey();

// The prepared install: the launcher to start once this process is about to quit.
struct UpdateInstallPlan {
    QString launcherScript; // "install-and-relaunch.sh" in the staging folder
    QString stagingFolder;
};

// What the preparation needs around it. Tests inject every folder and program.
struct UpdateInstallEnvironment {
    QNetworkAccessManager *network = nullptr; // required; GUI thread
    Clock *clock = nullptr; // none: the system clock (the stall watch)
    // Qt sets no limit: a download that makes no progress for this long is ended.
    std::chrono::milliseconds stallLimit { 60000 };
    std::optional<QString> publicKey; // none: updatePublicKey()
    QString bundleIdentifier; // empty: the running copy's "CFBundleIdentifier"
    QString displayName; // empty: the bundle's display name
    QString workBase; // empty: the system's temporary folder
    QString stagingBase; // empty: the user's Caches folder
    QString target; // empty: the installed copy, /opt/<display name>
    QString trashFolder; // empty: the user's Trash ($XDG_DATA_HOME/Trash)
    QString installProgram; // empty: <target>/lib/ombrix/ombrix-install
    QString elevator; // empty: "/usr/bin/pkexec"
    QString sleepProgram; // empty: "/bin/sleep" (the launcher's poll interval)
    qint64 appPid = 0; // 0: this process
    std::stop_token stop;
};

// Downloads the release's package and its signature (URL + ".sig") into a private work
// folder, checks the signature, unpacks the package into a fresh 0700 staging folder
// (Caches/Ombrix/Updates/<UUID>), finds the install folder named by the display name
// or "Ombrix" that holds bin/ombrix, checks its identifier and that it is not older
// than `expected`, and writes the install plan. Throws UpdateInstallError; the work
// folder never outlives the call and a failed preparation removes its staging folder.
QCoro::Task<UpdateInstallPlan> prepareUpdateInstall(
    UpdateRelease release, AppVersion expected, UpdateInstallEnvironment environment);

// The values the install scripts are written with.
struct UpdateScriptValues {
    QString staged; // the unpacked install folder in the staging folder
    QString target;
    QString trashed; // <Trash>/files/"Ombrix previous <UUID>"
    QString trashInfo; // <Trash>/info/"Ombrix previous <UUID>.trashinfo"
    QString package; // the signed package, kept for the elevated install
    QString signature;
    QString installProgram;
    QString elevator;
    QString sleepProgram;
    qint64 appPid = 0;
    QString replaceScript;
    QString launcherScript;
    QString fallbackURL; // empty: none
    QString log;
    QString stagingFolder;
};

// A value between single quotes, each single quote inside written as '\''.
QString shellQuoted(const QString &value);
// "replace-app.sh": exits 40 (nothing staged), 41 (no Trash folder), 42 (the Trash
// name is taken), 43 (the old copy does not move); restores the old copy when the
// new one does not move into place and exits with that move's status.
QString replaceAppScript(const UpdateScriptValues &values);
// "install-and-relaunch.sh": waits for the application (TERM at the 25th poll, KILL
// from the 50th), replaces as the user, else runs the fixed install program with
// administrator rights, relaunches TARGET/bin/ombrix and removes itself; `fail`
// relaunches what is at the target with the log, opens the fallback address and
// exits with the failing status.
QString installAndRelaunchScript(const UpdateScriptValues &values);
// Writes a script whole as UTF-8, mode 0755. Throws UpdateInstallError.
void writeExecutableScript(const QString &text, const QString &path);
// Writes "replace-app.sh" and "install-and-relaunch.sh" into the staging folder.
UpdateInstallPlan makeUpdateInstallPlan(const UpdateScriptValues &values);

// Starts the launcher with /bin/sh, detached, its standard streams on the null device.
// Nothing on success, else why not.
std::optional<QString> launchUpdateInstaller(const UpdateInstallPlan &plan);

// The freedesktop Trash of this user ($XDG_DATA_HOME/Trash).
QString userTrashFolder();

} // namespace ombrix::app
