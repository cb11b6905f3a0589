#pragma once

#include "editor/canvas/TimelineGeometry.h"

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

namespace ombrix::editor {

class EditorState;

// The timeline's colours by role, resolved for the current appearance.
struct TimelinePalette {
    QColor panel;
    QColor raisedSurface;
    QColor hairline;
    QColor ink;
    QColor muted;
    QColor blue;
    QColor recordingRed;
    QColor primaryText;
    bool dark = false;

    static TimelinePalette current();
};

// What a lane item is drawn and hit-tested with. Coordinates are those of the lane
// layer: x is the timeline's content x ("editorTimeline"), y runs from the top of the
// lane stack. `frame` is the item's own place in it.
struct TimelineLaneContext {
    EditorState *state = nullptr;
    const TimelineGeometry *geometry = nullptr;
    const TimelinePalette *palette = nullptr;
    double devicePixelRatio = 1;
    QRectF frame;
    QRectF exposed; // what is being painted (paint only)

    double laneHeight() const { return geometry->laneHeight(); }
    double x(double t) const { return geometry->x(t); }
    // The times of the exposed stretch, widened by `slack` points on both sides.
    double exposedStart(double slack = 0) const { return geometry->timeAt(exposed.left() - slack); }
    double exposedEnd(double slack = 0) const { return geometry->timeAt(exposed.right() + slack); }
};

// One layer of the timeline's lane stack (the clip strip, the zoom lane, markers,
// handles). The view keeps them in one list in stacking order, paints them bottom to
// top and offers pointer input top to bottom: the first item whose hitTest() takes a
// press gets its moves and release; a press nobody takes scrubs.
//
// Painting draws only what meets context.exposed and neither allocates per item nor
// opens or decodes anything: items build what they draw when the take's lists change
// (stateChanged()).
class TimelineLaneItem {
public:
    virtual ~TimelineLaneItem() = default;

    virtual void paint(QPainter &painter, const TimelineLaneContext &context) = 0;
    // The take's lists or its look changed: rebuild indexes and cached pictures.
    virtual void stateChanged(const TimelineLaneContext &) { }

    virtual bool hitTest(const TimelineLaneContext &, QPointF) const { return false; }
    virtual void pressed(const TimelineLaneContext &, QPointF) { }
    virtual void moved(const TimelineLaneContext &, QPointF) { }
    virtual void released(const TimelineLaneContext &, QPointF) { }
    // The press was taken away (the view lost the pointer): end the gesture.
    virtual void cancelled(const TimelineLaneContext &) { }
    // The tooltip at a point, empty for none.
    virtual QString toolTip(const TimelineLaneContext &, QPointF) const { return {}; }
    // Opens the item's menu for the point and answers true, or false when it has none
    // there. `globalPosition` is where the menu opens, `parent` the widget it belongs to.
    virtual bool contextMenu(
        const TimelineLaneContext &, QPointF /*point*/, QPoint /*globalPosition*/, QWidget * /*parent*/)
    {
        return false;
    }
};

} // namespace ombrix::editor
