#include "editor/canvas/ClipStripView.h"

#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"

#include <QPainter>

#include <algorithm>
#include <set>

namespace ombrix::editor {

namespace {

constexpr double kStripOverlayMinWidth = 20;
constexpr double kStripScreenMinWidth = 8;
constexpr double kStripAudioMinWidth = 20;

QColor stripTint(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QColor stripPurple(bool dark)
{
    return dark ? QColor::fromRgbF(0.75f, 0.36f, 0.95f) : QColor::fromRgbF(0.69f, 0.32f, 0.87f);
}

} // namespace

ClipStripView::Rows ClipStripView::rows(const TimelineLaneContext &context)
{
    const TimelineLaneStackLayout &layout = context.geometry->lanes;
    Rows rows;
    if (!context.state->videoOverlays().isEmpty()) {
        rows.overlayRows = TimelineLaneStackLayout::overlayLaneCount(*context.state);
        rows.overlayBand = layout.overlayHeight * rows.overlayRows;
    }
    rows.screenTop = rows.overlayBand;
    rows.audioTop = rows.overlayBand + layout.screenHeight;
    rows.height = rows.audioTop + (context.state->voiceClips().isEmpty() ? 0 : layout.audioHeight);
    return rows;
}

void ClipStripView::stateChanged(const TimelineLaneContext &context)
{
    const EditorState &state = *context.state;
    std::set<int> lanes;
    for (const model::VideoOverlayClip &overlay : state.videoOverlays())
        lanes.insert(overlay.lane);
    m_overlayRows.clear();
    int row = 0;
    for (auto it = lanes.rbegin(); it != lanes.rend(); ++it)
        m_overlayRows.insert(*it, row++);

    m_overlays.clear();
    for (int i = 0; i < state.videoOverlays().size(); ++i) {
        const model::VideoOverlayClip &clip = state.videoOverlays()[i];
        m_overlays.add(clip.startTime, clip.startTime + clip.duration, i);
    }
    m_overlays.finish();

    m_screenStarts.resize(size_t(state.clips().size()));
    m_screenClips.clear();
    double cursor = 0;
    for (int i = 0; i < state.clips().size(); ++i) {
        const model::Clip &clip = state.clips()[i];
        const double length = std::max(clip.sourceEnd - clip.sourceStart, 0.0);
        const double start = cursor + clip.headOffset;
        m_screenStarts[size_t(i)] = start;
        m_screenClips.add(start, start + length, i);
        cursor = start + length;
    }
    m_screenClips.finish();

    m_voiceClips.clear();
    for (int i = 0; i < state.voiceClips().size(); ++i) {
        const model::AudioClip &clip = state.voiceClips()[i];
        m_voiceClips.add(clip.startTime, clip.startTime + clip.duration, i);
    }
    m_voiceClips.finish();
}

void ClipStripView::paint(QPainter &painter, const TimelineLaneContext &context)
{
    const QRectF frame = context.frame;
    if (frame.height() <= 0 || !frame.intersects(context.exposed))
        return;
    const EditorState &state = *context.state;
    const TimelineGeometry &g = *context.geometry;
    const TimelineLaneStackLayout &layout = g.lanes;
    const Rows r = rows(context);
    const TimelinePalette &palette = *context.palette;
    const double left = context.exposed.left();
    const double width = context.exposed.width();
    const QColor purple = stripPurple(palette.dark);
    const QColor teal = app::KovaTheme::resolve(
        app::KovaTheme::Color::green, palette.dark ? app::Appearance::Dark : app::Appearance::Light);

    // Lane backgrounds.
    for (int row = 0; row < r.overlayRows; ++row)
        painter.fillRect(QRectF(left, frame.top() + row * layout.overlayHeight, width, layout.overlayHeight),
            stripTint(purple, 0.07));
    painter.fillRect(QRectF(left, frame.top() + r.screenTop, width, layout.screenHeight), stripTint(teal, 0.07));
    if (!state.voiceClips().isEmpty())
        painter.fillRect(
            QRectF(left, frame.top() + r.audioTop, width, layout.audioHeight), stripTint(palette.blue, 0.07));

    const double from = context.exposedStart(kStripOverlayMinWidth + 2);
    const double to = context.exposedEnd(2);
    const double perSecond = g.trackWidth / g.shownLength;
    const auto block = [&](double start, double length, double minWidth, double top, double height,
                           const QColor &color) {
        const double x = std::max(g.x(start), TimelineGeometry::edgeInset);
        const QRectF rect(x, top + 2, std::max(length * perSecond, minWidth), std::max(height - 4, 1.0));
        if (!rect.intersects(context.exposed))
            return;
        m_blocks.draw(painter, rect, stripTint(color, 0.28), stripTint(color, 0.75), 1, 5, context.devicePixelRatio);
    };
    m_overlays.forEachMeeting(from, to, [&](int i) {
        const model::VideoOverlayClip &clip = state.videoOverlays()[i];
        const double top = frame.top() + overlayRow(clip.lane) * layout.overlayHeight;
        block(clip.startTime, clip.duration, kStripOverlayMinWidth, top, layout.overlayHeight, purple);
    });
    m_screenClips.forEachMeeting(from, to, [&](int i) {
        const model::Clip &clip = state.clips()[i];
        block(screenClipStart(i), std::max(clip.sourceEnd - clip.sourceStart, 0.0), kStripScreenMinWidth,
            frame.top() + r.screenTop, layout.screenHeight, teal);
    });
    if (!state.voiceClips().isEmpty()) {
        m_voiceClips.forEachMeeting(from, to, [&](int i) {
            const model::AudioClip &clip = state.voiceClips()[i];
            block(clip.startTime, clip.duration, kStripAudioMinWidth, frame.top() + r.audioTop, layout.audioHeight,
                palette.blue);
        });
    }
}

} // namespace ombrix::editor
