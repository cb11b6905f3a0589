/*
 * Checks the strip of controls that edits one zoom of the take: a scale slider, a speed slider, a
 * focus toggle and a remove button. The fixture puts a zoom into a screen state, selects it and
 * builds the inspector on that state and the zoom's id. Tests then work the controls and read the
 * result back from the state, since the inspector writes there and follows it when it changes.
 * Every change is also measured on the undo stack, so a count is taken before the controls are
 * touched.
 */
#include "ScreenFixture.h"

#include "editor/model/ZoomRegion.h"
#include "editor/screen/ZoomInspector.h"
#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSlider>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

// Holds one inspector on one selected zoom. The zoom has to be in the state and selected before
// the inspector is made from its id.
struct Inspected {
    explicit Inspected(ScreenFixture &take, ZoomRegion zoom = {})
        : screen(take.makeScreen())
    {
        // A caller that passes no zoom gets this one: from 2 to 4, a scale of 2.0 and manual
        // focus.
        if (zoom.id.isNull())
            zoom = ZoomRegion { QUuid::createUuid(), 2, 4, 2.0, 0.5, 0.5, false, 0.5 };
        id = zoom.id;
        state().setZoomRegions({ zoom });
        state().selectZoom(id);
        inspector = std::make_unique<ZoomInspector>(state(), id);
        inspector->resize(700, 40);
    }
    EditorState &state() { return screen->state(); }
    // A copy of the first zoom as it is now, so it is read again after every write. An empty list
    // gives a default zoom, not a crash.
    ZoomRegion zoom() { return state().zoomRegions().value(0); }
    // A slider drag: pressed, moved through the values, released.
    void drag(QSlider *slider, std::initializer_list<int> values)
    {
        // setSliderDown() emits Qt's pressed and released signals around the value changes. That
        // bracket is what makes several values one drag and so one undo step.
        slider->setSliderDown(true);
        for (int value : values)
            slider->setValue(value);
        slider->setSliderDown(false);
    }

    // Declared before the inspector, so it is destroyed after it; the inspector is built on the
    // state this owns.
    std::unique_ptr<EditorScreenState> screen;
    QUuid id;
    std::unique_ptr<ZoomInspector> inspector;
};

} // namespace

TEST(ZoomInspector, ReadoutsAndSpeedWords)
{
    // Both 0.33 and 0.66 belong to the middle word; just below the first is Fast, just above the
    // second is Slow.
    const struct {
        double speed;
        const char *word;
    } words[]
        = { { 0.329, "Fast" }, { 0.33, "Med" }, { 0.66, "Med" }, { 0.661, "Slow" }, { 0, "Fast" }, { 1, "Slow" } };
    for (const auto &row : words)
        EXPECT_EQ(ZoomInspector::speedWord(row.speed), QString::fromLatin1(row.word)) << row.speed;
    EXPECT_EQ(ZoomInspector::scaleText(1), QStringLiteral("1.0x"));
    // Rounded to one decimal, not cut off, so 2.96 reads 3.0x.
    EXPECT_EQ(ZoomInspector::scaleText(2.96), QStringLiteral("3.0x"));
    EXPECT_EQ(ZoomInspector::scaleText(4), QStringLiteral("4.0x"));
}

TEST(UiZoomInspector, SlidersWriteTheirEndsExactlyAndEachDragIsOneUndoStep)
{
    ScreenFixture take;
    Inspected view(take);
    EditorState &state = view.state();
    // Cleared first, so the check below shows that the drag itself turned the suppression on.
    state.setAutomaticZoomsSuppressed(false);
    const ZoomRegion before = view.zoom();
    const qsizetype steps = state.undoStack().size();

    // The slider counts thousandths: 3000 is a scale of 3.0. Three values pass through, yet one
    // undo step is added.
    view.drag(view.inspector->scaleSlider(), { 1500, 2200, 3000 });
    EXPECT_EQ(view.zoom().scale, 3.0);
    EXPECT_EQ(view.inspector->scaleReadout()->text(), QStringLiteral("3.0x"));
    EXPECT_TRUE(state.automaticZoomsSuppressed());
    EXPECT_EQ(state.undoStack().size(), steps + 1);
    view.drag(view.inspector->scaleSlider(), { 1000 });
    EXPECT_EQ(view.zoom().scale, 1.0);
    EXPECT_EQ(view.inspector->scaleReadout()->text(), QStringLiteral("1.0x"));
    view.drag(view.inspector->speedSlider(), { 0, 1000 });
    // The speed slider runs from 0 to 1000 for 0 to 1. Its ends are compared exactly, so no
    // rounding may creep in there.
    EXPECT_EQ(view.zoom().easeSpeed, 1.0);
    EXPECT_EQ(view.inspector->speedReadout()->text(), QStringLiteral("Slow"));
    EXPECT_EQ(state.undoStack().size(), steps + 3);

    // Each drag is undone alone.
    state.undo();
    EXPECT_EQ(view.zoom().easeSpeed, before.easeSpeed);
    EXPECT_EQ(view.zoom().scale, 1.0);
    // Undo walks back through the two scale drags: 1.0 to 3.0, then 3.0 to the 2.0 the zoom began
    // with.
    state.undo();
    EXPECT_EQ(view.zoom().scale, 3.0);
    state.undo();
    EXPECT_EQ(view.zoom(), before);
    EXPECT_EQ(view.inspector->scaleReadout()->text(), QStringLiteral("2.0x")); // follows the state
}

