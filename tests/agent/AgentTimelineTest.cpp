#include "agent/AgentTimeline.h"
#include "agent/AgentRequestPredicates.h"
#include "editor/state/EditorState.h"
#include "library/LibraryError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using agent::AgentActionPlan;
using agent::AgentRequest;

namespace {

AgentActionPlan plan(const char *json)
{
    return agent::decodeActionPlan(QByteArray(json));
}

AgentRequest requestOf(double duration)
{
    AgentRequest request;
    request.duration = duration;
    return request;
}

std::unique_ptr<editor::EditorState> bareState(double duration, const QString &folder = QStringLiteral("/nonexistent"))
{
    auto state = std::make_unique<editor::EditorState>(
        QUuid::createUuid(), QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("screen.mp4"))), std::nullopt);
    state->setDuration(duration);
    state->setTrimEnd(duration);
    return state;
}

} // namespace

TEST(AgentRequestPredicates, NameTheApplicationVirtualControlAndSimulators)
{
    const QString own = QStringLiteral("app.ombrix.Ombrix");
    const AgentActionPlan virtualPlan = plan(R"({"control_mode": "virtual", "steps": []})");
    const AgentActionPlan capitalPlan = plan(R"({"control_mode": "Virtual", "steps": []})");
    const QUrl planURL = QUrl::fromLocalFile(QStringLiteral("/tmp/plan.json"));
    struct Case {
        const char *name;
        std::function<void(AgentRequest &)> fill;
        std::optional<AgentActionPlan> plan;
        bool self, virtualControl, simulator, virtualRequest;
    };
    const Case cases[] = {
        { "nothing named", [](AgentRequest &) {}, std::nullopt, false, false, false, false },
        { "self-demo scenario in mixed case with blanks", [](AgentRequest &r) { r.scenario = " Ombrix-Self-Demo\n"; },
            std::nullopt, true, false, false, true },
        { "a scenario that only begins with a self-demo name",
            [](AgentRequest &r) { r.scenario = "ombrix-self-demo-later"; }, std::nullopt, true, false, false, false },
        { "own identity as the bundle", [&](AgentRequest &r) { r.appBundleID = own.toUpper(); }, std::nullopt, true,
            false, false, false },
        { "a window title naming kova", [](AgentRequest &r) { r.windowTitle = "My Kova take"; }, std::nullopt, true,
            false, false, false },
        { "virtual in capitals with blanks, aimed at a browser",
            [](AgentRequest &r) {
                r.controlMode = "  VIRTUAL ";
                r.target = "Firefox";
            },
            std::nullopt, false, true, false, false },
        { "virtual control of the application itself",
            [](AgentRequest &r) {
                r.controlMode = "virtual";
                r.appName = "Ombrix";
            },
            std::nullopt, true, true, false, true },
        { "the plan's exact virtual counts", [&](AgentRequest &r) { r.actionPlanURL = planURL; }, virtualPlan, false,
            true, false, false },
        { "the plan's capital Virtual does not", [&](AgentRequest &r) { r.actionPlanURL = planURL; }, capitalPlan,
            false, false, false, false },
        { "the request's other mode falls back to the plan",
            [&](AgentRequest &r) {
                r.controlMode = "real";
                r.actionPlanURL = planURL;
            },
            virtualPlan, false, true, false, false },
        { "a simulator inside a longer word", [](AgentRequest &r) { r.appName = "iOSSimulatorApp"; }, std::nullopt,
            false, false, true, false },
        { "simulate is not simulator", [](AgentRequest &r) { r.target = "simulate"; }, std::nullopt, false, false,
            false, false },
    };
    for (const Case &c : cases) {
        AgentRequest request = requestOf(10);
        c.fill(request);
        EXPECT_EQ(agent::agentRequestTargetsSelf(request, own), c.self) << c.name;
        EXPECT_EQ(agent::isVirtualAgentControl(request, c.plan), c.virtualControl) << c.name;
        EXPECT_EQ(agent::agentRequestTargetsSimulator(request), c.simulator) << c.name;
        EXPECT_EQ(agent::isVirtualAgentRequest(request, c.plan, own), c.virtualRequest) << c.name;
    }
}

