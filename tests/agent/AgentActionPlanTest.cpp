/*
 * Checks how an action plan's JSON becomes steps, moments and pointer actions, and how the plan
 * file is read and stamped on disk. The decoding tests are tables of short JSON texts run through
 * decodeActionPlan, whose fields, fault messages and derived values are compared row by row
 * without touching the disk. The file tests share a fixture with a temporary folder: they write
 * bytes, call the function under test and compare its result or the bytes left behind.
 */
#include "agent/AgentActionPlan.h"
#include "agent/ActionPlanFile.h"

#include <gtest/gtest.h>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace ombrix;
using agent::ActionPlanError;
using agent::AgentActionPlan;
using agent::AgentActionStep;

namespace {

// Lets ActionPlanError escape, so a plan that should decode but does not fails its test through
// the uncaught exception.
AgentActionPlan decode(const char *json)
{
    return agent::decodeActionPlan(QByteArray(json));
}

// The decode error's message, or "" when the plan decodes.
QString errorOf(const QByteArray &json)
{
    // Only ActionPlanError counts as a decode fault. Any other exception passes through and fails
    // the calling test instead of posing as a message.
    try {
        agent::decodeActionPlan(json);
        return {};
    } catch (const ActionPlanError &error) {
        return error.userMessage();
    }
}

} // namespace

TEST(ActionPlanReader, DecodesBothShapesStrictlyWithAliasesAndNamesThePlaceOfAFault)
{
    const AgentActionPlan bare = decode(R"([{"x": 0.5, "y": 1}])");
    // A bare array has nowhere to put plan-wide settings, so both optionals must stay empty rather
    // than take a default.
    EXPECT_FALSE(bare.controlMode);
    EXPECT_FALSE(bare.actionStartDelay);
    ASSERT_EQ(bare.steps.size(), 1);
    EXPECT_EQ(bare.steps[0].y, 1.0) << "an integer reads as a number";

    // The first step mixes alias spellings, null values and an unknown nested object; the second
    // gives two spellings of one field; the third is empty. Unknown keys are ignored in the step
    // as well as at the top level.
    const AgentActionPlan object = decode(R"({"controlMode": "Virtual", "action_start_delay": 1.5, "steps": [
        {"time": null, "at": 3, "post_wait": null, "afterWait": 2, "to_x": 0.2, "y2": 0.3, "drag_seconds": 1,
         "browserSelector": "#go", "unknown": {"deep": [1, 2]}},
        {"time": 2, "at": 3},
        {}
    ], "other": true})");
    EXPECT_EQ(object.controlMode, QStringLiteral("Virtual")) << "stored as written";
    EXPECT_EQ(object.actionStartDelay, 1.5);
    ASSERT_EQ(object.steps.size(), 3);
    EXPECT_EQ(object.steps[0].time, 3.0) << "null is absent: the next key decides";
    EXPECT_EQ(object.steps[0].postWait, 2.0);
    EXPECT_EQ(object.steps[0].endX, 0.2);
    EXPECT_EQ(object.steps[0].endY, 0.3);
    EXPECT_EQ(object.steps[0].duration, 1.0);
    EXPECT_TRUE(object.steps[0].hasBrowserTarget());
    EXPECT_EQ(object.steps[1].time, 2.0) << "the first key that holds a value";
    // An empty object equals a default-built step, so decoding adds no values of its own. Defaults
    // such as the click action come later, from the step's helpers.
    EXPECT_EQ(object.steps[2], AgentActionStep {});
    EXPECT_EQ(decode(R"({"steps": []})").steps.size(), 0);

    // A fault is named by its path with zero-based indexes: steps[2].x in an object plan,
    // [0].action in a bare array. The key appears as the plan spelled it, so an alias is reported
    // under the alias. Each message is compared as a prefix, which leaves the exact column of the
    // trailing comma open.
    const struct {
        const char *json;
        const char *message; // "" when it decodes
    } cases[] = {
        { R"({"control_mode": "virtual"})", "steps: missing" },
        { R"({"steps": {"x": 1}})", "steps: expected an array, found an object" },
        { R"({"steps": [{"x": 0.1}, {"x": 0.2}, {"x": "0.5"}]})", "steps[2].x: expected a number, found a string" },
        { R"([{"action": 3}])", "[0].action: expected a string, found a number" },
        { R"([{"executed_at": true}])", "[0].executed_at: expected a number, found a boolean" },
        { R"([1])", "[0]: expected an object, found a number" },
        { R"({"actionStartDelay": "1", "steps": []})", "actionStartDelay: expected a number, found a string" },
        { "{\"steps\": [\n  {\"x\": 0.5,}\n]}", "line 2, column" },
        { "", "line 1, column 1" },
        { R"([{"browser_text_any": 5}])", "" },
    };
    for (const auto &c : cases) {
        // The empty expectation needs its own branch: every string starts with "", so startsWith
        // would accept any error for a row that must decode.
        const QString message = errorOf(QByteArray(c.json));
        if (*c.message == 0)
            EXPECT_TRUE(message.isEmpty()) << c.json << ": " << message.toStdString();
        else
            EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.message))) << c.json << ": " << message.toStdString();
    }
}

