#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cmath>
#include <optional>

namespace ombrix::media {

// The sound of one export, laid out: which stretches of which files play where,
// how loud, how the timeline is sped up or slowed down into output time, and where
// the click sound lands. A pure value built once per export (above the media layer,
// from the take) and read by every mixer, so that all of them make the same sound.
//
// Plan time is seconds of the trimmed timeline, 0 at the trim start and `span` at
// its end, before any speed change. Output time is seconds of the exported file.
// Sources never reach outside [0, span]; mutes and gaps are already cut out of them
// (a muted stretch of the recording is simply not a source).
struct TimelineAudioPlan {
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;

    enum class Role { recording, voice, overlay, voiceover, music };

    struct Source {
        Role role = Role::recording;
        QString path; // absolute
        int channels = 2; // of the file's first audio track
        double start = 0; // plan time where it begins
        double sourceStart = 0; // seconds into the file
        double duration = 0; // seconds it plays
        double gain = 1; // linear, 0...2
        friend bool operator==(const Source &, const Source &) = default;
    };

    // One stretch of output that plays plan time [start, start + duration] at `speed`.
    struct Piece {
        double outputStart = 0;
        double outputDuration = 0;
        double start = 0;
        double duration = 0;
        double speed = 1;
        friend bool operator==(const Piece &, const Piece &) = default;
    };

    // The recording's own audio copied as it is: allowed only when nothing changes
    // it (full volume, no other sound, no speed change, no click, the recording
    // playing from plan time 0 without a gap). The copy is made only when its cut is
    // sample exact; otherwise the mixers run.
    struct Passthrough {
        QString path;
        double sourceStart = 0;
        double duration = 0;
        friend bool operator==(const Passthrough &, const Passthrough &) = default;
    };

    double span = 0;
    QList<Source> sources;
    QList<Piece> pieces; // tile [0, span] in order
    QString clickSoundPath; // empty: no click sounds
    double clickGain = 0;
    QList<double> clickTimes; // output seconds, ascending
    qint64 outputSamples = 0; // the soundtrack's exact length: frames / fps
    std::optional<Passthrough> passthrough;

    bool hasClicks() const { return !clickSoundPath.isEmpty() && !clickTimes.isEmpty() && clickGain > 0; }
    // Whether any mixer has something to add.
    bool hasAudio() const { return !sources.isEmpty() || hasClicks(); }

    static qint64 samplesAt(double seconds) { return std::llround(seconds * kSampleRate); }

    friend bool operator==(const TimelineAudioPlan &, const TimelineAudioPlan &) = default;
};

// The libavfilter graph that mixes a plan, as one text usable both in process and
// as ffmpeg's "-filter_complex". Inputs are named like ffmpeg's streams: "[1:a]" is
// the first source (input 0 is the rendered video), one input per source in plan
// order, then one for the click sound when the plan has clicks. Each source input
// must start at the source's `sourceStart` (ffmpeg: "-ss" before its "-i"; in
// process: decoded from there at 48 kHz in the file's channel count). The output is
// "[mixout]": 48 kHz stereo float, exactly `outputSamples` long.
//
// Per source: aresample to 48 kHz, mono spread to both sides at its own level, atrim
// to its length, volume, adelay to its start. They are summed by amix without
// normalisation over a silent base of the span's length, retimed per piece (atrim,
// atempo chained below 0.5, cut or padded to the piece's exact sample count,
// concat), padded or cut to `outputSamples`, and the clicks (unstretched) are mixed
// in at their output times.
// The pieces in samples at 48 kHz: plan samples [start, end) become output samples
// [outputStart, outputEnd). Neighbours share their boundaries, so nothing is lost or
// doubled between pieces.
//
// atempo plays a little early and ends a little short of its input. A retimed piece
// is therefore fed from `lead` samples before its start to `tail` samples after its
// end (silence outside the plan), and the first `skip` samples of what atempo makes
// are dropped, so that the piece's own first sample lands on its output start.
struct PieceSamples {
    qint64 start = 0;
    qint64 end = 0;
    qint64 outputStart = 0;
    qint64 outputEnd = 0;
    double speed = 1;
    qint64 lead = 0;
    qint64 tail = 0;
    qint64 skip = 0;

    bool retimed() const { return lead > 0; }
};

// How many output samples early atempoChain(speed) plays its input, measured once
// per speed on tone bursts and kept for the life of the process. Thread safe.
qint64 atempoEarlySamples(double speed);
QList<PieceSamples> pieceSamples(const TimelineAudioPlan &plan);

struct TimelineAudioGraph {
    QString description;
    QStringList inputNames; // "1:a", "2:a", ... (the click sound last)
};
TimelineAudioGraph timelineAudioGraph(const TimelineAudioPlan &plan);

// "atempo=..." filters that play at `speed` (each step within 0.5...2 keeps its
// quality), joined by ","; empty for speed 1.
QString atempoChain(double speed);

} // namespace ombrix::media
