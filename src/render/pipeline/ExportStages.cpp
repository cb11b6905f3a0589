#include "render/pipeline/ExportStages.h"

#include "render/frames/FrameWriter.h"

namespace ombrix::render {

ExportStages ExportStages::standard()
{
    ExportStages stages = standIns();
    stages.framesAttempt = renderFramesAttempt;
    return stages;
}

} // namespace ombrix::render
