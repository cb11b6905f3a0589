/*
 * Checks how an action plan in a JSON file is played as input events on a window. The fixture
 * writes the plan, hands the runner a clock that jumps instead of sleeping, and lets a fake
 * synthesizer record each event with its time. After the run the tests compare these events and
 * read the plan file again, because the runner stamps its end and a possible error into it. The
 * last test checks the mapping of unit points to pixels on its own.
 */
#include "agent/ActionPlanRunner.h"
#include "agent/ActionPlanFile.h"
#include "platform/fake/FakeInputSynthesizer.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace ombrix;
using agent::RunnerEvent;
using Fake = platform::FakeInputSynthesizer;

namespace {

// The same number as the recording start in the plans below, so event times can be read as seconds
// since the recording began.
constexpr double kStart = 1700000000;

// A plan file, a virtual clock that a sleep moves, and a window at (100, 50), 400 × 200.
class PlanRunner : public ::testing::Test {
protected:
    // WriteOnly truncates the file, so a plan replaces the previous one together with the stamps
    // the runner left in it.
    void writePlan(const QByteArray &json)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    QJsonObject planObject()
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // With real set to false, the options have neither window nor input, and the runner can only
    // keep time. The callbacks capture this, so the options must not outlive the fixture.
    agent::RunnerOptions options(bool real = true)
    {
        agent::RunnerOptions o;
        o.planPath = path;
        o.clock.now = [this] { return now; };
        // Sleeping just moves the clock forward. The max keeps it from running backwards when the
        // requested moment has already passed.
        o.clock.sleepUntil = [this](double time, std::stop_token) { now = std::max(now, time); };
        input.clock = [this] { return now - kStart; };
        if (real) {
            agent::RunnerWindow window;
            window.geometry = [this]() -> std::optional<QRect> {
                ++geometryReads;
                // With the default of -1 the window stays. With 2, the first two reads succeed and
                // the third reports it gone.
                if (windowGoneAfter >= 0 && geometryReads > windowGoneAfter)
                    return std::nullopt;
                return QRect(100, 50, 400, 200);
            };
            window.raise = [this] {
                ++raised;
                return true;
            };
            window.crop = crop;
            o.window = window;
            o.input = &input;
        }
        return o;
    }
    // The fake's events without the sampled moves between steps.
    QList<Fake::Event> actions() const
    {
        // Only presses, releases, text and keys remain, since the number of moves in between
        // depends on sampling and not on the plan.
        QList<Fake::Event> list;
        for (const Fake::Event &e : input.events) {
            if (e.type != Fake::Event::Type::move)
                list.append(e);
        }
        return list;
    }

    QTemporaryDir dir;
    // Built from dir, which therefore has to be declared before it.
    const QString path = dir.filePath(QStringLiteral("plan.json"));
    double now = kStart;
    Fake input;
    int geometryReads = 0;
    int windowGoneAfter = -1;
    int raised = 0;
    std::optional<QRectF> crop;
};

} // namespace

