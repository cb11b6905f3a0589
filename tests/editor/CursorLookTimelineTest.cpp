/*
 * Pins down how the cursor's look is resolved at a moment of the timeline: style and symbol, ring
 * colour, strength of the motion blur, and the symbol shown during gestures. Tests give an
 * EditorState base settings and overrides and ask it at times on and beside the edges, or call the
 * free functions with their inputs directly. Where clips are set, the blur turns timeline times
 * into source times before it reads the pointer's path, while gestures are moved from source time
 * onto the timeline before they are matched.
 */
#include "EditorTestSupport.h"

#include "editor/model/CursorLookTimeline.h"

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using model::CursorInteraction;
using model::CursorRingStyle;
using model::CursorStyleOverride;
using model::CursorVisualStyle;
using Kind = model::CursorInteraction::Kind;

namespace {

// Without a ring argument the override carries no ring name, which leaves the ring colour to the
// take.
CursorStyleOverride styleOverride(double start, double end, CursorVisualStyle style, const char *icon = "sparkle",
    std::optional<QString> ring = std::nullopt)
{
    return CursorStyleOverride::make(QUuid::createUuid(), start, end, style, QString::fromLatin1(icon), ring);
}

// A pointer moving right by `perFrame` every 1/60 s, sampled every millisecond.
QList<library::CursorTelemetryPoint> movingSamples(double perFrame, qint64 untilMs)
{
    // The x position is perFrame * 60 * t / 1000, capped at 1. With 0.02 per frame the pointer is
    // at 0.6 after 500 ms and at 0.96 after 800 ms, so the tracks used here end before the cap
    // would stop the movement.
    QList<library::CursorTelemetryPoint> points;
    for (qint64 t = 0; t <= untilMs; ++t)
        points.append({ t, std::min(perFrame * 60.0 * t / 1000.0, 1.0), 0.5, false });
    return points;
}

} // namespace

// Both ends of an override belong to it: 6.0 still shows the icon and 10.0 still the ring, while
// 10.01 and -0.01 fall back to the take's look. At 5.5 both overrides cover the time and the later
// one in the list wins.
TEST(CursorLookTimeline, TheLastCoveringOverrideWins)
{
    const auto state = makeState();
    state->setCursorVisualStyle(CursorVisualStyle::pointer);
    state->setCursorIconSymbol(QStringLiteral("hand.tap.fill"));
    state->setCursorStyleOverrides(
        { styleOverride(0, 10, CursorVisualStyle::ring), styleOverride(5, 6, CursorVisualStyle::icon, "scope") });
    const struct {
        double t;
        CursorVisualStyle style;
        const char *symbol;
    } cases[] = {
        { 5.5, CursorVisualStyle::icon, "scope" },
        { 6.0, CursorVisualStyle::icon, "scope" },
        { 7.0, CursorVisualStyle::ring, "sparkle" },
        { 10.0, CursorVisualStyle::ring, "sparkle" },
        { 10.01, CursorVisualStyle::pointer, "hand.tap.fill" },
        { -0.01, CursorVisualStyle::pointer, "hand.tap.fill" },
    };
    for (const auto &c : cases) {
        const auto [style, symbol] = state->effectiveCursorStyle(c.t);
        EXPECT_EQ(style, c.style) << c.t;
        EXPECT_EQ(symbol, QString::fromLatin1(c.symbol)) << c.t;
    }
}

// The search stops at the last covering override even if that one gives no usable ring. At 5 s the
// nameless override hides the red one beneath it, and the result is the take's green, not red.
// Names match regardless of case, as "BLUE" shows.
TEST(CursorLookTimeline, RingComesOnlyFromTheLatestCoveringOverride)
{
    const auto state = makeState();
    state->setCursorRingStyle(CursorRingStyle::green());
    state->setCursorStyleOverrides({ styleOverride(0, 10, CursorVisualStyle::ring, "sparkle", QStringLiteral("red")),
        styleOverride(4, 6, CursorVisualStyle::ring),
        styleOverride(7, 8, CursorVisualStyle::ring, "sparkle", QStringLiteral("crimson")),
        styleOverride(8.5, 9, CursorVisualStyle::ring, "sparkle", QStringLiteral("BLUE")) });
    EXPECT_EQ(state->effectiveCursorRingStyle(2), CursorRingStyle::red());
    EXPECT_EQ(state->effectiveCursorRingStyle(5), CursorRingStyle::green()); // no name: the take's ring
    EXPECT_EQ(state->effectiveCursorRingStyle(7.5), CursorRingStyle::green()); // unknown name
    EXPECT_EQ(state->effectiveCursorRingStyle(8.7), CursorRingStyle::blue());
    EXPECT_EQ(state->effectiveCursorRingStyle(11), CursorRingStyle::green());
}

