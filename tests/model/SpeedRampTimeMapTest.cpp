/*
 * Checks how speed ramps relate output time to timeline time, which scale operations follow from
 * the same ramps, and how a ramp is stored as JSON. A ramp's start and end are timeline times, and
 * it takes its length divided by its speed in output time. Odd speeds and inverted ranges are
 * stored untouched and corrected only when a length, a time or a target duration is computed.
 */
#include "ModelTestSupport.h"

#include "model/SpeedRampTimeMap.h"

using namespace ombrix;
using namespace ombrix::model;
using namespace ombrix::model::test;
using SpeedRampTimeMap::ScaleOp;
using Kind = json::DecodeError::Kind;

namespace {

SpeedRamp ramp(double start, double end, double speed)
{
    return SpeedRamp { QUuid::createUuid(), start, end, speed };
}

} // namespace

TEST(SpeedRampTimeMap, SourceTimeTable)
{
    // With 2..4 at speed 2, output 2.5 lies 0.5 into the ramp and maps to 2 + 0.5 * 2 = 3. The
    // ramp is over at output 3, so output 5 maps to 4 + 2 = 6. Speed 0 counts as 0.1, which
    // stretches 1..2 over ten seconds of output, and output 6 maps to 1 + 5 * 0.1 = 1.5.
    const struct {
        const char *name;
        QList<SpeedRamp> ramps;
        std::initializer_list<std::pair<double, double>> outputToTimeline;
    } cases[] = {
        { "no ramps is the identity", {}, { { -1, -1 }, { 0, 0 }, { 3.25, 3.25 } } },
        { "2..4 at speed 2", { ramp(2, 4, 2) }, { { 0, 0 }, { 2, 2 }, { 2.5, 3 }, { 3, 4 }, { 5, 6 } } },
        { "2..4 at speed 0.5", { ramp(2, 4, 0.5) }, { { 2, 2 }, { 4, 3 }, { 6, 4 }, { 7, 5 } } },
        { "speed 0 floors at 0.1", { ramp(1, 2, 0) }, { { 1, 1 }, { 6, 1.5 }, { 11, 2 }, { 12, 3 } } },
        { "speed -1 floors at 0.1", { ramp(1, 2, -1) }, { { 6, 1.5 }, { 12, 3 } } },
        { "NaN speed floors at 0.1", { ramp(1, 2, kNaN) }, { { 6, 1.5 }, { 12, 3 } } },
        { "an inverted ramp has no effect", { ramp(4, 2, 3) }, { { 1, 1 }, { 3, 3 }, { 5, 5 } } },
        { "unsorted ramps are walked by start", { ramp(5, 6, 2), ramp(1, 2, 2) },
            { { 1.25, 1.5 }, { 4.5, 5 }, { 5, 6 }, { 6, 7 } } },
        { "speed 1 changes nothing", { ramp(1, 3, 1) }, { { 0.5, 0.5 }, { 2, 2 }, { 4, 4 } } },
    };
    for (const auto &c : cases) {
        for (const auto &[output, timeline] : c.outputToTimeline)
            EXPECT_NEAR(SpeedRampTimeMap::sourceTime(c.ramps, output), timeline, 1e-9) << c.name << " at " << output;
    }
}

TEST(SpeedRampTimeMap, SourceTimeIsContinuousAndMonotonicAcrossRampEdges)
{
    // The ramps take 0.25, 2 and 2 seconds of output, so the last one ends at output 8.75. The
    // 1200 steps run to output 12 and thus cross all six edges as well as the plain stretches
    // between and after them.
    const QList<SpeedRamp> ramps { ramp(1, 2, 4), ramp(3, 3.5, 0.25), ramp(6, 9, 1.5) };
    double previous = SpeedRampTimeMap::sourceTime(ramps, 0);
    for (int step = 1; step <= 1200; ++step) {
        const double output = step / 100.0;
        const double timeline = SpeedRampTimeMap::sourceTime(ramps, output);
        // The small slack absorbs rounding; apart from it the time may stand still but not go
        // back.
        EXPECT_GE(timeline, previous - 1e-12) << output;
        // Output runs at most at the fastest ramp's speed, so no step may jump further.
        EXPECT_LE(timeline - previous, 4 * 0.01 + 1e-9) << output;
        previous = timeline;
    }
}

