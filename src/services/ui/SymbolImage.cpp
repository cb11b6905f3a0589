/*
 * Turns rendered symbol pictures into pixmaps and icons, with Qt's global pixmap cache in front so
 * that a repeated request can skip the rendering.
 */
#include "services/ui/SymbolImage.h"

#include "render/compose/SymbolPicture.h"

#include <QPixmapCache>

namespace ombrix::app::SymbolImage {

bool exists(const QString &name)
{
    return render::SymbolPicture::exists(name);
}

QPixmap pixmap(const QString &name, QSize size, const QColor &tint, qreal devicePixelRatio)
{
    // Everything that shapes the picture belongs in the key; without the tint, for example, a
    // symbol could come back in another caller's colour.
    const QString key = QStringLiteral("ombrix-symbol:%1:%2x%3:%4:%5")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(tint.rgba(), 8, 16)
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    const QImage image = render::SymbolPicture::image(name, size, tint, devicePixelRatio);
    // A failed rendering is not cached, so the next request tries again.
    if (image.isNull())
        return {};
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

QIcon icon(const QString &name, QSize size, const QColor &tint)
{
    QIcon result;
    result.addPixmap(pixmap(name, size, tint, 1.0));
    result.addPixmap(pixmap(name, size, tint, 2.0));
    return result;
}

} // namespace ombrix::app::SymbolImage
