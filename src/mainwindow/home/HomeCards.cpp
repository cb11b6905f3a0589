/*
 * Draws the home page's clickable cards: action rows, recent recordings, artwork tiles and picture
 * cards with a caption. HomeCard holds the shared behaviour, where hover drives an animation, the
 * animation drives a progress from 0 to 1, and each card's paintCard blends its colours and sizes
 * by that progress. At rest the drawing is cached as a pixmap, so a change to what a card shows
 * has to go through refreshLook. Shadows reach past a card's rectangle and are therefore painted
 * on its parent by an event filter. Posters arrive through a callback and are matched to the
 * current path before use.
 */
#include "mainwindow/home/HomeCards.h"

#include "library/RecordingThumbnailCache.h"
#include "library/ui/RecordingThumbnail.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QEasingCurve>
#include <QFontDatabase>
#include <QHash>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSvgRenderer>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ombrix::mainwindow {

using app::KovaTheme::Color;

namespace {

QColor theme(Color color)
{
    return app::KovaTheme::color(color);
}

// Linear blend, unclamped: mix(0.75, 1.0, 0.5) gives 0.875.
qreal mix(qreal from, qreal to, qreal t)
{
    return from + (to - from) * t;
}

// Alpha is blended along with the colour channels, so a border can change its strength and its hue
// in one step.
QColor mixColor(const QColor &from, const QColor &to, qreal t)
{
    return QColor::fromRgbF(float(mix(from.redF(), to.redF(), t)), float(mix(from.greenF(), to.greenF(), t)),
        float(mix(from.blueF(), to.blueF(), t)), float(mix(from.alphaF(), to.alphaF(), t)));
}

// The side of a symbol drawn at a font size of `points`.
int symbolSide(qreal points)
{
    // The frame is a fifth larger than the font size: 14 points give 16.8, rounded to 17, and 10
    // points give 12.
    return int(std::round(points * 1.2));
}

void paintSymbol(QPainter &painter, const QString &name, const QPointF &centre, qreal points, const QColor &tint,
    qreal dpr, qreal opacity = 1.0)
{
    if (opacity <= 0)
        return;
    const int side = symbolSide(points);
    const QPixmap symbol = app::SymbolImage::pixmap(name, QSize(side, side), tint, dpr);
    // An unavailable symbol is left out and the rest of the card still draws.
    if (symbol.isNull())
        return;
    painter.save();
    // Multiplied into the painter's own opacity, so a symbol inside a fading group fades with it.
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawPixmap(QRectF(centre - QPointF(side / 2.0, side / 2.0), QSizeF(side, side)), symbol,
        QRectF(QPointF(0, 0), QSizeF(symbol.size())));
    painter.restore();
}

QFont monospaced(qreal points, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(int(std::round(points)));
    font.setWeight(weight);
    return font;
}

qreal lineHeight(const QFont &font)
{
    return QFontMetricsF(font).height();
}

// A poster scaled to fill `size` logical points at `dpr`, cut to it.
QPixmap filledPoster(const QImage &poster, QSizeF size, qreal dpr)
{
    if (poster.isNull() || size.isEmpty())
        return {};
    // Worked in device pixels. A 1600 by 800 poster for a 100 by 100 tile at a ratio of 2 needs
    // 200 by 200 pixels; it is scaled to 400 by 200 and the cut starts at x = 100, dropping equal
    // strips left and right.
    const QSize pixels(int(std::round(size.width() * dpr)), int(std::round(size.height() * dpr)));
    const QImage scaled = poster.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect cut((scaled.width() - pixels.width()) / 2, (scaled.height() - pixels.height()) / 2, pixels.width(),
        pixels.height());
    QPixmap pixmap = QPixmap::fromImage(scaled.copy(cut));
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

const QEasingCurve &easeOut()
{
    // Built once and shared by the hover and zoom animations. The curve moves fast at first and
    // settles gently at its end.
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

// --- the blurred shadow --------------------------------------------------------------

// One pass of a box blur of width 2 * half + 1 along rows (or columns) of `alpha`.
void boxBlur(std::vector<float> &alpha, int width, int height, int half, bool rows)
{
    if (half <= 0)
        return;
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    // The results are written back into alpha, so each line is copied first. Without the copy the
    // window would subtract values that are already blurred.
    std::vector<float> line(static_cast<size_t>(length));
    const float norm = 1.0f / float(2 * half + 1);
    for (int l = 0; l < lines; ++l) {
        const auto at
            = [&](int i) -> float & { return rows ? alpha[size_t(l * width + i)] : alpha[size_t(i * width + l)]; };
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = at(i);
        // The window for position 0 covers -half to half, and positions outside the line count as
        // zero, so the shape fades out towards the edges.
        float sum = 0;
        for (int i = -half; i <= half; ++i)
            sum += (i >= 0 && i < length) ? line[size_t(i)] : 0.0f;
        for (int i = 0; i < length; ++i) {
            at(i) = sum * norm;
            const int out = i - half;
            const int in = i + half + 1;
            if (out >= 0)
                sum -= line[size_t(out)];
            if (in < length)
                sum += line[size_t(in)];
        }
    }
}

struct Shadow {
    // Carries its device pixel ratio, so it is drawn at logical size.
    QImage image;
    qreal pad = 0; // logical points round the shape
};

// Returns a blurred black rounded rectangle, kept by size, corner, radius and pixel ratio. The
// reference points into the cache and may become invalid with the next call, so use it before
// asking for another. The cache has no lock and belongs to the GUI thread.
const Shadow &shadowImage(QSizeF size, qreal corner, qreal radius, qreal dpr)
{
    static QHash<QString, Shadow> cache;
    // Lengths are rounded to one decimal in the key, so widths of 100.01 and 100.04 share one
    // picture.
    const QString key = QStringLiteral("%1x%2/%3/%4/%5")
                            .arg(size.width(), 0, 'f', 1)
                            .arg(size.height(), 0, 'f', 1)
                            .arg(corner, 0, 'f', 1)
                            .arg(radius, 0, 'f', 1)
                            .arg(dpr, 0, 'f', 2);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    // Resizing a window makes new sizes continually, so the cache is emptied once it holds more
    // than 64 pictures. Those still in use are rebuilt on their next paint.
    if (cache.size() > 64)
        cache.clear();
    // The blur's radius is twice its standard deviation; three box passes approach it.
    const qreal sigma = radius / 2 * dpr;
    // The pad gives the blur room to fade out. A radius of 4 at a ratio of 2 has sigma 4 and a pad
    // of 13 pixels on each side.
    const int pad = int(std::ceil(sigma * 3)) + 1;
    const QSize shape(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr)));
    const int width = shape.width() + 2 * pad;
    const int height = shape.height() + 2 * pad;
    QImage mask(width, height, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(pad, pad, size.width() * dpr, size.height() * dpr), corner * dpr, corner * dpr);
    }
    // The values stay in floating point through all the passes and are rounded once at the end,
    // which avoids steps in the soft edge.
    std::vector<float> alpha(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(mask.constScanLine(y));
        for (int x = 0; x < width; ++x)
            alpha[size_t(y * width + x)] = float(qAlpha(row[x]));
    }
    // Three boxes of width w have a combined variance of (w * w - 1) / 4. Setting that equal to
    // sigma squared gives w = sqrt(4 * sigma * sigma + 1), and half is (w - 1) / 2. For sigma 4, w
    // is about 8.06 and half rounds from 3.53 to 4, so three passes spread 12 pixels, inside the
    // pad of 13.
    const int half = std::max(0, int(std::round((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    for (int pass = 0; pass < 3; ++pass) {
        // A two-dimensional box blur splits into a pass along the rows and one along the columns,
        // which is far cheaper than summing squares.
        boxBlur(alpha, width, height, half, true);
        boxBlur(alpha, width, height, half, false);
    }
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(mask.scanLine(y));
        // Black has zero colour channels at any alpha, so the value is valid in the premultiplied
        // format as it is.
        for (int x = 0; x < width; ++x)
            row[x] = qRgba(0, 0, 0, std::clamp(int(std::lround(alpha[size_t(y * width + x)])), 0, 255));
    }
    // Set after the painting and the pixel loops, which all count in device pixels. The pad is
    // converted to logical points for the same reason: 13 pixels at a ratio of 2 become 6.5.
    mask.setDevicePixelRatio(dpr);
    return *cache.insert(key, Shadow { mask, pad / dpr });
}

// Draws a card's shadow on its parent beneath it: the parent's paint event is watched,
// so the shadow may reach past the card's own rectangle.
class ParentShadowPainter final : public QObject {
public:
    using Paint = std::function<void(QPainter &)>;
    // The painter is a child of its card and is deleted with it, so callers can create it with new
    // and keep no pointer.
    ParentShadowPainter(QWidget *card, Paint paint)
        : QObject(card)
        , m_card(card)
        , m_paint(std::move(paint))
    {
        card->installEventFilter(this);
        watchParent();
    }

protected:
    // A filter sees the paint event before the parent's own paintEvent, so the shadow lies beneath
    // whatever the parent then draws and beneath the card itself. An opaque background painted in
    // the parent's paintEvent would cover it.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Moving the card to another parent moves the watch along, otherwise the shadow would
        // still be drawn on the old one.
        if (watched == m_card && event->type() == QEvent::ParentChange)
            watchParent();
        else if (watched == m_parent && event->type() == QEvent::Paint && m_card->isVisible()) {
            // This painter ends with the block, before the parent's paintEvent opens its own on
            // the same widget. The translation lets the paint function work in the card's
            // coordinates.
            QPainter painter(m_parent);
            painter.translate(m_card->pos());
            m_paint(painter);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watchParent()
    {
        // The old parent may have been destroyed already, which the guarded pointer shows as null.
        if (m_parent)
            m_parent->removeEventFilter(this);
        m_parent = m_card->parentWidget();
        if (m_parent)
            m_parent->installEventFilter(this);
    }

    QWidget *m_card;
    QPointer<QWidget> m_parent;
    Paint m_paint;
};

void updateWithShadow(QWidget *card, int reach)
{
    // Updating the card repaints just its own rectangle. The shadow belongs to the parent, so the
    // parent's area around the card, widened by reach, has to be repainted too.
    card->update();
    if (QWidget *parent = card->parentWidget())
        parent->update(card->geometry().adjusted(-reach, -reach, reach, reach));
}

} // namespace

void CardShadow::paint(QPainter &painter, const QRectF &rect, qreal corner, qreal radius, qreal opacity, qreal offsetY)
{
    if (opacity <= 0 || rect.isEmpty())
        return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Opacity and offset are applied while drawing and are not part of the cached picture, so a
    // hover animation that changes them reuses the same blur.
    const Shadow &shadow = shadowImage(rect.size(), corner, radius, dpr);
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    // The picture is larger than the shape by the pad on every side, so it starts that far up and
    // left; offsetY then pushes it down.
    painter.drawImage(QPointF(rect.left() - shadow.pad, rect.top() - shadow.pad + offsetY), shadow.image);
    painter.restore();
}

// --- HomeCard ------------------------------------------------------------------------

HomeCard::HomeCard(int durationMs, QWidget *parent)
    : QAbstractButton(parent)
    , m_duration(durationMs)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Requests repaints when the pointer enters or leaves; the animated part comes from the enter
    // and leave handlers below.
    setAttribute(Qt::WA_Hover);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(0.0);
    m_animation.setEasingCurve(easeOut());
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toReal();
        updateWithShadow(this, 24);
    });
    // The cached look holds colours of the old appearance, so it is dropped when the theme
    // switches.
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        &HomeCard::refreshLook);
}

