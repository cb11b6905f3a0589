#include "library/LibraryFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::library::fs {

bool itemExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool createPrivateFolder(const QString &path, QString *error)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    for (QString p = clean; !itemExists(p);) {
        missing.prepend(p);
        const QString parent = QFileInfo(p).path();
        if (parent == p)
            break;
        p = parent;
    }
    for (const QString &folder : missing) {
        if (::mkdir(QFile::encodeName(folder).constData(), kFolderMode) != 0 && errno != EEXIST) {
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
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
    if (info.isSymLink()) {
        // The link itself, with its target text unchanged (relative links stay relative).
        const QByteArray source = QFile::encodeName(from);
        QByteArray target(4096, '\0');
        const ssize_t length = ::readlink(source.constData(), target.data(), size_t(target.size()));
        ok = length > 0 && length < target.size()
            && ::symlink(target.left(length).constData(), QFile::encodeName(to).constData()) == 0;
    } else if (info.isDir()) {
        ok = ::mkdir(QFile::encodeName(to).constData(), kFolderMode) == 0;
        if (ok) {
            const QStringList names
                = QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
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

bool removeTree(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return QFile::remove(path);
    if (!info.exists())
        return false;
    return QDir(path).removeRecursively();
}

} // namespace ombrix::library::fs
