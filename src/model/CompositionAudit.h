#pragma once

#include "model/Clip.h"
#include "model/CompositionDocument.h"
#include "model/ResolvedComposition.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

// Checks that the layer resolver answers like the clip composition for the same take:
// the same length, and the same source instant at a hundred uniform times and around
// every clip boundary. It only writes its findings to the "Ombrix.CompositionAudit"
// log area; it changes nothing, returns nothing and never fails.
namespace ombrix::model::CompositionAudit {

inline constexpr int kSampleCount = 100; // uniform samples, so 101 sample times
inline constexpr double kTolerance = 1e-6; // seconds; also the offset around clip boundaries
inline constexpr int kMaxLoggedFindings = 8;

struct Discrepancy {
    // "duration", "no_screen_layer", "mapping_diverged" or "sourceTime_drift"
    QString kind;
    QString detail;

    friend bool operator==(const Discrepancy &, const Discrepancy &) = default;
};

inline size_t qHash(const Discrepancy &discrepancy, size_t seed = 0) noexcept
{
    return qHashMulti(seed, discrepancy.kind, discrepancy.detail);
}

// Builds the take's composition document for a recording id (the editor state's
// builder).
using DocumentBuilder = std::function<CompositionDocument(const QUuid &recordingID)>;

// Does nothing unless the user default kUnifiedLayerModelEnabledKey is true. Otherwise
// builds the document with `buildDocument`, resolves it, compares it with `clips` and
// logs either one "✓ resolver matches ClipComposition" line or a "✗ N
// discrepancy(ies)" line followed by the first eight findings.
void run(const QUuid &recordingID, const QList<Clip> &clips, const DocumentBuilder &buildDocument);

// The findings in the order found: a duration mismatch first, then a missing screen
// layer (which ends the comparison) or the per-sample mismatches in sample order.
// Sample times are i * step for i = 0...sampleCount, then start, start + 1e-6,
// end - 1e-6 and end of every clip; a time that occurs twice is checked twice.
QList<Discrepancy> compare(
    const QList<ResolvedLayer> &layers, const QList<Clip> &clips, int sampleCount, double resolvedDuration);

// A number as the findings write it: the shortest decimal that reads back as the
// same double, with ".0" after whole numbers, and in exponent form below 1e-4 and
// from 1e16 up in magnitude (10.0, 0.5, 1e-06, 1e+16, nan, inf).
QString describeNumber(double value);

} // namespace ombrix::model::CompositionAudit
