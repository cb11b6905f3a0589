// The drawn screens of virtual takes: their timing from the plan, their layouts (texts and
// rectangles, not pixels), the window frame and the fit into the video.
#include "agent/VirtualDemoScreens.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QPainter>

using namespace ombrix;
using namespace ombrix::agent;

namespace {

using Request = KovaDeepLink::AgentRecordingRequest;

// Follows the drawing of virtual takes stage by stage: a plan's steps become timed actions, the
// actions become phases, phases and a time become a layout of draw commands, and layouts become
// images fitted to the video. Layouts are checked by their texts and rectangles, and images by
// size or by equality with one another. The helpers build steps, plans and requests that leave the
// fields not named at their defaults, so each case shows only what matters to it.
AgentActionStep step(std::optional<double> time, std::optional<double> x, std::optional<double> y,
    std::optional<QString> action = std::nullopt, std::optional<QString> label = std::nullopt)
{
    AgentActionStep s;
    s.time = time;
    s.x = x;
    s.y = y;
    s.action = action;
    s.label = label;
    return s;
}

AgentActionPlan planOf(QList<AgentActionStep> steps)
{
    AgentActionPlan plan;
    plan.steps = std::move(steps);
    return plan;
}

Request requestOf(double duration)
{
    Request request;
    request.duration = duration;
    return request;
}

// Writes the picture only when the environment variable names a folder, so an ordinary run leaves
// no files. The result of saving is not looked at: a shot that cannot be written fails no test.
void saveShot(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

const QString kName = QStringLiteral("Ombrix");

} // namespace

TEST(VirtualDemoTiming, StepsGetTheirTimesPointsAndLabels)
{
    AgentActionPlan plan;
    plan.actionStartDelay = 0.5;
    // This step has no point and yields no action, but it still takes time: the 0.5 s start delay,
    // 1 s of wait and 2 s of wait after it put the next step at 3.5 s.
    AgentActionStep waiting = step(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("wait"));
    waiting.wait = 1;
    waiting.postWait = 2;
    // The point lies outside the picture on both axes and is clamped: 1.4 to 1 and -0.2 to 0. The
    // blank target is passed over for the match, and the action comes out trimmed and in lower
    // case.
    AgentActionStep named = step(std::nullopt, 1.4, -0.2, QStringLiteral("  Scroll "));
    named.target = QStringLiteral("  ");
    named.match = QStringLiteral(" the list ");
    plan.steps = {
        step(0, 0.5, 0.5), // at the start delay: raised to 0.1 s after it
        waiting, // no point: nothing, but its waits move the clock to 3.5 s
        named, // 3.5 s, clamped, labelled by its match
        step(99, 0.2, 0.2, std::nullopt, QStringLiteral("Late")), // beyond the take: its end
    };
    const QList<TimedAgentAction> actions = timedAgentActions(plan, requestOf(8));
    // Four steps went in, and the one without a point is dropped.
    ASSERT_EQ(actions.size(), 3);
    // The last two values are the label and then the action. A step with neither counts as a click
    // and is labelled so too.
    EXPECT_EQ(actions[0], (TimedAgentAction { 0.5, 0.5, 0.5, QStringLiteral("click"), QStringLiteral("click") }));
    EXPECT_EQ(actions[1], (TimedAgentAction { 3.5, 1.0, 0.0, QStringLiteral("the list"), QStringLiteral("scroll") }));
    EXPECT_EQ(actions[2], (TimedAgentAction { 8, 0.2, 0.2, QStringLiteral("Late"), QStringLiteral("click") }));

    // A time of 0 without a delay becomes 0.1 s; a take under 1 s still runs to 1 s; the
    // request's crop maps the point.
    Request cropped = requestOf(0.3);
    // The crop's origin plus the point times the crop's size: x is 0.5 + 0.5 × 0.5 = 0.75 and y is
    // 0.5 + 1.0 × 0.5 = 1.0.
    cropped.cropRect = QRectF(0.5, 0.5, 0.5, 0.5);
    const QList<TimedAgentAction> small = timedAgentActions(planOf({ step(0, 0.5, 1.0), step(5, 0, 0) }), cropped);
    ASSERT_EQ(small.size(), 2);
    EXPECT_DOUBLE_EQ(small[0].time, 0.1);
    EXPECT_DOUBLE_EQ(small[0].x, 0.75);
    EXPECT_DOUBLE_EQ(small[0].y, 1.0);
    // The step at 5 s is beyond the take, so it moves to the end; that is 1 s, not the 0.3 s
    // requested.
    EXPECT_DOUBLE_EQ(small[1].time, 1.0);
    EXPECT_TRUE(timedAgentActions(std::nullopt, requestOf(8)).isEmpty());
}

TEST(VirtualDemoTiming, PhasesComeFromTheFirstMatchingStepOrFollowTheOneBefore)
{
    struct Case {
        const char *name;
        std::optional<AgentActionPlan> plan;
        DemoPhases phases;
    };
    // Without a match a phase follows the one before it by a fixed gap: 1.2 s to the tools, 1.2 s
    // to the timeline and 1.1 s to the share. A select step at 2.5 s thus gives 3.7, 4.9 and 6.0.
    // Phases before the match keep their defaults, and the last case shows that the four are not
    // sorted: a scrub at 1 s stays ahead of a select at 3 s.
    const Case cases[] = {
        { "no plan", std::nullopt, { 1.8, 3.0, 4.2, 5.3 } },
        { "a click in the list's area", planOf({ step(2.5, 0.15, 0.30, std::nullopt, QStringLiteral("Anything")) }),
            { 2.5, 3.7, 4.9, 6.0 } },
        { "the editor names the tools", planOf({ step(4, 0.5, 0.5, std::nullopt, QStringLiteral("Open the editor")) }),
            { 1.8, 4, 5.2, 6.3 } },
        { "a bare share action", planOf({ step(6, 0.5, 0.5, QStringLiteral("share")) }), { 1.8, 3.0, 4.2, 6 } },
        { "a step without a point never matches",
            planOf({ step(2, std::nullopt, 0.3, std::nullopt, QStringLiteral("select recording")) }),
            { 1.8, 3.0, 4.2, 5.3 } },
        { "phases out of order", planOf({ step(1, 0.6, 0.8, QStringLiteral("scrub")), step(3, 0.2, 0.3) }),
            { 3, 4.2, 1, 2.1 } },
    };
    for (const Case &c : cases) {
        // A take of 10 s is longer than the latest step, so no time here is changed by clamping to
        // the end.
        const DemoPhases phases = demoPhases(timedAgentActions(c.plan, requestOf(10)));
        EXPECT_NEAR(phases.select, c.phases.select, 1e-9) << c.name;
        EXPECT_NEAR(phases.tools, c.phases.tools, 1e-9) << c.name;
        EXPECT_NEAR(phases.timeline, c.phases.timeline, 1e-9) << c.name;
        EXPECT_NEAR(phases.share, c.phases.share, 1e-9) << c.name;
    }
}

TEST(VirtualDemoTiming, ProgressPlayheadAndShareBarAreClamped)
{
    const DemoPhases phases;
    struct Case {
        double t, duration, progress, playhead, share;
    };
    // The playhead rests at 0.18 until the timeline phase at 4.2 s, then runs from 0.24 over the
    // rest of the take: at 6.2 s of 8 it is 2 / 3.8 of the way. It stops at 0.82. The share bar
    // starts at 0.18 and is full 2 s after its phase begins at 5.3 s; a hundredth of a second
    // earlier it is still at 0.86.
    for (const Case &c : {
             Case { 0, 8, 0, 0.18, 0.18 },
             Case { 4, 8, 0.5, 0.18, 0.18 },
             Case { 6.2, 8, 0.775, 0.24 + 0.52 * 2 / 3.8, 0.45 },
             Case { 7.29, 8, 7.29 / 8, 0.24 + 0.52 * 3.09 / 3.8, 0.86 },
             Case { 7.3, 8, 7.3 / 8, 0.24 + 0.52 * 3.1 / 3.8, 1 },
             Case { 30, 8, 1, 0.82, 1 },
             // A 1 s take: progress is t itself, and the playhead divides by 1.
             Case { 1, 1, 1, 0.18, 0.18 },
             Case { 5, 1, 1, 0.24 + 0.52 * 0.8, 0.18 },
         }) {
        const DemoProgress values = demoProgress(phases, c.t, c.duration);
        EXPECT_NEAR(values.progress, c.progress, 1e-9) << c.t << " of " << c.duration;
        EXPECT_NEAR(values.playhead, c.playhead, 1e-9) << c.t << " of " << c.duration;
        EXPECT_NEAR(values.share, c.share, 1e-9) << c.t << " of " << c.duration;
    }
}

TEST(VirtualDemoScreen, TheScreenChangesAtEachPhase)
{
    const DemoPhases phases;
    const auto at = [&](double t) { return demoScreenLayout(phases, t, 8, kName); };
    const QString selectedTitle = QStringLiteral("Ombrix CLI Native Meta Demo Current Recording");
    struct Case {
        double t;
        QStringList shown;
        QStringList hidden;
    };
    // The times sit right on the phase starts, and 1.79 against 1.8 shows that a phase includes
    // its first instant. Texts that must be gone are listed too, since a screen that only added to
    // the one before would pass on the shown texts alone.
    const Case cases[] = {
        { 0, { "Recordings", "Select a recording" },
            { selectedTitle, "Action plan controls cursor, zooms, and narration", "Tools", "Zoom from click",
                "Share Link" } },
        { 1.79, { "Recordings", "Select a recording" }, { selectedTitle } },
        { 1.8, { selectedTitle, "Ombrix editor preview", "00:00 / 00:18" }, { "Select a recording", "Tools" } },
        { 3.0, { "Tools", "Voiceover", "ElevenLabs" }, { "Zoom from click" } },
        { 4.2, { "Zoom from click", "00:06 / 00:18" }, { "Share Link" } },
        { 5.3, { "Share Link", "Rendering", "Sharing...", "Rendering voiceover + hosted share" }, { "Copy URL" } },
        { 7.3, { "Ready", "Copy URL", "Hosted share ready" }, { "Rendering", "Sharing..." } },
    };
    for (const Case &c : cases) {
        const DemoLayout layout = at(c.t);
        for (const QString &text : c.shown)
            EXPECT_TRUE(layout.showsText(text)) << c.t << ": " << text.toStdString();
        for (const QString &text : c.hidden)
            EXPECT_FALSE(layout.showsText(text)) << c.t << ": " << text.toStdString();
    }
    // The empty state says its sentence whole (it wraps rather than being cut).
    EXPECT_TRUE(at(0).showsText(QStringLiteral("The CLI can inspect available windows, choose Ombrix, and start a "
                                               "virtual demo plan without moving the real cursor.")));

    // Measured from the bottom-left: the app name's box (28, 697, 210, 36) stands 27 points
    // below the top; the preview narrows from 920 to 670 points once the tools open, and the
    // zoom badge keeps 210 points from its right edge.
    EXPECT_EQ(flipped(QRectF(28, 697, 210, 36), 760), QRectF(28, 27, 210, 36));
    EXPECT_EQ(at(0).textCommand(kName)->rect, QRectF(28, 27, 210, 36));
    // The preview is recognised by its corner radius of 17, the first rectangle that has it. If
    // that radius changes, this returns an empty rectangle and the comparisons below fail.
    const auto preview = [](const DemoLayout &layout) {
        for (const DemoDrawCommand &c : layout.commands) {
            if (c.kind == DemoDrawCommand::Kind::rectangle && c.radius == 17)
                return c.rect;
        }
        return QRectF();
    };
    // The top comes from turning the bottom-left measure over: 760 - 188 - 448 = 124.
    EXPECT_EQ(preview(at(2)), QRectF(326, 760 - 188 - 448, 920, 448));
    EXPECT_EQ(preview(at(4.5)), QRectF(326, 760 - 188 - 448, 670, 448));
    // The label starts at 804, while the narrowed preview ends at 326 + 670 = 996.
    EXPECT_EQ(at(4.5).textCommand(QStringLiteral("Zoom from click"))->rect.left(), 670 + 134);

    // The share bar's label is white over the fill and ink over the pale track beyond it.
    QList<DemoDrawCommand> labels;
    // The same word is drawn twice, each time clipped to one side of the fill's edge. The bar is
    // 270 wide from 954 and filled to 0.18 at this time, so the clips meet at 1002.6 without a gap
    // or an overlap.
    for (const DemoDrawCommand &c : at(5.3).commands) {
        if (c.text == QStringLiteral("Rendering"))
            labels.append(c);
    }
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0].fill, QColor(Qt::white));
    EXPECT_DOUBLE_EQ(labels[0].clip.right(), 954 + 0.18 * 270);
    EXPECT_DOUBLE_EQ(labels[1].clip.left(), 954 + 0.18 * 270);
    EXPECT_DOUBLE_EQ(labels[1].clip.right(), 954 + 270);
}

