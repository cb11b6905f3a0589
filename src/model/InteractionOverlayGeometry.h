#pragma once

#include "model/ClickAnnotation.h"
#include "model/CursorClickAnimationStyle.h"
#include "model/CursorInteraction.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QUuid>

#include <optional>

// The geometry of the click and gesture marks of the editor preview as functions of
// the playhead: which events show at a time, where, and the sizes, line widths and
// opacities of their layers. Every mark is a pure function of the moment and the
// event (no animation state), so a view only has to repaint when the moment changes.
// Times are in the events' own time base (seconds); positions are fractions of the
// captured frame, x from the left and y from the top; sizes are in points of the
// view that draws them and do not follow any canvas zoom. Safe on any thread.
//
// Every window here must be greater than 0: a window of 0 or less (or not a number)
// shows nothing, since the progress of a mark through it is undefined.
namespace ombrix::model {

// The windows the editor preview gives its two overlays.
inline constexpr double kClickAnnotationsVisibleWindow = 1.2;
inline constexpr double kCursorInteractionsVisibleWindow = 0.75;
// A navigation tap lingers at most this long after it ends.
inline constexpr double kNavigationTapMaxWindow = 0.28;
// Press marks run through their animation over at least this long.
inline constexpr double kPressMarkMinimumSpan = 0.1;

// One round layer of a click or press mark, centred on the mark's point. A ring is a
// circle outline stroked with `lineWidth` centred on the outline (butt ends, mitre
// joins); a disc is a filled circle. Layers of a mark are listed back to front.
struct OverlayMarkLayer {
    enum class Shape { ring, disc };

    Shape shape = Shape::disc;
    double diameter = 0;
    double lineWidth = 0; // rings only
    double colorAlpha = 1; // drawn in the mark colour with its opacity multiplied by this
    double opacity = 1; // opacity of the whole layer, its shadow included
    double blurRadius = 0; // Gaussian blur of the layer, points; 0 = sharp
    double shadowAlpha = 0; // shadow in the mark colour x shadowAlpha, no offset; 0 = none
    double shadowRadius = 0;
    double scale = 1; // about the mark's centre, shadow included

    friend bool operator==(const OverlayMarkLayer &, const OverlayMarkLayer &) = default;
};

// --- Click marks ------------------------------------------------------------------------

// The ease-out of a click's progress: 1 - (1 - clamp(p))^2.4.
double clickRingEase(double progress);

// The scale and fade of a bounce click at a progress (not clamped): up from 1 to 1.5
// over the first quarter, back to 1 over the second, then a fade to 0 by the end.
struct BounceMotion {
    double scale = 1;
    double fade = 1;

    friend bool operator==(const BounceMotion &, const BounceMotion &) = default;
};
BounceMotion bounceMotion(double progress);

// The layers of one click mark at a progress (0 at the click, 1 at the end of its
// window): three for ripple and brush (outer ring, inner ring, centre dot; brush
// looks exactly like ripple), three for pulse (halo, ring, dot), two for bounce
// (halo, dot) and none for `none`. Layers may be fully transparent.
QList<OverlayMarkLayer> clickRingLayers(CursorClickAnimationStyle style, double progress);

// Whether a click mark shows: enabled, the window greater than 0 and
// time <= currentTime <= time + visibleWindow.
bool clickAnnotationVisible(const ClickAnnotation &annotation, double currentTime, double visibleWindow);

// Whether the click overlay draws at all: not when its style is `none` and no
// annotation has a style of its own other than `none`.
bool clickAnnotationsOverlayDraws(const QList<ClickAnnotation> &annotations, CursorClickAnimationStyle overlayStyle);

// One click mark to draw.
struct ClickMark {
    QUuid id; // the annotation's
    QPointF point; // fractions of the drawing view (after the crop)
    QColor color;
    CursorClickAnimationStyle style = CursorClickAnimationStyle::ripple; // never none
    double progress = 0; // (currentTime - time) / visibleWindow

