#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace ombrix::exporting {

// One entry of a render cache's folder: every file named "<key>.<…>" with a key of 64
// characters, their sizes summed, last used when its manifest was last written or
// touched (never, without a manifest).
struct CacheEntryUse {
    QString key;
    qint64 bytes = 0;
    QDateTime lastUsed;
};

// The entries of `folder` to remove, least recently used first, so that the rest holds
// at most `limitBytes`; `keptKey` is never among them, and entries without a manifest
// (half stored) count as the oldest. `isEntryFile` says which files (of `filters`)
// belong to an entry; it may sweep the ones it turns down.
QList<CacheEntryUse> entriesBeyondLimit(const QString &folder, int filters, const QString &manifestSuffix,
    std::int64_t limitBytes, const QString &keptKey, const std::function<bool(const QFileInfo &)> &isEntryFile);

} // namespace ombrix::exporting