TEST(VirtualDemoScreen, TheStillAndTheWindowFrameHaveTheirSizesAndTitle)
{
    EXPECT_EQ(editorStillLayout(kName).textCommand(kName)->fontSize, 28);
    // A name of twelve letters gets the smaller size, where the six of Ombrix keep 28.
    EXPECT_EQ(
        editorStillLayout(QStringLiteral("Ombrix Beta1")).textCommand(QStringLiteral("Ombrix Beta1"))->fontSize, 21);

    const QString title = QStringLiteral("Ombrix agent demo");
    const DemoLayout chrome = windowChromeLayout(QSizeF(1280, 760), title);
    EXPECT_EQ(chrome.size, QSizeF(1336, 858));
    // The picture's place, (28, 28) from the bottom-left, is 70 points below the top.
    EXPECT_EQ(chrome.commands.constLast().rect, QRectF(28, 70, 1280, 760));
    const DemoDrawCommand titleText = *chrome.textCommand(title);
    // The title is centred on 28 + 640 = 668 by an estimate of 8 points a letter, half of it to
    // the left. Its 17 letters start at 668 - 68 = 600.
    EXPECT_DOUBLE_EQ(titleText.rect.left(), 28 + 640 - 4.0 * title.size());
    const QString longTitle(60, QLatin1Char('x'));
    // Sixty letters would reach 240 points to the left; the half width is capped at 180, so the
    // title starts at 488.
    EXPECT_DOUBLE_EQ(windowChromeLayout(QSizeF(1280, 760), longTitle).textCommand(longTitle)->rect.left(), 668 - 180);

    // Framed at the screen's pixel ratio: 1336 × 858 at 1×, twice that at 2×.
    const QImage framed1 = renderSyntheticEditorFrame(title, 1);
    const QImage framed2 = renderSyntheticEditorFrame(title, 2);
    EXPECT_EQ(framed1.size(), QSize(1336, 858));
    EXPECT_EQ(framed2.size(), QSize(2672, 1716));
    saveShot(framed1, QStringLiteral("virtual-editor-still"));
}

