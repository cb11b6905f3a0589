#pragma once

#include "media/TimelineAudioPlan.h"

#include <QString>

#include <functional>
#include <optional>

namespace ombrix::render {

struct SceneRenderSnapshot;

// What the plan needs to know of a media file: the channels of its first audio
// track (nothing when it has none or cannot be read) and its duration.
struct AudioFileFacts {
    std::optional<int> audioChannels;
    std::optional<double> durationSeconds;
};

struct TimelineAudioOptions {
    // Empty: the media layer's probe.
    std::function<AudioFileFacts(const QString &path)> probe;
    // The click sound's file when the take's click sounds are on; empty: made or
    // found by the media layer. Return nothing to leave the clicks out.
    std::function<std::optional<QString>()> clickSound;
    // Clips resolved through the layer model, as the frames are; nothing: the user
    // default decides.
    std::optional<bool> unifiedLayerModel;
};

// The sound of an export of `snapshot` at `fps`, in the form every mixer reads:
// - the recording through the clips (the whole recording from 0 without clips),
//   gaps silent, the mute regions cut out of it alone, at `originalAudioVolume`;
// - each voice clip and each video overlay from its `sourceStart`, at its volume;
// - the AI voiceover at 1.0 and the background music at its volume, both from the
//   trim start for the whole span;
// everything within the trim, gains clamped to 0...2, sources at 0.001 or below and
// files without audio left out. The pieces follow ExportTimeMap, the length is
// exactly frames / fps, and the clicks that sound (take switch on, volume above
// 0.001, the click enabled and not switched off on its own, inside a clip and
// inside the trim) are placed at their output times.
media::TimelineAudioPlan timelineAudioPlan(
    const SceneRenderSnapshot &snapshot, int fps, const TimelineAudioOptions &options = {});

// The clicks of `snapshot` that sound in an export, in timeline time.
QList<double> soundingClickTimes(const SceneRenderSnapshot &snapshot);

} // namespace ombrix::render
