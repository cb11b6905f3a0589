// The floating control bar on a virtual clock, and its two faces as seen.
#include "TempHome.h"

#include "recording/ui/RecordingControlBar.h"
#include "recording/ui/RecordingControlPanel.h"
#include "services/KovaTheme.h"
#include "services/ui/PulseDot.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::recording;

// Drives a RecordingControlPanel on a VirtualClock, so elapsed time moves only when a test
// advances it. The fixture hands out a closure that counts presses; tests pass it to show or
// showStarting, step the clock, then read back the panel's state and the text on the bar. A normal
// take goes from showStarting through markStarted to hide, and some tests make these calls out of
// turn. The screenshot test also sets a static appearance override, which it clears at the end.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

class UiRecordingControlPanel : public ::testing::Test {
protected:
    // Declared before the panel, which keeps its address: members are destroyed in reverse order,
    // so the clock outlives the panel.
    VirtualClock clock;
    RecordingControlPanel panel { &clock };
    int stops = 0;
    std::function<void()> onStop()
    {
        return [this] { ++stops; };
    }
    // Reads the panel's own elapsed value, not the bar's label, so it still works once the bar is
    // hidden.
    QString clockText() const { return RecordingControlPanel::elapsedText(panel.elapsed()); }
};

} // namespace

TEST(RecordingControlPanelText, ClockReadsWholeMinutesAndSeconds)
{
    // Seconds are cut, not rounded: 59.99 stays 00:59. Minutes never roll over into hours, so 75 *
    // 60 + 3 = 4503 s reads 75:03 and 6000 s needs three digits.
    const struct {
        double seconds;
        const char *text;
    } rows[] = {
        { 0, "00:00" },
        { 59.99, "00:59" },
        { 60.0, "01:00" },
        { 3600, "60:00" },
        { 75 * 60 + 3, "75:03" },
        { 100 * 60, "100:00" },
    };
    for (const auto &row : rows)
        EXPECT_EQ(RecordingControlPanel::elapsedText(row.seconds), QString::fromUtf8(row.text)) << row.seconds;
}

TEST(RecordingControlPanelText, FirstPlaceIsCentredTwelveBelowTheTop)
{
    // The area's centre is 1920 / 2 = 960 and x lands 140 to its left, at 820. The area starts at
    // y = 28, so the twelve are added to that: 28 + 12 = 40.
    EXPECT_EQ(RecordingControlPanel::initialPosition(QRect(0, 28, 1920, 1052)), QPoint(820, 40));
    // Without a screen area a fixed point is used.
    EXPECT_EQ(RecordingControlPanel::initialPosition(std::nullopt), QPoint(500, 12));
}

TEST_F(UiRecordingControlPanel, HideBeforeAnyShowBuildsNothing)
{
    // The bar is built on the first show, so hide and pressButton have to cope with a null panel()
    // and an empty closure.
    panel.hide();
    EXPECT_EQ(panel.panel(), nullptr);
    EXPECT_FALSE(panel.isTimerRunning());
    panel.pressButton(); // no closure stored: nothing happens
    EXPECT_EQ(stops, 0);
}

TEST_F(UiRecordingControlPanel, StartingThenRunningCountsOnTheMonotonicClock)
{
    panel.showStarting(onStop());
    ASSERT_NE(panel.panel(), nullptr);
    EXPECT_TRUE(panel.isStarting());
    EXPECT_FALSE(panel.isTimerRunning());
    EXPECT_EQ(panel.panel()->faceText(), "Starting…");
    // Time spent starting is not counted; the clock begins at markStarted.
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(panel.elapsed(), 0);

    panel.markStarted();
    EXPECT_FALSE(panel.isStarting());
    EXPECT_TRUE(panel.isTimerRunning());
    // 61 s after markStarted gives 01:01. Had the three seconds of starting counted, this would
    // read 01:04.
    clock.advance(std::chrono::milliseconds(61'000));
    EXPECT_EQ(clockText(), "01:01");
    EXPECT_EQ(panel.panel()->faceText(), "01:01");

    // Paused: the clock holds, then jumps to the full time.
    panel.setPaused(true);
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(clockText(), "01:01");
    panel.setPaused(false);
    // Pausing freezes the reading, not the start point: 61 + 10 + 0.1 = 71.1 s, shown as 01:11.
    // The short advance leaves room for a timer tick after resuming.
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(clockText(), "01:11");

    panel.pressButton();
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(panel.panel()->isVisible()) << "the button does not hide the bar itself";

    panel.hide();
    EXPECT_FALSE(panel.isTimerRunning());
    // Nothing may stay scheduled on the clock after hide, or a late tick would reach a hidden bar.
    EXPECT_EQ(clock.pendingCount(), 0);
    EXPECT_FALSE(panel.panel()->isVisible());
    EXPECT_EQ(clockText(), "01:11") << "the last time stays until the next take";
}

TEST_F(UiRecordingControlPanel, MarkStartedOutsideStartingChangesNothing)
{
    // show goes straight to the running state, so the markStarted below has no starting state to
    // leave. A restart there would make the reading 00:00 instead of 00:05.
    panel.show(onStop());
    clock.advance(std::chrono::seconds(5));
    panel.markStarted();
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(clockText(), "00:05") << "the clock was not restarted";
    panel.hide();
    panel.markStarted();
    EXPECT_FALSE(panel.isTimerRunning());
}

TEST_F(UiRecordingControlPanel, ShowTwiceKeepsOneTimerAndRestartsTheClock)
{
    panel.show(onStop());
    clock.advance(std::chrono::seconds(7));
    EXPECT_EQ(clockText(), "00:07");
    int secondStops = 0;
    // The second show replaces the closure and the start time. A pending count of 2 would mean
    // that the first timer was left running beside the new one.
    panel.show([&] { ++secondStops; });
    EXPECT_EQ(clock.pendingCount(), 1);
    EXPECT_EQ(clockText(), "00:00");
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(clockText(), "00:02");
    panel.pressButton();
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(secondStops, 1);
    panel.hide();
}

TEST_F(UiRecordingControlPanel, ClickingTheButtonRunsTheClosure)
{
    panel.showStarting(onStop());
    // Fetched once and used again after markStarted: the same button changes its label from Cancel
    // to Stop.
    auto *button = panel.panel()->button();
    EXPECT_EQ(button->text(), "Cancel");
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(stops, 1);
    panel.markStarted();
    EXPECT_EQ(button->text(), "Stop");
    // Together with the button's NoFocus policy, these keep the bar on top without taking the
    // keyboard focus from the window in use.
    const auto flags = panel.panel()->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel.panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    panel.hide();
}

TEST_F(UiRecordingControlPanel, ScreenshotsOfBothFacesInBothAppearances)
{
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark");
        panel.showStarting(onStop());
        // The spinner angle here and the dot phase below are set by hand, so the images do not
        // depend on how far an animation has run.
        panel.panel()->spinner()->setAngle(90);
        test::saveScreenshot(panel.panel(), QStringLiteral("recording-control-bar-starting-") + suffix);
        panel.markStarted();
        // 754.3 s is 12 * 60 + 34.3, so the face shows 12:34.
        clock.advance(std::chrono::milliseconds(754'300));
        panel.panel()->pulseDot()->setPhase(0.35);
        test::saveScreenshot(panel.panel(), QStringLiteral("recording-control-bar-recording-") + suffix);
        EXPECT_EQ(panel.panel()->faceText(), "12:34");
        panel.hide();
    }
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