    friend bool operator==(const ClickMark &, const ClickMark &) = default;
};

// The marks of the click overlay at a moment, in list order: one for each visible
// annotation whose point lies in the crop and whose effective style is not `none`.
// Nothing at all when clickAnnotationsOverlayDraws() says so.
QList<ClickMark> clickMarks(const QList<ClickAnnotation> &annotations, double currentTime, double visibleWindow,
    CursorClickAnimationStyle overlayStyle, const std::optional<QRectF> &cropRect);

// --- Gesture marks ----------------------------------------------------------------------

// How long after its end a gesture stays drawn: min(visibleWindow, 0.28) for a
// navigation tap, visibleWindow for a long press and a swipe; nothing for taps and
// typing (never drawn) and for a window of 0 or less.
std::optional<double> interactionLingerWindow(CursorInteraction::Kind kind, double visibleWindow);

// Whether a gesture shows: startTime <= currentTime <= endTime + its linger window.
bool cursorInteractionVisible(const CursorInteraction &interaction, double currentTime, double visibleWindow);

// The progress of a navigation-tap or long-press mark, 0...1, reaching 1 when the
// mark's window ends: clamp((currentTime - startTime) / max(w + max(0, length), 0.1))
// with w the linger window (0 when there is none).
double pressMarkProgress(const CursorInteraction &interaction, double currentTime, double visibleWindow);

// A navigation tap's two layers (halo, ring); only the ease 1 - (1 - clamp(p))^2.2
// of the progress is used.
QList<OverlayMarkLayer> tapPressLayers(double progress);
// A long press's three layers (halo, ring, dot); sizes follow the ease
// 1 - (1 - clamp(p))^2, opacities the progress itself.
QList<OverlayMarkLayer> longPressLayers(double progress);

// How much of a swipe's stroke is drawn and how faded it is at a moment: the drawn
// fraction grows with the gesture (1 once it has ended), the fade runs from 1 at the
// end of the gesture to 0 a window later.
struct SwipeBrushProgress {
    double drawnFraction = 1;
    double fade = 1;

    friend bool operator==(const SwipeBrushProgress &, const SwipeBrushProgress &) = default;
};
SwipeBrushProgress swipeBrushProgress(const CursorInteraction &interaction, double currentTime, double visibleWindow);

// The fixed look of a swipe stroke: a blurred glow in the accent colour, a white
// core (both with round ends and joins) and a white head disc at the drawn end.
inline constexpr double kSwipeGlowWidth = 13;
inline constexpr double kSwipeGlowAlpha = 0.86;
inline constexpr double kSwipeGlowBlurRadius = 3.5;
inline constexpr double kSwipeCoreWidth = 4;
inline constexpr double kSwipeCoreAlpha = 0.62;
inline constexpr double kSwipeHeadDiameter = 12;
inline constexpr double kSwipeHeadAlpha = 0.82;

// One gesture mark to draw.
struct InteractionMark {
    QUuid id; // the gesture's
    CursorInteraction::Kind kind = CursorInteraction::Kind::navigationTap; // navigationTap, longPress or swipe
    QPointF start; // fractions of the drawing view (after the crop)
    QPointF end; // swipes: the end of the stroke; press marks: equal to start
    double progress = 0; // press marks
    SwipeBrushProgress swipe; // swipes

    friend bool operator==(const InteractionMark &, const InteractionMark &) = default;
};

// The marks of the gesture overlay at a moment, in list order: navigation taps and
// long presses whose start lies in the crop, swipes whose start and end both do.
// Nothing at all when the style is `none`.
QList<InteractionMark> interactionMarks(const QList<CursorInteraction> &interactions, double currentTime,
    CursorClickAnimationStyle style, double visibleWindow, const std::optional<QRectF> &cropRect);

// The colour of every gesture mark: the accent annotation colour.
QColor interactionMarkColor();

} // namespace ombrix::model