TEST(ActionPlanReader, TheTwoListFieldsDegradeInsteadOfFailing)
{
    // Three results are told apart: a filled list, an empty list and no value. A string is split
    // at each bar and empty pieces are dropped, so "a||b|" gives a and b. The first key that is
    // not null decides even when its value is unusable: [1] under the first spelling gives no
    // value although the second spelling is fine, while null passes the choice on.
    const struct {
        const char *step;
        std::optional<QStringList> expected;
    } cases[] = {
        { R"({"browser_text_any": "Sign in|Log in"})", QStringList { "Sign in", "Log in" } },
        { R"({"browser_text_any": "a||b|"})", QStringList { "a", "b" } },
        { R"({"browser_text_any": ""})", QStringList {} },
        { R"({"browserTextAny": ["one"]})", QStringList { "one" } },
        { R"({"browser_text_any": [], "browserTextAny": ["x"]})", QStringList {} },
        { R"({"browser_text_any": 5})", std::nullopt },
        { R"({"browser_text_any": null, "browserTextAny": "a|b"})", QStringList { "a", "b" } },
        { R"({"browser_text_any": [1], "browserTextAny": ["usable"]})", std::nullopt },
        { R"({"browser_text_any": [1], "browserTextAny": "usable"})", std::nullopt },
    };
    for (const auto &c : cases) {
        // The brackets turn each row's step into a one-step bare array plan, so steps[0] is the
        // row's step.
        const AgentActionPlan plan = agent::decodeActionPlan(QByteArray("[") + c.step + "]");
        EXPECT_EQ(plan.steps[0].browserTextAny, c.expected) << c.step;
    }
    // Blank strings name no target, whether in a list or in a plain field, but one entry with text
    // among blanks is enough.
    EXPECT_FALSE(decode(R"([{"browser_text_any": [" ", ""], "role": "  "}])").steps[0].hasBrowserTarget());
    EXPECT_TRUE(decode(R"([{"browserHrefContainsAny": ["", "/docs"]}])").steps[0].hasBrowserTarget());
}

TEST(ActionPlanReader, StepsArePlacedOnTheRecordingClock)
{
    // The second row traces the clock: delay 2 plus wait 1 gives 3, wait 0.5 gives 3.5, then
    // post_wait 3 and wait 1 give 7.5. Negative delays and waits count as 0. In the last row t0 is
    // 1, so time 5 lands at 6; that step's wait of 1 still moves the clock to 2 but its post_wait
    // does not, so the third step lands at 2.5.
    const struct {
        const char *plan;
        QList<double> moments;
    } cases[] = {
        { R"([{}, {}])", { 0, 0 } },
        { R"({"action_start_delay": 2, "steps": [{"wait": 1}, {"wait": 0.5, "post_wait": 3}, {"wait": 1}]})",
            { 3, 3.5, 7.5 } },
        { R"({"action_start_delay": -4, "steps": [{"wait": -1}, {"post_wait": -2}, {}]})", { 0, 0, 0 } },
        // Explicit times are placed at t0 + time in any order; the clock only counts waits.
        { R"({"actionStartDelay": 1, "steps": [{"time": 5, "wait": 1, "post_wait": 9}, {"time": 2}, {"wait": 0.5},
             {"time": -3}]})",
            { 6, 3, 2.5, 1 } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(agent::decodeActionPlan(QByteArray(c.plan)).stepMoments(), c.moments) << c.plan;
}

