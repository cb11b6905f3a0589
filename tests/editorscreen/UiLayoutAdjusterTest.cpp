// The layout adjuster in the preview's layout popover, offscreen: its readouts, the
// sliders writing the take, one undo step per opening, and screenshots.
#include "ScreenFixture.h"

#include "editor/screen/CanvasActions.h"
#include "editor/screen/EditorScreen.h"
#include "editor/screen/PreviewCanvas.h"
#include "editor/screen/RecordingLayoutAdjuster.h"
#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"
#include "TempHome.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

// Brings up a whole editor screen on a 12-second take and opens the adjuster through the screen
// state, so the tests exercise the popover's real opening and closing.
struct AdjusterFixture {
    AdjusterFixture()
    {
        take.setDuration(QStringLiteral("screen.mp4"), 12);
        screen = std::make_unique<EditorScreen>(take.inputs(), take.screenServices());
        screen->resize(1280, 800);
        take.settle();
        screen->show();
        // Showing the window leaves layout and paint work in the event queue; this pass runs it
        // before a test opens the popover.
        QCoreApplication::processEvents();
    }
    EditorState &state() { return screen->state(); }
    EditorScreenState &screenState() { return screen->screenState(); }
    PreviewCanvas &canvas() { return screen->previewColumn()->canvas(); }
    // Returns null when no popover came up or it holds no panel, so callers assert on the result
    // first. The pointer is good for one opening: the panel is destroyed with its popover, and the
    // tests fetch it anew.
    RecordingLayoutAdjusterPanel *open()
    {
        beginRecordingLayoutAdjust(screenState());
        QCoreApplication::processEvents();
        return canvas().layoutPopover() ? canvas().layoutPopover()->findChild<RecordingLayoutAdjusterPanel *>()
                                        : nullptr;
    }
    void close()
    {
        // Hiding the popover stands for a click outside. The event pass after it lets the popover
        // be taken down, so layoutPopover() is null afterwards.
        if (QWidget *popover = canvas().layoutPopover())
            popover->hide();
        QCoreApplication::processEvents();
    }
    // Collects the text of every label at any depth below the panel, so a test looks for a readout
    // with contains() and need not know the order.
    QStringList readouts(QWidget *panel) const
    {
        QStringList texts;
        for (QLabel *label : panel->findChildren<QLabel *>())
            texts << label->text();
        return texts;
    }

    // Declared before the screen, so it is built first and destroyed last: the screen is made from
    // the take's inputs and services.
    ScreenFixture take;
    std::unique_ptr<EditorScreen> screen;
};

} // namespace

TEST(LayoutAdjusterRules, ReadoutsAndTheTopCropBinding)
{
    // The readouts cut fractions off and don't round: 12.7 reads 12 px, 0.035 reads 3%. Values are
    // held to 0–500 px, 0–20% for the inset and 0–50% for the top crop. An infinity lands on the
    // nearer end, and a NaN reads as zero.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double radius, inset, top;
        const char *radiusText, *insetText, *topText;
    } cases[] = {
        { 12.7, 0.035, 0.499, "12 px", "3%", "49%" },
        { 0, 0, 0, "0 px", "0%", "0%" },
        { 1e9, 5, 0.9, "500 px", "20%", "50%" },
        { -4, -0.1, -1, "0 px", "0%", "0%" },
        { inf, nan, -inf, "500 px", "0%", "0%" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cornerRadiusReadout(c.radius), QString::fromLatin1(c.radiusText)) << c.radius;
        EXPECT_EQ(insetReadout(c.inset), QString::fromLatin1(c.insetText)) << c.inset;
        EXPECT_EQ(topCropReadout(c.top), QString::fromLatin1(c.topText)) << c.top;
    }

    ombrix::test::TempHome home;
    EditorState state(QUuid::createUuid(), QUrl::fromLocalFile(home.path() + QStringLiteral("/v.mp4")), std::nullopt);
    // A crop with all four sides trimmed. Reading the top crop takes its y of 0.2, but writing one
    // replaces the whole rectangle: x 0, width 1, and a height of what is left below the top, so
    // 0.25 leaves 0.75.
    state.setCropRect(QRectF(0.1, 0.2, 0.5, 0.6));
    EXPECT_DOUBLE_EQ(recordingTopCrop(state), 0.2) << "a side crop shows its top edge";
    setRecordingTopCrop(state, 0.25);
    EXPECT_EQ(state.cropRect(), QRectF(0, 0.25, 1, 0.75)) << "the whole width from the top";
    setRecordingTopCrop(state, 0.9);
    EXPECT_EQ(state.cropRect(), QRectF(0, 0.5, 1, 0.5));
    // Too small a trim to count: the crop is removed altogether, not stored as a rectangle that
    // covers almost everything. The 0.9 before it was held to the upper limit of 0.5.
    setRecordingTopCrop(state, 0.0005);
    EXPECT_EQ(state.cropRect(), std::nullopt);
}

