#pragma once

#include <QDateTime>
#include <QLatin1String>
#include <QList>
#include <QString>

#include <optional>

// File-system helpers of the library: private folders, whole-tree copies that never
// follow links out of a take, and removal of a take folder.
namespace ombrix::library::fs {

// Owner-only modes of everything the library creates: take metadata can carry share
// tokens.
inline constexpr unsigned kFolderMode = 0700;

// The size bounds of the library's documents: far above what a take ever writes, low
// enough that a file swapped for a huge one is never read into memory.
inline constexpr qint64 kMaxRecordBytes = qint64(1) << 20; // "meta.json", "capture.json"
inline constexpr qint64 kMaxProjectsBytes = qint64(16) << 20; // "projects.json"
inline constexpr qint64 kMaxSidecarBytes = qint64(64) << 20; // "sidecar.json"
inline constexpr qint64 kMaxCursorTrackBytes = qint64(256) << 20; // "cursor.json", "cursor.jsonl"

// The files of a take folder that are the take's own: its record, its movies, the face
// camera, the microphone, the pointer track and the sidecar.
const QList<QLatin1String> &takeOwnFileNames();

// Why the take folder at `folder` cannot be used: the first of its own files that is
// there but is a symbolic link (it could name any file of the user's, which reads,
// exports and shares would then take for the take's) or no regular file. Nothing when
// each of them is a regular file or absent. Looks at the entries only (lstat).
std::optional<QString> takeFolderDamage(const QString &folder);

// True when anything is at `path`, a dangling symbolic link included.
bool itemExists(const QString &path);

// Creates `path` and every missing parent folder with mode 0700; an existing folder
// is no failure (its mode is left as it is). On failure fills `error` with the
// system's reason.
bool createPrivateFolder(const QString &path, QString *error = nullptr);

// Copies one entry: a file with its permissions, a folder with its content, a
// symbolic link as a link (never what it points to). On failure the partial copy of
// that entry is removed and `false` returned.
bool copyEntry(const QString &from, const QString &to);

// Removes a folder and everything in it. A symbolic link in its place is removed
// itself; its target is never entered. What can be removed is removed; on failure
// `error` gets the system's reason for the first entry that stayed.
bool removeTree(const QString &path, QString *error = nullptr);

// Moves a file that could not be read aside, so that no later write replaces its
// bytes: "<base>.unreadable-<stamp>.<ext>" in the same folder (stamp = `now` in UTC
// written with `stampFormat`; "-2", "-3"... added when taken), owner-only. The name
// it was moved to, or nothing (with the reason in `error`) when it stayed in place.
std::optional<QString> moveUnreadableFileAside(
    const QString &path, const QDateTime &now, const QString &stampFormat, QString *error = nullptr);

} // namespace ombrix::library::fs
