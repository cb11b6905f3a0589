/*
 * Checks how cursor telemetry becomes click marks and gestures, how marks become an artificial
 * cursor track, and how both lists are carried from source time to timeline time through the
 * clips. The free functions are called first with hand-made samples, then several of the same
 * conversions are repeated through the editor state to show that it stores, derives or maps the
 * same values. Samples count in milliseconds while marks, gestures and clips count in seconds, so
 * a press sampled at 1000 is expected at 1.0.
 */
#include "EditorTestSupport.h"

#include "editor/model/InteractionTimeline.h"

#include <QSignalSpy>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using model::ClickAnnotation;
using model::CursorInteraction;
using Kind = model::CursorInteraction::Kind;

namespace {

// A pressed run from `fromMs` to `toMs` every 10 ms moving from x0 to x1, framed by
// released samples 10 ms before and after.
QList<library::CursorTelemetryPoint> press(qint64 fromMs, qint64 toMs, double x0, double x1, bool release = true)
{
    // The released lead-in takes index 0, so the first pressed sample is `points[1]`, which the
    // gesture test reads as the start position.
    QList<library::CursorTelemetryPoint> points { { fromMs - 10, x0, 0.5, false } };
    for (qint64 t = fromMs; t <= toMs; t += 10) {
        // The guard avoids dividing zero by zero when the run is a single sample. For 2000 to 2100
        // the sample at 2050 gets 0.5 and lands half way between `x0` and `x1`.
        const double f = toMs > fromMs ? double(t - fromMs) / double(toMs - fromMs) : 0;
        points.append({ t, x0 + (x1 - x0) * f, 0.5, true });
    }
    if (release)
        points.append({ toMs + 10, x1, 0.5, false });
    return points;
}

QList<double> times(const QList<ClickAnnotation> &annotations)
{
    QList<double> out;
    for (const ClickAnnotation &annotation : annotations)
        out.append(annotation.time);
    return out;
}

} // namespace

TEST(InteractionTimeline, ClicksAreDebouncedAgainstTheLastKeptPress)
{
    // The sample at 1100 continues the press begun at 1000 and is no new click; a new one needs a
    // released sample in between. The press at 1350 is 0.35 s after the kept one and stays. Had
    // the dropped press at 1200 restarted the wait, 1350 would be only 0.15 s later and would be
    // lost too.
    const auto points = samples({ { 900, 0.1, 0.1 }, { 1000, 0.2, 0.3, true }, { 1100, 0.2, 0.3, true },
        { 1150, 0.2, 0.3 }, { 1200, 0.4, 0.4, true }, { 1250, 0.4, 0.4 }, { 1350, 0.6, 0.6, true }, { 1400, 0.6, 0.6 },
        { 1700, 0.7, 0.7, true } });
    const QList<ClickAnnotation> annotations = annotationsFromClicks(points, 60);
    // 1.2 s is 0.2 s after the kept 1.0 s: dropped, and 1.35 s is measured from 1.0 s.
    EXPECT_EQ(times(annotations), (QList<double> { 1.0, 1.35, 1.7 }));
    ASSERT_FALSE(annotations.isEmpty());
    const ClickAnnotation &first = annotations.first();
    EXPECT_EQ(first.cx, 0.2);
    EXPECT_EQ(first.cy, 0.3);
    EXPECT_TRUE(first.label.isEmpty());
    EXPECT_EQ(first.color, model::AnnotationColor::accent);
    EXPECT_TRUE(first.enabled);
    EXPECT_FALSE(first.animationStyle || first.clickSoundEnabled);
    EXPECT_NE(annotations[0].id, annotations[1].id);

    // A run that is already pressed at the very first sample counts as a click at that sample's
    // time, though no released sample comes before it.
    EXPECT_EQ(times(annotationsFromClicks(samples({ { 40, 0.5, 0.5, true }, { 60, 0.5, 0.5, true } }), 60)),
        QList<double> { 0.04 });
    EXPECT_TRUE(annotationsFromClicks({}, 60).isEmpty());
}

