/*
 * Checks how timeline clips are trimmed, moved, reordered and edited from menus, first through
 * ClipStripView's static functions and then through mouse events sent to a real
 * EditorTimelineView. In a trim, trimAnchorFor records the clip as it was, trimPreview turns a
 * pointer time into limited values, and commitTrim writes a preview to EditorState and returns the
 * time to seek to. During a handle drag only the preview changes; the state and its undo stack
 * change at the release. The view tests need a QApplication and compare undo counts with one taken
 * after the setup.
 */
#include "editor/canvas/ClipStripView.h"
#include "editor/canvas/EditorTimelineView.h"
#include "editor/canvas/WaveformCache.h"
#include "editor/state/EditorState.h"
#include "model/ClipComposition.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ombrix;
using namespace ombrix::editor;

using Lane = ClipStripView::ClipLane;
using Edge = ClipStripView::TrimEdge;

namespace {

// Builds the record of a clip at the start of a trim, with the out-point derived as sourceStart +
// duration. `media` is the length of the source file and limits how far an end can be pulled out,
// except for images.
ClipStripView::ClipTrimAnchor anchor(Lane lane, Edge edge, double start, double sourceStart, double duration,
    double media, double headOffset = 0, bool image = false)
{
    ClipStripView::ClipTrimAnchor a;
    // A fresh id is enough, since trimPreview works from the anchor alone and looks nothing up in
    // a state.
    a.target = { lane, QUuid::createUuid(), edge };
    a.originalStartTime = start;
    a.originalSourceStart = sourceStart;
    a.originalSourceEnd = sourceStart + duration;
    a.originalDuration = duration;
    a.originalCompositionStart = start;
    a.sourceMediaDuration = media;
    a.isStaticImage = image;
    a.originalHeadOffset = headOffset;
    return a;
}

// Screen clips carry no start time. Their place follows from the lengths and head offsets of the
// clips before them, plus their own head offset, which is the gap in front of their content.
model::Clip screen(double sourceStart, double sourceEnd, double headOffset = 0)
{
    return model::Clip { QUuid::createUuid(), QStringLiteral("screen.mp4"), sourceStart, sourceEnd, headOffset };
}

// Overlays and voice clips hold an absolute start time, unlike screen clips, so they may overlap
// and leave gaps freely.
model::VideoOverlayClip overlay(double start, double duration, double sourceStart = 0,
    model::VideoOverlayClip::MediaKind kind = model::VideoOverlayClip::MediaKind::video)
{
    model::VideoOverlayClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = start;
    clip.sourceStart = sourceStart;
    clip.duration = duration;
    clip.mediaKind = kind;
    clip.label = QStringLiteral("Camera");
    return clip;
}

model::AudioClip voice(double start, double duration)
{
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    clip.startTime = start;
    clip.duration = duration;
    clip.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent/take/mic.m4a"));
    clip.label = QStringLiteral("Mic");
    return clip;
}

// A take with one screen clip that fills it and a trim range that keeps all of it. Tests that need
// other clips replace the list with setClips.
std::unique_ptr<EditorState> take(double duration)
{
    auto state = std::make_unique<EditorState>(
        QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/nonexistent/take/screen.mp4")), std::nullopt);
    state->setDuration(duration);
    state->setTrimStart(0);
    state->setTrimEnd(duration);
    state->setClips({ screen(0, duration) });
    return state;
}

} // namespace

TEST(ClipEditing, TrimPreviewsKeepTheirLimits)
{
    // Each row gives an anchor, the time `t` the trimmed edge is dragged to, and the whole
    // expected preview. For the screen lane the preview keeps the anchor's start time and
    // duration, and the change shows only in the source range and head offset. For overlays and
    // audio the start, source range and duration change together. The shortest clip is 0.05 s in
    // both.
    const struct {
        const char *what;
        ClipStripView::ClipTrimAnchor anchor;
        double t;
        double startTime, sourceStart, sourceEnd, duration, headOffset;
    } cases[] = {
        // Screen start: only into a gap, only as far as the source has frames.
        { "no gap blocks an earlier start", anchor(Lane::screen, Edge::start, 5, 1, 4, 20, 0), 3, 5, 1, 5, 4, 0 },
        { "2 s gap, in-point 0.5: 0.5 earlier", anchor(Lane::screen, Edge::start, 5, 0.5, 4, 20, 2), 3, 5, 0, 4.5, 4,
            1.5 },
        { "stops 0.05 before the out-point", anchor(Lane::screen, Edge::start, 5, 1, 4, 20, 1), 30, 5, 4.95, 5, 4,
            4.95 },
        // Screen end: at the media's duration, or the old out-point without one.
        { "end at the media duration", anchor(Lane::screen, Edge::end, 5, 1, 4, 8, 0), 30, 5, 1, 8, 4, 0 },
        { "end at the old out-point", anchor(Lane::screen, Edge::end, 5, 1, 4, 5, 0), 30, 5, 1, 5, 4, 0 },
        { "end 0.05 after the in-point", anchor(Lane::screen, Edge::end, 5, 1, 4, 8, 0), 0, 5, 1, 1.05, 4, 0 },
        // Timed clips.
        { "video overlay starts no earlier than its source allows", anchor(Lane::overlay, Edge::start, 5, 3, 4, 20), 0,
            2, 0, 7, 7, 0 },
        { "logo starts at 0 with source start 0", anchor(Lane::overlay, Edge::start, 5, 0, 4, 4, 0, true), 0, 0, 0, 9,
            9, 0 },
        { "timed start stops 0.05 before the end", anchor(Lane::audio, Edge::start, 5, 1, 4, 20), 40, 8.95, 4.95, 5,
            0.05, 0 },
        { "audio never under 0.05 s", anchor(Lane::audio, Edge::end, 5, 1, 4, 20), 0, 5, 1, 1.05, 0.05, 0 },
        { "audio end within its file", anchor(Lane::audio, Edge::end, 5, 1, 4, 10), 60, 5, 1, 10, 9, 0 },
        { "an image stretches far", anchor(Lane::overlay, Edge::end, 5, 0, 4, 4, 0, true), 60, 5, 0, 55, 55, 0 },
    };
    // Two rows traced. Gap of 2 s, in-point 0.5, start dragged from 5 to 3: the source has only
    // 0.5 s earlier, so the in-point becomes 0 and the gap 2 − 0.5 = 1.5. Overlay at 5 with source
    // start 3, dragged to 0: it moves back by 3, not 5, giving start 2, source start 0 and
    // duration 4 + 3 = 7.
    for (const auto &c : cases) {
        // The last argument is the length D of the take: the image row is stretched to 60, so its
        // duration is 60 − 5 = 55, although its media length is 4.
        const ClipStripView::LiveTrimPreview p = ClipStripView::trimPreview(c.anchor, c.t, 60);
        EXPECT_EQ(p.target, c.anchor.target) << c.what;
        EXPECT_NEAR(p.startTime, c.startTime, 1e-9) << c.what;
        EXPECT_NEAR(p.sourceStart, c.sourceStart, 1e-9) << c.what;
        EXPECT_NEAR(p.sourceEnd, c.sourceEnd, 1e-9) << c.what;
        EXPECT_NEAR(p.duration, c.duration, 1e-9) << c.what;
        EXPECT_NEAR(p.headOffset, c.headOffset, 1e-9) << c.what;
    }
    // The pointer beyond either side maps to 0 or D; a track under 1 point counts as 1.
    EXPECT_DOUBLE_EQ(ClipStripView::pointerTime(-50, 600, 60), 0);
    // The track starts 8 points in, so point 308 on a 600-point track is half way through 60 s. On
    // the track of 0.2 points, half a point past the inset is also half way, because the width
    // counts as 1.
    EXPECT_DOUBLE_EQ(ClipStripView::pointerTime(5000, 600, 60), 60);
    EXPECT_DOUBLE_EQ(ClipStripView::pointerTime(8 + 300, 600, 60), 30);
    EXPECT_DOUBLE_EQ(ClipStripView::pointerTime(8.5, 0.2, 60), 30);
    // Moves are relative and stay within 0 and D − length.
    const ClipStripView::BodyDragPreview move { QUuid::createUuid(), ClipStripView::BodyDragPreview::Kind::overlay, 10,
        100, 10 };
    // The pointer went from 100 to 160. At 60 s over 600 points that is +6 s, added to the start
    // of 10.
    EXPECT_DOUBLE_EQ(ClipStripView::moveStart(move, 160, 600, 60, 5), 16);
    // +90 s would give 100, which is cut to 60 − 5 = 55.
    EXPECT_DOUBLE_EQ(ClipStripView::moveStart(move, 1000, 600, 60, 5), 55);
    EXPECT_DOUBLE_EQ(ClipStripView::moveStart(move, -900, 600, 60, 5), 0);
    // The clip is longer than the take, so D − length is −2. The upper limit must not fall below
    // 0, or the clip would start before the take.
    EXPECT_DOUBLE_EQ(ClipStripView::moveStart(move, 100, 600, 3, 5), 0);
}

// An anchor joins two sources: the clip's own values from the state, and the media length from the
// lookup function that is passed in. When the lookup has no answer, the clip's out-point stands in
// for the media length, so the end cannot be pulled further out.
TEST(ClipEditing, TrimAnchorsReadTheTakeAndTheDurationCache)
{
    auto state = take(30);
    const model::Clip a = screen(0, 5);
    const model::Clip b = screen(2, 6, 1);
    state->setClips({ a, b });
    // Matches by the end of the path, so the check does not depend on the folder in which the
    // screen recording is looked up.
    const auto durations = [](const QString &path) -> std::optional<double> {
        if (path.endsWith(QStringLiteral("screen.mp4")))
            return 12.0;
        return std::nullopt;
    };
    const std::optional<ClipStripView::ClipTrimAnchor> screenAnchor
        = ClipStripView::trimAnchorFor(*state, { Lane::screen, b.id, Edge::end }, durations);
    ASSERT_TRUE(screenAnchor);
    // The first clip lasts 5 s and the second has a gap of 1 s, so its content starts at 6. The
    // gap is not part of its duration, 6 − 2 = 4.
    EXPECT_DOUBLE_EQ(screenAnchor->originalStartTime, 6);
    EXPECT_DOUBLE_EQ(screenAnchor->originalDuration, 4);
    EXPECT_DOUBLE_EQ(screenAnchor->sourceMediaDuration, 12);
    EXPECT_DOUBLE_EQ(screenAnchor->originalHeadOffset, 1);
    // Unreadable media: the out-point as it is.
    model::VideoOverlayClip logo = overlay(3, 4, 0, model::VideoOverlayClip::MediaKind::logo);
    state->setVideoOverlays({ logo });
    const auto overlayAnchor = ClipStripView::trimAnchorFor(*state, { Lane::overlay, logo.id, Edge::end }, durations);
    ASSERT_TRUE(overlayAnchor);
    EXPECT_TRUE(overlayAnchor->isStaticImage);
    // The lookup finds nothing for the logo, so its out-point is used: 0 + 4.
    EXPECT_DOUBLE_EQ(overlayAnchor->sourceMediaDuration, 4);
    // An id that is not in the take gives no anchor, and so no trim can begin.
    EXPECT_FALSE(ClipStripView::trimAnchorFor(*state, { Lane::screen, QUuid::createUuid(), Edge::end }, durations));
}

TEST(ClipEditing, CommitsRunTheLanesOperationAndSeekToTheTrimmedEdge)
{
    auto state = take(30);
    const model::Clip a = screen(0, 5);
    const model::Clip b = screen(10, 16, 2);
    state->setClips({ a, b });
    const model::VideoOverlayClip camera = overlay(4, 6, 1);
    state->setVideoOverlays({ camera });
    const model::AudioClip mic = voice(3, 8);
    state->setVoiceClips({ mic });
    // Builds a preview by hand, so that commitTrim is tested apart from trimPreview's limits. The
    // screen rows pass 0 for start time and duration: the seek time they expect comes from the
    // clips after the change.
    const auto preview = [](Lane lane, const QUuid &id, Edge edge, double startTime, double sourceStart,
                             double sourceEnd, double duration, double headOffset) {
        return ClipStripView::LiveTrimPreview { { lane, id, edge }, startTime, sourceStart, sourceEnd, duration,
            headOffset };
    };
    // Screen start: new in-point and gap; the playhead goes to the new content start.
    EXPECT_EQ(ClipStripView::commitTrim(*state, preview(Lane::screen, b.id, Edge::start, 0, 11, 16, 0, 3)), 8.0);
    EXPECT_DOUBLE_EQ(state->clips()[1].sourceStart, 11);
    EXPECT_DOUBLE_EQ(state->clips()[1].headOffset, 3);
    // Screen end: to the new content end.
    EXPECT_EQ(ClipStripView::commitTrim(*state, preview(Lane::screen, a.id, Edge::end, 0, 0, 4, 0, 0)), 4.0);
    EXPECT_DOUBLE_EQ(state->clips()[0].sourceEnd, 4);
    // Overlay start and end.
    EXPECT_EQ(ClipStripView::commitTrim(*state, preview(Lane::overlay, camera.id, Edge::start, 5, 2, 7, 5, 0)), 5.0);
    EXPECT_DOUBLE_EQ(state->videoOverlays()[0].startTime, 5);
    EXPECT_DOUBLE_EQ(state->videoOverlays()[0].sourceStart, 2);
    EXPECT_EQ(ClipStripView::commitTrim(*state, preview(Lane::overlay, camera.id, Edge::end, 5, 2, 5, 3, 0)), 8.0);
    EXPECT_DOUBLE_EQ(state->videoOverlays()[0].duration, 3);
    // Audio start and end.
    EXPECT_EQ(ClipStripView::commitTrim(*state, preview(Lane::audio, mic.id, Edge::start, 4, 1, 8, 7, 0)), 4.0);
    EXPECT_DOUBLE_EQ(state->voiceClips()[0].startTime, 4);
    EXPECT_EQ(ClipStripView::commitTrim(*state, preview(Lane::audio, mic.id, Edge::end, 4, 1, 3, 2, 0)), 6.0);
    EXPECT_DOUBLE_EQ(state->voiceClips()[0].duration, 2);
    // A screen clip that is gone: no seek.
    EXPECT_EQ(ClipStripView::commitTrim(*state, preview(Lane::screen, QUuid::createUuid(), Edge::end, 0, 0, 4, 0, 0)),
        std::nullopt);
}

TEST(ClipEditing, ReorderingPutsTheCarriedClipAtTheTargetsPlace)
{
    // Joins the source names in timeline order, so that a whole order can be compared as one
    // string.
    const auto order = [](const EditorState &state) {
        QString names;
        for (const model::Clip &clip : state.clips())
            names += clip.sourceFile;
        return names;
    };
    const auto abc = [] {
        auto state = take(30);
        state->setClips({ model::Clip { QUuid::createUuid(), QStringLiteral("A"), 0, 5, 0 },
            model::Clip { QUuid::createUuid(), QStringLiteral("B"), 0, 5, 0 },
            model::Clip { QUuid::createUuid(), QStringLiteral("C"), 0, 5, 0 } });
        return state;
    };
    auto state = abc();
    QUuid a = state->clips()[0].id, c = state->clips()[2].id;
    // Carrying A onto C moves it past C, not before it: the carried clip takes the place the
    // target had, and the target shifts towards the gap left behind.
    EXPECT_TRUE(ClipStripView::dropEntered(*state, a, c));
    EXPECT_EQ(order(*state), QStringLiteral("BCA"));
    state = abc();
    a = state->clips()[0].id;
    c = state->clips()[2].id;
    // Counted after the setup, so only the reorder itself can add to it.
    const int steps = int(state->undoStack().size());
    EXPECT_TRUE(ClipStripView::dropEntered(*state, c, a));
    EXPECT_EQ(order(*state), QStringLiteral("CAB"));
    EXPECT_EQ(int(state->undoStack().size()), steps + 1);
    // The own row, nothing carried, or a clip that is not in the take: nothing.
    EXPECT_FALSE(ClipStripView::dropEntered(*state, a, a));
    EXPECT_FALSE(ClipStripView::dropEntered(*state, std::nullopt, a));
    EXPECT_FALSE(ClipStripView::dropEntered(*state, QUuid::createUuid(), a));
    EXPECT_EQ(order(*state), QStringLiteral("CAB"));
    // The destination is an insertion index counted before the clip is taken out. Moving forward
    // from 0 to 2 must therefore name 3, the position after the target; moving back names the
    // target's own index.
    EXPECT_EQ(ClipStripView::reorderDestination(0, 2), 3);
    EXPECT_EQ(ClipStripView::reorderDestination(2, 0), 0);
}

namespace {

// A copy of what the tests read from a QAction, so the list outlives the menu that owns the
// actions.
struct MenuItem {
    QString title;
    bool enabled = true;
    bool separator = false;
};

std::vector<MenuItem> itemsOf(QMenu &menu)
{
    std::vector<MenuItem> items;
    for (QAction *action : menu.actions())
        items.push_back({ action->text(), action->isEnabled(), action->isSeparator() });
    return items;
}

// Returns the first action with exactly this text, or null if there is none. Callers use the
// result at once, so the title must match an item of the menu.
QAction *itemNamed(QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

} // namespace

TEST(UiClipEditing, MenusListTheirItemsInOrderWithTheirRules)
{
    auto state = take(30);
    const model::Clip a = screen(0, 5);
    const model::Clip b = screen(10, 16, 2); // content 7..13 after a 2 s gap
    state->setClips({ a, b });
    // Fills a new menu for each time, because the enabled states are worked out when the menu is
    // filled and do not follow the playhead afterwards.
    const auto screenItems = [&](double now) {
        state->setCurrentTime(now);
        QMenu menu;
        ClipStripView::fillScreenClipMenu(menu, *state, state->clips()[1]);
        return itemsOf(menu);
    };
    std::vector<MenuItem> items = screenItems(10);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].title, QStringLiteral("Split at playhead"));
    EXPECT_TRUE(items[1].separator);
    EXPECT_EQ(items[2].title, QStringLiteral("Move to start"));
    EXPECT_EQ(items[3].title, QStringLiteral("Move to end"));
    EXPECT_TRUE(items[4].separator);
    EXPECT_EQ(items[5].title, QStringLiteral("Delete clip"));
    EXPECT_TRUE(items[5].enabled);
    // Splitting needs more than 0.05 s on both sides, so neither part falls below the shortest
    // clip. With content from 7 to 13 the item is enabled strictly between 7.05 and 12.95.
    EXPECT_FALSE(screenItems(7.05)[0].enabled);
    EXPECT_TRUE(screenItems(7.051)[0].enabled);
    EXPECT_FALSE(screenItems(12.95)[0].enabled);
    EXPECT_TRUE(screenItems(12.949)[0].enabled);
    EXPECT_FALSE(screenItems(6)[0].enabled); // in the gap before the content
    {
        auto lone = take(10);
        QMenu menu;
        ClipStripView::fillScreenClipMenu(menu, *lone, lone->clips()[0]);
        // The only screen clip of a take cannot be deleted.
        EXPECT_FALSE(itemsOf(menu)[5].enabled);
    }
    // Move to end passes n; Move to start 0; a stale clip changes nothing.
    {
        QMenu menu;
        ClipStripView::fillScreenClipMenu(menu, *state, state->clips()[0]);
        itemNamed(menu, QStringLiteral("Move to end"))->trigger();
        // After this move the clip sits at index 1, yet the same menu can still send it back to
        // the start. The actions must therefore find the clip anew when triggered and not keep the
        // index from the time the menu was filled.
        EXPECT_EQ(state->clips()[1].id, a.id);
        EXPECT_EQ(state->selectedScreenClipID(), a.id);
        itemNamed(menu, QStringLiteral("Move to start"))->trigger();
        EXPECT_EQ(state->clips()[0].id, a.id);
        QMenu stale;
        // This clip was never put in the state, as if it had been removed while its menu was open.
        ClipStripView::fillScreenClipMenu(stale, *state, screen(0, 1));
        const QList<model::Clip> before = state->clips();
        for (QAction *action : stale.actions())
            action->trigger();
        EXPECT_EQ(state->clips(), before);
    }