void HomeCard::refreshLook()
{
    // An empty pixmap fails the size check in paintEvent, which makes the next paint at rest draw
    // the card anew.
    m_restLook = QPixmap();
    update();
}

void HomeCard::animateTo(QVariantAnimation &animation, qreal target, int durationMs)
{
    // The new run starts where the old one stands, so a reversal does not jump. If the pointer
    // leaves at 0.6, the value goes from 0.6 to 0 over the full duration.
    const qreal from = animation.currentValue().isValid() ? animation.currentValue().toReal() : 0.0;
    animation.stop();
    animation.setStartValue(from);
    animation.setEndValue(target);
    animation.setDuration(durationMs);
    animation.start();
}

void HomeCard::setHover(bool hover)
{
    // Repeated reports of the same state are ignored, since each would restart the animation and
    // its duration.
    if (hover == m_hover)
        return;
    m_hover = hover;
    animateTo(m_animation, hover ? 1.0 : 0.0, m_duration);
    hoverChanged(hover);
}

void HomeCard::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHover(true);
}

void HomeCard::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setHover(false);
}

void HomeCard::hideEvent(QHideEvent *event)
{
    QAbstractButton::hideEvent(event);
    // A card hidden while hovered or still fading is put back to rest at once, so that it does not
    // reappear highlighted. The progress is zeroed after the animation is reset, which makes zero
    // the final value whatever the animation reported in between.
    if (!m_hover && m_progress <= 0)
        return;
    m_hover = false;
    m_animation.stop();
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(0.0);
    m_progress = 0;
    hoverChanged(false);
}

