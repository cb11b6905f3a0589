// The lane edits of the editor: screen clips, overlay and voice clips, filler-word
// mutes and the selection commands.
#include "EditorTestSupport.h"

#include "model/AudioClip.h"
#include "model/CaptionSegment.h"
#include "model/VideoOverlayClip.h"

#include <QMetaProperty>
#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <vector>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

// `volume` is set after building because the shared builder leaves it at the model's default; the
// mute test passes its own values.
model::AudioClip voice(double start, double duration, double sourceStart = 0, float volume = 1)
{
    model::AudioClip clip = voiceClip(start, duration, sourceStart);
    clip.volume = volume;
    return clip;
}

model::VideoOverlayClip overlay(double start, double duration, int lane = 0)
{
    return overlayClip(start, duration, 0, model::VideoOverlayClip::MediaKind::video, lane);
}

model::CaptionWord word(double start, double end, const char *text)
{
    return { start, end, QString::fromUtf8(text) };
}

model::CaptionSegment caption(double start, double end, const char *text, QList<model::CaptionWord> words = {})
{
    return { QUuid::createUuid(), start, end, QString::fromUtf8(text), words };
}

// Counts every announcement of the state's published properties and its
// group signal.
class Announcements {
public:
    // Create this after the state is set up, since a spy counts only what is emitted from then on.
    // Starting at `propertyOffset()` leaves out the properties inherited from the base class.
    // Properties that share one notify signal get a spy each, so one emission may be counted more
    // than once; the count is meant for comparison with zero.
    explicit Announcements(const EditorState &state)
    {
        const QMetaObject *meta = state.metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.hasNotifySignal())
                m_spies.push_back(std::make_unique<QSignalSpy>(&state, property.notifySignal()));
        }
        m_spies.push_back(std::make_unique<QSignalSpy>(&state, &EditorState::watchedSettingChanged));
    }
    int count() const
    {
        int total = 0;
        for (const auto &spy : m_spies)
            total += static_cast<int>(spy->count());
        return total;
    }

private:
    // `QSignalSpy` is a `QObject` and can be neither copied nor moved, so the vector holds
    // pointers.
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

// Takes any iterable whose items have an `id`, which lets overlay and voice lists be compared by
// order alone.
QList<QUuid> ids(const auto &items)
{
    QList<QUuid> out;
    for (const auto &item : items)
        out.append(item.id);
    return out;
}

} // namespace

// --- Screen clips ----------------------------------------------------------------------------

TEST(LaneEditingScreenClips, SplitKeepsTheFirstPieceAndSelectsTheSecond)
{
    // The single clip's slot starts at 0, so the given time is also the distance into the slot.
    // The source point is that distance minus the gap plus the source start: with a gap of 2 a
    // split at 3 falls on source 1, and with a source start of 3 a split at 5 falls on 8. The
    // stored gap of -1 takes part in this as it is, giving 4 + 1 = 5, although the first piece is
    // then written back with 0.
    struct Case {
        const char *name;
        model::Clip clip;
        double time;
        bool splits;
        double splitSource = 0;
        double firstHeadOffset = 0;
    };
    const Case cases[] = {
        { "too close to the start", clip(0, 10), 0.05, false },
        { "too close to the end", clip(0, 10), 9.95, false },
        { "in the middle", clip(0, 10), 5, true, 5, 0 },
        { "after a gap", clip(0, 10, 2), 3, true, 1, 2 },
        { "inside the gap", clip(0, 10, 2), 1, false },
        { "a negative stored gap reads 0 on the first piece", clip(0, 10, -1), 4, true, 5, 0 },
        { "a source start inside the source", clip(3, 13), 5, true, 8, 0 },
        { "a time that is not a number", clip(0, 10), std::nan(""), false },
    };
    for (const Case &c : cases) {
        const auto state = makeState();
        state->setClips({ c.clip });
        EXPECT_EQ(state->splitClip(c.clip.id, c.time), c.splits) << c.name;
        if (!c.splits) {
            // A refused split must leave no trace: the clip is unchanged and no undo step is
            // recorded, so undo never appears to do nothing.
            EXPECT_EQ(state->clips(), QList<model::Clip> { c.clip }) << c.name;
            EXPECT_FALSE(state->canUndo()) << c.name;
            continue;
        }
        ASSERT_EQ(state->clips().size(), 2) << c.name;
        const model::Clip first = state->clips().at(0);
        const model::Clip second = state->clips().at(1);
        // The first piece keeps the id, so references to the old clip still find its beginning.
        // The second gets a new id and no gap, which puts the two pieces directly next to each
        // other on the timeline.
        EXPECT_EQ(first.id, c.clip.id) << c.name;
        EXPECT_EQ(first.sourceStart, c.clip.sourceStart) << c.name;
        EXPECT_DOUBLE_EQ(first.sourceEnd, c.splitSource) << c.name;
        EXPECT_EQ(first.headOffset, c.firstHeadOffset) << c.name;
        EXPECT_NE(second.id, c.clip.id) << c.name;
        EXPECT_DOUBLE_EQ(second.sourceStart, c.splitSource) << c.name;
        EXPECT_EQ(second.sourceEnd, c.clip.sourceEnd) << c.name;
        EXPECT_EQ(second.headOffset, 0) << c.name;
        EXPECT_EQ(second.sourceFile, c.clip.sourceFile) << c.name;
        EXPECT_EQ(state->selectedScreenClipID(), second.id) << c.name;
        EXPECT_EQ(state->undoStack().size(), 1) << c.name;
    }
}

