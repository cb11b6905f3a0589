#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace ombrix::editor {

// The tinted chip surface the editor's chip-like controls share (toolbar buttons,
// menu labels, tray and inspector buttons, the preview's action chips): a rounded
// rectangle behind the content filled with the tint at 8 % when active or the raised
// fill when not, and the same shape stroked 1 point wide, in the tint at 30 % when
// active or the hairline at 50 % when not. The tint defaults to the recording red.
// Colours follow the current appearance; repaint on the theme's appearance notifier.
void paintTintedCardSurface(QPainter &painter, const QRectF &rect, bool isActive,
    const std::optional<QColor> &tint = std::nullopt, qreal cornerRadius = 8);

// The application's font at a pixel size and weight, and the system's fixed font.
QFont editorFont(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont editorMonospacedFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// A named symbol `size` pixels square, tinted, centred on `centre`.
void drawEditorSymbol(QPainter &painter, const QString &name, int size, const QColor &tint, const QPointF &centre,
    qreal devicePixelRatio);

} // namespace ombrix::editor