void HomeCard::keyPressEvent(QKeyEvent *event)
{
    // animateClick shows the button pressed and then emits clicked, so the keys run the same
    // action as the mouse. Repeats of a held key go to the base class and start no further clicks
    // here.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void HomeCard::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    // The ring is meant for keyboard users, so focus gained by a click or from code does not show
    // it.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
}

void HomeCard::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    m_keyboardFocus = false;
    update();
}

void HomeCard::paintFocus(QPainter &painter, const QRectF &shape, qreal radius) const
{
    if (!hasFocus() || !m_keyboardFocus)
        return;
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(app::withOpacity(theme(Color::blue), 0.8), 2));
    // Inset by one, half the width of the pen, so the whole ring stays within the shape.
    painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

void HomeCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qreal dpr = devicePixelRatioF();
    // A card that is moving, pressed or ringed is painted directly. The cached look must not
    // contain these states, or they would stay visible after they end.
    if (!isAtRest() || isDown() || (hasFocus() && m_keyboardFocus)) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        paintCard(painter, m_progress);
        return;
    }
    // At rest the card is drawn once and kept: a list that moves repaints a picture.
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    // Rebuilt when the size in device pixels or the ratio changes. A card of 360 by 41 at a ratio
    // of 1.5 needs 540 by 62 pixels, rounded up so that the last row is not lost.
    if (m_restLook.size() != pixels || !qFuzzyCompare(m_restLook.devicePixelRatio(), dpr)) {
        m_restLook = QPixmap(pixels);
        m_restLook.setDevicePixelRatio(dpr);
        m_restLook.fill(Qt::transparent);
        QPainter look(&m_restLook);
        look.setRenderHint(QPainter::Antialiasing);
        look.setRenderHint(QPainter::SmoothPixmapTransform);
        // A painter on a pixmap does not start with the widget's font, so it is handed over here.
        look.setFont(font());
        paintCard(look, 0);
    }
    painter.drawPixmap(0, 0, m_restLook);
}

// --- QuickActionRow ------------------------------------------------------------------

namespace {
constexpr qreal kRowPadX = 14;
constexpr qreal kRowPadY = 12;
constexpr qreal kRowSpacing = 12;
constexpr qreal kRowSymbolFrame = 22;
} // namespace

QuickActionRow::QuickActionRow(
    QString symbol, QString title, QString shortcut, bool accent, std::function<void()> action, QWidget *parent)
    : HomeCard(kDurationMs, parent)
    , m_symbol(std::move(symbol))
    , m_shortcut(std::move(shortcut))
    , m_accent(accent)
{
    setText(title);
    setAccessibleName(title);
    setFont(app::kovaFont(13, QFont::Medium));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Layouts consult heightForWidth when the policy carries this flag; without it a wrapped title
    // would not make the row taller.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        // Calling an empty std::function would throw, so a row without an action ignores the
        // click.
        if (action)
            action();
    });
}

QColor QuickActionRow::symbolColor() const
{
    return theme(m_accent ? Color::orange : Color::textSecondary);
}