TEST(LaneEditingScreenClips, SplitAtThePlayheadFindsTheClipUnderIt)
{
    const auto state = makeState();
    const model::Clip a = clip(0, 4);
    // The slot of `b` runs from 4 to 9 and its first second is the gap. That is why 4.5 finds no
    // content to split, while 6 is one second into the content and cuts at source 1.
    const model::Clip b = clip(0, 4, 1); // content 5...9
    state->setClips({ a, b });
    EXPECT_FALSE(state->splitClipAtPlayhead(4.5)); // in the gap
    EXPECT_TRUE(state->splitClipAtPlayhead(6));
    ASSERT_EQ(state->clips().size(), 3);
    EXPECT_EQ(state->clips().at(1).id, b.id);
    EXPECT_EQ(state->clips().at(1).sourceEnd, 1);
    EXPECT_EQ(state->clips().at(2).sourceStart, 1);
}

TEST(LaneEditingScreenClips, ReorderMovesToTheInsertionPosition)
{
    struct Case {
        qsizetype from;
        qsizetype to;
        const char *order; // of clips "abc" afterwards
        bool undoStep;
    };
    // `to` is an insertion position counted before the clip is taken out. Moving clip 0 to 2 puts
    // it between the second and the third, giving "bac", and 3 puts it at the end. A `from`
    // outside the list is ignored, whereas a `to` outside is clamped. Moves that leave the order
    // as it was record no undo step.
    const Case cases[] = {
        { 0, 2, "bac", true }, { 0, 3, "bca", true }, { 0, 7, "bca", true }, // beyond the count: to the end
        { 2, 0, "cab", true }, { 1, 1, "abc", false }, { -1, 0, "abc", false }, { 3, 0, "abc", false },
        { 0, -4, "abc", false }, // clamped to 0, where it is
    };
    for (const Case &c : cases) {
        const auto state = makeState();
        const QList<model::Clip> abc { clip(0, 1), clip(1, 2), clip(2, 3) };
        state->setClips(abc);
        state->reorderClip(c.from, c.to);
        QString order;
        // `indexOf` compares whole clips, so a clip that was altered by the move would not be
        // found, would give -1 and would show up as a character before 'a'.
        for (const model::Clip &moved : state->clips())
            order += QLatin1Char(static_cast<char>('a' + abc.indexOf(moved)));
        EXPECT_EQ(order, QString::fromLatin1(c.order)) << c.from << " to " << c.to;
        EXPECT_EQ(state->canUndo(), c.undoStep) << c.from << " to " << c.to;
        EXPECT_FALSE(state->selectedScreenClipID().has_value());
    }
}

TEST(LaneEditingScreenClips, DeleteNeverTakesTheLastClipAndClosesTheSlot)
{
    const auto state = makeState();
    const model::Clip only = clip(0, 10);
    state->setClips({ only });
    // The timeline must keep at least one screen clip, so the deletion is refused before an undo
    // step is recorded.
    EXPECT_FALSE(state->deleteClip(only.id));
    EXPECT_FALSE(state->canUndo());

    // Two clips, each a 1 s gap and 4 s of content: the second's slot is 5...10.
    const model::Clip a = clip(0, 4, 1);
    const model::Clip b = clip(4, 8, 1);
    state->setClips({ a, b });
    state->setDuration(10);
    state->setTrimEnd(10);
    state->setCurrentTime(12);
    // With the slot 5 to 10 removed, the first region is cut back from 6 to 5 and the second,
    // which lies wholly inside the slot, disappears.
    state->setMuteRegions({ { QUuid::createUuid(), 0, 6 }, { QUuid::createUuid(), 6, 7 } });
    state->selectScreenClip(b.id);
    EXPECT_FALSE(state->deleteClip(QUuid::createUuid()));
    EXPECT_TRUE(state->deleteClip(b.id));
    EXPECT_EQ(state->clips(), QList<model::Clip> { a });
    ASSERT_EQ(state->muteRegions().size(), 1);
    EXPECT_EQ(state->muteRegions().first().end, 5);
    EXPECT_EQ(state->duration(), 5);
    EXPECT_EQ(state->trimEnd(), 5);
    // The removed slot is 5 s long, hence 12 - 5 = 7. The timeline now ends at 5, and the playhead
    // is held 0.05 s before that end.
    EXPECT_DOUBLE_EQ(state->currentTime(), 4.95); // 12 shifts to 7, past the new end
    EXPECT_FALSE(state->selectedScreenClipID().has_value());
    // The failed call with an unknown id adds nothing to the stack; only the real deletion does.
    EXPECT_EQ(state->undoStack().size(), 1);
}

