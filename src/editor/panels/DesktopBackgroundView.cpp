/*
 * Paints a style's background from an image rendered on a worker thread. Setters, resizing and
 * showing lead to requestRender, which takes a finished image from the shared cache or starts a
 * render whose result returns to the view through a callback; paintEvent draws whatever image is
 * held by then. m_generation numbers the requests so that a late result cannot replace a newer
 * one, and m_pending is nonzero while the newest one runs. The thumbnail reuses this path and
 * paints empty and rounded tiles itself.
 */
#include "editor/panels/DesktopBackgroundView.h"

#include "foundation/FutureResult.h"
#include "foundation/WorkerPool.h"
#include "render/compose/DesktopBackgroundRenderer.h"
#include "render/compose/ImageBlocks.h"
#include "services/ui/SymbolImage.h"

#include <QCache>
#include <QFuture>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

namespace ombrix::editor {

namespace {

using model::BackgroundStyle;

// Finished renders of the views that cache, in kilobytes (GUI thread only).
QCache<QString, QImage> &renderCache()
{
    // The limit means 64 MiB only because insert passes its costs in units of 1024 bytes; past it,
    // QCache drops the least recently used images.
    static QCache<QString, QImage> cache(64 * 1024);
    return cache;
}

QPainterPath tileShape(const QRectF &tile, qreal cornerRadius)
{
    QPainterPath shape;
    if (cornerRadius > 0)
        shape.addRoundedRect(tile, cornerRadius, cornerRadius);
    else
        shape.addRect(tile);
    return shape;
}

void paintEmptyTile(QPainter &painter, const QRectF &tile, qreal ratio, qreal cornerRadius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(tileShape(tile, cornerRadius), QColor::fromRgbF(1, 1, 1, 0.92f));
    painter.restore();
    QPen dash(QColor::fromRgbF(0, 0, 0, 0.18f), 1);
    dash.setDashPattern({ 5, 4 });
    dash.setDashOffset(0);
    dash.setCapStyle(Qt::FlatCap);
    dash.setJoinStyle(Qt::MiterJoin);
    dash.setMiterLimit(10);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(dash);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(render::roundedRectPath(tile.adjusted(9, 9, -9, -9), 8));
    painter.restore();
    constexpr int kSymbolSize = 19;
    const QPixmap symbol = app::SymbolImage::pixmap(
        QStringLiteral("rectangle.dashed"), QSize(kSymbolSize, kSymbolSize), QColor::fromRgbF(0, 0, 0, 0.46f), ratio);
    if (!symbol.isNull()) {
        QRectF box(0, 0, kSymbolSize, kSymbolSize);
        box.moveCenter(tile.center());
        // The source is the pixmap's whole pixel area and the target is in widget units, so the
        // symbol stays 19 units wide at any pixel ratio.
        painter.drawPixmap(box, symbol, QRectF(symbol.rect()));
    }
}

} // namespace

DesktopBackgroundView::DesktopBackgroundView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt erases nothing before painting, so the parent shows through wherever paintEvent draws
    // nothing.
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

DesktopBackgroundView::~DesktopBackgroundView() = default;

void DesktopBackgroundView::setStyle(model::BackgroundStyle style)
{
    if (style == m_style)
        return;
    m_style = style;
    requestRender();
}

void DesktopBackgroundView::setCustomImageURL(const std::optional<QUrl> &url)
{
    if (url == m_customImageURL)
        return;
    // Kept under the other styles too, so a later switch to customImage finds the current URL.
    m_customImageURL = url;
    if (m_style == BackgroundStyle::customImage)
        requestRender();
}

void DesktopBackgroundView::setShowsGrain(bool shows)
{
    if (shows == m_showsGrain)
        return;
    m_showsGrain = shows;
    requestRender();
}

void DesktopBackgroundView::requestRender()
{
    // Raised even when no render starts: if render 4 is running and the style becomes none, the
    // count goes to 5 and the result of 4 is dropped on arrival.
    const quint64 generation = ++m_generation;
    if (m_style == BackgroundStyle::none || width() <= 0 || height() <= 0) {
        m_pending = 0;
        // An empty size keeps the old image for when the view gets a size again; only the style
        // none discards it.
        if (m_style == BackgroundStyle::none)
            m_image = QImage();
        update();
        return;
    }
    // The worker gets copies, because the members may change or the view may be destroyed while it
    // renders.
    const auto style = m_style;
    const auto url = m_customImageURL;
    const bool grain = m_showsGrain;
    const double w = width();
    const double h = height();
    const qreal ratio = devicePixelRatioF();
    const QString key = m_cachesImages ? cacheKey(w, h, ratio) : QString();
    if (m_cachesImages) {
        if (const QImage *cached = renderCache().object(key)) {
            m_pending = 0;
            // The cache owns the object behind the pointer and may delete it on a later insert, so
            // the view takes its own QImage, which shares the pixels.
            m_image = *cached;
            update();
            // On a cache hit the signal fires before requestRender returns, so connected slots run
            // inside the setter or event that asked.
            Q_EMIT imageReady();
            return;
        }
    }
    m_pending = generation;
    QFuture<QImage> rendering = QtConcurrent::run(workerPool(), [style, url, grain, w, h, ratio]() noexcept {
        return render::DesktopBackgroundRenderer::makeImage(style, url, w, h, ratio, grain).value_or(QImage());
    });
    // The result reaches the view only while it exists.
    onFutureResult(std::move(rendering), this, [this, generation, key](const QImage &image) {
        // An outdated result is still cached, since its key describes the request it was made for.
        // Failed renders are not, so the next request tries again. A 160x100 image of 4 bytes per
        // pixel costs 64,000 / 1024 = 62.
        if (!key.isEmpty() && !image.isNull())
            renderCache().insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
        if (generation != m_generation)
            return;
        m_pending = 0;
        m_image = image;
        update();
        Q_EMIT imageReady();
    });
}

QString DesktopBackgroundView::cacheKey(double width, double height, qreal ratio) const
{
    return QStringLiteral("%1|%2|%3|%4x%5@%6")
        .arg(model::rawValue(m_style), m_customImageURL ? m_customImageURL->toString() : QString())
        .arg(int(m_showsGrain))
        .arg(width)
        .arg(height)
        .arg(ratio);
}

// A render for a changed pixel ratio is requested only while none is running; otherwise each
// repaint in the meantime would start another.
void DesktopBackgroundView::paintEvent(QPaintEvent *)
{
    if (m_style == BackgroundStyle::none || m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), m_image);
    // Moved to a screen of another pixel ratio: render again at that ratio.
    if (!isRendering() && !qFuzzyCompare(m_image.devicePixelRatio(), devicePixelRatioF()))
        requestRender();
}

