#pragma once

#include "editor/canvas/TimelineLaneLayers.h"
#include "editor/canvas/TimelineSpanIndex.h"

#include <QUuid>

namespace ombrix::editor {

// The thin red markers of the take's muted ranges along the top of the lane stack: a
// click selects one, its menu deletes it, its tooltip names its times.
class TimelineMuteMarkers final : public TimelineLaneItem {
public:
    TimelineMuteMarkers();

    // The marker of mute region `index`, in lane coordinates.
    static QRectF markerRect(const TimelineLaneContext &context, int index);
    // The tooltip of a muted range: "Muted from 1.5s to 3.0s".
    static QString toolTipText(double start, double end);

    void stateChanged(const TimelineLaneContext &context) override;
    void paint(QPainter &painter, const TimelineLaneContext &context) override;
    bool hitTest(const TimelineLaneContext &context, QPointF point) const override;
    void pressed(const TimelineLaneContext &context, QPointF point) override;
    void released(const TimelineLaneContext &context, QPointF point) override;
    QString toolTip(const TimelineLaneContext &context, QPointF point) const override;
    bool contextMenu(
        const TimelineLaneContext &context, QPointF point, QPoint globalPosition, QWidget *parent) override;

private:
    // The topmost marker at the point (later regions lie above earlier ones), or -1.
    int markerAt(const TimelineLaneContext &context, QPointF point) const;

    TimelineSpanIndex m_index;
    TimelineSymbol m_symbol;
    int m_pressed = -1;
    QPointF m_pressPoint;
};

} // namespace ombrix::editor
