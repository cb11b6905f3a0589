/*
 * Turns a scene snapshot into the list of sounds a mixer has to lay down, with their places,
 * source offsets and gains. timelineAudioPlan takes span, length and pieces from ExportTimeMap,
 * then passes each candidate sound through PlanBuilder::add, which cuts it to the trim and drops
 * what cannot be heard. Sources and pieces are placed in seconds from the trim start, click times
 * in output time, after speed changes. The span must be set before the first add, and the pieces
 * before the clicks. Last, it decides whether the recording's own audio can pass unchanged.
 */
#include "render/TimelineAudio.h"

#include "foundation/UserDefaults.h"
#include "library/TakeFileReference.h"
#include "media/CursorClickSound.h"
#include "media/MediaProbe.h"
#include "model/ClipComposition.h"
#include "model/CompositionDocument.h"
#include "render/ExportTimeMap.h"
#include "render/LayerModelClips.h"
#include "render/SceneRenderSnapshot.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace ombrix::render {

using media::TimelineAudioPlan;

namespace {

// Volumes are single precision: 0.001f is silent, whatever its double value.
constexpr float kAudible = 0.001f;

AudioFileFacts probeFile(const QString &path)
{
    // A file that cannot be probed leaves both facts empty. Audio reported with no channels counts
    // as mono, so it is not taken for a silent file.
    AudioFileFacts facts;
    if (const auto info = media::MediaProbe::probe(path)) {
        if (info->hasAudio)
            facts.audioChannels = std::max(1, info->audioChannels);
        facts.durationSeconds = info->durationSeconds;
    }
    return facts;
}

double clampedGain(double gain)
{
    // std::clamp would let NaN through; 0 makes add() drop the source.
    if (!std::isfinite(gain))
        return 0;
    return std::clamp(gain, 0.0, 2.0);
}

struct Span {
    double start = 0;
    double end = 0;
};

// [start, end) minus the spans in `holes`.
QList<Span> subtract(Span span, const QList<model::MuteRegion> &holes)
{
    // Each hole is cut from all pieces left so far, so holes may overlap and come in any order:
    // [0, 10) minus [2, 3) and [5, 6) gives [0, 2), [3, 5), [6, 10).
    QList<Span> pieces { span };
    for (const model::MuteRegion &hole : holes) {
        // Skips empty, reversed and NaN holes; an empty one at 4 would otherwise split [0, 10) in
        // two for nothing.
        if (!(hole.end > hole.start))
            continue;
        QList<Span> next;
        for (const Span &piece : pieces) {
            if (hole.end <= piece.start || hole.start >= piece.end) {
                next.append(piece);
                continue;
            }
            // A hole inside the piece leaves both ends, one over an edge leaves one, and one that
            // covers it leaves none.
            if (hole.start > piece.start)
                next.append(Span { piece.start, hole.start });
            if (hole.end < piece.end)
                next.append(Span { hole.end, piece.end });
        }
        pieces = next;
    }
    return pieces;
}

// Keeps a reference to the snapshot, which must outlive the builder, and remembers probe results
// so that a file used by many clips is probed once.
class PlanBuilder {
public:
    PlanBuilder(const SceneRenderSnapshot &snapshot, const TimelineAudioOptions &options)
        : m_snapshot(snapshot)
        , m_probe(options.probe ? options.probe : probeFile)
    {
    }

    const AudioFileFacts &facts(const QString &path)
    {
        auto it = m_facts.find(path);
        if (it == m_facts.end())
            it = m_facts.insert(path, m_probe(path));
        // The reference points into the hash: read it before the next call, which may insert and
        // move the entries.
        return *it;
    }

