#include "render/ExportStages.h"

#include "media/FFmpegTool.h"
#include "render/frames/FrameWriter.h"
#include "render/frames/GifExport.h"
#include "render/pipeline/SegmentedRender.h"
#include "render/pipeline/SoundtrackCascade.h"

namespace ombrix::render {

ExportStages ExportStages::standard()
{
    ExportStages stages = standIns();
    stages.framesAttempt = renderFramesAttempt;
    stages.encoderCoding = exportEncoderCoding;
    stages.segmentedRender = segmentedRenderStage();
    stages.soundtrack = addSoundtrack;
    stages.renderGif = renderNativeGif;
    // The GIF's program fallback: the installed ffmpeg, found only in the system's folders.
    stages.locateTool = [](const QString &name) { return media::FFmpegTool::locate(name); };
    stages.runTool = [](const QString &program, const QStringList &arguments, std::stop_token stop) {
        return media::FFmpegTool::run(program, arguments, std::move(stop));
    };
    return stages;
}

} // namespace ombrix::render
