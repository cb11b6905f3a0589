/*
 * Paints a fixed hint over its whole area whenever Qt asks for a repaint. The outline goes down
 * first, then a badge whose size comes from the measured text, then the symbol and the text inside
 * it. The widget keeps no state of its own, so whoever owns it sizes, shows and hides it.
 */
#include "editor/screen/MediaDropOverlay.h"

#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

namespace ombrix::editor {

namespace {
constexpr qreal kPadding = 16;
constexpr qreal kCorner = 14;
constexpr int kSymbolSize = 28;
constexpr int kBadgeSpacing = 8;
constexpr int kBadgeHorizontal = 18;
constexpr int kBadgeVertical = 14;
} // namespace

MediaDropOverlay::MediaDropOverlay(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("editor.mediaDropOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Nothing is erased before painting, so what lies below stays visible between outline and
    // badge.
    setAttribute(Qt::WA_NoSystemBackground);
}

void MediaDropOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor blue = app::KovaTheme::color(app::KovaTheme::Color::blue);

    QPen dashed(app::withOpacity(blue, 0.7), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    dashed.setMiterLimit(10);
    // With a pen 2 wide, 8 / 2 = 4 and 6 / 2 = 3 give dashes of 8 and gaps of 6; another pen width
    // needs other divisors.
    dashed.setDashPattern({ 8.0 / 2, 6.0 / 2 }); // in pen widths
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(kPadding, kPadding, -kPadding, -kPadding), kCorner, kCorner);

    const QString text = QCoreApplication::translate("MediaDropOverlay", "Drop media to import");
    const QFont font = app::kovaFont(13, QFont::DemiBold);
    const QFontMetrics metrics(font);
    // The wider of symbol and text decides: a text 140 wide gives 140 + 2 × 18 = 176.
    const int width = std::max(kSymbolSize, metrics.horizontalAdvance(text)) + 2 * kBadgeHorizontal;
    const int height = kSymbolSize + kBadgeSpacing + metrics.height() + 2 * kBadgeVertical;
    const QRectF badge((this->width() - width) / 2.0, (this->height() - height) / 2.0, width, height);
    app::KovaGlassSurface::paint(p, badge, { 12, 0.5, true });
    const QPixmap symbol = app::SymbolImage::pixmap(
        QStringLiteral("plus.rectangle.on.folder"), QSize(kSymbolSize, kSymbolSize), blue, devicePixelRatioF());
    p.drawPixmap(QPointF(badge.center().x() - kSymbolSize / 2.0, badge.top() + kBadgeVertical), symbol);
    p.setPen(blue);
    p.setFont(font);
    p.drawText(QRectF(badge.left(), badge.top() + kBadgeVertical + kSymbolSize + kBadgeSpacing, badge.width(),
                   metrics.height()),
        Qt::AlignCenter, text);
}

} // namespace ombrix::editor
