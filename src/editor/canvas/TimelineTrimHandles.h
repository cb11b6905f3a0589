#pragma once

#include "editor/canvas/TimelineBlockPainter.h"
#include "editor/canvas/TimelineLaneItem.h"

namespace ombrix::editor {

// The two handles at the ends of the kept range: a 14-point hit area each and a
// 6-point grip that begins at the range's end unless held at an edge of the content.
class TimelineTrimHandles final : public TimelineLaneItem {
public:
    static constexpr double hitWidth = TimelineGeometry::edgeInset + 6;
    static constexpr double gripWidth = 6;

    static QRectF startHitArea(const TimelineLaneContext &context);
    static QRectF endHitArea(const TimelineLaneContext &context);
    static QRectF startGrip(const TimelineLaneContext &context);
    static QRectF endGrip(const TimelineLaneContext &context);

    void paint(QPainter &painter, const TimelineLaneContext &context) override;

private:
    TimelineBlockPainter m_blocks;
};

} // namespace ombrix::editor
