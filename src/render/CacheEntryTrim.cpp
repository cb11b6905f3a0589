/*
 * Groups a cache folder's files into entries by the first 64 characters of their names, then lists
 * the least recently used until the rest fits the limit, leaving their removal to the caller.
 */
#include "render/CacheEntryTrim.h"

#include <QDir>
#include <QHash>

#include <algorithm>

namespace ombrix::exporting {

QList<CacheEntryUse> entriesBeyondLimit(const QString &folder, int filters, const QString &manifestSuffix,
    std::int64_t limitBytes, const QString &keptKey, const std::function<bool(const QFileInfo &)> &isEntryFile)
{
    QHash<QString, CacheEntryUse> entries;
    const QDir dir(folder);
    for (const QFileInfo &info : dir.entryInfoList(QDir::Filters(filters))) {
        if (!isEntryFile(info))
            continue;
        const QString name = info.fileName();
        CacheEntryUse &entry = entries[name.left(64)];
        entry.key = name.left(64);
        entry.bytes += info.size();
        if (name.endsWith(manifestSuffix))
            entry.lastUsed = info.lastModified();
    }
    qint64 total = 0;
    QList<CacheEntryUse> ordered;
    for (const CacheEntryUse &entry : std::as_const(entries)) {
        // The kept entry counts towards the total though it is never listed: with a limit of 100,
        // a kept 60 and two others of 30, the total of 120 drops to 90 after the older one.
        total += entry.bytes;
        if (entry.key != keptKey)
            ordered.append(entry);
    }
    std::sort(ordered.begin(), ordered.end(),
        [](const CacheEntryUse &a, const CacheEntryUse &b) { return a.lastUsed < b.lastUsed; });
    QList<CacheEntryUse> beyond;
    for (const CacheEntryUse &entry : std::as_const(ordered)) {
        if (total <= limitBytes)
            break;
        beyond.append(entry);
        total -= entry.bytes;
    }
    return beyond;
}

} // namespace ombrix::exporting