TEST(VirtualDemoScreen, PicturesFitTheVideoWithEvenSides)
{
    struct Case {
        QSize picture;
        QSize fitted;
    };
    // A scaled picture gets even sides: 2001 × 1125 shrinks to 1920 wide, its height becomes
    // 1079.46 and ends at 1078, and 4000 × 10 ends at a height of 4. Pictures that are not scaled
    // keep their size, odd sides included, and 1921 × 1080 counts among these.
    for (const Case &c : { Case { { 2672, 1716 }, { 1682, 1080 } }, Case { { 1336, 858 }, { 1336, 858 } },
             Case { { 1921, 1080 }, { 1921, 1080 } }, Case { { 2001, 1125 }, { 1920, 1078 } },
             Case { { 1335, 857 }, { 1335, 857 } }, Case { { 4000, 10 }, { 1920, 4 } } }) {
        QImage picture(c.picture, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        // A ratio of 2 must neither halve the measured size nor survive into the fitted frame,
        // whose ratio is checked to be 1.
        picture.setDevicePixelRatio(2);
        const QImage fitted = fitVirtualVideoFrame(picture, 1920, 1080);
        EXPECT_EQ(fitted.size(), c.fitted) << c.picture.width() << "x" << c.picture.height();
        EXPECT_EQ(fitted.devicePixelRatio(), 1);
    }
    EXPECT_TRUE(fitVirtualVideoFrame(QImage(), 1920, 1080).isNull());
    // A 2× frame of the demo is fitted; a 1× one is used as it is.
    EXPECT_EQ(renderVirtualDemoFrame(QStringLiteral("t"), DemoPhases {}, 8, 0, 2).size(), QSize(1682, 1080));
    EXPECT_EQ(renderVirtualDemoFrame(QStringLiteral("t"), DemoPhases {}, 8, 0, 1).size(), QSize(1336, 858));
}

TEST(VirtualDemoScreen, FramesAreDrawnAnewFromTheirArgumentsAlone)
{
    const QImage a = drawVirtualDemoScreen(DemoPhases {}, 3.5, 8, 1);
    const QImage b = drawVirtualDemoScreen(DemoPhases {}, 3.5, 8, 1);
    EXPECT_EQ(a, b);
    // Guards the equality above: a drawing that ignored its time would also give two equal
    // pictures.
    EXPECT_NE(a, drawVirtualDemoScreen(DemoPhases {}, 0, 8, 1));
    // The writer's frames, drawn into one window frame, are the same pictures.
    VirtualDemoFrames frames(QStringLiteral("Ombrix agent demo"), DemoPhases {}, 8, 1);
    for (const double t : { 0.0, 4.5, 7.5 })
        EXPECT_EQ(frames.frame(t), renderVirtualDemoFrame(QStringLiteral("Ombrix agent demo"), DemoPhases {}, 8, t, 1))
            << t;
    VirtualDemoFrames sharp(QStringLiteral("Ombrix agent demo"), DemoPhases {}, 8, 2);
    EXPECT_EQ(sharp.frame(5).size(), QSize(1682, 1080));
    for (const double t : { 0.0, 2.0, 3.5, 5.0, 6.5, 8.0 }) {
        const QImage frame = renderVirtualDemoFrame(QStringLiteral("Ombrix agent demo"), DemoPhases {}, 8, t, 1);
        saveShot(frame, QStringLiteral("virtual-demo-%1s").arg(t, 0, 'f', 1));
    }
    QImage picture(640, 400, QImage::Format_RGB32);
    picture.fill(QColor(60, 90, 140));
    // The painter is a temporary and ends with this statement, so the picture is no longer being
    // painted on when it is framed below.
    QPainter(&picture).fillRect(QRect(40, 40, 200, 120), Qt::white);
    saveShot(framedInWindowChrome(picture, QStringLiteral("A framed still")), QStringLiteral("virtual-framed-still"));
}
