/*
 * Checks the overlays that draw click marks and pointer gestures over the canvas. Some tests feed
 * an overlay directly with marks, a style and a time, then look at its computed marks and its
 * painted picture. Others let it follow an editor state and change that state, which has to reach
 * the marks without further calls. The strip tests lay out one mark per progress point at a fixed
 * playhead, so a single screenshot shows a whole animation.
 */
#include "OverlayBackdrop.h"
#include "OverlayTestSupport.h"

#include "editor/canvas/ClickAnnotationsOverlay.h"
#include "editor/canvas/CursorInteractionOverlay.h"

#include <QTest>

#include <gtest/gtest.h>

#include "TempHome.h"

using namespace ombrix;
using namespace ombrix::overlays::test;
using editor::ClickAnnotationsOverlay;
using editor::CursorInteractionOverlay;
using model::AnnotationColor;
using Style = model::CursorClickAnimationStyle;
using Kind = model::CursorInteraction::Kind;

namespace {

// The progress points a strip of marks shows, left to right.
constexpr double kStripProgress[] = { 0.02, 0.15, 0.3, 0.5, 0.7, 0.9 };
// The playhead of the strips. Marks get their progress from how long before this moment they
// start.
constexpr double kStripTime = 5;
constexpr QSize kStripSize(720, 130);

// Gives the centre of cell i when the width is split into one equal cell per progress point. With
// six points, i = 0 gives 1/12 and i = 5 gives 11/12, so no mark sits on an edge.
double stripX(size_t i)
{
    return (2 * double(i) + 1) / (2 * double(std::size(kStripProgress)));
}

} // namespace

TEST(UiClickAnnotationsOverlay, EachAnimationOverItsWindow)
{
    const AnnotationColor colors[] = { AnnotationColor::accent, AnnotationColor::red, AnnotationColor::yellow,
        AnnotationColor::green, AnnotationColor::white };
    for (const Style style : { Style::ripple, Style::pulse, Style::bounce, Style::brush }) {
        QList<model::ClickAnnotation> annotations;
        for (size_t i = 0; i < std::size(kStripProgress); ++i) {
            // Each click is dated back by its share of the window, so at the playhead it has
            // reached just that progress. The colours wrap around: point 5 takes index 5 % 5 = 0,
            // accent again.
            annotations.append(click(kStripTime - kStripProgress[i] * model::kClickAnnotationsVisibleWindow, stripX(i),
                0.5, std::nullopt, i == 0 ? AnnotationColor::accent : colors[i % std::size(colors)]));
        }
        Backdrop backdrop;
        backdrop.resize(kStripSize);
        // The backdrop is the parent and deletes the overlay, so the raw pointer needs no delete
        // and is valid as long as the backdrop lives.
        auto *overlay = new ClickAnnotationsOverlay(&backdrop);
        overlay->setGeometry(backdrop.rect());
        overlay->setAnimationStyle(style);
        overlay->setAnnotations(annotations);
        overlay->setCurrentTime(kStripTime);
        // Every progress point lies below 1, so no click may have dropped out of its window yet.
        ASSERT_EQ(overlay->marks().size(), qsizetype(std::size(kStripProgress))) << rawValue(style).toStdString();
        EXPECT_FALSE(fullyTransparent(overlayPicture(overlay)));
        test::saveScreenshot(&backdrop, QStringLiteral("clicks-") + rawValue(style));
        saveZoomedScreenshot(&backdrop, QStringLiteral("clicks-") + rawValue(style) + QStringLiteral("-zoomed"), 2);
    }
}

// The two styles must match pixel for pixel, with no tolerance. Both pictures come from one
// overlay with the same clicks and time, so the style is the only thing that changes.
TEST(UiClickAnnotationsOverlay, BrushLooksExactlyLikeRipple)
{
    const QList<model::ClickAnnotation> annotations { click(1, 0.3, 0.5), click(1.4, 0.7, 0.5) };
    ClickAnnotationsOverlay overlay;
    overlay.resize(300, 150);
    overlay.setAnnotations(annotations);
    // The clicks are 0.6 s and 0.2 s old here, so two different stages of the animation are
    // compared at once.
    overlay.setCurrentTime(1.6);
    overlay.setAnimationStyle(Style::ripple);
    const QImage ripple = overlayPicture(&overlay);
    overlay.setAnimationStyle(Style::brush);
    EXPECT_EQ(overlayPicture(&overlay), ripple);
}