TEST(UiZoomInspector, TheToggleFlipsTheLiveZoomOneStepPerClick)
{
    ScreenFixture take;
    Inspected view(take);
    EditorState &state = view.state();
    state.setAutomaticZoomsSuppressed(false);
    const qsizetype steps = state.undoStack().size();
    QAbstractButton *toggle = view.inspector->focusToggle();
    EXPECT_EQ(toggle->text(), QStringLiteral("Manual"));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Manual focus — click to track cursor"));
    toggle->click();
    EXPECT_TRUE(view.zoom().followCursor);
    EXPECT_EQ(toggle->text(), QStringLiteral("Auto"));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Tracking cursor — click for manual focus"));
    // The second click has to start from the zoom as it is now. Flipping a copy kept since
    // construction would set the same value twice.
    toggle->click();
    EXPECT_FALSE(view.zoom().followCursor);
    EXPECT_TRUE(state.automaticZoomsSuppressed());
    EXPECT_EQ(state.undoStack().size(), steps + 2);
    state.undo();
    EXPECT_TRUE(view.zoom().followCursor);
}

TEST(UiZoomInspector, AStoredScaleOutsideTheRangeShowsAsStoredAndAGoneZoomIsNeverWritten)
{
    ScreenFixture take;
    Inspected view(take, ZoomRegion { QUuid::createUuid(), 1, 3, 4.0, 0.5, 0.5, false, 0.2 });
    EditorState &state = view.state();
    EXPECT_EQ(view.inspector->scaleReadout()->text(), QStringLiteral("4.0x"));
    // The slider ends at 3000, so it can't show 4.0. The readout therefore takes the stored scale,
    // not the slider's position.
    EXPECT_EQ(view.inspector->scaleSlider()->value(), 3000);
    // Another write of the zooms syncs the strip; the stored 4.0 stays.
    QList<ZoomRegion> zooms = state.zoomRegions();
    zooms.append(ZoomRegion { QUuid::createUuid(), 6, 8, 2, 0.5, 0.5, false, 0.5 });
    state.setZoomRegions(zooms);
    // Writing the clamped slider position back during the sync would have turned 4.0 into 3.0.
    EXPECT_EQ(view.zoom().scale, 4.0);

    // Removed: one undo step, undone brings it back.
    const qsizetype steps = state.undoStack().size();
    view.inspector->removeButton()->click();
    EXPECT_EQ(state.zoomRegions().size(), 1);
    // Removing the zoom also drops the selection, which would otherwise name a zoom that is gone.
    EXPECT_FALSE(state.selectedZoomID());
    EXPECT_EQ(state.undoStack().size(), steps + 1);
    state.undo();
    ASSERT_EQ(state.zoomRegions().size(), 2);

    // Deleted elsewhere: the controls change nothing, the suppression flag included.
    state.setZoomRegions({ zooms[1] });
    state.setAutomaticZoomsSuppressed(false);
    const qsizetype later = state.undoStack().size();
    view.inspector->focusToggle()->click();
    view.drag(view.inspector->scaleSlider(), { 1200 });
    EXPECT_EQ(state.zoomRegions(), QList<ZoomRegion> { zooms[1] });
    EXPECT_FALSE(state.automaticZoomsSuppressed());
    // With no zoom to write to, the click and the drag must not leave an empty undo step either.
    EXPECT_EQ(state.undoStack().size(), later);
}

TEST(UiZoomInspector, Screenshots)
{
    // Pictures are made on request: without the variable the test is skipped, not failed.
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "OMBRIX_SCREENSHOT_DIR is not set";
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const bool follows : { true, false }) {
            ScreenFixture take;
            Inspected view(take, ZoomRegion { QUuid::createUuid(), 1, 3, 2.4, 0.5, 0.5, follows, 0.2 });
            QWidget frame;
            frame.setPalette(app::KovaTheme::widgetPalette(appearance));
            frame.setAutoFillBackground(true);
            // The frame becomes the inspector's parent for the picture, so both are laid out and
            // grabbed together, with 6 pixels above the strip and 6 below.
            view.inspector->setParent(&frame);
            view.inspector->setPalette(app::KovaTheme::widgetPalette(appearance));
            view.inspector->setGeometry(0, 6, 720, view.inspector->sizeHint().height());
            frame.resize(720, view.inspector->sizeHint().height() + 12);
            frame.show();
            QCoreApplication::processEvents();
            frame.grab().save(dir + QStringLiteral("/zoom-inspector-") + (follows ? "auto-" : "manual-") + suffix
                + QStringLiteral(".png"));
            // Taken out again before the frame goes out of scope. A parent deletes its children,
            // and the fixture's own pointer would then delete the inspector a second time.
            view.inspector->setParent(nullptr);
        }
    }
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
