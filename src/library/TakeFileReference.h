#pragma once

#include <QString>

#include <optional>

// File references of the project files: paths relative to a take's folder, with "/"
// between components. Resolving one is where text that came from outside (an
// imported share's sidecar) turns into a path the application opens, so it never
// leaves the folder: not through "..", not as an absolute path, not through a
// symbolic link.
namespace ombrix::library {

// The folder `reference` names inside `folderPath`: the folder joined with the text
// as a relative path (a leading "/" does not make it absolute) and standardized
// ("." and ".." resolved), accepted only when
//   - the standardized path lies below the standardized folder (begins with it
//     followed by "/"), and
//   - whatever of it exists on disk resolves, with every symbolic link followed
//     (canonical path), below the folder's own canonical path; a dangling link is
//     refused, and so is a missing file below a linked subfolder that leads out.
// A path to nothing at all is accepted when it passes these tests (a voice clip may
// name a file that is not there yet). The result is the standardized path, not the
// canonical one, so that it names the file as the folder sees it.
std::optional<QString> resolveInTakeFolder(const QString &folderPath, const QString &reference);

// Whether `path` is an existing regular file (links followed) whose canonical path
// lies below `folderPath`'s canonical path.
bool isFileInsideFolder(const QString &path, const QString &folderPath);

// How a writer compares a file's path with the take's folder.
enum class ReferenceMatch {
    standardized, // both paths standardized first
    asTheyStand, // the paths compared as given
};

// The reference a writer records for `filePath`: the rest of the path after the
// folder and "/" when it lies below `folderPath`, otherwise its last path component
// (the reader then looks for the file in the take's folder).
QString fileReference(const QString &filePath, const QString &folderPath, ReferenceMatch match);

} // namespace ombrix::library