void DesktopBackgroundView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    requestRender();
}

void DesktopBackgroundView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_image.isNull() && !isRendering())
        requestRender();
}

BackgroundThumbnail::BackgroundThumbnail(
    model::BackgroundStyle style, const std::optional<QUrl> &customImageURL, QWidget *parent, qreal cornerRadius)
    : DesktopBackgroundView(parent)
    , m_cornerRadius(cornerRadius)
{
    // Caching comes first because the setters below can already request renders, and the URL
    // precedes the style so that customImage starts with its picture known.
    setCachesImages(true);
    setShowsGrain(false);
    setCustomImageURL(customImageURL);
    setStyle(style);
}

void BackgroundThumbnail::paintEvent(QPaintEvent *event)
{
    if (style() != BackgroundStyle::none && m_cornerRadius <= 0) {
        DesktopBackgroundView::paintEvent(event);
        return;
    }
    // Opened only after the base class call above has been ruled out, as a widget can have just
    // one active painter.
    QPainter painter(this);
    if (style() == BackgroundStyle::none) {
        paintEmptyTile(painter, QRectF(rect()), devicePixelRatioF(), m_cornerRadius);
        return;
    }
    const QImage shown = image();
    if (shown.isNull())
        return;
    // The picture through the rounded shape, with smooth edges.
    QImage rounded(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    // Lets the mask be painted in widget units: a 120x80 tile at ratio 2 has 240x160 pixels but is
    // still addressed as 120x80.
    rounded.setDevicePixelRatio(devicePixelRatioF());
    rounded.fill(Qt::transparent);
    {
        QPainter mask(&rounded);
        mask.setRenderHint(QPainter::Antialiasing);
        mask.fillPath(tileShape(QRectF(rect()), m_cornerRadius), Qt::white);
        // SourceIn scales the picture by the alpha already there: a corner pixel half covered by
        // the white shape keeps half of the picture's opacity.
        mask.setCompositionMode(QPainter::CompositionMode_SourceIn);
        mask.setRenderHint(QPainter::SmoothPixmapTransform);
        mask.drawImage(QRectF(rect()), shown);
    }
    painter.drawImage(QPointF(0, 0), rounded);
}

} // namespace ombrix::editor
