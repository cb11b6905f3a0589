/*
 * Does the file work under the library's folders with a mix of Qt and POSIX calls. Links are
 * examined as entries of their own before anything that would follow them, which keeps copying and
 * removal inside the tree they were given. Copying and removal recurse through folders, and a
 * failed copy is cleaned up by the same removal code. Failures come back as a false or empty
 * result, in several functions with the system's text for the error.
 */
#include "library/LibraryFiles.h"

#include "foundation/FileUtil.h"
#include "library/RecordingLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::library::fs {

const QList<QLatin1String> &takeOwnFileNames()
{
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const QList<QLatin1String> names { kMetaFileName, kScreenMovieFileName, kScreenAlphaMovieFileName,
        kWebcamFileName, kMicrophoneFileName, kCursorFileName, kSidecarFileName };
    return names;
}

std::optional<QString> takeFolderDamage(const QString &folder)
{
    for (const QLatin1String &name : takeOwnFileNames()) {
        switch (files::entryKind(folder + QLatin1Char('/') + name)) {
        // An absent file is no damage. The list order decides which entry is reported when several
        // are bad.
        case files::EntryKind::none:
        case files::EntryKind::regularFile:
            break;
        case files::EntryKind::link:
            return QStringLiteral("\u201c%1\u201d is a symbolic link, not a file of the take").arg(name);
        case files::EntryKind::other:
            return QStringLiteral("\u201c%1\u201d is not a regular file").arg(name);
        }
    }
    return std::nullopt;
}

bool itemExists(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so the link itself is tested too.
    return info.exists() || info.isSymLink();
}

bool createPrivateFolder(const QString &path, QString *error)
{
    // An absolute path without ".." or a trailing slash lets the loop below climb exactly one
    // folder per step.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    for (QString p = clean; !itemExists(p);) {
        // Prepending puts parents first, as mkdir needs: if only "/a" exists, "/a/b/c" gives
        // "/a/b", then "/a/b/c".
        missing.prepend(p);
        const QString parent = QFileInfo(p).path();
        // The root is its own parent; without this stop the loop would not end.
        if (parent == p)
            break;
        p = parent;
    }
    for (const QString &folder : missing) {
        // EEXIST is accepted because something else may create the folder between the search above
        // and this call.
        if (::mkdir(QFile::encodeName(folder).constData(), kFolderMode) != 0 && errno != EEXIST) {
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    // Catches a plain file at the path, which the search counts as existing and mkdir reports as
    // EEXIST. A link to a folder passes, since isDir() follows it.
    const QFileInfo info(clean);
    if (!info.isDir()) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(ENOTDIR));
        return false;
    }
    return true;
}

bool copyEntry(const QString &from, const QString &to)
{
    const QFileInfo info(from);
    bool ok = true;
    // This test must come first: isDir() and isFile() follow links, so the target would be copied
    // instead.
    if (info.isSymLink()) {
        // The link itself, with its target text unchanged (relative links stay relative).
        const QByteArray source = QFile::encodeName(from);
        QByteArray target(4096, '\0');
        const ssize_t length = ::readlink(source.constData(), target.data(), size_t(target.size()));
        // readlink cuts a long target without an error, so a result that fills the buffer is
        // refused rather than turned into a link to a shortened path.
        ok = length > 0 && length < target.size()
            && ::symlink(target.left(length).constData(), QFile::encodeName(to).constData()) == 0;
    } else if (info.isDir()) {
        ok = ::mkdir(QFile::encodeName(to).constData(), kFolderMode) == 0;
        if (ok) {
            const QStringList names
                = QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            // The call stands before "&& ok", so the remaining entries are still tried after one
            // fails; the failure then reaches the clean-up below.
            for (const QString &name : names)
                ok = copyEntry(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name) && ok;
        }
    } else if (info.isFile()) {
        ok = QFile::copy(from, to);
    } else {
        ok = false; // sockets, pipes, devices and vanished entries are not copied
    }
    if (!ok && itemExists(to))
        removeTree(to);
    return ok;
}

namespace {

// Removes `path` (never following a link), depth first; keeps going past failures and
// remembers the first one.
bool removeEntry(const QByteArray &path, int &firstError)
{
    struct stat st { };
    // lstat describes the entry itself, so a link to a folder is not taken for a folder and goes
    // to unlink.
    if (::lstat(path.constData(), &st) != 0) {
        // An entry that has already gone counts as removed.
        if (errno == ENOENT)
            return true;
        firstError = firstError ? firstError : errno;
        return false;
    }
    bool ok = true;
    if (S_ISDIR(st.st_mode)) {
        const QStringList names = QDir(QFile::decodeName(path))
                                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // The content goes first because rmdir takes only empty folders. If a child stays, its
        // error is already recorded and the rmdir failure that follows does not replace it.
        for (const QString &name : names)
            ok = removeEntry(path + '/' + QFile::encodeName(name), firstError) && ok;
        if (::rmdir(path.constData()) != 0) {
            firstError = firstError ? firstError : errno;
            ok = false;
        }
    } else if (::unlink(path.constData()) != 0) {
        firstError = firstError ? firstError : errno;
        ok = false;
    }
    return ok;
}

} // namespace

bool removeTree(const QString &path, QString *error)
{
    // A missing top entry is a failure here, unlike one that vanishes during the walk.
    if (!itemExists(path)) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(ENOENT));
        return false;
    }
    int firstError = 0;
    if (removeEntry(QFile::encodeName(path), firstError))
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(firstError ? firstError : EIO));
    return false;
}

std::optional<QString> moveUnreadableFileAside(
    const QString &path, const QDateTime &now, const QString &stampFormat, QString *error)
{
    const QFileInfo info(path);
    // "meta.json" splits into "meta" and ".json"; with several dots only the last part is the
    // extension, so "a.b.json" gives "a.b" and ".json".
    const QString base = info.completeBaseName();
    const QString extension = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString stamp = now.toUTC().toString(stampFormat);
    QString reason = QStringLiteral("no free name");
    for (int attempt = 1; attempt <= 100; ++attempt) {
        // The first try has no number and the second ends in "-2", placed before the extension.
        const QString suffix = attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt);
        const QString name = QStringLiteral("%1.unreadable-%2%3%4").arg(base, stamp, suffix, extension);
        const QString aside = info.path() + QLatin1Char('/') + name;
        if (itemExists(aside))
            continue;
        if (files::replaceFile(path, aside, &reason)) {
            QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            return name;
        }
        // Only a taken name leads to another try; a failed move ends the search at once.
        break;
    }
    if (error)
        *error = reason;
    return std::nullopt;
}

} // namespace ombrix::library::fs
