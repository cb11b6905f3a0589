/*
 * Checks the audit that compares a resolved composition with the clip lane it should reproduce.
 * The compare tests feed it layers and clips directly and expect exact findings: first the
 * durations, then the source time each side shows at evenly spaced times, then at the edges of the
 * clips. The run tests go through the whole path, from the settings switch and the document
 * builder to the log lines, which are read back from a log capture. Findings are compared as text,
 * so their order and number format are part of what is tested.
 */
#include "CompositionTestSupport.h"

#include "foundation/Logging.h"
#include "foundation/UserDefaults.h"
#include "model/CompositionAudit.h"
#include "model/TakeCompositionDocument.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::model;
using namespace ombrix::model::test;
using CompositionAudit::Discrepancy;

namespace {

const QString kArea = QStringLiteral("[Ombrix.CompositionAudit]");
const QUuid kRecording = fixedId(42);
// The text form of kRecording as the log prints it; the two must change together.
const QString kRecordingText = QStringLiteral("00000000-0000-4000-8000-000000000042");

// One resolved screen (or other) layer with the given spans.
QList<ResolvedLayer> resolvedLayer(const QList<ResolvedLayer::Span> &spans, LayerKind kind = LayerKind::screen)
{
    ResolvedLayer layer;
    layer.id = fixedId(3);
    layer.kind = kind;
    layer.spans = spans;
    return { layer };
}

// Keeps only the audit's own lines, so messages logged by other code during a run can't upset the
// exact comparisons.
QStringList auditLines(const logging::LogCapture &capture)
{
    QStringList lines;
    for (const QString &line : capture.lines()) {
        if (line.startsWith(kArea))
            lines.append(line);
    }
    return lines;
}

// The builder holds copies of the clips and the duration, so it can outlive the arguments it was
// made from.
CompositionAudit::DocumentBuilder takeBuilder(const QList<Clip> &clips, double duration)
{
    return [clips, duration](const QUuid &id) {
        return compositionDocumentForTake(id, QStringLiteral("screen.mp4"), duration, clips, 0, 0);
    };
}

class CompositionAuditRun : public testing::Test {
protected:
    // Tests that expect log output must call this before run(), which otherwise returns without
    // building a document.
    void enable(bool on) { UserDefaults::standard().setBool(QString::fromLatin1(kUnifiedLayerModelEnabledKey), on); }

    ombrix::test::TempHome m_home;
    logging::LogCapture m_capture;
};

} // namespace

TEST(CompositionAuditCompare, AgreesWithTheClipLaneItWasBuiltFrom)
{
    // The last lane also jumps back in the source, from 4 to 0, so timeline order and source order
    // differ.
    const QList<QList<Clip>> lanes {
        { clip(0, 10) },
        { clip(0, 5), clip(10, 12) }, // touching clips: the boundary belongs to the earlier one
        { clip(0, 5, 2), clip(10, 12, 1), clip(3, 3) }, // gaps and a zero-length clip
        { clip(1, 4, 0.125), clip(0, 0.5, 0), clip(7, 9, 3) },
    };
    for (const QList<Clip> &clips : lanes) {
        SCOPED_TRACE(testing::Message() << clips.size() << " clips");
        const ResolvedComposition resolved = takeBuilder(clips, 0)(kRecording).resolve();
        EXPECT_EQ(CompositionAudit::compare(resolved.layers, clips, CompositionAudit::kSampleCount, resolved.duration),
            QList<Discrepancy> {});
    }
}

TEST(CompositionAuditCompare, ReportsALongerResolvedTimelineAndTheTimesOnlyItCovers)
{
    // A count of 4 means four steps and five samples, here 2.625 s apart over the longer of the
    // two durations. Up to 10 both sides agree; only the sample at 10.5 lies past the clip.
    const QList<Discrepancy> found
        = CompositionAudit::compare(resolvedLayer({ { 0, 10.5, 0, 10.5, 0 } }), { clip(0, 10) }, 4, 10.5);
    // Samples 0, 2.625, 5.25, 7.875, 10.5 and the clip's 0, 1e-06, 10 - 1e-06, 10.
    EXPECT_EQ(found,
        (QList<Discrepancy> {
            { QStringLiteral("duration"), QStringLiteral("resolved=10.5 vs ClipComposition=10.0 (Δ=0.5)") },
            { QStringLiteral("mapping_diverged"), QStringLiteral("t=10.5 old=nil new=source10.5") },
        }));
}

