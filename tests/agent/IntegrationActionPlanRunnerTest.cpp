/*
 * Plays action plans against an X11 window of another process and judges each run by the input
 * lines that window logs. A test writes a plan, runs it to its end, and then reads both the log
 * and the plan file, where the runner leaves its completion or error. Plan points are fractions of
 * the window or of a crop of it, logged points are pixels inside the window. The log keeps growing
 * within a test, so later counts include earlier runs.
 */
#include "agent/ActionPlanFile.h"
#include "agent/ActionPlanRunner.h"
#include "agent/RunnerTarget.h"
#include "platform/InputSynthesizer.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <future>

#include "X11TestDesktop.h"

using namespace ombrix;

namespace {

// A window of another program that logs the input it gets, and a plan for it.
class IntegrationActionPlanRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(target.isRunning());
        capture = platform::ScreenCapture::createX11();
        ASSERT_TRUE(test::waitForWindow(*capture, target.window())) << "the window manager shows the window";
        input = platform::InputSynthesizer::createX11();
    }

    // Writes `steps` as a plan whose recording starts `lead` seconds from now.
    void writePlan(const QByteArray &steps, double lead = 0.4)
    {
        // Step times count from this moment, given in epoch seconds with three decimals. The lead
        // lets the runner start before the first step: with 0.4, a step at 0.1 is due half a
        // second after this call.
        const double start = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + lead;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"recording_started_at\": " + QByteArray::number(start, 'f', 3) + ", \"steps\": " + steps + "}");
    }

    // Looks the target up through a recording request, then runs the plan on it with real input.
    // It blocks until the run ends; a failed lookup fails the test and comes back as the result's
    // error.
    agent::RunnerResult play(std::optional<QRectF> crop = std::nullopt)
    {
        agent::KovaDeepLink::AgentRecordingRequest request;
        request.preferredKind = recording::RecordingSourceKind::window;
        request.windowID = target.window();
        request.cropRect = crop;
        QString error;
        const std::optional<agent::RunnerTarget> chosen = agent::x11RunnerTarget(request, &error);
        EXPECT_TRUE(chosen) << error.toStdString();
        if (!chosen)
            return { error, {} };
        agent::RunnerOptions options;
        options.planPath = path;
        options.window = chosen->window;
        options.input = input.get();
        return agent::runActionPlan(options);
    }

    // The logged lines of one kind ("press", "release", "motion", "key").
    QStringList logged(const QString &kind)
    {
        // The condition never holds, so this is a plain pause of 150 ms in which the other
        // program's last lines can arrive.
        test::waitUntil([] { return false; }, 150);
        QStringList lines;
        for (const QString &line : target.output()) {
            if (line.startsWith(kind + QLatin1Char(' ')))
                lines.append(line);
        }
        return lines;
    }

    // Takes the last two words as x and y, so "press 1 100 150" gives (100, 150). The line needs
    // at least two words.
    static QPoint pointOf(const QString &line)
    {
        const QStringList parts = line.split(QLatin1Char(' '));
        return { parts.at(parts.size() - 2).toInt(), parts.last().toInt() };
    }

    // The order of the members matters: the temporary home comes before the target's process, and
    // dir before the path derived from it.
    test::TempHome home;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plan.json"));
    test::TestWindowProcess target { QStringLiteral("runner-target"), QStringLiteral("RunnerTarget"),
        QStringLiteral("Runner target"), 0x3366aa, QRect(300, 200, 400, 300),
        { QStringLiteral("--log-input"), QStringLiteral("1") } };
    std::unique_ptr<platform::ScreenCapture> capture;
    std::unique_ptr<platform::InputSynthesizer> input;
};

bool near(QPoint a, QPoint b)
{
    return std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1;
}

} // namespace

