/*
 * Puts a rendered file and its companion at the place the user chose. moveExportIntoPlace()
 * prepares the folder, then calls placeFile() for the video and, once that has succeeded, for the
 * companion. Both go through the same rename function, whose error code decides between reporting
 * a failure and falling back to a copy.
 */
#include "export/ExportPlacement.h"

#include "foundation/Error.h"
#include "render/ExportLog.h"
#include "render/ExportSidecarWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>

namespace ombrix::exporting {

namespace {

// The errno value goes into the generic category, which lets placeFile() compare it with
// std::errc::cross_device_link.
std::error_code systemRename(const QString &from, const QString &to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    return std::error_code(errno, std::generic_category());
}

[[noreturn]] void fail(const QString &destination, const QString &reason)
{
    throw Error(
        QStringLiteral("Could not save the export to %1: %2.").arg(QDir::toNativeSeparators(destination), reason));
}

// One file to its place: renamed over the destination, or across file systems copied
// to a temporary name beside it and renamed from there; throws on failure with
// `source` and the old destination as they were.
void placeFile(const QString &source, const QString &destination, const RenameFile &rename)
{
    const std::error_code moved = rename(source, destination);
    if (!moved)
        return;
    if (moved != std::errc::cross_device_link)
        fail(destination, QString::fromStdString(moved.message()));
    const QFileInfo target(destination);
    // For "clip.mp4" this gives ".clip.mp4.partial-" and a fresh id. Being in the target's own
    // folder, it can be renamed over the target without crossing file systems, and the id keeps
    // parallel copies apart.
    const QString temporary = target.dir().filePath(
        QStringLiteral(".%1.partial-%2").arg(target.fileName(), QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QFile input(source);
    if (!input.copy(temporary)) {
        const QString reason = input.errorString();
        QFile::remove(temporary);
        fail(destination, reason);
    }
    if (const std::error_code replaced = rename(temporary, destination)) {
        QFile::remove(temporary);
        fail(destination, QString::fromStdString(replaced.message()));
    }
    // Removed last, when the destination is already complete; a failed removal is ignored and
    // merely leaves the source behind.
    QFile::remove(source);
}

} // namespace

QString moveExportIntoPlace(const QString &source, const QString &destination, const RenameFile &renameFile)
{
    const RenameFile rename = renameFile ? renameFile : RenameFile(systemRename);
    const QString folder = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(folder))
        fail(destination, QStringLiteral("the folder could not be created"));
    if (QFileInfo(destination).isDir())
        fail(destination, QStringLiteral("a folder of that name exists"));
    placeFile(source, destination, rename);

    const QString companion = render::exportSidecarPath(source);
    if (QFileInfo::exists(companion)) {
        // The video is already in place, so an error here is logged and not passed on; otherwise a
        // finished export would be reported as failed.
        try {
            placeFile(companion, render::exportSidecarPath(destination), rename);
        } catch (const Error &error) {
            qCWarning(lcExport).noquote() << "companion not moved:" << error.userMessage();
        }
    }
    return destination;
}

} // namespace ombrix::exporting