TEST(LaneEditingScreenClips, TrimsHoldTheShortestPieceAndSelectTheClip)
{
    const auto state = makeState();
    const model::Clip c = clip(2, 10, 1);
    state->setClips({ c });

    // This would leave 0.04 s of content. The whole edit is refused, and a refused trim does not
    // select the clip either.
    state->trimClipStart(c.id, 10 - 0.04);
    EXPECT_EQ(state->clips().first().sourceStart, 2);
    EXPECT_FALSE(state->selectedScreenClipID().has_value());
    state->trimClipStart(c.id, -1);
    EXPECT_EQ(state->clips().first().sourceStart, 0);
    // Without a third argument the gap stays as it was. The source start is clamped to 0 here, and
    // a negative gap passed below is clamped in the same way.
    EXPECT_EQ(state->clips().first().headOffset, 1);
    EXPECT_EQ(state->selectedScreenClipID(), c.id);
    state->trimClipStart(c.id, 1, -3);
    EXPECT_EQ(state->clips().first().sourceStart, 1);
    EXPECT_EQ(state->clips().first().headOffset, 0);

    // The source start is 1 by now, so an end of 1.04 would again leave only 0.04 s.
    state->trimClipEnd(c.id, 1.04);
    EXPECT_EQ(state->clips().first().sourceEnd, 10);
    state->trimClipEnd(c.id, 50); // past the source: stored as given
    EXPECT_EQ(state->clips().first().sourceEnd, 50);

    // The trims above selected the clip. Clearing that first shows that setting the gap does not
    // select.
    state->clearSelection();
    state->setClipHeadOffset(c.id, -2);
    EXPECT_EQ(state->clips().first().headOffset, 0);
    state->setClipHeadOffset(c.id, 2.5);
    EXPECT_EQ(state->clips().first().headOffset, 2.5);
    EXPECT_FALSE(state->selectedScreenClipID().has_value());
    EXPECT_FALSE(state->canUndo()); // live edits record no step
}

TEST(LaneEditingScreenClips, TimelineDurationIgnoresTheMediaOnceThereAreClips)
{
    const auto state = makeState();
    state->setDuration(30);
    EXPECT_EQ(state->timelineDuration(), 30);
    // Gap and content of all clips add up: 1 + 4 + 2 = 7, although the media is 30 s long.
    state->setClips({ clip(0, 4, 1), clip(0, 2) });
    EXPECT_EQ(state->timelineDuration(), 7);
}

// --- Overlay and voice clips -----------------------------------------------------------------

TEST(LaneEditingVoiceClips, SplitBoundariesAndPieces)
{
    const auto state = makeState();
    const model::AudioClip later = voice(20, 2);
    const model::AudioClip c = voice(10, 4, 1);
    // The later clip is put first on purpose. Setting the list keeps whatever order it is given,
    // so the sorted result below must come from the split.
    state->setVoiceClips({ later, c });
    // The split point needs more than 0.05 s on either side: 10.05 is refused and 10.06 accepted,
    // and 13.95 leaves just 0.05 s before the end at 14. `canSplitVoiceClip` and `splitVoiceClip`
    // must agree on this.
    EXPECT_FALSE(state->canSplitVoiceClip(c.id, 10.05));
    EXPECT_TRUE(state->canSplitVoiceClip(c.id, 10.06));
    EXPECT_FALSE(state->canSplitVoiceClip(c.id, 13.95));
    EXPECT_FALSE(state->canSplitVoiceClip(QUuid::createUuid(), 12));
    EXPECT_FALSE(state->splitVoiceClip(c.id, 13.95));
    EXPECT_FALSE(state->canUndo());

    EXPECT_TRUE(state->splitVoiceClip(c.id, 12));
    const QList<model::AudioClip> clips = state->voiceClips();
    ASSERT_EQ(clips.size(), 3);
    // Sorted by start once split.
    EXPECT_EQ(clips.at(0).id, c.id);
    EXPECT_EQ(clips.at(0).startTime, 10);
    EXPECT_EQ(clips.at(0).duration, 2);
    EXPECT_EQ(clips.at(1).startTime, 12);
    EXPECT_EQ(clips.at(1).duration, 2);
    // The second piece continues where the first stops in the file: source start 1 plus the 2 s
    // already played.
    EXPECT_EQ(clips.at(1).sourceStart, 3);
    EXPECT_EQ(clips.at(1).label, c.label);
    EXPECT_NE(clips.at(1).id, c.id);
    EXPECT_EQ(clips.at(2).id, later.id);
    EXPECT_EQ(state->selectedClipID(), clips.at(1).id);
    EXPECT_EQ(state->undoStack().size(), 1);
}

TEST(LaneEditingOverlays, SplitKeepsTheLookAndFollowsTheClip)
{
    const auto state = makeState();
    model::VideoOverlayClip camera = overlay(0, 10, 2);
    camera.borderStyle = model::VideoOverlayClip::BorderStyle::glowRing();
    camera.backgroundBlur = 0.4;
    camera.autoFrameFaceCam = true;
    const model::VideoOverlayClip other = overlay(1, 3);
    state->setVideoOverlays({ camera, other });
    EXPECT_TRUE(state->splitVideoOverlay(camera.id, 4));
    // The second piece goes directly behind the first in the list. `other` starts at 1, before the
    // second piece's 4, and still comes last, so unlike the voice clips the overlays are not
    // sorted by start after a split.
    const QList<model::VideoOverlayClip> overlays = state->videoOverlays();
    ASSERT_EQ(overlays.size(), 3);
    EXPECT_EQ(overlays.at(0).id, camera.id);
    EXPECT_EQ(overlays.at(0).duration, 4);
    const model::VideoOverlayClip second = overlays.at(1);
    EXPECT_EQ(second.startTime, 4);
    EXPECT_EQ(second.sourceStart, 4);
    EXPECT_EQ(second.duration, 6);
    EXPECT_EQ(second.lane, 2);
    EXPECT_EQ(second.borderStyle, camera.borderStyle);
    EXPECT_EQ(second.backgroundBlur, 0.4);
    EXPECT_TRUE(second.autoFrameFaceCam);
    EXPECT_EQ(overlays.at(2).id, other.id);
    EXPECT_EQ(state->selectedVideoOverlayID(), second.id);
}

