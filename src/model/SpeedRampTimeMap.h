#pragma once

#include "model/SpeedRamp.h"

#include <QList>

// The time map of a take's speed ramps. Times are timeline seconds; clips, cuts and
// trims are the callers' concern. Neither function needs the list sorted or free of
// overlaps: each sorts its own copy by start (a NaN start sorts after every number)
// and applies every ramp with the same formulas, so overlapping ramps are neither
// merged nor rejected. Both are pure, total and safe on any thread.
namespace ombrix::model::SpeedRampTimeMap {

// One time-range scaling: the stretch [start, start + duration) of the composition
// being scaled becomes targetDuration long.
struct ScaleOp {
    double start = 0;
    double duration = 0;
    double targetDuration = 0;

    friend bool operator==(const ScaleOp &, const ScaleOp &) = default;
};

// One operation per ramp, latest start first, so that applying them in the order
// given never moves a stretch still to be scaled. `offset` is the timeline time at
// which the composition being scaled begins (a ramp starting before it gets a
// negative start). Zero-length ramps and ramps at speed 1 yield operations too.
QList<ScaleOp> scaleOps(const QList<SpeedRamp> &ramps, double offset);

// The timeline time shown at `outputTime` of the sped-up output. Continuous at the
// ramp edges; between ramps the output runs at speed 1, shifted by the time the
// earlier ramps saved (or added, for slow ones). No ramps: the time itself.
double sourceTime(const QList<SpeedRamp> &ramps, double outputTime);

} // namespace ombrix::model::SpeedRampTimeMap
