/*
 * Walks the clip list from time 0 with a running start, adding each clip's head offset and then
 * its length, to translate between timeline time and source time. The picture lookup builds on the
 * plain lookup and only changes its answer at a shared boundary.
 */
#include "model/ClipComposition.h"

namespace ombrix::model {

// With clips 0..5 and 10..14, the second with a head offset of 2, time 8 falls in the second clip:
// it starts at 7, so the source time is (8 - 7) + 10 = 11.
std::optional<ClipMapping> clipMapping(const QList<Clip> &clips, double compositionTime)
{
    const double t = compositionTime;
    double start = 0;
    for (qsizetype index = 0; index < clips.size(); ++index) {
        const Clip &clip = clips.at(index);
        start += clip.headOffset;
        // The raw difference is kept instead of `length()`, so that an inverted clip can be told
        // from one of exactly zero length.
        double length = clip.sourceEnd - clip.sourceStart;
        bool matches = false;
        if (length >= 0) {
            matches = start <= t && start + length >= t;
        } else {
            // Negative or NaN: the clip occupies no time and is met only at its start.
            length = 0;
            matches = t == start;
        }
        if (matches)
            return ClipMapping { index, clip.id, clip.sourceFile, (t - start) + clip.sourceStart, start,
                start + length };
        start += length;
    }
    return std::nullopt;
}

std::optional<ClipMapping> pictureMapping(const QList<Clip> &clips, double compositionTime)
{
    std::optional<ClipMapping> mapping = clipMapping(clips, compositionTime);
    // Strictly inside a clip, or in the last clip, the plain answer stands.
    if (!mapping || compositionTime < mapping->compositionEnd || mapping->clipIndex + 1 >= clips.size())
        return mapping;
    const Clip &next = clips.at(mapping->clipIndex + 1);
    const double length = next.sourceEnd - next.sourceStart;
    // Only a clip that follows without a gap and covers time takes the boundary.
    if (next.headOffset != 0 || !(length > 0))
        return mapping;
    // For 0..5 followed directly by 10..14, time 5 gives the second clip at source 10, spanning
    // 5..9, instead of the first clip at source 5.
    return ClipMapping { mapping->clipIndex + 1, next.id, next.sourceFile, next.sourceStart, mapping->compositionEnd,
        mapping->compositionEnd + length };
}

std::optional<ClipRange> clipRange(const QList<Clip> &clips, const QUuid &clipID)
{
    double start = 0;
    for (const Clip &clip : clips) {
        start += clip.headOffset;
        if (clip.id == clipID)
            return ClipRange { start, start + clip.length() };
        start += clip.length();
    }
    return std::nullopt;
}

double compositionLength(const QList<Clip> &clips)
{
    double total = 0;
    for (const Clip &clip : clips)
        total += clip.headOffset + clip.length();
    return total;
}

std::optional<double> compositionTimeOfSource(const QList<Clip> &clips, double sourceTime)
{
    double offset = 0;
    for (const Clip &clip : clips) {
        offset += clip.headOffset;
        // An inverted or NaN range cannot satisfy both comparisons, so such a clip is passed over.
        if (clip.sourceStart <= sourceTime && sourceTime <= clip.sourceEnd)
            return offset + (sourceTime - clip.sourceStart);
        offset += clip.length();
    }
    return std::nullopt;
}

} // namespace ombrix::model