TEST(CompositionAuditCompare, ReportsSourceDriftAndTimesTheResolverLeavesEmpty)
{
    // The resolver shows one second later of the source and stops at 9.
    const QList<Discrepancy> found
        = CompositionAudit::compare(resolvedLayer({ { 0, 9, 1, 10, 0 } }), { clip(0, 10) }, 2, 9);
    // The uniform samples 0, 5 and 10 come first, then the clip's edges 0, 1e-06, 10 - 1e-06 and
    // 10. Times that occur in both passes are reported twice, as nothing merges them. At 5 the
    // resolver shows 1 + 5 = 6, a drift of one second.
    EXPECT_EQ(found,
        (QList<Discrepancy> {
            { QStringLiteral("duration"), QStringLiteral("resolved=9.0 vs ClipComposition=10.0 (Δ=1.0)") },
            { QStringLiteral("sourceTime_drift"), QStringLiteral("t=0.0 old=0.0 new=1.0") },
            { QStringLiteral("sourceTime_drift"), QStringLiteral("t=5.0 old=5.0 new=6.0") },
            { QStringLiteral("mapping_diverged"), QStringLiteral("t=10.0 old=source10.0 new=nil") },
            { QStringLiteral("sourceTime_drift"), QStringLiteral("t=0.0 old=0.0 new=1.0") },
            { QStringLiteral("sourceTime_drift"), QStringLiteral("t=1e-06 old=1e-06 new=1.000001") },
            { QStringLiteral("mapping_diverged"), QStringLiteral("t=9.999999 old=source9.999999 new=nil") },
            { QStringLiteral("mapping_diverged"), QStringLiteral("t=10.0 old=source10.0 new=nil") },
        }));
}

TEST(CompositionAuditCompare, WithoutAScreenLayerStopsAtThatFinding)
{
    const Discrepancy noScreen { QStringLiteral("no_screen_layer"),
        QStringLiteral("Resolved timeline has no .screen layer") };
    const QList<ResolvedLayer> camera = resolvedLayer({ { 0, 10, 0, 10, 0 } }, LayerKind::camera);
    EXPECT_EQ(CompositionAudit::compare(camera, { clip(0, 10) }, 100, 10), QList<Discrepancy> { noScreen });
    // 12 against 10 seconds adds a duration finding, which comes before the missing layer. No
    // sample findings follow, as there is no screen layer to sample.
    const QList<Discrepancy> both = CompositionAudit::compare(camera, { clip(0, 10) }, 100, 12);
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0].kind, QStringLiteral("duration"));
    EXPECT_EQ(both[1], noScreen);
    // Even an empty timeline that matches an empty lane counts as lacking a screen layer.
    EXPECT_EQ(CompositionAudit::compare({}, {}, 100, 0), QList<Discrepancy> { noScreen });
}

TEST(CompositionAuditCompare, WithoutClipsSamplesTheSmallestSpanOnly)
{
    // 101 samples from 0 to 1e-06 and no boundary samples: every one is a finding here.
    const QList<Discrepancy> found = CompositionAudit::compare(resolvedLayer({ { 0, 1e-6, 0, 1e-6, 0 } }), {}, 100, 0);
    ASSERT_EQ(found.size(), 101);
    EXPECT_EQ(found.first().detail, QStringLiteral("t=0.0 old=nil new=source0.0"));
    EXPECT_EQ(found.last().detail, QStringLiteral("t=1e-06 old=nil new=source1e-06"));
    // A screen layer without spans shows nothing at any time, which agrees with having no clips.
    EXPECT_EQ(CompositionAudit::compare(resolvedLayer({}), {}, 100, 0), QList<Discrepancy> {});
    // A negative count takes no samples, so even a span that covers the range yields no finding.
    EXPECT_EQ(CompositionAudit::compare(resolvedLayer({ { 0, 1, 0, 1, 0 } }), {}, -3, 0), QList<Discrepancy> {});
}

TEST(CompositionAuditCompare, NumbersAreWrittenInTheirShortestForm)
{
    struct Case {
        double value;
        const char *text;
    };
    // Whole numbers keep a ".0", and exponents of at least two digits appear below 0.0001 and from
    // 1e16 up. The sum 0.1 + 0.2 needs all 17 digits to read back as the same double, and negative
    // zero keeps its sign.
    for (const Case &c : std::initializer_list<Case> { { 10, "10.0" }, { 0.5, "0.5" }, { 0, "0.0" }, { -0.0, "-0.0" },
             { -2.5, "-2.5" }, { 1e-6, "1e-06" }, { 0.0001, "0.0001" }, { 9.5e-5, "9.5e-05" },
             { 0.1 + 0.2, "0.30000000000000004" }, { 1e15, "1000000000000000.0" }, { 1e16, "1e+16" },
             { 1.25e20, "1.25e+20" }, { kNaN, "nan" }, { kInfinity, "inf" }, { -kInfinity, "-inf" } }) {
        EXPECT_EQ(CompositionAudit::describeNumber(c.value), QString::fromLatin1(c.text));
    }
}