    // Overlays: forward and backward disabled at the ends.
    const model::VideoOverlayClip first = overlay(0, 5), middle = overlay(1, 5), last = overlay(2, 5);
    state->setVideoOverlays({ first, middle, last });
    state->setCurrentTime(3);
    const auto overlayMenu
        = [&](int i, QMenu &menu) { ClipStripView::fillOverlayClipMenu(menu, *state, state->videoOverlays()[i]); };
    {
        QMenu menu;
        overlayMenu(0, menu);
        items = itemsOf(menu);
        ASSERT_EQ(items.size(), 6u);
        EXPECT_EQ(items[0].title, QStringLiteral("Split at playhead"));
        EXPECT_TRUE(items[0].enabled);
        EXPECT_TRUE(items[1].separator);
        EXPECT_EQ(items[2].title, QStringLiteral("Bring forward"));
        EXPECT_TRUE(items[2].enabled);
        EXPECT_EQ(items[3].title, QStringLiteral("Send backward"));
        EXPECT_FALSE(items[3].enabled);
        EXPECT_TRUE(items[4].separator);
        EXPECT_EQ(items[5].title, QStringLiteral("Delete clip"));
        // The target is again an insertion index counted with the clip still in the list: 0 + 2
        // lands at index 1 once it is taken out. The order is now middle, first, last.
        itemNamed(menu, QStringLiteral("Bring forward"))->trigger(); // i + 2: one place later
        EXPECT_EQ(state->videoOverlays()[1].id, first.id);
    }
    {
        QMenu menu;
        overlayMenu(2, menu);
        EXPECT_FALSE(itemsOf(menu)[2].enabled);
        itemNamed(menu, QStringLiteral("Send backward"))->trigger(); // i − 1: one place earlier
        EXPECT_EQ(state->videoOverlays()[1].id, last.id);
    }
    {
        auto alone = take(10);
        alone->setVideoOverlays({ overlay(0, 5) });
        QMenu menu;
        ClipStripView::fillOverlayClipMenu(menu, *alone, alone->videoOverlays()[0]);
        EXPECT_FALSE(itemsOf(menu)[2].enabled);
        EXPECT_FALSE(itemsOf(menu)[3].enabled);
        // Unlike the last screen clip, the last overlay may be deleted.
        EXPECT_TRUE(itemsOf(menu)[5].enabled);
    }

