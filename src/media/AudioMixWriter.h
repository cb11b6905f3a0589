#pragma once

#include "media/TimelineAudioPlan.h"

#include <QString>

#include <stop_token>

namespace ombrix::media {

// The native audio mix of an export: a copy of the rendered silent video with the
// plan's sound, made in process and streamed in blocks.
//
// Every source is decoded to 48 kHz stereo float and summed with its gain (never
// divided by the number of sources); each piece of the timeline is retimed with
// pitch-keeping atempo and cut or padded to its exact sample count; the clicks are
// laid on the retimed sound at their output times; the result, exactly
// `outputSamples` long, is encoded as AAC at 192 kbit/s beside the video packets,
// which are copied unchanged. Blocking: run it on a worker.
class AudioMixWriter {
public:
    // False when the plan has nothing to mix or the video has no video track (no
    // file is written then); true once the output file is complete. Throws
    // MediaError when reading or writing fails, MediaError(Cancelled) on a stop
    // request (a partial output is removed).
    bool mix(const QString &renderedVideoPath, const TimelineAudioPlan &plan, const QString &outputPath,
        std::stop_token stop = {});
};

} // namespace ombrix::media
