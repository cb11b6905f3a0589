/*
 * Compares two ways of placing the same clips on a timeline, the clip walk and the resolved screen
 * layer, and logs where they differ. The run builds and resolves a document, passes its layers and
 * duration to the comparison, and prints a summary with the first findings. The comparison asks
 * both sides for the source time at a shared set of sample times, and its texts use one number
 * format throughout.
 */
#include "model/CompositionAudit.h"

#include "foundation/Logging.h"
#include "foundation/UserDefaults.h"
#include "model/ClipComposition.h"

#include <charconv>
#include <cmath>

OMBRIX_LOG_AREA(lcCompositionAudit, "Ombrix.CompositionAudit")

namespace ombrix::model::CompositionAudit {

namespace {

// The first match in list order wins; a layer's z value plays no part. The pointer refers into
// `layers`, so it is valid only while that list is left unchanged.
const ResolvedLayer *firstScreenLayer(const QList<ResolvedLayer> &layers)
{
    for (const ResolvedLayer &layer : layers) {
        if (layer.kind == LayerKind::screen)
            return &layer;
    }
    return nullptr;
}

// One clip of 10 seconds with 100 samples gives a step of 0.1 and 101 uniform times, then 0,
// 0.000001, 9.999999 and 10, so 105 times in all.
QList<double> sampleTimes(const QList<Clip> &clips, int sampleCount, double clipTotal, double resolvedDuration)
{
    double span = resolvedDuration;
    // The longer of the two durations is sampled, so a tail that only one side has is still
    // examined. A NaN resolved duration fails the comparison and leaves the clip total.
    if (!clips.isEmpty())
        span = resolvedDuration >= clipTotal ? resolvedDuration : clipTotal;
    // Written as a negated > so that NaN is caught along with zero and negative spans.
    if (!(span > kTolerance))
        span = kTolerance;
    // With one sample the step is the whole span, giving the times 0 and span; with none, only
    // time 0 is sampled.
    const double step = sampleCount >= 2 ? span / sampleCount : span;

    QList<double> times;
    // The clamp keeps a negative sample count from asking for a negative capacity; the loop below
    // then adds no uniform times.
    times.reserve(std::max(sampleCount + 1, 0) + 4 * clips.size());
    for (int i = 0; i <= sampleCount; ++i)
        times.append(i * step);
    // These additions run in the same order as in `clipMapping`, so the boundary times carry the
    // same rounding and hit its inclusive ends exactly.
    double running = 0;
    for (const Clip &clip : clips) {
        const double start = running + clip.headOffset;
        const double end = start + clip.length();
        // For a clip shorter than the tolerance, the two inner points fall outside it and test its
        // surroundings instead.
        times.append({ start, start + kTolerance, end - kTolerance, end });
        running = end;
    }
    return times;
}

} // namespace

QString describeNumber(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    const double magnitude = std::abs(value);
    // Zero is excluded explicitly, since it is below 1e-4 but should read as 0.0.
    const bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16);
    char buffer[64];
    const auto result = std::to_chars(
        buffer, buffer + sizeof buffer, value, exponent ? std::chars_format::scientific : std::chars_format::fixed);
    // `to_chars` writes no terminating null, so the length comes from the returned pointer.
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // The shortest fixed form of 10 is "10", which becomes "10.0"; exponent forms are left as they
    // are.
    if (!exponent && !text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QList<Discrepancy> compare(
    const QList<ResolvedLayer> &layers, const QList<Clip> &clips, int sampleCount, double resolvedDuration)
{
    QList<Discrepancy> found;
    const double clipTotal = compositionLength(clips);
    const double difference = std::abs(resolvedDuration - clipTotal);
    if (difference > kTolerance) {
        found.append({ QStringLiteral("duration"),
            QStringLiteral("resolved=") + describeNumber(resolvedDuration) + QStringLiteral(" vs ClipComposition=")
                + describeNumber(clipTotal) + QStringLiteral(" (Δ=") + describeNumber(difference)
                + QStringLiteral(")") });
    }

    // Without a screen layer there is nothing to ask for a mapping, so the comparison stops after
    // recording that.
    const ResolvedLayer *screen = firstScreenLayer(layers);
    if (!screen) {
        found.append({ QStringLiteral("no_screen_layer"), QStringLiteral("Resolved timeline has no .screen layer") });
        return found;
    }

    for (const double t : sampleTimes(clips, sampleCount, clipTotal, resolvedDuration)) {
        const std::optional<ClipMapping> old = clipMapping(clips, t);
        const std::optional<ResolvedLayer::Mapping> resolved = screen->mapping(t);
        const QString at = QStringLiteral("t=") + describeNumber(t);
        // When neither side maps the time, as in a gap, they agree and nothing is recorded.
        if (old && resolved) {
            // A difference up to the tolerance passes as rounding: 3.0 against 3.0000005 is
            // accepted, 3.0 against 3.00001 is a drift.
            if (std::abs(old->sourceTime - resolved->sourceTime) > kTolerance) {
                found.append({ QStringLiteral("sourceTime_drift"),
                    at + QStringLiteral(" old=") + describeNumber(old->sourceTime) + QStringLiteral(" new=")
                        + describeNumber(resolved->sourceTime) });
            }
        } else if (old) {
            found.append({ QStringLiteral("mapping_diverged"),
                at + QStringLiteral(" old=source") + describeNumber(old->sourceTime) + QStringLiteral(" new=nil") });
        } else if (resolved) {
            found.append({ QStringLiteral("mapping_diverged"),
                at + QStringLiteral(" old=nil new=source") + describeNumber(resolved->sourceTime) });
        }
    }
    return found;
}

void run(const QUuid &recordingID, const QList<Clip> &clips, const DocumentBuilder &buildDocument)
{
    // Checked before the builder is called, so a disabled audit costs no document and no resolve.
    if (!UserDefaults::standard().boolValue(QString::fromLatin1(kUnifiedLayerModelEnabledKey), false))
        return;
    const ResolvedComposition resolved = buildDocument(recordingID).resolve();
    const QList<Discrepancy> found = compare(resolved.layers, clips, kSampleCount, resolved.duration);
    const QString recording = json::uuidString(recordingID);
    if (found.isEmpty()) {
        // `noquote` keeps the stream from putting quotation marks around the string and escaping
        // its symbols.
        qCInfo(lcCompositionAudit).noquote()
            << QStringLiteral("✓ resolver matches ClipComposition (recording=%1, clips=%2, duration=%3)")
                   .arg(recording)
                   .arg(clips.size())
                   .arg(QString::number(compositionLength(clips), 'f', 4));
        return;
    }
    // The count covers all findings, including those beyond the logged limit.
    qCInfo(lcCompositionAudit).noquote() << QStringLiteral("✗ %1 discrepancy(ies) (recording=%2, clips=%3)")
                                                .arg(found.size())
                                                .arg(recording)
                                                .arg(clips.size());
    for (qsizetype i = 0; i < found.size() && i < kMaxLoggedFindings; ++i)
        qCInfo(lcCompositionAudit).noquote()
            << QStringLiteral("  • ") + found.at(i).kind + QStringLiteral(": ") + found.at(i).detail;
}

} // namespace ombrix::model::CompositionAudit
