/*
 * Paints the editor's shared surfaces, fonts and symbols, and works out where popovers open. The
 * drawing functions take their colours from the theme at the time of the call, so they keep
 * nothing between paints; GlassSurfacePicture alone holds state, a cached pixmap with the values
 * it was drawn from. The popover arithmetic works on plain rectangles, and the widget overload
 * only gathers those rectangles in screen coordinates.
 */
#include "editor/screen/EditorSurfaces.h"

#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QApplication>
#include <QFontDatabase>

#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ombrix::editor {

void paintTintedCardSurface(
    QPainter &painter, const QRectF &rect, bool isActive, const std::optional<QColor> &tint, qreal cornerRadius)
{
    using app::KovaTheme::Color;
    const QColor base = tint.value_or(app::KovaTheme::color(Color::solidRed));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is centred on the outline, as the fill's edge.
    const QRectF shape = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    painter.fillPath(path, isActive ? app::withOpacity(base, 0.08) : app::KovaTheme::color(Color::glassFill));
    QPen pen(isActive ? app::withOpacity(base, 0.30) : app::withOpacity(app::KovaTheme::color(Color::border), 0.5));
    pen.setWidthF(1);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

QFont editorFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont editorMonospacedFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void GlassSurfacePicture::paint(
    QPainter &painter, const QWidget &widget, const QRectF &rect, const app::KovaGlassSurface::Style &style)
{
    using app::KovaTheme::Color;
    // Everything the picture depends on goes into this key, the two theme colours included, so an
    // appearance change redraws it without any signal.
    const qreal ratio = widget.devicePixelRatioF();
    const Look look { widget.size(), ratio, rect, style.corner, style.strokeOpacity, style.shadow,
        app::KovaTheme::color(Color::glassFill).rgba(), app::KovaTheme::color(Color::border).rgba() };
    if (m_picture.isNull() || !(look == m_look)) {
        m_look = look;
        // The pixmap is sized in device pixels: a 200 by 40 widget at ratio 1.5 gets 300 by 60.
        // Setting the ratio on it lets the painter below go on using widget coordinates.
        m_picture = QPixmap((QSizeF(look.size) * ratio).toSize());
        m_picture.setDevicePixelRatio(ratio);
        m_picture.fill(Qt::transparent);
        QPainter picture(&m_picture);
        picture.setRenderHint(QPainter::Antialiasing);
        app::KovaGlassSurface::paint(picture, rect, style);
    }
    // Copied to the widget's origin, not to the rectangle's, because the rectangle's offset is
    // already drawn into the picture.
    painter.drawPixmap(QPointF(0, 0), m_picture);
}

void drawEditorSymbol(
    QPainter &painter, const QString &name, int size, const QColor &tint, const QPointF &centre, qreal devicePixelRatio)
{
    const QPixmap pixmap = app::SymbolImage::pixmap(name, QSize(size, size), tint, devicePixelRatio);
    // Dividing by 2.0 keeps the half pixel of odd sizes: 15 pixels centred on 20 start at 12.5.
    painter.drawPixmap(QPointF(centre.x() - size / 2.0, centre.y() - size / 2.0), pixmap);
}

QPoint popoverPosition(const QRect &anchor, const QSize &size, const QRect &available, int gap)
{
    // QRect's bottom is its last row, not one past it. With 1000 rows from 0, an anchor at 900
    // that is 30 high and a gap of 4, there are 999 - 929 - 4 = 66 rows below and 896 above. A
    // popover 200 high then opens above at 696, ending on row 895.
    const int roomBelow = available.bottom() - anchor.bottom() - gap;
    const int roomAbove = anchor.top() - available.top() - gap;
    int y = 0;
    if (size.height() <= roomBelow)
        y = anchor.bottom() + 1 + gap;
    else if (size.height() <= roomAbove)
        y = anchor.top() - gap - size.height();
    else if (roomBelow >= roomAbove)
        y = std::max(available.top(), available.bottom() + 1 - size.height());
    else
        y = available.top();
    int x = std::min(anchor.left(), available.right() + 1 - size.width());
    // Applied after the right-hand limit, so a popover wider than the screen keeps its left edge
    // in view and runs off the right.
    x = std::max(x, available.left());
    return { x, y };
}

QPoint popoverPosition(const QWidget &anchor, const QWidget &popover, int gap)
{
    const QRect shown(anchor.mapToGlobal(QPoint(0, 0)), anchor.size());
    const QScreen *screen = anchor.screen();
    // Without a screen, the area is the anchor's own rectangle stretched far down, so an ordinary
    // popover opens below it at its left edge.
    const QRect available = screen ? screen->availableGeometry() : shown.adjusted(0, 0, 0, 100000);
    return popoverPosition(shown, popover.size(), available, gap);
}

} // namespace ombrix::editor
