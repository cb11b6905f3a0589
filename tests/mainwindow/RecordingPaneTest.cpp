// The recording pane's texts and its Stop button in each state of a capture.
#include "TempHome.h"

#include "mainwindow/home/RecordingPane.h"
#include "services/KovaTheme.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

using namespace ombrix;
using Kind = capture::ScreenRecorder::State::Kind;

TEST(RecordingPane, TheRunningTimeTheStatusWordAndTheSourceTitle)
{
    struct Time {
        double seconds;
        const char *text;
    };
    for (const Time &t : { Time { 0, "00:00" }, Time { 59.9, "00:59" }, Time { 61, "01:01" }, Time { 3599.99, "59:59" },
             Time { 3600, "1:00:00" }, Time { 36005, "10:00:05" }, Time { -0.5, "00:00" },
             Time { std::numeric_limits<double>::quiet_NaN(), "00:00" } })
        EXPECT_EQ(mainwindow::formatElapsed(t.seconds), QString::fromUtf8(t.text)) << t.seconds;

    EXPECT_EQ(mainwindow::recordingStatusTitle(Kind::starting), QStringLiteral("Starting"));
    EXPECT_EQ(mainwindow::recordingStatusTitle(Kind::recording), QStringLiteral("Recording"));
    EXPECT_EQ(mainwindow::recordingStatusTitle(Kind::stopping), QStringLiteral("Finalizing"));
    for (Kind k : { Kind::idle, Kind::finished, Kind::failed })
        EXPECT_TRUE(mainwindow::recordingStatusTitle(k).isEmpty());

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
    int stops = 0;
    mainwindow::RecordingPane::Environment env;
    env.stop = [&] { ++stops; };
    mainwindow::RecordingPane pane(env);
    pane.resize(760, 600);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_FALSE(pane.stopButton()->isEnabled());
    EXPECT_TRUE(pane.sourceText().isEmpty()) << "no run, no title line";

    for (Kind k : { Kind::starting, Kind::stopping, Kind::finished }) {
        pane.render(k, 12, QStringLiteral("Built-in Display"));
        EXPECT_FALSE(pane.stopButton()->isEnabled()) << int(k);
    }
    pane.render(Kind::recording, 83.4, QStringLiteral("Built-in Display"));
    EXPECT_EQ(pane.statusText(), QStringLiteral("RECORDING"));
    EXPECT_EQ(pane.elapsedText(), QStringLiteral("01:23"));
    EXPECT_EQ(pane.sourceText(), QStringLiteral("Built-in Display"));
    ASSERT_TRUE(pane.stopButton()->isEnabled());
    QTest::mouseClick(pane.stopButton(), Qt::LeftButton);
    EXPECT_EQ(stops, 1);
    test::saveScreenshot(&pane, QStringLiteral("recording-pane"));
    app::KovaTheme::setAppearanceOverride(app::Appearance::Dark);
    pane.setPalette(app::KovaTheme::widgetPalette(app::Appearance::Dark));
    pane.setAutoFillBackground(true);
    test::saveScreenshot(&pane, QStringLiteral("recording-pane-dark"));
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
