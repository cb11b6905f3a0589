// The recording pane's texts and its Stop button in each state of a capture.
#include "TempHome.h"

#include "mainwindow/home/RecordingPane.h"
#include "services/KovaTheme.h"
#include "services/ui/PulseDot.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

using namespace ombrix;
using Kind = capture::ScreenRecorder::State::Kind;

TEST(RecordingPane, TheRunningTimeTheStatusWordAndTheSourceTitle)
{
    // Seconds go in as a double and are cut down, not rounded, so 59.9 reads 00:59 and 3599.99
    // reads 59:59. The hours field appears from 3600 on and is not padded: 3661 is 1 h, 1 min and
    // 1 s, shown as 1:01:01.
    struct Time {
        double seconds;
        const char *text;
    };
    // Negative values, NaN and minus infinity fall back to 00:00. The upper limit of 2500000000000
    // hours equals 9e15 seconds; 1e30 and infinity both end there.
    for (const Time &t : { Time { 0, "00:00" }, Time { 59.9, "00:59" }, Time { 61, "01:01" }, Time { 3599.99, "59:59" },
             Time { 3600, "1:00:00" }, Time { 3661, "1:01:01" }, Time { 36000, "10:00:00" }, Time { 36005, "10:00:05" },
             Time { -0.5, "00:00" }, Time { -3, "00:00" }, Time { std::numeric_limits<double>::quiet_NaN(), "00:00" },
             Time { -std::numeric_limits<double>::infinity(), "00:00" },
             // Too large for the clock: it stops at its largest value.
             Time { 1e30, "2500000000000:00:00" },
             Time { std::numeric_limits<double>::infinity(), "2500000000000:00:00" } })
        EXPECT_EQ(mainwindow::formatElapsed(t.seconds), QString::fromUtf8(t.text)) << t.seconds;

    EXPECT_EQ(mainwindow::recordingStatusTitle(Kind::starting), QStringLiteral("Starting"));
    EXPECT_EQ(mainwindow::recordingStatusTitle(Kind::recording), QStringLiteral("Recording"));
    EXPECT_EQ(mainwindow::recordingStatusTitle(Kind::stopping), QStringLiteral("Finalizing"));
    // These kinds have no status word, so callers must expect an empty string.
    for (Kind k : { Kind::idle, Kind::finished, Kind::failed })
        EXPECT_TRUE(mainwindow::recordingStatusTitle(k).isEmpty());

    // A window without a title falls back to its application name; once a title is set, it wins
    // over that name. With no source at all the result is empty.
    recording::WindowSource untitled;
    untitled.appName = QStringLiteral("Notes");
    EXPECT_EQ(mainwindow::recordingSourceTitle(recording::RecordingSource(untitled)), QStringLiteral("Notes"));
    recording::WindowSource titled = untitled;
    titled.title = QStringLiteral("Roadmap");
    EXPECT_EQ(mainwindow::recordingSourceTitle(recording::RecordingSource(titled)), QStringLiteral("Roadmap"));
    EXPECT_TRUE(mainwindow::recordingSourceTitle(std::nullopt).isEmpty());
}

