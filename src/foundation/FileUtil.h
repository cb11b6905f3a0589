#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace ombrix::files {

// Writes `data` whole through QSaveFile: the old file stays untouched unless the
// new content is complete on disk. `permissions` applies to the new file.
// Returns false on any failure and fills `error` when given.
bool writeAtomically(const QString &path, const QByteArray &data,
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner, QString *error = nullptr);

// The whole content of a regular file (a pipe, a device or a folder is never opened);
// nothing when it cannot be read, with the reason in `error` when given.
std::optional<QByteArray> readRegularFile(const QString &path, QString *error = nullptr);

// Moves `path` to the desktop's Trash (the freedesktop.org layout). Qt's own move
// reports success where no Trash can be made and leaves the file in a "files" folder
// of the working directory: such a move is undone here and fails. False, with the
// reason in `error` when given, when the file stays where it was.
bool moveToTrash(const QString &path, QString *error = nullptr);

// Renames `from` over `to` in one step (rename(2)); both must be on one volume.
bool replaceFile(const QString &from, const QString &to, QString *error = nullptr);

} // namespace ombrix::files
