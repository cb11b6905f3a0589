/*
 * Exercises undo and redo of the editor state through stored snapshots. The usual order is to set
 * up a state, call pushUndo to store the present as a step, edit, then undo and compare. An undo
 * puts the last stored step back and moves the state it replaces to the redo stack, where redo
 * finds it. A step covers only part of the state, so several tests also change something outside
 * it and check that the undo leaves that change in place.
 */
#include "EditorTestSupport.h"

#include "model/CaptionSegment.h"
#include "model/CursorStyleOverride.h"
#include "model/SpeedRamp.h"

#include <QSignalSpy>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using model::CursorClickAnimationStyle;
using model::CursorVisualStyle;

// The stack is never cleared here, so the expected sizes build on each other: 1, 1, 2, 3, 3. The
// second push in a row adds nothing because the present still equals the last stored step.
TEST(EditorUndo, PushRecordsOnlyChangedStates)
{
    const auto state = makeState();
    state->pushUndo();
    state->pushUndo();
    EXPECT_EQ(state->undoStack().size(), 1);

    // Motion blur stays outside undo: changing it alone records nothing new.
    state->setCursorMotionBlur(true);
    state->pushUndo();
    EXPECT_EQ(state->undoStack().size(), 1);

    // Speed ramps are undoable: a ramp edit records its own step.
    state->setSpeedRamps({ { QUuid::createUuid(), 1, 3, 2 } });
    state->pushUndo();
    EXPECT_EQ(state->undoStack().size(), 2);

    // So are cut regions, which a ripple delete shifts with the clips.
    state->setCutRegions({ { QUuid::createUuid(), 1, 2 } });
    state->pushUndo();
    EXPECT_EQ(state->undoStack().size(), 3);

    // The icon symbol is compared as captured (sanitized).
    state->setCursorIconSymbol(QStringLiteral(" sparkle\n"));
    // Sanitizing turns the text into "sparkle", which is what the earlier steps already hold, so
    // this push finds no difference. Comparing the raw text would give a fourth step.
    state->pushUndo();
    EXPECT_EQ(state->undoStack().size(), 3);
}

TEST(EditorUndo, KeepsAtMostEightyStepsAndUndoesAllOfThem)
{
    const auto state = makeState();
    for (int i = 0; i < 81; ++i) {
        // The trim is set before the push, so step i holds trim i. After the loop the stack holds
        // trims 1 to 80, oldest first.
        state->setTrimStart(i);
        state->pushUndo();
    }
    ASSERT_EQ(state->undoStack().size(), 80);
    EXPECT_EQ(state->undoStack().first().trimStart, 1); // the step of trim 0 was dropped
    // No step holds 100, so the first undo makes a visible change, to 80, and 100 becomes the
    // first entry of the redo stack.
    state->setTrimStart(100);
    for (int i = 0; i < 80; ++i)
        state->undo();
    EXPECT_EQ(state->trimStart(), 1);
    EXPECT_FALSE(state->canUndo());
    // The redo stack received the state each undo replaced: 100, then 80 down to 2, which makes 80
    // entries. Trim 1 is the present and is on neither stack.
    EXPECT_EQ(state->redoStack().size(), 80);
    state->undo();
    EXPECT_EQ(state->trimStart(), 1);
}

TEST(EditorUndo, UndoAndRedoTradeThePresentForTheStoredStep)
{
    const auto state = makeState();
    state->undo(); // nothing to undo: nothing changes
    EXPECT_FALSE(state->canRedo());

    state->setTrimEnd(10);
    state->pushUndo();
    state->setTrimEnd(8);
    state->setRecordingFrame(QRectF(0.1, 0.1, 0.5, 0.5));
    // Taken after both edits and before the undo, this is the state that redo must bring back in
    // full, not just the trim and the frame.
    const EditorSnapshot edited = state->captureSnapshot();
    state->undo();
    EXPECT_EQ(state->trimEnd(), 10);
    EXPECT_FALSE(state->recordingFrame().has_value());
    EXPECT_TRUE(state->canRedo());

    // With an empty undo stack, undo leaves the redo stack alone.
    state->undo();
    // An undo with nothing to restore must not push the present either, or redo would later return
    // to a state that nobody left.
    EXPECT_EQ(state->redoStack().size(), 1);

    state->redo();
    EXPECT_EQ(state->captureSnapshot(), edited);
    // Redo is the mirror of undo: the state it replaces goes back on the undo stack, so the same
    // step can be undone again.
    EXPECT_EQ(state->undoStack().size(), 1);
    EXPECT_FALSE(state->canRedo());

    // A new step after an undo empties the redo stack.
    state->undo();
    state->setWindowTitle(QStringLiteral("Other"));
    state->pushUndo();
    EXPECT_FALSE(state->canRedo());
    // With the redo stack emptied this call does nothing. If the old entry were still there, it
    // would overwrite the new title.
    state->redo();
    EXPECT_EQ(state->windowTitle(), QStringLiteral("Other"));
}

