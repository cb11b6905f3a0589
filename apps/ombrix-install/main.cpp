// The fixed install program, run with administrator rights (through pkexec) when the
// installed copy's folder is not the user's to write. It takes no instructions beyond
// its command and the paths it checks itself:
//
//   ombrix-install install-copy <current install folder> <target>
//   ombrix-install install-update <package> <signature> <target>
//
// install-copy copies an install folder of this application (same identifier) into
// the target, which must be named as this program's copy names the application and,
// when it exists, be a copy of it. install-update replaces this program's own install
// folder (the target must be that folder) with a package that it verifies itself
// against its own copy's key, which must be the superuser's alone; the package must
// hold this application in a version not older than this copy. Both keep the old copy
// beside the target as "<name> previous <UUID>".
#include "app/AppVersion.h"
#include "platform/BundleInfo.h"
#include "platform/UpdatePackage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using ombrix::platform::BundleInfo;

// The command was understood but a check or a step failed; kUsage is for a command line that
// matches neither command.
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// Refusals and failures go to standard error; standard output carries only the result lines that
// swapInto prints.
void say(const QString &text)
{
    std::fprintf(stderr, "ombrix-install: %s\n", qPrintable(text));
}

// Returns the fallback when the key is missing, is not a string, is blank after trimming or still
// holds an unexpanded "$(" variable. So " Ombrix " gives "Ombrix", while "$(NAME)" gives the
// fallback.
QString plistString(const BundleInfo &info, const QString &key, const QString &fallback)
{
    const auto value = info.value(key);
    if (!value || value->typeId() != QMetaType::QString)
        return fallback;
    const QString text = value->toString().trimmed();
    if (text.isEmpty() || text.contains(QLatin1String("$(")))
        return fallback;
    return text;
}

std::optional<BundleInfo> infoOf(const QString &installFolder)
{
    return BundleInfo::load(QDir(installFolder).filePath(QStringLiteral("share/ombrix/Info.plist")));
}

