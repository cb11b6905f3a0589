#pragma once

#include "render/ExportRenderCache.h"

#include <QString>

#include <optional>
#include <stop_token>

namespace ombrix::exporting {

// The exit of every rendered export: with a lookup, the file (and its ".kova.json"
// companion) is stored in `cache` under it once it is handed over
// (ExportRenderCache::storeAfterHandOver: opened now, copied on the cache's thread,
// dropped when `stop` is requested first); an error of the store is logged and
// dropped. Returns `file` itself: the caller always keeps its own temporary file,
// never the cache's copy, and may move or remove it at once. Call from a worker thread.
QString storeFinishedExport(const QString &file, const std::optional<ExportRenderCache::Lookup> &lookup,
    ExportRenderCache &cache = ExportRenderCache::shared(), std::stop_token stop = {});

} // namespace ombrix::exporting