TEST(ActionPlanReader, ActionNamesAndDragDurations)
{
    // Names are trimmed and lowercased. A missing action means click, but a blank one becomes an
    // empty name that is neither click nor drag. The drag length is 0.7 s when unset and is held
    // between 0.15 and 2.5, so 10 gives 2.5 and 0.01 gives 0.15; duration wins over moveSeconds.
    // It is computed for other actions too.
    const struct {
        const char *step;
        const char *action;
        bool drag;
        bool click;
        double dragSeconds;
    } cases[] = {
        { R"({})", "click", false, true, 0.7 },
        { R"({"action": "  Double_Click\n"})", "double_click", false, true, 0.7 },
        { R"({"action": "Navigate_Click"})", "navigate_click", false, true, 0.7 },
        { R"({"action": "swipe", "duration": 10})", "swipe", true, false, 2.5 },
        { R"({"action": "DRAG", "duration": 0.01})", "drag", true, false, 0.15 },
        { R"({"action": "underline", "move_seconds": 1.2})", "underline", true, false, 1.2 },
        { R"({"action": "drag", "duration": 1, "moveSeconds": 2})", "drag", true, false, 1.0 },
        { R"({"action": "hover2"})", "hover2", false, false, 0.7 },
        { R"({"action": "  "})", "", false, false, 0.7 },
    };
    for (const auto &c : cases) {
        const AgentActionStep step = agent::decodeActionPlan(QByteArray("[") + c.step + "]").steps[0];
        EXPECT_EQ(step.normalizedAction(), QString::fromUtf8(c.action)) << c.step;
        EXPECT_EQ(agent::isDragLikeAction(step.normalizedAction()), c.drag) << c.step;
        EXPECT_EQ(agent::isClickLikeAction(step.normalizedAction()), c.click) << c.step;
        EXPECT_DOUBLE_EQ(agent::dragDuration(step), c.dragSeconds) << c.step;
    }
}

