// Removing a span of the timeline from every lane, and deleting a screen clip with
// every other lane kept in step with the picture.
#include "EditorTestSupport.h"

#include "model/AudioClip.h"
#include "model/CaptionSegment.h"
#include "model/ClipComposition.h"
#include "model/CursorStyleOverride.h"
#include "model/SpeedRamp.h"
#include "model/VideoOverlayClip.h"

#include <QSignalSpy>

#include <optional>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

using Range = std::pair<double, double>;

// Every row of the item table, for the span 2...3.
struct RangeCase {
    const char *name;
    Range item;
    std::optional<Range> result; // nothing: removed
};

// Times up to 2 stay, times from 3 on move back by 1, and times between fall to 2. An item from
// 2.5 to 4 therefore becomes 2 to 3, and one from 1 to 5 becomes 1 to 4. An item lying wholly
// within the span would end up with no length and is removed.
const RangeCase kRangeCases[] = {
    { "ends before the span", { 0, 1 }, Range { 0, 1 } },
    { "ends at the span start", { 0, 2 }, Range { 0, 2 } },
    { "starts at the span end", { 3, 4 }, Range { 2, 3 } },
    { "starts after the span", { 5, 6.5 }, Range { 4, 5.5 } },
    { "is the span", { 2, 3 }, std::nullopt },
    { "lies inside", { 2.2, 2.8 }, std::nullopt },
    { "has no length inside", { 2.5, 2.5 }, std::nullopt },
    { "ends inside", { 0, 2.5 }, Range { 0, 2 } },
    { "starts inside", { 2.5, 4 }, Range { 2, 3 } },
    { "covers the span", { 1, 5 }, Range { 1, 4 } },
};

// A lane placed by start and end, read and written as pairs.
struct RangeLane {
    const char *name;
    // Replaces the whole lane with one item for each pair. Together with get, it lets the same
    // table run against lanes whose items have different types.
    std::function<void(EditorState &, const QList<Range> &)> set;
    std::function<QList<Range>(const EditorState &)> get;
};

// The two fields come as member pointers because their names differ between lanes: start and end
// for zooms, startTime and endTime for cursor looks.
template <typename Item> QList<Range> rangesOf(const QList<Item> &items, double Item::*start, double Item::*end)
{
    QList<Range> out;
    for (const Item &item : items)
        out.append({ item.*start, item.*end });
    return out;
}

// An entry added here is run through every row of kRangeCases. A lane with a shortest length needs
// care: the shortest result in the table is 1 s, well above the limit for ramps.
const RangeLane kRangeLanes[] = {
    { "zooms",
        [](EditorState &s, const QList<Range> &r) {
            QList<ZoomRegion> items;
            for (const Range &range : r)
                items.append(zoom(range.first, range.second));
            s.setZoomRegions(items);
        },
        [](const EditorState &s) { return rangesOf(s.zoomRegions(), &ZoomRegion::start, &ZoomRegion::end); } },
    { "mutes",
        [](EditorState &s, const QList<Range> &r) {
            QList<model::MuteRegion> items;
            for (const Range &range : r)
                items.append({ QUuid::createUuid(), range.first, range.second });
            s.setMuteRegions(items);
        },
        [](const EditorState &s) {
            return rangesOf(s.muteRegions(), &model::MuteRegion::start, &model::MuteRegion::end);
        } },
    { "cuts",
        [](EditorState &s, const QList<Range> &r) {
            QList<model::CutRegion> items;
            for (const Range &range : r)
                items.append({ QUuid::createUuid(), range.first, range.second });
            s.setCutRegions(items);
        },
        [](const EditorState &s) {
            return rangesOf(s.cutRegions(), &model::CutRegion::start, &model::CutRegion::end);
        } },
    { "captions",
        [](EditorState &s, const QList<Range> &r) {
            QList<model::CaptionSegment> items;
            for (const Range &range : r)
                items.append({ QUuid::createUuid(), range.first, range.second, QStringLiteral("text"),
                    { { range.first, range.second, QStringLiteral("text") } } });
            s.setCaptions(items);
        },
        [](const EditorState &s) {
            // The words move with their caption.
            for (const model::CaptionSegment &c : s.captions()) {
                // The check sits in the getter, so it runs on the captions after the ripple in
                // each case. A word left at its old time would fail here even when the range of
                // its caption is right.
                EXPECT_EQ(c.words.size(), 1);
                // EXPECT_EQ does not stop the test, so an empty list must be kept away from
                // first().
                if (!c.words.isEmpty()) {
                    EXPECT_EQ(c.words.first().start, c.start);
                    EXPECT_EQ(c.words.first().end, c.end);
                }
            }
            return rangesOf(s.captions(), &model::CaptionSegment::start, &model::CaptionSegment::end);
        } },
    { "cursor looks",
        [](EditorState &s, const QList<Range> &r) {
            QList<model::CursorStyleOverride> items;
            for (const Range &range : r)
                items.append(model::CursorStyleOverride::make(QUuid::createUuid(), range.first, range.second,
                    model::CursorVisualStyle::icon, QStringLiteral("scope"), std::nullopt));
            s.setCursorStyleOverrides(items);
        },
        [](const EditorState &s) {
            return rangesOf(
                s.cursorStyleOverrides(), &model::CursorStyleOverride::startTime, &model::CursorStyleOverride::endTime);
        } },
    { "speed ramps",
        [](EditorState &s, const QList<Range> &r) {
            QList<model::SpeedRamp> items;
            for (const Range &range : r)
                items.append({ QUuid::createUuid(), range.first, range.second, 2 });
            s.setSpeedRamps(items);
        },
        [](const EditorState &s) {
            return rangesOf(s.speedRamps(), &model::SpeedRamp::start, &model::SpeedRamp::end);
        } },
};