    // Audio: the mute title follows the clip's volume.
    model::AudioClip quiet = voice(0, 5);
    // The two volumes sit on either side of the limit: 0.001 still counts as muted, while 0.0011
    // is audible.
    quiet.volume = 0.001f;
    model::AudioClip audible = voice(6, 5);
    audible.volume = 0.0011f;
    state->setVoiceClips({ quiet, audible });
    {
        QMenu menu;
        ClipStripView::fillAudioClipMenu(menu, *state, state->voiceClips()[0]);
        items = itemsOf(menu);
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(items[0].title, QStringLiteral("Split at playhead"));
        EXPECT_EQ(items[1].title, QStringLiteral("Unmute audio clip"));
        EXPECT_TRUE(items[2].separator);
        EXPECT_EQ(items[3].title, QStringLiteral("Delete audio clip"));
        EXPECT_TRUE(items[3].enabled);
    }
    {
        QMenu menu;
        ClipStripView::fillAudioClipMenu(menu, *state, state->voiceClips()[1]);
        EXPECT_EQ(itemsOf(menu)[1].title, QStringLiteral("Mute audio clip"));
        itemNamed(menu, QStringLiteral("Mute audio clip"))->trigger();
        EXPECT_FLOAT_EQ(state->voiceClips()[1].volume, 0);
        // Triggered from the menu that was filled before the mute, so the action still finds its
        // clip after the clip's volume has changed.
        itemNamed(menu, QStringLiteral("Delete audio clip"))->trigger();
        EXPECT_EQ(state->voiceClips().size(), 1);
    }
}

