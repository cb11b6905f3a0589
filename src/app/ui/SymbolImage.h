#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace ombrix::app {

// Named symbol images (data/symbols/<name>.svg, drawn in black on transparent),
// rendered at a size and tinted. Renders are cached per name, size, colour and
// device pixel ratio. An unknown name gives a null pixmap.
namespace SymbolImage {

bool exists(const QString &name);
QPixmap pixmap(const QString &name, QSize size, const QColor &tint, qreal devicePixelRatio = 1.0);
QIcon icon(const QString &name, QSize size, const QColor &tint);

} // namespace SymbolImage
} // namespace ombrix::app