TEST(LaneEditingOverlays, ReorderSelectsTheMovedOverlayAndDeleteCompactsTheLanes)
{
    const auto state = makeState();
    const model::VideoOverlayClip a = overlay(0, 1, 0);
    const model::VideoOverlayClip b = overlay(0, 1, 1);
    const model::VideoOverlayClip c = overlay(0, 1, 3);
    const model::VideoOverlayClip d = overlay(0, 1, 3);
    state->setVideoOverlays({ a, b, c, d });
    // The target is an insertion position as with the screen clips: position 2 before removal
    // places `a` between `b` and `c`.
    state->reorderVideoOverlay(0, 2);
    EXPECT_EQ(ids(state->videoOverlays()), (QList<QUuid> { b.id, a.id, c.id, d.id }));
    EXPECT_EQ(state->selectedVideoOverlayID(), a.id);

    state->selectVideoOverlay(b.id);
    state->deleteSelectedVideoOverlay();
    EXPECT_FALSE(state->selectedVideoOverlayID().has_value());
    QList<int> lanes;
    for (const model::VideoOverlayClip &left : state->videoOverlays())
        lanes.append(left.lane);
    // The remaining `a`, `c` and `d` were created on lanes 0, 3 and 3. The empty lanes between are
    // closed, so they end on 0, 1 and 1, and the two that shared a lane still share one.
    EXPECT_EQ(lanes, (QList<int> { 0, 1, 1 }));
    EXPECT_EQ(state->undoStack().size(), 2);

    // Without a selection the command does nothing, and the stack stays at the two steps of the
    // reorder and the deletion.
    state->deleteSelectedVideoOverlay(); // nothing selected
    EXPECT_EQ(state->undoStack().size(), 2);
}

TEST(LaneEditingVoiceClips, DeleteMuteAndUnmute)
{
    struct Case {
        float volume;
        bool muted;
        float expected;
    };
    // Muting writes 0 into the volume. Unmuting gives full volume to a clip that is silent or
    // nearly so, such as 0.0005, and leaves an audible 0.4 alone.
    const Case cases[]
        = { { 0.0005f, false, 1 }, { 0, false, 1 }, { 0.4f, false, 0.4f }, { 0.4f, true, 0 }, { 1, true, 0 } };
    for (const Case &c : cases) {
        const auto state = makeState();
        const model::AudioClip clip = voice(0, 2, 0, c.volume);
        state->setVoiceClips({ clip });
        state->setVoiceClipMuted(clip.id, c.muted);
        EXPECT_FLOAT_EQ(state->voiceClips().first().volume, c.expected) << c.volume << " muted " << c.muted;
        EXPECT_EQ(state->selectedClipID(), clip.id);
        // Unlike a refused split, this command records its step even if the volume stays the same,
        // as for 0.4 set to unmuted.
        EXPECT_EQ(state->undoStack().size(), 1); // also when nothing changed
    }

    const auto state = makeState();
    const model::AudioClip a = voice(0, 2);
    const model::AudioClip b = voice(3, 2);
    state->setVoiceClips({ a, b });
    state->deleteSelectedVoiceClip();
    EXPECT_FALSE(state->canUndo());
    state->selectClip(a.id);
    state->deleteSelectedVoiceClip();
    EXPECT_EQ(ids(state->voiceClips()), QList<QUuid> { b.id });
    EXPECT_FALSE(state->selectedClipID().has_value());
    // Undo brings the deleted clip back with its old id and at its old place in the list.
    state->undo();
    EXPECT_EQ(ids(state->voiceClips()), (QList<QUuid> { a.id, b.id }));
}

