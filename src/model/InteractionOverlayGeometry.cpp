/*
 * Turns click annotations and pointer gestures into marks for one playhead moment and supplies the
 * sizes and opacities of their layers. clickMarks() and interactionMarks() walk their lists in
 * order, drop events that are outside their window or the crop, and give what is left its
 * progress. The layer functions take a progress separately, so a caller first collects the marks
 * and then asks for their layers. No state is kept between calls. The visibility tests come first
 * because they also guarantee the positive window that later divisions need.
 */
#include "model/InteractionOverlayGeometry.h"

#include "model/AnnotationColor.h"
#include "model/CropPointMapping.h"

#include <algorithm>
#include <cmath>

namespace ombrix::model {

namespace {

double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

// NaN reads as 0 here, as an undefined progress draws nothing visible.
double clampedProgress(double progress)
{
    return std::isnan(progress) ? 0.0 : clamp01(progress);
}

// Fields not set here keep their defaults: sharp, no shadow, scale 1. Callers add blur or shadow
// afterwards.
OverlayMarkLayer ring(double diameter, double lineWidth, double colorAlpha, double opacity)
{
    OverlayMarkLayer layer;
    layer.shape = OverlayMarkLayer::Shape::ring;
    layer.diameter = diameter;
    layer.lineWidth = lineWidth;
    layer.colorAlpha = colorAlpha;
    layer.opacity = opacity;
    return layer;
}

OverlayMarkLayer disc(double diameter, double colorAlpha, double opacity)
{
    OverlayMarkLayer layer;
    layer.shape = OverlayMarkLayer::Shape::disc;
    layer.diameter = diameter;
    layer.colorAlpha = colorAlpha;
    layer.opacity = opacity;
    return layer;
}

bool windowUsable(double window)
{
    return window > 0;
} // false for NaN too

} // namespace

// --- Click marks ------------------------------------------------------------------------

double clickRingEase(double progress)
{
    // The clamp keeps the base of the power within 0 to 1; a negative base with the exponent 2.4
    // would give NaN. Halfway through, the ease is already about 0.81.
    return 1 - std::pow(1 - clampedProgress(progress), 2.4);
}

BounceMotion bounceMotion(double p)
{
    if (p < 0.25) {
        const double rise = 1 - 4 * p;
        return { 1 + 0.5 * (1 - rise * rise), 1 };
    }
    if (p < 0.5) {
        const double fall = 1 - 4 * (p - 0.25);
        return { 1.5 - 0.5 * (1 - fall * fall), 1 };
    }
    // The fade starts only after the hop: 1 at 0.5, 0.5 at 0.75, and held at 0 past the end.
    return { 1, std::max(0.0, 1 - 2 * (p - 0.5)) };
}

QList<OverlayMarkLayer> clickRingLayers(CursorClickAnimationStyle style, double p)
{
    // Sizes mostly follow the clamped ease, while opacities follow the raw progress and therefore
    // need their own floor at 0.
    const double e = clickRingEase(p);
    switch (style) {
    case CursorClickAnimationStyle::ripple:
    case CursorClickAnimationStyle::brush: {
        // The outer ring grows from 28 to 104 while its line thins from 4.5 to 0.4. Its opacity
        // reaches 0 at a progress of about 0.77, before the window ends.
        OverlayMarkLayer outer = ring(28 + 76 * e, std::max(4.5 * (1 - p), 0.4), 1, std::max(0.0, 0.85 - 1.1 * p));
        outer.blurRadius = 0.5;
        const OverlayMarkLayer inner
            = ring(22 + 14 * e, std::max(3 * (1 - 0.4 * p), 0.6), 1, std::max(0.0, 1 - 0.85 * p));
        // The dot shrinks from 9 to 3.5 and is gone at 0.625, leaving the rings to finish.
        OverlayMarkLayer dot = disc(9 - 5.5 * e, 1, std::max(0.0, 1 - 1.6 * p));
        dot.shadowAlpha = 0.55;
        dot.shadowRadius = 6;
        return { outer, inner, dot };
    }
    case CursorClickAnimationStyle::pulse: {
        OverlayMarkLayer halo = disc(38 + 20 * e, std::max(0.0, 0.24 * (1 - p)), 1);
        halo.blurRadius = 4;
        // The halo and ring fade through the alpha of their colour, the dot through its layer
        // opacity.
        const OverlayMarkLayer pulseRing
            = ring(26 + 18 * e, std::max(4 - 2 * p, 1.0), std::max(0.0, 0.88 - 0.92 * p), 1);
        const OverlayMarkLayer dot = disc(std::max(10 - 4 * p, 4.0), 1, std::max(0.0, 1 - 1.35 * p));
        return { halo, pulseRing, dot };
    }
    case CursorClickAnimationStyle::bounce: {
        const BounceMotion motion = bounceMotion(p);
        // The halo keeps its size; only the dot takes the bounce scale, swelling from 18 to 27.
        OverlayMarkLayer halo = disc(42, 0.22 * motion.fade, 1);
        halo.blurRadius = 6;
        OverlayMarkLayer dot = disc(18, 1, motion.fade);
        dot.shadowAlpha = 0.55;
        dot.shadowRadius = 6;
        dot.scale = motion.scale;
        return { halo, dot };
    }
    case CursorClickAnimationStyle::none:
        break;
    }
    return {};
}

bool clickAnnotationVisible(const ClickAnnotation &annotation, double currentTime, double visibleWindow)
{
    return annotation.enabled && windowUsable(visibleWindow) && annotation.time <= currentTime
        && currentTime <= annotation.time + visibleWindow;
}

// Looks at styles only, not at whether an annotation is enabled or due, so true does not promise a
// mark. One annotation with its own style is enough to switch on an overlay set to none.
bool clickAnnotationsOverlayDraws(const QList<ClickAnnotation> &annotations, CursorClickAnimationStyle overlayStyle)
{
    if (overlayStyle != CursorClickAnimationStyle::none)
        return true;
    return std::any_of(annotations.begin(), annotations.end(), [](const ClickAnnotation &annotation) {
        return annotation.animationStyle && *annotation.animationStyle != CursorClickAnimationStyle::none;
    });
}

QList<ClickMark> clickMarks(const QList<ClickAnnotation> &annotations, double currentTime, double visibleWindow,
    CursorClickAnimationStyle overlayStyle, const std::optional<QRectF> &cropRect)
{
    QList<ClickMark> marks;
    if (!clickAnnotationsOverlayDraws(annotations, overlayStyle))
        return marks;
    for (const ClickAnnotation &annotation : annotations) {
        // Passing this test means the window is greater than 0, which the division below relies
        // on.
        if (!clickAnnotationVisible(annotation, currentTime, visibleWindow))
            continue;
        const std::optional<QPointF> point = mapPointIntoCrop(QPointF(annotation.cx, annotation.cy), cropRect);
        if (!point)
            continue;
        const CursorClickAnimationStyle style = effectiveAnimationStyle(annotation, overlayStyle);
        // The overlay may draw because of one annotation while another still resolves to none, so
        // the style is tested again for each.
        if (style == CursorClickAnimationStyle::none)
            continue;
        // A click at 10 with a window of 1.2 has progress 0.25 at 10.3.
        marks.append({ annotation.id, *point, annotationColor(annotation.color), style,
            (currentTime - annotation.time) / visibleWindow });
    }
    return marks;
}

// --- Gesture marks ----------------------------------------------------------------------

std::optional<double> interactionLingerWindow(CursorInteraction::Kind kind, double visibleWindow)
{
    if (!windowUsable(visibleWindow))
        return std::nullopt;
    switch (kind) {
    case CursorInteraction::Kind::navigationTap:
        return std::min(visibleWindow, kNavigationTapMaxWindow);
    case CursorInteraction::Kind::longPress:
    case CursorInteraction::Kind::swipe:
        return visibleWindow;
    case CursorInteraction::Kind::tap:
    case CursorInteraction::Kind::typing:
        break;
    }
    return std::nullopt;
}

bool cursorInteractionVisible(const CursorInteraction &interaction, double currentTime, double visibleWindow)
{
    // Taps and typing have no linger window, so they are rejected here whatever their times.
    const std::optional<double> linger = interactionLingerWindow(interaction.kind, visibleWindow);
    return linger && interaction.startTime <= currentTime && currentTime <= interaction.endTime + *linger;
}

// The span covers the gesture and its linger. A navigation tap from 2.0 to 2.1 with a window of
// 0.75 lingers 0.28, so the span is 0.38 and the progress at 2.19 is 0.5. An end before the start
// counts as length 0, and the minimum span keeps the divisor positive.
double pressMarkProgress(const CursorInteraction &interaction, double currentTime, double visibleWindow)
{
    const double linger = interactionLingerWindow(interaction.kind, visibleWindow).value_or(0);
    const double span
        = std::max(linger + std::max(0.0, interaction.endTime - interaction.startTime), kPressMarkMinimumSpan);
    return clampedProgress((currentTime - interaction.startTime) / span);
}

QList<OverlayMarkLayer> tapPressLayers(double progress)
{
    const double e = 1 - std::pow(1 - clampedProgress(progress), 2.2);
    OverlayMarkLayer halo = disc(30 + 12 * e, std::max(0.0, 0.2 * (1 - e)), 1);
    halo.blurRadius = 3;
    // The ring grows from 22 to 30, thins from 3 to 2 and ends at an alpha of 0.06, not quite
    // invisible.
    const OverlayMarkLayer tapRing = ring(22 + 8 * e, std::max(3 - e, 1.0), std::max(0.0, 0.84 - 0.78 * e), 1);
    return { halo, tapRing };
}

QList<OverlayMarkLayer> longPressLayers(double p)
{
    // Growth runs ahead of the fade: at 0.5 the ease is 0.75, so the ring is 56.5 wide with an
    // alpha of 0.44.
    const double eased = 1 - std::pow(1 - clampedProgress(p), 2);
    OverlayMarkLayer halo = disc(58 + 18 * eased, std::max(0.0, 0.16 * (1 - p)), 1);
    halo.blurRadius = 5;
    const OverlayMarkLayer pressRing = ring(34 + 30 * eased, 4, std::max(0.0, 0.72 - 0.56 * p), 1);
    const OverlayMarkLayer dot = disc(10, std::max(0.0, 0.9 - 0.8 * p), 1);
    return { halo, pressRing, dot };
}

// At most one branch applies, and exactly at the end both values stay 1. For a swipe from 1.0 to
// 1.4 with a window of 0.75, a quarter is drawn at 1.1, and at 1.7 the whole stroke shows with a
// fade of 0.6.
SwipeBrushProgress swipeBrushProgress(const CursorInteraction &interaction, double currentTime, double visibleWindow)
{
    SwipeBrushProgress progress;
    if (interaction.endTime > currentTime) {
        progress.drawnFraction = clampedProgress(
            (currentTime - interaction.startTime) / std::max(interaction.endTime - interaction.startTime, 0.001));
    }
    if (interaction.endTime < currentTime) {
        // The window is checked by the visibility rule before a stroke is drawn.
        progress.fade = windowUsable(visibleWindow)
            ? std::max(0.0, 1 - (currentTime - interaction.endTime) / visibleWindow)
            : 0.0;
    }
    return progress;
}

QList<InteractionMark> interactionMarks(const QList<CursorInteraction> &interactions, double currentTime,
    CursorClickAnimationStyle style, double visibleWindow, const std::optional<QRectF> &cropRect)
{
    QList<InteractionMark> marks;
    if (style == CursorClickAnimationStyle::none)
        return marks;
    for (const CursorInteraction &interaction : interactions) {
        if (!cursorInteractionVisible(interaction, currentTime, visibleWindow))
            continue;
        const std::optional<QPointF> start
            = mapPointIntoCrop(QPointF(interaction.startX, interaction.startY), cropRect);
        if (!start)
            continue;
        InteractionMark mark;
        mark.id = interaction.id;
        mark.kind = interaction.kind;
        mark.start = *start;
        // Press marks keep this end; only a swipe replaces it.
        mark.end = *start;
        if (interaction.kind == CursorInteraction::Kind::swipe) {
            // A swipe that ends outside the crop is dropped whole, not cut at the edge.
            const std::optional<QPointF> end = mapPointIntoCrop(QPointF(interaction.endX, interaction.endY), cropRect);
            if (!end)
                continue;
            mark.end = *end;
            mark.swipe = swipeBrushProgress(interaction, currentTime, visibleWindow);
        } else {
            mark.progress = pressMarkProgress(interaction, currentTime, visibleWindow);
        }
        marks.append(mark);
    }
    return marks;
}

QColor interactionMarkColor()
{
    return annotationColor(AnnotationColor::accent);
}

} // namespace ombrix::model
