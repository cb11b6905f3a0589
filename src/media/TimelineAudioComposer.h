#pragma once

#include "media/TimelineAudioPlan.h"

#include <QString>

#include <stop_token>

namespace ombrix::media {

// The composition audio mix of an export: a copy of the rendered silent video with
// the plan's sound, made by the libavfilter graph of timelineAudioGraph() run in
// process (independent of the native mix's own summing).
//
// When the plan allows the recording's own audio through unchanged and its AAC
// packets can be cut there sample exactly (a packet starts at the cut, the track
// covers the whole length), those packets are copied instead of mixed.
//
// False when the video has no video track or the plan has nothing to add; true
// once the output is complete. Throws MediaError on failure, MediaError(Cancelled)
// on a stop request (a partial output is removed). Blocking: run it on a worker.
bool composeTimelineAudio(const QString &renderedVideoPath, const TimelineAudioPlan &plan, const QString &outputPath,
    std::stop_token stop = {});

} // namespace ombrix::media
