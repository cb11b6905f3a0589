#pragma once

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

// The geometry of the pointer drawn over the editor preview: the arrow outline and
// where it sits so that its tip lands on the pointer, the highlight ring and its
// halo, the icon disc, the gesture symbol and the fading trail copies. Sizes are in
// points of the view that draws them (they do not follow the canvas zoom). Pure
// values; safe on any thread.
namespace ombrix::model {

// --- Arrow --------------------------------------------------------------------------------

// The side of the square frame the drawn arrow fills.
inline constexpr double kCursorArrowSize = 34;
// The arrow's tip, as fractions of its frame from the top-left corner.
inline constexpr double kCursorArrowTipX = 0.18;
inline constexpr double kCursorArrowTipY = 0.06;
// How far the frame's centre sits right of and below the pointer, as fractions of
// the frame's side; it puts the tip exactly on the pointer.
inline constexpr double kCursorArrowCentreOffsetX = 0.32;
inline constexpr double kCursorArrowCentreOffsetY = 0.44;

// The arrow outline filling `rect`: from the tip down the left edge, in to the notch,
// along the tail with its rounded end, back to the notch and out to the right wing.
QPainterPath cursorPointerShape(const QRectF &rect);

// The drawn arrow placed on a pointer position: a black fill over a white outline
// stroke, a thin dark stroke over the fill, and a soft drop shadow beneath it all.
struct CursorArrowGeometry {
    QRectF frame; // the n x n square the outline fills
    QPointF tip; // where the outline's tip lies (the pointer position)
    double fillAlpha = 0.96; // black
    double outlineWidth = 0; // white stroke behind the fill: max(0.12 n, 2.2)
    double outlineAlpha = 0.96;
    double innerStrokeWidth = 0; // black stroke over the fill: max(0.035 n, 0.8)
    double innerStrokeAlpha = 0.7;
    double shadowAlpha = 0.22; // black
    double shadowRadius = 3;
    QPointF shadowOffset { 0, 1 };

    friend bool operator==(const CursorArrowGeometry &, const CursorArrowGeometry &) = default;
};
CursorArrowGeometry cursorArrowGeometry(const QPointF &pointer, double size = kCursorArrowSize);

// Both arrow strokes use butt ends and mitre joins with a mitre limit of 10 times the
// line width (measured across the join).
inline constexpr double kCursorStrokeMiterLimit = 10;

// --- Ring ---------------------------------------------------------------------------------

// The highlight ring of diameter d: a blurred halo outline around a sharp ring whose
// border lies inside its diameter, the two composited together before they are drawn.
struct CursorRingGeometry {
    double haloDiameter = 0; // 1.35 d: the outline is stroked centred on this circle
    double haloLineWidth = 0; // max(0.32 d, 6)
    double haloAlpha = 0.28; // ring colour x
    double haloBlurRadius = 7;
    double ringDiameter = 0; // d: the border is drawn inside it
    double ringLineWidth = 2;
    double ringAlpha = 0.9;
    double ringShadowAlpha = 0.45; // ring colour x, no offset
    double ringShadowRadius = 4;

    friend bool operator==(const CursorRingGeometry &, const CursorRingGeometry &) = default;
};
CursorRingGeometry cursorRingGeometry(double diameter);

// --- Icon disc and gesture symbol ---------------------------------------------------------

// The icon look: a symbol on a filled disc in the ring colour with a white hairline.
inline constexpr double kCursorIconDiscDiameter = 34;
inline constexpr double kCursorIconSymbolSize = 19; // white
inline constexpr double kCursorIconDiscAlpha = 0.92; // ring colour x
inline constexpr double kCursorIconOutlineAlpha = 0.58; // white
inline constexpr double kCursorIconOutlineWidth = 1;
inline constexpr double kCursorIconShadowAlpha = 0.22; // black
inline constexpr double kCursorIconShadowRadius = 5;
inline constexpr QPointF kCursorIconShadowOffset { 0, 2 };

// The symbol that stands in for the arrow during a long press, swipe or typing.
inline constexpr double kCursorInteractionSymbolSize = 26; // white
inline constexpr double kCursorInteractionShadowAlpha = 0.45; // black
inline constexpr double kCursorInteractionShadowRadius = 4;
inline constexpr QPointF kCursorInteractionShadowOffset { 0, 2 };

// --- Trail --------------------------------------------------------------------------------

// One faded copy of the ring or icon look behind a fast-moving pointer.
struct CursorTrailCopy {
    int index = 1; // 1, 2, 3
    double timeOffset = 0; // how far back it looks: index / 60 s
    double scale = 1; // about its centre: 0.88 - 0.06 index
    double opacity = 0; // (1 - index / 5) x strength x 0.35

    friend bool operator==(const CursorTrailCopy &, const CursorTrailCopy &) = default;
};
inline constexpr int kCursorTrailCopies = 3;
// The three copies for a trail strength, oldest last (drawn in this order, a later
// copy over an earlier one); none when the strength is 0 or less or not a number.
QList<CursorTrailCopy> cursorTrailCopies(double strength);

} // namespace ombrix::model
