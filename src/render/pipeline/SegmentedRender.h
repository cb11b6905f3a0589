#pragma once

#include "render/ExportStages.h"
#include "render/SegmentRenderCache.h"

#include <QSizeF>
#include <QString>

#include <functional>

namespace ombrix::render {

// How many missing segments render at once on a machine with `processors` cores: 1
// up to one core, half the cores (rounded down) for two to five, 3 from six; 2 for an
// output with a side of 3000 pixels or more, whatever the cores.
int segmentRenderConcurrency(int processors, QSizeF outputSize);

// The recording decoder's threads of a run of `runFrames` frames that renders alone on
// `threads` cores, in segments of `segmentFrames`: a quarter of the cores (at most
// four, from eight cores) for a run of at most `kShortRunSegments` segments, the
// edited stretch of a re-export, which starts with the catch-up from the keyframe
// before it and whose few frames leave the decoder little time to keep ahead of the
// other stages; 0 (the export's own choice) for a longer run, a first export, where
// the compositing workers and the encoder want those cores. The pictures, and so the
// bits, are the same whatever the count.
inline constexpr int kShortRunSegments = 2;
int loneRunDecoderThreads(int threads, qint64 runFrames, int segmentFrames);

struct SegmentedRenderOptions {
    // Null: SegmentRenderCache::shared().
    exporting::SegmentRenderCache *cache = nullptr;
    // Where segment work files go; empty: Paths::renderTemporaryFolder() (on the
    // cache's filesystem, so a store is a hard link).
    QString temporaryFolder;
    // Cores to share out; 0: those this process may run on.
    int processors = 0;
};

// The segmented render: looks every two-second segment up in the cache, reuses the
// entries whose coding matches this export's encoder (`encoderCoding`), renders the
// others at once (segmentRenderConcurrency, each with its share of the cores) into
// "Ombrix-segment-<index>-<UUID>.mp4" work files, stores them, and joins the cache's
// files in order into the output by copying packets. Reports "Reusing C/N rendered
// segments" (when any is reused), the frame counter's reports while rendering,
// "Assembling rendered segments" at 0.98 and "MP4 video assembled from N segments" at
// 1.0. Throws on anything that goes wrong (fewer than two segments, a failed render or
// store, an entry that is not there after its store, segments of differing codings,
// the join), after the first failure has stopped the other renders; no work file is
// left in any outcome, and stored segments stay in the cache.
void renderSegmentedVideo(const SegmentedRender &render, const SegmentedRenderOptions &options = {});

// The stage for ExportStages.
std::function<void(const SegmentedRender &)> segmentedRenderStage(SegmentedRenderOptions options = {});

} // namespace ombrix::render