TEST(UiLayoutAdjuster, SlidersWriteTheTakeAndEachOpeningIsOneUndoStep)
{
    AdjusterFixture f;
    EditorState &state = f.state();
    // A radius between two slider positions and a crop with trimmed sides: neither can be told by
    // the sliders alone, so any write-back on opening would show up as a changed value.
    state.setCornerRadius(10.3);
    state.setCropRect(QRectF(0.1, 0.2, 0.5, 0.6));
    RecordingLayoutAdjusterPanel *panel = f.open();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->radiusSlider()->value(), 10);
    // The top crop slider counts in half percents: 0.2 / 0.005 = 40. The radius slider counts
    // whole points and shows 10.3 as 10.
    EXPECT_EQ(panel->topCropSlider()->value(), 40);
    EXPECT_TRUE(f.readouts(panel).contains(QStringLiteral("10 px")));

    // A wiggle within half a point is no step; Done closes and commits.
    const qsizetype steps = state.undoStack().size();
    // QSlider reports a change only when its value differs. It already stands at 10, so the take
    // keeps 10.3 and closing finds nothing to commit.
    panel->radiusSlider()->setValue(10);
    panel->doneButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.screenState().showingRecordingLayoutAdjuster());
    EXPECT_FALSE(f.canvas().layoutPopover());
    EXPECT_EQ(state.undoStack().size(), steps);

    // Only the radius moves: Undo brings the side crop back exactly.
    panel = f.open();
    ASSERT_TRUE(panel);
    // The take follows the slider at once, while the undo step is pushed at closing.
    panel->radiusSlider()->setValue(24);
    EXPECT_EQ(state.cornerRadius(), 24.0);
    EXPECT_TRUE(f.readouts(panel).contains(QStringLiteral("24 px")));
    QTest::keyPress(panel, Qt::Key_Return); // the panel goes with its popover
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.canvas().layoutPopover());
    // Asserted, not just expected: without this step the undo below would take back some earlier
    // change.
    ASSERT_EQ(state.undoStack().size(), steps + 1);
    state.undo();
    EXPECT_DOUBLE_EQ(state.cornerRadius(), 10.3);
    EXPECT_EQ(state.cropRect(), QRectF(0.1, 0.2, 0.5, 0.6));

    // All three move: one step restores all three.
    panel = f.open();
    ASSERT_TRUE(panel);
    panel->radiusSlider()->setValue(30);
    panel->insetSlider()->setValue(12);
    // 20 half percents are a top crop of 0.1, which leaves a height of 0.9. The inset slider
    // counts whole percents, so 12 is 0.12.
    panel->topCropSlider()->setValue(20);
    EXPECT_DOUBLE_EQ(state.inset(), 0.12);
    EXPECT_EQ(state.cropRect(), QRectF(0, 0.1, 1, 0.9));
    panel->topCropSlider()->setValue(0);
    EXPECT_EQ(state.cropRect(), std::nullopt) << "no trim, no crop";
    // Counted after the sliders have moved, so the one new step has to come from the closing
    // itself.
    const qsizetype before = state.undoStack().size();
    f.canvas().layoutPopover()->hide(); // a click outside
    QCoreApplication::processEvents();
    EXPECT_EQ(state.undoStack().size(), before + 1);

    // A value written elsewhere moves the slider without writing back.
    panel = f.open();
    ASSERT_TRUE(panel);
    // Far past the slider's end. The slider and the readout stop at 500 while the take keeps 1e9;
    // if moving the slider here counted as a user's drag, 500 would be stored over it.
    state.setCornerRadius(1e9);
    EXPECT_EQ(panel->radiusSlider()->value(), 500);
    EXPECT_EQ(state.cornerRadius(), 1e9);
    EXPECT_TRUE(f.readouts(panel).contains(QStringLiteral("500 px")));
    f.close();
}