    // Adds what plays of a file laid at timeline [start, start + duration) from
    // `sourceStart`, cut to the trim.
    void add(TimelineAudioPlan &plan, TimelineAudioPlan::Role role, const QString &path, double start,
        double sourceStart, double duration, double gain)
    {
        gain = clampedGain(gain);
        if (!(gain > kAudible) || path.isEmpty() || !std::isfinite(start) || !std::isfinite(sourceStart)
            || !std::isfinite(duration))
            return;
        // With the trim at 5, a span of 20 and a file laid at 3 for 10 seconds from source second
        // 1, from is 5 and to is 13: the source starts at 0, reads from 1 + 2 = 3 and lasts 8.
        const double trimStart = m_snapshot.trimStart;
        const double from = std::max(start, trimStart);
        const double to = std::min(start + duration, trimStart + plan.span);
        // Drops what lies outside the trim or lasts no longer than one sample. Files are probed
        // only after this test.
        if (!(to - from > 1.0 / TimelineAudioPlan::kSampleRate))
            return;
        const AudioFileFacts &file = facts(path);
        if (!file.audioChannels)
            return;
        TimelineAudioPlan::Source source;
        source.role = role;
        source.path = QFileInfo(path).absoluteFilePath();
        source.channels = *file.audioChannels;
        source.start = from - trimStart;
        source.sourceStart = std::max(0.0, sourceStart + (from - start));
        source.duration = to - from;
        source.gain = gain;
        plan.sources.append(source);
    }

private:
    const SceneRenderSnapshot &m_snapshot;
    std::function<AudioFileFacts(const QString &)> m_probe;
    QHash<QString, AudioFileFacts> m_facts;
};

// The output time at which timeline time `t` (trim relative) plays.
std::optional<double> outputTimeOf(const QList<TimelineAudioPlan::Piece> &pieces, double t)
{
    // Pieces are half open, so a time on a boundary belongs to the later one. For a piece at 4
    // lasting 6, output start 3 and speed 2, time 7 gives 3 + 3 / 2 = 4.5. The floor on speed
    // avoids dividing by zero.
    for (const TimelineAudioPlan::Piece &piece : pieces) {
        if (t >= piece.start && t < piece.start + piece.duration)
            return piece.outputStart + (t - piece.start) / std::max(piece.speed, 1e-9);
    }
    return std::nullopt;
}

} // namespace

QList<double> soundingClickTimes(const SceneRenderSnapshot &snapshot)
{
    QList<double> times;
    if (!snapshot.cursorClickSounds || !(double(snapshot.cursorClickSoundVolume) > kAudible))
        return times;
    for (const model::ClickAnnotation &click : snapshot.timelineAnnotations()) {
        if (!model::clickSoundPlays(click, snapshot.cursorClickSounds) || !std::isfinite(click.time))
            continue;
        // The trim end is exclusive: a click exactly on it is left out.
        if (click.time >= snapshot.trimStart && click.time < snapshot.trimEnd)
            times.append(click.time);
    }
    std::sort(times.begin(), times.end());
    return times;
}

