#pragma once

#include <QRectF>

class QPainter;

namespace ombrix::app {

// The rounded cards the main window's columns sit on: the window frame behind the
// library sidebar and the detail-panel surface behind the recording pane. Both are a
// card in the sheet background (paneBackground) inset `padding` from the column, with
// a soft black shadow (6 %, radius 8, y 2) below it; the content goes inside the card.
namespace KovaPanelSurface {

inline constexpr qreal kShadowOpacity = 0.06;
inline constexpr qreal kShadowRadius = 8;
inline constexpr qreal kShadowOffsetY = 2;

// The card inside `column`.
QRectF cardRect(const QRectF &column, qreal padding);
// The shadow and the card.
void paintCard(QPainter &painter, const QRectF &column, qreal cornerRadius, qreal padding);
// kovaWindowFrame: the card behind a column's content.
inline void paintWindowFrame(QPainter &painter, const QRectF &column, qreal cornerRadius, qreal padding)
{
    paintCard(painter, column, cornerRadius, padding);
}
// detailPanelSurface: the same card behind the detail pane's content.
inline void paintDetailPanelSurface(QPainter &painter, const QRectF &column, qreal cornerRadius, qreal padding)
{
    paintCard(painter, column, cornerRadius, padding);
}

} // namespace KovaPanelSurface

} // namespace ombrix::app