namespace {

// A timeline panel 1000 points wide over the take, for gestures on its rows.
struct Panel {
    explicit Panel(EditorState &s, QSize size = QSize(1000, 170))
        : state(s)
    {
        // The cache is handed over before the state, so the strip already has it when the clips
        // arrive. Showing the view and running the event loop once lets pending layout events
        // finish before a test reads row positions.
        view.clipStrip().setWaveformCache(&waveforms);
        view.setState(&state);
        view.resize(size);
        view.show();
        QCoreApplication::processEvents();
    }
    // Returns the lane context for the clip rows only: the zoom lane's height is cut from the top
    // of the frame. The row rectangles are computed from this frame, so using the view's context
    // directly would shift them by that height whenever the zoom lane is shown.
    TimelineLaneContext context() const
    {
        TimelineLaneContext c = view.laneContext();
        const double z = view.geometry().lanes.zoomHeight;
        c.frame = QRectF(0, z, c.frame.width(), c.frame.height() - z);
        return c;
    }
    ClipStripView &strip() { return view.clipStrip(); }
    // Rows are measured in lane points, but mouse events carry viewport points, so each point
    // passes through here before it is sent.
    QPointF viewport(QPointF lane) const { return view.viewportPoint(lane); }
    // Points per second of the timeline. A track of 984 points that shows 40 s gives 24.6, so a
    // drag of 2 s is about 49 points.
    double perSecond() const { return view.geometry().trackWidth / view.geometry().shownLength; }
    // A press at `from`, moves by `steps` to `from + by`, a release there (lane points).
    void drag(QPointF from, QPointF by, int steps = 4, bool release = true)
    {
        QWidget *surface = view.viewport();
        const auto send = [&](QEvent::Type type, QPointF lane, Qt::MouseButtons buttons) {
            const QPointF at = viewport(lane);
            // `buttons` is the state after the event, as Qt defines it: the left button is down
            // for press and moves, and no button is down at the release. sendEvent returns once
            // the event is handled, so results can be checked straight away.
            QMouseEvent event(type, at, surface->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(surface, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        // With 0 steps there are no moves at all, only a press and a release. Without the release
        // the button stays down, and the caller can look at the live preview before ending the
        // gesture itself.
        for (int i = 1; i <= steps; ++i)
            send(QEvent::MouseMove, from + by * (double(i) / steps), Qt::LeftButton);
        if (release)
            send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
    }

    // The order of the members matters. The cache needs the directory's path when it is built, and
    // the view is destroyed first, while the state reference and the cache it points to are still
    // there.
    EditorState &state;
    QTemporaryDir cacheDir;
    WaveformCache waveforms { cacheDir.path() };
    EditorTimelineView view;
};

} // namespace

TEST(UiClipEditing, AHandlePressWithoutMovementIsAClick)
{
    auto state = take(40);
    const model::VideoOverlayClip camera = overlay(10, 8);
    state->setVideoOverlays({ camera });
    Panel panel(*state);
    const QRectF row = panel.strip().overlayRowRect(panel.context(), 0);
    const int steps = int(state->undoStack().size());
    // 4 points inside the right edge lies on the trim handle, so the press starts a possible trim
    // and not a body move.
    const QPointF onEnd(row.right() - 4, row.center().y());
    panel.drag(onEnd, QPointF(0, 0), 0);
    EXPECT_EQ(state->videoOverlays()[0], camera); // nothing trimmed
    EXPECT_EQ(int(state->undoStack().size()), steps); // nothing recorded
    EXPECT_EQ(state->selectedVideoOverlayID(), camera.id);
    // The click seeks to the time under the pointer, not to the clip's edge: the clip covers 10 to
    // 18, and the pointer is at (width − 4) / width of that span.
    EXPECT_NEAR(state->currentTime(), 10 + 8 * (row.width() - 4) / row.width(), 0.05);
}

TEST(UiClipEditing, AHandleDragTrimsRelativelyWithOneUndoStep)
{
    auto state = take(40);
    const model::AudioClip mic = voice(10, 8);
    state->setVoiceClips({ mic });
    Panel panel(*state);
    // Kept to show that one undo restores the voice clips exactly, not just approximately.
    const EditorState::Snapshot before = state->captureSnapshot();
    const int steps = int(state->undoStack().size());
    const QRectF row = panel.strip().audioRowRect(panel.context(), 0);
    // Grabbed 4 points inside its end, dragged 2 s left: the end moves 2 s, not to the pointer.
    panel.drag(QPointF(row.right() - 4, row.center().y()), QPointF(-2 * panel.perSecond(), 0), 6, false);
    ASSERT_TRUE(panel.strip().livePreview());
    // The tolerance tells the two behaviours apart. If the end jumped to the pointer, the 4 points
    // of the grab would be lost as well, and at 24.6 points per second the duration would be about
    // 5.84 and not 6.
    EXPECT_NEAR(panel.strip().livePreview()->duration, 6, 0.01);
    EXPECT_DOUBLE_EQ(state->voiceClips()[0].duration, 8); // only the preview while dragging
    EXPECT_EQ(int(state->undoStack().size()), steps); // the step comes with the change, at the release
    // The same point at which the last move ended, so the release adds no further movement.
    const QPointF end = panel.viewport(QPointF(row.right() - 4 - 2 * panel.perSecond(), row.center().y()));
    QMouseEvent release(QEvent::MouseButtonRelease, end, panel.view.viewport()->mapToGlobal(end), Qt::LeftButton,
        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panel.view.viewport(), &release);
    EXPECT_NEAR(state->voiceClips()[0].duration, 6, 0.01);
    // The clip still starts at 10 and now lasts 6 s, so its trimmed end is at 16.
    EXPECT_NEAR(state->currentTime(), 16, 0.01); // the trimmed edge
    EXPECT_FALSE(panel.strip().livePreview());
    EXPECT_FALSE(panel.strip().trimAnchor());
    EXPECT_EQ(int(state->undoStack().size()), steps + 1);
    state->undo();
    EXPECT_EQ(state->voiceClips(), before.voiceClips);
}

// The distance from the press decides what a gesture is: 3 points or less is a click, 4 or more is
// a move, and in between it is neither. The checks at 3, 3.5 and 4 points fix both limits.
TEST(UiClipEditing, BodyMovesAreRelativeAndStartAtFourPoints)
{
    auto state = take(40);
    const model::VideoOverlayClip camera = overlay(10, 8);
    state->setVideoOverlays({ camera });
    Panel panel(*state);
    const QRectF row = panel.strip().overlayRowRect(panel.context(), 0);
    const QPointF body = row.center();
    const int steps = int(state->undoStack().size());

    panel.drag(body, QPointF(3, 0));
    EXPECT_EQ(state->selectedVideoOverlayID(), camera.id); // a click
    EXPECT_EQ(state->videoOverlays()[0].startTime, 10);
    // The click above selected the clip. Clearing it shows that the next gesture does not select,
    // and the unchanged request id shows that it does not seek.
    state->clearSelection();
    const std::optional<QUuid> seek = state->seekRequestID();
    panel.drag(body, QPointF(3.5, 0));
    EXPECT_FALSE(state->selectedVideoOverlayID()); // neither click nor move
    EXPECT_EQ(state->seekRequestID(), seek);
    EXPECT_EQ(int(state->undoStack().size()), steps);

    // A single move of exactly 4 points already counts. The whole distance is applied, about 0.16
    // s at 24.6 points per second; the threshold is not subtracted from it.
    panel.drag(body, QPointF(4, 0), 1);
    EXPECT_NEAR(state->videoOverlays()[0].startTime, 10 + 4 / panel.perSecond(), 1e-6);
    EXPECT_EQ(int(state->undoStack().size()), steps + 1);
    EXPECT_NEAR(state->currentTime(), 10 + 4 / panel.perSecond(), 1e-6);

    // Far right stops at D − length.
    panel.drag(panel.strip().overlayRowRect(panel.context(), 0).center(), QPointF(5000, 0));
    EXPECT_NEAR(state->videoOverlays()[0].startTime, std::min(panel.view.geometry().shownLength, 40.0) - 8, 1e-6);

    // A move that ends where it began records no step, and seeks to the start.
    const double start = state->videoOverlays()[0].startTime;
    const int later = int(state->undoStack().size());
    const QPointF again = panel.strip().overlayRowRect(panel.context(), 0).center();
    QWidget *surface = panel.view.viewport();
    // Press and release are rounded to the same whole point, so the distance at the end is exactly
    // zero. The 20 points in between make sure that the gesture had become a move.
    QTest::mousePress(surface, Qt::LeftButton, {}, panel.viewport(again).toPoint());
    QTest::mouseMove(surface, panel.viewport(again + QPointF(-20, 0)).toPoint());
    QTest::mouseMove(surface, panel.viewport(again).toPoint());
    QTest::mouseRelease(surface, Qt::LeftButton, {}, panel.viewport(again).toPoint());
    EXPECT_NEAR(state->videoOverlays()[0].startTime, start, 1e-6);
    EXPECT_EQ(int(state->undoStack().size()), later);
    EXPECT_NEAR(state->currentTime(), start, 1e-6);
}

TEST(UiClipEditing, ScreenClipMovesChangeTheGapBeforeThem)
{
    auto state = take(40);
    const model::Clip a = screen(0, 5);
    const model::Clip b = screen(10, 14, 2);
    const model::Clip c = screen(20, 24, 0);
    state->setClips({ a, b, c });
    Panel panel(*state);
    const double perSecond = panel.perSecond();
    // The contents lie one after another: the first from 0 to 5, the second from 7 to 11 after its
    // gap of 2 s, the third from 11 to 15.
    QRectF row = panel.strip().screenRowRect(panel.context(), 1);
    // 2 s right: the gap grows by 2 s and C follows.
    panel.drag(row.center(), QPointF(2 * perSecond, 0));
    EXPECT_NEAR(state->clips()[1].headOffset, 4, 0.01);
    // The second clip now covers 9 to 13, and the third has no gap of its own, so it starts at 13.
    EXPECT_NEAR(model::clipRange(state->clips(), c.id)->start, 13, 0.01);
    // Dragged before its slot: head offset 0, the seek at the dragged time.
    row = panel.strip().screenRowRect(panel.context(), 1);
    // 6 s to the left of 9 is 3, but the first clip ends at 5. The gap cannot be negative, so it
    // becomes 0 and the clip starts at 5, while the playhead goes to 3, the time that was dragged
    // to.
    panel.drag(row.center(), QPointF(-6 * perSecond, 0));
    EXPECT_DOUBLE_EQ(state->clips()[1].headOffset, 0);
    EXPECT_NEAR(state->currentTime(), 3, 0.01);
}

TEST(UiClipEditing, APointerOverTheBodyDuringATrimKeepsTrimming)
{
    auto state = take(40);
    const model::VideoOverlayClip camera = overlay(10, 8);
    state->setVideoOverlays({ camera });
    Panel panel(*state);
    const QRectF row = panel.strip().overlayRowRect(panel.context(), 0);
    // From the start handle well into the body: the start edge follows, the clip does not move.
    panel.drag(QPointF(row.left() + 3, row.center().y()), QPointF(2 * panel.perSecond(), 0), 4);
    EXPECT_FALSE(panel.strip().bodyDragPreview());
    EXPECT_NEAR(state->videoOverlays()[0].startTime, 12, 0.01);
    EXPECT_NEAR(state->videoOverlays()[0].duration, 6, 0.01);
    EXPECT_NEAR(state->currentTime(), 12, 0.01);
}

TEST(UiClipEditing, AScreenClipCarriedOutOfItsLaneReorders)
{
    auto state = take(30);
    state->setClips({ model::Clip { QUuid::createUuid(), QStringLiteral("A"), 0, 5, 0 },
        model::Clip { QUuid::createUuid(), QStringLiteral("B"), 0, 5, 0 },
        model::Clip { QUuid::createUuid(), QStringLiteral("C"), 0, 5, 0 } });
    const QUuid a = state->clips()[0].id;
    Panel panel(*state, QSize(1000, 400));
    // The rows are measured once and used throughout. All three clips last 5 s without gaps, so a
    // reorder changes which clip is in a row but not where the rows are.
    const QRectF aRow = panel.strip().screenRowRect(panel.context(), 0);
    const QRectF bRow = panel.strip().screenRowRect(panel.context(), 1);
    const QRectF cRow = panel.strip().screenRowRect(panel.context(), 2);
    const double lane = aRow.height();
    const int steps = int(state->undoStack().size());
    const auto names = [&] {
        QString text;
        for (const model::Clip &clip : state->clips())
            text += clip.sourceFile;
        return text;
    };
    QWidget *surface = panel.view.viewport();
    // The event goes straight to the viewport widget, so it is delivered even for a point below
    // the panel.
    const auto move = [&](QPointF lanePoint) {
        const QPointF at = panel.viewport(lanePoint);
        QMouseEvent event(
            QEvent::MouseMove, at, surface->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(surface, &event);
    };
    const QPointF press = aRow.center();
    QMouseEvent down(QEvent::MouseButtonPress, panel.viewport(press), surface->mapToGlobal(panel.viewport(press)),
        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &down);
    move(press + QPointF(0, 10)); // a move inside the lane
    EXPECT_FALSE(panel.strip().draggingClipID());
    move(press + QPointF(0, lane * 2)); // more than a lane's height below it

    // Leaving the lane turns the body move into a carry: the strip now holds the id of the carried
    // clip, and the move preview is dropped, so the clip cannot be shifted in time as well.
    EXPECT_EQ(panel.strip().draggingClipID(), a);
    EXPECT_FALSE(panel.strip().bodyDragPreview());
    // Carried over B, then onto C: reordered at each row, one undo step for the carry.
    move(bRow.center());
    // Carried over the second row, the clip takes that place at once, without waiting for the
    // release.
    EXPECT_EQ(names(), QStringLiteral("BAC"));
    move(cRow.center());
    EXPECT_EQ(names(), QStringLiteral("BCA"));
    QMouseEvent up(QEvent::MouseButtonRelease, panel.viewport(cRow.center()),
        surface->mapToGlobal(panel.viewport(cRow.center())), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &up);
    EXPECT_FALSE(panel.strip().draggingClipID());
    // Two reorders happened on the way, but a single undo brings back the order from before the
    // press.
    EXPECT_EQ(int(state->undoStack().size()), steps + 1);
    state->undo();
    EXPECT_EQ(names(), QStringLiteral("ABC"));

    // Carried over B and back over A, dropped where it was: nothing changed, no step.
    const int before = int(state->undoStack().size());
    QCoreApplication::sendEvent(surface, &down);
    move(press + QPointF(0, lane * 2));
    ASSERT_EQ(panel.strip().draggingClipID(), a);
    move(bRow.center());
    EXPECT_EQ(names(), QStringLiteral("BAC"));
    // The first row holds B at this point, so entering it puts A back in front.
    move(panel.strip().screenRowRect(panel.context(), 0).center());
    EXPECT_EQ(names(), QStringLiteral("ABC"));
    QMouseEvent back(QEvent::MouseButtonRelease, panel.viewport(aRow.center()),
        surface->mapToGlobal(panel.viewport(aRow.center())), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(surface, &back);
    EXPECT_FALSE(panel.strip().draggingClipID());
    // The order at the drop is the order at the press, so no step is kept even though the list
    // changed twice during the carry.
    EXPECT_EQ(int(state->undoStack().size()), before);
    // Text dropped from another program only ends a carry.
    panel.strip().setDraggingClipID(a);
    panel.strip().performDrop();
    EXPECT_FALSE(panel.strip().draggingClipID());
}

TEST(UiClipEditing, TheMenuKeyOpensTheSelectedClipsMenu)
{
    auto state = take(30);
    const model::AudioClip mic = voice(2, 5);
    state->setVoiceClips({ mic });
    state->selectClip(mic.id);
    Panel panel(*state);
    // The reason is Keyboard, so the clip comes from the selection and not from what lies at the
    // given point.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(10, 40), panel.view.mapToGlobal(QPoint(10, 40)));
    QCoreApplication::sendEvent(&panel.view, &key);
    // The menu is a descendant of the view and is already open when sendEvent returns, so opening
    // it does not block. Its last item tells the audio menu from the other two, which end with
    // "Delete clip".
    QMenu *menu = panel.view.findChild<QMenu *>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().last()->text(), QStringLiteral("Delete audio clip"));
    menu->close();
}

TEST(UiClipEditing, Screenshots)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    // Runs only on request. The pictures are for looking at, so the test compares nothing and only
    // writes PNG files into the given folder.
    if (dir.isEmpty())
        GTEST_SKIP() << "OMBRIX_SCREENSHOT_DIR is not set";
    auto state = take(30);
    const model::Clip a = screen(0, 8);
    const model::Clip b = screen(10, 17, 1);
    state->setClips({ a, b, screen(20, 28) });
    state->setVideoOverlays({ overlay(2, 8), overlay(12, 6, 0, model::VideoOverlayClip::MediaKind::image) });
    state->setVoiceClips({ voice(3, 9) });
    state->setCurrentTime(5);
    Panel panel(*state, QSize(900, 170));
    // grab() renders the menu without opening it on screen, so it must first be given its natural
    // size.
    const auto saveMenu = [&](const QString &name, const std::function<void(QMenu &)> &fill) {
        QMenu menu;
        fill(menu);
        menu.adjustSize();
        menu.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    };
    saveMenu(QStringLiteral("clipmenu-screen"),
        [&](QMenu &m) { ClipStripView::fillScreenClipMenu(m, *state, state->clips()[0]); });
    saveMenu(QStringLiteral("clipmenu-overlay"),
        [&](QMenu &m) { ClipStripView::fillOverlayClipMenu(m, *state, state->videoOverlays()[0]); });
    saveMenu(QStringLiteral("clipmenu-audio"),
        [&](QMenu &m) { ClipStripView::fillAudioClipMenu(m, *state, state->voiceClips()[0]); });

    // A screen clip's end being trimmed: the later clips follow the preview.
    const QRectF aRow = panel.strip().screenRowRect(panel.context(), 0);
    // Ends without a release, so the picture shows the live preview while the state still has the
    // old end.
    panel.drag(QPointF(aRow.right() - 3, aRow.center().y()), QPointF(-60, 0), 4, false);
    panel.view.grab().save(dir + QStringLiteral("/clipedit-trim.png"));
    // Cancelled before the release is sent, because a release during a live trim would commit it.
    // The release then ends the press that the drag left open, so the next drag begins with the
    // button up.
    panel.strip().cancelled(panel.context());
    QMouseEvent up(
        QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panel.view.viewport(), &up);
    // An overlay moved by its body.
    const QRectF camera = panel.strip().overlayRowRect(panel.context(), 0);
    // The row is measured after the cancelled trim and grabbed at its centre, away from the
    // handles, so this drag moves the overlay and does not trim it.
    panel.drag(camera.center(), QPointF(90, 0), 4, false);
    panel.view.grab().save(dir + QStringLiteral("/clipedit-move.png"));
    panel.strip().cancelled(panel.context());
    QCoreApplication::sendEvent(panel.view.viewport(), &up);
}
