/*
 * Checks the popover for camera smoothing, face cam shrink and speed ramps against an editor
 * state, in both directions: controls change the state, and state changes refresh the controls.
 * Camera settings and ramp rates leave the undo stack alone, while adding or deleting a ramp
 * pushes one step, so tests note the stack size first and compare with it. Label and time
 * formatting is tested without a widget. The last test also takes in the background picker and
 * requires that moving the playhead repaints neither panel.
 */
#include "PanelFixture.h"

#include "editor/panels/BackgroundPickerPopover.h"
#include "editor/panels/CameraSmoothingPopover.h"
#include "editor/panels/PanelParts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

using namespace ombrix;
using editor::CameraSmoothingPopover;
using panels::test::PanelTake;

namespace {

// Gives each ramp its own id and passes the times through unchecked, so a test can ask for a
// negative start or equal starts.
model::SpeedRamp ramp(double start, double end, double speed = 2)
{
    return { QUuid::createUuid(), start, end, speed };
}

// Reads the texts in the order of the rows, so one comparison checks both sorting and formatting.
QStringList rowTimes(const CameraSmoothingPopover &view)
{
    QStringList times;
    for (QWidget *row : view.rampRows())
        times.append(CameraSmoothingPopover::rampTimeLabel(row)->text());
    return times;
}

// Picks the menu entry `text` as a user does.
void pickRate(QWidget *row, const QString &text)
{
    QComboBox *menu = CameraSmoothingPopover::rampRateMenu(row);
    const int index = menu->findText(text);
    // findText gives -1 for a missing entry. The ASSERT then leaves pickRate only, not the calling
    // test.
    ASSERT_GE(index, 0);
    menu->setCurrentIndex(index);
    // QComboBox sends activated only for a choice by the user, not for setCurrentIndex, so it is
    // sent by hand.
    Q_EMIT menu->activated(index);
}

} // namespace

TEST(CameraSmoothing, PresetLabelsAndRampTimes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A limit belongs to the label above it: 0.449 is still Light and 0.45 is Smooth. Values below
    // the range get the first label, and NaN gets the last.
    const struct {
        double value;
        const char *label;
    } presets[] = { { 0.19, "Snappy" }, { 0.2, "Light" }, { 0.449, "Light" }, { 0.45, "Smooth" }, { 0.7, "Glassy" },
        { 0.9, "Cinematic" }, { 1.0, "Cinematic" }, { nan, "Cinematic" }, { -1, "Snappy" } };
    for (const auto &row : presets)
        EXPECT_EQ(CameraSmoothingPopover::smoothingPresetLabel(row.value), QString::fromLatin1(row.label)) << row.value;

    // Fractions are dropped, not rounded: 65.9 gives 65 s, so 1:05. Minutes run on past an hour,
    // and negative or NaN times show 0:00. A huge time stops at the largest 64-bit integer:
    // 153722867280912930 × 60 + 7 = 9223372036854775807.
    const struct {
        double seconds;
        const char *text;
    } times[] = { { 65.9, "1:05" }, { 70.2, "1:10" }, { -3, "0:00" }, { 0, "0:00" }, { 59.99, "0:59" },
        { 3600, "60:00" }, { nan, "0:00" }, { 1e300, "153722867280912930:07" } };
    for (const auto &row : times)
        EXPECT_EQ(editor::panels::rampTimeText(row.seconds), QString::fromLatin1(row.text)) << row.seconds;
}

TEST(UiCameraSmoothing, CameraSettingsFollowTheControlsWithoutUndo)
{
    PanelTake take;
    editor::EditorState &state = *take.state;
    CameraSmoothingPopover view(state);
    // Taken before any control moves; the last line of the test expects the same size.
    const qsizetype steps = state.undoStack().size();

    view.smoothingSlider()->setValue(4); // 0.2
    EXPECT_DOUBLE_EQ(state.cameraSmoothing(), 0.2);
    EXPECT_EQ(view.presetLabel()->text(), QStringLiteral("Light"));
    // One slider step is 0.05, so 20 steps reach the full 1.0.
    view.smoothingSlider()->setValue(20);
    EXPECT_EQ(state.cameraSmoothing(), 1.0);
    EXPECT_EQ(view.presetLabel()->text(), QStringLiteral("Cinematic"));
    // This value lies between slider steps 8 (0.40) and 9 (0.45). Were the slider to write its
    // rounded position back, the state would become 0.45 and the label Smooth.
    state.setCameraSmoothing(0.449);
    EXPECT_EQ(view.presetLabel()->text(), QStringLiteral("Light"));
    EXPECT_DOUBLE_EQ(state.cameraSmoothing(), 0.449); // a sync never writes back

    state.setZoomReactiveFaceCam(true);
    view.shrinkSlider()->setValue(8);
    EXPECT_DOUBLE_EQ(state.zoomReactiveFaceCamScale(), 0.4);
    EXPECT_EQ(view.shrinkText()->text(), QStringLiteral("40%"));
    view.shrinkSlider()->setValue(20);
    EXPECT_EQ(state.zoomReactiveFaceCamScale(), 1.0);
    EXPECT_EQ(view.shrinkText()->text(), QStringLiteral("100%"));
    // The percentage is cut off as well: 54.99999 shows as 54%, where rounding would show 55%.
    state.setZoomReactiveFaceCamScale(0.5499999);
    EXPECT_EQ(view.shrinkText()->text(), QStringLiteral("54%"));

    // Off hides the shrink row and keeps the scale; on brings it back at that scale.
    view.faceCamSwitch()->click();
    EXPECT_FALSE(state.zoomReactiveFaceCam());
    EXPECT_TRUE(view.shrinkRow()->isHidden());
    EXPECT_DOUBLE_EQ(state.zoomReactiveFaceCamScale(), 0.5499999);
    view.faceCamSwitch()->click();
    EXPECT_FALSE(view.shrinkRow()->isHidden());
    EXPECT_EQ(view.shrinkText()->text(), QStringLiteral("54%"));
    EXPECT_EQ(state.undoStack().size(), steps);
}

