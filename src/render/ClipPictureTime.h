#pragma once

#include <algorithm>

namespace ombrix::render {

// A picture that starts less than this before a clip's source end belongs to what
// follows the clip in its file (a cut lands on a frame's time give or take the
// file's time base), not to the clip.
inline constexpr double kLastPictureMargin = 1e-3;

// The source time whose picture a clip kept from `sourceStart` to `sourceEnd` shows
// at its source time `sourceTime`: that time inside the clip, the first picture
// before it, and at its end (a clip's end before a gap or the timeline's end; a cut
// to a clip that follows at once shows that clip instead) and past it the last
// picture that starts before the end, never one of the frames cut away after it. The export and the
// preview both pick their pictures by it, so the two agree at a clip's end.
inline double clipPictureTime(double sourceTime, double sourceStart, double sourceEnd)
{
    return std::max(sourceStart, std::min(sourceTime, sourceEnd - kLastPictureMargin));
}

// The latest start time a picture of that clip may have.
inline double clipLastPictureStart(double sourceStart, double sourceEnd)
{
    return clipPictureTime(sourceEnd, sourceStart, sourceEnd);
}

} // namespace ombrix::render
