#include "foundation/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ombrix::files {

bool writeAtomically(const QString &path, const QByteArray &data, QFileDevice::Permissions permissions, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.setPermissions(permissions);
    if (file.write(data) != data.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<QByteArray> readRegularFile(const QString &path, QString *error)
{
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = QFileInfo::exists(path) ? QStringLiteral("not a regular file") : QStringLiteral("no such file");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return data;
}

namespace {

// "<trash>/files/<name>" of a Trash folder: "Trash" (the home's), ".Trash-<uid>" or
// ".Trash/<uid>" (a volume's).
bool isInTrash(const QString &trashed)
{
    const QFileInfo file(trashed);
    if (!file.isAbsolute())
        return false;
    const QDir files = file.absoluteDir();
    if (files.dirName() != QLatin1String("files"))
        return false;
    QDir trash = files;
    if (!trash.cdUp())
        return false;
    const QString name = trash.dirName();
    if (name == QLatin1String("Trash") || name.startsWith(QLatin1String(".Trash-")))
        return true;
    return trash.cdUp() && trash.dirName() == QLatin1String(".Trash");
}

} // namespace

bool moveToTrash(const QString &path, QString *error)
{
    // Where no Trash can be made, Qt falls back on "files" and "info" folders of the
    // working directory, made before it tries the move: they go again when they were
    // not there before and stay empty.
    const QDir working = QDir::current();
    QStringList madeHere;
    for (const QString &name : { QStringLiteral("files"), QStringLiteral("info") }) {
        if (!QFileInfo::exists(working.filePath(name)))
            madeHere << working.filePath(name);
    }
    const auto tidy = [&madeHere] {
        for (const QString &folder : madeHere)
            QDir().rmdir(folder); // only when empty
    };
    QFile file(path);
    if (!file.moveToTrash()) {
        tidy();
        if (error)
            *error = file.errorString().isEmpty() ? QStringLiteral("The file could not be moved to the Trash.")
                                                  : file.errorString();
        return false;
    }
    const QString trashed = file.fileName(); // where the move put it
    if (isInTrash(trashed))
        return true;
    // Not a Trash: put the file back, and take away the record Qt wrote beside it.
    const QFileInfo stray(trashed);
    const bool putBack
        = std::rename(QFile::encodeName(stray.absoluteFilePath()).constData(), QFile::encodeName(path).constData())
        == 0;
    QDir info = stray.absoluteDir();
    if (info.cdUp() && info.cd(QStringLiteral("info")))
        QFile::remove(info.filePath(stray.fileName() + QStringLiteral(".trashinfo")));
    tidy();
    if (error)
        *error = putBack ? QStringLiteral("There is no usable Trash for this file.")
                         : QStringLiteral("There is no usable Trash for this file; it was left at %1.")
                               .arg(stray.absoluteFilePath());
    return false;
}

bool replaceFile(const QString &from, const QString &to, QString *error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace ombrix::files