TEST(LaneEditingVoiceClips, TimingAndDurationRefuseShortClips)
{
    const auto state = makeState();
    state->setTrimEnd(10);
    const model::AudioClip c = voice(2, 3, 1);
    state->setVoiceClips({ c });

    // A start of 5 and a source start of 2 would be valid here, but the duration of 0.04 is too
    // short, so none of the three values may be applied.
    state->setVoiceClipTiming(c.id, 5, 2, 0.04);
    EXPECT_EQ(state->voiceClips().first(), c); // not even the start
    EXPECT_FALSE(state->selectedClipID().has_value());

    // Negative starts are clamped to 0 one by one while the duration is stored as given. The clip
    // now ends at 20, past the out-point at 10, which stays put all the same.
    state->setVoiceClipTiming(c.id, -1, -2, 20);
    EXPECT_EQ(state->voiceClips().first().startTime, 0);
    EXPECT_EQ(state->voiceClips().first().sourceStart, 0);
    EXPECT_EQ(state->voiceClips().first().duration, 20);
    EXPECT_EQ(state->trimEnd(), 10); // timing leaves the out-point
    EXPECT_EQ(state->selectedClipID(), c.id);

    state->setVoiceClipDuration(c.id, 0.04);
    EXPECT_EQ(state->voiceClips().first().duration, 20);
    // The clip starts at 0, so it now ends at 12 and pulls the out-point along from 10.
    state->setVoiceClipDuration(c.id, 12);
    EXPECT_EQ(state->voiceClips().first().duration, 12);
    EXPECT_EQ(state->trimEnd(), 12); // the duration extends it

    const model::VideoOverlayClip o = overlay(1, 2);
    state->setVideoOverlays({ o });
    state->setVideoOverlayTiming(o.id, 3, 0, 0.04);
    EXPECT_EQ(state->videoOverlays().first(), o);
    state->setVideoOverlayDuration(o.id, 14);
    EXPECT_EQ(state->videoOverlays().first().duration, 14);
    // The overlay starts at 1 and lasts 14, so the out-point moves from 12 to 15.
    EXPECT_EQ(state->trimEnd(), 15);
    EXPECT_EQ(state->selectedVideoOverlayID(), o.id);
    // None of the timing and duration edits recorded an undo step, the accepted ones included.
    EXPECT_FALSE(state->canUndo());
}

TEST(LaneEditingOverlays, MovesAreClampedToTheTimeline)
{
    struct Case {
        const char *name;
        double clipDuration;
        double to;
        double expected;
    };
    const Case cases[] = {
        { "past the end", 5, 100, 25 },
        { "before the start", 5, -3, 0 },
        { "inside", 5, 12, 12 },
        { "longer than the timeline", 40, 3, 0 },
    };
    // The media duration of 20 is set as a decoy: the limit comes from the 30 s screen clip. A 5 s
    // clip can therefore start at 25 at the latest. For a 40 s clip the limit would be -10, so it
    // is held at 0 instead.
    for (const Case &c : cases) {
        const auto state = makeState();
        state->setDuration(20);
        state->setTrimEnd(18);
        state->setClips({ clip(0, 30) });
        const model::VideoOverlayClip o = overlay(1, c.clipDuration);
        const model::AudioClip v = voice(1, c.clipDuration);
        state->setVideoOverlays({ o });
        state->setVoiceClips({ v });
        state->moveVideoOverlay(o.id, c.to);
        state->moveVoiceClip(v.id, c.to);
        EXPECT_EQ(state->videoOverlays().first().startTime, c.expected) << c.name;
        EXPECT_EQ(state->voiceClips().first().startTime, c.expected) << c.name;
        // A move neither extends the out-point, although the moved clip may end at 30, nor selects
        // the clip. Both differ from a change of duration.
        EXPECT_EQ(state->trimEnd(), 18) << c.name;
        EXPECT_FALSE(state->selectedVideoOverlayID() || state->selectedClipID()) << c.name;
    }
}