TEST_F(CompositionAuditRun, DoesNothingUnlessTheUnifiedLayerModelIsOn)
{
    int builds = 0;
    const auto counting = [&builds](const QUuid &id) {
        ++builds;
        return compositionDocumentForTake(id, QStringLiteral("screen.mp4"), 10, {}, 0, 0);
    };
    // The first run finds the setting never written, the second finds it switched off. Counting
    // the builds shows that neither gets as far as making a document.
    CompositionAudit::run(kRecording, { clip(0, 10) }, counting);
    enable(false);
    CompositionAudit::run(kRecording, { clip(0, 10) }, counting);
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(auditLines(m_capture), QStringList {});
}

TEST_F(CompositionAuditRun, LogsOneTickLineWhenTheResolverAgrees)
{
    enable(true);
    const QList<Clip> clips { clip(0, 10) };
    CompositionAudit::run(kRecording, clips, takeBuilder(clips, 10));
    // The summary writes the duration with four fixed decimals, unlike the shortest form used in
    // findings.
    EXPECT_EQ(auditLines(m_capture),
        QStringList { kArea + QStringLiteral(" ✓ resolver matches ClipComposition (recording=") + kRecordingText
            + QStringLiteral(", clips=1, duration=10.0000)") });
}

TEST_F(CompositionAuditRun, LogsTheCountAndTheFirstEightFindings)
{
    enable(true);
    // The document's asset is 9.25 s long while the clip reads 10 s: the duration, the
    // eight uniform samples after 9.25 and the clip's last two boundary samples differ.
    const QList<Clip> clips { clip(0, 10) };
    const auto shortAsset = [&clips](const QUuid &id) {
        return CompositionDocument::singleRecording(clips, QStringLiteral("screen.mp4"), id, 9.25, 0, 0);
    };
    CompositionAudit::run(kRecording, clips, shortAsset);
    const QString bullet = kArea + QStringLiteral("   • ");
    // The count covers all 1 + 8 + 2 = 11 findings, but only eight are listed: the duration and
    // the samples from 9.3 to 9.9. The uniform sample at 10 and both boundary samples are left
    // out. The long decimals in 9.600000000000001 are the rounding error of the sample time
    // itself.
    EXPECT_EQ(auditLines(m_capture),
        (QStringList {
            kArea + QStringLiteral(" ✗ 11 discrepancy(ies) (recording=") + kRecordingText
                + QStringLiteral(", clips=1)"),
            bullet + QStringLiteral("duration: resolved=9.25 vs ClipComposition=10.0 (Δ=0.75)"),
            bullet + QStringLiteral("mapping_diverged: t=9.3 old=source9.3 new=nil"),
            bullet + QStringLiteral("mapping_diverged: t=9.4 old=source9.4 new=nil"),
            bullet + QStringLiteral("mapping_diverged: t=9.5 old=source9.5 new=nil"),
            bullet + QStringLiteral("mapping_diverged: t=9.600000000000001 old=source9.600000000000001 new=nil"),
            bullet + QStringLiteral("mapping_diverged: t=9.700000000000001 old=source9.700000000000001 new=nil"),
            bullet + QStringLiteral("mapping_diverged: t=9.8 old=source9.8 new=nil"),
            bullet + QStringLiteral("mapping_diverged: t=9.9 old=source9.9 new=nil"),
        }));
}

TEST_F(CompositionAuditRun, ReportsATimelineWithoutScreenLayer)
{
    enable(true);
    const QList<Clip> clips { clip(0, 4) };
    const auto cameraOnly = [&clips](const QUuid &id) {
        CompositionDocument doc
            = CompositionDocument::singleRecording(clips, QStringLiteral("screen.mp4"), id, 4, 0, 0);
        // Turning the only screen layer into a camera layer leaves the durations equal at 4
        // seconds, so the missing layer is the single finding.
        doc.layers[0].kind = LayerKind::camera;
        return doc;
    };
    CompositionAudit::run(kRecording, clips, cameraOnly);
    EXPECT_EQ(auditLines(m_capture),
        (QStringList {
            kArea + QStringLiteral(" ✗ 1 discrepancy(ies) (recording=") + kRecordingText + QStringLiteral(", clips=1)"),
            kArea + QStringLiteral("   • no_screen_layer: Resolved timeline has no .screen layer"),
        }));
}
