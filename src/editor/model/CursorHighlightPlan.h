#pragma once

#include "model/CursorRingStyle.h"
#include "model/CursorStyleOverride.h"
#include "model/CursorVisualStyle.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

namespace ombrix::editor {

// What the preview's pointer overlay draws at one timeline time, worked out from the
// editor state alone (its time map, pointer track, crop, the look in force and its
// switches). Points are fractions of the overlay, which covers exactly the (cropped)
// picture. Made on the GUI thread, like the state it reads; the value itself may go
// anywhere.
struct CursorHighlightPlan {
    // A faded, shrunken copy of the ring or icon look where the pointer was a moment
    // earlier; copies are listed in drawing order.
    struct TrailCopy {
        QPointF point;
        double scale = 1;
        double opacity = 0;

        friend bool operator==(const TrailCopy &, const TrailCopy &) = default;
    };

    model::CursorVisualStyle look = model::CursorVisualStyle::pointer; // never touch
    // False when the highlight is switched off and only the pointer mark under the
    // ring shows (a take whose pixels carry no pointer never loses it).
    bool drawsLook = true;
    QString iconSymbol; // an accepted symbol ("sparkle" stands in for any other)
    model::CursorRingStyle ring;
    QPointF point; // where the main look is centred (the arrow's tip)
    // The pointer mark (the gesture symbol when there is one, else the arrow) is drawn
    // for the pointer looks, and beneath the ring when the take draws its own pointer.
    bool drawsPointerMark = false;
    std::optional<QString> interactionSymbol; // "hand.draw.fill", "character.cursor.ibeam"
    QList<TrailCopy> trail; // ring and icon looks only

    bool drawsRing() const { return drawsLook && look == model::CursorVisualStyle::ring; }
    bool drawsIconDisc() const { return drawsLook && look == model::CursorVisualStyle::icon; }
    // The pointer mark is the take's own stand-in pointer beneath a ring.
    bool pointerMarkUnderRing() const { return drawsPointerMark && look == model::CursorVisualStyle::ring; }

    friend bool operator==(const CursorHighlightPlan &, const CursorHighlightPlan &) = default;
};

// What a plan is made from: the editor state for the preview, the render snapshot
// for exports. Times are timeline times.
class CursorHighlightSource {
public:
    virtual ~CursorHighlightSource() = default;
    virtual bool showCursorRing() const = 0;
    virtual bool drawsSyntheticCursor() const = 0;
    // The pointer at t as fractions of the (cropped) picture, or nothing.
    virtual std::optional<QPointF> point(double t) const = 0;
    virtual model::CursorLook look(double t) const = 0;
    virtual std::optional<QString> interactionSymbol(double t) const = 0;
    virtual double motionBlurAmount(double t) const = 0;
};

// The plan at a timeline time, or nothing to draw: the time in no clip, no pointer
// position (no track), the pointer outside a non-empty crop, the touch look, or the
// highlight switched off (showCursorRing gates every look) unless the take draws its
// own pointer under a ring, which then stays alone.
std::optional<CursorHighlightPlan> cursorHighlightPlan(const CursorHighlightSource &source, double timelineTime);

} // namespace ombrix::editor
