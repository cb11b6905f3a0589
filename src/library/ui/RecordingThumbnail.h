#pragma once

#include "library/RecordingThumbnailCache.h"

#include <QImage>
#include <QPixmap>
#include <QSizeF>
#include <QString>
#include <QWidget>

class QPainter;

namespace ombrix::library {

// A take's poster frame in a rounded tile: the poster scaled to fill (cut at the
// edges), or a play symbol on a dark gradient until the poster is known. It asks the
// thumbnail cache for the poster each time it is shown; every tile of one take
// shares one extraction.
class RecordingThumbnail final : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kCornerRadius = 5;
    static constexpr qreal kPlaceholderSymbolSize = 13;

    RecordingThumbnail(const QString &videoPath, QSizeF size, QWidget *parent = nullptr);
    RecordingThumbnail(
        const QString &videoPath, QSizeF size, RecordingThumbnailCache &cache, QWidget *parent = nullptr);

    QString videoPath() const { return m_videoPath; }
    // The poster once known; null before.
    const QImage &poster() const { return m_poster; }
    bool hasPoster() const { return !m_poster.isNull(); }

    QSize sizeHint() const override;

    // Paints the tile into `bounds`: the poster when there is one (a pixmap already
    // cut to the tile, or an image that is scaled to fill), else the placeholder.
    static void paintTile(QPainter &painter, const QRectF &bounds, const QPixmap &poster, qreal devicePixelRatio);
    static void paintTile(QPainter &painter, const QRectF &bounds, const QImage &poster, qreal devicePixelRatio);

Q_SIGNALS:
    void posterShown();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void load();

    RecordingThumbnailCache &m_cache;
    QString m_videoPath;
    QSizeF m_size;
    QImage m_poster;
};

} // namespace ombrix::library
