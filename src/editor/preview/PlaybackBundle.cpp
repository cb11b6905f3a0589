/*
 * Flattens a playback snapshot into what a player needs: video segments on one timeline, the
 * ranges they fill, an end time and a sound plan. The builder walks the clips with a running
 * cursor, then hands the resulting end to the audio planner, both sharing one cache of file
 * probes. The lookups then answer which segment, or gap, lies at a given time.
 */
#include "editor/preview/PlaybackBundle.h"

#include "render/TimelineAudio.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

// The rate the sound plan is cut at; only its outputSamples depend on it.
constexpr int kPlanFrameRate = 60;

// Remembers each path's result, failures included, so a file used by several clips and by the
// sound is probed once per build. An empty path counts as unreadable without calling the probe.
class Probes {
public:
    explicit Probes(const PlaybackBundleOptions &options)
        : m_probe(options.probe ? options.probe : &media::MediaProbe::probe)
    {
    }
    // The reference points into the hash and a later insertion may move it, so use it before
    // asking for another path.
    const std::optional<media::MediaInfo> &info(const QString &path)
    {
        auto it = m_known.find(path);
        if (it == m_known.end())
            it = m_known.insert(path, path.isEmpty() ? std::nullopt : m_probe(path));
        return *it;
    }

private:
    std::function<std::optional<media::MediaInfo>(const QString &)> m_probe;
    QHash<QString, std::optional<media::MediaInfo>> m_known;
};

} // namespace

bool PlaybackBundle::isInGap(double t) const
{
    // With no ranges recorded, as for a lone recording, no time counts as a gap.
    if (filledRanges.isEmpty())
        return false;
    t = clampToEnd(t);
    return std::none_of(
        filledRanges.begin(), filledRanges.end(), [t](const FilledRange &range) { return range.contains(t); });
}

int PlaybackBundle::segmentIndexAt(double t) const
{
    t = clampToEnd(t);
    int ending = -1;
    for (int i = 0; i < segments.size(); ++i) {
        if (segments[i].contains(t))
            return i;
        // Fallback for a time no segment contains, such as the very end: the last segment ending
        // there is used, so a picture still shows. Zero-length segments are passed over.
        if (segments[i].duration > 0 && segments[i].endsAt(t))
            ending = i;
    }
    return ending;
}

const PlaybackBundle::VideoSegment *PlaybackBundle::segmentAt(double t) const
{
    const int index = segmentIndexAt(t);
    return index < 0 ? nullptr : &segments[index];
}

PlaybackBundle PlaybackBundle::recordingAlone(const QString &path)
{
    PlaybackBundle bundle;
    // Nothing is probed here, so the length is unknown and left infinite for both picture and
    // sound.
    const double whole = std::numeric_limits<double>::infinity();
    bundle.segments.append({ path, 0, 0, whole });
    media::TimelineAudioPlan::Source source;
    source.role = media::TimelineAudioPlan::Role::recording;
    source.path = path;
    source.duration = whole;
    bundle.audio.sources.append(source);
    return bundle;
}

std::optional<PlaybackBundle> buildPlaybackBundle(
    const PlaybackSnapshot &snapshot, std::stop_token stop, const PlaybackBundleOptions &options)
{
    Probes probes(options);
    PlaybackBundle bundle;
    double cursor = 0;
    bool anyOpened = false;
    for (const PlaybackSnapshot::ClipSpec &clip : snapshot.clips) {
        // Checked before each clip because probing may read a file. Null means stopped; unreadable
        // files still give a bundle, with picturesUnreadable set.
        if (stop.stop_requested())
            return std::nullopt;
        // A negative offset is ignored, so clips never overlap. Example: offsets 1 and 2 with
        // durations 4 and 3 give segments at 1–5 and 7–10.
        if (clip.headOffset > 0)
            cursor += clip.headOffset;
        const double duration = std::isfinite(clip.sourceDuration) ? std::max(0.0, clip.sourceDuration) : 0;
        const std::optional<media::MediaInfo> &info = probes.info(clip.sourcePath);
        anyOpened = anyOpened || (info && info->hasVideo);
        // Only a clip that opened with video shows a picture; one whose file is
        // missing or holds no video leaves its stretch to the canvas behind.
        if (info && info->hasVideo && duration > 0) {
            bundle.segments.append({ clip.sourcePath, cursor, clip.sourceStart, duration });
            bundle.filledRanges.append({ cursor, cursor + duration });
        }
        // Advances even when the clip showed nothing, so later clips keep their places.
        cursor += duration;
    }
    // Without clips the recording itself is the timeline, from 0. A URL that is not a local file
    // yields an empty path and so no segment.
    if (snapshot.clips.isEmpty()) {
        const QString recording = snapshot.sound.videoURL.toLocalFile();
        const std::optional<media::MediaInfo> &info = probes.info(recording);
        anyOpened = info && info->hasVideo;
        if (info && info->hasVideo) {
            const double length = info->durationSeconds.value_or(snapshot.playableDuration);
            bundle.segments.append({ recording, 0, 0, length });
            cursor = length;
        }
    }
    // The longer of the two wins: clips ending at 10 with a playable duration of 12 end at 12.
    bundle.endTime = std::max(cursor, snapshot.playableDuration);
    bundle.picturesUnreadable = !anyOpened;

    if (stop.stop_requested())
        return std::nullopt;
    render::TimelineAudioOptions audioOptions;
    audioOptions.unifiedLayerModel = snapshot.unifiedLayerModel;
    audioOptions.probe = [&probes](const QString &path) {
        render::AudioFileFacts facts;
        if (const std::optional<media::MediaInfo> &info = probes.info(path)) {
            if (info->hasAudio)
                facts.audioChannels = std::max(1, info->audioChannels);
            facts.durationSeconds = info->durationSeconds;
        }
        return facts;
    };
    render::SceneRenderSnapshot sound = snapshot.sound;
    // Set on a copy, so the sound is planned to the same end as the pictures and the snapshot
    // stays unchanged.
    sound.trimEnd = bundle.endTime;
    bundle.audio = render::timelineAudioPlan(sound, kPlanFrameRate, audioOptions);
    bundle.systemVolume = snapshot.systemVolume;
    bundle.voiceVolume = snapshot.voiceVolume;
    bundle.musicVolume = snapshot.musicVolume;
    if (stop.stop_requested())
        return std::nullopt;
    return bundle;
}

} // namespace ombrix::editor
