#pragma once

#include <QDir>
#include <QEvent>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

namespace ombrix::overlays::test {

// Stands in for the video frame under the overlays in screenshots: a light desktop
// with a dark window on its right, so that marks show against both.
class Backdrop : public QWidget {
public:
    explicit Backdrop(QWidget *parent = nullptr)
        : QWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QColor(226, 230, 238));
        gradient.setColorAt(1, QColor(198, 206, 220));
        painter.fillRect(rect(), gradient);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(46, 50, 60));
        painter.drawRoundedRect(QRectF(width() * 0.62, height() * 0.12, width() * 0.34, height() * 0.76), 8, 8);
        painter.setBrush(QColor(255, 255, 255));
        painter.drawRoundedRect(QRectF(width() * 0.06, height() * 0.12, width() * 0.5, height() * 0.3), 6, 6);
    }
};

// Renders `widget` (with its children) at `scale` device pixels per point and saves
// it as <name>.png into $OMBRIX_SCREENSHOT_DIR when that is set, for a close look
// at what a test drew.
inline void saveZoomedScreenshot(QWidget *widget, const QString &name, qreal scale = 3)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty() || !widget)
        return;
    QDir().mkpath(dir);
    QImage image(widget->size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    widget->render(&image);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The overlay's own picture over a transparent background.
inline QImage overlayPicture(QWidget *overlay)
{
    QImage image(overlay->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    overlay->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline bool fullyTransparent(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 0)
                return false;
        }
    }
    return true;
}

// Counts the paint events of a widget and remembers the last region painted.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;
    QRegion lastRegion;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
            lastRegion = static_cast<QPaintEvent *>(event)->region();
        }
        return false;
    }
};

} // namespace ombrix::overlays::test