namespace {

// Each test gets a fixture of its own, so files written by one test are not seen by the next.
class ActionPlanFiles : public ::testing::Test {
protected:
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        // Opening with WriteOnly truncates, which lets the tables below reuse one name for every
        // row. The local QFile closes on return, so the bytes are flushed before the path is used.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QByteArray read(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    // The read's error kind, or nothing when it reads.
    std::optional<agent::ActionPlanFileErrorKind> readFault(const QString &path)
    {
        try {
            agent::readPlanBytes(path);
            return std::nullopt;
        } catch (const agent::ActionPlanFileError &error) {
            return error.kind();
        }
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(ActionPlanFiles, OnlyARegularFileOfAtMostOneMebibyteIsRead)
{
    const QString plan = write(QStringLiteral("plan.json"), R"({"steps": []})");
    // A blocking open of a pipe for reading waits until a writer comes. None ever does here, so a
    // reader that opened it that way would hang the test.
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("link.json"));
    // The link points at a plan that reads well by itself, so its refusal is about the link and
    // not about the target.
    ASSERT_TRUE(QFile::link(plan, link));
    // The limit itself is still allowed. Blanks are no JSON, which shows that reading the bytes
    // does not decode them.
    const QString atCap = write(QStringLiteral("cap.json"), QByteArray(agent::kMaxPlanBytes, ' '));
    const QString big = write(QStringLiteral("big.json"), QByteArray(2 * agent::kMaxPlanBytes, ' '));

    using Kind = agent::ActionPlanFileErrorKind;
    EXPECT_EQ(readFault(plan), std::nullopt);
    EXPECT_EQ(readFault(atCap), std::nullopt);
    EXPECT_EQ(readFault(pipe), Kind::notRegularFile) << "at once, with no writer";
    EXPECT_EQ(readFault(link), Kind::notRegularFile);
    EXPECT_EQ(readFault(big), Kind::tooLarge);
    EXPECT_EQ(readFault(dir.filePath(QStringLiteral("none.json"))), Kind::unreadable);
    EXPECT_EQ(readFault(dir.path()), Kind::notRegularFile);
}

TEST_F(ActionPlanFiles, TheStartStampKeepsEveryOtherKeyAndTheRunnerStampsAreReadStrictly)
{
    // The instant is 1700000000250 ms, or 1700000000.25 s. A quarter second is exact in a double,
    // so the stamps below can be compared with plain equality.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000250, Qt::UTC);
    const QString bare = write(QStringLiteral("bare.json"), R"([{"x": 1}])");
    EXPECT_FALSE(agent::stampActionPlanStart(bare, now));
    EXPECT_EQ(read(bare), QByteArray(R"([{"x": 1}])")) << "a bare array stays as it was";
    const QString broken = write(QStringLiteral("broken.json"), R"({"steps": [)");
    EXPECT_FALSE(agent::stampActionPlanStart(broken, now));
    EXPECT_EQ(read(broken), QByteArray(R"({"steps": [)"));
    // Any other JSON document of the caller's is never rewritten as if it were a plan.
    for (const char *other : { R"({"theme": "dark"})", R"({"steps": "not a list"})" }) {
        const QString settings = write(QStringLiteral("settings.json"), other);
        EXPECT_FALSE(agent::stampActionPlanStart(settings, now)) << other;
        EXPECT_EQ(read(settings), QByteArray(other)) << other;
    }

    // The old stamp is a string and must be replaced by a number, while the nested agent object
    // must come through untouched.
    const QString plan = write(
        QStringLiteral("plan.json"), R"({"steps": [{"x": 0.5}], "recording_started_at": "old", "agent": {"id": 7}})");
    ::chmod(QFile::encodeName(plan).constData(), 0640);
    ASSERT_TRUE(agent::stampActionPlanStart(plan, now));
    const QJsonObject stamped = QJsonDocument::fromJson(read(plan)).object();
    // The start is written under both spellings, so a reader of either finds the same number.
    EXPECT_EQ(stamped.value(QStringLiteral("recording_started_at")).toDouble(), 1700000000.25);
    EXPECT_EQ(stamped.value(QStringLiteral("recordingStartedAt")).toDouble(), 1700000000.25);
    EXPECT_EQ(
        stamped.value(QStringLiteral("recording_start_source")).toString(), QStringLiteral("ombrix_recorder_started"));
    EXPECT_EQ(stamped.value(QStringLiteral("agent")).toObject().value(QStringLiteral("id")).toInt(), 7);
    EXPECT_EQ(agent::decodeActionPlan(read(plan)).steps.size(), 1);
    EXPECT_EQ(agent::recordingStartedAt(stamped), 1700000000.25);

    // Completion is true or a number above 0; text does not count, even when it holds digits. A 0
    // under the first spelling does not end the search, so the 5 under the second still counts.
    // The error is trimmed, blank text means no error, and only its snake case key is read.
    const struct {
        const char *plan;
        bool completed;
        std::optional<QString> error;
    } cases[] = {
        { R"({"action_runner_completed_at": 0})", false, std::nullopt },
        { R"({"action_runner_completed_at": -1})", false, std::nullopt },
        { R"({"action_runner_completed_at": "1700000000"})", false, std::nullopt },
        { R"({"action_runner_completed_at": 0.001})", true, std::nullopt },
        { R"({"steps": [], "actionRunnerCompletedAt": true})", true, std::nullopt },
        { R"({"action_runner_completed_at": 0, "actionRunnerCompletedAt": 5})", true, std::nullopt },
        { R"({"action_runner_error": "  step 3: the window is gone \n"})", false,
            QStringLiteral("step 3: the window is gone") },
        { R"({"action_runner_error": "   "})", false, std::nullopt },
        { R"({"actionRunnerError": "camel case is not read"})", false, std::nullopt },
    };
    for (const auto &c : cases) {
        // Most rows have no steps, so reading the object asks less than stamping does: an object
        // is enough here.
        const std::optional<QJsonObject> object = agent::readActionPlanObject(write(QStringLiteral("r.json"), c.plan));
        ASSERT_TRUE(object) << c.plan;
        EXPECT_EQ(agent::actionRunnerCompleted(*object), c.completed) << c.plan;
        EXPECT_EQ(agent::actionRunnerError(*object), c.error) << c.plan;
    }
    EXPECT_FALSE(agent::readActionPlanObject(bare)) << "an array is no object";
}