TEST(EditorUndo, RestoresTheTimelineCanvasAndUndoableExtras)
{
    // Each list and setting gets a distinctive value before the push and another one after it, so
    // a field left out of the snapshot or the restore shows up as a failed comparison below.
    const auto state = makeState();
    const QList<model::Clip> clips { clip(0, 5), clip(8, 12, 1) };
    const QList<ZoomRegion> zooms { zoom(1, 2) };
    const QList<model::SpeedRamp> ramps { { QUuid::createUuid(), 1, 3, 2 } };
    const QList<model::CursorStyleOverride> overrides { model::CursorStyleOverride::make(
        QUuid::createUuid(), 0, 2, CursorVisualStyle::icon, QStringLiteral("scope"), std::nullopt) };
    const QList<model::CaptionSegment> captions { { QUuid::createUuid(), 0, 1, QStringLiteral("Hello"), {} } };
    state->setClips(clips);
    state->setZoomRegions(zooms);
    state->setSpeedRamps(ramps);
    state->setCursorStyleOverrides(overrides);
    state->setCaptions(captions);
    state->setCropRect(QRectF(0, 0, 0.5, 0.5));
    state->setBackground(model::BackgroundStyle::obsidian);
    state->setAutomaticZoomsSuppressed(true);
    state->pushUndo();

    state->setClips({});
    state->setZoomRegions({});
    state->setSpeedRamps({});
    state->setCursorStyleOverrides({});
    state->setCaptions({});
    state->setCropRect(std::nullopt);
    state->setBackground(model::BackgroundStyle::chalk);
    state->setAutomaticZoomsSuppressed(false);
    // Changed after the push and expected to be 0.1 after the undo: restoring a step must not
    // reset settings that the step does not carry.
    state->setCameraSmoothing(0.1); // outside undo
    state->undo();

    EXPECT_EQ(state->clips(), clips);
    EXPECT_EQ(state->zoomRegions(), zooms);
    EXPECT_EQ(state->speedRamps(), ramps);
    EXPECT_EQ(state->cursorStyleOverrides(), overrides);
    EXPECT_EQ(state->captions(), captions);
    EXPECT_EQ(state->cropRect(), QRectF(0, 0, 0.5, 0.5));
    EXPECT_EQ(state->background(), model::BackgroundStyle::obsidian);
    EXPECT_TRUE(state->automaticZoomsSuppressed());
    EXPECT_EQ(state->cameraSmoothing(), 0.1);
}

TEST(EditorUndo, CropRectanglesCompareExactly)
{
    const auto state = makeState();
    state->setCropRect(QRectF(0, 0, 0.5, 0.5));
    state->pushUndo();
    // Differs from the stored crop by less than QRectF's fuzzy comparison notices.
    state->setCropRect(QRectF(0, 0, 0.5 + 1e-13, 0.5));
    // Qt's fuzzy test calls two numbers equal when their difference times 1e12 is at most the
    // smaller one. Here that is 0.1 against 0.5, so comparing with QRectF's own operator would
    // drop this step.
    state->pushUndo();
    EXPECT_EQ(state->undoStack().size(), 2);
}

// Undo does not replace the list of marks. It looks up each present mark by id in the step and
// copies back the undoable settings, so marks added later stay and labels keep their present text.
TEST(EditorUndo, ClickMarksGetBackTheirSettingsByIdentity)
{
    const auto state = makeState();
    model::ClickAnnotation first = click(1);
    model::ClickAnnotation second = click(2);
    state->setAnnotations({ first, second });
    state->pushUndo();

    model::ClickAnnotation added = click(3);
    added.enabled = false;
    first.enabled = false;
    first.label = QStringLiteral("renamed"); // labels are outside undo
    second.clickSoundEnabled = true;
    state->setAnnotations({ first, second, added });
    state->undo();

    const QList<model::ClickAnnotation> &restored = state->annotations();
    // Stops the test if the added mark was removed, since the checks below index up to element 2.
    ASSERT_EQ(restored.size(), 3);
    EXPECT_TRUE(restored[0].enabled);
    EXPECT_EQ(restored[0].label, QStringLiteral("renamed"));
    EXPECT_FALSE(restored[1].clickSoundEnabled.has_value());
    EXPECT_EQ(restored[2].id, added.id);
    // The step knows no mark with this id, so the mark keeps the disabled setting it was added
    // with.
    EXPECT_FALSE(restored[2].enabled);

    // Two marks sharing an id take the settings of the first one captured.
    model::ClickAnnotation twinA = click(4);
    model::ClickAnnotation twinB = twinA;
    twinB.enabled = false;
    state->setAnnotations({ twinA, twinB });
    state->pushUndo();
    // Both marks are disabled now, while the step holds an enabled one followed by a disabled one.
    // Two enabled marks after the undo prove that the first match wins; with the last one winning
    // both would stay disabled.
    state->setAnnotations({ twinB, twinB });
    state->undo();
    EXPECT_TRUE(state->annotations()[0].enabled);
    EXPECT_TRUE(state->annotations()[1].enabled);
}