QColor QuickActionRow::borderColor() const
{
    const QColor rest = app::withOpacity(theme(Color::border), 0.40);
    const QColor hovered
        = m_accent ? app::withOpacity(theme(Color::orange), 0.70) : app::withOpacity(theme(Color::border), 0.85);
    return mixColor(rest, hovered, hoverProgress());
}

qreal QuickActionRow::borderWidth() const
{
    // Runs from 0.75 at rest to 1.0 when hovered; paintCard reads it for both the pen and the
    // inset.
    return mix(0.75, 1.0, hoverProgress());
}

QColor QuickActionRow::fillColor() const
{
    return app::withOpacity(theme(Color::glassFill), mix(0.40, 0.85, hoverProgress()));
}

// Supplies the title's column and wrapped height to both heightForWidth and paintCard, so the
// measured and the drawn text agree. At a width of 360 without a shortcut the text starts at 48
// and has 298 points; a shortcut 30 wide takes 42 more, leaving 256.
QRectF QuickActionRow::titleRect(qreal width) const
{
    qreal trailing = 0;
    if (!m_shortcut.isEmpty())
        trailing = kRowSpacing + QFontMetricsF(monospaced(10, QFont::DemiBold)).horizontalAdvance(m_shortcut);
    const qreal left = kRowPadX + kRowSymbolFrame + kRowSpacing;
    // The floor of 20 keeps the width positive when the row is very narrow.
    const qreal available = std::max<qreal>(20, width - left - kRowPadX - trailing);
    // The height of 10000 is merely a limit that the text should not reach, so the wrapping
    // decides the result.
    const QRectF bounds = QFontMetricsF(font()).boundingRect(QRectF(0, 0, available, 10000), Qt::TextWordWrap, text());
    return QRectF(left, kRowPadY, available, bounds.height());
}

int QuickActionRow::heightForWidth(int width) const
{
    // The cached height depends on the width alone, which holds as long as the title, shortcut and
    // font stay as the constructor set them.
    if (width == m_hfwWidth)
        return m_hfwHeight;
    m_hfwWidth = width;
    // The symbol sets a lower bound of 17, so a title 16 high gives a row of 17 + 24 = 41.
    const qreal content = std::max<qreal>(titleRect(width).height(), symbolSide(14));
    m_hfwHeight = int(std::ceil(content + 2 * kRowPadY));
    return m_hfwHeight;
}

QSize QuickActionRow::sizeHint() const
{
    // A nominal width for layouts that have not settled one yet; the height matches the wrapping
    // at that width.
    return QSize(360, heightForWidth(360));
}

QSize QuickActionRow::minimumSizeHint() const
{
    return QSize(160, heightForWidth(160));
}

void QuickActionRow::paintCard(QPainter &painter, qreal progress)
{
    const QRectF bounds = QRectF(rect());
    const qreal line = borderWidth();
    // A stroke is centred on its path, so the path is inset by half the line to keep the outer
    // half from being clipped at the widget's edge.
    const QRectF shape = bounds.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    QPainterPath path;
    path.addRoundedRect(shape, 10, 10);
    painter.fillPath(path, fillColor());
    painter.setPen(QPen(borderColor(), line));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);

    const qreal dpr = devicePixelRatioF();
    paintSymbol(
        painter, m_symbol, QPointF(kRowPadX + kRowSymbolFrame / 2, bounds.center().y()), 14, symbolColor(), dpr);

    const QRectF title = titleRect(bounds.width());
    painter.setPen(theme(Color::textPrimary));
    painter.setFont(font());
    // The title is centred by its measured height, so it stays level with the symbol when a layout
    // makes the row taller than asked.
    painter.drawText(QRectF(title.left(), bounds.center().y() - title.height() / 2, title.width(), title.height()),
        Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text());

    if (!m_shortcut.isEmpty()) {
        painter.setFont(monospaced(10, QFont::DemiBold));
        painter.setPen(mixColor(theme(Color::textTertiary), theme(Color::textSecondary), progress));
        painter.drawText(bounds.adjusted(0, 0, -kRowPadX, 0), Qt::AlignRight | Qt::AlignVCenter, m_shortcut);
    }
    paintFocus(painter, bounds, 10);
}

// --- RecentRecordingCard ---------------------------------------------------------------

namespace {
constexpr qreal kRecentPadX = 12;
constexpr qreal kRecentPadY = 8;
constexpr qreal kRecentSpacing = 10;
} // namespace

RecentRecordingCard::RecentRecordingCard(std::optional<QString> videoPath, QString symbol, QString title,
    QString subtitle, std::function<void()> action, library::RecordingThumbnailCache *thumbnails, QWidget *parent)
    : HomeCard(kDurationMs, parent)
    , m_thumbnails(thumbnails ? *thumbnails : library::RecordingThumbnailCache::shared())
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The action is looked up at the click, not captured, so setInputs can replace it without
    // reconnecting.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
    // The card is not visible during construction, so no poster is requested here; showEvent does
    // that.
    setInputs(std::move(videoPath), std::move(symbol), std::move(title), std::move(subtitle), std::move(action));
}