TEST(UiClickAnnotationsOverlay, DrawsNothingWithoutVisibleMarks)
{
    model::ClickAnnotation disabled = click(1, 0.5, 0.5);
    disabled.enabled = false;
    ClickAnnotationsOverlay overlay;
    overlay.resize(300, 150);
    // Three ways to be hidden meet here: a style of its own set to none, a disabled click, and the
    // overlay's style. Only the third click has nothing against it, so it alone appears once the
    // overlay's style is pulse.
    overlay.setAnnotations({ click(1, 0.5, 0.5, Style::none), disabled, click(1, 0.2, 0.5) });
    overlay.setCurrentTime(1.2);
    overlay.setAnimationStyle(Style::none);
    EXPECT_TRUE(overlay.marks().isEmpty());
    EXPECT_TRUE(fullyTransparent(overlayPicture(&overlay)));
    overlay.setAnimationStyle(Style::pulse);
    EXPECT_EQ(overlay.marks().size(), 1);
    // A window of zero or less draws nothing.
    overlay.setVisibleWindow(0);
    EXPECT_TRUE(overlay.marks().isEmpty());
    EXPECT_TRUE(fullyTransparent(overlayPicture(&overlay)));
    overlay.setVisibleWindow(-1);
    EXPECT_TRUE(fullyTransparent(overlayPicture(&overlay)));
    // Past the window nothing is left.
    overlay.setVisibleWindow(1.2);
    // The remaining click was made at 1 s, so at 2.2 it is a full window of 1.2 s old.
    overlay.setCurrentTime(2.2);
    EXPECT_TRUE(fullyTransparent(overlayPicture(&overlay)));
}

