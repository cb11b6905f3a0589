#pragma once

#include "services/ui/KovaGlassSurface.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QRect>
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

// Where a popover of `size` opens by its anchor (`anchor` and `available` in screen
// coordinates, `available` the usable part of the anchor's screen): below the anchor,
// `gap` apart, when it fits there; else above it when it fits there; else on the side
// with more room, moved up or down to stay on the screen. Its leading edge is the
// anchor's, moved left when it would run off the right.
QPoint popoverPosition(const QRect &anchor, const QSize &size, const QRect &available, int gap);
// The same for a popover of `popover`'s size by the widget `anchor`, on the anchor's screen.
QPoint popoverPosition(const QWidget &anchor, const QWidget &popover, int gap);

} // namespace ombrix::editor
