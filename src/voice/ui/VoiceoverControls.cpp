/*
 * Paints the voiceover panel's buttons, error capsule and input fields by hand from theme colours.
 * For the button, the setters store values and ask for a new layout, sizeHint turns them into a
 * size, and paintEvent works out the same measures again to place symbol, title, caption and
 * chevron. The busy spinner is a real child widget, so placeSpinner repeats that placement a third
 * time. A change to the rules for padding, spacing or symbol size therefore has to be made in all
 * three methods, or the label is cut off or the spinner covers it.
 */
#include "voice/ui/VoiceoverControls.h"

#include "services/KovaTheme.h"
#include "services/ui/BusySpinner.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ombrix::voice {

namespace {

using app::KovaTheme::Color;

QColor themed(Color color)
{
    return app::KovaTheme::color(color);
}

// The half-pixel inset keeps the 1-pixel border inside the rect: for a width of 100 the path runs
// from 0.5 to 99.5 and the stroke covers 0 to 100.
void paintFieldChrome(QPainter &painter, const QRectF &rect, qreal corner)
{
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), corner, corner);
    painter.fillPath(path, themed(Color::glassFill));
    painter.setPen(QPen(app::withOpacity(themed(Color::border), 0.5), 1));
    painter.drawPath(path);
}

constexpr int kChevronPoints = 9;

} // namespace

VoiceChromeButton::VoiceChromeButton(Chrome chrome, QWidget *parent)
    : QToolButton(parent)
    , m_chrome(chrome)
    , m_titleFont(app::kovaFont(12, QFont::DemiBold))
{
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the button but a click doesn't take the focus, so the cursor stays in the field
    // being edited.
    setFocusPolicy(Qt::TabFocus);
    setPopupMode(QToolButton::InstantPopup);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (chrome == Chrome::accentCircle)
        setPadding(0, 0);
    if (chrome == Chrome::glass)
        setPadding(9, 7);
}

void VoiceChromeButton::setSymbol(const QString &name, qreal points)
{
    m_symbol = name;
    m_symbolPoints = points;
    updateGeometry();
    update();
}

void VoiceChromeButton::setTitle(const QString &title)
{
    // The view's refresh sets titles again on every state change; unchanged text ends here without
    // a new layout or repaint.
    if (title == m_title)
        return;
    m_title = title;
    setAccessibleName(m_caption.isEmpty() ? title : m_caption + QStringLiteral(": ") + title);
    updateGeometry();
    update();
}

void VoiceChromeButton::setTitleFont(qreal points, QFont::Weight weight)
{
    m_titleFont = app::kovaFont(points, weight);
    updateGeometry();
}

void VoiceChromeButton::setCaption(const QString &caption)
{
    m_caption = caption;
    setAccessibleName(caption + QStringLiteral(": ") + m_title);
    updateGeometry();
}

void VoiceChromeButton::setPadding(int horizontal, int vertical)
{
    m_padX = horizontal;
    m_padY = vertical;
    updateGeometry();
}

void VoiceChromeButton::setFixedContentWidth(int width)
{
    m_contentWidth = width;
    updateGeometry();
}

void VoiceChromeButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy && !m_spinner) {
        // Made on first use and sized from the symbol points at that moment, so setSymbol has to
        // come before the first busy state. The button owns it as its child and, being transparent
        // to the mouse, it lets clicks through to the button.
        m_spinner = new app::BusySpinner(int(std::lround(m_symbolPoints + 2)), this);
        m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (m_spinner) {
        m_spinner->setColor(labelColor());
        m_spinner->setVisible(busy);
        placeSpinner();
    }
    update();
}

QColor VoiceChromeButton::labelColor() const
{
    if (m_titleColor >= 0)
        return themed(Color(m_titleColor));
    switch (m_chrome) {
    case Chrome::ink:
        // White on near-black ink; in dark the ink is near-white, so the pane colour.
        return app::KovaTheme::currentAppearance() == app::Appearance::Dark ? themed(Color::paneBackground)
                                                                            : QColor(Qt::white);
    case Chrome::accentCircle:
        return Qt::white;
    case Chrome::plain:
        return themed(Color::blue);
    case Chrome::field:
    case Chrome::glass:
        break;
    }
    return themed(Color::textPrimary);
}

