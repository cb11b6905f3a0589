#pragma once

#include "render/ExportStages.h"

#include <QString>

#include <functional>
#include <optional>

namespace ombrix::exporting {
class SoundtrackCache;
}

namespace ombrix::render {

// The ways the soundtrack step can make sound, as the cascade calls them. Each may
// throw; the cascade turns every failure into the next attempt. The real ones work
// on the request's TimelineAudioPlan; tests put fakes in their place.
struct SoundtrackStrategies {
    std::function<bool(const QString &path)> hasAudioTrack;
    // The level probe: whether the file's sound reaches 0.0005 within 30 s.
    std::function<bool(const QString &path)> peakReaches;
    std::function<std::optional<QString>(const QString &name)> locateTool;
    // (video-only file, output) -> whether the output was made.
    std::function<bool(const QString &ffmpeg, const QString &video, const QString &output)> muxWithFFmpeg;
    std::function<bool(const QString &video, const QString &output)> composeTimelineAudio;
    std::function<bool(const QString &video, const QString &output)> nativeMix;
    // Writes the ".kova.json" companion beside the file; may throw.
    std::function<void(const QString &file)> writeSidecar;

    // The media layer's tools on the plan of `request` (built on first use); the
    // native mix keeps its soundtrack in the shared soundtrack cache, or in `cache`
    // (null: none) and reuses it while the plan stays the same.
    static SoundtrackStrategies real(const SoundtrackRequest &request);
    static SoundtrackStrategies real(const SoundtrackRequest &request, exporting::SoundtrackCache *cache);
};

// The MP4 soundtrack step. From the silent video-only file it makes the finished
// file with the first strategy that gives sound:
// - nothing audible: the video-only file ("MP4 exported");
// - the recording's own sound alone, untouched: its packets copied
//   ("original-audio.mp4"), else
// - the native mix ("mixed.mp4"), then the composition mix
//   ("composition-mixed.mp4"), then ffmpeg ("ffmpeg-mixed.mp4") when it is
//   installed; results of the later two pass the level probe when the timeline has
//   sound beyond the recording, and a silent one is kept as the last resort;
// - when everything fails, the silent video-only file ("MP4 exported without audio
//   (audio mux unavailable)"), logged once when sound was expected.
// Sounding click sounds count as sound beyond the recording. The companion is
// written beside the finished file and the file passes through `storeFinished`.
// Never throws but for a cancellation; a request without progress reports nothing.
QString runSoundtrackCascade(const SoundtrackRequest &request, const SoundtrackStrategies &strategies);

// The soundtrack stage: the cascade with the real strategies.
QString addSoundtrack(const SoundtrackRequest &request);

// The rendered video with the timeline's sound mixed by the installed ffmpeg, at
// `outputPath`. Throws ExportError(ffmpegMissing) when no ffmpeg is found; false
// without running it when the timeline has no sound; a failed run throws
// ExportError::shareFailed with the program's output (or "FFmpeg failed.").
bool muxAudioWithFFmpeg(const QString &renderedVideoPath, const SceneRenderSnapshot &snapshot,
    const QString &outputPath, int fps, std::stop_token stop = {});

} // namespace ombrix::render