TEST(AgentTimeline, ClickMarksSitAtTheirStepsMomentsAndPoints)
{
    AgentRequest cropped = requestOf(10);
    cropped.cropRect = QRectF(0.25, 0.25, 0.5, 0.5);
    AgentRequest zeroCrop = requestOf(10);
    zeroCrop.cropRect = QRectF(0.25, 0.25, 0, 0.5);
    struct Mark {
        double time, x, y;
        QString label;
    };
    const struct {
        const char *name;
        const char *plan;
        AgentRequest request;
        QList<Mark> expected;
    } cases[] = {
        { "a click at the start sits at the floor", R"([{"x": 0.5, "y": 0.5}])", requestOf(10),
            { { 0.1, 0.5, 0.5, "" } } },
        { "explicit times count from the start delay",
            R"({"action_start_delay": 2, "steps": [{"action": "click", "wait": 1, "x": 0.1, "y": 0.1},
                {"action": "click", "time": 0.5, "x": 0.2, "y": 0.2, "label": " ", "target": " Save "}]})",
            requestOf(10), { { 3.0, 0.1, 0.1, "" }, { 2.5, 0.2, 0.2, "Save" } } },
        { "a time with post-wait does not delay the next step",
            R"([{"time": 1, "post_wait": 5, "x": 0, "y": 0}, {"wait": 1, "x": 0, "y": 0},
                {"post_wait": 3, "x": 0, "y": 0}, {"x": 0, "y": 0}])",
            requestOf(30), { { 1, 0, 0, "" }, { 1, 0, 0, "" }, { 1, 0, 0, "" }, { 4, 0, 0, "" } } },
        { "late clicks are held at the request's duration", R"([{"time": 40, "x": 0.5, "y": 0.5}])", requestOf(10),
            { { 10, 0.5, 0.5, "" } } },
        { "points inside the request's crop", R"([{"x": 0.5, "y": 0.5}, {"x": 0, "y": 0}])", cropped,
            { { 0.1, 0.5, 0.5, "" }, { 0.1, 0.25, 0.25, "" } } },
        { "a crop of zero width is ignored", R"([{"x": 0.5, "y": 0.5}])", zeroCrop, { { 0.1, 0.5, 0.5, "" } } },
        { "a navigation click without a point is at the address bar",
            R"([{"action": "navigate_click", "time": 2, "title": "Docs"}])", requestOf(10),
            { { 2, 0.5, 0.085, "Docs" } } },
        { "a located click, a scroll, a drag and an empty action make none",
            R"([{"action": "click", "x": 0.5, "y": 0.5, "browser_selector": "#go"}, {"action": "scroll", "x": 0.5,
                "y": 0.5}, {"action": "drag", "x": 0, "y": 0, "end_x": 1, "end_y": 1}, {"action": " ", "x": 0,
                "y": 0}])",
            requestOf(10), {} },
    };
    for (const auto &c : cases) {
        const QList<model::ClickAnnotation> marks = agent::agentClickAnnotations(plan(c.plan), c.request, std::nullopt);
        ASSERT_EQ(marks.size(), c.expected.size()) << c.name;
        for (qsizetype i = 0; i < marks.size(); ++i) {
            EXPECT_NEAR(marks[i].time, c.expected[i].time, 1e-9) << c.name << " " << i;
            EXPECT_NEAR(marks[i].cx, c.expected[i].x, 1e-9) << c.name << " " << i;
            EXPECT_NEAR(marks[i].cy, c.expected[i].y, 1e-9) << c.name << " " << i;
            EXPECT_EQ(marks[i].label, c.expected[i].label) << c.name << " " << i;
            EXPECT_TRUE(marks[i].enabled);
        }
    }
    // A capture crop moves a display point into the crop.
    const QPointF inCrop = agent::agentPointInVideo(0.5, 0.5, requestOf(10), QRectF(0.25, 0, 0.5, 1));
    EXPECT_DOUBLE_EQ(inCrop.x(), 0.5);
    EXPECT_DOUBLE_EQ(agent::agentPointInVideo(0.1, 0.5, requestOf(10), QRectF(0.25, 0, 0.5, 1)).x(), 0);
}