QSize VoiceChromeButton::sizeHint() const
{
    if (m_chrome == Chrome::accentCircle)
        return QSize(26, 26);
    const QFontMetricsF titleMetrics(m_titleFont);
    qreal width = titleMetrics.horizontalAdvance(m_title);
    qreal height = titleMetrics.height();
    if (!m_caption.isEmpty()) {
        const QFontMetricsF captionMetrics(app::kovaFont(9, QFont::DemiBold));
        width = std::max(width, captionMetrics.horizontalAdvance(m_caption.toUpper()));
        height += 2 + captionMetrics.height();
    }
    // The busy state reserves the symbol's room even without a symbol. With 11 points, spacing 6
    // and a title 60 wide this gives 60 + 13 + 6 = 79, and padding of 12 on each side makes the
    // hint 103.
    if (!m_symbol.isEmpty() || m_busy) {
        width += m_symbolPoints + 2 + m_spacing;
        height = std::max(height, m_symbolPoints + 2);
    }
    if (m_chevron)
        width += m_spacing + kChevronPoints;
    // The fixed width is the whole button, padding included, and replaces what was measured: 180
    // with padding 9 gives 162 here and 180 again below.
    if (m_contentWidth > 0)
        width = m_contentWidth - 2 * m_padX;
    return QSize(int(std::ceil(width + 2 * m_padX)), int(std::ceil(height + 2 * m_padY)));
}

void VoiceChromeButton::resizeEvent(QResizeEvent *event)
{
    // A title change reaches the spinner through here: setTitle only asks for a new layout, and
    // the changed width then moves the spinner.
    QToolButton::resizeEvent(event);
    placeSpinner();
}

void VoiceChromeButton::placeSpinner()
{
    if (!m_spinner)
        return;
    const QSize size = m_spinner->sizeHint();
    const QFontMetricsF metrics(m_titleFont);
    const qreal content = size.width() + m_spacing + metrics.horizontalAdvance(m_title);
    // Same rule as the leading flag in paintEvent: menu and caption buttons start at the padding,
    // others are centred. Width 120, spinner 13, spacing 6 and title 61 make 80 of content, so the
    // spinner starts at 20.
    const qreal left = m_chevron || !m_caption.isEmpty() ? m_padX : (width() - content) / 2;
    m_spinner->setGeometry(int(std::lround(left)), (height() - size.height()) / 2, size.width(), size.height());
}

void VoiceChromeButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(m_disabledOpacity);
    const QRectF bounds = rect();
    switch (m_chrome) {
    case Chrome::field:
        paintFieldChrome(painter, bounds, 7);
        break;
    case Chrome::glass:
        app::KovaGlassSurface::paint(painter, bounds.adjusted(0.5, 0.5, -0.5, -0.5), { 8, 0.44, false });
        break;
    case Chrome::ink: {
        QPainterPath path;
        path.addRoundedRect(bounds, 7, 7);
        // The generate button is disabled while busy too, so the painter's 0.55 multiplies this
        // 0.7 and the fill ends near 0.39.
        painter.fillPath(path, app::withOpacity(themed(Color::ink), m_busy ? 0.7 : 1.0));
        break;
    }
    case Chrome::accentCircle: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(themed(Color::blue));
        const qreal side = std::min(bounds.width(), bounds.height());
        painter.drawEllipse(QRectF(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side));
        break;
    }
    case Chrome::plain:
        break;
    }
    // Set after the chrome is painted, so a press dims the label and leaves the background as it
    // was.
    if (isDown())
        painter.setOpacity(painter.opacity() * 0.8);

    const QColor color = labelColor();
    const qreal dpr = devicePixelRatioF();
    const QFontMetricsF titleMetrics(m_titleFont);
    const bool leading = m_chevron || !m_caption.isEmpty();
    const qreal iconSide = m_symbol.isEmpty() && !m_busy ? 0 : m_symbolPoints + 2;
    const qreal titleWidth = titleMetrics.horizontalAdvance(m_title);
    const qreal content = iconSide + (iconSide > 0 && !m_title.isEmpty() ? m_spacing : 0) + titleWidth;
    qreal x = leading ? m_padX : (bounds.width() - content) / 2;

    if (m_chrome == Chrome::accentCircle) {
        const QSize size(int(m_symbolPoints + 2), int(m_symbolPoints + 2));
        const QPixmap glyph = app::SymbolImage::pixmap(m_symbol, size, color, dpr);
        painter.drawPixmap(QPointF((bounds.width() - size.width()) / 2, (bounds.height() - size.height()) / 2), glyph);
        return;
    }
    if (iconSide > 0) {
        if (!m_busy) {
            const QSize iconSize { int(iconSide), int(iconSide) };
            const QPixmap icon = app::SymbolImage::pixmap(m_symbol, iconSize, color, dpr);
            painter.drawPixmap(QPointF(x, (bounds.height() - iconSide) / 2), icon);
        }
        x += iconSide + m_spacing;
    }
    const qreal right = bounds.width() - m_padX - (m_chevron ? kChevronPoints + m_spacing : 0);
    if (!m_caption.isEmpty()) {
        const QFont captionFont = app::kovaFont(9, QFont::DemiBold);
        const QFontMetricsF captionMetrics(captionFont);
        const qreal total = captionMetrics.height() + 2 + titleMetrics.height();
        const qreal top = (bounds.height() - total) / 2;
        painter.setFont(captionFont);
        painter.setPen(themed(Color::textTertiary));
        painter.drawText(
            QRectF(x, top, right - x, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, m_caption.toUpper());
        painter.setFont(m_titleFont);
        painter.setPen(color);
        painter.drawText(QRectF(x, top + captionMetrics.height() + 2, right - x, titleMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, titleMetrics.elidedText(m_title, Qt::ElideRight, right - x));
    } else if (!m_title.isEmpty()) {
        painter.setFont(m_titleFont);
        painter.setPen(color);
        // The zero bound keeps a very narrow button from asking for a negative width. The extra
        // pixel lets a title that just fits stay whole when fractions of a pixel are lost.
        painter.drawText(QRectF(x, 0, std::max<qreal>(0, right - x), bounds.height()), Qt::AlignLeft | Qt::AlignVCenter,
            titleMetrics.elidedText(m_title, Qt::ElideRight, std::max<qreal>(0, right - x) + 1));
    }
    if (m_chevron) {
        const QSize size(kChevronPoints, kChevronPoints);
        const QPixmap chevron = app::SymbolImage::pixmap(
            QStringLiteral("chevron.up.chevron.down"), size, themed(Color::textTertiary), dpr);
        painter.drawPixmap(
            QPointF(bounds.width() - m_padX - kChevronPoints, (bounds.height() - kChevronPoints) / 2), chevron);
    }
}

VoiceErrorBadge::VoiceErrorBadge(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Error"));
}

void VoiceErrorBadge::setMessage(const QString &message)
{
    m_message = message;
    setToolTip(message);
    setAccessibleDescription(message);
    updateGeometry();
    update();
}

QSize VoiceErrorBadge::sizeHint() const
{
    const QFontMetricsF metrics(app::kovaFont(11));
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_message))) + 16, int(std::ceil(metrics.height())) + 6);
}

