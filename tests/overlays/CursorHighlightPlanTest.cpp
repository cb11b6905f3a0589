/*
 * Checks what cursorHighlightPlan returns for an editor state and a time in seconds: either no
 * plan, which means nothing is drawn, or the look, point, ring, symbols and trail to draw. The
 * fixture supplies a state with a resting pointer, and the tests change settings on it and ask for
 * a plan again, with no widget involved. Settings pile up within a test, so a later check may
 * depend on a switch set several steps earlier.
 */
#include "OverlayTestSupport.h"

#include "editor/state/EditorCursorHighlight.h"

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::overlays::test;
using editor::cursorHighlightPlan;
using editor::CursorHighlightPlan;
using model::CursorVisualStyle;
using Kind = model::CursorInteraction::Kind;

namespace {

// GoogleTest builds a new fixture object for each test, so settings made in one test never reach
// another. The pointer rests at (0.25, 0.5) for 10 s.
class CursorHighlightPlanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state->setCursorTrack(restingTrack(0.25, 0.5));
        state->setCursorVisualStyle(CursorVisualStyle::pointer);
    }
    std::unique_ptr<editor::EditorState> state = makeState();
};

} // namespace

TEST_F(CursorHighlightPlanTest, TheHighlightSwitchGatesEveryLook)
{
    // The three spans lie end to end, so 0.5, 1.5 and 2.5 s each meet a different overriding look,
    // while 4.0 s lies past them all and falls back to the pointer look from the fixture.
    state->setCursorStyleOverrides({ styleOverride(0, 1, CursorVisualStyle::ring),
        styleOverride(1, 2, CursorVisualStyle::icon), styleOverride(2, 3, CursorVisualStyle::pointer) });
    for (const double t : { 0.5, 1.5, 2.5, 4.0 })
        EXPECT_TRUE(cursorHighlightPlan(*state, t).has_value()) << t;
    // The overrides stay in place, which shows that an overriding look cannot bring the highlight
    // back.
    state->setShowCursorRing(false);
    for (const double t : { 0.5, 1.5, 2.5, 4.0 })
        EXPECT_FALSE(cursorHighlightPlan(*state, t).has_value()) << t;
}

TEST_F(CursorHighlightPlanTest, ATakeWithoutItsOwnPointerKeepsTheArrowUnderASwitchedOffRing)
{
    state->setDrawsSyntheticCursor(true);
    state->setShowCursorRing(false);
    state->setCursorVisualStyle(CursorVisualStyle::ring);
    const auto plan = cursorHighlightPlan(*state, 0.5);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->pointerMarkUnderRing());
    EXPECT_FALSE(plan->drawsRing()) << "the ring itself stays off";
    EXPECT_TRUE(plan->trail.isEmpty());
    for (const CursorVisualStyle look : { CursorVisualStyle::pointer, CursorVisualStyle::icon }) {
        state->setCursorVisualStyle(look);
        EXPECT_FALSE(cursorHighlightPlan(*state, 0.5)) << rawValue(look).toStdString();
    }
}

TEST_F(CursorHighlightPlanTest, NothingWithoutAPlaceToDraw)
{
    // Two clips with a gap of 1 s between them.
    state->setClips({ clip(0, 2), clip(5, 7, 1) });
    EXPECT_TRUE(cursorHighlightPlan(*state, 1).has_value());
    EXPECT_FALSE(cursorHighlightPlan(*state, 2.5).has_value()) << "in the gap";
    // The second clip starts at 2 + 1 = 3 s and runs to 5 s, so 3.5 s is inside it and 6 s is not.
    EXPECT_TRUE(cursorHighlightPlan(*state, 3.5).has_value());
    EXPECT_FALSE(cursorHighlightPlan(*state, 6).has_value()) << "past the last clip";

    state->setClips({});
    state->setCropRect(QRectF(0.5, 0, 0.5, 1));
    EXPECT_FALSE(cursorHighlightPlan(*state, 1).has_value()) << "outside the crop";

    // The crop has to go first, or it would hide the pointer by itself and the missing track would
    // prove nothing.
    state->setCropRect(std::nullopt);
    state->setCursorTrack(std::nullopt);
    EXPECT_FALSE(cursorHighlightPlan(*state, 1).has_value()) << "no track";
    state->setCursorTrack(library::CursorTelemetry {});
    EXPECT_FALSE(cursorHighlightPlan(*state, 1).has_value()) << "a track without points";
}

