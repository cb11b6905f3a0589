/*
 * Renders an SVG symbol from the resources into a tinted pixmap and keeps the result in Qt's
 * global pixmap cache. The symbol's own colours are discarded: only its coverage is used, as a
 * mask for the tint. Icons are put together from two such pixmaps.
 */
#include "app/ui/SymbolImage.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

namespace ombrix::app::SymbolImage {

namespace {

QString resourcePath(const QString &name)
{
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

} // namespace

bool exists(const QString &name)
{
    return QFile::exists(resourcePath(name));
}

QPixmap pixmap(const QString &name, QSize size, const QColor &tint, qreal devicePixelRatio)
{
    // The key holds everything that changes the result. An opaque red "command" at 40 by 40 and
    // ratio 2 gives "ombrix-symbol:command:40x40:ffff0000:2".
    const QString key = QStringLiteral("ombrix-symbol:%1:%2x%3:%4:%5")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(tint.rgba(), 8, 16)
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    QSvgRenderer renderer(resourcePath(name));
    // A failed load is not cached, so the next request tries again.
    if (!renderer.isValid())
        return {};
    // Rounded up so that a fractional ratio does not cut the edge: 15 at 1.5 is 22.5 and becomes
    // 23 pixels.
    const QSize pixels(
        int(std::ceil(size.width() * devicePixelRatio)), int(std::ceil(size.height() * devicePixelRatio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keep the symbol's aspect ratio, centred in the box.
        QSizeF box = QSizeF(renderer.defaultSize()).scaled(QSizeF(pixels), Qt::KeepAspectRatio);
        // A 20 by 10 symbol in a 40 by 40 box is drawn 40 by 20, starting 10 pixels down.
        renderer.render(
            &painter, QRectF(QPointF((pixels.width() - box.width()) / 2, (pixels.height() - box.height()) / 2), box));
        // SourceIn keeps the tint only where the symbol left alpha, including its soft edges.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint);
    }
    QPixmap result = QPixmap::fromImage(image);
    // Makes the pixmap measure `size` in logical units although it holds more pixels.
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