// One piece of a lane clip after the ripple: start, duration, source start, and
// whether it keeps the clip's id.
struct Piece {
    double start;
    double duration;
    double sourceStart;
    bool sameID;
};

// A clip placed on the timeline and the pieces it should leave. What is cut off the front has to
// be added to sourceStart: a clip at 2.5 lasting 2 s loses its first 0.5 s, which gives start 2,
// duration 1.5 and source start 0.5.
struct MediaCase {
    const char *name;
    double start;
    double duration;
    double sourceStart;
    // In timeline order, and empty when the clip goes. A clip from 1 to 5 leaves 1 s before the
    // span and 2 s after it, the latter from source time 3 - 1 = 2. Pieces under 0.05 s are
    // dropped: a clip from 1.98 to 3.48 loses the 0.02 s in front and keeps 0.48 s from source
    // time 1.02. The piece after a covered span has a new id even when it is the only one left.
    QList<Piece> pieces;
};

// Media that plays timed content, for the span 2...3: the content at every remaining
// timeline time is the content it showed there before the span was removed.
const MediaCase kMediaCases[] = {
    { "ends before the span", 0, 1, 0.5, { { 0, 1, 0.5, true } } },
    { "ends at the span start", 0, 2, 0, { { 0, 2, 0, true } } },
    { "starts at the span end", 3, 1, 0.5, { { 2, 1, 0.5, true } } },
    { "is the span", 2, 1, 0, {} },
    { "lies inside", 2.2, 0.5, 0, {} },
    { "ends inside", 1, 1.5, 0.25, { { 1, 1, 0.25, true } } },
    { "starts inside", 2.5, 2, 0, { { 2, 1.5, 0.5, true } } },
    { "starts at the span start", 2, 2, 1, { { 2, 1, 2, true } } },
    { "covers the span: two pieces", 1, 4, 0, { { 1, 1, 0, true }, { 2, 2, 2, false } } },
    { "ends inside leaving under 0.05 s", 1.97, 0.5, 0, {} },
    { "starts inside leaving under 0.05 s", 2.5, 0.52, 0, {} },
    { "covers the span, the part before under 0.05 s", 1.98, 1.5, 0, { { 2, 0.48, 1.02, false } } },
    { "covers the span, the part after under 0.05 s", 1, 2.02, 0, { { 1, 1, 0, true } } },
};

// Serves voice clips and video overlays alike, since both have the same names for the fields
// compared here.
template <typename Item> void expectPieces(const MediaCase &c, const Item &original, const QList<Item> &items)
{
    // A failed ASSERT_EQ leaves only this function, not the calling test. It is needed before the
    // loop, which reads c.pieces at the index of each item.
    ASSERT_EQ(items.size(), c.pieces.size()) << c.name;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Piece &p = c.pieces.at(i);
        // Sums such as 1.98 + 1.5 - 3 are not exact in binary, hence the small tolerance on times.
        EXPECT_NEAR(items.at(i).startTime, p.start, 1e-9) << c.name << " piece " << i;
        EXPECT_NEAR(items.at(i).duration, p.duration, 1e-9) << c.name << " piece " << i;
        EXPECT_NEAR(items.at(i).sourceStart, p.sourceStart, 1e-9) << c.name << " piece " << i;
        EXPECT_EQ(items.at(i).id == original.id, p.sameID) << c.name << " piece " << i;
        EXPECT_EQ(items.at(i).url, original.url) << c.name << " piece " << i;
    }
}

