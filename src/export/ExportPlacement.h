#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <system_error>

namespace ombrix::exporting {

// The file-system step the placement uses to rename, injectable so that tests can
// make it fail or cross filesystems. Empty: rename(2).
using RenameFile = std::function<std::error_code(const QString &from, const QString &to)>;

// Moves a rendered export (and its companion, when it has one) to `destination`,
// creating the destination's folder. The file first goes to a temporary name in the
// destination folder (renamed there on one filesystem, copied across filesystems),
// then is renamed over the destination in one step, so an existing destination is
// replaced whole or kept: a failure of any step keeps the old destination, leaves the
// rendered file where it was and throws an Error saying so. The companion goes the
// same way; its failures are ignored. Returns the destination. Blocking: run it on a
// worker.
QString moveExportIntoPlace(const QString &source, const QString &destination, const RenameFile &rename = {});

} // namespace ombrix::exporting