TEST(UiCameraSmoothing, ResetKeepsTheRampsAndSurvivesUndo)
{
    PanelTake take;
    editor::EditorState &state = *take.state;
    // Adding does nothing close to the trim end, so the end is put well past the playhead at 30
    // used below.
    state.setTrimEnd(60);
    const QList<model::SpeedRamp> ramps { ramp(1, 3, 4), ramp(10, 12, 0.5) };
    state.setSpeedRamps(ramps);
    CameraSmoothingPopover view(state);
    state.setCameraSmoothing(0.1);
    state.setZoomReactiveFaceCam(false);
    state.setZoomReactiveFaceCamScale(0.4);
    view.resetButton()->click();
    // The values after a reset are smoothing 0.6, face cam reaction on and a shrink scale of 75%.
    // 0.6 falls in the Smooth range, from 0.45 up to 0.7.
    EXPECT_DOUBLE_EQ(state.cameraSmoothing(), 0.6);
    EXPECT_EQ(view.presetLabel()->text(), QStringLiteral("Smooth"));
    EXPECT_TRUE(state.zoomReactiveFaceCam());
    EXPECT_EQ(view.shrinkText()->text(), QStringLiteral("75%"));
    EXPECT_EQ(state.speedRamps(), ramps);

    // An undo of an earlier edit leaves the camera settings.
    state.setCurrentTime(30);
    view.addRampButton()->click();
    ASSERT_EQ(state.speedRamps().size(), 3);
    // Set after the ramp was added. An undo that restored the camera settings along with the ramps
    // would bring back 0.6 here.
    state.setCameraSmoothing(0.95);
    state.undo();
    EXPECT_EQ(state.speedRamps(), ramps);
    EXPECT_DOUBLE_EQ(state.cameraSmoothing(), 0.95);
}

TEST(UiCameraSmoothing, RampRowsAddPickAndDelete)
{
    PanelTake take;
    editor::EditorState &state = *take.state;
    state.setTrimEnd(100);
    CameraSmoothingPopover view(state);
    EXPECT_TRUE(view.rampRows().isEmpty());
    EXPECT_TRUE(view.rampNote()->isHidden());
    EXPECT_EQ(view.addRampButton()->text(), QStringLiteral("Add 2× at playhead"));

    // Adding takes one step, at the playhead.
    const qsizetype steps = state.undoStack().size();
    state.setCurrentTime(65.9);
    view.addRampButton()->click();
    ASSERT_EQ(view.rampRows().size(), 1);
    EXPECT_EQ(rowTimes(view), QStringList { QStringLiteral("1:05 – 1:10") });
    EXPECT_FALSE(view.rampNote()->isHidden());
    EXPECT_EQ(CameraSmoothingPopover::rampRateMenu(view.rampRows().first())->currentText(), QStringLiteral("2×"));
    EXPECT_EQ(state.undoStack().size(), steps + 1);

    // Inside a ramp, or less than 0.3 s before the trim end: nothing.
    state.setCurrentTime(67);
    // 67 s lies within the ramp that starts at 65.9 s, so this click must add nothing.
    view.addRampButton()->click();
    state.setTrimEnd(90);
    state.setCurrentTime(89.8);
    // 90 − 89.8 leaves 0.2 s, which is under the limit.
    view.addRampButton()->click();
    EXPECT_EQ(state.speedRamps().size(), 1);
    // A refused add must not leave an empty undo step behind either.
    EXPECT_EQ(state.undoStack().size(), steps + 1);

    // A rate takes no step; delete takes one.
    pickRate(view.rampRows().first(), QStringLiteral("4×"));
    EXPECT_EQ(state.speedRamps().first().speed, 4);
    EXPECT_EQ(state.undoStack().size(), steps + 1);
    CameraSmoothingPopover::rampDeleteButton(view.rampRows().first())->click();
    // Objects given to deleteLater wait for the event loop, which does not run here, so their
    // deletion is delivered by hand before the rows are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(state.speedRamps().isEmpty());
    EXPECT_TRUE(view.rampRows().isEmpty());
    EXPECT_TRUE(view.rampNote()->isHidden());
    EXPECT_EQ(state.undoStack().size(), steps + 2);
}