// The screen clip, the duration and the out-point all agree on the length. The clip matters
// because rippleDelete works out the new duration from the screen lane.
std::unique_ptr<EditorState> stateWithTimeline(double length)
{
    auto state = makeState();
    state->setClips({ clip(0, length) });
    state->setDuration(length);
    state->setTrimEnd(length);
    return state;
}

} // namespace

TEST(RippleDelete, EveryRangeLaneFollowsTheItemTable)
{
    for (const RangeLane &lane : kRangeLanes) {
        for (const RangeCase &c : kRangeCases) {
            // A new state for each pairing of lane and row, so that no result depends on the row
            // before it.
            const auto state = stateWithTimeline(10);
            lane.set(*state, { c.item });
            // The tables hold results for exactly this span; another one would need new expected
            // values.
            state->rippleDelete(2, 3);
            const QList<Range> after = lane.get(*state);
            if (!c.result) {
                EXPECT_TRUE(after.isEmpty()) << lane.name << ": " << c.name;
                // No item is left to compare, so the checks below would have nothing to read.
                continue;
            }
            // Ramps the span shortens below 0.3 s go; none in this table does.
            ASSERT_EQ(after.size(), 1) << lane.name << ": " << c.name;
            EXPECT_NEAR(after.first().first, c.result->first, 1e-9) << lane.name << ": " << c.name;
            EXPECT_NEAR(after.first().second, c.result->second, 1e-9) << lane.name << ": " << c.name;
        }
    }
}

TEST(RippleDelete, ARampLeftUnderTheShortestRampGoes)
{
    const auto state = stateWithTimeline(10);
    const model::SpeedRamp cutShort { QUuid::createUuid(), 1.8, 2.5, 2 }; // 0.2 s left
    const model::SpeedRamp alreadyShort { QUuid::createUuid(), 5, 5.2, 2 }; // not shortened: stays
    const model::SpeedRamp kept { QUuid::createUuid(), 1.5, 2.5, 2 }; // 0.5 s left
    state->setSpeedRamps({ cutShort, alreadyShort, kept });
    state->rippleDelete(2, 3);
    ASSERT_EQ(state->speedRamps().size(), 2);
    // The ramps left keep the order in which they were set, not the order of their times: the one
    // now at 4 s comes before the one at 1.5 s. It is only 0.2 s long, as short as what was left
    // of cutShort, but the limit applies only to ramps the span has shortened.
    EXPECT_EQ(state->speedRamps().at(0).id, alreadyShort.id);
    EXPECT_NEAR(state->speedRamps().at(0).start, 4, 1e-9);
    EXPECT_EQ(state->speedRamps().at(1).id, kept.id);
    EXPECT_EQ(state->speedRamps().at(1).end, 2);
}

TEST(RippleDelete, MediaClipsKeepPlayingTheContentTheyShowed)
{
    for (const MediaCase &c : kMediaCases) {
        const auto state = stateWithTimeline(10);
        const model::AudioClip v = voiceClip(c.start, c.duration, c.sourceStart);
        // Has the same numbers as the voice clip, so both lanes are held to one table.
        const model::VideoOverlayClip o = overlayClip(c.start, c.duration, c.sourceStart);
        // Stands behind the tested clip in the list and moves from 8 to 7. Since it must still be
        // last, a second piece appended to the end of the lane would be noticed.
        const model::AudioClip follower = voiceClip(8, 1, 0, QStringLiteral("music.m4a"));
        state->setVoiceClips({ v, follower });
        state->setVideoOverlays({ o });
        state->rippleDelete(2, 3);

        QList<model::AudioClip> voices = state->voiceClips();
        // takeLast needs a list that is not empty. It also removes the follower, leaving only the
        // pieces of the tested clip to compare.
        ASSERT_FALSE(voices.isEmpty()) << c.name;
        EXPECT_EQ(voices.takeLast().startTime, 7) << c.name; // the pieces stay where the clip was
        expectPieces(c, v, voices);
        expectPieces(c, o, state->videoOverlays());
    }
}

