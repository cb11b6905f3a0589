/*
 * Draws a rounded still for one video address, decoding it in the background the first time the
 * view is on screen. load() hands the address and a stop token to the decoder, and the result
 * comes back as an image whose null value means failure. A generation number, raised by load() and
 * by stopDecode(), ties a result to the request that asked for it, so one that arrives late
 * changes nothing.
 */
#include "settings/ui/TeamVideoPreviewView.h"

#include "foundation/FutureResult.h"
#include "services/ui/SymbolImage.h"
#include "settings/ui/SettingsWidgets.h"
#include "settings/workspace/TeamVideoPreview.h"

#include <QPainter>
#include <QPainterPath>

namespace ombrix::settings::ui {

TeamVideoPreviewView::TeamVideoPreviewView(std::optional<QString> address, QWidget *parent)
    : QWidget(parent)
    , m_address(std::move(address))
{
    setObjectName(QStringLiteral("settings.library.preview"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(QStringLiteral("Video preview"));
    followAppearance(this, [this] { update(); });
    announce();
}

void TeamVideoPreviewView::announce()
{
    setAccessibleDescription(caption());
}

TeamVideoPreviewView::~TeamVideoPreviewView()
{
    stopDecode();
}

void TeamVideoPreviewView::setAddress(std::optional<QString> address)
{
    if (address == m_address)
        return;
    stopDecode();
    m_address = std::move(address);
    m_image = QImage();
    m_didAttemptLoad = false;
    m_failed = false;
    announce();
    update();
    // A view already on screen gets no further show event, so the load starts here; a hidden one
    // waits for showEvent().
    if (isVisible())
        load();
}

QString TeamVideoPreviewView::caption() const
{
    if (!m_image.isNull())
        return {};
    return !m_address || m_failed ? QStringLiteral("Preview unavailable") : QStringLiteral("Loading preview");
}

void TeamVideoPreviewView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    load();
}

void TeamVideoPreviewView::load()
{
    if (m_didAttemptLoad)
        return;
    m_didAttemptLoad = true;
    if (!m_address)
        return;
    // A stop request can't be withdrawn, so a new source is needed; the old one would hand out
    // tokens already stopped.
    m_stop = std::stop_source();
    m_decoding = true;
    ++m_decodesStarted;
    const quint64 generation = ++m_generation;
    onFutureResult(
        workspace::startTeamVideoPreview(*m_address, m_stop.get_token()), this, [this, generation](QImage image) {
            if (generation != m_generation)
                return; // for an address since replaced
            m_decoding = false;
            m_image = std::move(image);
            m_failed = m_image.isNull();
            announce();
            update();
            Q_EMIT finished();
        });
}

void TeamVideoPreviewView::stopDecode()
{
    // Raising the number disowns the running decode even if it ignores the stop: started as 1, it
    // finds 2 here, or 3 after the next load(), and is dropped.
    ++m_generation;
    m_stop.request_stop();
    m_decoding = false;
}

void TeamVideoPreviewView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 7, 7);
    p.setClipPath(box);
    QColor fill = roleColor(Role::secondaryFill);
    fill.setAlphaF(fill.alphaF() * 0.22f);
    p.fillRect(rect(), fill);
    if (!m_image.isNull()) {
        // Fill the box keeping the picture's own shape; what overflows is cut off.
        const QSizeF picture = m_image.size();
        // The larger ratio fills the box on both sides. A 400x400 picture in a 240x135 box gives
        // max(0.6, 0.3375) = 0.6, so it is drawn 240x240 from y = -52.5, and the clip cuts the
        // same strip off top and bottom.
        const qreal scale = std::max(width() / picture.width(), height() / picture.height());
        const QSizeF drawn = picture * scale;
        const QRectF target(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), drawn);
        p.drawImage(target, m_image);
        return;
    }
    const QColor muted = roleColor(Role::mutedText);
    const qreal dpr = devicePixelRatioF();
    const QPixmap symbol = app::SymbolImage::pixmap(QStringLiteral("play.rectangle"), QSize(22, 22), muted, dpr);
    QFont font = settingsFont(-2.5, QFont::Medium);
    const QFontMetrics metrics(font);
    const int total = 22 + 6 + metrics.height();
    const int top = (height() - total) / 2;
    p.drawPixmap(QRect((width() - 22) / 2, top, 22, 22), symbol);
    p.setFont(font);
    p.setPen(muted);
    p.drawText(QRect(0, top + 28, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop, caption());
}

} // namespace ombrix::settings::ui