// The setter pushes its own step, so the test never calls pushUndo. It must do so before it
// changes the mark, or undo would return to the new effect, and only when the id exists, or an
// undo would appear to do nothing.
TEST(EditorUndo, PerClickEffectRecordsAStepThatBringsItBack)
{
    const auto state = makeState();
    const model::ClickAnnotation mark = click(1);
    state->setAnnotations({ mark });
    state->setAnnotationAnimationStyle(QUuid::createUuid(), CursorClickAnimationStyle::ripple);
    EXPECT_FALSE(state->canUndo());

    state->setAnnotationAnimationStyle(mark.id, CursorClickAnimationStyle::ripple);
    EXPECT_EQ(state->annotations()[0].animationStyle, CursorClickAnimationStyle::ripple);
    EXPECT_EQ(state->undoStack().size(), 1);
    state->undo();
    EXPECT_FALSE(state->annotations()[0].animationStyle.has_value());
    state->redo();
    EXPECT_EQ(state->annotations()[0].animationStyle, CursorClickAnimationStyle::ripple);
}

TEST(EditorUndo, RestoredCursorLookIsNormalized)
{
    // The rows cover an unknown symbol and the brush effect falling back to "sparkle" and pulse,
    // largePointer turning into pointer, icon falling back to ring when the source cursor cannot
    // be replaced, and touch switching the ring off.
    const struct {
        CursorVisualStyle style;
        CursorClickAnimationStyle effect;
        const char *symbol;
        bool canReplace;
        CursorVisualStyle expectedStyle;
        CursorClickAnimationStyle expectedEffect;
        const char *expectedSymbol;
        bool expectedRing;
    } cases[] = {
        { CursorVisualStyle::ring, CursorClickAnimationStyle::brush, "star", true, CursorVisualStyle::ring,
            CursorClickAnimationStyle::pulse, "sparkle", true },
        { CursorVisualStyle::largePointer, CursorClickAnimationStyle::bounce, " scope ", true,
            CursorVisualStyle::pointer, CursorClickAnimationStyle::bounce, "scope", true },
        { CursorVisualStyle::icon, CursorClickAnimationStyle::none, "hand.tap.fill", false, CursorVisualStyle::ring,
            CursorClickAnimationStyle::none, "hand.tap.fill", true },
        { CursorVisualStyle::touch, CursorClickAnimationStyle::ripple, "sparkle", true, CursorVisualStyle::touch,
            CursorClickAnimationStyle::ripple, "sparkle", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << rawValue(c.style).toStdString() << " " << c.symbol);
        const auto state = makeState();
        state->setSourceCursorCanBeReplaced(c.canReplace);
        state->setCursorVisualStyle(c.style);
        state->setCursorClickAnimationStyle(c.effect);
        state->setCursorIconSymbol(QString::fromLatin1(c.symbol));
        state->pushUndo();
        // The symbol is already sanitized in the stored step, whereas style, effect and ring are
        // checked only after the undo.
        EXPECT_EQ(state->undoStack().last().cursorIconSymbol, QString::fromLatin1(c.expectedSymbol));
        state->setCursorVisualStyle(CursorVisualStyle::ring);
        // Switched on so that the false expected for the touch row has to come from the undo.
        state->setShowCursorRing(true);
        state->undo();
        EXPECT_EQ(state->cursorVisualStyle(), c.expectedStyle);
        EXPECT_EQ(state->cursorClickAnimationStyle(), c.expectedEffect);
        EXPECT_EQ(state->cursorIconSymbol(), QString::fromLatin1(c.expectedSymbol));
        EXPECT_EQ(state->showCursorRing(), c.expectedRing);
    }
}

TEST(EditorUndo, UndoLeavesTheSelectionAlone)
{
    const auto state = makeState();
    const ZoomRegion region = zoom(1, 2);
    state->pushUndo();
    state->setZoomRegions({ region });
    state->selectZoom(region.id);
    // Created after selectZoom, so the spy counts only what the undo emits.
    QSignalSpy selection(state.get(), &EditorState::selectedZoomIDChanged);
    state->undo();
    EXPECT_TRUE(state->zoomRegions().isEmpty());
    // The selection still names a region that the undo has just removed, so code that uses the
    // selected id has to cope with finding no region for it.
    EXPECT_EQ(state->selectedZoomID(), region.id);
    EXPECT_EQ(selection.count(), 0);
}