TEST(InteractionTimeline, PressesAreClassedByLengthAndTravel)
{
    // Length and travel decide together. Travel of 0.1 is a swipe over 0.2 s but a tap over 0.1 s,
    // and 0.5 s is a long press even with 0.04 of travel. The end time is that of the last pressed
    // sample, not of the release 10 ms later: a run up to 2100 ends at 2.1.
    const struct {
        QList<library::CursorTelemetryPoint> points;
        Kind kind;
        double endTime;
        double endX;
    } cases[] = {
        { press(2000, 2100, 0.5, 0.5), Kind::tap, 2.1, 0.5 },
        { press(2000, 2500, 0.5, 0.5), Kind::longPress, 2.5, 0.5 },
        { press(2000, 2200, 0.2, 0.3), Kind::swipe, 2.2, 0.3 },
        { press(2000, 2100, 0.2, 0.3), Kind::tap, 2.1, 0.3 }, // too short for a swipe
        { press(2000, 2500, 0.2, 0.24), Kind::longPress, 2.5, 0.24 }, // too little travel
        { press(2000, 2300, 0.5, 0.7, false), Kind::swipe, 2.3, 0.7 }, // still pressed at the end
        { press(2000, 2000, 0.5, 0.5), Kind::tap, 2.0, 0.5 }, // a single sample
    };
    for (const auto &c : cases) {
        const QList<CursorInteraction> found = interactionsFromTelemetry(c.points, 60);
        // The assertion stops the test before `first()` is called on an empty list.
        ASSERT_EQ(found.size(), 1);
        const CursorInteraction &gesture = found.first();
        SCOPED_TRACE(testing::Message() << rawValue(c.kind).toStdString() << " to " << c.endTime);
        EXPECT_EQ(gesture.kind, c.kind);
        EXPECT_DOUBLE_EQ(gesture.startTime, 2.0);
        EXPECT_DOUBLE_EQ(gesture.endTime, c.endTime);
        EXPECT_DOUBLE_EQ(gesture.startX, c.points[1].cx);
        EXPECT_NEAR(gesture.endX, c.endX, 1e-12);
    }

    // The end point is the sample farthest from the start, the earlier one on a tie.
    const auto there = samples({ { 0, 0.5, 0.5, true }, { 100, 0.6, 0.5, true }, { 200, 0.4, 0.5, true },
        { 300, 0.55, 0.5, true }, { 400, 0.5, 0.5 }, { 500, 0.1, 0.1, true } });
    // The positions at 100 and 200 ms are both 0.1 away from 0.5, on opposite sides. Taking the
    // last pressed position instead would give 0.55, only 0.05 of travel. The final lone sample
    // has no release after it and still forms its own gesture.
    const QList<CursorInteraction> found = interactionsFromTelemetry(there, 60);
    ASSERT_EQ(found.size(), 2);
    EXPECT_NEAR(found[0].endX, 0.6, 1e-12);
    EXPECT_EQ(found[0].kind, Kind::swipe);
    EXPECT_EQ(found[1].kind, Kind::tap);
    EXPECT_DOUBLE_EQ(found[1].startTime, 0.5);
}

TEST(InteractionTimeline, SyntheticTrackGlidesFromClickToClick)
{
    // The clicks are passed latest first on purpose: the track must still visit the one at 1.0 s
    // before the one at 3.0 s.
    const auto track = syntheticCursorTrack({ click(3.0, 0.8, 0.6), click(1.0, 0.2, 0.2) }, 5);
    ASSERT_TRUE(track.has_value());
    EXPECT_EQ(track->sampleHz, 30);
    // Five seconds at 30 samples a second make 150 steps, plus the sample at 0. Index and time are
    // thus related by `index / 30`, which the lookups below rely on.
    ASSERT_EQ(track->points.size(), 151);
    EXPECT_EQ(track->points.first().t, 0);
    EXPECT_EQ(track->points.last().t, 5000);
    const auto at = [&](int index) { return track->points.at(index); };
    // Before the first click the cursor already rests at that click's position, and after the last
    // click it stays there.
    EXPECT_EQ(at(0).cx, 0.2);
    EXPECT_EQ(at(30).cx, 0.2); // 1.0 s
    EXPECT_NEAR(at(60).cx, 0.5, 1e-12); // 2.0 s: half way, eased
    EXPECT_NEAR(at(60).cy, 0.4, 1e-12);
    EXPECT_NEAR(at(90).cx, 0.8, 1e-12); // 3.0 s
    EXPECT_EQ(at(150).cy, 0.6);
    // Times are rounded to whole milliseconds: 28 / 30 s is 933.3 and becomes 933, while 32 / 30 s
    // is 1066.7 and becomes 1067.
    EXPECT_EQ(at(28).t, 933);
    EXPECT_EQ(at(32).t, 1067);
    QList<int> pressed;
    for (int i = 0; i < track->points.size(); ++i) {
        if (at(i).pressed)
            pressed.append(i);
    }
    // Each click is pressed for five samples, two on either side of its own: the click at 1.0 s is
    // index 30, so 28 to 32. The samples between the two groups stay released, which keeps them
    // two separate presses.
    EXPECT_EQ(pressed, (QList<int> { 28, 29, 30, 31, 32, 88, 89, 90, 91, 92 }));

    // At least one second; positions stay inside the frame.
    const auto shortTrack = syntheticCursorTrack({ click(0.2, 1.4, -0.3) }, 0);
    ASSERT_TRUE(shortTrack.has_value());
    EXPECT_EQ(shortTrack->points.size(), 31);
    EXPECT_EQ(shortTrack->points.first().cx, 1.0);
    EXPECT_EQ(shortTrack->points.first().cy, 0.0);
    // A click past the duration stretches the track to it.
    EXPECT_EQ(syntheticCursorTrack({ click(2.0) }, 1.5)->points.last().t, 2000);

    EXPECT_FALSE(syntheticCursorTrack({}, 5).has_value());
}

