#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace ombrix::app {

// Named symbol images as pixmaps and icons for widgets: the engine's
// render::SymbolPicture, kept in the pixmap cache. An unknown name gives a null
// pixmap. GUI thread only.
namespace SymbolImage {

bool exists(const QString &name);
QPixmap pixmap(const QString &name, QSize size, const QColor &tint, qreal devicePixelRatio = 1.0);
QIcon icon(const QString &name, QSize size, const QColor &tint);

} // namespace SymbolImage
} // namespace ombrix::app