// Updates a card in place, so a list can reuse it for another recording. Inputs that have not
// changed cost no poster request, no measuring and no redraw.
void RecentRecordingCard::setInputs(
    std::optional<QString> videoPath, QString symbol, QString title, QString subtitle, std::function<void()> action)
{
    if (videoPath != m_videoPath) {
        m_videoPath = std::move(videoPath);
        // Clearing the poster is what permits a new request, as requestPoster returns early while
        // one is held.
        m_poster = QImage();
        m_scaledPoster = QPixmap();
        if (isVisible())
            requestPoster();
    }
    if (symbol != m_symbol) {
        m_symbol = std::move(symbol);
        refreshLook();
    }
    // Compared before the new texts are stored; afterwards they would look unchanged and the
    // layout would not be told.
    const bool relayout = title != text() || subtitle != m_subtitle;
    if (relayout) {
        setText(title);
        setAccessibleName(title);
        m_subtitle = std::move(subtitle);
    }
    // Functions cannot be compared, so the action is replaced on every call.
    m_action = std::move(action);
    if (relayout) {
        // No layout asks for a width of -1, so the next request measures again. This comes before
        // updateGeometry, which leads the layout to ask.
        m_hfwWidth = -1;
        updateGeometry();
        refreshLook();
    }
}

void RecentRecordingCard::showEvent(QShowEvent *event)
{
    HomeCard::showEvent(event);
    // Posters are requested when a card is first shown, so cards that stay hidden load nothing.
    requestPoster();
}

void RecentRecordingCard::requestPoster()
{
    // While no poster has arrived, a later show asks again; once one is held, showing the card
    // costs nothing.
    if (!m_videoPath || !m_poster.isNull())
        return;
    QPointer<RecentRecordingCard> self(this);
    const QString path = *m_videoPath;
    m_thumbnails.requestPoster(path, this, [self, path](const QImage &poster) {
        // The inputs may change while a poster is on its way. If path A was requested and the card
        // now shows B, the answer for A is dropped, and B's own request fills the card.
        if (!self || self->m_videoPath != path)
            return;
        self->m_poster = poster;
        // The scaled copy and the cached look both derive from the poster, so both are renewed.
        self->m_scaledPoster = QPixmap();
        self->refreshLook();
    });
}

qreal RecentRecordingCard::textWidth(qreal width) const
{
    // The arrow's room is reserved even while it is invisible, so the text does not reflow on
    // hover. Spacing and arrow take 10 + 12 = 22, so a card 360 wide leaves 304 less the width of
    // the tile.
    const qreal arrow = kRecentSpacing + symbolSide(10);
    return std::max<qreal>(20, width - 2 * kRecentPadX - kImageSize.width() - kRecentSpacing - arrow);
}

QString RecentRecordingCard::shownTitle() const
{
    return QFontMetricsF(app::kovaFont(12, QFont::Medium)).elidedText(text(), Qt::ElideRight, textWidth(width()));
}

int RecentRecordingCard::heightForWidth(int width) const
{
    // Asked many times per layout pass: the wrapped subtitle is measured once per width.
    if (width == m_hfwWidth)
        return m_hfwHeight;
    m_hfwWidth = width;
    m_hfwHeight = measureHeight(width);
    return m_hfwHeight;
}

// Measures with the same fonts, gap and text width that paintCard uses. Change one and the other
// has to follow, or the subtitle is cut off.
int RecentRecordingCard::measureHeight(int width) const
{
    const QFont subtitleFont = app::kovaFont(10);
    const qreal subtitle = m_subtitle.isEmpty()
        ? 0
        : QFontMetricsF(subtitleFont)
              .boundingRect(QRectF(0, 0, textWidth(width), 10000), Qt::TextWordWrap, m_subtitle)
              .height();
    const qreal column = lineHeight(app::kovaFont(12, QFont::Medium)) + (subtitle > 0 ? 2 + subtitle : 0);
    // The taller of text and tile counts, plus 8 above and 8 below.
    return int(std::ceil(std::max<qreal>(column, kImageSize.height()) + 2 * kRecentPadY));
}

QSize RecentRecordingCard::sizeHint() const
{
    return QSize(360, heightForWidth(360));
}

QSize RecentRecordingCard::minimumSizeHint() const
{
    return QSize(140, heightForWidth(140));
}