// Owned by the superuser and writable by nobody else.
bool isProtected(const QString &path)
{
    // lstat looks at a link itself, not at what it points to. Linux gives symbolic links mode
    // 0777, so a link fails the write-bit test below even when the superuser owns it.
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A folder whose entries only its owner (the superuser or the caller) can change.
bool isSafeParent(const QString &folder)
{
    struct stat st { };
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // The sticky bit makes no difference: a folder with mode 1777, as /tmp usually has, is refused
    // because others can write to it. Mode 0755 passes.
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString newName(const QString &parent, const QString &prefix)
{
    // The new name is a sibling of the target because rename(2) cannot move a folder to another
    // file system. The UUID keeps it from meeting a name left by an earlier run.
    return QDir(parent).filePath(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

bool renamePath(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Moves `fresh` into `target`, the old copy (if any) aside as "<name> previous <UUID>".
int swapInto(const QString &fresh, const QString &target, const QString &name)
{
    const QString parent = QFileInfo(target).path();
    QString previous;
    const QFileInfo existing(target);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well; a
    // broken link is then moved aside too.
    if (existing.exists() || existing.isSymLink()) {
        previous = newName(parent, name + QStringLiteral(" previous "));
        if (!renamePath(target, previous)) {
            say(QStringLiteral("could not move %1 aside: %2").arg(target, QString::fromLocal8Bit(strerror(errno))));
            return kRefused;
        }
    }
    // The new tree is complete before this rename, so the target path never shows a half-copied
    // install.
    if (!renamePath(fresh, target)) {
        say(QStringLiteral("could not move the new copy to %1: %2")
                .arg(target, QString::fromLocal8Bit(strerror(errno))));
        // Tries to give the old copy its name back, so that a failed second rename does not leave
        // the target path empty.
        if (!previous.isEmpty())
            renamePath(previous, target);
        return kRefused;
    }
    if (!previous.isEmpty())
        std::printf("the previous copy is at %s\n", qPrintable(previous));
    std::printf("installed %s\n", qPrintable(target));
    return 0;
}

// What this program knows of the copy it runs from. Both commands measure other folders against
// it.
struct Self {
    QString folder; // this program's install folder
    BundleInfo info;
    QString identifier;
    QString name; // the display name
};

std::optional<Self> locateSelf()
{
    // Links are resolved first, so starting the program through a link elsewhere still leads to
    // the real install folder.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    // For /opt/Ombrix/lib/ombrix/ombrix-install, the program's folder plus "/../.." cleans to
    // /opt/Ombrix. Building the full path again from that result, as the next test does, refuses a
    // program that lies anywhere else or has another name.
    const QString folder = QDir::cleanPath(QFileInfo(program).path() + QStringLiteral("/../.."));
    if (program != QDir(folder).filePath(QStringLiteral("lib/ombrix/ombrix-install"))) {
        say(QStringLiteral("this program is not inside an install folder"));
        return std::nullopt;
    }
    auto info = infoOf(folder);
    if (!info) {
        say(QStringLiteral("the install folder %1 has no readable Info.plist").arg(folder));
        return std::nullopt;
    }
    Self self { folder, *info, plistString(*info, QStringLiteral("CFBundleIdentifier"), QString()),
        plistString(*info, QStringLiteral("CFBundleDisplayName"), QStringLiteral("Ombrix")) };
    // The name becomes a folder name beside the target, so a slash, which would point into another
    // folder, and a leading dot, which includes "..", are refused. An empty identifier would make
    // isCopyOf match folders that have none either.
    if (self.identifier.isEmpty() || self.name.contains(QLatin1Char('/')) || self.name.startsWith(QLatin1Char('.'))) {
        say(QStringLiteral("the install folder %1 does not name this application").arg(folder));
        return std::nullopt;
    }
    return self;
}

// Needs both a matching identifier and an executable bin/ombrix. The version is not compared here;
// installUpdate does that itself.
bool isCopyOf(const Self &self, const QString &folder)
{
    const auto info = infoOf(folder);
    const QFileInfo program(QDir(folder).filePath(QStringLiteral("bin/ombrix")));
    return info && plistString(*info, QStringLiteral("CFBundleIdentifier"), QString()) == self.identifier
        && program.isFile() && program.isExecutable();
}

int installCopy(const Self &self, const QString &currentArgument, const QString &targetArgument)
{
    // canonicalFilePath() is empty for a path that does not exist, hence the test for empty before
    // the folder is examined.
    const QString current = QFileInfo(currentArgument).canonicalFilePath();
    if (current.isEmpty() || !isCopyOf(self, current)) {
        say(QStringLiteral("%1 is not a copy of this application").arg(currentArgument));
        return kRefused;
    }
    // Cleaning drops a trailing slash: "/opt/Ombrix/" would otherwise have an empty file name and
    // fail the comparison with the application's name.
    const QString target = QDir::cleanPath(targetArgument);
    // Only the parent is resolved, since the target itself need not exist yet.
    const QString parent = QFileInfo(QFileInfo(target).path()).canonicalFilePath();
    if (!QDir::isAbsolutePath(target) || QFileInfo(target).fileName() != self.name || parent.isEmpty()
        || !isSafeParent(parent)) {
        say(QStringLiteral("%1 is not a place this application is installed to").arg(targetArgument));
        return kRefused;
    }
    // Built from the resolved parent, so the later steps work in the very folder that isSafeParent
    // examined, even if the argument led there through a link.
    const QString destination = QDir(parent).filePath(self.name);
    const QFileInfo existing(destination);
    // A missing destination passes. A link is refused even when it leads to a copy of this
    // application.
    if ((existing.exists() || existing.isSymLink()) && (existing.isSymLink() || !isCopyOf(self, destination))) {
        say(QStringLiteral("%1 holds something else than this application").arg(destination));
        return kRefused;
    }
    // On a first install the left side is empty and current is not, so the two cannot match.
    if (QFileInfo(destination).canonicalFilePath() == current) {
        say(QStringLiteral("%1 is already the installed copy").arg(destination));
        return kRefused;
    }
    // The copy is made in full under a hidden name first; if it fails, the installed copy has not
    // been touched.
    const QString staging = newName(parent, QStringLiteral(".Ombrix.installing."));
    if (auto error = ombrix::platform::copyInstallTree(current, staging)) {
        QDir(staging).removeRecursively();
        say(*error);
        return kRefused;
    }
    // On success the staging folder has become the destination. On failure it may still lie beside
    // it and has to be removed.
    const int status = swapInto(staging, destination, self.name);
    if (status != 0)
        QDir(staging).removeRecursively();
    return status;
}

// The order matters: the target and the key are settled first, then the signature is verified, and
// only a verified package is unpacked. Identity and version are checked on the unpacked files, and
// the swap comes last, so a refusal before it leaves the installed copy as it was.
int installUpdate(
    const Self &self, const QString &packageArgument, const QString &signatureArgument, const QString &targetArgument)
{
    const QString target = QFileInfo(targetArgument).canonicalFilePath();
    // A target that does not exist resolves to an empty path and is refused here too.
    if (target != QFileInfo(self.folder).canonicalFilePath()) {
        say(QStringLiteral("%1 is not this program's own install folder").arg(targetArgument));
        return kRefused;
    }
    // The key this program trusts must be the superuser's alone.
    if (::geteuid() == 0) {
        for (const QString &path : { self.folder, QDir(self.folder).filePath(QStringLiteral("lib/ombrix")),
                 QDir(self.folder).filePath(QStringLiteral("lib/ombrix/ombrix-install")),
                 QDir(self.folder).filePath(QStringLiteral("share/ombrix")),
                 QDir(self.folder).filePath(QStringLiteral("share/ombrix/Info.plist")) }) {
            if (!isProtected(path)) {
                say(QStringLiteral("%1 is not protected from other users; nothing is installed").arg(path));
                return kRefused;
            }
        }
    }
    // With an empty fallback, a key that is missing, blank or unexpanded ends the update here
    // instead of reaching the signature check.
    const QString key = plistString(self.info, QStringLiteral("OmbrixUpdatePublicKey"), QString());
    if (key.isEmpty()) {
        say(QStringLiteral("this copy has no update key; nothing is installed"));
        return kRefused;
    }
    const QString parent = QFileInfo(target).path();
    if (!isSafeParent(parent)) {
        say(QStringLiteral("%1 can be changed by other users; nothing is installed").arg(parent));
        return kRefused;
    }
    // Our own copies of the package and its signature, which nobody else can change
    // between the check and the unpacking.
    QByteArray privateTemplate = QFile::encodeName(QDir::tempPath() + QStringLiteral("/ombrix-install-XXXXXX"));
    // mkdtemp creates the folder with mode 0700 and writes the chosen name over the X's in this
    // buffer, which is why the path is decoded from it afterwards.
    if (!::mkdtemp(privateTemplate.data())) {
        say(QStringLiteral("could not create a private folder"));
        return kRefused;
    }
    const QString privateFolder = QFile::decodeName(privateTemplate);
    // The destructor removes the folder on every return below, on success as well.
    struct Remove {
        QString folder;
        ~Remove() { QDir(folder).removeRecursively(); }
    } removePrivate { privateFolder };
    const QString package = QDir(privateFolder).filePath(QStringLiteral("update.tar.gz"));
    const QString signaturePath = QDir(privateFolder).filePath(QStringLiteral("update.tar.gz.sig"));
    // The tests run from left to right, so a folder, pipe or device is turned away before
    // QFile::copy opens it. A signature of 4096 bytes passes, one of 4097 does not.
    if (!QFileInfo(packageArgument).isFile() || !QFile::copy(packageArgument, package)
        || !QFileInfo(signatureArgument).isFile() || QFileInfo(signatureArgument).size() > 4096
        || !QFile::copy(signatureArgument, signaturePath)) {
        say(QStringLiteral("the package or its signature could not be read"));
        return kRefused;
    }
    QFile signatureFile(signaturePath);
    if (!signatureFile.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("the signature could not be read"));
        return kRefused;
    }
    // A value here is the reason for a refusal; an empty optional means success. unpackArchive
    // below reports in the same way.
    if (auto refused = ombrix::platform::verifyPackageSignature(package, signatureFile.readAll(), key)) {
        say(QStringLiteral("the package is refused: %1").arg(*refused));
        return kRefused;
    }
    const QString staging = newName(parent, QStringLiteral(".Ombrix.installing."));
    // mkdir fails if the name is taken, so the folder is known to be new, and mode 0700 keeps
    // other users out during unpacking.
    if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0) {
        say(QStringLiteral("could not create %1").arg(staging));
        return kRefused;
    }
    // After a successful swap the application folder has been renamed away, so this removes only
    // what is left around it.
    struct RemoveStaging {
        QString folder;
        ~RemoveStaging() { QDir(folder).removeRecursively(); }
    } removeStaging { staging };
    QString unpacked;
    if (auto refused = ombrix::platform::unpackArchive(package, staging, &unpacked)) {
        say(QStringLiteral("the package does not unpack: %1").arg(*refused));
        return kRefused;
    }
    // The package's top folder may carry this copy's display name or plain "Ombrix". Either way it
    // is moved to the target path, so the installed folder keeps its name.
    const QString top = QFileInfo(unpacked).fileName();
    if ((top != self.name && top != QLatin1String("Ombrix")) || !isCopyOf(self, unpacked)) {
        say(QStringLiteral("the package does not hold this application"));
        return kRefused;
    }
    // Used below without a test, because isCopyOf has just loaded the same plist.
    const auto info = infoOf(unpacked);
    const auto found = ombrix::app::AppVersion::fromInfoDictionary(info->values());
    const auto installed = ombrix::app::AppVersion::fromInfoDictionary(self.info.values());
    // Only a lower version is refused, so the same version can be installed again.
    if (found < installed) {
        say(QStringLiteral("the package holds %1, older than the installed %2")
                .arg(found.displayString(), installed.displayString()));
        return kRefused;
    }
    ::chmod(QFile::encodeName(unpacked).constData(), 0755);
    // This moves the running program's own folder aside; a rename does not disturb an executable
    // that is already running.
    return swapInto(unpacked, target, self.name);
}

} // namespace

int main(int argc, char *argv[])
{
    ::umask(022);
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // Done before the arguments are looked at, so a misplaced program ends with kRefused even when
    // the command line is wrong too.
    const auto self = locateSelf();
    if (!self)
        return kRefused;
    if (arguments.size() == 3 && arguments[0] == QLatin1String("install-copy"))
        return installCopy(*self, arguments[1], arguments[2]);
    if (arguments.size() == 4 && arguments[0] == QLatin1String("install-update"))
        return installUpdate(*self, arguments[1], arguments[2], arguments[3]);
    say(QStringLiteral("usage: ombrix-install install-copy <current> <target> | "
                       "install-update <package> <signature> <target>"));
    return kUsage;
}
