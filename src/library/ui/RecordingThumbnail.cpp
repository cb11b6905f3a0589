/*
 * Draws a video's poster, or a play symbol until there is one, in a rounded tile, and fetches the
 * poster on demand. Each show event asks the cache while no poster is held; the answer is stored,
 * repaints the widget and is announced by posterShown(). Both static paintTile() overloads run one
 * shared routine for gradient, clip and edge, and pass it a function that draws the poster and
 * reports whether it did.
 */
#include "library/ui/RecordingThumbnail.h"

#include "services/ui/SymbolImage.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>
#include <functional>

namespace ombrix::library {

RecordingThumbnail::RecordingThumbnail(const QString &videoPath, QSizeF size, QWidget *parent)
    : RecordingThumbnail(videoPath, size, RecordingThumbnailCache::shared(), parent)
{
}

RecordingThumbnail::RecordingThumbnail(
    const QString &videoPath, QSizeF size, RecordingThumbnailCache &cache, QWidget *parent)
    : QWidget(parent)
    , m_cache(cache)
    , m_videoPath(videoPath)
    , m_size(size)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

QSize RecordingThumbnail::sizeHint() const
{
    // Rounded up so that a fractional tile fits: 36.5 by 24 gives a widget of 37 by 24, while
    // paintEvent() keeps to the exact m_size.
    return QSize(int(std::ceil(m_size.width())), int(std::ceil(m_size.height())));
}

void RecordingThumbnail::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    load();
}

void RecordingThumbnail::load()
{
    // A null answer leaves hasPoster() false, so the next show event asks again.
    if (hasPoster())
        return;
    // The callback holds a guarded pointer, so an answer that comes after the widget has gone does
    // nothing.
    QPointer<RecordingThumbnail> self(this);
    m_cache.requestPoster(m_videoPath, this, [self](const QImage &poster) {
        if (!self)
            return;
        self->m_poster = poster;
        self->update();
        Q_EMIT self->posterShown();
    });
}

namespace {

void paintTileWith(QPainter &painter, const QRectF &bounds, qreal dpr, const std::function<bool()> &drawPoster)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath tile;
    tile.addRoundedRect(bounds, RecordingThumbnail::kCornerRadius, RecordingThumbnail::kCornerRadius);

    // A second save inside the first: the matching restore drops the clip before the edge is
    // drawn, while pen, brush and hints last until the outer restore.
    painter.save();
    painter.setClipPath(tile);
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
    gradient.setColorAt(0, QColor(0, 0, 0, 51)); // 20 %
    gradient.setColorAt(1, QColor(0, 0, 0, 102)); // 40 %
    painter.fillPath(tile, gradient);

    if (!drawPoster()) {
        const qreal side = RecordingThumbnail::kPlaceholderSymbolSize * 1.3; // the symbol's box at a 13-point font
        const QSize symbolSize(int(std::round(side)), int(std::round(side)));
        const QPixmap symbol = app::SymbolImage::pixmap(
            QStringLiteral("play.rectangle.fill"), symbolSize, QColor(255, 255, 255, 140), dpr);
        if (!symbol.isNull()) {
            // The pixmap counts device pixels, so its size is divided by its ratio before
            // centring: 34 pixels at a ratio of 2 take 17 units.
            const QSizeF logical = QSizeF(symbol.size()) / symbol.devicePixelRatio();
            painter.drawPixmap(QRectF(bounds.center() - QPointF(logical.width() / 2, logical.height() / 2), logical),
                symbol, QRectF(QPointF(0, 0), QSizeF(symbol.size())));
        }
    }
    painter.restore();

    // The hairline edge, inset by half its width so that it stays inside the tile.
    QPen edge(QColor(255, 255, 255, 20)); // 8 %
    edge.setWidthF(0.5);
    painter.setPen(edge);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), RecordingThumbnail::kCornerRadius,
        RecordingThumbnail::kCornerRadius);
    painter.restore();
}

} // namespace

void RecordingThumbnail::paintTile(QPainter &painter, const QRectF &bounds, const QImage &poster, qreal dpr)
{
    paintTileWith(painter, bounds, dpr, [&] {
        if (poster.isNull())
            return false;
        // Scaled to fill: the aspect ratio kept, the overflow cut by the tile.
        const QSizeF image = poster.size();
        // The larger ratio fills both directions. A 1920 by 1080 poster in a 36 by 24 tile gets
        // 24/1080 rather than 36/1920, is drawn about 42.7 wide, and loses about 3.3 on either
        // side to the clip.
        const qreal scale = std::max(bounds.width() / image.width(), bounds.height() / image.height());
        const QSizeF drawn = image * scale;
        const QRectF target(bounds.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
        painter.drawImage(target, poster);
        return true;
    });
}

void RecordingThumbnail::paintTile(QPainter &painter, const QRectF &bounds, const QPixmap &poster, qreal dpr)
{
    paintTileWith(painter, bounds, dpr, [&] {
        if (poster.isNull())
            return false;
        // The whole pixmap is stretched onto the tile, so one of other proportions would be
        // distorted.
        painter.drawPixmap(bounds, poster, QRectF(poster.rect()));
        return true;
    });
}

void RecordingThumbnail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintTile(painter, QRectF(QPointF(0, 0), m_size), m_poster, devicePixelRatioF());
}

} // namespace ombrix::library