TEST(AgentTimeline, GesturesLastTheirKindsLengthButNeverEndTooSoon)
{
    using Kind = model::CursorInteraction::Kind;
    const struct {
        const char *name;
        const char *step;
        double duration;
        std::optional<Kind> kind;
        double start, end;
    } cases[] = {
        { "navigation tap", R"({"action": "navigate_click", "time": 2, "x": 0.5, "y": 0.5})", 10, Kind::navigationTap,
            2, 2.18 },
        { "located double click", R"({"action": "double_click", "time": 2, "x": 0.5, "y": 0.5, "selector": "a"})", 10,
            Kind::tap, 2, 2.28 },
        { "located click", R"({"action": "click", "time": 2, "x": 0.5, "y": 0.5, "aria": "OK"})", 10, Kind::tap, 2,
            2.16 },
        { "located click past a short take", R"({"action": "click", "time": 0.95, "x": 0.5, "y": 0.5, "role": "b"})", 1,
            Kind::tap, 0.95, 1.07 },
        { "navigation tap past a short take", R"({"action": "navigation_click", "time": 0.95, "x": 0, "y": 0})", 1,
            Kind::navigationTap, 0.95, 1.1 },
        { "drag", R"({"action": "drag", "time": 1, "x": 0.2, "y": 0.2, "end_x": 0.8, "end_y": 0.2, "duration": 5})", 10,
            Kind::swipe, 1, 3.5 },
        { "unlocated click", R"({"action": "click", "time": 1, "x": 0.2, "y": 0.2})", 10, std::nullopt, 0, 0 },
        { "no action", R"({"time": 1, "x": 0.2, "y": 0.2, "selector": "a"})", 10, std::nullopt, 0, 0 },
        { "drag without end", R"({"action": "swipe", "time": 1, "x": 0.2, "y": 0.2})", 10, std::nullopt, 0, 0 },
    };
    for (const auto &c : cases) {
        const QList<model::CursorInteraction> gestures = agent::agentCursorInteractions(
            plan((QByteArray("[") + c.step + "]").constData()), requestOf(c.duration), std::nullopt);
        if (!c.kind) {
            EXPECT_TRUE(gestures.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(gestures.size(), 1) << c.name;
        EXPECT_EQ(gestures[0].kind, *c.kind) << c.name;
        EXPECT_NEAR(gestures[0].startTime, c.start, 1e-9) << c.name;
        EXPECT_NEAR(gestures[0].endTime, c.end, 1e-9) << c.name;
    }
    const QList<model::CursorInteraction> drag = agent::agentCursorInteractions(
        plan(R"([{"action": "drag", "x": 0.2, "y": 0.2, "end_x": 0.8, "end_y": 0.3}])"), requestOf(10), std::nullopt);
    ASSERT_EQ(drag.size(), 1);
    EXPECT_EQ(QPointF(drag[0].endX, drag[0].endY), QPointF(0.8, 0.3));
}

TEST(AgentTimeline, ScrollsZoomInMergedWhenCloseAtMostFiveTimes)
{
    const auto scrolls = [](std::initializer_list<double> times) {
        QByteArray json = "[";
        for (const double t : times)
            json += (json.size() > 1 ? "," : "") + QByteArray(R"({"action": "scroll", "time": )")
                + QByteArray::number(t) + "}";
        return plan((json + "]").constData());
    };
    struct Zoom {
        double start, end, focusX, focusY;
    };
    const struct {
        const char *name;
        AgentActionPlan plan;
        QList<Zoom> expected;
    } cases[] = {
        { "two close scrolls merge, capped 5 s after the start", scrolls({ 5, 8 }), { { 4.75, 9.75, 0.5, 0.36 } } },
        { "two apart", scrolls({ 5, 15 }), { { 4.75, 7.15, 0.5, 0.36 }, { 14.75, 17.15, 0.42, 0.5 } } },
        { "no room at the end", scrolls({ 59.9 }), {} },
        { "seven make five, the fifth on the first focus", scrolls({ 5, 15, 25, 35, 45, 55, 58 }),
            { { 4.75, 7.15, 0.5, 0.36 }, { 14.75, 17.15, 0.42, 0.5 }, { 24.75, 27.15, 0.6, 0.44 },
                { 34.75, 37.15, 0.5, 0.58 }, { 44.75, 47.15, 0.5, 0.36 } } },
    };
    for (const auto &c : cases) {
        const QList<editor::ZoomRegion> zooms = agent::agentEmphasisZooms(60, c.plan);
        ASSERT_EQ(zooms.size(), c.expected.size()) << c.name;
        for (qsizetype i = 0; i < zooms.size(); ++i) {
            EXPECT_NEAR(zooms[i].start, c.expected[i].start, 1e-9) << c.name << " " << i;
            EXPECT_NEAR(zooms[i].end, c.expected[i].end, 1e-9) << c.name << " " << i;
            EXPECT_EQ(QPointF(zooms[i].focusX, zooms[i].focusY), QPointF(c.expected[i].focusX, c.expected[i].focusY))
                << c.name << " " << i;
            EXPECT_DOUBLE_EQ(zooms[i].scale, 1.28);
        }
    }
}

TEST(AgentTimeline, ThePlanFillsOnlyWhatTheEditorLacks)
{
    // A self-demo without plan: the three default marks, and zooms.
    {
        AgentRequest request = requestOf(10);
        request.scenario = QStringLiteral("ombrix-self-demo");
        auto state = bareState(10);
        agent::applyActionPlanToTimeline(request, std::nullopt, *state);
        ASSERT_EQ(state->annotations().size(), 3);
        EXPECT_EQ(state->annotations()[0].label, QStringLiteral("Select"));
        EXPECT_DOUBLE_EQ(state->annotations()[1].time, 4.5);
        EXPECT_DOUBLE_EQ(state->annotations()[2].time, 7);
        EXPECT_FALSE(state->zoomRegions().isEmpty());
    }
    // Two marks in the editor, three from the plan of which one shares a tenth: four.
    {
        auto state = bareState(10);
        model::ClickAnnotation first;
        first.id = QUuid::createUuid();
        first.time = 1.02;
        model::ClickAnnotation second = first;
        second.id = QUuid::createUuid();
        second.time = 6;
        state->setAnnotations({ first, second });
        agent::applyActionPlanToTimeline(requestOf(10),
            plan(R"([{"time": 1, "x": 0.1, "y": 0.1}, {"time": 3, "x": 0.2, "y": 0.2}, {"time": 5, "x": 0, "y": 0}])"),
            *state);
        ASSERT_EQ(state->annotations().size(), 4);
        EXPECT_EQ(state->annotations()[0].id, first.id);
        EXPECT_DOUBLE_EQ(state->annotations()[2].time, 3);
        EXPECT_DOUBLE_EQ(state->annotations()[3].time, 5);
        // A second run adds nothing more.
        agent::applyActionPlanToTimeline(requestOf(10),
            plan(R"([{"time": 1, "x": 0.1, "y": 0.1}, {"time": 3, "x": 0.2, "y": 0.2}, {"time": 5, "x": 0, "y": 0}])"),
            *state);
        EXPECT_EQ(state->annotations().size(), 4);
    }
    // Without scenario, a plan that yields nothing leaves the editor as it was.
    {
        auto state = bareState(10);
        int writes = 0;
        QObject::connect(state.get(), &editor::EditorState::watchedSettingChanged, [&] { ++writes; });
        agent::applyActionPlanToTimeline(
            requestOf(10), plan(R"([{"action": "move", "x": 0.1, "y": 0.1}, {"action": "type"}])"), *state);
        agent::applyActionPlanToTimeline(requestOf(10), std::nullopt, *state);
        EXPECT_EQ(writes, 0);
        EXPECT_TRUE(state->zoomRegions().isEmpty());
    }
    // A scroll without clicks: the emphasis zoom, not the defaults.
    {
        auto state = bareState(20);
        agent::applyActionPlanToTimeline(requestOf(20), plan(R"([{"action": "scroll", "time": 5}])"), *state);
        ASSERT_EQ(state->zoomRegions().size(), 1);
        EXPECT_DOUBLE_EQ(state->zoomRegions()[0].start, 4.75);
    }
}

TEST(AgentTimeline, TheVirtualPointerTrackMovesPressesAndIsSampledAt60Hz)
{
    const std::optional<library::CursorTelemetry> click
        = agent::agentCursorTrack(10, plan(R"([{"time": 2, "x": 0.5, "y": 0.5}])"), requestOf(10), std::nullopt);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->sampleHz, 60);
    ASSERT_EQ(click->points.size(), 601);
    EXPECT_TRUE(click->points[120].pressed);
    EXPECT_EQ(click->points[120].t, 2000);
    EXPECT_FALSE(click->points[132].pressed);
    EXPECT_NEAR(click->points[120].cx, 0.5, 1e-9);
    EXPECT_NEAR(click->points[0].cx, 0.78, 1e-9);
    EXPECT_NEAR(click->points[0].cy, 0.72, 1e-9);

    // A drag: held from its start to its end, where the pointer then rests.
    const std::optional<library::CursorTelemetry> drag = agent::agentCursorTrack(2,
        plan(R"([{"action": "drag", "time": 1, "x": 0.2, "y": 0.2, "end_x": 0.8, "end_y": 0.2, "duration": 5}])"),
        requestOf(2), std::nullopt);
    ASSERT_TRUE(drag);
    // Sampled up to the last keyframe (3.62 s), past the 2 s take.
    EXPECT_EQ(drag->points.size(), 219);
    EXPECT_TRUE(drag->points[60].pressed);
    EXPECT_TRUE(drag->points[210].pressed);
    EXPECT_FALSE(drag->points[211].pressed);
    EXPECT_NEAR(drag->points[60].cx, 0.2, 1e-9);
    EXPECT_NEAR(drag->points[218].cx, 0.8, 1e-9);

    // A scroll moves without pressing; a navigation click presses.
    const std::optional<library::CursorTelemetry> mixed = agent::agentCursorTrack(3,
        plan(R"([{"action": "scroll", "time": 1, "x": 0.3, "y": 0.3}, {"action": "navigate_click", "time": 2,
            "x": 0.6, "y": 0.6}])"),
        requestOf(3), std::nullopt);
    ASSERT_TRUE(mixed);
    EXPECT_FALSE(mixed->points[60].pressed);
    EXPECT_TRUE(mixed->points[128].pressed);

    EXPECT_FALSE(
        agent::agentCursorTrack(10, plan(R"([{"action": "type", "text": "hi"}])"), requestOf(10), std::nullopt));
    EXPECT_FALSE(agent::agentCursorTrack(10, std::nullopt, requestOf(10), std::nullopt));

    AgentRequest simulator = requestOf(10);
    simulator.appName = QStringLiteral("Simulator");
    library::RecordingMeta styled;
    styled.preferredCursorVisualStyle = QStringLiteral("ring");
    const library::RecordingMeta flagged = agent::withVirtualCursorFlags(styled, simulator);
    EXPECT_TRUE(flagged.hasCursor);
    EXPECT_EQ(flagged.clickCaptureActive, true);
    EXPECT_EQ(flagged.capturedSystemCursor, false);
    EXPECT_EQ(flagged.preferredCursorVisualStyle, QStringLiteral("ring"));
    EXPECT_EQ(flagged.preferredCursorClickAnimationStyle, QStringLiteral("pulse"));
    EXPECT_EQ(agent::withVirtualCursorFlags({}, simulator).preferredCursorVisualStyle, QStringLiteral("touch"));
    EXPECT_EQ(agent::withVirtualCursorFlags({}, requestOf(1)).preferredCursorVisualStyle, QStringLiteral("pointer"));
}