TEST(CursorLookTimeline, MotionBlurOnlyForRingAndIconLooks)
{
    const auto state = makeState();
    state->setCursorTrack(library::CursorTelemetry { movingSamples(0.02, 800), 60 });
    state->setCursorVisualStyle(CursorVisualStyle::ring);
    EXPECT_EQ(state->cursorMotionBlurAmount(0.5), 0); // blur off

    state->setCursorMotionBlur(true);
    EXPECT_DOUBLE_EQ(state->cursorMotionBlurAmount(0.5), 1); // 0.08 over the last 4/60 s

    state->setCursorVisualStyle(CursorVisualStyle::pointer);
    EXPECT_EQ(state->cursorMotionBlurAmount(0.5), 0);
    // An icon override allows blur over a pointer base, and the touch override below forbids it
    // over a ring base, so the base style alone does not decide.
    state->setCursorStyleOverrides({ styleOverride(0.4, 1.5, CursorVisualStyle::icon) });
    EXPECT_DOUBLE_EQ(state->cursorMotionBlurAmount(0.5), 1);
    state->setCursorStyleOverrides({ styleOverride(0.4, 1.5, CursorVisualStyle::touch) });
    state->setCursorVisualStyle(CursorVisualStyle::ring);
    EXPECT_EQ(state->cursorMotionBlurAmount(0.5), 0);
    state->setCursorStyleOverrides({});

    // Half the speed, half the blur.
    state->setCursorTrack(library::CursorTelemetry { movingSamples(0.01, 800), 60 });
    // The tolerance leaves room for samples that lie on whole milliseconds, while a frame lasts
    // 16.67 ms.
    EXPECT_NEAR(state->cursorMotionBlurAmount(0.5), 0.5, 0.02);
    // A resting pointer is not blurred; no track, no blur.
    state->setCursorTrack(library::CursorTelemetry { restingSamples(0, 2000, 10, 0.4, 0.4), 60 });
    EXPECT_EQ(state->cursorMotionBlurAmount(0.5), 0);
    state->setCursorTrack(std::nullopt);
    EXPECT_EQ(state->cursorMotionBlurAmount(0.5), 0);
}

TEST(CursorLookTimeline, MotionBlurLooksBackThroughTheClips)
{
    // The inputs are filled by hand, so the free function is tested without an EditorState.
    // Timeline 1.0 s is source 0.3 + 0.4 = 0.7 s, and four frames earlier is still inside that
    // clip. At 0.6 s the same steps back land in the gap.
    CursorMotionInputs inputs;
    inputs.cursorMotionBlur = true;
    inputs.takeLook = { CursorVisualStyle::ring, QStringLiteral("sparkle"), CursorRingStyle::amber() };
    inputs.cursorPoints = movingSamples(0.02, 800);
    // Timeline: source 0-0.1 s, a gap of 0.5 s, then source 0.3-0.8 s from 0.6 s on.
    inputs.clips = { clip(0, 0.1), clip(0.3, 0.8, 0.5) };
    // At the clip's start the earlier steps fall in the gap and count as the present.
    EXPECT_EQ(cursorMotionBlurAmount(inputs, 0.6), 0);
    // Inside the clip the pointer's own path counts.
    EXPECT_DOUBLE_EQ(cursorMotionBlurAmount(inputs, 1.0), 1);
    // A time in the gap has no source time: no blur.
    EXPECT_EQ(cursorMotionBlurAmount(inputs, 0.35), 0);
}

// The symbol appears 0.12 s before a gesture and stays 0.12 s after it: for 3.0 to 3.6 that is
// 2.88 to 3.72, both included. The tap with the same span stands first in the list, yet it neither
// gives a symbol nor blocks the long press.
TEST(CursorLookTimeline, InteractionSymbolsShowAroundLongPressesSwipesAndTyping)
{
    const QList<CursorInteraction> gestures { interaction(Kind::tap, 3.0, 3.6), interaction(Kind::longPress, 3.0, 3.6),
        interaction(Kind::typing, 10, 12), interaction(Kind::navigationTap, 20, 21),
        interaction(Kind::swipe, 30, 30.2) };
    const struct {
        double t;
        const char *symbol; // null: none
    } cases[] = {
        { 2.87, nullptr },
        { 2.88, "hand.draw.fill" },
        { 3.3, "hand.draw.fill" },
        { 3.72, "hand.draw.fill" },
        { 3.73, nullptr },
        { 11, "character.cursor.ibeam" },
        { 20.5, nullptr },
        { 30.1, "hand.draw.fill" },
    };
    for (const auto &c : cases) {
        const std::optional<QString> symbol = cursorInteractionSymbol(gestures, c.t);
        // A null symbol in the table stands for an empty optional, which is checked separately
        // because a QString built from null would compare as a value.
        if (c.symbol) {
            EXPECT_EQ(symbol, QString::fromLatin1(c.symbol)) << c.t;
        } else {
            EXPECT_FALSE(symbol.has_value()) << c.t;
        }
    }

    // The state maps its gestures (source time) onto the timeline first.
    const auto state = makeState();
    // The clip starts at source 10 s, so the gesture at 12 to 13 s lies at 2 to 3 s on the
    // timeline. Asking at 12.5 finds nothing, which shows that source times are not used for the
    // lookup.
    state->setCursorInteractions({ interaction(Kind::longPress, 12, 13) });
    state->setClips({ clip(10, 20) });
    EXPECT_EQ(state->cursorInteractionSymbol(2.5), QStringLiteral("hand.draw.fill"));
    EXPECT_FALSE(state->cursorInteractionSymbol(12.5).has_value());
}