TimelineAudioPlan timelineAudioPlan(const SceneRenderSnapshot &snapshot, int fps, const TimelineAudioOptions &options)
{
    using Role = TimelineAudioPlan::Role;
    TimelineAudioPlan plan;
    const ExportTimeMap map(snapshot);
    plan.span = map.span();
    fps = std::max(fps, 1);
    // Counted from whole frames, not from the span, so that sound and pictures end together: 100
    // frames at 30 fps last 3.333 seconds, which is 160000 samples at a rate of 48000.
    plan.outputSamples = std::llround(double(map.frameCount(fps)) / fps * TimelineAudioPlan::kSampleRate);
    for (const ExportTimeMap::Piece &piece : map.pieces()) {
        plan.pieces.append(TimelineAudioPlan::Piece { piece.outputStart, piece.outputDuration,
            piece.timelineStart - snapshot.trimStart, piece.timelineDuration, piece.speed });
    }
    PlanBuilder builder(snapshot, options);

    // The recording through the clips, its mutes cut out.
    const QString recording = snapshot.videoURL.toLocalFile();
    const double recordingGain = snapshot.originalAudioVolume;
    struct Placed {
        QString path;
        double start = 0;
        double sourceStart = 0;
        double duration = 0;
    };
    QList<Placed> placed;
    if (snapshot.clips.isEmpty()) {
        // With an unknown duration the trim end is long enough, as add() cuts everything to the
        // trim anyway.
        const double length = builder.facts(recording).durationSeconds.value_or(snapshot.trimEnd);
        placed.append(Placed { recording, 0, 0, length });
    } else {
        const bool layerModel = options.unifiedLayerModel.value_or(
            UserDefaults::standard().boolValue(QString::fromLatin1(model::kUnifiedLayerModelEnabledKey)));
        const QList<model::Clip> clips = layerModel ? resolveClipsThroughLayerModel(snapshot.clips) : snapshot.clips;
        const QString folder = snapshot.clipBaseDirectory.toLocalFile();
        // Running timeline position. Head offsets 0 and 2 with lengths 5 and 4 put the clips at 0
        // and 7; a negative offset counts as 0.
        double at = 0;
        for (const model::Clip &clip : clips) {
            at += std::max(0.0, clip.headOffset);
            const double length = clip.length();
            // A clip whose file does not resolve still moves `at` on, so it leaves a silence and
            // later clips keep their places.
            if (const std::optional<QString> path = library::resolveInTakeFolder(folder, clip.sourceFile))
                placed.append(Placed { *path, at, clip.sourceStart, length });
            at += length;
        }
    }
    for (const Placed &clip : placed) {
        // One clip may give several sources, each reading on from where its span begins: a clip at
        // 7 lasting 4 from source second 1, muted over [8, 9), gives [7, 8) from 1 and [9, 11)
        // from 3.
        for (const Span &span : subtract(Span { clip.start, clip.start + clip.duration }, snapshot.muteRegions)) {
            builder.add(plan, Role::recording, clip.path, span.start, clip.sourceStart + (span.start - clip.start),
                span.end - span.start, recordingGain);
        }
    }

    for (const model::AudioClip &voice : snapshot.voiceClips)
        builder.add(plan, Role::voice, voice.url.toLocalFile(), voice.startTime, voice.sourceStart, voice.duration,
            voice.volume);
    for (const model::VideoOverlayClip &overlay : snapshot.videoOverlays) {
        if (overlay.mediaKind == model::VideoOverlayClip::MediaKind::video)
            builder.add(plan, Role::overlay, overlay.url.toLocalFile(), overlay.startTime, overlay.sourceStart,
                overlay.duration, overlay.volume);
    }
    // Laid from the trim start, so the trim cuts nothing off; the file's own length is not
    // compared with the span.
    if (snapshot.aiVoiceoverURL)
        builder.add(
            plan, Role::voiceover, snapshot.aiVoiceoverURL->toLocalFile(), snapshot.trimStart, 0, plan.span, 1.0);
    if (snapshot.backgroundMusicURL)
        builder.add(plan, Role::music, snapshot.backgroundMusicURL->toLocalFile(), snapshot.trimStart, 0, plan.span,
            snapshot.backgroundMusicVolume);

    // Clicks, laid after retiming at their output times.
    const QList<double> clicks = soundingClickTimes(snapshot);
    if (!clicks.isEmpty()) {
        std::optional<QString> sound;
        // A given callback has the last word: when it returns nothing, the media layer is not
        // asked.
        if (options.clickSound) {
            sound = options.clickSound();
        } else if (const std::optional<QUrl> url = media::cursorClickSoundURL()) {
            sound = url->toLocalFile();
        }
        if (sound && !sound->isEmpty()) {
            plan.clickSoundPath = QFileInfo(*sound).absoluteFilePath();
            plan.clickGain = clampedGain(snapshot.cursorClickSoundVolume);
            for (double t : clicks) {
                // The pieces count from the trim start, so the click time is shifted first. A
                // click that falls in no piece is dropped.
                if (const std::optional<double> out = outputTimeOf(plan.pieces, t - snapshot.trimStart))
                    plan.clickTimes.append(*out);
            }
        }
    }

    // The recording's own audio as it is, when nothing would change it.
    const bool untouched = snapshot.originalAudioVolume == 1.0f && snapshot.muteRegions.isEmpty()
        && snapshot.voiceClips.isEmpty() && snapshot.videoOverlays.isEmpty() && !snapshot.aiVoiceoverURL
        && !snapshot.backgroundMusicURL && snapshot.clips.size() <= 1;
    const bool plainTime
        = plan.pieces.size() == 1 && std::fabs(plan.pieces.first().speed - 1.0) < 1e-9 && !plan.hasClicks();
    // The single source must fill the span from its very start; a clip that begins after the trim
    // start, or ends early, needs the mix for its silence. The durations come from subtractions,
    // hence the tolerance.
    if (untouched && plainTime && plan.sources.size() == 1 && plan.sources.first().start == 0
        && std::fabs(plan.sources.first().duration - plan.span) < 1e-6) {
        const TimelineAudioPlan::Source &source = plan.sources.first();
        plan.passthrough = TimelineAudioPlan::Passthrough { source.path, source.sourceStart,
            double(plan.outputSamples) / TimelineAudioPlan::kSampleRate };
    }
    return plan;
}

} // namespace ombrix::render