TEST_F(PlanRunner, PlaysEachStepAtItsMomentOnTheMappedWindowAndStampsTheEnd)
{
    // The delay of 1 is added to each step's time, so the step at 1 plays at 2. The point (0.5,
    // 0.5) becomes 100 + 0.5 × 400 = 300 and 50 + 0.5 × 200 = 150.
    writePlan(R"({"recording_started_at": 1700000000, "action_start_delay": 1, "steps": [
        {"time": 1, "x": 0.5, "y": 0.5},
        {"time": 2, "x": 0, "y": 1, "action": "right_click"},
        {"time": 3, "x": 0.25, "y": 0.5, "action": "drag", "end_x": 0.75, "end_y": 0.5, "duration": 0.5},
        {"time": 4, "x": 0.5, "y": 0.2, "action": "scroll", "end_y": 0.1},
        {"time": 5, "action": "type", "text": "Hi"},
        {"time": 5.5, "action": "key", "keys": "ctrl+l"},
        {"time": 6, "x": 1, "y": 0, "action": "double_click"}
    ]})");
    const agent::RunnerResult result = agent::runActionPlan(options());
    EXPECT_EQ(result.error, QString());
    EXPECT_EQ(raised, 1);

    using T = Fake::Event::Type;
    // The bottom edge, y = 1, gives 249 and not 250, which would lie just outside the window, and
    // x = 1 gives 499 for the same reason. Steps without a point, such as the text and the keys,
    // happen where the pointer was left, here at (300, 90). The drag is pressed at 4 and released
    // 0.5 s later at its end point.
    const QList<Fake::Event> expected {
        { T::press, { 300, 150 }, 1, {}, 2 },
        { T::release, { 300, 150 }, 1, {}, 2.14 },
        { T::press, { 100, 249 }, 3, {}, 3 },
        { T::release, { 100, 249 }, 3, {}, 3.14 },
        { T::press, { 200, 150 }, 1, {}, 4 },
        { T::release, { 400, 150 }, 1, {}, 4.5 },
        { T::press, { 300, 90 }, 4, {}, 5 },
        { T::release, { 300, 90 }, 4, {}, 5 },
        { T::press, { 300, 90 }, 4, {}, 5 + 1.0 / 60 },
        { T::release, { 300, 90 }, 4, {}, 5 + 1.0 / 60 },
        { T::text, { 300, 90 }, 0, QStringLiteral("Hi"), 6 },
        { T::keys, { 300, 90 }, 0, QStringLiteral("ctrl+l"), 6.5 },
        { T::press, { 499, 50 }, 1, {}, 7 },
        { T::release, { 499, 50 }, 1, {}, 7.06 },
        { T::press, { 499, 50 }, 1, {}, 7.12 },
        { T::release, { 499, 50 }, 1, {}, 7.18 },
    };
    const QList<Fake::Event> played = actions();
    ASSERT_EQ(played.size(), expected.size());
    for (qsizetype i = 0; i < played.size(); ++i) {
        EXPECT_EQ(played[i].type, expected[i].type) << i;
        EXPECT_EQ(played[i].position, expected[i].position) << i;
        EXPECT_EQ(played[i].button, expected[i].button) << i;
        EXPECT_EQ(played[i].text, expected[i].text) << i;
        EXPECT_NEAR(played[i].time, expected[i].time, 1e-6) << i;
    }
    // The drag moves between its press and release; every move lies inside the window.
    int dragMoves = 0;
    for (const Fake::Event &e : input.events) {
        EXPECT_TRUE(QRect(100, 50, 400, 200).contains(e.position)) << e.position.x() << "," << e.position.y();
        // Strictly between the drag's press at 4 and its release at 4.5. Sixty moves a second make
        // about 30 in that half second, so the limit of 25 leaves some room.
        if (e.type == T::move && e.time > 4 && e.time < 4.5)
            ++dragMoves;
    }
    EXPECT_GE(dragMoves, 25) << "60 moves a second";
    EXPECT_GE(geometryReads, 7) << "the window is looked at again before each step";
    EXPECT_GT(planObject().value(QStringLiteral("action_runner_completed_at")).toDouble(), kStart);
    EXPECT_FALSE(planObject().contains(QStringLiteral("action_runner_error")));
}

