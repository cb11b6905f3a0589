/*
 * Finds the application's icon once and paints it into a square widget. loadIcon() goes through
 * its sources in order and returns the first image that is not null; icon() keeps that result for
 * the process, and paintEvent() fits it into the square. An empty result is kept as well, so the
 * application and its window icon must be set up before the first call of icon() to be considered.
 */
#include "services/ui/AppIconView.h"

#include "platform/BundleInfo.h"
#include "services/ui/SymbolImage.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace ombrix::app {

namespace {

// Side in pixels for the sources drawn on request: SVG files, the window icon and the symbol.
// Other image files keep their own size.
constexpr int kLoadedSize = 512;

QImage renderFile(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return {};
    if (path.endsWith(QLatin1String(".svg"))) {
        QSvgRenderer renderer(path);
        if (!renderer.isValid())
            return {};
        QImage image(kLoadedSize, kLoadedSize, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, which would show wherever the drawing leaves gaps.
        image.fill(Qt::transparent);
        QPainter p(&image);
        renderer.render(&p);
        return image;
    }
    // A file that cannot be decoded gives a null image, which sends loadIcon() on to its next
    // source.
    return QImage(path);
}

} // namespace

AppIconView::AppIconView(qreal size, std::optional<qreal> cornerRadius, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
    , m_cornerRadius(cornerRadius)
{
    setFixedSize(sizeHint());
}

QSize AppIconView::sizeHint() const
{
    // Rounded up so that a fractional size is not cut off: 20.5 makes a widget of 21 pixels, with
    // the image still fitted to 20.5.
    const int side = qCeil(m_size);
    return { side, side };
}

QStringList AppIconView::standardIconFiles()
{
    const QString folder = platform::BundleInfo::installFolder();
    return { folder + QStringLiteral("/share/icons/hicolor/scalable/apps/ombrix.svg"),
        folder + QStringLiteral("/share/icons/hicolor/512x512/apps/ombrix.png") };
}

QImage AppIconView::loadIcon(const QStringList &iconFiles)
{
    for (const QString &file : iconFiles) {
        const QImage image = renderFile(file);
        if (!image.isNull())
            return image;
    }
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        const QIcon window = QGuiApplication::windowIcon();
        if (!window.isNull()) {
            const QImage image = window.pixmap(kLoadedSize, kLoadedSize).toImage();
            if (!image.isNull())
                return image;
        }
    }
    const QPixmap symbol
        = SymbolImage::pixmap(QStringLiteral("app.fill"), QSize(kLoadedSize, kLoadedSize), QColor(128, 128, 128));
    if (!symbol.isNull())
        return symbol.toImage();
    return {};
}

const QImage &AppIconView::icon()
{
    static const QImage image = loadIcon(standardIconFiles());
    return image;
}

void AppIconView::paintEvent(QPaintEvent *)
{
    const QImage &image = icon();
    if (image.isNull())
        return;
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // With a size of 64, an image of 512 × 256 becomes 64 × 32 and is drawn 16 pixels from the
    // top.
    QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(m_size, m_size), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    if (m_cornerRadius) {
        // The clip follows the fitted image and not the widget, so an image that is not square
        // gets its own corners rounded.
        QPainterPath clip;
        clip.addRoundedRect(target, *m_cornerRadius, *m_cornerRadius);
        p.setClipPath(clip);
    }
    p.drawImage(target, image);
}

} // namespace ombrix::app