void RecentRecordingCard::paintCard(QPainter &painter, qreal progress)
{
    const QRectF bounds = QRectF(rect());
    if (progress > 0) {
        QPainterPath background;
        background.addRoundedRect(bounds, 8, 8);
        painter.fillPath(background, app::withOpacity(theme(Color::glassFill), 0.55 * progress));
    }
    const qreal dpr = devicePixelRatioF();
    const QRectF image(QPointF(kRecentPadX, bounds.center().y() - kImageSize.height() / 2.0), QSizeF(kImageSize));
    if (m_videoPath) {
        // The copy is made for one pixel ratio, so it is remade when the card moves to a screen
        // with another.
        if (m_scaledPoster.isNull() || !qFuzzyCompare(m_scaledPoster.devicePixelRatio(), dpr))
            m_scaledPoster = filledPoster(m_poster, image.size(), dpr);
        library::RecordingThumbnail::paintTile(painter, image, m_scaledPoster, dpr);
    } else {
        QPainterPath tile;
        tile.addRoundedRect(image, 6, 6);
        painter.fillPath(tile, theme(Color::glassFill));
        paintSymbol(painter, m_symbol, image.center(), 10, theme(Color::textTertiary), dpr);
    }

    const qreal left = image.right() + kRecentSpacing;
    const qreal width = textWidth(bounds.width());
    const QFont titleFont = app::kovaFont(12, QFont::Medium);
    const QFont subtitleFont = app::kovaFont(10);
    const qreal titleHeight = lineHeight(titleFont);
    const qreal subtitleHeight = m_subtitle.isEmpty()
        ? 0
        : QFontMetricsF(subtitleFont).boundingRect(QRectF(0, 0, width, 10000), Qt::TextWordWrap, m_subtitle).height();
    const qreal column = titleHeight + (subtitleHeight > 0 ? 2 + subtitleHeight : 0);
    // The text column is centred as one block. With a title 15 high, a subtitle of 12 and the gap
    // of 2 it is 29 high, so in a card of 60 it starts at 15.5.
    qreal y = bounds.center().y() - column / 2;
    painter.setFont(titleFont);
    painter.setPen(theme(Color::textPrimary));
    painter.drawText(QRectF(left, y, width, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
    if (subtitleHeight > 0) {
        y += titleHeight + 2;
        painter.setFont(subtitleFont);
        painter.setPen(theme(Color::textTertiary));
        painter.drawText(QRectF(left, y, width, subtitleHeight), Qt::AlignLeft | Qt::TextWordWrap, m_subtitle);
    }
    paintSymbol(painter, QStringLiteral("arrow.up.right"),
        QPointF(bounds.right() - kRecentPadX - symbolSide(10) / 2.0, bounds.center().y()), 10,
        theme(Color::textSecondary), dpr, arrowOpacity());
    paintFocus(painter, bounds, 8);
}

// --- RecordingArtworkCard -------------------------------------------------------------

RecordingArtworkCard::RecordingArtworkCard(QString videoPath, QString title, QString subtitle,
    std::function<void()> action, qreal cardSize, library::RecordingThumbnailCache *thumbnails, QWidget *parent)
    : HomeCard(kDurationMs, parent)
    , m_thumbnails(thumbnails ? *thumbnails : library::RecordingThumbnailCache::shared())
    , m_cardSize(cardSize)
{
    // The size follows from cardSize and the fonts, so layouts neither stretch nor shrink the
    // card.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
    setInputs(std::move(videoPath), std::move(title), std::move(subtitle), std::move(action));
    new ParentShadowPainter(this, [this](QPainter &painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF art = artwork();
        const qreal t = hoverProgress();
        // The same transform as in paintCard, so the shadow grows together with the picture it
        // belongs to.
        if (t > 0) {
            const QPointF centre = QRectF(rect()).center();
            painter.translate(centre);
            painter.scale(scale(), scale());
            painter.translate(-centre);
        }
        const qreal offset = mix(1, 4, t);
        // Two shadows of fixed radius cross-fade instead of one with a changing radius, which
        // would need a new blur for each frame. Halfway they have opacities of 0.03 and 0.09 at an
        // offset of 2.5.
        CardShadow::paint(painter, art, 8, 4, 0.06 * (1 - t), offset);
        CardShadow::paint(painter, art, 8, 10, 0.18 * t, offset);
    });
}

void RecordingArtworkCard::setInputs(QString videoPath, QString title, QString subtitle, std::function<void()> action)
{
    if (videoPath != m_videoPath) {
        m_videoPath = std::move(videoPath);
        m_poster = QImage();
        m_scaledPoster = QPixmap();
        if (isVisible())
            requestPoster();
    }
    // No new layout is needed here: both texts are single elided lines, so the card's size does
    // not depend on them.
    if (title != text() || subtitle != m_subtitle) {
        setText(title);
        setAccessibleName(title);
        m_subtitle = std::move(subtitle);
        refreshLook();
    }
    m_action = std::move(action);
}

void RecordingArtworkCard::showEvent(QShowEvent *event)
{
    HomeCard::showEvent(event);
    requestPoster();
}

void RecordingArtworkCard::requestPoster()
{
    if (m_videoPath.isEmpty() || !m_poster.isNull())
        return;
    QPointer<RecordingArtworkCard> self(this);
    const QString path = m_videoPath;
    m_thumbnails.requestPoster(path, this, [self, path](const QImage &poster) {
        // An answer for a path the card has since given up is dropped, as is one that arrives
        // after the card is gone.
        if (!self || self->m_videoPath != path)
            return;
        self->m_poster = poster;
        self->m_scaledPoster = QPixmap();
        self->refreshLook();
    });
}

qreal RecordingArtworkCard::scale() const
{
    return mix(1.0, kHoverScale, hoverProgress());
}

QRectF RecordingArtworkCard::artwork() const
{
    // The margin around the picture is there for the hover scale and the focus ring, because a
    // widget's painting is clipped to its rectangle.
    return QRectF(kMargin, kMargin, m_cardSize, m_cardSize);
}

QRectF RecordingArtworkCard::textColumn() const
{
    const qreal title = lineHeight(app::kovaFont(12, QFont::DemiBold));
    const qreal subtitle = lineHeight(app::kovaFont(10));
    // Starts 8 below the picture and holds two single lines with a gap of 2; sizeHint builds the
    // card's height on its bottom edge.
    return QRectF(kMargin, kMargin + m_cardSize + 8, m_cardSize, title + 2 + subtitle);
}

QString RecordingArtworkCard::shownTitle() const
{
    return QFontMetricsF(app::kovaFont(12, QFont::DemiBold)).elidedText(text(), Qt::ElideRight, m_cardSize);
}

QString RecordingArtworkCard::shownSubtitle() const
{
    return QFontMetricsF(app::kovaFont(10)).elidedText(m_subtitle, Qt::ElideRight, m_cardSize);
}

QSize RecordingArtworkCard::sizeHint() const
{
    const QRectF column = textColumn();
    return QSize(int(std::ceil(m_cardSize + 2 * kMargin)), int(std::ceil(column.bottom() + kMargin)));
}

void RecordingArtworkCard::paintCard(QPainter &painter, qreal progress)
{
    if (progress > 0) {
        const QPointF centre = QRectF(rect()).center();
        // Moves the centre to the origin, scales and moves back, so the card grows evenly in all
        // directions. The transform stays on for the rest of the method and covers the text and
        // ring too.
        painter.translate(centre);
        painter.scale(scale(), scale());
        painter.translate(-centre);
    }

    const QRectF art = artwork();
    const qreal dpr = devicePixelRatioF();
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(art, 8, 8);
    painter.setClipPath(clip);
    if (m_scaledPoster.isNull() || !qFuzzyCompare(m_scaledPoster.devicePixelRatio(), dpr))
        m_scaledPoster = filledPoster(m_poster, art.size(), dpr);
    library::RecordingThumbnail::paintTile(painter, art, m_scaledPoster, dpr);
    // The rounded clip ends here, since it would interfere with the border and hide the text below
    // the picture.
    painter.restore();
    const qreal line = mix(0.75, 1.0, progress);
    painter.setPen(QPen(app::withOpacity(theme(Color::border), mix(0.30, 0.70, progress)), line));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(art.adjusted(line / 2, line / 2, -line / 2, -line / 2), 8, 8);

    const QRectF column = textColumn();
    const QFont titleFont = app::kovaFont(12, QFont::DemiBold);
    const qreal titleHeight = lineHeight(titleFont);
    painter.setFont(titleFont);
    painter.setPen(theme(Color::textPrimary));
    painter.drawText(QRectF(column.left(), column.top(), column.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
        shownTitle());
    painter.setFont(app::kovaFont(10));
    painter.setPen(theme(Color::textTertiary));
    // The line height comes from the font that was set on the painter just above, so the order
    // matters.
    painter.drawText(QRectF(column.left(), column.top() + titleHeight + 2, column.width(), lineHeight(painter.font())),
        Qt::AlignLeft | Qt::AlignVCenter, shownSubtitle());
    // The ring lies 3 points outside the picture, with a radius larger by 2 to follow its corner.
    paintFocus(painter, art.adjusted(-3, -3, 3, 3), 10);
}

// --- SuggestedHeroCard -----------------------------------------------------------------

SuggestedHeroCard::SuggestedHeroCard(
    QString imageName, QString eyebrow, QString title, QString subtitle, std::function<void()> action, QWidget *parent)
    : HomeCard(kDurationMs, parent)
    , m_imageName(std::move(imageName))
    , m_eyebrow(std::move(eyebrow))
    , m_subtitle(std::move(subtitle))
{
    setText(title);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_zoomAnimation.setStartValue(0.0);
    m_zoomAnimation.setEndValue(0.0);
    m_zoomAnimation.setEasingCurve(easeOut());
    connect(&m_zoomAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_zoomProgress = value.toReal();
        // The zoom is clipped to the card, so the parent and its shadow area need no repaint.
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    new ParentShadowPainter(this, [this](QPainter &painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal t = hoverProgress();
        const QRectF card = cardRect();
        // Cross-fades a resting and a hovered shadow, whose blurs both stay cached; halfway the
        // offset is 4.
        CardShadow::paint(painter, card, 12, 6, 0.06 * (1 - t), mix(2, 6, t));
        CardShadow::paint(painter, card, 12, 14, 0.18 * t, mix(2, 6, t));
    });
}

void SuggestedHeroCard::hoverChanged(bool hover)
{
    // The picture's zoom follows the flag with its own, longer ease.
    animateTo(m_zoomAnimation, hover ? 1.0 : 0.0, kZoomDurationMs);
}

void SuggestedHeroCard::setPicture(const QImage &picture)
{
    m_picture = picture;
    // The kept pixmaps are matched by size and not by picture, so the old ones would be found
    // again if they stayed.
    m_filled.clear();
    refreshLook();
}

QImage SuggestedHeroCard::bundledPicture(const QString &imageName, QSize size)
{
    QSvgRenderer renderer(QStringLiteral(":/home/%1.svg").arg(imageName));
    if (!renderer.isValid() || size.isEmpty())
        return {};
    const QSizeF source = renderer.viewBoxF().size();
    // The larger of the two ratios makes the drawing cover the target. A view box of 400 by 300
    // for 280 by 180 gives 0.7 and 0.6, so it is drawn 280 by 210, starting 15 above the top edge.
    const qreal scale = std::max(size.width() / source.width(), size.height() / source.height());
    const QSizeF drawn = source * scale;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // Black shows through wherever the drawing is transparent.
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(
        &painter, QRectF(QPointF((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2), drawn));
    return image;
}

QRectF SuggestedHeroCard::cardRect() const
{
    return QRectF(rect());
}

QRectF SuggestedHeroCard::pictureRect() const
{
    const QRectF card = cardRect();
    // Without a picture the card's own size stands in, which makes the scale 1 and the result the
    // card itself.
    const QSizeF source = m_picture.isNull() ? card.size() : QSizeF(m_picture.size());
    const qreal scale = std::max(card.width() / source.width(), card.height() / source.height());
    const QSizeF drawn = source * scale;
    return QRectF(card.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
}

// Returns the picture at the card's size in device pixels. The reference points into the kept
// list, so it holds until the next call or a new picture.
const QPixmap &SuggestedHeroCard::filledPicture()
{
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(int(std::round(width() * dpr)), int(std::round(height() * dpr)));
    // A few sizes are kept: the page's scroll bar coming and going moves the width back
    // and forth, and each size is made only once.
    for (qsizetype i = 0; i < m_filled.size(); ++i) {
        if (m_filled[i].size() == pixels) {
            // The size just used moves to the front, so the entry dropped from the end is the one
            // unused for longest.
            m_filled.move(i, 0);
            return m_filled.first();
        }
    }
    QImage filled;
    if (m_picture.isNull())
        filled = bundledPicture(m_imageName, pixels);
    else {
        // Scaled to fill, keeping the aspect ratio, the overflow cut off.
        const QImage scaled = m_picture.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        filled = scaled.copy((scaled.width() - pixels.width()) / 2, (scaled.height() - pixels.height()) / 2,
            pixels.width(), pixels.height());
    }
    QPixmap pixmap = QPixmap::fromImage(filled);
    pixmap.setDevicePixelRatio(dpr);
    m_filled.prepend(pixmap);
    if (m_filled.size() > 3)
        m_filled.removeLast();
    return m_filled.first();
}

QString SuggestedHeroCard::shownTitle() const
{
    // The 28 is the caption's inset of 14 on both sides.
    return QFontMetricsF(app::kovaFont(15, QFont::DemiBold)).elidedText(text(), Qt::ElideRight, width() - 28.0);
}

QStringList SuggestedHeroCard::subtitleLines() const
{
    const QFont font = app::kovaFont(11);
    const qreal available = std::max<qreal>(20, width() - 28.0);
    QTextLayout layout(m_subtitle, font);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The line has no break position until its width is set, so this comes before its start
        // and length are used.
        line.setLineWidth(available);
        if (lines.size() == 1) {
            // The second line takes the rest of the text, elided.
            lines.append(QFontMetricsF(font).elidedText(
                m_subtitle.mid(line.textStart()).simplified(), Qt::ElideRight, available));
            break;
        }
        lines.append(m_subtitle.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QSize SuggestedHeroCard::sizeHint() const
{
    return QSize(280, kHeight);
}

QSize SuggestedHeroCard::minimumSizeHint() const
{
    return QSize(120, kHeight);
}

void SuggestedHeroCard::paintCard(QPainter &painter, qreal progress)
{
    const QRectF card = cardRect();
    QPainterPath outline;
    outline.addRoundedRect(card, 12, 12);
    // The outer save holds the rounded clip for the picture, shade, caption and chip. The inner
    // one holds the zoom, which must not move the caption.
    painter.save();
    painter.setClipPath(outline);
    const QPixmap &picture = filledPicture();
    painter.save();
    if (m_zoomProgress > 0) {
        const QPointF centre = card.center();
        painter.translate(centre);
        painter.scale(zoom(), zoom());
        painter.translate(-centre);
    }
    // The source is given in device pixels and mapped onto the whole card, so the pixmap's ratio
    // does not matter here.
    painter.drawPixmap(card, picture, QRectF(QPointF(0, 0), QSizeF(picture.size())));
    painter.restore();

    // The shade rises from nothing at the top to an alpha of 12 in the middle and 165 at the
    // bottom, which keeps the white caption readable on bright pictures.
    QLinearGradient shade(card.topLeft(), card.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(0.5, QColor(0, 0, 0, int(0.05 * 255)));
    shade.setColorAt(1, QColor(0, 0, 0, int(0.65 * 255)));
    painter.fillRect(card, shade);

    // The caption, from the bottom up.
    const qreal available = card.width() - 28;
    const QFont eyebrowFont = [] {
        QFont font = app::kovaFont(9, QFont::Bold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        return font;
    }();
    const QFont titleFont = app::kovaFont(15, QFont::DemiBold);
    const QFont subtitleFont = app::kovaFont(11);
    const QStringList lines = subtitleLines();
    qreal y = card.bottom() - 14;
    const qreal subtitleLine = lineHeight(subtitleFont);
    painter.setFont(subtitleFont);
    painter.setPen(QColor(255, 255, 255, int(0.85 * 255)));
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        y -= subtitleLine;
        painter.drawText(
            QRectF(card.left() + 14, y, available, subtitleLine), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
    const qreal titleLine = lineHeight(titleFont);
    y -= 4 + titleLine;
    painter.setFont(titleFont);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(card.left() + 14, y, available, titleLine), Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
    const qreal eyebrowLine = lineHeight(eyebrowFont);
    y -= 4 + eyebrowLine;
    painter.setFont(eyebrowFont);
    painter.setPen(QColor(255, 255, 255, int(0.85 * 255)));
    painter.drawText(
        QRectF(card.left() + 14, y, available, eyebrowLine), Qt::AlignLeft | Qt::AlignVCenter, eyebrowText());

    // The corner chip, present only while hovered.
    if (progress > 0) {
        painter.save();
        // The arrow's opacity is multiplied with this one, so it fades together with its disc.
        painter.setOpacity(progress);
        const QRectF chip(card.right() - 10 - 22, card.top() + 10, 22, 22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, int(0.45 * 255)));
        painter.drawEllipse(chip);
        paintSymbol(painter, QStringLiteral("arrow.up.right"), chip.center(), 10, Qt::white, devicePixelRatioF());
        painter.restore();
    }
    // Drops the rounded clip before the border is drawn, so its antialiased edge is not clipped a
    // second time.
    painter.restore();

    const qreal line = mix(0.75, 1.0, progress);
    painter.setPen(QPen(app::withOpacity(theme(Color::border), mix(0.35, 0.85, progress)), line));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(card.adjusted(line / 2, line / 2, -line / 2, -line / 2), 12, 12);
    paintFocus(painter, card, 12);
}

} // namespace ombrix::mainwindow
