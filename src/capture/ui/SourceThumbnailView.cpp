/*
 * Paints a capture source's still picture on a rounded, shaded card. The first show asks the
 * shared loader, which either hands back a stored picture at once or leaves the view waiting with
 * a spinner. The loader's signals later bring the new picture or end the wait. These outcomes pass
 * through setLoading(), which keeps the flag, the spinner and the repaint together.
 */
#include "capture/ui/SourceThumbnailView.h"

#include "capture/SourceThumbnails.h"
#include "services/ui/BusySpinner.h"
#include "services/ui/SymbolImage.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ombrix::capture {

SourceThumbnailView::SourceThumbnailView(
    recording::RecordingSource source, qreal maxWidth, SourceThumbnailLoader &loader, QWidget *parent)
    : QWidget(parent)
    , m_source(std::move(source))
    , m_maxWidth(maxWidth)
    , m_loader(loader)
{
    // Clicks pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner = new app::BusySpinner(14, this);
    m_spinner->setColor(QColor(255, 255, 255, int(0.7 * 255)));
    m_spinner->hide();
    const QString id = m_source.id();
    connect(
        &m_loader, &SourceThumbnailLoader::thumbnailReady, this, [this, id](const QString &ready, const QImage &image) {
            // The loader is shared and announces pictures by source id, so those of other sources
            // are ignored here.
            if (ready != id)
                return;
            m_image = image;
            setLoading(false);
        });
    connect(&m_loader, &SourceThumbnailLoader::thumbnailFailed, this, [this, id](const QString &failed) {
        // A failure leaves m_image alone: an earlier picture stays, and without one the
        // placeholder is drawn.
        if (failed == id)
            setLoading(false);
    });
}

QString SourceThumbnailView::placeholderSymbol(const recording::RecordingSource &source)
{
    if (source.display())
        return QStringLiteral("display");
    if (source.window())
        return QStringLiteral("macwindow");
    return QStringLiteral("app.dashed");
}

void SourceThumbnailView::showEvent(QShowEvent *)
{
    // Only the first show asks; hiding and showing the view again sends no further request.
    if (!m_asked)
        load();
}

void SourceThumbnailView::load()
{
    m_asked = true;
    if (auto cached = m_loader.request(m_source, m_maxWidth)) {
        // Shown at once; the new picture replaces it when it comes.
        m_image = *cached;
        setLoading(false);
        return;
    }
    // The spinner is only for a view with nothing to draw. During a reload the old picture stays
    // up, and if the loader is not working on this source the placeholder appears.
    setLoading(m_image.isNull() && m_loader.isLoading(m_source.id()));
}

void SourceThumbnailView::reload()
{
    // Before the first show there is nothing to renew, since showEvent() will ask anyway.
    if (m_asked)
        load();
}

void SourceThumbnailView::setLoading(bool loading)
{
    m_loading = loading;
    m_spinner->setVisible(loading);
    update();
}

void SourceThumbnailView::resizeEvent(QResizeEvent *)
{
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void SourceThumbnailView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds = rect();
    QPainterPath shape;
    shape.addRoundedRect(bounds, 8, 8);
    // The clip also rounds the corners of the picture drawn below.
    painter.setClipPath(shape);
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
    gradient.setColorAt(0, QColor(0, 0, 0, int(0.18 * 255)));
    gradient.setColorAt(1, QColor(0, 0, 0, int(0.36 * 255)));
    painter.fillPath(shape, gradient);
    if (!m_image.isNull()) {
        // Fits the whole picture inside the card without cropping: 1920x1080 in a 160x120 card
        // becomes 160x90, leaving 15 of the gradient above and below.
        const QSizeF fitted = QSizeF(m_image.size()).scaled(bounds.size(), Qt::KeepAspectRatio);
        const QRectF target(bounds.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        painter.drawImage(target, m_image);
    } else if (!m_loading) {
        const int side = 22;
        const qreal dpr = devicePixelRatioF();
        const QPixmap symbol = app::SymbolImage::pixmap(
            placeholderSymbol(m_source), QSize(side, side), QColor(255, 255, 255, int(0.55 * 255)), dpr);
        painter.drawPixmap(QPointF(bounds.center().x() - side / 2.0, bounds.center().y() - side / 2.0), symbol);
    }
}

} // namespace ombrix::capture