TEST_F(CursorHighlightPlanTest, CropMovesThePointAndEmptyCropsLeaveIt)
{
    // The point becomes a fraction of the crop: x = (0.25 - 0) / 0.5 = 0.5 and y = (0.5 - 0.25) /
    // 0.5 = 0.5.
    state->setCropRect(QRectF(0, 0.25, 0.5, 0.5));
    EXPECT_EQ(cursorHighlightPlan(*state, 1)->point, QPointF(0.5, 0.5));
    state->setCropRect(QRectF(0.25, 0.5, 0.5, 0.5));
    EXPECT_EQ(cursorHighlightPlan(*state, 1)->point, QPointF(0, 0)) << "on the edge: drawn at 0";
    // A width of 0 cannot be divided by, so the crop is ignored and the point keeps its place in
    // the full frame.
    state->setCropRect(QRectF(0.5, 0.5, 0, 0.5));
    EXPECT_EQ(cursorHighlightPlan(*state, 1)->point, QPointF(0.25, 0.5)) << "zero width: uncropped";
}

TEST_F(CursorHighlightPlanTest, LooksAndWhatTheyDraw)
{
    const std::optional<CursorHighlightPlan> pointer = cursorHighlightPlan(*state, 1);
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->look, CursorVisualStyle::pointer);
    EXPECT_TRUE(pointer->drawsPointerMark);
    EXPECT_FALSE(pointer->drawsRing());
    EXPECT_FALSE(pointer->drawsIconDisc());
    EXPECT_EQ(pointer->point, QPointF(0.25, 0.5));

    state->setCursorVisualStyle(CursorVisualStyle::largePointer);
    EXPECT_EQ(cursorHighlightPlan(*state, 1), pointer) << "largePointer draws exactly as pointer";

    state->setCursorVisualStyle(CursorVisualStyle::touch);
    EXPECT_FALSE(cursorHighlightPlan(*state, 1).has_value());
    state->setCursorMotionBlur(true);
    state->setCursorTrack(movingTrack(0.03, 0.5));
    EXPECT_FALSE(cursorHighlightPlan(*state, 1).has_value()) << "touch draws no trail either";

    state->setCursorTrack(restingTrack(0.25, 0.5));
    state->setCursorVisualStyle(CursorVisualStyle::ring);
    state->setCursorRingStyle(model::CursorRingStyle::blue());
    std::optional<CursorHighlightPlan> ring = cursorHighlightPlan(*state, 1);
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->drawsRing());
    EXPECT_FALSE(ring->drawsPointerMark) << "the recorded pointer shows in the video";
    EXPECT_EQ(ring->ring, model::CursorRingStyle::blue());
    // This switch stays on for the rest of the test, so the icon look further down shows no
    // pointer mark in spite of it.
    state->setDrawsSyntheticCursor(true);
    ring = cursorHighlightPlan(*state, 1);
    EXPECT_TRUE(ring->drawsPointerMark) << "a drawn pointer goes under the ring";

    state->setCursorVisualStyle(CursorVisualStyle::icon);
    state->setCursorIconSymbol(QStringLiteral(" scope\n"));
    EXPECT_EQ(cursorHighlightPlan(*state, 1)->iconSymbol, QStringLiteral("scope"));
    state->setCursorIconSymbol(QStringLiteral("star.fill"));
    const std::optional<CursorHighlightPlan> icon = cursorHighlightPlan(*state, 1);
    EXPECT_EQ(icon->iconSymbol, QStringLiteral("sparkle"));
    EXPECT_TRUE(icon->drawsIconDisc());
    EXPECT_FALSE(icon->drawsPointerMark);

    // An override's look and ring apply inside its span.
    state->setCursorStyleOverrides(
        { styleOverride(2, 3, CursorVisualStyle::ring, QStringLiteral("sparkle"), QStringLiteral("red")) });
    // The state itself still has the icon look and the blue ring, so ring and red can only come
    // from the override.
    const std::optional<CursorHighlightPlan> overridden = cursorHighlightPlan(*state, 2.5);
    EXPECT_EQ(overridden->look, CursorVisualStyle::ring);
    EXPECT_EQ(overridden->ring, model::CursorRingStyle::red());
}

