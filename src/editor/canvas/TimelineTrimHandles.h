#pragma once

#include "editor/canvas/TimelineBlockPainter.h"
#include "editor/canvas/TimelineLaneItem.h"

#include <functional>
#include <optional>

namespace ombrix::editor {

// The two handles at the ends of the kept range: a 14-point hit area each and a
// 6-point grip that begins at the range's end unless held at an edge of the content.
//
// Dragging a handle moves that end of the kept range: the first change records one
// undo step and clears the selection, every change writes trimStart or trimEnd and
// reports the new time as a scrub time, and the end reports the last time once more.
// The ends stay 0.5 s apart; the start never goes below 0, the end never past 1.3
// times the take's content (room for dropping media past its end).
class TimelineTrimHandles final : public TimelineLaneItem {
public:
    static constexpr double hitWidth = TimelineGeometry::edgeInset + 6;
    static constexpr double gripWidth = 6;
    static constexpr double minimumKeptLength = 0.5;
    static constexpr double endReach = 1.3;

    enum class Kind { start, end };
    struct Anchor {
        Kind kind = Kind::start;
        double originalValue = 0;
        friend bool operator==(const Anchor &, const Anchor &) = default;
    };

    // What a drag reports: that it began (at its first change), the playhead's live
    // time while it runs (none at the end), each trim time for the preview to show, and
    // that it ended (after the last time), so that whatever shows the dragged time lets
    // go of it as after a scrub.
    struct Reports {
        std::function<void(std::optional<double>)> liveTime;
        std::function<void(double)> scrubbed;
        std::function<void()> began;
        std::function<void()> ended;
    };
    void setReports(Reports reports) { m_reports = std::move(reports); }

    // The new value of the dragged end, `delta` seconds from where it began.
    static double draggedValue(
        const Anchor &anchor, double delta, double trimStart, double trimEnd, double contentExtent);
    // The latest end of the take's content: its timeline, its media, its overlays and
    // its voice clips.
    static double contentExtent(const EditorState &state);
    // The handle at a lane point (the end's lies above the start's), if any.
    static std::optional<Kind> handleAt(const TimelineLaneContext &context, QPointF point);

    static QRectF startHitArea(const TimelineLaneContext &context);
    static QRectF endHitArea(const TimelineLaneContext &context);
    static QRectF startGrip(const TimelineLaneContext &context);
    static QRectF endGrip(const TimelineLaneContext &context);

    void paint(QPainter &painter, const TimelineLaneContext &context) override;
    bool hitTest(const TimelineLaneContext &context, QPointF point) const override;
    void pressed(const TimelineLaneContext &context, QPointF point) override;
    void moved(const TimelineLaneContext &context, QPointF point) override;
    void released(const TimelineLaneContext &context, QPointF point) override;
    void cancelled(const TimelineLaneContext &context) override;

    const std::optional<Anchor> &anchor() const { return m_anchor; }

private:
    void drag(const TimelineLaneContext &context, double translation);
    void endDrag();

    TimelineBlockPainter m_blocks;
    Reports m_reports;
    std::optional<Kind> m_pressedKind;
    double m_pressX = 0;
    std::optional<Anchor> m_anchor;
    std::optional<double> m_pendingScrubTime;
};

} // namespace ombrix::editor