QSize VoiceErrorBadge::minimumSizeHint() const
{
    // Lets the header squeeze the badge to 48 pixels instead of widening the window for a long
    // message; paintEvent then elides the text.
    return QSize(48, sizeHint().height());
}

void VoiceErrorBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const QColor red = themed(Color::red);
    painter.setPen(Qt::NoPen);
    painter.setBrush(app::withOpacity(red, 0.1));
    painter.drawRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    const QFont font = app::kovaFont(11);
    painter.setFont(font);
    painter.setPen(red);
    const QRectF text = bounds.adjusted(8, 0, -8, 0);
    // simplified() turns line breaks into spaces, which keeps a multi-line message on one line.
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(font).elidedText(m_message.simplified(), Qt::ElideRight, text.width()));
}

VoiceGlassField::VoiceGlassField(QWidget *parent)
    : QLineEdit(parent)
{
    setFrame(false);
    setTextMargins(9, 7, 9, 7);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(11);
    // The size set last wins, so the font has a pixel size of 11 whatever the screen's dots per
    // inch.
    font.setPixelSize(11);
    setFont(font);
    applyTheme();
}

// The palette holds fixed colours, so the owner has to call this again after an appearance change.
// The transparent base lets the glass painted beneath the text show through.
void VoiceGlassField::applyTheme()
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, themed(Color::textPrimary));
    palette.setColor(QPalette::PlaceholderText, app::withOpacity(themed(Color::textTertiary), 0.8));
    setPalette(palette);
    update();
}

void VoiceGlassField::paintEvent(QPaintEvent *event)
{
    {
        // The block ends this painter before the base class opens its own; two painters can't be
        // active on one widget at the same time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        app::KovaGlassSurface::paint(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), { 7, 0.44, false });
    }
    QLineEdit::paintEvent(event);
}

VoiceFieldFrame::VoiceFieldFrame(QWidget *parent)
    : QWidget(parent)
{
}

void VoiceFieldFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The child must leave its edge free and its background unfilled, or it hides this chrome; the
    // view insets the editor by 3 pixels.
    paintFieldChrome(painter, rect(), 8);
}

} // namespace ombrix::voice