TEST_F(CursorHighlightPlanTest, GestureSymbolsReplaceThePointerMark)
{
    state->setCursorInteractions({ gesture(Kind::longPress, 1, 2, 0.25, 0.5), gesture(Kind::typing, 4, 5, 0.25, 0.5),
        gesture(Kind::tap, 7, 7.1, 0.25, 0.5), gesture(Kind::swipe, 9, 9.5, 0.25, 0.5, 0.5, 0.5) });
    // The long press ends at 2 s: 2.1 s is 0.1 s later and still shows its symbol, 2.2 s is 0.2 s
    // later and does not. 7.05 s lies inside the tap, so the missing symbol there comes from the
    // kind and not from the time.
    const struct {
        double t;
        std::optional<QString> symbol;
    } cases[] = {
        { 1.5, QStringLiteral("hand.draw.fill") },
        { 2.1, QStringLiteral("hand.draw.fill") }, // 0.12 s past its end
        { 2.2, std::nullopt },
        { 4.5, QStringLiteral("character.cursor.ibeam") },
        { 7.05, std::nullopt }, // taps keep the arrow
        { 9.2, QStringLiteral("hand.draw.fill") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(cursorHighlightPlan(*state, c.t)->interactionSymbol, c.symbol) << c.t;

    // The ring alone shows no gesture symbol; drawn beneath it, the pointer mark does.
    state->setCursorVisualStyle(CursorVisualStyle::ring);
    EXPECT_EQ(cursorHighlightPlan(*state, 1.5)->interactionSymbol, std::nullopt);
    state->setDrawsSyntheticCursor(true);
    EXPECT_EQ(cursorHighlightPlan(*state, 1.5)->interactionSymbol, QStringLiteral("hand.draw.fill"));
}

TEST_F(CursorHighlightPlanTest, TrailFollowsTheEarlierPositions)
{
    state->setCursorVisualStyle(CursorVisualStyle::ring);
    state->setCursorTrack(movingTrack(0.03, 0.5)); // 0.12 over four frames: full strength
    EXPECT_TRUE(cursorHighlightPlan(*state, 0.5)->trail.isEmpty()) << "motion blur is off";

    state->setCursorMotionBlur(true);
    const std::optional<CursorHighlightPlan> plan = cursorHighlightPlan(*state, 0.5);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->trail.size(), 3);
    const double opacities[] = { 0.28, 0.21, 0.14 };
    const double scales[] = { 0.82, 0.76, 0.70 };
    for (int i = 0; i < 3; ++i) {
        const double t = 0.5 - (i + 1) / 60.0;
        // Each trail mark looks one more frame of 1/60 s back, and the time is cut to whole
        // milliseconds before the track is read: 0.4833 s becomes 483 ms, giving x = 1.8 * 0.483 =
        // 0.8694. Without the cut the values would miss the tolerance of 1e-9.
        const double expectedX = 0.03 * 60 * double(qint64(t * 1000)) / 1000.0;
        EXPECT_NEAR(plan->trail[i].point.x(), expectedX, 1e-9) << i;
        EXPECT_NEAR(plan->trail[i].opacity, opacities[i], 1e-9) << i;
        EXPECT_NEAR(plan->trail[i].scale, scales[i], 1e-9) << i;
    }

    // A trail time that falls before the first clip is left out.
    state->setClips({ clip(0.5, 2, 0.02) });
    // The clip begins at 0.02 s, and the three trail times are 0.0233, 0.0067 and -0.01 s, so only
    // the first one falls inside it.
    const std::optional<CursorHighlightPlan> clipped = cursorHighlightPlan(*state, 0.04);
    ASSERT_TRUE(clipped);
    EXPECT_EQ(clipped->trail.size(), 1);

    // A resting pointer leaves no trail.
    state->setClips({});
    // Motion blur is still on, so the empty trail comes from the lack of movement alone.
    state->setCursorTrack(restingTrack(0.25, 0.5));
    EXPECT_TRUE(cursorHighlightPlan(*state, 0.5)->trail.isEmpty());
}