TEST(LaneEditingVoiceClips, AddingKeepsTheLaneOrderedAndExtendsTheOutPoint)
{
    const auto state = makeState();
    state->setTrimEnd(30);
    const model::AudioClip late = voice(20, 5);
    state->setVoiceClips({ late });
    const model::AudioClip added = voice(32, 10);
    // The new clip ends at 32 + 10 = 42, beyond the out-point of 30, which follows it. The early
    // clip added next ends at 3 and must not pull the out-point back.
    state->addVoiceClip(added);
    EXPECT_EQ(state->trimEnd(), 42);
    const model::AudioClip early = voice(1, 2);
    state->addVoiceClip(early);
    EXPECT_EQ(ids(state->voiceClips()), (QList<QUuid> { early.id, late.id, added.id }));
    EXPECT_EQ(state->selectedClipID(), early.id);
    EXPECT_EQ(state->trimEnd(), 42);
    EXPECT_EQ(state->undoStack().size(), 2);

    struct Case {
        double time;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The cases share one state and run in order, so the expected 42 only holds until the last
    // case raises the out-point to 50; that one has to stay last. Positive infinity is greater
    // than 42, so a plain comparison would let it through: it needs its own refusal.
    const Case cases[] = { { inf, 42 }, { -inf, 42 }, { std::nan(""), 42 }, { 0, 42 }, { 41, 42 }, { 50, 50 } };
    for (const Case &c : cases) {
        state->extendTrimEnd(c.time);
        EXPECT_EQ(state->trimEnd(), c.expected) << c.time;
    }
}

TEST(LaneEditingOverlays, UpdateAppliesTheChangeInPlace)
{
    const auto state = makeState();
    const model::VideoOverlayClip o = overlay(1, 2);
    state->setVideoOverlays({ o });
    QSignalSpy changes(state.get(), &EditorState::videoOverlaysChanged);
    state->updateVideoOverlay(o.id, [](model::VideoOverlayClip &clip) {
        clip.normalizedFrame = QRectF(0.1, 0.1, 0.3, 0.3);
        clip.mirrored = true;
    });
    // Two fields change in the callback, but the list is announced once, after the whole change.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(state->videoOverlays().first().normalizedFrame, QRectF(0.1, 0.1, 0.3, 0.3));
    EXPECT_TRUE(state->videoOverlays().first().mirrored);
    // An unknown id is ignored without a signal.
    state->updateVideoOverlay(QUuid::createUuid(), [](model::VideoOverlayClip &clip) { clip.mirrored = false; });
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(state->canUndo());
}

// Live edits given a number that is not finite change nothing and announce nothing:
// a stored infinity would make every later save fail.
TEST(LaneEditingLiveEdits, EveryNonFiniteArgumentIsRefused)
{
    using Edit = std::function<void(EditorState &, const QUuid &, double)>;
    // The edit receives the overlay's id because overlay and state are made anew for every run.
    // Edits of other lanes take the id of their first clip from the state and ignore the
    // parameter.
    struct Case {
        const char *name;
        Edit edit;
    };
    // In each entry just one argument is the bad number and the others are valid, so a refusal can
    // only be due to that argument. A new live edit that takes a number belongs in this table,
    // with one entry for each of its numbers.
    const std::vector<Case> cases = {
        { "trim start", [](EditorState &s, const QUuid &, double x) { s.trimClipStart(s.clips().first().id, x); } },
        { "trim start gap",
            [](EditorState &s, const QUuid &, double x) { s.trimClipStart(s.clips().first().id, 1, x); } },
        { "trim end", [](EditorState &s, const QUuid &, double x) { s.trimClipEnd(s.clips().first().id, x); } },
        { "head offset",
            [](EditorState &s, const QUuid &, double x) { s.setClipHeadOffset(s.clips().first().id, x); } },
        { "overlay timing start",
            [](EditorState &s, const QUuid &o, double x) { s.setVideoOverlayTiming(o, x, 0, 1); } },
        { "overlay timing source",
            [](EditorState &s, const QUuid &o, double x) { s.setVideoOverlayTiming(o, 0, x, 1); } },
        { "overlay timing duration",
            [](EditorState &s, const QUuid &o, double x) { s.setVideoOverlayTiming(o, 0, 0, x); } },
        { "voice timing start",
            [](EditorState &s, const QUuid &, double x) { s.setVoiceClipTiming(s.voiceClips().first().id, x, 0, 1); } },
        { "voice timing source",
            [](EditorState &s, const QUuid &, double x) { s.setVoiceClipTiming(s.voiceClips().first().id, 0, x, 1); } },
        { "voice timing duration",
            [](EditorState &s, const QUuid &, double x) { s.setVoiceClipTiming(s.voiceClips().first().id, 0, 0, x); } },
        { "overlay duration", [](EditorState &s, const QUuid &o, double x) { s.setVideoOverlayDuration(o, x); } },
        { "voice duration",
            [](EditorState &s, const QUuid &, double x) { s.setVoiceClipDuration(s.voiceClips().first().id, x); } },
        { "overlay move", [](EditorState &s, const QUuid &o, double x) { s.moveVideoOverlay(o, x); } },
        { "voice move",
            [](EditorState &s, const QUuid &, double x) { s.moveVoiceClip(s.voiceClips().first().id, x); } },
        { "overlay update time",
            [](EditorState &s, const QUuid &o, double x) {
                // The number arrives inside the callback and not as an argument, so the refusal
                // has to look at the clip the callback leaves behind.
                s.updateVideoOverlay(o, [x](model::VideoOverlayClip &clip) { clip.startTime = x; });
            } },
        { "overlay update frame",
            [](EditorState &s, const QUuid &o, double x) {
                // The bad value sits in the nested rectangle here, so checking the clip's own time
                // fields would not be enough.
                s.updateVideoOverlay(o, [x](model::VideoOverlayClip &clip) { clip.normalizedFrame.setWidth(x); });
            } },
        { "out-point", [](EditorState &s, const QUuid &, double x) { s.extendTrimEnd(x); } },
        { "ripple start", [](EditorState &s, const QUuid &, double x) { s.rippleDelete(x, 2); } },
        { "ripple end", [](EditorState &s, const QUuid &, double x) { s.rippleDelete(1, x); } },
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const double x : { std::nan(""), inf, -inf }) {
        for (const Case &c : cases) {
            // A fresh state for every pair of value and edit keeps a failing case from spoiling
            // those after it. Each lane holds an item, because an edit with nothing to act on
            // would pass without proving anything.
            const auto state = makeState();
            state->setDuration(10);
            state->setTrimEnd(10);
            state->setClips({ clip(0, 10) });
            state->setVoiceClips({ voice(1, 3) });
            const model::VideoOverlayClip o = overlay(1, 3);
            state->setVideoOverlays({ o });
            state->setZoomRegions({ zoom(2, 4) });
            const EditorSnapshot before = state->captureSnapshot();
            // Made after the setup so that the setters above are not counted. The snapshot shows
            // that no stored value changed, and the count shows that listeners were not told of a
            // change either.
            const Announcements announcements(*state);
            c.edit(*state, o.id, x);
            EXPECT_EQ(state->captureSnapshot(), before) << c.name << " " << x;
            EXPECT_EQ(announcements.count(), 0) << c.name << " " << x;
        }
    }
}

// --- Cut and mute regions --------------------------------------------------------------------

TEST(LaneEditingFillerWords, WordsMatchOnceTrimmedAndLowerCased)
{
    // Whitespace and punctuation are stripped only from the two ends, and the rest must equal a
    // filler as a whole. "Um…" is reduced to "um", but "ah-ha" keeps its inner hyphen and "um
    // okay" its second word. Text that is empty after stripping, such as "...", is no filler.
    const struct {
        const char *text;
        bool filler;
    } cases[] = {
        { "um", true },
        { "um,", true },
        { "Um\u2026", true },
        { "\u201Cuh\u201D", true },
        { "  HMM?!\n", true },
        { "(erm)", true },
        { "\u00ABahh\u00BB", true },
        { "umbrella", false },
        { "ah-ha", false },
        { "um okay", false },
        { "", false },
        { "...", false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(EditorState::isFillerWord(QString::fromUtf8(c.text)), c.filler) << c.text;
}

TEST(LaneEditingFillerWords, SpansArePaddedWithinTheirCaptionAndJoined)
{
    struct Case {
        const char *name;
        QList<model::CaptionSegment> captions;
        QList<std::pair<double, double>> spans;
    };
    // Each filler is widened by 0.06 s on both sides, so 0.4 to 0.6 becomes 0.34 to 0.66. Two
    // fillers 0.1 s apart then reach 1.06 and 1.04, overlap, and become one span; at 0.3 s apart
    // 0.18 s remain between them. Widening never leaves the caption, which is why a filler at the
    // caption's start is extended only at its end. If there are word timings they decide, and the
    // text is used only without them.
    const Case cases[] = {
        { "a filler followed by a comma",
            { caption(0, 2, "so um, we", { word(0, 0.3, "so"), word(0.4, 0.6, "um,"), word(0.7, 0.9, "we") }) },
            { { 0.34, 0.66 } } },
        { "two fillers 0.1 s apart are joined", { caption(0, 3, "", { word(0.8, 1.0, "um"), word(1.1, 1.3, "uh") }) },
            { { 0.74, 1.36 } } },
        { "two fillers 0.3 s apart are not", { caption(0, 3, "", { word(0.8, 1.0, "um"), word(1.3, 1.5, "uh") }) },
            { { 0.74, 1.06 }, { 1.24, 1.56 } } },
        { "padding stops at the caption's start", { caption(1, 3, "", { word(1, 1.2, "Uh") }) }, { { 1, 1.26 } } },
        { "a caption without words that is a filler", { caption(4, 5, "Um\u2026") }, { { 4, 5 } } },
        { "a caption without words that says more", { caption(4, 5, "um yes") }, {} },
        { "no fillers", { caption(0, 2, "hello", { word(0, 1, "hello") }) }, {} },
    };
    for (const Case &c : cases) {
        const auto state = makeState();
        // This region lies after all the expected spans, so it must survive the pass and come last
        // once the list is sorted.
        const QList<model::MuteRegion> earlier { { QUuid::createUuid(), 8, 9 } };
        state->setMuteRegions(earlier);
        state->setCaptions(c.captions);
        QSignalSpy mutes(state.get(), &EditorState::muteRegionsChanged);
        // The return value is the number of spans added, after joining, and not the number of
        // filler words.
        EXPECT_EQ(state->muteFillerWords(), c.spans.size()) << c.name;
        if (c.spans.isEmpty()) {
            EXPECT_EQ(mutes.count(), 0) << c.name;
            EXPECT_TRUE(state->cutRegions().isEmpty()) << c.name;
            EXPECT_FALSE(state->canUndo()) << c.name;
            continue;
        }
        // Each span yields a cut region and a mute region over the same time, with ids of their
        // own. The size checks are assertions because the loop below indexes both lists.
        ASSERT_EQ(state->cutRegions().size(), c.spans.size()) << c.name;
        ASSERT_EQ(state->muteRegions().size(), c.spans.size() + 1) << c.name;
        for (qsizetype i = 0; i < c.spans.size(); ++i) {
            EXPECT_NEAR(state->cutRegions().at(i).start, c.spans.at(i).first, 1e-9) << c.name;
            EXPECT_NEAR(state->cutRegions().at(i).end, c.spans.at(i).second, 1e-9) << c.name;
            EXPECT_NEAR(state->muteRegions().at(i).start, c.spans.at(i).first, 1e-9) << c.name;
            EXPECT_NE(state->muteRegions().at(i).id, state->cutRegions().at(i).id) << c.name;
        }
        EXPECT_EQ(state->muteRegions().last(), earlier.first()) << c.name; // sorted by start
        // All spans of a pass are added in one change, so listeners are told once however many
        // there are.
        EXPECT_EQ(mutes.count(), 1) << c.name;
        // A second run finds every span covered.
        EXPECT_EQ(state->muteFillerWords(), 0) << c.name;
        EXPECT_EQ(state->cutRegions().size(), c.spans.size()) << c.name;
    }
}

TEST(LaneEditingFillerWords, ASpanUnderAnExistingMuteIsSkippedWhole)
{
    const auto state = makeState();
    state->setMuteRegions({ { QUuid::createUuid(), 0, 1 } });
    state->setCaptions({ caption(0, 2, "", { word(0.4, 0.6, "um"), word(1.5, 1.7, "uh") }) });
    // The first word's span, 0.34 to 0.66, lies within the existing mute and gets no cut region
    // either. Only the second word is left, padded to start at 1.44.
    EXPECT_EQ(state->muteFillerWords(), 1);
    ASSERT_EQ(state->cutRegions().size(), 1);
    EXPECT_NEAR(state->cutRegions().first().start, 1.44, 1e-9);
}

TEST(LaneEditingFillerWords, OneUndoTakesBackExactlyThePass)
{
    const auto state = makeState();
    state->setCaptions({ caption(0, 4, "", { word(1, 1.2, "um"), word(3, 3.2, "uh") }) });
    const QList<model::MuteRegion> handMade { { QUuid::createUuid(), 2, 2.5 } };
    // Setting the regions records no step by itself, so the test records one first to stand for an
    // edit by hand. The pass then adds exactly one more, whatever the number of words.
    state->pushUndo();
    state->setMuteRegions(handMade);
    const EditorSnapshot beforePass = state->captureSnapshot();

    EXPECT_EQ(state->muteFillerWords(), 2);
    EXPECT_EQ(state->undoStack().size(), 2);
    state->undo();
    // The whole snapshot is compared so that the cut and mute regions are known to go back
    // together. The region made by hand belongs to the earlier step and stays.
    EXPECT_EQ(state->captureSnapshot(), beforePass);
    EXPECT_EQ(state->muteRegions(), handMade);
    EXPECT_TRUE(state->cutRegions().isEmpty());
    state->redo();
    // One region made by hand plus the two that the pass adds again.
    EXPECT_EQ(state->muteRegions().size(), 3);
}

TEST(LaneEditingMutes, DeleteTheSelectedMute)
{
    const auto state = makeState();
    const model::MuteRegion a { QUuid::createUuid(), 1, 2 };
    const model::MuteRegion b { QUuid::createUuid(), 3, 4 };
    state->setMuteRegions({ a, b });
    // Nothing is selected yet, so no region goes and no undo step is recorded.
    state->deleteSelectedMute();
    EXPECT_FALSE(state->canUndo());
    state->selectMute(a.id);
    state->deleteSelectedMute();
    EXPECT_EQ(state->muteRegions(), QList<model::MuteRegion> { b });
    EXPECT_FALSE(state->selectedMuteID().has_value());
    EXPECT_EQ(state->undoStack().size(), 1);
}

// --- Selection commands ------------------------------------------------------------------------

TEST(LaneEditingSelection, DeleteTriesTheKindsInOrder)
{
    const auto state = makeState();
    const model::Clip only = clip(0, 10);
    const ZoomRegion z = zoom(1, 2);
    const model::MuteRegion m { QUuid::createUuid(), 1, 2 };
    state->setClips({ only });
    state->setZoomRegions({ z });
    state->setMuteRegions({ m });

    EXPECT_FALSE(state->deleteSelection()); // nothing selected

    // The only screen clip refuses, and the mute set beside it is not tried.
    state->setSelectedScreenClipID(only.id);
    // Setting this leaves the screen clip selected, so two kinds are selected at once, which the
    // order of the kinds needs to be tested. The first selected kind decides the result: its
    // refusal ends the command instead of passing it on to the mute.
    state->setSelectedMuteID(m.id);
    EXPECT_FALSE(state->deleteSelection());
    EXPECT_EQ(state->muteRegions().size(), 1);

    // A zoom comes first.
    state->setSelectedZoomID(z.id);
    EXPECT_TRUE(state->deleteSelection());
    EXPECT_TRUE(state->zoomRegions().isEmpty());
    // Deleting a zoom also sets this flag on the state, in addition to removing the region and its
    // selection.
    EXPECT_TRUE(state->automaticZoomsSuppressed());
    EXPECT_EQ(state->muteRegions().size(), 1);
    EXPECT_FALSE(state->selectedZoomID().has_value());

    // While the screen clip is selected it would refuse again and keep the mute out of reach, so
    // its selection has to go first.
    state->setSelectedScreenClipID(std::nullopt);
    EXPECT_TRUE(state->deleteSelection()); // the mute
    EXPECT_TRUE(state->muteRegions().isEmpty());
}

TEST(LaneEditingSelection, SplitFallsThroughToTheScreenClipUnderThePlayhead)
{
    const auto state = makeState();
    const model::Clip screen = clip(0, 10);
    const model::AudioClip v = voice(2, 4);
    state->setClips({ screen });
    state->setVoiceClips({ v });
    state->selectClip(v.id);

    // 0.03 s after the voice clip's start: the screen clip is split instead.
    EXPECT_TRUE(state->splitSelectionAtPlayhead(2.03));
    // The voice clip is selected but needs more than 0.05 s before the split point, so it stays
    // whole. In contrast to the deletion above, a refusal here passes the command on to the next
    // candidate.
    EXPECT_EQ(state->voiceClips().size(), 1);
    EXPECT_EQ(state->clips().size(), 2);
    EXPECT_EQ(state->selectedScreenClipID(), state->clips().at(1).id);

    state->selectClip(v.id);
    // Now 4 lies 2 s from both ends of the voice clip, which is split. The command stops at this
    // first success: the screen clips, already two from the step before, are not split again.
    EXPECT_TRUE(state->splitSelectionAtPlayhead(4));
    EXPECT_EQ(state->voiceClips().size(), 2);
    EXPECT_EQ(state->clips().size(), 2);

    // The selected voice piece does not reach 20 and the screen clips end at 10, so no candidate
    // is left and the command reports failure.
    EXPECT_FALSE(state->splitSelectionAtPlayhead(20)); // past every clip
}