TEST(SpeedRampTimeMap, ScaleOpsListTheLatestRampFirst)
{
    EXPECT_TRUE(SpeedRampTimeMap::scaleOps({}, 0).isEmpty());

    // An operation holds the start less the offset, the length and the target duration, so 7..8 at
    // speed 0 gives 1 / 0.1 = 10. The inverted ramp stays in the list with length 0, and so does
    // the one at speed 1. With the latest first, applying an operation moves only what lies after
    // it, and the starts still to come stay valid.
    const QList<SpeedRamp> ramps { ramp(1, 2, 2), ramp(5, 6, 2), ramp(3, 1, 2), ramp(7, 8, 0), ramp(9, 10, 1) };
    const QList<SpeedRamp> before = ramps;
    EXPECT_EQ(SpeedRampTimeMap::scaleOps(ramps, 0),
        (QList<ScaleOp> { { 9, 1, 1 }, { 7, 1, 10 }, { 5, 1, 0.5 }, { 3, 0, 0 }, { 1, 1, 0.5 } }));
    EXPECT_EQ(ramps, before) << "the caller's list is left as it is";

    // A ramp before the offset starts at a negative time.
    EXPECT_EQ(SpeedRampTimeMap::scaleOps({ ramp(1, 2, 2) }, 1.5), (QList<ScaleOp> { { -0.5, 1, 0.5 } }));
    // The floor applies to NaN too: 2 / 0.1 = 20.
    const QList<ScaleOp> nanSpeed = SpeedRampTimeMap::scaleOps({ ramp(0, 2, kNaN) }, 0);
    EXPECT_NEAR(nanSpeed.at(0).targetDuration, 20, 1e-9);
}

TEST(SpeedRampTimeMap, NaNStartsDoNotBreakTheOrdering)
{
    // std::sort needs a strict weak order; a NaN start must not scramble the others.
    QList<SpeedRamp> ramps;
    // Every third ramp starts at NaN, 14 of the 40. The others start at distinct whole numbers
    // from 39 down to 2, so the strict comparison below holds.
    for (int i = 0; i < 40; ++i)
        ramps.append(i % 3 == 0 ? ramp(kNaN, 1, 2) : ramp(40 - i, 41 - i, 2));
    const QList<ScaleOp> ops = SpeedRampTimeMap::scaleOps(ramps, 0);
    ASSERT_EQ(ops.size(), ramps.size());
    qsizetype index = 0;
    // Stops at the first NaN. Everything after it must be NaN as well, so a number sorted behind a
    // NaN would be caught by the second loop.
    while (index < ops.size() && !std::isnan(ops[index].start)) {
        if (index > 0) {
            EXPECT_GT(ops[index - 1].start, ops[index].start);
        }
        ++index;
    }
    for (; index < ops.size(); ++index)
        EXPECT_TRUE(std::isnan(ops[index].start)) << "NaN starts come after every number";
}

TEST(SpeedRamp, FloorsAndLengthsAreAppliedOnUseNotStored)
{
    const SpeedRamp stored = ramp(4, 2, -3);
    EXPECT_EQ(stored.speed, -3);
    // The end lies before the start, and 2 - 4 is raised to 0 instead of giving a negative length.
    // A NaN end below gives 0 too.
    EXPECT_EQ(stored.length(), 0);
    EXPECT_EQ(stored.effectiveSpeed(), 0.1);
    EXPECT_EQ(ramp(0, kNaN, kNaN).length(), 0);
    EXPECT_EQ(ramp(0, 1, kNaN).effectiveSpeed(), 0.1);
    EXPECT_EQ(ramp(0, 1, 0.25).effectiveSpeed(), 0.25);
}

TEST(SpeedRampJson, RoundTripsAndRequiresEveryKey)
{
    const SpeedRamp original { QUuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}")), 1.5, 3, 2 };
    const QByteArray text = encodeText(original);
    // The id is written in upper case without braces, although it was built from a lower-case
    // string with them. The keys come out in sorted order.
    EXPECT_EQ(text, QByteArray(R"({"end":3,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","speed":2,"start":1.5})"));
    EXPECT_EQ(decodeText<SpeedRamp>(text.constData()), original);
    EXPECT_EQ(decodeText<SpeedRamp>(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","start":1.5,"end":3,)"
                                    R"("speed":2,"label":"ignored"})"),
        original);

    // Each key is first removed, which must be reported at that key's own path, and then put back
    // with a wrong value.
    for (const char *key : { "id", "start", "end", "speed" }) {
        QJsonObject object = json::encodeValue(original).toObject();
        object.remove(QString::fromLatin1(key));
        expectDecodeError([&] { json::decode<SpeedRamp>(object, QStringLiteral("speedRamps[0]")); }, Kind::KeyNotFound,
            QStringLiteral("speedRamps[0].") + QString::fromLatin1(key));
        // A string is not converted to a number, and "2" is no valid id either, so the same value
        // fails for all four keys.
        object.insert(QString::fromLatin1(key), QStringLiteral("2"));
        EXPECT_THROW(json::decode<SpeedRamp>(object), json::DecodeError) << key;
    }
}
