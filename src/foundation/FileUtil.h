#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <limits>
#include <optional>

namespace ombrix::files {

// Whether a whole-file write waits until the new content is on the disk before it
// replaces the old file, or only replaces it whole (a reader sees the old file or all
// of the new one): for work files and cache records, which a crash may lose at no
// cost but making them again, and which would otherwise wait on a busy disk.
enum class Sync { toDisk, none };

// Writes `data` whole through QSaveFile: the old file stays untouched unless the
// new content is complete on disk. `permissions` applies to the new file.
// Returns false on any failure and fills `error` when given. With Sync::none the
// content goes under a temporary name beside `path` and is renamed over it, without
// waiting for the disk.
bool writeAtomically(const QString &path, const QByteArray &data,
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner, QString *error = nullptr,
    Sync sync = Sync::toDisk);

// No bound on what is read.
inline constexpr qint64 kUnbounded = std::numeric_limits<qint64>::max();

// The whole content of a regular file (a pipe, a device or a folder is never opened) of
// at most `maxBytes` bytes; nothing when it cannot be read or is larger, with the reason
// in `error` when given. A symbolic link is followed.
std::optional<QByteArray> readRegularFile(const QString &path, QString *error = nullptr, qint64 maxBytes = kUnbounded);

// Why readOwnFile gave nothing.
enum class ReadFailure { missing, link, notRegular, tooLarge, unreadable };

// A file that must be its folder's own, as a take's documents are: the content of `path`
// when it is a regular file that is no symbolic link (opened with O_NOFOLLOW, its type
// and size checked on the open file, so nothing at the path can be swapped in between)
// of at most `maxBytes` bytes. Nothing otherwise, with the reason in `error` and its kind
// in `failure` when given; a larger file is never read past its bound, a pipe or a
// device never waited for.
std::optional<QByteArray> readOwnFile(
    const QString &path, qint64 maxBytes, QString *error = nullptr, ReadFailure *failure = nullptr);

// What is at `path`, links not followed: nothing there, a regular file, a symbolic link,
// or anything else (a folder, a pipe, a device).
enum class EntryKind { none, regularFile, link, other };
EntryKind entryKind(const QString &path);

// Moves `path` to the desktop's Trash (the freedesktop.org layout). Qt's own move
// reports success where no Trash can be made and leaves the file in a "files" folder
// of the working directory: such a move is undone here and fails. False, with the
// reason in `error` when given, when the file stays where it was.
bool moveToTrash(const QString &path, QString *error = nullptr);

// Renames `from` over `to` in one step (rename(2)); both must be on one volume.
bool replaceFile(const QString &from, const QString &to, QString *error = nullptr);

// Copies the bytes of `from` into `to` (created or truncated), in the kernel where the
// file systems allow it (no trip through this process; a shared extent where the file
// system can), else through a buffer. On failure `to` is removed, false is returned and
// `error` filled when given.
bool copyFileContents(const QString &from, const QString &to, QString *error = nullptr);

} // namespace ombrix::files
