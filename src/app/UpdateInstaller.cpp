/*
 * Downloads a release's package and its separate signature, checks and unpacks them, and writes
 * two shell scripts that swap the installed copy once the app has quit. The downloads go to a work
 * folder that is removed at the end; the checked app moves to a staging folder, which outlives the
 * call only when a plan is returned. The launcher script waits for the app's process, runs the
 * replace script, and turns to an elevated install program if that fails. Until the plan exists,
 * errors are thrown as UpdateInstallError; after that, the scripts report through exit statuses
 * and a log.
 */
#include "app/UpdateInstaller.h"

#include "api/Configuration.h"
#include "app/AppLog.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/FileUtil.h"
#include "platform/BundleInfo.h"
#include "platform/UpdatePackage.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::app {

namespace {

// Keeps a large answer at the signature's address, such as a web page, from being read into
// memory. A file of 4096 bytes is still read; one of 4097 is refused before it is opened.
constexpr qint64 kMaxSignatureBytes = 4096;

bool isWebURL(const QUrl &url)
{
    // QUrl stores the scheme in lower case, so "HTTPS" passes as well. The host is tested apart
    // because an address can be valid without one.
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        && !url.host().isEmpty();
}

QString messageOf(UpdateInstallError::Kind kind)
{
    using Kind = UpdateInstallError::Kind;
    switch (kind) {
    case Kind::missingDownloadURL:
        return QStringLiteral("The update manifest does not include a signed installer URL.");
    case Kind::noMountPoint:
        return QStringLiteral("The downloaded update package could not be unpacked.");
    case Kind::noAppInDiskImage:
        return QStringLiteral("The update package did not contain Ombrix.");
    case Kind::invalidAppBundle:
        return QStringLiteral("The downloaded app bundle did not match Ombrix.");
    case Kind::missingUpdateKey:
        return QStringLiteral("This build of Ombrix has no key to check updates with.");
    case Kind::downloadStalled:
        return QStringLiteral("The update download stopped making progress.");
    case Kind::cancelled:
        return QStringLiteral("The update was cancelled.");
    // These kinds carry details through factories of their own. Asked for through of(), which has
    // no details, they get the general sentence below.
    case Kind::downloadFailed:
    case Kind::invalidAppVersion:
    case Kind::processFailed:
    case Kind::other:
        break;
    }
    return QStringLiteral("The update could not be installed.");
}

// Creates a folder of this user's only (0700); its parents as needed.
void makePrivateFolder(const QString &path)
{
    // Only the last folder is made private; parents created here get the usual permissions.
    if (!QDir().mkpath(QFileInfo(path).path()))
        throw UpdateInstallError::other(QStringLiteral("Could not create %1.").arg(QFileInfo(path).path()));
    // mkdir fails when the path already exists, so success means that the folder is new and was
    // made here. The umask can take bits away from 0700, and the chmod afterwards puts them back.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw UpdateInstallError::other(
            QStringLiteral("Could not create %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    ::chmod(QFile::encodeName(path).constData(), 0700);
}

// How a transfer ended, for the caller to judge: a stall first, then a transport error, then the
// status. A 404 comes back as a status, with the server's error page as the file's content.
struct Download {
    int status = 0; // 0: not an HTTP answer
    bool stalled = false;
    QString transportError; // empty: the transfer ended well
};

// Streams `url` into the file at `path`, ending it when nothing arrives for `limit`.
QCoro::Task<Download> downloadToFile(
    QNetworkAccessManager *network, QUrl url, QString path, Clock *clock, std::chrono::milliseconds limit)
{
    // Opened before the request is made, so a path that cannot be written fails without any
    // network traffic.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw UpdateInstallError::other(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    QNetworkRequest request(url);
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QPointer<QNetworkReply> reply = network->get(request);
    Download outcome;
    // Counting starts with the request, so a server that never sends a first byte is caught as a
    // stall too.
    qint64 lastProgress = clock->nowMs();
    bool writeFailed = false;
    TimerHandle watch;
    // Chunks do not restart the timer; they only move lastProgress, and the timer looks at it when
    // it fires. With a limit of 60000 ms and the last chunk at 45000, the timer fires at 60000,
    // finds 15000 ms of silence and is set again for 45000 + 60000 - 60000 = 45000 ms. It is a
    // std::function so that the callback can call it again by name.
    std::function<void()> arm = [&] {
        const qint64 due = std::max<qint64>(0, lastProgress + qint64(limit.count()) - clock->nowMs());
        watch = clock->schedule(
            std::chrono::milliseconds(due),
            [&] {
                if (!reply || reply->isFinished())
                    return;
                if (clock->nowMs() - lastProgress >= qint64(limit.count())) {
                    // Set before abort(), which can signal the end at once. The flag is also what
                    // tells this abort from a transport error further down.
                    outcome.stalled = true;
                    reply->abort();
                } else {
                    arm();
                }
            },
            reply.data());
    };
    arm();
    // Writing each chunk as it arrives keeps the package from piling up in memory.
    const QMetaObject::Connection reading
        = QObject::connect(reply.data(), &QNetworkReply::readyRead, reply.data(), [&] {
              lastProgress = clock->nowMs();
              const QByteArray chunk = reply->readAll();
              // A short write, as on a full disk, ends the transfer at once instead of fetching
              // the rest in vain.
              if (file.write(chunk) != chunk.size()) {
                  writeFailed = true;
                  reply->abort();
              }
          });
    auto finished = qCoro(reply.data()).waitForFinished();
    co_await std::move(finished);
    // The timer's callback refers to locals of this coroutine, so it must not fire once they are
    // gone.
    watch.cancel();
    // The reply was deleted during the wait, so there is no outcome to read; this counts as a
    // cancelled update.
    if (!reply)
        throw UpdateInstallError::of(UpdateInstallError::Kind::cancelled);
    QObject::disconnect(reading);
    // Bytes can still be buffered when the transfer ends, and the file would lack its tail without
    // this read. A closed reply cannot be read, hence the test.
    const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
    if (file.write(rest) != rest.size())
        writeFailed = true;
    // Closing flushes the file's buffer, so the caller can open the complete file by its path.
    file.close();
    // Only scheduled: the reply's attributes and error remain readable below, as nothing suspends
    // before the return.
    reply->deleteLater();
    if (writeFailed)
        throw UpdateInstallError::other(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    outcome.status = status.isValid() ? status.toInt() : 0;
    // Qt also sets an error for answers such as 404. With a status at hand that error is left out,
    // so the caller can name the HTTP code instead.
    if (!outcome.stalled && reply->error() != QNetworkReply::NoError && !status.isValid())
        outcome.transportError = reply->errorString();
    co_return outcome;
}

QString appendedSuffix(const QUrl &url, const QString &suffix)
{
    QUrl withSuffix = url;
    // The suffix goes on the path and not on the end of the address, so a query stays behind it:
    // "/a/Ombrix.tar.gz?x=1" becomes "/a/Ombrix.tar.gz.sig?x=1".
    withSuffix.setPath(url.path() + suffix);
    return withSuffix.toString();
}

} // namespace

UpdateInstallError UpdateInstallError::downloadFailed(int httpStatus)
{
    return UpdateInstallError(
        Kind::downloadFailed, QStringLiteral("The update download failed with HTTP %1.").arg(httpStatus));
}

UpdateInstallError UpdateInstallError::invalidAppVersion(const QString &found, const QString &expected)
{
    return UpdateInstallError(Kind::invalidAppVersion,
        QStringLiteral("The update package contained %1, but %2 was expected.").arg(found, expected));
}

UpdateInstallError UpdateInstallError::processFailed(const QString &tool, const QString &output)
{
    return UpdateInstallError(Kind::processFailed, tool + QStringLiteral(" failed. ") + output);
}

UpdateInstallError UpdateInstallError::of(Kind kind)
{
    return UpdateInstallError(kind, messageOf(kind));
}

UpdateInstallError UpdateInstallError::other(const QString &message)
{
    return UpdateInstallError(Kind::other, message);
}

// Picks the first of three sources: the release's written address if it parses, then its path on
// the share host, then the bundle's download page. The web test comes after the choice, so a
// written file: address gives nothing rather than falling back to the path. An empty written
// address is not valid in QUrl and does fall through.
std::optional<QUrl> updateDownloadURL(const UpdateRelease &release)
{
    const QUrl shareHost(
        api::infoPlistString(QStringLiteral("OmbrixShareHost"), QString::fromLatin1(api::defaults::kShareHost)),
        QUrl::StrictMode);
    // Joins an address without a scheme to the share host: one that starts with a slash replaces
    // the host's path. Without a usable host there is nothing to join to, and the result is empty.
    const auto resolved = [&](const QString &relative) -> std::optional<QUrl> {
        if (!shareHost.isValid() || shareHost.isRelative() || shareHost.host().isEmpty())
            return std::nullopt;
        const QUrl url = shareHost.resolved(QUrl(relative));
        if (!url.isValid() || url.isRelative())
            return std::nullopt;
        return url;
    };
    std::optional<QUrl> answer;
    const QUrl written = release.downloadURLString ? QUrl(*release.downloadURLString, QUrl::StrictMode) : QUrl();
    if (release.downloadURLString && written.isValid()) {
        answer = written.scheme().isEmpty() ? resolved(*release.downloadURLString) : std::optional<QUrl>(written);
    } else if (release.downloadPath) {
        answer = resolved(*release.downloadPath);
    } else {
        const QUrl page(api::infoPlistString(
                            QStringLiteral("OmbrixDownloadURL"), QStringLiteral("https://ombrix.invalid/download")),
            QUrl::StrictMode);
        if (page.isValid())
            answer = page;
    }
    // Only a web address is fetched: a file: or other address is no download address.
    if (!answer || !isWebURL(*answer))
        return std::nullopt;
    return answer;
}

QString updatePackageFileName(const QUrl &url)
{
    // An address that ends in a slash has no file name, and the package still needs one: it names
    // the file in the work folder and later in the staging folder.
    const QString name = url.fileName();
    return name.isEmpty() ? QStringLiteral("Ombrix.tar.gz") : name;
}

QString updatePublicKey()
{
    return api::infoPlistString(QStringLiteral("OmbrixUpdatePublicKey"), QString());
}

// The per-user trash of the freedesktop.org layout, whose "files" and "info" subfolders are filled
// in by prepareUpdateInstall.
QString userTrashFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Trash"));
}

// Runs in a fixed order: settings, package, signature, then on a worker the check, the unpacking
// and the look inside, and last the scripts. It throws UpdateInstallError on a failed step and
// returns a plan only when both scripts are written. Nothing of the installed copy is changed
// here; that is left to the scripts.
QCoro::Task<UpdateInstallPlan> prepareUpdateInstall(
    UpdateRelease release, AppVersion expected, UpdateInstallEnvironment env)
{
    using Kind = UpdateInstallError::Kind;
    const std::optional<QUrl> url = updateDownloadURL(release);
    if (!url)
        throw UpdateInstallError::of(Kind::missingDownloadURL);
    const QString key = env.publicKey.value_or(updatePublicKey());
    // A key of blanks counts as missing. Asked before the download, since a package that cannot be
    // checked is of no use.
    if (key.trimmed().isEmpty())
        throw UpdateInstallError::of(Kind::missingUpdateKey);
    Clock *clock = env.clock ? env.clock : &Clock::system();
    const QString displayName = env.displayName.isEmpty() ? api::bundleDisplayName() : env.displayName;
    QString identifier = env.bundleIdentifier;
    if (identifier.isEmpty()) {
        const auto value = platform::BundleInfo::main().value(QStringLiteral("CFBundleIdentifier"));
        identifier = value ? value->toString() : QString();
    }
    // Also drops a trailing slash, so that the scripts and the trash record work with one plain
    // form of the path.
    const QString target = QDir::cleanPath(env.target.isEmpty() ? api::installedAppURL().toLocalFile() : env.target);

    const QString workBase = env.workBase.isEmpty() ? QDir::tempPath() : env.workBase;
    // The random part gives each attempt a folder of its own, so two attempts do not write to the
    // same package file.
    const QString work = QDir(workBase).filePath(
        QStringLiteral("ombrix-update-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    makePrivateFolder(work);
    // Declared before the clean-up object, so it still exists when that object's destructor reads
    // it.
    QString staging;
    // Every way out removes the work folder, and the staging folder unless it was handed over.
    struct CleanUp {
        QString work;
        // A pointer, because the folder's name is filled in later by the worker. Empty means that
        // no staging folder was made and there is nothing to remove.
        QString *staging;
        bool handedOver = false;
        ~CleanUp()
        {
            QDir(work).removeRecursively();
            if (!handedOver && !staging->isEmpty())
                QDir(*staging).removeRecursively();
        }
    } cleanUp { work, &staging };

    const QString packageName = updatePackageFileName(*url);
    const QString package = QDir(work).filePath(packageName);
    const QString signature = package + QStringLiteral(".sig");
    // The query and the user info are left out of the log because they can carry credentials.
    qCInfo(lcApp).noquote() << "downloading the update from" << url->toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    auto downloading = downloadToFile(env.network, *url, package, clock, env.stallLimit);
    const Download got = co_await std::move(downloading);
    // The stall is asked about first, since it has a message of its own and sets no transport
    // error.
    if (got.stalled)
        throw UpdateInstallError::of(Kind::downloadStalled);
    if (!got.transportError.isEmpty())
        throw UpdateInstallError::other(got.transportError);
    if (got.status != 0 && (got.status < 200 || got.status > 299))
        throw UpdateInstallError::downloadFailed(got.status);

    const QUrl signatureURL(appendedSuffix(*url, QStringLiteral(".sig")));
    auto fetchingSignature = downloadToFile(env.network, signatureURL, signature, clock, env.stallLimit);
    const Download gotSignature = co_await std::move(fetchingSignature);
    if (gotSignature.stalled)
        throw UpdateInstallError::of(Kind::downloadStalled);
    if (!gotSignature.transportError.isEmpty())
        throw UpdateInstallError::other(gotSignature.transportError);
    // Unlike a missing package, a missing signature is reported as a bundle that does not match;
    // the HTTP status goes to the log only.
    if (gotSignature.status != 0 && (gotSignature.status < 200 || gotSignature.status > 299)) {
        qCWarning(lcApp) << "update: the package's signature is not there, HTTP" << gotSignature.status;
        throw UpdateInstallError::of(Kind::invalidAppBundle);
    }
    // The downloads are not given the stop token, so a stop requested while they run takes effect
    // here.
    if (env.stop.stop_requested())
        throw UpdateInstallError::of(Kind::cancelled);

    // The staging folder lies apart from the work folder because the scripts need it after this
    // call has returned. With no cache location to be had, the temporary folder serves instead.
    const QString stagingBase = env.stagingBase.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        : env.stagingBase;
    const QString stagingFolder = QDir(stagingBase.isEmpty() ? QDir::tempPath() : stagingBase)
                                      .filePath(QStringLiteral("Ombrix/Updates/")
                                          + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // A local copy lets the worker's lambda, which captures by value, take the token without
    // copying the whole environment.
    std::stop_token stop = env.stop;
    // Nothing is unpacked before the signature holds.
    auto checking = runOnWorker([=, &staging]() -> QString {
        QFile signatureFile(signature);
        if (QFileInfo(signature).size() > kMaxSignatureBytes || !signatureFile.open(QIODevice::ReadOnly))
            throw UpdateInstallError::of(Kind::invalidAppBundle);
        const QByteArray signatureBytes = signatureFile.readAll();
        // A returned text is the reason for a refusal. It goes to the log, while the user gets the
        // general message of invalidAppBundle.
        if (auto refused = platform::verifyPackageSignature(package, signatureBytes, key, stop)) {
            qCWarning(lcApp).noquote() << "update: the package is refused:" << *refused;
            throw UpdateInstallError::of(Kind::invalidAppBundle);
        }
        makePrivateFolder(stagingFolder);
        // Set as soon as the folder exists, so that a throw from the steps below still has it
        // removed. This writes a local of the waiting coroutine, which reads it again after the
        // worker is done.
        staging = stagingFolder;
        // The archive gets a subfolder of its own, and only the app folder that passes the checks
        // below is moved up from it.
        const QString unpackInto = QDir(stagingFolder).filePath(QStringLiteral(".unpacked"));
        makePrivateFolder(unpackInto);
        QString unpacked;
        if (auto refused = platform::unpackArchive(package, unpackInto, &unpacked, stop)) {
            qCWarning(lcApp).noquote() << "update: the package does not unpack:" << *refused;
            // processFailed() puts "tar failed. " in front again, so it is cut off here; otherwise
            // the message would carry it twice.
            if (refused->startsWith(QStringLiteral("tar failed. ")))
                throw UpdateInstallError::processFailed(
                    QStringLiteral("tar"), refused->mid(QStringLiteral("tar failed. ").size()));
            throw UpdateInstallError::of(Kind::invalidAppBundle);
        }
        const QString top = QFileInfo(unpacked).fileName();
        const QFileInfo program(QDir(unpacked).filePath(QStringLiteral("bin/ombrix")));
        // Either name is accepted for the top folder, so a copy with another display name can take
        // a package named Ombrix. The program must also be a regular file that this user may run.
        if ((top != displayName && top != QLatin1String("Ombrix")) || !program.isFile() || !program.isExecutable())
            throw UpdateInstallError::of(Kind::noAppInDiskImage);
        const auto info
            = platform::BundleInfo::load(QDir(unpacked).filePath(QStringLiteral("share/ombrix/Info.plist")));
        const auto foundIdentifier = info ? info->value(QStringLiteral("CFBundleIdentifier")) : std::nullopt;
        // The type is tested because toString() would turn a number into text as well. An unknown
        // identifier of our own is refused outright, as it could otherwise match an empty one in
        // the package.
        if (!foundIdentifier || foundIdentifier->typeId() != QMetaType::QString || identifier.isEmpty()
            || foundIdentifier->toString() != identifier)
            throw UpdateInstallError::of(Kind::invalidAppBundle);
        const AppVersion found = AppVersion::fromInfoDictionary(info->values());
        // The package may be newer than the manifest promised, but not older: with 1.4.2 expected,
        // 1.4.3 goes on and 1.4.1 is refused despite a valid signature.
        if (found < expected)
            throw UpdateInstallError::invalidAppVersion(found.displayString(), expected.displayString());
        const QString staged = QDir(stagingFolder).filePath(top);
        // Both paths lie within the staging folder, so this is a rename in one step and copies no
        // files.
        if (::rename(QFile::encodeName(unpacked).constData(), QFile::encodeName(staged).constData()) != 0)
            throw UpdateInstallError::other(QStringLiteral("Could not stage the update in %1.").arg(stagingFolder));
        QDir(unpackInto).removeRecursively();
        // The package stays for the install program, which checks it again itself.
        for (const QString &file : { package, signature }) {
            const QString kept = QDir(stagingFolder).filePath(QFileInfo(file).fileName());
            // A copy will do where the move fails: the original goes away with the work folder.
            if (!QFile::rename(file, kept) && !(QFile::copy(file, kept)))
                throw UpdateInstallError::other(QStringLiteral("Could not stage the update in %1.").arg(stagingFolder));
        }
        return staged;
    });
    const QString staged = co_await std::move(checking);

    const QString trashFolder = env.trashFolder.isEmpty() ? userTrashFolder() : env.trashFolder;
    // The random part keeps the name from meeting an earlier copy in the trash, on which the
    // replace script would stop with status 42.
    const QString previous
        = QStringLiteral("Ombrix previous ") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    UpdateScriptValues values;
    values.staged = staged;
    values.target = target;
    // The trash pairs the two by name: "files/X" is the item and "info/X.trashinfo" records where
    // it came from, which is what a file manager needs to restore it.
    values.trashed = QDir(trashFolder).filePath(QStringLiteral("files/") + previous);
    values.trashInfo = QDir(trashFolder).filePath(QStringLiteral("info/") + previous + QStringLiteral(".trashinfo"));
    // Must be the name under which the worker kept the package in the staging folder; the
    // signature beside it differs only by its suffix.
    values.package = QDir(staging).filePath(packageName);
    values.signature = values.package + QStringLiteral(".sig");
    values.installProgram = env.installProgram.isEmpty()
        ? QDir(target).filePath(QStringLiteral("lib/ombrix/ombrix-install"))
        : env.installProgram;
    values.elevator = env.elevator.isEmpty() ? QStringLiteral("/usr/bin/pkexec") : env.elevator;
    values.sleepProgram = env.sleepProgram.isEmpty() ? QStringLiteral("/bin/sleep") : env.sleepProgram;
    // The launcher script waits for this process to end before it touches the installed copy.
    values.appPid = env.appPid != 0 ? env.appPid : qint64(QCoreApplication::applicationPid());
    values.replaceScript = QDir(staging).filePath(QStringLiteral("replace-app.sh"));
    values.launcherScript = QDir(staging).filePath(QStringLiteral("install-and-relaunch.sh"));
    // The launcher opens the fallback in the browser: an https address only.
    if (url->scheme() == QLatin1String("https"))
        values.fallbackURL = url->toString(QUrl::FullyEncoded);
    values.log = QDir(staging).filePath(QStringLiteral("install.log"));
    values.stagingFolder = staging;
    UpdateInstallPlan plan = makeUpdateInstallPlan(values);
    // Set only after both scripts are written. If writing one throws, the staging folder is still
    // removed; from here on it belongs to the plan.
    cleanUp.handedOver = true;
    co_return plan;
}

// Makes one shell word of the value. Between single quotes the shell expands nothing, so only a
// single quote needs care: it closes the word, adds an escaped quote and opens it again. "it's"
// becomes 'it'\''s'.
QString shellQuoted(const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

namespace {

// The name goes in unquoted, so it must be a plain shell variable name; the value may hold spaces,
// quotes or dollar signs.
QString assignment(const char *name, const QString &value)
{
    return QString::fromLatin1(name) + QLatin1Char('=') + shellQuoted(value);
}

} // namespace

// Moves the installed copy to the trash and the staged copy into its place, and moves the old copy
// back if that second move fails. Statuses 40 to 43 name the step that stopped the script before
// the staged copy was moved; a failed final move gives the status of mv itself. The launcher
// script treats each status but 0 alike and goes on to the elevated program.
QString replaceAppScript(const UpdateScriptValues &v)
{
    // The trash record holds its path percent-encoded with the slashes kept: "/opt/My App" becomes
    // "/opt/My%20App".
    const QString trashPath = QString::fromLatin1(QUrl::toPercentEncoding(v.target, "/"));
    // With -T, mv takes the destination as the name itself; without it, a TARGET that is still a
    // folder would receive the staged copy inside it. The -L tests catch a symbolic link whose
    // goal is gone, which -e reports as absent. A trash record that cannot be written does not
    // stop the update, since its status is not looked at. The old copy is put back only if nothing
    // stands at TARGET.
    QStringList lines {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("set -u"),
        QString(),
        assignment("STAGED", v.staged),
        assignment("TARGET", v.target),
        assignment("TRASHED", v.trashed),
        assignment("TRASH_INFO", v.trashInfo),
        assignment("TRASH_INFO_PATH", trashPath),
        QStringLiteral("TRASH_PARENT=\"$(/usr/bin/dirname \"$TRASHED\")\""),
        QStringLiteral("TRASH_INFO_PARENT=\"$(/usr/bin/dirname \"$TRASH_INFO\")\""),
        QString(),
        QStringLiteral("[ -d \"$STAGED\" ] || exit 40"),
        QStringLiteral("/bin/mkdir -p \"$TRASH_PARENT\" \"$TRASH_INFO_PARENT\" || exit 41"),
        QStringLiteral("if [ -e \"$TRASHED\" ] || [ -L \"$TRASHED\" ]; then exit 42; fi"),
        QStringLiteral("if [ -e \"$TARGET\" ] || [ -L \"$TARGET\" ]; then"),
        QStringLiteral("  /bin/mv -T \"$TARGET\" \"$TRASHED\" || exit 43"),
        QStringLiteral("  printf '[Trash Info]\\nPath=%s\\nDeletionDate=%s\\n' \"$TRASH_INFO_PATH\" "
                       "\"$(/bin/date +%Y-%m-%dT%H:%M:%S)\" > \"$TRASH_INFO\" 2>/dev/null"),
        QStringLiteral("fi"),
        QStringLiteral("/bin/mv -T \"$STAGED\" \"$TARGET\""),
        QStringLiteral("status=$?"),
        QStringLiteral("if [ \"$status\" -eq 0 ]; then exit 0; fi"),
        QStringLiteral("if [ -d \"$TRASHED\" ] && [ ! -e \"$TARGET\" ] && [ ! -L \"$TARGET\" ]; then"),
        QStringLiteral("  /bin/mv -T \"$TRASHED\" \"$TARGET\" >/dev/null 2>&1 && /bin/rm -f \"$TRASH_INFO\""),
        QStringLiteral("fi"),
        QStringLiteral("exit \"$status\""),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Builds the script that outlives the app: it waits for the app to end, replaces it, starts the
// new copy and clears up. If the plain replacement fails, the elevated program is given the
// package and signature rather than the unpacked copy. Its status decides whether the script goes
// on or calls fail, which starts the copy at TARGET if there is one, opens the fallback address if
// one is set, and ends with that status.
QString installAndRelaunchScript(const UpdateScriptValues &v)
{
    // kill -0 sends no signal and only asks whether the process is there. Each round sleeps 0.2
    // seconds, so round 25 comes after about 5 seconds and sends TERM once; from round 50, after
    // about 10 seconds, KILL is sent each round until the process is gone. The app is started in
    // the background with its streams on /dev/null, so the script can end without it. Status 127
    // stands for a replacement that left no runnable program at TARGET.
    QStringList lines {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("set -u"),
        QString(),
        assignment("APP_PID", QString::number(v.appPid)),
        assignment("REPLACE_SCRIPT", v.replaceScript),
        assignment("INSTALL_PROGRAM", v.installProgram),
        assignment("PACKAGE", v.package),
        assignment("SIGNATURE", v.signature),
        assignment("STAGED", v.staged),
        assignment("TARGET", v.target),
        assignment("FALLBACK_URL", v.fallbackURL),
        assignment("LOG", v.log),
        assignment("STAGING_DIR", v.stagingFolder),
        assignment("ELEVATOR", v.elevator),
        assignment("SLEEP", v.sleepProgram),
        QString(),
        QStringLiteral("log() {"),
        QStringLiteral("  echo \"$(/bin/date '+%Y-%m-%d %H:%M:%S') $1\" >> \"$LOG\""),
        QStringLiteral("}"),
        QString(),
        // The relaunched copy shows the failure alert, handed the log.
        QStringLiteral("fail() {"),
        QStringLiteral("  log \"install failed with status $1\""),
        QStringLiteral("  if [ -d \"$TARGET\" ] && [ -x \"$TARGET/bin/ombrix\" ]; then"),
        QStringLiteral("    (cd \"$TARGET\" && exec \"$TARGET/bin/ombrix\" --update-failed \"$LOG\") </dev/null "
                       ">/dev/null 2>&1 &"),
        QStringLiteral("  fi"),
        QStringLiteral("  if [ -n \"$FALLBACK_URL\" ]; then"),
        QStringLiteral("    /usr/bin/xdg-open \"$FALLBACK_URL\" </dev/null >/dev/null 2>&1 &"),
        QStringLiteral("  fi"),
        QStringLiteral("  exit \"$1\""),
        QStringLiteral("}"),
        QString(),
        QStringLiteral("count=0"),
        QStringLiteral("while /bin/kill -0 \"$APP_PID\" 2>/dev/null; do"),
        QStringLiteral("  count=$((count + 1))"),
        QStringLiteral("  if [ \"$count\" -eq 25 ]; then"),
        QStringLiteral("    log \"app still running after 5 seconds; sending terminate\""),
        QStringLiteral("    /bin/kill -TERM \"$APP_PID\" 2>/dev/null"),
        QStringLiteral("  fi"),
        QStringLiteral("  if [ \"$count\" -ge 50 ]; then"),
        QStringLiteral("    log \"app still running after 10 seconds; force killing\""),
        QStringLiteral("    /bin/kill -KILL \"$APP_PID\" 2>/dev/null"),
        QStringLiteral("  fi"),
        QStringLiteral("  \"$SLEEP\" 0.2"),
        QStringLiteral("done"),
        QString(),
        QStringLiteral("log \"starting replacement\""),
        QStringLiteral("if ! /bin/sh \"$REPLACE_SCRIPT\" >> \"$LOG\" 2>&1; then"),
        QStringLiteral("  log \"plain replacement failed; requesting administrator privileges\""),
        // A fixed program of the installed, root-owned copy; it checks the package itself.
        QStringLiteral("  \"$ELEVATOR\" \"$INSTALL_PROGRAM\" install-update \"$PACKAGE\" \"$SIGNATURE\" \"$TARGET\" "
                       ">> \"$LOG\" 2>&1"),
        QStringLiteral("  status=$?"),
        QStringLiteral("  if [ \"$status\" -ne 0 ]; then fail \"$status\"; fi"),
        QStringLiteral("fi"),
        QString(),
        QStringLiteral("if [ ! -x \"$TARGET/bin/ombrix\" ]; then fail 127; fi"),
        QStringLiteral("log \"relaunching $TARGET\""),
        QStringLiteral("(cd \"$TARGET\" && exec \"$TARGET/bin/ombrix\") </dev/null >/dev/null 2>&1 &"),
        QString(),
        QStringLiteral("/bin/rm -rf \"$STAGED\""),
        QStringLiteral("/bin/rm -f \"$REPLACE_SCRIPT\" \"$PACKAGE\" \"$SIGNATURE\" \"$0\""),
        QStringLiteral("/bin/rmdir \"$STAGING_DIR\" 2>/dev/null"),
        QStringLiteral("exit 0"),
    };
    // The removals come last in the script and fail exits before them, so after a failure the log,
    // the package and both scripts are still in the staging folder. Removing STAGED is harmless
    // after a plain replacement, which has already moved it away.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void writeExecutableScript(const QString &text, const QString &path)
{
    QString error;
    // Adds up to 0755. Both scripts are handed to /bin/sh as an argument, so being readable is
    // what they depend on.
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    if (!files::writeAtomically(path, text.toUtf8(), mode, &error))
        throw UpdateInstallError::other(QStringLiteral("Could not write %1: %2").arg(path, error));
}

// Writes both scripts to the paths given in the values and throws if one cannot be written. The
// launcher refers to the replace script by path, so the two must come from the same values.
UpdateInstallPlan makeUpdateInstallPlan(const UpdateScriptValues &values)
{
    writeExecutableScript(replaceAppScript(values), values.replaceScript);
    writeExecutableScript(installAndRelaunchScript(values), values.launcherScript);
    return UpdateInstallPlan { values.launcherScript, values.stagingFolder };
}

// An empty result means that the shell was started, not that the update is in. The caller should
// quit soon afterwards: the script waits for this process and sends it TERM after about 5 seconds.
std::optional<QString> launchUpdateInstaller(const UpdateInstallPlan &plan)
{
    QProcess launcher;
    launcher.setProgram(QStringLiteral("/bin/sh"));
    launcher.setArguments({ plan.launcherScript });
    // The script runs on after the app has gone, so it must not hold on to the app's terminal or
    // pipes. Its messages go to the log file named in it.
    launcher.setStandardInputFile(QProcess::nullDevice());
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(QProcess::nullDevice());
    // The app may have been started from within the folder that is about to be moved; the root
    // folder stays where it is.
    launcher.setWorkingDirectory(QStringLiteral("/"));
    // Detached, since a child begun with start() would be killed when this QProcess is destroyed
    // at the end of the function.
    if (!launcher.startDetached())
        return QStringLiteral("Could not start the update's installer: %1").arg(launcher.errorString());
    return std::nullopt;
}

} // namespace ombrix::app
