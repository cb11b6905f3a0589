/*
 * Takes the set from standIns() and overrides only its frame and soundtrack entries, leaving the
 * others as they came.
 */
#include "render/pipeline/ExportStages.h"

#include "render/frames/FrameWriter.h"
#include "render/pipeline/SoundtrackCascade.h"

namespace ombrix::render {

ExportStages ExportStages::standard()
{
    ExportStages stages = standIns();
    stages.framesAttempt = renderFramesAttempt;
    stages.soundtrack = addSoundtrack;
    return stages;
}

} // namespace ombrix::render
