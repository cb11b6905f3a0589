#pragma once

#include "editor/canvas/TimelineLaneItem.h"

#include <QFont>
#include <QPixmap>
#include <QStaticText>

#include <optional>

namespace ombrix::editor {

// A symbol picture kept for its tint and pixel ratio, remade only when either changes.
class TimelineSymbol {
public:
    TimelineSymbol(const QString &name, QSize size)
        : m_name(name)
        , m_size(size)
    {
    }
    const QPixmap &pixmap(const QColor &tint, double devicePixelRatio);
    QSize size() const { return m_size; }

private:
    QString m_name;
    QSize m_size;
    QRgb m_tint = 0;
    double m_ratio = 0;
    QPixmap m_pixmap;
};

// The rounded track under the lanes and the tint over the kept range.
class TimelineTrackLayer final : public TimelineLaneItem {
public:
    void paint(QPainter &painter, const TimelineLaneContext &context) override;
};

// The darkening before and after the kept range.
class TimelineDimmingLayer final : public TimelineLaneItem {
public:
    void paint(QPainter &painter, const TimelineLaneContext &context) override;
};

// The dashed zone past the media's end where the kept range reaches beyond it, which
// media can be dropped into. `blend` runs from 0 (idle) to 1 (a drop is hovering).
class TimelineDropZoneLayer final : public TimelineLaneItem {
public:
    TimelineDropZoneLayer();
    void setBlend(double blend) { m_blend = blend; }
    double blend() const { return m_blend; }
    // The dashed box and the label's centre, when the zone shows.
    struct Zone {
        QRectF box;
        double width = 0; // of the zone itself, before the box's margins
        QPointF labelCentre;
        bool hasLabel = false;
    };
    static std::optional<Zone> zone(const TimelineLaneContext &context);

    void paint(QPainter &painter, const TimelineLaneContext &context) override;

private:
    double m_blend = 0;
    QStaticText m_label;
    QFont m_font;
    TimelineSymbol m_idleSymbol;
    TimelineSymbol m_hoverSymbol;
};

// The red line at the playhead: the live scrub time while scrubbing, else the take's
// current time.
class TimelinePlayheadLayer final : public TimelineLaneItem {
public:
    void setLiveTime(std::optional<double> time) { m_liveTime = time; }
    const std::optional<double> &liveTime() const { return m_liveTime; }
    // The playhead's centre in content x: on the device pixel grid, at least 1 point
    // inside each end of the content.
    static double position(const TimelineLaneContext &context, double time);
    double time(const TimelineLaneContext &context) const;
    void paint(QPainter &painter, const TimelineLaneContext &context) override;

private:
    std::optional<double> m_liveTime;
};

} // namespace ombrix::editor
