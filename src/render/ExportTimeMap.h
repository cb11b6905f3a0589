#pragma once

#include "model/SpeedRamp.h"

#include <QList>

#include <cstdint>

namespace ombrix::render {

struct SceneRenderSnapshot;

// The one map between an export's output time and the take's timeline, shared by
// the frame writer, overlays, segment keys, the GIF writer and the soundtrack.
//
// Speed ramps are stored in timeline time. The map keeps only what lies inside
// [trimStart, trimEnd]: each ramp is clipped to the trim and shifted by -trimStart,
// so a ramp outside the trim changes nothing and one across a trim edge counts only
// its inside. Ramps that overlap an earlier one (in start order) start where that one
// ends, so output duration, frame times and soundtrack pieces always agree. Ramps
// with a start or end that is not a finite number are left out.
//
// Output duration D = span - sum(len - len / speed) over the kept ramps (speed
// floored at 0.1), never below 0. Pure value; safe on any thread.
class ExportTimeMap {
public:
    // A stretch of output time that plays one timeline range at one speed.
    struct Piece {
        double outputStart = 0; // seconds from the start of the output
        double outputDuration = 0;
        double timelineStart = 0; // timeline seconds
        double timelineDuration = 0;
        double speed = 1; // timelineDuration / outputDuration

        friend bool operator==(const Piece &, const Piece &) = default;
    };

    ExportTimeMap() = default;
    ExportTimeMap(double trimStart, double trimEnd, const QList<model::SpeedRamp> &ramps);
    explicit ExportTimeMap(const SceneRenderSnapshot &snapshot);

    double trimStart() const { return m_trimStart; }
    // trimEnd - trimStart, 0 when negative or not a number.
    double span() const { return m_span; }
    // The output's length in seconds, ramps applied.
    double outputDuration() const { return m_outputDuration; }
    // max(1, ceil(D x fps)), kept within the int range; 1 for fps below 1.
    int frameCount(int fps) const;

    // The kept ramps, trim-relative (0 is trimStart), in start order.
    const QList<model::SpeedRamp> &ramps() const { return m_ramps; }
    // The trim-relative time shown at `outputTime`.
    double sourceTime(double outputTime) const;
    // trimStart + sourceTime(outputTime): the timeline time shown at `outputTime`.
    double timelineTime(double outputTime) const { return m_trimStart + sourceTime(outputTime); }
    // The timeline time of output frame `index` at `fps` (index / fps).
    double frameTime(std::int64_t index, int fps) const;

    // The whole output as consecutive pieces, in order, covering [0, D]: the stretches
    // between ramps at speed 1 and each ramp at its speed. Empty when the span is 0.
    QList<Piece> pieces() const;

    friend bool operator==(const ExportTimeMap &, const ExportTimeMap &) = default;

private:
    double m_trimStart = 0;
    double m_span = 0;
    double m_outputDuration = 0;
    QList<model::SpeedRamp> m_ramps;
};

} // namespace ombrix::render
