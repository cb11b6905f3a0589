#pragma once

#include <QString>

namespace ombrix {

// Every folder the application uses, derived from HOME and the XDG_* variables at
// each call, so that tests can point the whole application at a temporary home.
// Folders are created on demand where the function says so.
namespace Paths {

// "Application Support": $XDG_DATA_HOME (~/.local/share).
QString applicationSupport();
// $XDG_DATA_HOME/Ombrix, the application's own data folder.
QString appDataRoot();
// $XDG_DATA_HOME/Ombrix/Service: the data folder of Ombrix's own service in local
// mode (its database, secret key, stored files and log), where the app starts it.
QString serviceData();
// "Caches": $XDG_CACHE_HOME (~/.cache).
QString caches();
QString desktop();
QString pictures();
// $XDG_CONFIG_HOME (~/.config).
QString config();
QString userDefaultsFile();
// A private (0700) temporary folder: $XDG_RUNTIME_DIR/ombrix, or
// $XDG_CACHE_HOME/ombrix-tmp when no runtime folder exists. Created on each call
// when missing, and its mode is tightened when it is not private.
QString privateTemporaryFolder();
// A fresh unique path inside privateTemporaryFolder(); `prefix` should start with
// "ombrix-" or "kova_"; the file is not created.
QString temporaryFilePath(const QString &prefix, const QString &suffix = {});

// The private (0700) folder for render work files: exports, segments and their
// companions, $XDG_CACHE_HOME/Ombrix/RenderTemporary. On disk beside the render
// caches (the runtime folder is often a small RAM disk, and a cache store then
// renames instead of copying). Created on each call when missing.
QString renderTemporaryFolder();

// Creates a folder (and its parents) and sets its permissions to 0700.
bool ensurePrivateFolder(const QString &path);

} // namespace Paths
} // namespace ombrix