TEST_F(PlanRunner, AStepItCannotPlayEndsTheRunWithAnErrorNamingIt)
{
    // goneAfter and unknownKeys set up the failure in the fake window and input. error is only the
    // start of the message, so more text may follow it.
    const struct {
        const char *name;
        const char *plan;
        int goneAfter;
        QStringList unknownKeys;
        const char *error;
        int actionsBefore; // events sent before the failing step
    } cases[] = {
        { "a page element without a point",
            R"({"recording_started_at": 1700000000, "steps": [{"time": 1, "x": 0.5, "y": 0.5},
               {"time": 2, "action": "navigate_click", "browser_selector": "#next"}]})",
            -1, {}, "steps[1] (navigate_click): names a page element but no point", 2 },
        { "the window closed",
            R"({"recording_started_at": 1700000000, "steps": [{"time": 1, "x": 0.5, "y": 0.5},
               {"time": 2, "x": 0.1, "y": 0.1}]})",
            2, {}, "steps[1] (click): the window is gone", 2 },
        { "a bad key name",
            R"({"recording_started_at": 1700000000, "steps": [{"time": 1, "action": "key", "keys": "ctrl+foo"}]})", -1,
            { QStringLiteral("ctrl+foo") }, "steps[0] (key): unknown key", 0 },
        { "a type without text", R"({"recording_started_at": 1700000000, "steps": [{"time": 1, "action": "type"}]})",
            -1, {}, "steps[0] (type): needs a \"text\"", 0 },
        { "no start stamp", R"({"steps": [{"time": 1, "x": 0.5, "y": 0.5}]})", -1, {},
            "no recording start stamp (\"recording_started_at\") within 15 s", 0 },
    };
    for (const auto &c : cases) {
        writePlan(QByteArray(c.plan));
        // The cases share one fixture, so the clock, events and read count are set back. Otherwise
        // events would add up and the window would vanish too early.
        now = kStart;
        input.events.clear();
        input.unknownKeys = c.unknownKeys;
        geometryReads = 0;
        windowGoneAfter = c.goneAfter;
        const agent::RunnerResult result = agent::runActionPlan(options());
        EXPECT_TRUE(result.error.startsWith(QString::fromUtf8(c.error)))
            << c.name << ": " << result.error.toStdString();
        // A failed run is stamped as well, with both the error and the completion time, so a
        // reader of the file can tell that it has ended.
        const QJsonObject stamped = planObject();
        EXPECT_TRUE(
            stamped.value(QStringLiteral("action_runner_error")).toString().startsWith(QString::fromUtf8(c.error)))
            << c.name;
        EXPECT_GT(stamped.value(QStringLiteral("action_runner_completed_at")).toDouble(), 0) << c.name;
        // A count of 2 is the press and release of the first click. It shows that earlier steps
        // were played and that nothing of the failing one was sent.
        EXPECT_EQ(actions().size(), c.actionsBefore) << c.name;
    }
}

TEST_F(PlanRunner, UnderVirtualControlItOnlyKeepsTheTime)
{
    // This plan spells the start stamp as recordingStartedAt, which the runner accepts as well as
    // recording_started_at.
    writePlan(R"({"recordingStartedAt": 1700000000, "steps": [{"time": 1, "x": 0.5, "y": 0.5},
        {"time": 3, "x": 0.1, "y": 0.1, "action": "drag", "end_x": 0.9, "end_y": 0.9}]})");
    const agent::RunnerResult result = agent::runActionPlan(options(false));
    EXPECT_EQ(result.error, QString());
    EXPECT_TRUE(input.events.isEmpty()) << "no pointer moves";
    // The last step starts at 3 and its drag names no duration, so 0.7 s is expected for it. The
    // run must last until the drag would be over, even though nothing is sent.
    EXPECT_NEAR(now, kStart + 3.7, 1e-6) << "it ends when the last step has played";
    EXPECT_TRUE(agent::actionRunnerCompleted(planObject()));
}

TEST(PlanRunnerMapping, UnitPointsMapThroughTheCropOntoTheArea)
{
    const QRect area(100, 50, 400, 200);
    // The crop is given in fractions of the area, and the point is placed inside it first. With
    // the crop (0.5, 0.5, 0.5, 0.5), the point 0.5 becomes 0.5 + 0.5 × 0.5 = 0.75, so x is 100 +
    // 0.75 × 400 = 400 and y is 50 + 0.75 × 200 = 200. Points outside 0 to 1 are pulled to the
    // nearest edge: (-1, 2) ends at (100, 249).
    const struct {
        QPointF unit;
        std::optional<QRectF> crop;
        QPoint expected;
    } cases[] = {
        { { 0, 0 }, std::nullopt, { 100, 50 } },
        { { 0.5, 0.5 }, std::nullopt, { 300, 150 } },
        { { 1, 1 }, std::nullopt, { 499, 249 } },
        { { -1, 2 }, std::nullopt, { 100, 249 } },
        { { 0, 0 }, QRectF(0.5, 0.5, 0.5, 0.5), { 300, 150 } },
        { { 0.5, 0.5 }, QRectF(0.5, 0.5, 0.5, 0.5), { 400, 200 } },
        { { 0.5, 0.5 }, QRectF(0.25, 0, 0.5, 1), { 300, 150 } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(agent::rootPoint(c.unit, area, c.crop), c.expected) << c.unit.x() << "," << c.unit.y();
}