TEST(InteractionTimeline, SyntheticTrackIsInstalledIntoTheState)
{
    const auto state = makeState();
    EXPECT_FALSE(state->makeSyntheticCursorTrack({}, 5).has_value());
    EXPECT_FALSE(state->cursorTrack().has_value());
    EXPECT_FALSE(state->drawsSyntheticCursor());

    const QList<ClickAnnotation> marks { click(1.0, 0.2, 0.2), click(3.0, 0.8, 0.6) };
    state->setAnnotations(marks);
    // Making the track in memory must not change the file URL the state already holds, so it is
    // remembered for comparison.
    const std::optional<QUrl> fileBefore = state->cursorTrackURL();
    QSignalSpy status(state.get(), &EditorState::autoZoomStatusChanged);
    const auto track = state->makeSyntheticCursorTrack(marks, 5);
    ASSERT_TRUE(track.has_value());
    ASSERT_TRUE(state->cursorTrack().has_value());
    EXPECT_EQ(state->cursorTrack()->points, track->points);
    EXPECT_EQ(state->cursorTrackURL(), fileBefore);
    EXPECT_TRUE(state->drawsSyntheticCursor());
    EXPECT_EQ(state->annotations(), marks); // kept: the take had marks
    // The gestures are derived from the new track, one for each of its two pressed runs.
    EXPECT_EQ(state->cursorInteractions().size(), 2);
    EXPECT_EQ(state->autoZoomStatus(), AutoZoomStatus::noClicks());
    EXPECT_EQ(status.count(), 1);

    // Attaching a track to a take without marks derives them; zooms give a ready count.
    const auto other = makeState();
    other->setZoomRegions({ zoom(1, 2), zoom(3, 4) });
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/take/agent-cursor.json"));
    other->attachSyntheticCursorTrack(track->points, 30, file);
    EXPECT_EQ(other->cursorTrackURL(), file);
    // The derived marks sit at the first pressed sample of each run, index 28 and 88, and so come
    // 0.067 s before the clicks at 1.0 and 3.0 that the track was built from.
    EXPECT_EQ(times(other->annotations()), (QList<double> { 0.933, 2.933 }));
    EXPECT_EQ(other->autoZoomStatus(), AutoZoomStatus::ready(2));
    EXPECT_NE(other->autoZoomStatus(), AutoZoomStatus::ready(3));
}

