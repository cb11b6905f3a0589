/*
 * Checks how an editor state turns into the bundle the preview plays: which file shows at which
 * time, where nothing shows, where play ends and which sounds are heard. The tests of the whole
 * path fill a bare state, take it through makePlaybackSnapshot and buildPlaybackBundle with fake
 * media, and compare the result with numbers worked out by hand. Others stop at the snapshot, or
 * fill in a PlaybackBundle directly so that its time lookups are tested apart from the building.
 * The last test covers the order in which a seek request reaches its listeners.
 */
#include "PreviewTestSupport.h"

#include "editor/preview/PlaybackBundle.h"
#include "editor/preview/PlaybackSnapshot.h"
#include "editor/state/SeekRequest.h"
#include "model/MuteRegion.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ombrix::editor {
namespace {

using namespace ombrix::editor::test;
using Range = PlaybackBundle::FilledRange;
using Role = media::TimelineAudioPlan::Role;

// Runs the state through both steps, snapshot and bundle. When no bundle comes back the test is
// marked failed but goes on with an empty one, so callers should assert sizes before they index
// into it.
PlaybackBundle build(const EditorState &state, const FakeMedia &media = standardMedia(), bool layerModel = false)
{
    const PlaybackSnapshot snapshot = makePlaybackSnapshot(state, { layerModel });
    // The empty second argument is a default stop token, which never asks the build to stop.
    std::optional<PlaybackBundle> bundle = buildPlaybackBundle(snapshot, {}, { media });
    EXPECT_TRUE(bundle);
    return bundle.value_or(PlaybackBundle {});
}

// Keeps the order the sources have in the plan; the sound test relies on it when it takes
// recording[0] for the part before the mute and recording[1] for the part after.
QList<media::TimelineAudioPlan::Source> sourcesOf(const PlaybackBundle &bundle, Role role)
{
    QList<media::TimelineAudioPlan::Source> found;
    for (const auto &source : bundle.audio.sources) {
        if (source.role == role)
            found.append(source);
    }
    return found;
}

// The end is only a lower bound because a bundle may run on past its last picture, for instance to
// the end of a sound.
struct RangeCase {
    const char *name;
    QList<model::Clip> clips;
    std::vector<Range> ranges;
    double endAtLeast;
};

TEST(PlaybackBundle, filledRangesFollowTheClipsThatShowAPicture)
{
    // The third argument of screenClip is the empty time before the clip. In the first case clip
    // one ends at 2, the gap of 1.5 moves the next to 3.5, and its 3 s (5 to 8) end at 6.5. A
    // zero-length clip still spends its gap: 2 + 1 + 0 puts the following clip at 3. An inverted
    // clip counts as 0 s long, so only its gap of 2 remains.
    const RangeCase cases[] = {
        { "two clips with a gap", { screenClip(0, 2), screenClip(5, 8, 1.5) }, { { 0, 2 }, { 3.5, 6.5 } }, 6.5 },
        { "a zero-length clip still shifts the next", { screenClip(0, 2), screenClip(4, 4, 1), screenClip(10, 11) },
            { { 0, 2 }, { 3, 4 } }, 4 },
        { "an inverted clip counts as empty", { screenClip(3, 1, 2), screenClip(0, 1) }, { { 2, 3 } }, 3 },
        { "a missing file takes its time without a range",
            { screenClip(0, 2, 0, QStringLiteral("gone.mp4")), screenClip(0, 1) }, { { 2, 3 } }, 3 },
        { "a file without video takes its time without a range",
            { screenClip(0, 2, 0, QStringLiteral("mic.m4a")), screenClip(0, 1) }, { { 2, 3 } }, 3 },
        { "a name leading out of the take opens nothing",
            { screenClip(0, 2, 0, QStringLiteral("../elsewhere/screen.mp4")), screenClip(0, 1) }, { { 2, 3 } }, 3 },
        { "no clips, no ranges", {}, {}, 60 },
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto state = bareState();
        state->setClips(c.clips);
        const PlaybackBundle bundle = build(*state);
        EXPECT_EQ(std::vector<Range>(bundle.filledRanges.begin(), bundle.filledRanges.end()), c.ranges);
        // A clip without a picture gets neither a range nor a segment, so the counts agree. With
        // no clips at all there is still one segment, although no range is listed.
        EXPECT_EQ(bundle.segments.size(), c.clips.isEmpty() ? 1 : qsizetype(c.ranges.size()));
        EXPECT_GE(bundle.endTime, c.endAtLeast);
    }
}

TEST(PlaybackBundle, aTakeWhoseScreenFilesAllFailToOpenIsUnreadable)
{
    // The clips' own files decide when there are clips: in the first case screen.mp4 would open,
    // yet the take is unreadable because no clip uses it. One file that opens is enough to clear
    // the flag, even for a clip of zero length. The video URL decides only when the clip list is
    // empty.
    const struct {
        const char *name;
        QList<model::Clip> clips;
        QString video;
        bool unreadable;
    } cases[] = {
        { "every clip's file gone", { screenClip(0, 2, 0, QStringLiteral("gone.mp4")) }, QStringLiteral("screen.mp4"),
            true },
        { "one clip's file opens", { screenClip(0, 2, 0, QStringLiteral("gone.mp4")), screenClip(0, 1) },
            QStringLiteral("screen.mp4"), false },
        { "a clip not measured yet, its file opens", { screenClip(0, 0) }, QStringLiteral("screen.mp4"), false },
        { "no clips and the recording gone", {}, QStringLiteral("gone.mp4"), true },
        { "no clips, the recording opens", {}, QStringLiteral("screen.mp4"), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto state = bareState();
        state->setVideoURL(QUrl::fromLocalFile(takeFile(c.video)));
        state->setClips(c.clips);
        EXPECT_EQ(build(*state).picturesUnreadable, c.unreadable);
    }
}

TEST(PlaybackBundle, segmentsMapTimelineTimeIntoTheirFiles)
{
    auto state = bareState();
    // The first clip fills 0 to 2 on the timeline; after the gap of 1.5 the second runs from 3.5
    // to 6.5.
    state->setClips({ screenClip(10, 12), screenClip(3, 6, 1.5, QStringLiteral("second.mp4")) });
    const PlaybackBundle bundle = build(*state);
    ASSERT_EQ(bundle.segments.size(), 2);
    const PlaybackBundle::VideoSegment *second = bundle.segmentAt(4);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path, takeFile(QStringLiteral("second.mp4")));
    // Timeline 4 is 0.5 s into the second clip, whose file is entered at 3, hence 3.5.
    EXPECT_DOUBLE_EQ(second->sourceTime(4), 3.5);
    EXPECT_EQ(bundle.segmentAt(2.5), nullptr);
    // The first clip starts at 10 in its file, so 1 s into the timeline is 11.
    EXPECT_DOUBLE_EQ(bundle.segmentAt(1)->sourceTime(1), 11);
}

TEST(PlaybackBundle, gapRuleHidesOnlyBetweenRanges)
{
    PlaybackBundle bundle;
    EXPECT_FALSE(bundle.isInGap(3)) << "no ranges: never hidden";
    // Once there are ranges, the time before the first and after the last counts as a gap too, as
    // -1 and 6.51 show while the bundle has no end time of its own set.
    bundle.filledRanges = { { 0, 2 }, { 3.5, 6.5 } };
    // A range's end keeps its clip's last picture: the end of the timeline, or a clip's
    // end before a gap, shows that clip rather than nothing.
    const std::pair<double, bool> cases[] = { { 0, false }, { 1.99, false }, { 2, false }, { 2.01, true },
        { 3.4, true }, { 3.5, false }, { 6.5, false }, { 6.51, true }, { -1, true } };
    for (const auto &[t, hidden] : cases)
        EXPECT_EQ(bundle.isInGap(t), hidden) << t;
    // The same 6.51 is no longer hidden: a time past the end is treated as the end, and 6.5 still
    // belongs to the last range.
    bundle.endTime = 6.5;
    EXPECT_FALSE(bundle.isInGap(6.51)) << "past the end the player stands at the end";
}

TEST(PlaybackBundle, aSegmentsEndKeepsItsPictureWhenNothingFollows)
{
    PlaybackBundle bundle;
    const QString a = QStringLiteral("a.mp4");
    const QString b = QStringLiteral("b.mp4");
    // a: 0..2, b: 2..3 (from 5 s of its file), a gap, a again: 4..5 (from 7 s).
    bundle.segments = { { a, 0, 0, 2 }, { b, 2, 5, 1 }, { a, 4, 7, 1 } };
    bundle.endTime = 5;
    struct Case {
        double t;
        int segment; // -1: none
    };
    // Where two segments touch, the later one wins; where nothing follows, the earlier one keeps
    // its end. The 1e-9 cases make sure that rounding in a computed time does not blank the
    // picture, while 3.01 is far enough out to be in the gap.
    const Case cases[] = {
        { 1, 0 },
        { 2, 1 }, // a cut between two clips shows the later one
        { 3, 1 }, // a clip's end before a gap keeps it
        { 3 + 1e-9, 1 },
        { 3.01, -1 },
        { 5, 2 }, // the timeline's end keeps the last clip
        { 5 + 1e-9, 2 },
        { 7, 2 }, // past the end the player stands at the end
        { -1, -1 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(bundle.segmentIndexAt(c.t), c.segment) << c.t;

    // The picture at a segment's end is the last one that starts before it, never one
    // of what was cut away after it.
    const PlaybackBundle::VideoSegment &last = bundle.segments[2];
    // The segment starts at 4 on the timeline and at 7 in its file, so 4.5 gives 7 + 0.5.
    EXPECT_DOUBLE_EQ(last.pictureTime(4.5), 7.5);
    // Plain arithmetic would give 8, the start of the first frame cut away. The result has to stay
    // below 8, but by less than 1/240 s (about 4 ms), so that it still falls within the last frame
    // kept: at 60 fps that one starts at about 7.983.
    EXPECT_LT(last.pictureTime(5), 8);
    EXPECT_GT(last.pictureTime(5), 8 - 1.0 / 240);
    EXPECT_DOUBLE_EQ(last.pictureTime(3), 7) << "before the segment: its first picture";

    // With the end moved to 6, the last segment's end at 5 is no longer the timeline's end, so 5.5
    // is not pulled back onto it.
    bundle.endTime = 6; // the sound goes on past the last clip
    EXPECT_EQ(bundle.segmentIndexAt(5.5), -1) << "past the last clip nothing shows, as in an export";
}

TEST(PlaybackBundle, playableLengthReachesTheLastSound)
{
    auto state = bareState();
    state->setDuration(4);
    state->setClips({ screenClip(0, 4) });
    // Starts at 5 and lasts 4, so the sound ends at 9, well past the state's own duration of 4.
    state->setVoiceClips({ voice(5, 4) });
    const PlaybackSnapshot snapshot = makePlaybackSnapshot(*state, { false });
    EXPECT_DOUBLE_EQ(snapshot.playableDuration, 9);
    const PlaybackBundle bundle = build(*state);
    EXPECT_DOUBLE_EQ(bundle.endTime, 9);
    // The longer end adds no picture: the range stays 0 to 4, and the rest of the time has sound
    // only.
    EXPECT_EQ(bundle.filledRanges, (QList<Range> { { 0, 4 } }));
}

TEST(PlaybackBundle, theVoiceoverPanelsUnsavedAudioPlaysFromTheInPointAsExported)
{
    auto state = bareState();
    state->setDuration(10);
    state->setClips({ screenClip(0, 10) });
    state->setTrimStart(2);
    state->setTrimEnd(8);
    PlaybackSnapshotOptions options;
    options.unifiedLayerModel = false;
    // Without the option no voice clip exists, so the one found below can only come from the
    // panel's audio.
    EXPECT_TRUE(makePlaybackSnapshot(*state, options).sound.voiceClips.isEmpty());
    options.voiceoverAudio = takeFile(QStringLiteral("voiceover.mp3"));
    const PlaybackSnapshot snapshot = makePlaybackSnapshot(*state, options);
    ASSERT_EQ(snapshot.audioOverlays.size(), 1);
    // Starts at the in-point 2, reads its file from 0 and lasts until the out-point: 8 - 2 = 6.
    EXPECT_EQ(snapshot.audioOverlays[0],
        (PlaybackSnapshot::AudioSpec { *options.voiceoverAudio, 2, 0, 6, PlaybackSnapshot::AudioKind::voice }));
    // The same audio must also be listed among the sound's voice clips, with the same start and
    // length, or the two lists of the snapshot would disagree.
    ASSERT_EQ(snapshot.sound.voiceClips.size(), 1);
    EXPECT_EQ(snapshot.sound.voiceClips[0].url, QUrl::fromLocalFile(*options.voiceoverAudio));
    EXPECT_DOUBLE_EQ(snapshot.sound.voiceClips[0].startTime, 2);
    EXPECT_DOUBLE_EQ(snapshot.sound.voiceClips[0].duration, 6);
}

TEST(PlaybackBundle, snapshotListsSoundInOverlayVoiceMusicOrder)
{
    auto state = bareState();
    state->setDuration(0);
    state->setVideoOverlays({ overlay(1, 3, 4) });
    state->setVoiceClips({ voice(2, 3, 2) });
    state->setBackgroundMusicURL(QUrl::fromLocalFile(takeFile(QStringLiteral("music.m4a"))));
    state->setOriginalAudioVolume(0.5f);
    state->setVoiceTrackVolume(0.25f);
    state->setBackgroundMusicVolume(0.75f);
    const PlaybackSnapshot snapshot = makePlaybackSnapshot(*state, { false });
    using Kind = PlaybackSnapshot::AudioKind;
    ASSERT_EQ(snapshot.audioOverlays.size(), 3);
    EXPECT_EQ(snapshot.audioOverlays[0].kind, Kind::video);
    EXPECT_EQ(snapshot.audioOverlays[1].kind, Kind::voice);
    EXPECT_EQ(snapshot.audioOverlays[2].kind, Kind::music);
    // The music's length goes by the state's duration, with 1 s standing in for 0; the voice clip,
    // which runs from 2 to 5, does not stretch it.
    EXPECT_DOUBLE_EQ(snapshot.audioOverlays[2].duration, 1.0) << "music while the duration is still 0";
    // Three different levels, so that a mix-up between the tracks would show.
    EXPECT_FLOAT_EQ(snapshot.systemVolume, 0.5f);
    EXPECT_FLOAT_EQ(snapshot.voiceVolume, 0.25f);
    EXPECT_FLOAT_EQ(snapshot.musicVolume, 0.75f);
}

// The preview sounds as the export does: each clip for its own length, overlays from
// their source start, mutes cut out, clip volumes kept and the role levels left to
// the mixer.
TEST(PlaybackBundle, soundIsTheExportsPlanOfTheWholeTimeline)
{
    auto state = bareState();
    state->setDuration(6);
    state->setTrimStart(1);
    state->setTrimEnd(5);
    state->setClips({ screenClip(0, 6) });
    // Mutes 2 to 3 of a recording that runs from 0 to 6, leaving 0 to 2 and a second part that
    // starts at 3.
    state->setMuteRegions({ model::MuteRegion { QUuid::createUuid(), 2, 3 } });
    state->setVoiceClips({ voice(1, 0.5, 2, QStringLiteral("mic.m4a"), 0.5f) });
    state->setVideoOverlays({ overlay(0.5, 2, 4) });
    state->setOriginalAudioVolume(0.3f);
    state->setVoiceTrackVolume(0.2f);
    const PlaybackBundle bundle = build(*state);

    const auto voices = sourcesOf(bundle, Role::voice);
    ASSERT_EQ(voices.size(), 1);
    EXPECT_DOUBLE_EQ(voices[0].duration, 0.5) << "a short clip plays its own length";
    EXPECT_DOUBLE_EQ(voices[0].sourceStart, 2);
    EXPECT_DOUBLE_EQ(voices[0].start, 1);
    // The track level of 0.2 stays out of this value and travels in voiceVolume. Multiplied in
    // here, it would make 0.1 and then be applied a second time by the mixer.
    EXPECT_DOUBLE_EQ(voices[0].gain, 0.5) << "the clip's own volume, the track level apart";

    const auto overlays = sourcesOf(bundle, Role::overlay);
    ASSERT_EQ(overlays.size(), 1);
    EXPECT_DOUBLE_EQ(overlays[0].sourceStart, 4);

    const auto recording = sourcesOf(bundle, Role::recording);
    ASSERT_EQ(recording.size(), 2) << "the muted second is cut out";
    EXPECT_DOUBLE_EQ(recording[0].start, 0) << "the whole timeline, not the trim";
    EXPECT_DOUBLE_EQ(recording[0].duration, 2);
    EXPECT_DOUBLE_EQ(recording[1].start, 3);
    // The second part also skips the muted second in the file; starting at 2 there would leave the
    // sound a second behind the picture.
    EXPECT_DOUBLE_EQ(recording[1].sourceStart, 3);
    // Stays at 1 although the recording's level is 0.3, which is carried by systemVolume instead.
    EXPECT_DOUBLE_EQ(recording[1].gain, 1);
    EXPECT_FLOAT_EQ(bundle.systemVolume, 0.3f);
    EXPECT_FLOAT_EQ(bundle.voiceVolume, 0.2f);
}

TEST(PlaybackBundle, aRequestedStopGivesNoBundle)
{
    auto state = bareState();
    state->setClips({ screenClip(0, 2) });
    std::stop_source stop;
    stop.request_stop();
    // Calls buildPlaybackBundle directly, since the build helper counts a missing bundle as a
    // failure. The state has a playable clip, so the empty result comes from the stop alone.
    EXPECT_FALSE(buildPlaybackBundle(makePlaybackSnapshot(*state, { false }), stop.get_token(), { standardMedia() }));
}

TEST(SeekRequest, setsThePlayheadThenANewRequest)
{
    auto state = bareState();
    std::vector<QString> order;
    QObject::connect(state.get(), &EditorState::currentTimeChanged, [&] { order.push_back(QStringLiteral("time")); });
    // The time is checked inside the handler because listeners read it there: it must already be
    // set when the new request is announced.
    QObject::connect(state.get(), &EditorState::seekRequestIDChanged, [&] {
        order.push_back(QStringLiteral("request"));
        EXPECT_DOUBLE_EQ(state->requestedSeekTime(), 2.5);
    });
    requestSeek(*state, 2.5);
    const std::optional<QUuid> first = state->seekRequestID();
    // Asking for the same time again must still emit both signals, or a second seek to where the
    // playhead already stands would go unnoticed.
    requestSeek(*state, 2.5);
    EXPECT_EQ(order,
        (std::vector<QString> {
            QStringLiteral("time"), QStringLiteral("request"), QStringLiteral("time"), QStringLiteral("request") }));
    EXPECT_DOUBLE_EQ(state->currentTime(), 2.5);
    // The time is the same for both requests, so only a new id tells them apart.
    EXPECT_NE(state->seekRequestID(), first);
}

} // namespace
} // namespace ombrix::editor
