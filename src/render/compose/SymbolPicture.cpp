/*
 * Renders a named SVG symbol at its final pixel size, colours it and remembers the result. image()
 * looks in the cache first, and on a miss draws the symbol centred, replaces its colour with the
 * tint and stores the picture. The mutex is held for the lookup and the insertion but not for the
 * rendering.
 */
#include "render/compose/SymbolPicture.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace ombrix::render::SymbolPicture {

namespace {

QString resourcePath(const QString &name)
{
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

// Enough for every look at every quantised zoom without growing without bound.
constexpr qsizetype kCacheEntries = 256;

} // namespace

bool exists(const QString &name)
{
    return QFile::exists(resourcePath(name));
}

QImage image(const QString &name, QSize size, const QColor &tint, qreal pixelRatio)
{
    if (size.isEmpty() || !(pixelRatio > 0) || !std::isfinite(pixelRatio))
        return {};
    const QString key = QStringLiteral("%1:%2x%3:%4:%5")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(tint.rgba(), 8, 16)
                            .arg(pixelRatio);
    static QMutex mutex;
    static QHash<QString, QImage> cache;
    {
        // Released before rendering, so two threads may draw the same symbol at once. Both
        // pictures come from the same key, and the later one simply replaces the earlier.
        QMutexLocker lock(&mutex);
        const auto found = cache.constFind(key);
        if (found != cache.constEnd())
            return *found;
    }
    QSvgRenderer renderer(resourcePath(name));
    // A failure is not cached, so an unknown name is tried again at each call.
    if (!renderer.isValid())
        return {};
    const QSize pixels(int(std::ceil(size.width() * pixelRatio)), int(std::ceil(size.height() * pixelRatio)));
    QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return {};
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keep the symbol's aspect ratio, centred in the box.
        const QSizeF box = QSizeF(renderer.defaultSize()).scaled(QSizeF(pixels), Qt::KeepAspectRatio);
        // A 20 x 10 symbol in 40 x 40 pixels is scaled to 40 x 20 and starts 10 pixels down.
        renderer.render(
            &painter, QRectF(QPointF((pixels.width() - box.width()) / 2, (pixels.height() - box.height()) / 2), box));
        // SourceIn keeps the alpha already drawn and takes the colour from the tint, so
        // antialiased edges survive. A translucent tint thins the symbol accordingly.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(picture.rect(), tint);
    }
    // Set after painting: the drawing above counts in pixels, and a ratio set earlier would scale
    // the painter's coordinates.
    picture.setDevicePixelRatio(pixelRatio);
    QMutexLocker lock(&mutex);
    // A full cache is emptied at once, with no order of use to maintain. Pictures already handed
    // out stay valid, as QImage shares its data by reference count.
    if (cache.size() >= kCacheEntries)
        cache.clear();
    cache.insert(key, picture);
    return picture;
}

} // namespace ombrix::render::SymbolPicture
