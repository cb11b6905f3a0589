// The canvas's actions on the editor state: clicks, the focus picker's point, the
// layout menu with its one undo step per change, and the timeline's resize drag.
#include "ScreenFixture.h"

#include "editor/model/ZoomRegion.h"
#include "editor/screen/CanvasActions.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/state/EditorState.h"

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

// The pane spans x 100 to 900 and y 100 to 550, so (300, 300) falls inside it and (20, 20)
// outside. The last argument of the tap is what tells the two inside taps apart: with false the
// frame gets selected, with true it does not, and the clip is let go in both cases.
TEST(CanvasActions, AClickSelectsTheFrameOnlyOnThePaneWithABackground)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    const QRectF pane(100, 100, 800, 450);

    const QUuid clip = QUuid::createUuid();
    state.selectClip(clip);
    handleCanvasTap(state, { 300, 300 }, pane, false);
    EXPECT_FALSE(state.selectedClipID());
    EXPECT_TRUE(state.isRecordingFrameSelected());

    // The first tap cleared the clip, so it is selected again; otherwise the check after the
    // second tap would hold without the tap doing anything.
    state.selectClip(clip);
    handleCanvasTap(state, { 300, 300 }, pane, true);
    EXPECT_FALSE(state.selectedClipID());
    EXPECT_FALSE(state.isRecordingFrameSelected());

    state.setRecordingFrameSelected(true);
    handleCanvasTap(state, { 20, 20 }, pane, false);
    EXPECT_FALSE(state.isRecordingFrameSelected());
}

TEST(CanvasActions, AFocusDragIsOneUndoStepInWholeRecordingCoordinates)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    ZoomRegion region;
    region.id = QUuid::createUuid();
    region.start = 1;
    region.end = 3;
    state.setZoomRegions({ region });
    state.setCropRect(QRectF(0.2, 0, 0.5, 1));
    // Counted after the setup, so steps the setters above may have recorded do not enter the
    // comparison.
    const qsizetype steps = state.undoStack().size();

    // A press that moves nothing records nothing.
    endZoomFocusDrag(state, beginZoomFocusDrag(state));
    EXPECT_EQ(state.undoStack().size(), steps);

    // The snapshot taken at the press is handed back at the release, which is how three moves end
    // up as a single step.
    const EditorSnapshot before = beginZoomFocusDrag(state);
    // The picker's x is a share of the crop, which runs from 0.2 to 0.7 of the recording. The last
    // move gives 0.2 + 1.0 × 0.5 = 0.7, the value checked below.
    for (double x : { 0.5, 0.8, 1.0 })
        setZoomFocus(state, region.id, { x, 0.5 });
    endZoomFocusDrag(state, before);
    ASSERT_EQ(state.zoomRegions().size(), 1);
    EXPECT_DOUBLE_EQ(state.zoomRegions()[0].focusX, 0.7);
    EXPECT_EQ(state.undoStack().size(), steps + 1);

    state.undo();
    EXPECT_DOUBLE_EQ(state.zoomRegions()[0].focusX, region.focusX);
}

TEST(CanvasActions, TheLayoutAdjusterCommitsOneStepOnlyForARealChange)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    state.setCornerRadius(10);
    state.setInset(0.04);
    const QRectF sideCrop(0.1, 0.05, 0.6, 0.9);
    state.setCropRect(sideCrop);
    const qsizetype steps = state.undoStack().size();

    // Closed unchanged, then moved by 0.4: nothing recorded, the baselines forgotten.
    for (double moved : { 0.0, 0.4 }) {
        // Beginning stores the radius and the crop's top as baselines, and committing compares
        // against them. A radius of 10.4 against a baseline of 10 still counts as unchanged.
        beginRecordingLayoutAdjust(*screen);
        EXPECT_TRUE(screen->showingRecordingLayoutAdjuster());
        state.setCornerRadius(10 + moved);
        commitRecordingLayoutUndo(*screen);
        EXPECT_EQ(state.undoStack().size(), steps);
        EXPECT_FALSE(screen->recordingLayoutUndoBaseline());
        EXPECT_FALSE(screen->recordingLayoutUndoTopCropBaseline());
    }

    // Moved by 1 with the top trimmed: one step; Undo gives back the whole side crop.
    state.setCornerRadius(10);
    // The loop left the radius at 10.4, so it went back to 10 first: this call takes the baseline
    // that Undo has to return to.
    beginRecordingLayoutAdjust(*screen);
    EXPECT_DOUBLE_EQ(*screen->recordingLayoutUndoTopCropBaseline(), 0.05);
    state.setCornerRadius(11);
    // The new crop differs in x, width and top, while the baseline kept above is just the top,
    // 0.05. Undo must still bring back x 0.1 and width 0.6.
    state.setCropRect(QRectF(0, 0.2, 1, 0.8));
    commitRecordingLayoutUndo(*screen);
    EXPECT_EQ(state.undoStack().size(), steps + 1);
    EXPECT_DOUBLE_EQ(state.cornerRadius(), 11);
    state.undo();
    EXPECT_DOUBLE_EQ(state.cornerRadius(), 10);
    EXPECT_EQ(state.cropRect(), std::optional<QRectF>(sideCrop));

    // Nothing kept: nothing recorded.
    commitRecordingLayoutUndo(*screen);
    // The earlier commit used up the baselines, so a second commit without a new begin adds no
    // step to the count Undo went back to.
    EXPECT_EQ(state.undoStack().size(), steps);
}

