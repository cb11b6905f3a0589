#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace ombrix::render {

// The named symbol images of data/symbols (<name>.svg, drawn in black on
// transparent), rendered from their vector source at the pixel size they are drawn
// at and tinted: never an enlarged bitmap. Renders are kept in a process-wide cache
// per name, box, tint and pixel ratio; every function is thread safe (one SVG
// renderer per call), so export workers draw symbols at the same time.
namespace SymbolPicture {

bool exists(const QString &name);

// The symbol fitted into a box of `size` points (aspect kept, centred), premultiplied
// ARGB32 of ceil(size x pixelRatio) pixels with that device pixel ratio. A null image
// for an unknown name or an empty box.
QImage image(const QString &name, QSize size, const QColor &tint, qreal pixelRatio = 1.0);

} // namespace SymbolPicture
} // namespace ombrix::render