TEST(UiCameraSmoothing, EqualStartsKeepTheirOrderAndOtherRatesAreKept)
{
    PanelTake take;
    editor::EditorState &state = *take.state;
    model::SpeedRamp first = ramp(5, 8, 2);
    model::SpeedRamp second = ramp(5, 9, 3); // a rate no entry offers
    model::SpeedRamp early = ramp(-2, 1, 1.5);
    // Two ramps start at 5, so the start time can neither order them nor tell them apart; they
    // must keep the order of this list and be found by id.
    state.setSpeedRamps({ early, first, second });
    CameraSmoothingPopover view(state);
    EXPECT_EQ(rowTimes(view),
        (QStringList { QStringLiteral("0:00 – 0:01"), QStringLiteral("0:05 – 0:08"), QStringLiteral("0:05 – 0:09") }));
    QComboBox *thirds = CameraSmoothingPopover::rampRateMenu(view.rampRows().at(2));
    // No entry matches 3×, so the menu shows no selection, and the rate in the state must stay 3
    // rather than snap to an entry.
    EXPECT_EQ(thirds->currentIndex(), -1);
    EXPECT_EQ(state.speedRamps().at(2).speed, 3);

    // Kept to check below that the rate change updates this same widget and does not build a new
    // row.
    QWidget *secondRow = view.rampRows().at(2);
    pickRate(secondRow, QStringLiteral("4×"));
    ASSERT_EQ(state.speedRamps().size(), 3);
    EXPECT_EQ(state.speedRamps().at(1).id, first.id);
    // Had the popover looked the ramp up by its start, the first one would have received the 4×
    // instead.
    EXPECT_EQ(state.speedRamps().at(2).id, second.id);
    EXPECT_EQ(state.speedRamps().at(2).speed, 4);
    EXPECT_EQ(state.speedRamps().at(1).speed, 2);
    EXPECT_EQ(view.rampRows().at(2), secondRow); // the row follows its ramp
}

TEST(UiCameraSmoothing, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "screenshots only with OMBRIX_SCREENSHOT_DIR";
    for (const app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        panels::test::AppearanceScope scope(appearance);
        PanelTake take;
        // The 3× ramp is there to show a row whose menu has no matching entry.
        take.state->setSpeedRamps({ ramp(3.2, 8.2, 2), ramp(65.9, 70.2, 4), ramp(100, 104, 3) });
        CameraSmoothingPopover view(*take.state);
        panels::test::screenshot(view, QStringLiteral("smoothing-ramps"), appearance);
        // The same view is used again, so the second picture shows it after its rows were removed
        // and its shrink row hidden.
        take.state->setSpeedRamps({});
        take.state->setZoomReactiveFaceCam(false);
        panels::test::screenshot(view, QStringLiteral("smoothing-empty"), appearance);
    }
}

TEST(UiPanels, APlayheadTickRepaintsNoPanel)
{
    PanelTake take;
    take.state->setSpeedRamps({ ramp(1, 3) });
    CameraSmoothingPopover smoothing(*take.state);
    editor::BackgroundPickerPopover picker(*take.state, take.toasts);
    // The casts give both pointers one type, which the braced list needs.
    for (QWidget *panel : { static_cast<QWidget *>(&smoothing), static_cast<QWidget *>(&picker) }) {
        panel->show();
        // Pictures that arrive late would cause paints of their own and spoil the count.
        panels::test::waitForPictures(*panel);
    }
    QTest::qWait(100); // the first paints and layouts are done
    // Counts the paints of the panels and everything in them.
    class PaintCounter final : public QObject {
    public:
        int paints = 0;

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            // The event is passed on unblocked, so widgets still paint as usual while being
            // counted.
            return QObject::eventFilter(watched, event);
        }
    } counter;
    // A filter sees only the events of the object it is installed on, so each child needs it as
    // well as the panel.
    for (QWidget *panel : { static_cast<QWidget *>(&smoothing), static_cast<QWidget *>(&picker) }) {
        panel->installEventFilter(&counter);
        for (QWidget *child : panel->findChildren<QWidget *>())
            child->installEventFilter(&counter);
    }
    // The playhead runs from 0 to 2.9 s and so enters the ramp from 1 to 3 s. Events are processed
    // at each tick, because several pending updates could otherwise merge into one paint or not be
    // delivered before the check.
    for (int i = 0; i < 30; ++i) {
        take.state->setCurrentTime(i * 0.1);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(counter.paints, 0);
}