TEST(CanvasActions, ResetGivesTheSourceKindsLayoutInOneUndoStep)
{
    ScreenFixture take;
    // The source kind has to be in the record before the screen is built from it; the inset 0.05
    // and radius 12 expected below belong to this kind.
    take.meta.sourceKind = QStringLiteral("application");
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    state.setRecordingFrame(QRectF(0.1, 0.1, 0.5, 0.5));
    state.setShowWindowChrome(true);
    state.setInset(0.2);
    state.setCornerRadius(30);
    state.setRecordingFrameSelected(true);

    resetRecordingLayout(*screen);
    EXPECT_DOUBLE_EQ(state.inset(), 0.05);
    EXPECT_DOUBLE_EQ(state.cornerRadius(), 12);
    EXPECT_FALSE(state.showWindowChrome());
    EXPECT_FALSE(state.recordingFrame());
    EXPECT_FALSE(state.isRecordingFrameSelected());

    // One Undo returns four changed values, which shows that the reset put them into one step.
    state.undo();
    EXPECT_DOUBLE_EQ(state.inset(), 0.2);
    EXPECT_DOUBLE_EQ(state.cornerRadius(), 30);
    EXPECT_TRUE(state.showWindowChrome());
    EXPECT_EQ(state.recordingFrame(), std::optional<QRectF>(QRectF(0.1, 0.1, 0.5, 0.5)));

    const qsizetype steps = state.undoStack().size();
    toggleWindowChrome(state);
    EXPECT_FALSE(state.showWindowChrome());
    EXPECT_EQ(state.undoStack().size(), steps + 1);
}

TEST(CanvasActions, TheResizeDragStartsFromTheHeightAtItsFirstMove)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    // A negative distance is a drag upwards and makes the timeline taller: 150 + 100 = 250.
    timelineResizeChanged(*screen, -100);
    EXPECT_EQ(screen->timelineResizeStartHeight(), std::optional<double>(150));
    EXPECT_DOUBLE_EQ(screen->timelineViewportHeight(), 250);
    // 150 + 500 would be 650, so the upper limit of 360 applies.
    timelineResizeChanged(*screen, -500);
    EXPECT_DOUBLE_EQ(screen->timelineViewportHeight(), 360);
    timelineResizeEnded(*screen);
    EXPECT_FALSE(screen->timelineResizeStartHeight());
    screen->setTimelineViewportHeight(150);
    // Ending the drag dropped the old start height, so this move reads the current 150 afresh. 150
    // − 100 = 50 is raised to the lower limit of 88.
    timelineResizeChanged(*screen, 100);
    EXPECT_DOUBLE_EQ(screen->timelineViewportHeight(), 88);
}

TEST(CanvasActions, TheLayoutMenuTogglesInStepsAndResetAlwaysDeselects)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    const bool chrome = state.showWindowChrome();
    const qsizetype steps = state.undoStack().size();
    // Two toggles cancel out in the value but not in the history, which grows by two.
    toggleWindowChrome(state);
    toggleWindowChrome(state);
    EXPECT_EQ(state.showWindowChrome(), chrome);
    EXPECT_EQ(state.undoStack().size(), steps + 2);

    // Already at the defaults: still one step, and the frame is let go.
    resetRecordingLayout(*screen);
    state.setRecordingFrameSelected(true);
    resetRecordingLayout(*screen);
    EXPECT_FALSE(state.isRecordingFrameSelected());

    // No crop: the top-trim baseline is 0.
    state.setCropRect(std::nullopt);
    beginRecordingLayoutAdjust(*screen);
    EXPECT_EQ(screen->recordingLayoutUndoTopCropBaseline(), std::optional<double>(0));
    commitRecordingLayoutUndo(*screen);
}