TEST(RippleDelete, StillPicturesFollowTheSpanRule)
{
    const auto state = stateWithTimeline(10);
    // Covers the span from 1 to 5. A still shows the same picture throughout, so it is shortened
    // to 3 s in one piece instead of being split.
    const model::VideoOverlayClip logo = overlayClip(1, 4, 0.5, model::VideoOverlayClip::MediaKind::logo);
    // Starts inside the span and becomes 2 to 3. Its source start stays 0, where a timed clip
    // would have moved on by the 0.5 s cut off its front.
    const model::VideoOverlayClip image = overlayClip(2.5, 1.5, 0, model::VideoOverlayClip::MediaKind::image);
    // Fills the span exactly and is therefore removed, as in the other lanes.
    const model::VideoOverlayClip inside = overlayClip(2, 1, 0, model::VideoOverlayClip::MediaKind::image);
    state->setVideoOverlays({ logo, image, inside });
    state->rippleDelete(2, 3);
    const QList<model::VideoOverlayClip> overlays = state->videoOverlays();
    ASSERT_EQ(overlays.size(), 2);
    EXPECT_EQ(overlays.at(0).id, logo.id);
    EXPECT_EQ(overlays.at(0).startTime, 1);
    EXPECT_EQ(overlays.at(0).duration, 3);
    EXPECT_EQ(overlays.at(0).sourceStart, 0.5);
    EXPECT_EQ(overlays.at(1).startTime, 2);
    EXPECT_EQ(overlays.at(1).duration, 1);
    EXPECT_EQ(overlays.at(1).sourceStart, 0);
}

TEST(RippleDelete, TrimsPlayheadAndDurationFollow)
{
    struct Case {
        const char *name;
        double currentTime;
        double trimStart;
        double trimEnd;
        double expectedTime;
        double expectedTrimStart;
        double expectedTrimEnd;
    };
    // The screen lane is already 9 s long (10 s less the span).
    const Case cases[] = {
        { "before the span", 1, 0.5, 8, 1, 0.5, 7 },
        { "inside the span", 2.5, 2.5, 10, 2, 2, 9 },
        { "after the span", 6, 4, 9.5, 5, 3, 8.5 },
        { "an out-point past the new end", 6, 0, 12, 5, 0, 9 },
    };
    for (const Case &c : cases) {
        const auto state = makeState();
        // The lane is set to its shortened length beforehand because rippleDelete leaves the
        // screen clips alone. The duration is still 10 here and has to become 9.
        state->setClips({ clip(0, 9) });
        state->setDuration(10);
        state->setCurrentTime(c.currentTime);
        state->setTrimStart(c.trimStart);
        state->setTrimEnd(c.trimEnd);
        state->rippleDelete(2, 3);
        EXPECT_EQ(state->currentTime(), c.expectedTime) << c.name;
        EXPECT_EQ(state->trimStart(), c.expectedTrimStart) << c.name;
        // In the last row, 12 less the span is 11, which is still past the new length, so the
        // out-point is expected at 9.
        EXPECT_EQ(state->trimEnd(), c.expectedTrimEnd) << c.name;
        EXPECT_EQ(state->duration(), 9) << c.name;
    }

    // Without screen clips the duration stays the media's.
    const auto state = makeState();
    state->setDuration(10);
    state->setTrimEnd(10);
    state->rippleDelete(2, 3);
    EXPECT_EQ(state->duration(), 10);
    // The out-point moves back by the span even though the duration does not, so the two no longer
    // agree.
    EXPECT_EQ(state->trimEnd(), 9);
}

TEST(RippleDelete, AnEmptyOrInvertedSpanChangesNothing)
{
    // The inverted span has a length of -1; shifting by it would move later items further back in
    // time order instead of closing a gap, so it has to be refused before any lane is touched.
    for (const Range &span : { Range { 3, 3 }, Range { 3, 2 } }) {
        const auto state = stateWithTimeline(10);
        state->setClips({ clip(0, 4) }); // the duration would change if it were recomputed
        state->setZoomRegions({ zoom(3, 5) });
        state->setCurrentTime(4);
        const EditorSnapshot before = state->captureSnapshot();
        // The spies are made after the setters have run, so they count only signals sent by
        // rippleDelete.
        QSignalSpy duration(state.get(), &EditorState::durationChanged);
        QSignalSpy zooms(state.get(), &EditorState::zoomRegionsChanged);
        state->rippleDelete(span.first, span.second);
        EXPECT_EQ(state->captureSnapshot(), before);
        EXPECT_EQ(state->duration(), 10);
        EXPECT_EQ(state->currentTime(), 4);
        EXPECT_EQ(duration.count() + zooms.count(), 0);
    }
}

