#pragma once

#include "editor/preview/PlaybackSnapshot.h"
#include "media/MediaProbe.h"
#include "media/TimelineAudioPlan.h"
#include "render/ClipPictureTime.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>

namespace ombrix::editor {

// The plan the preview player plays: where each screen clip's picture comes from on
// the timeline, which stretches carry a picture, the sound sources and the end. A
// plain immutable value built on a worker from a PlaybackSnapshot; the player opens
// files itself, so the bundle holds no decoder and may be copied freely.
struct PlaybackBundle {
    // `duration` seconds of `path` from `sourceStart`, shown from timeline time
    // `timelineStart`. A duration that is not finite plays to the file's end.
    struct VideoSegment {
        QString path;
        double timelineStart = 0;
        double sourceStart = 0;
        double duration = 0;
        friend bool operator==(const VideoSegment &, const VideoSegment &) = default;

        double timelineEnd() const { return timelineStart + duration; }
        bool contains(double t) const { return t >= timelineStart && t < timelineEnd(); }
        // Whether t is this segment's end (within the rounding of summed clip lengths).
        bool endsAt(double t) const { return std::abs(t - timelineEnd()) <= kBoundarySlack; }
        // The file's time shown at timeline time t.
        double sourceTime(double t) const { return sourceStart + (t - timelineStart); }
        // The file's time whose picture shows at t: the picture on screen there, and at
        // the segment's end the last one that starts before it (what an export of the
        // clip writes last), never one of what was cut away after it.
        double pictureTime(double t) const
        {
            return render::clipPictureTime(sourceTime(t), sourceStart, sourceStart + duration);
        }
    };

    // Times this close count as one boundary.
    static constexpr double kBoundarySlack = 1e-6;

    // A stretch of the timeline that shows a screen clip's picture: start <= t <= end
    // (at its end the clip's last picture stays when nothing follows).
    struct FilledRange {
        double start = 0;
        double end = 0;
        friend bool operator==(const FilledRange &, const FilledRange &) = default;
        bool contains(double t) const { return start <= t && t <= end + kBoundarySlack; }
    };

    QList<VideoSegment> segments; // in timeline order, not overlapping
    QList<FilledRange> filledRanges; // in timeline order
    // The export's sound of the timeline (plan time = timeline time), every source at
    // its own gain with the three role levels at 1.
    media::TimelineAudioPlan audio;
    // Where play stops: the last clip's end or the playable duration, the later; 0
    // while unknown (the recording alone before it was probed).
    double endTime = 0;
    // Levels of the recording, of voice clips and overlays, of the music.
    float systemVolume = 1;
    float voiceVolume = 1;
    float musicVolume = 1;
    // The edits show the picture of some file, and not one of their files opened with
    // video: nothing of the take can be shown.
    bool picturesUnreadable = false;
    // Orders rebuilds: a newer build has a larger number.
    std::uint64_t generation = 0;

    // The time the player stands at for t: play and seeks stop at the end time, so a
    // time past it shows the end.
    double clampToEnd(double t) const { return endTime > 0 ? std::min(t, endTime) : t; }
    // The gap rule: the picture is hidden at t when there are filled ranges and t
    // lies in none of them; with no ranges it is never hidden.
    bool isInGap(double t) const;
    // The segment showing timeline time t, or nothing: the one that holds it, else
    // the one that ends at it. A boundary between two segments shows the later one; a
    // segment's end with nothing after it (a gap or the timeline's end) keeps the
    // earlier clip's last picture, as the export's last frame does, rather than none.
    const VideoSegment *segmentAt(double t) const;
    int segmentIndexAt(double t) const;

    // The first item of an opened take: the recording alone, whole, with its own
    // sound, before anything was built from the edits (no ranges, end unknown).
    static PlaybackBundle recordingAlone(const QString &path);
};

struct PlaybackBundleOptions {
    // What a file holds; empty: the media layer's probe.
    std::function<std::optional<media::MediaInfo>(const QString &path)> probe;
};

// Worker: the bundle of `snapshot`. A clip whose file opens with video gets a segment
// and, when it lasts, a filled range; one that does not still takes its time. Without
// clips the recording plays whole from 0 (as an export plays it) and there are no
// ranges. Every file is probed once. Nothing when `stop` was requested before the
// end (a newer snapshot superseded this one). Never throws.
std::optional<PlaybackBundle> buildPlaybackBundle(
    const PlaybackSnapshot &snapshot, std::stop_token stop = {}, const PlaybackBundleOptions &options = {});

} // namespace ombrix::editor