TEST(UiClickAnnotationsOverlay, FollowsTheEditorStateOnTheTimeline)
{
    // Declared before the state, so it is destroyed after it and the temporary home outlasts
    // everything the state does.
    test::TempHome home;
    const auto state = makeState();
    state->setAnnotations({ click(3, 0.5, 0.5), click(8, 0.25, 0.25) });
    state->setClips({ clip(2, 6) }); // source 2...6 shows at 0...4; the click at 8 s is cut away
    state->setCursorClickAnimationStyle(Style::ripple);
    Backdrop window;
    window.resize(400, 300);
    // The window owns the overlay and is declared after the state, so at the end of the test the
    // overlay goes before the state it follows.
    auto *overlay = new ClickAnnotationsOverlay(&window);
    overlay->setGeometry(window.rect());
    overlay->followState(state.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Qt's childAt passes over widgets that are transparent for mouse events, so the overlay must
    // not be found although it covers this point.
    EXPECT_NE(window.childAt(QPoint(200, 150)), overlay);

    // The timeline starts at 0, which is source time 2, one second before the click at 3.
    EXPECT_TRUE(overlay->marks().isEmpty());
    // Timeline 1.3 is source 3.3, so the click is 0.3 s old, and 0.3 of a 1.2 s window is a
    // progress of 0.25.
    state->setCurrentTime(1.3);
    ASSERT_EQ(overlay->marks().size(), 1);
    EXPECT_NEAR(overlay->marks()[0].progress, 0.25, 1e-9);
    EXPECT_EQ(overlay->marks()[0].style, Style::ripple);

    state->setCursorClickAnimationStyle(Style::bounce);
    EXPECT_EQ(overlay->marks()[0].style, Style::bounce);
    // The crop keeps the lower right quarter. The click at 0.5, 0.5 is its top left corner, so it
    // maps to 0, 0.
    state->setCropRect(QRectF(0.5, 0.5, 0.5, 0.5));
    EXPECT_EQ(overlay->marks()[0].point, QPointF(0, 0));
    state->setShowAnnotations(false);
    EXPECT_TRUE(overlay->marks().isEmpty());
    state->setShowAnnotations(true);
    EXPECT_EQ(overlay->marks().size(), 1);

    // A null state ends the following and clears the marks at once. The time set next would still
    // show the click if the overlay were listening.
    overlay->followState(nullptr);
    EXPECT_TRUE(overlay->marks().isEmpty());
    state->setCurrentTime(1.4);
    EXPECT_TRUE(overlay->marks().isEmpty()) << "no longer following";
}

TEST(UiCursorInteractionOverlay, EachGesture)
{
    const double window = model::kCursorInteractionsVisibleWindow;
    // Navigation taps and long presses across their windows.
    for (const Kind kind : { Kind::navigationTap, Kind::longPress }) {
        QList<model::CursorInteraction> gestures;
        for (size_t i = 0; i < std::size(kStripProgress); ++i) {
            const double length = kind == Kind::longPress ? 0.8 : 0;
            // Progress runs over the whole time a mark shows. For a long press that is the 0.8 s
            // hold plus the window after it; a tap has no length, so it is the tap's window alone.
            const double span = length + (kind == Kind::longPress ? window : model::kNavigationTapMaxWindow);
            const double start = kStripTime - kStripProgress[i] * span;
            gestures.append(gesture(kind, start, start + length, stripX(i), 0.5));
        }
        Backdrop backdrop;
        backdrop.resize(kStripSize);
        auto *overlay = new CursorInteractionOverlay(&backdrop);
        overlay->setGeometry(backdrop.rect());
        overlay->setInteractions(gestures);
        overlay->setCurrentTime(kStripTime);
        ASSERT_EQ(overlay->marks().size(), qsizetype(std::size(kStripProgress)));
        // Comparing by index also requires the marks to keep the order of the gestures.
        for (size_t i = 0; i < std::size(kStripProgress); ++i)
            EXPECT_NEAR(overlay->marks()[qsizetype(i)].progress, kStripProgress[i], 1e-9);
        const QString name = QStringLiteral("gestures-") + rawValue(kind);
        test::saveScreenshot(&backdrop, name);
        saveZoomedScreenshot(&backdrop, name + QStringLiteral("-zoomed"), 2);
    }

    // Swipes: half drawn, just ended, fading.
    const double t = kStripTime;
    // At 5 s the first swipe, 4.8 to 5.2, is half drawn. The second ends at this very moment. The
    // third ended half a window ago, so its fade stands at 0.5.
    const QList<model::CursorInteraction> swipes {
        gesture(Kind::swipe, t - 0.2, t + 0.2, 0.05, 0.75, 0.3, 0.25),
        gesture(Kind::swipe, t - 0.4, t, 0.38, 0.75, 0.62, 0.3),
        gesture(Kind::swipe, t - 0.7, t - window / 2, 0.7, 0.7, 0.95, 0.3),
    };
    Backdrop backdrop;
    backdrop.resize(kStripSize.width(), 220);
    auto *overlay = new CursorInteractionOverlay(&backdrop);
    overlay->setGeometry(backdrop.rect());
    overlay->setInteractions(swipes);
    overlay->setCurrentTime(t);
    ASSERT_EQ(overlay->marks().size(), 3);
    EXPECT_NEAR(overlay->marks()[0].swipe.drawnFraction, 0.5, 1e-9);
    EXPECT_NEAR(overlay->marks()[2].swipe.fade, 0.5, 1e-9);
    test::saveScreenshot(&backdrop, QStringLiteral("gestures-swipe"));
    saveZoomedScreenshot(&backdrop, QStringLiteral("gestures-swipe-zoomed"), 2);

    // The effect none switches every gesture off; taps and typing never draw.
    overlay->setAnimationStyle(Style::none);
    EXPECT_TRUE(fullyTransparent(overlayPicture(overlay)));
    overlay->setAnimationStyle(Style::ripple);
    // The tap has just ended and the typing is in progress, so both would be within their time if
    // such gestures were drawn.
    overlay->setInteractions(
        { gesture(Kind::tap, t - 0.1, t, 0.5, 0.5), gesture(Kind::typing, t - 1, t + 1, 0.5, 0.5) });
    EXPECT_TRUE(overlay->marks().isEmpty());
    EXPECT_TRUE(fullyTransparent(overlayPicture(overlay)));
}

TEST(UiCursorInteractionOverlay, FollowsTheEditorStateAndRepaintsOnlyOnChange)
{
    test::TempHome home;
    const auto state = makeState();
    state->setCursorInteractions(
        { gesture(Kind::longPress, 1, 2, 0.5, 0.5), gesture(Kind::swipe, 4, 4.5, 0.2, 0.2, 0.4, 0.4) });
    Backdrop window;
    window.resize(400, 300);
    auto *overlay = new CursorInteractionOverlay(&window);
    overlay->setGeometry(window.rect());
    overlay->followState(state.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

    PaintCounter paints(overlay);
    // Showing the window leaves paints pending. They are worked off before the counter is reset,
    // or they would count against the steps below.
    QCoreApplication::processEvents();
    paints.count = 0;
    state->setCurrentTime(0.5);
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.count, 0) << "nothing shows, so nothing is painted";

    state->setCurrentTime(1.5);
    ASSERT_EQ(overlay->marks().size(), 1);
    EXPECT_EQ(overlay->marks()[0].kind, Kind::longPress);
    // Setting the time only asks for a repaint. The wait runs the event loop so that the paint
    // happens before it is counted.
    QTest::qWait(20);
    EXPECT_GE(paints.count, 1);
    // The long press sits at the middle of the 400 by 300 window, 200, 150. The painted region
    // must hold that point and yet stay under half the window's width.
    const QRect painted = paints.lastRegion.boundingRect();
    EXPECT_TRUE(painted.contains(QPoint(200, 150)));
    EXPECT_LT(painted.width(), 200) << "only around the mark";
    paints.count = 0;
    state->setCurrentTime(1.5);
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.count, 0) << "the same moment again paints nothing";
    // Halfway through the swipe, and past the long press, so one mark is left and it is of the
    // other kind.
    state->setCurrentTime(4.25);
    ASSERT_EQ(overlay->marks().size(), 1);
    EXPECT_EQ(overlay->marks()[0].kind, Kind::swipe);
    state->setShowAnnotations(false);
    EXPECT_TRUE(overlay->marks().isEmpty());
    state->setShowAnnotations(true);
    state->setCursorClickAnimationStyle(Style::none);
    EXPECT_TRUE(overlay->marks().isEmpty());
}