TEST(InteractionTimeline, MarksAndGesturesMapOntoTheTimeline)
{
    const QList<model::Clip> clips { clip(10, 20), clip(30, 40, 2) };
    // The first clip's content covers 0 to 10 on the timeline and the second's 12 to 22, after its
    // 2 s gap. So 35 becomes 12 + 5 = 17, 25 falls in the cut and is dropped, and the clip ends 20
    // and 40 still map, to 10 and 22. The result keeps the order of the input rather than sorting
    // by time.
    const QList<ClickAnnotation> marks { click(35), click(25), click(10), click(20), click(40) };
    EXPECT_EQ(times(timelineAnnotations(marks, clips)), (QList<double> { 17, 0, 10, 22 }));
    // Without clips there is nothing to map through, and the list comes back unchanged, ids
    // included.
    EXPECT_EQ(timelineAnnotations(marks, {}), marks);

    // A source time inside two clips goes to the first of them.
    EXPECT_EQ(times(timelineAnnotations({ click(12) }, { clip(10, 20), clip(10, 20) })), QList<double> { 2 });

    const QList<CursorInteraction> gestures { interaction(Kind::tap, 12, 13),
        interaction(Kind::swipe, 18, 25), // ends in the cut: its own length
        interaction(Kind::tap, 19.99, 25), // its own length is kept too
        interaction(Kind::longPress, 25, 32), // starts in the cut: left out
        interaction(Kind::tap, 33, 33), // zero length: at least 0.01 s
        interaction(Kind::tap, 15, 14) }; // inverted, its end mapped
    const QList<CursorInteraction> mapped = timelineCursorInteractions(gestures, clips);
    ASSERT_EQ(mapped.size(), 5);
    EXPECT_DOUBLE_EQ(mapped[0].startTime, 2);
    EXPECT_DOUBLE_EQ(mapped[0].endTime, 3);
    EXPECT_DOUBLE_EQ(mapped[1].startTime, 8);
    // The start 18 maps to 8. The end 25 has no place on the timeline, so the source length of 7 s
    // is added to the mapped start.
    EXPECT_DOUBLE_EQ(mapped[1].endTime, 15);
    EXPECT_EQ(mapped[1].kind, Kind::swipe);
    EXPECT_NEAR(mapped[2].endTime, 9.99 + 5.01, 1e-9);
    EXPECT_DOUBLE_EQ(mapped[3].startTime, 15);
    EXPECT_DOUBLE_EQ(mapped[3].endTime, 15.01);
    EXPECT_DOUBLE_EQ(mapped[4].startTime, 5);
    // The start 15 maps to 5 and the end 14 to 4, which lies before it, so the end is raised to
    // 0.01 s after the start.
    EXPECT_DOUBLE_EQ(mapped[4].endTime, 5.01);
    EXPECT_EQ(timelineCursorInteractions(gestures, {}), gestures);

    // A short gesture whose end is cut away lasts at least 0.05 s.
    const QList<CursorInteraction> brief
        = timelineCursorInteractions({ interaction(Kind::tap, 19.99, 20.01) }, { clip(10, 20) });
    ASSERT_EQ(brief.size(), 1);
    // The source length is only 0.02 s, and 20.01 lies outside the clip, so the larger minimum
    // applies instead of the 0.01 s used when both ends map.
    EXPECT_NEAR(brief[0].endTime - brief[0].startTime, 0.05, 1e-9);

    const auto state = makeState();
    state->setAnnotations(marks);
    state->setCursorInteractions(gestures);
    state->setClips(clips);
    EXPECT_EQ(times(state->timelineAnnotations()), (QList<double> { 17, 0, 10, 22 }));
    EXPECT_EQ(state->timelineCursorInteractions().size(), 5);
    EXPECT_EQ(state->annotations(), marks); // the stored lists stay in source time
}

TEST(InteractionTimeline, NearestClickWithinTheTolerance)
{
    const QList<ClickAnnotation> marks { click(4.0), click(4.5), click(9) };
    const struct {
        double t;
        double tolerance;
        std::optional<int> index;
    } cases[] = {
        { 4.25, 0.5, 0 }, // equal distance: the earlier
        { 4.3, 0.5, 1 },
        { 5.1, 0.5, std::nullopt },
        { 5.0, 0.5, 1 }, // the tolerance is inclusive
        { 8.0, 2.0, 2 },
        { 4.0, 0, 0 },
    };
    for (const auto &c : cases) {
        const std::optional<ClickAnnotation> found = annotationNear(marks, c.t, c.tolerance);
        // Both sides must agree on whether there is a result, so the index below is only
        // dereferenced when it is set.
        ASSERT_EQ(found.has_value(), c.index.has_value()) << c.t;
        if (found) {
            EXPECT_EQ(found->id, marks.at(*c.index).id) << c.t;
        }
    }
    const auto state = makeState();
    state->setAnnotations(marks);
    EXPECT_EQ(state->annotationNear(4.25, 0.5)->id, marks[0].id);
}
