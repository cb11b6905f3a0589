#pragma once

#include "model/Clip.h"

#include <QList>

#include <optional>

// The main lane laid end to end, and the maps between timeline (composition) time
// and source time.
//
// Placement: walking the clips in order from 0, each clip first adds its headOffset
// (a gap), then covers length() seconds. A time maps to the first clip whose span
// [start, start + length] holds it, both ends inclusive, so a boundary shared by
// two clips belongs to the earlier one; a zero-length or inverted clip is met only
// at exactly its start. Gaps, negative times and times past the end map to nothing.
// headOffset is added as stored (the decoder and the editor keep it at 0 or more).
//
// Every function here is pure and walks the list from the first clip on each call,
// so it may run on any thread.
namespace ombrix::model {

struct ClipMapping {
    qsizetype clipIndex = 0; // position of the clip in the list
    QUuid clipID;
    QString sourceFile;
    double sourceTime = 0; // the instant of sourceFile shown at the asked time
    double compositionStart = 0;
    double compositionEnd = 0;

    friend bool operator==(const ClipMapping &, const ClipMapping &) = default;
};

struct ClipRange {
    double start = 0;
    double end = 0;

    friend bool operator==(const ClipRange &, const ClipRange &) = default;
};

// The clip and source instant shown at a composition time, or nothing.
std::optional<ClipMapping> clipMapping(const QList<Clip> &clips, double compositionTime);
// The clip whose picture a frame at a composition time shows: as clipMapping, except
// on a boundary two clips share, which shows the later clip's first picture rather
// than the earlier clip's last one again, so that no picture is shown twice and none
// is skipped. A clip's end before a gap or the timeline's end keeps that clip.
std::optional<ClipMapping> pictureMapping(const QList<Clip> &clips, double compositionTime);
// Where the first clip with this id lies on the timeline, or nothing.
std::optional<ClipRange> clipRange(const QList<Clip> &clips, const QUuid &clipID);
// The sum of every clip's headOffset and length.
double compositionLength(const QList<Clip> &clips);
// The reverse map, for marks kept in source time (clicks, gestures): the first clip
// whose sourceStart <= sourceTime <= sourceEnd gives its composition start plus
// (sourceTime - sourceStart). Nothing when no clip holds the time (it was cut away).
// The clips' sourceFile is not looked at.
std::optional<double> compositionTimeOfSource(const QList<Clip> &clips, double sourceTime);

// A value holding the clip list, for callers that pass the lane around as one thing.
struct ClipComposition {
    using Mapping = ClipMapping;
    using Range = ClipRange;

    QList<Clip> clips;

    std::optional<Mapping> mapping(double compositionTime) const { return clipMapping(clips, compositionTime); }
    std::optional<Mapping> pictureMapping(double compositionTime) const
    {
        return model::pictureMapping(clips, compositionTime);
    }
    std::optional<Range> range(const QUuid &clipID) const { return clipRange(clips, clipID); }
    double length() const { return compositionLength(clips); }
    std::optional<double> compositionTime(double sourceTime) const
    {
        return compositionTimeOfSource(clips, sourceTime);
    }

    friend bool operator==(const ClipComposition &, const ClipComposition &) = default;
};

} // namespace ombrix::model