TEST(AgentTimeline, AGeneratedVoiceoverIsCopiedUnderTheNextFreeNameAndLaidOnTheVoiceLane)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("voice.wav"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("RIFF");
    file.close();
    const QString take = dir.filePath(QStringLiteral("take"));

    EXPECT_EQ(QFileInfo(agent::copyGeneratedVoiceoverFiles(take, source, QStringLiteral("Hello"))).fileName(),
        QStringLiteral("ai-voiceover.mp3"));
    EXPECT_EQ(QFileInfo(agent::copyGeneratedVoiceoverFiles(take, source, QStringLiteral(" Again "))).fileName(),
        QStringLiteral("ai-voiceover-2.mp3"));
    const QString third = agent::copyGeneratedVoiceoverFiles(take, source, QStringLiteral("  "));
    EXPECT_EQ(QFileInfo(third).fileName(), QStringLiteral("ai-voiceover-3.mp3"));
    QFile script(QDir(take).filePath(QStringLiteral("ai-voiceover-script-2.txt")));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    EXPECT_EQ(script.readAll(), QByteArray(" Again "));
    EXPECT_FALSE(QFileInfo::exists(QDir(take).filePath(QStringLiteral("ai-voiceover-script-3.txt"))));
    EXPECT_THROW(agent::copyGeneratedVoiceoverFiles(take, dir.filePath(QStringLiteral("missing.mp3")), std::nullopt),
        library::LibraryError);

    auto state = bareState(10, take);
    state->setOriginalAudioVolume(0.8f);
    agent::placeGeneratedVoiceoverClip(*state, third, std::nullopt, 7, QStringLiteral("  "));
    agent::placeGeneratedVoiceoverClip(*state, third, 0.0, 7, QStringLiteral("  "));
    ASSERT_EQ(state->voiceClips().size(), 1);
    EXPECT_DOUBLE_EQ(state->voiceClips()[0].duration, 0.1);
    EXPECT_EQ(state->voiceClips()[0].label, QStringLiteral("AI Voiceover"));
    EXPECT_EQ(state->voiceClips()[0].script, QStringLiteral("  "));
    EXPECT_FLOAT_EQ(state->originalAudioVolume(), 0.15f);
    editor::EditorState::waitForPendingWrites();
}

TEST(AgentTimeline, TheTimelineCoversTheVoiceoverWhichMayNotOutrunAVirtualCapture)
{
    auto state = bareState(10);
    state->setTrimEnd(9);
    agent::extendTimelineToCover(0, *state);
    agent::extendTimelineToCover(std::numeric_limits<double>::infinity(), *state);
    EXPECT_DOUBLE_EQ(state->duration(), 10);
    agent::extendTimelineToCover(12, *state);
    EXPECT_DOUBLE_EQ(state->duration(), 12);
    EXPECT_DOUBLE_EQ(state->trimEnd(), 12);

    EXPECT_FALSE(agent::voiceoverOverrunMessage(true, 10.0, 10.7));
    EXPECT_FALSE(agent::voiceoverOverrunMessage(false, 10.0, 11.0));
    EXPECT_FALSE(agent::voiceoverOverrunMessage(true, 10.0, std::nullopt));
    EXPECT_EQ(agent::voiceoverOverrunMessage(true, 10.0, 11.0),
        QStringLiteral("Generated voiceover is longer than the captured browser video (11.0s audio for 10.0s "
                       "capture). Rerun with a longer --duration or a shorter script; Ombrix will not stretch the "
                       "source clip into a dead tail."));
}