TEST(RippleDelete, EachChangedLaneIsWrittenOnceAndUnchangedOnesNotAtAll)
{
    const auto state = stateWithTimeline(10);
    // Both mutes lie after the span and move, yet one signal is expected: the lane is written as a
    // whole, not item by item.
    state->setMuteRegions({ { QUuid::createUuid(), 4, 5 }, { QUuid::createUuid(), 6, 7 } });
    // Ends before the span, so nothing in this lane changes and no signal may be sent.
    state->setZoomRegions({ zoom(0, 1) });
    QSignalSpy mutes(state.get(), &EditorState::muteRegionsChanged);
    QSignalSpy zooms(state.get(), &EditorState::zoomRegionsChanged);
    state->rippleDelete(2, 3);
    EXPECT_EQ(mutes.count(), 1);
    EXPECT_EQ(zooms.count(), 0);
}

// A take as it opens: three screen clips of one recording, its microphone clip and
// face camera over the whole take. Deleting the middle clip keeps every lane showing
// what it showed at the same content.
TEST(RippleDelete, DeletingTheMiddleClipKeepsScreenMicAndCameraInStep)
{
    const auto state = makeState();
    const model::Clip first = clip(0, 4);
    const model::Clip middle = clip(4, 8);
    const model::Clip last = clip(8, 12);
    state->setClips({ first, middle, last });
    state->setDuration(12);
    state->setTrimEnd(12);
    // The microphone and camera are single clips across all three screen clips, so deleting the
    // middle one has to split each: 0 to 4 from source time 0, and 4 to 8 from source time 8.
    const model::AudioClip mic = voiceClip(0, 12, 0);
    const model::VideoOverlayClip camera = overlayClip(0, 12, 0);
    state->setVoiceClips({ mic });
    state->setVideoOverlays({ camera });
    // The first caption lies within the deleted 4 to 8 and goes; the second moves back by 4 s,
    // from 9 to 5.
    state->setCaptions({ { QUuid::createUuid(), 5, 6, QStringLiteral("gone"), {} },
        { QUuid::createUuid(), 9, 10, QStringLiteral("kept"), {} } });
    state->setCutRegions({ { QUuid::createUuid(), 9.5, 9.7 } });

    // Source time a lane shows at a timeline time.
    const auto laneSource = [](const auto &items, double t) -> std::optional<double> {
        for (const auto &item : items) {
            // The end is excluded, so at the joint of two pieces, such as t = 4, only the later
            // one matches.
            if (item.startTime <= t && t < item.startTime + item.duration)
                return t - item.startTime + item.sourceStart;
        }
        // An empty result equals no source time, so a gap in the lane makes the comparison below
        // fail.
        return std::nullopt;
    };

    const EditorSnapshot before = state->captureSnapshot();
    ASSERT_TRUE(state->deleteClip(middle.id));
    const EditorSnapshot after = state->captureSnapshot();

    // Two times within the first clip and three in what was the last. At 4.5 the screen shows
    // source time 8.5, and the second piece of the microphone gives the same: 4.5 - 4 + 8.
    for (const double t : { 0.5, 3.5, 4.5, 6.0, 7.9 }) {
        const std::optional<model::ClipMapping> screen = model::clipMapping(state->clips(), t);
        ASSERT_TRUE(screen) << t;
        EXPECT_EQ(laneSource(state->voiceClips(), t), screen->sourceTime) << "mic at " << t;
        EXPECT_EQ(laneSource(state->videoOverlays(), t), screen->sourceTime) << "camera at " << t;
    }
    EXPECT_EQ(state->duration(), 8);
    EXPECT_EQ(state->trimEnd(), 8);
    ASSERT_EQ(state->captions().size(), 1);
    EXPECT_EQ(state->captions().first().start, 5);
    EXPECT_EQ(state->cutRegions().first().start, 5.5);

    // A single undo has to bring back the screen clip together with every lane the ripple changed,
    // so the whole deletion must be one step.
    state->undo();
    EXPECT_EQ(state->captureSnapshot(), before);
    EXPECT_EQ(state->captions().size(), 2);
    state->redo();
    EXPECT_EQ(state->captureSnapshot(), after);
}
