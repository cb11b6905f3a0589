#pragma once

#include "services/ui/KovaGlassSurface.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;
class QWidget;

namespace ombrix::editor {

// The tinted chip surface the editor's chip-like controls share (toolbar buttons,
// menu labels, tray and inspector buttons, the preview's action chips): a rounded
// rectangle behind the content filled with the tint at 8 % when active or the raised
// fill when not, and the same shape stroked 1 point wide, in the tint at 30 % when
// active or the hairline at 50 % when not. The tint defaults to the recording red.
// Colours follow the current appearance; repaint on the theme's appearance notifier.
void paintTintedCardSurface(QPainter &painter, const QRectF &rect, bool isActive,
    const std::optional<QColor> &tint = std::nullopt, qreal cornerRadius = 8);

// A widget's glass surface (the theme's, with its shadow) drawn once into a picture of
// the widget's size and copied at each paint: the shadow's stacked antialiased rings
// cost the raster engine far more than the copy, and a widget over changing content
// repaints often. Drawn again when the size, the shape or the appearance changes.
class GlassSurfacePicture {
public:
    void paint(QPainter &painter, const QWidget &widget, const QRectF &rect, const app::KovaGlassSurface::Style &style);

private:
    struct Look {
        QSize size;
        qreal ratio = 1;
        QRectF rect;
        qreal corner = 0;
        qreal strokeOpacity = 0;
        bool shadow = false;
        QRgb fill = 0;
        QRgb border = 0;
        bool operator==(const Look &) const = default;
    };
    Look m_look;
    QPixmap m_picture;
};

// The application's font at a pixel size and weight, and the system's fixed font.
QFont editorFont(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont editorMonospacedFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// A named symbol `size` pixels square, tinted, centred on `centre`.
void drawEditorSymbol(QPainter &painter, const QString &name, int size, const QColor &tint, const QPointF &centre,
    qreal devicePixelRatio);

} // namespace ombrix::editor