TEST(UiLayoutAdjuster, EachWayOfClosingCommitsOnce)
{
    // Every way gets both widgets and uses the one it needs: the button and the keys act on the
    // panel, the outside click on the popover.
    const struct {
        const char *name;
        std::function<void(QWidget *popover, RecordingLayoutAdjusterPanel *panel)> close;
    } ways[] = {
        { "Done", [](QWidget *, RecordingLayoutAdjusterPanel *panel) { panel->doneButton()->click(); } },
        { "Return", [](QWidget *, RecordingLayoutAdjusterPanel *panel) { QTest::keyPress(panel, Qt::Key_Return); } },
        { "Escape", [](QWidget *, RecordingLayoutAdjusterPanel *panel) { QTest::keyPress(panel, Qt::Key_Escape); } },
        { "a click outside", [](QWidget *popover, RecordingLayoutAdjusterPanel *) { popover->hide(); } },
    };
    // One screen serves all four rounds, so anything a closing leaves behind would upset the next
    // opening.
    AdjusterFixture f;
    EditorState &state = f.state();
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        const qsizetype steps = state.undoStack().size();
        const double radius = state.cornerRadius();
        RecordingLayoutAdjusterPanel *panel = f.open();
        ASSERT_TRUE(panel);
        // A whole number the slider can hold and that differs from the current radius, so there is
        // a change to commit in every round.
        panel->radiusSlider()->setValue(int(radius) + 5);
        way.close(f.canvas().layoutPopover(), panel);
        QCoreApplication::processEvents();
        EXPECT_FALSE(f.canvas().layoutPopover());
        EXPECT_FALSE(f.screenState().showingRecordingLayoutAdjuster());
        EXPECT_FALSE(f.screenState().recordingLayoutUndoBaseline());
        // Closing touches both the showing flag and the popover, and either could lead to a
        // commit. Exactly one step shows that they don't both push.
        EXPECT_EQ(state.undoStack().size(), steps + 1);
        EXPECT_DOUBLE_EQ(state.cornerRadius(), int(radius) + 5);
    }
}

TEST(UiLayoutAdjuster, Screenshots)
{
    for (const app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        app::KovaTheme::setAppearanceOverride(appearance);
        {
            // The inner block destroys the screen before the appearance override is lifted, so the
            // widgets live under one appearance from start to end.
            AdjusterFixture f;
            f.state().setCornerRadius(12.7);
            f.state().setInset(0.035);
            RecordingLayoutAdjusterPanel *panel = f.open();
            ASSERT_TRUE(panel);
            QWidget *popover = f.canvas().layoutPopover();
            ombrix::test::saveScreenshot(popover,
                appearance == app::Appearance::Light ? QStringLiteral("layout-adjuster-light")
                                                     : QStringLiteral("layout-adjuster-dark"));
            EXPECT_EQ(panel->width(), 320);
            f.close();
        }
        app::KovaTheme::setAppearanceOverride(std::nullopt);
    }
}

TEST(UiLayoutAdjuster, TheEditorClosesWithThePopoverOpen)
{
    AdjusterFixture f;
    ASSERT_TRUE(f.open());
    // Leaves a change that no closing has committed yet when the screen goes away.
    f.state().setCornerRadius(40);
    // There is nothing to compare afterwards: the test passes if tearing down the screen with its
    // popover open and a change pending doesn't crash.
    f.screen.reset();
}
