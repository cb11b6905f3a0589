/*
 * Offers a finished export to the cache without letting the cache affect the outcome: with no
 * lookup the cache is left alone, and a standard exception from storing is only logged.
 */
#include "render/FinishedExport.h"

#include "render/ExportLog.h"

#include <exception>

namespace ombrix::exporting {

QString storeFinishedExport(const QString &file, const std::optional<ExportRenderCache::Lookup> &lookup,
    ExportRenderCache &cache, std::stop_token stop)
{
    if (!lookup)
        return file;
    try {
        cache.storeAfterHandOver(file, *lookup, std::move(stop));
    } catch (const std::exception &error) {
        qCInfo(lcExport).noquote()
            << QStringLiteral("export cache store skipped (%1)").arg(QString::fromUtf8(error.what()));
    }
    return file;
}

} // namespace ombrix::exporting