TEST(UiRecordingPane, StopIsEnabledOnlyWhileRecordingAndPressingItStops)
{
    // The callback captures this counter by reference, so it is declared before the pane and
    // outlives it.
    int stops = 0;
    mainwindow::RecordingPane::Environment env;
    env.stop = [&] { ++stops; };
    mainwindow::RecordingPane pane(env);
    pane.resize(760, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // Before the first render the pane has no state to stop, so the button must start disabled.
    EXPECT_FALSE(pane.stopButton()->isEnabled());
    EXPECT_TRUE(pane.sourceText().isEmpty()) << "no run, no title line";

    // The same time and source are rendered for these kinds, so only the kind can be what keeps
    // Stop disabled.
    for (Kind k : { Kind::starting, Kind::stopping, Kind::finished }) {
        pane.render(k, 12, QStringLiteral("Built-in Display"));
        EXPECT_FALSE(pane.stopButton()->isEnabled()) << int(k);
    }
    // 83.4 seconds is one minute and 23.4 seconds; the fraction is dropped, which gives 01:23. The
    // pane shows the status word in capitals, while recordingStatusTitle returns it as
    // "Recording".
    pane.render(Kind::recording, 83.4, QStringLiteral("Built-in Display"));
    EXPECT_EQ(pane.statusText(), QStringLiteral("RECORDING"));
    EXPECT_EQ(pane.elapsedText(), QStringLiteral("01:23"));
    EXPECT_EQ(pane.sourceText(), QStringLiteral("Built-in Display"));
    ASSERT_TRUE(pane.stopButton()->isEnabled());
    QTest::mouseClick(pane.stopButton(), Qt::LeftButton);
    // A second click before the capture leaves `recording` (the time ticks on) stops nothing.
    pane.render(Kind::recording, 83.5, QStringLiteral("Built-in Display"));
    // The pane remembers that Stop was pressed: rendering `recording` again must not re-enable the
    // button, or one take could be asked to stop twice.
    QTest::mouseClick(pane.stopButton(), Qt::LeftButton);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(pane.stopButton()->isEnabled());
    // Here the kind itself also forbids stopping, and the count must still be 1 after a third
    // click.
    pane.render(Kind::stopping, 83.6, QStringLiteral("Built-in Display"));
    QTest::mouseClick(pane.stopButton(), Qt::LeftButton);
    EXPECT_EQ(stops, 1);
    // The finished take: no status word, the last time.
    pane.render(Kind::finished, 83.6, QStringLiteral("Built-in Display"));
    EXPECT_TRUE(pane.statusText().isEmpty());
    EXPECT_EQ(pane.elapsedText(), QStringLiteral("01:23"));
    // The next take can be stopped again.
    pane.render(Kind::recording, 1, QStringLiteral("Built-in Display"));
    // The remembered press lasts only for its own take. Having passed through stopping and
    // finished, the pane accepts a new press on the next `recording`.
    EXPECT_TRUE(pane.stopButton()->isEnabled());
    test::saveScreenshot(&pane, QStringLiteral("recording-pane"));
    for (const auto &[kind, name] : { std::pair { Kind::starting, "starting" },
             std::pair { Kind::stopping, "stopping" }, std::pair { Kind::finished, "finished" } }) {
        pane.render(kind, 83.6, QStringLiteral("Built-in Display"));
        test::saveScreenshot(&pane, QStringLiteral("recording-pane-%1").arg(QLatin1String(name)));
    }
    // The loop above ended in `finished`, so the pane is put back into `recording` before the dot
    // is examined.
    pane.render(Kind::recording, 83.7, QStringLiteral("Built-in Display"));

    // The dot pulses only while the pane is shown.
    auto *dot = pane.findChild<mainwindow::PulseDot *>();
    // A fatal check, because the dot is dereferenced right after it.
    ASSERT_TRUE(dot);
    EXPECT_TRUE(dot->isPulsing());
    // Hiding must stop the animation without any render call, and showing the pane again must
    // resume it in the same state.
    pane.hide();
    EXPECT_FALSE(dot->isPulsing());
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_TRUE(dot->isPulsing());
    // The override is set through a static call and not on the pane, so it is cleared at the end
    // of the test to keep the dark look from reaching later tests. The palette and the filled
    // background are set on the pane itself, which has no parent window to take them from.
    app::KovaTheme::setAppearanceOverride(app::Appearance::Dark);
    pane.setPalette(app::KovaTheme::widgetPalette(app::Appearance::Dark));
    pane.setAutoFillBackground(true);
    test::saveScreenshot(&pane, QStringLiteral("recording-pane-dark"));
    for (const auto &[kind, name] : { std::pair { Kind::starting, "starting" },
             std::pair { Kind::stopping, "stopping" }, std::pair { Kind::finished, "finished" } }) {
        pane.render(kind, 83.6, QStringLiteral("Built-in Display"));
        test::saveScreenshot(&pane, QStringLiteral("recording-pane-%1-dark").arg(QLatin1String(name)));
    }
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

TEST(UiRecordingPane, ANarrowColumnWrapsTheHint)
{
    // An empty environment is enough here, because only the layout is examined and Stop is not
    // pressed.
    mainwindow::RecordingPane pane({});
    pane.resize(220, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    auto *hint = pane.findChild<QLabel *>(QStringLiteral("recordingPane.hint"));
    ASSERT_TRUE(hint);
    // The label must stay within the 220 pixel column; a hint that did not wrap would be wider or
    // be cut off at one line.
    EXPECT_LE(hint->width(), 220);
    EXPECT_GE(hint->height(), 2 * hint->fontMetrics().height()) << "two lines at least";
}
