#pragma once

#include "editor/canvas/TimelineBlockPainter.h"
#include "editor/canvas/TimelineLaneItem.h"
#include "editor/canvas/TimelineSpanIndex.h"

#include <QHash>

#include <vector>

namespace ombrix::editor {

// The timeline's rows under the zoom lane: one row per overlay lane (the highest lane
// number on top), the screen-clip lane and, when the take has voice clips, the audio
// lane. Drawn as one item of the timeline's lane layer inside its frame, on the
// timeline's time axis. Each clip is a plain block of its lane's colour for now; the
// rows' pictures, waveforms and gestures build on it.
class ClipStripView final : public TimelineLaneItem {
public:
    // Rows and their tops inside the strip's frame.
    struct Rows {
        int overlayRows = 0;
        double overlayBand = 0; // height of all overlay rows
        double screenTop = 0;
        double audioTop = 0;
        double height = 0;
    };
    static Rows rows(const TimelineLaneContext &context);

    // The row of an overlay lane number (0 = the top row).
    int overlayRow(int lane) const { return m_overlayRows.value(lane, 0); }
    // Where the take's screen clip `index` starts on the timeline.
    double screenClipStart(int index) const
    {
        return index >= 0 && size_t(index) < m_screenStarts.size() ? m_screenStarts[size_t(index)] : 0;
    }

    void stateChanged(const TimelineLaneContext &context) override;
    void paint(QPainter &painter, const TimelineLaneContext &context) override;

private:
    QHash<int, int> m_overlayRows;
    std::vector<double> m_screenStarts;
    TimelineSpanIndex m_overlays;
    TimelineSpanIndex m_screenClips;
    TimelineSpanIndex m_voiceClips;
    TimelineBlockPainter m_blocks;
};

} // namespace ombrix::editor
