#pragma once

#include <QHashFunctions>
#include <QUuid>

namespace ombrix::editor {

// One zoom segment of the timeline: from `start` to `end` (timeline seconds) the
// camera stands at `scale` (1 = no zoom) aimed at (focusX, focusY), fractions 0...1
// of the recording; with `followCursor` it aims at the smoothed pointer (or the
// cinematic subject) instead. `easeSpeed` (0...1) sets the lengths of the ease in
// before `start` and the ease out after `end`.
//
// The type has no defaults that mean anything: every creator fills all eight
// fields, with a new `id` for every region made. Equality and hashing cover every
// field, so two regions that differ only in `id` are different.
struct ZoomRegion {
    QUuid id;
    double start = 0;
    double end = 0;
    double scale = 1;
    double focusX = 0.5;
    double focusY = 0.5;
    bool followCursor = false;
    double easeSpeed = 0;

    friend bool operator==(const ZoomRegion &, const ZoomRegion &) = default;
};

inline size_t qHash(const ZoomRegion &region, size_t seed = 0) noexcept
{
    return qHashMulti(seed, region.id, region.start, region.end, region.scale, region.focusX, region.focusY,
        region.followCursor, region.easeSpeed);
}

} // namespace ombrix::editor
