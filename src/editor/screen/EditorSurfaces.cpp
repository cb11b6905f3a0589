#include "editor/screen/EditorSurfaces.h"

#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QApplication>
#include <QFontDatabase>

#include <QPainter>
#include <QPainterPath>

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

void drawEditorSymbol(
    QPainter &painter, const QString &name, int size, const QColor &tint, const QPointF &centre, qreal devicePixelRatio)
{
    const QPixmap pixmap = app::SymbolImage::pixmap(name, QSize(size, size), tint, devicePixelRatio);
    painter.drawPixmap(QPointF(centre.x() - size / 2.0, centre.y() - size / 2.0), pixmap);
}

} // namespace ombrix::editor
