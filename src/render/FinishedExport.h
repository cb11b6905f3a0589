#pragma once

#include "render/ExportRenderCache.h"

#include <QString>

#include <optional>

namespace ombrix::exporting {

// The exit of every rendered export: with a lookup, the file (and its ".kova.json"
// companion) is stored in `cache` under it; an error of the store is logged and
// dropped. Returns `file` itself: the caller always keeps its own temporary file,
// never the cache's copy. Blocking; call from a worker thread.
QString storeFinishedExport(const QString &file, const std::optional<ExportRenderCache::Lookup> &lookup,
    ExportRenderCache &cache = ExportRenderCache::shared());

} // namespace ombrix::exporting
