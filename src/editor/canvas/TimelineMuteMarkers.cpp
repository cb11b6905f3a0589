/*
 * Draws a bar for each muted range along the top of the timeline lanes and handles its selection,
 * tooltip and delete menu. stateChanged rebuilds a time-sorted index from the editor state, and
 * both paint and markerAt query it to find the few ranges near a stretch or a point. The index
 * holds positions in the state's list of mute regions, so it has to be rebuilt after that list
 * changes and before the next paint or pointer event. Selection takes two steps: pressed remembers
 * a marker, and released selects it if the pointer has barely moved.
 */
#include "editor/canvas/TimelineMuteMarkers.h"

#include "editor/state/EditorState.h"

#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix::editor {

namespace {

constexpr double kMuteMarkerMinWidth = 2;
constexpr double kMuteMarkerSymbolSize = 8;

} // namespace

TimelineMuteMarkers::TimelineMuteMarkers()
    : m_symbol(QStringLiteral("speaker.slash.fill"), QSize(8, 8))
{
}

QRectF TimelineMuteMarkers::markerRect(const TimelineLaneContext &context, int index)
{
    const model::MuteRegion &region = context.state->muteRegions().at(index);
    const TimelineGeometry &g = *context.geometry;
    const bool selected = context.state->selectedMuteID() == region.id;
    // A region whose end lies before its start counts as empty. On a 1000-point track showing 100
    // s, 1 s is 10 points wide, while 0.1 s would be 1 point and is widened to 2 so that it can
    // still be seen and clicked.
    const double width
        = std::max(std::max(region.end - region.start, 0.0) / g.shownLength * g.trackWidth, kMuteMarkerMinWidth);
    return QRectF(g.x(region.start), -2, width, selected ? 8 : 6);
}

QString TimelineMuteMarkers::toolTipText(double start, double end)
{
    return QCoreApplication::translate("EditorTimelineView", "Muted from %1s to %2s")
        .arg(QString::number(start, 'f', 1), QString::number(end, 'f', 1));
}

void TimelineMuteMarkers::stateChanged(const TimelineLaneContext &context)
{
    m_index.clear();
    const QList<model::MuteRegion> &regions = context.state->muteRegions();
    for (int i = 0; i < regions.size(); ++i)
        m_index.add(regions[i].start, regions[i].end, i);
    m_index.finish();
    // The remembered press is a position in the old list and could now mean another region, so a
    // press in progress is dropped and its release selects nothing.
    m_pressed = -1;
}

void TimelineMuteMarkers::paint(QPainter &painter, const TimelineLaneContext &context)
{
    if (m_index.isEmpty())
        return;
    // A marker widened to the minimum reaches past its span in time, and the selected one's
    // outline reaches past its rectangle, so the query is widened by 4 points.
    const double slack = kMuteMarkerMinWidth + 2;
    const std::optional<QUuid> &selected = context.state->selectedMuteID();
    const QColor red = context.palette->recordingRed;
    QColor faded = red;
    faded.setAlphaF(0.55f);
    const QPixmap &symbol = m_symbol.pixmap(Qt::white, context.devicePixelRatio);
    painter.setRenderHint(QPainter::Antialiasing, false);
    int selectedIndex = -1;
    m_index.forEachMeeting(context.exposedStart(slack), context.exposedEnd(slack), [&](int i) {
        // An empty selection compares unequal to every id, so no separate test for it is needed.
        const bool isSelected = selected == context.state->muteRegions().at(i).id;
        if (isSelected) {
            selectedIndex = i; // drawn last, over its neighbours, with its outline
            return;
        }
        const QRectF rect = markerRect(context, i);
        painter.fillRect(rect, faded);
        // The symbol needs its 3-point inset plus its own 8 points, so a marker narrower than 11
        // points stays plain.
        if (rect.width() >= 3 + kMuteMarkerSymbolSize)
            painter.drawPixmap(QPointF(rect.left() + 3, rect.center().y() - kMuteMarkerSymbolSize / 2), symbol);
    });
    if (selectedIndex < 0)
        return;
    const QRectF rect = markerRect(context, selectedIndex);
    painter.fillRect(rect, red);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (rect.width() >= 3 + kMuteMarkerSymbolSize)
        painter.drawPixmap(QPointF(rect.left() + 3, rect.center().y() - kMuteMarkerSymbolSize / 2), symbol);
}

int TimelineMuteMarkers::markerAt(const TimelineLaneContext &context, QPointF point) const
{
    // A selected marker ends lowest, at -2 + 8 = 6, so a point below 8 can be refused without a
    // search.
    if (m_index.isEmpty() || point.y() > 8)
        return -1;
    const double slack = kMuteMarkerMinWidth + 2;
    const double t0 = context.geometry->timeAt(point.x() - slack);
    const double t1 = context.geometry->timeAt(point.x() + slack);
    int found = -1;
    // Starting below zero lets the region at position 0 win when it is the only one hit.
    qint64 bestRank = -1;
    const std::optional<QUuid> &selected = context.state->selectedMuteID();
    m_index.forEachMeeting(t0, t1, [&](int i) {
        if (!markerRect(context, i).contains(point))
            return;
        // The selected marker is drawn on top of the others, a later one over an earlier.
        const qint64 rank = selected == context.state->muteRegions().at(i).id ? std::numeric_limits<qint64>::max() : i;
        if (rank > bestRank) {
            bestRank = rank;
            found = i;
        }
    });
    return found;
}

bool TimelineMuteMarkers::hitTest(const TimelineLaneContext &context, QPointF point) const
{
    return markerAt(context, point) >= 0;
}

void TimelineMuteMarkers::pressed(const TimelineLaneContext &context, QPointF point)
{
    m_pressed = markerAt(context, point);
    m_pressPoint = point;
}

void TimelineMuteMarkers::released(const TimelineLaneContext &context, QPointF point)
{
    const int index = m_pressed;
    // Cleared before the tests below, so no way out of this method leaves an old press behind.
    m_pressed = -1;
    if (index < 0 || index >= context.state->muteRegions().size())
        return;
    // A move of more than 3 points on either axis is no longer a click: (2, 3) still selects, (4,
    // 0) does not.
    const QPointF travel = point - m_pressPoint;
    if (std::abs(travel.x()) > 3 || std::abs(travel.y()) > 3)
        return;
    context.state->selectMute(context.state->muteRegions().at(index).id);
}

QString TimelineMuteMarkers::toolTip(const TimelineLaneContext &context, QPointF point) const
{
    const int index = markerAt(context, point);
    if (index < 0)
        return {};
    const model::MuteRegion &region = context.state->muteRegions().at(index);
    return toolTipText(region.start, region.end);
}

bool TimelineMuteMarkers::contextMenu(
    const TimelineLaneContext &context, QPointF point, QPoint globalPosition, QWidget *parent)
{
    const int index = markerAt(context, point);
    if (index < 0)
        return false;
    // The id is kept, not the position, because the list may change while the menu is open.
    const QUuid id = context.state->muteRegions().at(index).id;
    QPointer<EditorState> state(context.state);
    auto *menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *remove = menu->addAction(QCoreApplication::translate("EditorTimelineView", "Delete mute"));
    QObject::connect(remove, &QAction::triggered, menu, [state, id] {
        if (!state)
            return;
        // The deletion works on the selection, so this region has to be selected first.
        state->selectMute(id);
        state->deleteSelectedMute();
    });
    // Returns at once with the menu still open, which is why the handler holds its own copies of
    // the id and the guarded pointer.
    menu->popup(globalPosition);
    return true;
}

} // namespace ombrix::editor