TEST_F(IntegrationActionPlanRunner, ClicksDragsAndTypingLandOnTheMappedPointsOfTheRaisedWindow)
{
    writePlan(R"([
        {"time": 0.1, "x": 0.25, "y": 0.5},
        {"time": 0.6, "x": 0.1, "y": 0.1, "action": "drag", "end_x": 0.9, "end_y": 0.1, "duration": 0.4},
        {"time": 1.3, "x": 0.5, "y": 0.5, "action": "right_click"},
        {"time": 1.6, "action": "type", "text": "Hi é"},
        {"time": 1.8, "action": "key", "keys": "ctrl+Return"}
    ])");
    const agent::RunnerResult result = play();
    EXPECT_EQ(result.error, QString());
    EXPECT_EQ(
        test::programOutput(QStringLiteral("xdotool"), { QStringLiteral("getactivewindow") }).toUInt(), target.window())
        << "raised and active";

    const QStringList presses = logged(QStringLiteral("press"));
    const QStringList releases = logged(QStringLiteral("release"));
    ASSERT_EQ(presses.size(), 3) << presses.join(u'|').toStdString();
    ASSERT_EQ(releases.size(), 3) << releases.join(u'|').toStdString();
    EXPECT_TRUE(presses[0].startsWith(QLatin1String("press 1 ")));
    // 0.25 of the width 400 is 100 and 0.5 of the height 300 is 150, counted from the window's own
    // corner.
    EXPECT_TRUE(near(pointOf(presses[0]), { 100, 150 })) << presses[0].toStdString();
    // The drag: pressed at its start, moved while held, released at its end.
    EXPECT_TRUE(near(pointOf(presses[1]), { 40, 30 })) << presses[1].toStdString();
    EXPECT_TRUE(near(pointOf(releases[1]), { 360, 30 })) << releases[1].toStdString();
    const QStringList all = target.output();
    // Only the drag is pressed at this point, so the first matching line is its press, and the
    // lines up to its release are those logged while the button was held.
    const qsizetype pressAt = all.indexOf(presses[1]);
    const qsizetype releaseAt = all.indexOf(releases[1]);
    int heldMoves = 0;
    for (qsizetype i = pressAt + 1; i < releaseAt; ++i)
        heldMoves += all[i].startsWith(QLatin1String("motion ")) ? 1 : 0;
    EXPECT_GE(heldMoves, 10) << "moves between the drag's press and release";
    EXPECT_TRUE(presses[2].startsWith(QLatin1String("press 3 "))) << presses[2].toStdString();
    EXPECT_TRUE(near(pointOf(presses[2]), { 200, 150 }));

    // "Hi é", é through a spare key, then Return with ctrl held.
    QStringList keys = logged(QStringLiteral("key"));
    keys.removeAll(QStringLiteral("key ffe1")); // the shift and ctrl keys themselves
    keys.removeAll(QStringLiteral("key ffe3"));
    // Keys are logged as hexadecimal X keysyms: 48 is H, 69 is i, 20 is the space, e9 is é and
    // ff0d is Return.
    EXPECT_EQ(keys, (QStringList { "key 48", "key 69", "key 20", "key e9", "key ff0d" }))
        << keys.join(u'|').toStdString();
    EXPECT_TRUE(agent::actionRunnerCompleted(*agent::readActionPlanObject(path)));

    // Through a crop: the unit square is the crop's quarter of the window.
    writePlan(R"([{"time": 0.1, "x": 0, "y": 0}, {"time": 0.4, "x": 0.5, "y": 0.5}])");
    // The crop begins at half the window and is half its size, so 0 maps to 0.5 and 0.5 to 0.5 +
    // 0.5 * 0.5 = 0.75, which gives (200, 150) and (300, 225).
    EXPECT_EQ(play(QRectF(0.5, 0.5, 0.5, 0.5)).error, QString());
    const QStringList cropped = logged(QStringLiteral("press"));
    // Three presses of the first run and two of this one, so the new ones sit at 3 and 4.
    ASSERT_EQ(cropped.size(), 5);
    EXPECT_TRUE(near(pointOf(cropped[3]), { 200, 150 })) << cropped[3].toStdString();
    EXPECT_TRUE(near(pointOf(cropped[4]), { 300, 225 })) << cropped[4].toStdString();
}

TEST_F(IntegrationActionPlanRunner, AStepOnAPageElementAndAClosedWindowEndTheRunWithTheirError)
{
    writePlan(R"([{"time": 0.1, "action": "click", "browser_text": "Sign in"}])");
    EXPECT_TRUE(play().error.startsWith(QStringLiteral("steps[0] (click): names a page element but no point")));
    EXPECT_TRUE(agent::actionRunnerError(*agent::readActionPlanObject(path)));
    EXPECT_TRUE(logged(QStringLiteral("press")).isEmpty());

    writePlan(R"([{"time": 0.1, "x": 0.5, "y": 0.5}, {"time": 1.5, "x": 0.2, "y": 0.2}])");
    // play blocks, so it runs on another thread while this one watches the log. The first click is
    // due about 0.5 s after the write and the second step about 1.9 s after it; the window has to
    // close in between.
    auto running = std::async(std::launch::async, [&] { return play(); });
    ASSERT_TRUE(test::waitUntil([&] { return !logged(QStringLiteral("release")).isEmpty(); }, 5000));
    target.quit();
    const agent::RunnerResult result = running.get();
    // Steps are counted from 0, and a step that names no action is a click.
    EXPECT_EQ(result.error, QStringLiteral("steps[1] (click): the window is gone"));
}

TEST_F(IntegrationActionPlanRunner, UnderVirtualControlThePointerStaysWhereItIs)
{
    // The flush sends the move out before the run starts, and (5, 7) lies outside the target, so a
    // pointer moved to a step would show in the final position.
    input->movePointer({ 5, 7 });
    input->flush();
    writePlan(R"([{"time": 0.1, "x": 0.5, "y": 0.5}, {"time": 0.3, "x": 0.1, "y": 0.9, "action": "drag",
        "end_x": 0.9, "end_y": 0.9}])");
    // No window and no input are set: the plan still runs to completion, but nothing is pressed.
    agent::RunnerOptions options;
    options.planPath = path;
    const agent::RunnerResult result = agent::runActionPlan(options);
    EXPECT_EQ(result.error, QString());
    EXPECT_EQ(input->pointerPosition(), QPoint(5, 7));
    EXPECT_TRUE(logged(QStringLiteral("press")).isEmpty());
    EXPECT_TRUE(agent::actionRunnerCompleted(*agent::readActionPlanObject(path)));
}
