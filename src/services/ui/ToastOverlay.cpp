/*
 * Mirrors the list of a ToastCenter as animated cards. When the list changes, sync slides out the
 * cards whose toast is gone, creates the missing ones and lets relayout stack them. When a single
 * toast is updated, its card takes the new detail and the stack is laid out again without
 * animation. relayout ends in updateHitArea, which masks the overlay down to the cards so that the
 * widgets beneath stay clickable. A close button only asks the centre to dismiss its toast; the
 * card leaves when the list change comes back to sync.
 */
#include "services/ui/ToastOverlay.h"
#include "services/ui/KovaGlassSurface.h"

#include "services/KovaTheme.h"
#include "services/ui/SymbolImage.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegion>
#include <QToolButton>
#include <QVBoxLayout>

namespace ombrix::app {

namespace {

// Fade and slide share this length, so a leaving card turns fully transparent just as it reaches
// the edge.
constexpr int kAnimationMs = 320;

// Gives "#AARRGGBB", which Qt style sheets accept, so a translucent theme colour keeps its alpha.
QString colorCss(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ToastView

ToastView::ToastView(ToastCenter &center, const ToastCenter::Toast &toast, QWidget *parent)
    : QWidget(parent)
    , m_center(center)
    , m_toast(toast)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *row = new QHBoxLayout(this);
    // The layout covers the whole widget including the shadow margin, so that margin is added here
    // to keep the contents inside the painted card: 20 + 12 = 32 at the sides.
    row->setContentsMargins(kShadowMargin + 12, kShadowMargin + 10, kShadowMargin + 12, kShadowMargin + 10);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);

    m_symbol = new QLabel(this);
    m_symbol->setFixedWidth(18);
    m_symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(m_symbol, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    m_texts = texts;
    texts->setSpacing(3);
    texts->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(toast.title, this);
    m_title->setFont(kovaFont(12, QFont::DemiBold));
    m_title->setWordWrap(true);
    // Plain text keeps markup in a message from being interpreted; QLabel would otherwise detect
    // rich text by itself.
    m_title->setTextFormat(Qt::PlainText);
    texts->addWidget(m_title);
    if (toast.detail) {
        m_detail = new QLabel(*toast.detail, this);
        m_detail->setFont(kovaFont(11, QFont::Normal));
        m_detail->setWordWrap(true);
        m_detail->setTextFormat(Qt::PlainText);
        texts->addWidget(m_detail);
    }
    row->addLayout(texts, 1);
    row->addSpacing(8);

    for (const auto &action : toast.actions) {
        auto *button = new QPushButton(action.label, this);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(kovaFont(11, QFont::Medium));
        // The callback is copied into the connection because `action` refers to the caller's
        // toast, which need not outlive this constructor.
        auto perform = action.perform;
        connect(button, &QPushButton::clicked, this, [perform] {
            if (perform)
                perform();
        });
        m_actionButtons.append(button);
        row->addWidget(button, 0, Qt::AlignTop);
    }

    m_close = new QToolButton(this);
    m_close->setAutoRaise(true);
    m_close->setFixedSize(16, 16);
    m_close->setIconSize(QSize(9, 9));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setCursor(Qt::PointingHandCursor);
    const QUuid id = toast.id;
    connect(m_close, &QToolButton::clicked, this, [this, id] { m_center.dismiss(id); });
    row->addWidget(m_close, 0, Qt::AlignTop);

    applyColors();
    // A switch of the appearance preference redraws the card in the other colours.
    connect(&KovaTheme::appearanceNotifier(), &KovaTheme::AppearanceNotifier::appearanceChanged, this, [this] {
        applyColors();
        update();
    });
}

QString ToastView::symbolName(ToastCenter::Level level)
{
    switch (level) {
    case ToastCenter::Level::info:
        return QStringLiteral("info.circle.fill");
    case ToastCenter::Level::success:
        return QStringLiteral("checkmark.circle.fill");
    case ToastCenter::Level::warning:
        return QStringLiteral("exclamationmark.triangle.fill");
    case ToastCenter::Level::error:
        return QStringLiteral("xmark.octagon.fill");
    }
    return {};
}

KovaTheme::Color ToastView::tint(ToastCenter::Level level)
{
    switch (level) {
    case ToastCenter::Level::info:
        return KovaTheme::Color::blue;
    case ToastCenter::Level::success:
        return KovaTheme::Color::solidGreen;
    case ToastCenter::Level::warning:
        return KovaTheme::Color::red;
    case ToastCenter::Level::error:
        return KovaTheme::Color::solidRed;
    }
    return KovaTheme::Color::blue;
}

// A toast that began without a detail gets its label here on first need. From then on the label is
// kept and merely hidden when the detail goes away.
void ToastView::setDetail(const std::optional<QString> &detail)
{
    m_toast.detail = detail;
    if (!m_detail && detail) {
        m_detail = new QLabel(this);
        m_detail->setFont(kovaFont(11, QFont::Normal));
        m_detail->setWordWrap(true);
        m_detail->setTextFormat(Qt::PlainText);
        m_texts->addWidget(m_detail);
        // The new label has no colour of its own until applyColors gives it a style sheet.
        applyColors();
    }
    if (m_detail) {
        m_detail->setText(detail.value_or(QString()));
        m_detail->setVisible(detail.has_value());
    }
    // The card is measured right after (ToastOverlay::relayout): the layout's cached sizes
    // must already hold the new text, or a longer detail is cut off.
    layout()->invalidate();
    layout()->activate();
}

// Symbol pixmaps and style sheets hold fixed colours, so a repaint alone would keep the old ones.
// This must run again after a theme change and whenever a coloured child is added.
void ToastView::applyColors()
{
    const qreal dpr = devicePixelRatioF();
    m_symbol->setPixmap(
        SymbolImage::pixmap(symbolName(m_toast.level), QSize(15, 15), KovaTheme::color(tint(m_toast.level)), dpr));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(KovaTheme::color(KovaTheme::Color::textPrimary))));
    if (m_detail)
        m_detail->setStyleSheet(
            QStringLiteral("color: %1;").arg(colorCss(KovaTheme::color(KovaTheme::Color::textSecondary))));
    const QString blue = colorCss(KovaTheme::color(KovaTheme::Color::blue));
    for (auto *button : m_actionButtons)
        button->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 0 2px; }")
                .arg(blue));
    m_close->setIcon(
        SymbolImage::icon(QStringLiteral("xmark"), QSize(9, 9), KovaTheme::color(KovaTheme::Color::textTertiary)));
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
}

void ToastView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColors();
    QWidget::changeEvent(event);
}

// Measures the card for its present contents. The width is capped first and the height is then
// asked for that width, so that wrapped lines are counted: a hint 500 wide is cut to 360 + 2 * 20
// = 400, which leaves a card 360 wide.
QSize ToastView::cardSize() const
{
    const int maxOuter = kMaxWidth + 2 * kShadowMargin;
    QSize hint = sizeHint();
    int width = std::min(hint.width(), maxOuter);
    int height = hasHeightForWidth() ? heightForWidth(width) : hint.height();
    if (height <= 0)
        height = hint.height();
    return QSize(width - 2 * kShadowMargin, height - 2 * kShadowMargin);
}

QRect ToastView::cardRect() const
{
    return rect().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

void ToastView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(cardRect());
    // Soft shadow: black at 18 %, radius 14, offset y 6, approximated by stacked rings.
    for (int i = 14; i > 0; i -= 2) {
        QPainterPath shadow;
        shadow.addRoundedRect(
            card.translated(0, 6).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 10 + i / 2.0, 10 + i / 2.0);
        // The rings overlap, so the shadow darkens towards the card; a single ring's alpha also
        // rises inwards, from 1 at i = 12 to 5 at i = 2. The widest ring reaches 7 + 6 = 13 points
        // below the card, within the shadow margin of 20.
        painter.fillPath(shadow, QColor(0, 0, 0, int(0.18 * 255 / 7.0 * (1.0 - i / 16.0))));
    }
    QPainterPath path;
    path.addRoundedRect(card, 10, 10);
    QColor fill = KovaTheme::color(KovaTheme::Color::paneBackground);
    fill.setAlphaF(0.97f);
    painter.fillPath(path, fill);
    painter.setPen(QPen(QColor(255, 255, 255, int(0.18 * 255)), 1.0));
    painter.drawPath(path);
}

// ---------------------------------------------------------------------------------------------
// ToastOverlay

ToastOverlay::ToastOverlay(ToastCenter &center, QWidget *parent)
    : QWidget(parent)
    , m_center(center)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    if (parent) {
        // The overlay is not in a layout, so it learns of the parent's new size only through this
        // filter.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    connect(&m_center, &ToastCenter::toastsChanged, this, &ToastOverlay::sync);
    connect(&m_center, &ToastCenter::toastUpdated, this, [this](const QUuid &id) {
        // The card may already be sliding out, in which case sync has taken it from the map and
        // there is nothing to update.
        const QPointer<ToastView> view = m_views.value(id);
        if (!view)
            return;
        for (const auto &toast : m_center.toasts())
            if (toast.id == id)
                view->setDetail(toast.detail);
        // The card's height may have changed, so the cards below it have to move as well.
        relayout(false);
    });
    // Picks up toasts that were in the centre before the overlay existed.
    sync();
}

// Resizing the parent moves the right edge that the cards hang on, so they are placed again at
// once. Each step of a card's slide arrives here as a Move event and carries the mask along with
// the card.
bool ToastOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        relayout(false);
    } else if (qobject_cast<ToastView *>(watched)
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize
            || event->type() == QEvent::DeferredDelete)) {
        updateHitArea();
    }
    return QWidget::eventFilter(watched, event);
}

// Null for an id without a card, and also for a card that is already sliding out.
ToastView *ToastOverlay::viewFor(const QUuid &id) const
{
    return m_views.value(id).data();
}

// Compares the centre's list with m_order, the ids of the previous run. The removals must
// therefore come before m_order is replaced at the end.
void ToastOverlay::sync()
{
    QList<QUuid> current;
    for (const auto &toast : m_center.toasts())
        current.append(toast.id);

    // Removed cards slide out to the trailing edge and fade.
    for (const QUuid &id : std::as_const(m_order)) {
        if (current.contains(id))
            continue;
        // Taken from the map first, the card no longer counts in relayout, so the others close the
        // gap while it slides out. It lives on as a child of the overlay until the animation ends.
        QPointer<ToastView> view = m_views.take(id);
        if (!view)
            continue;
        auto *effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
        auto *group = new QParallelAnimationGroup(view);
        auto *fade = new QPropertyAnimation(effect, "opacity", group);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        fade->setDuration(kAnimationMs);
        // With no start value set, the slide begins wherever the card is now, even halfway through
        // an earlier one.
        auto *move = new QPropertyAnimation(view, "pos", group);
        move->setEndValue(QPoint(width(), view->y()));
        move->setDuration(kAnimationMs);
        move->setEasingCurve(QEasingCurve::OutCubic);
        connect(group, &QAbstractAnimation::finished, view, &QObject::deleteLater);
        // The signal is emitted while the card is still being destroyed. The queued call runs
        // afterwards, when the card is no longer among the overlay's children.
        connect(
            view, &QObject::destroyed, this, [this] { updateHitArea(); }, Qt::QueuedConnection);
        group->start(QAbstractAnimation::DeleteWhenStopped);
    }

    for (const auto &toast : m_center.toasts()) {
        if (m_views.contains(toast.id))
            continue;
        auto *view = new ToastView(m_center, toast, this);
        // Lets eventFilter see the card's moves; without it the mask would stay behind during a
        // slide.
        view->installEventFilter(this);
        m_views.insert(toast.id, view);
        // A new card waits just beyond the right edge, and relayout(true) below slides it in from
        // there.
        view->move(width(), kEdgeInset - ToastView::kShadowMargin);
        view->show();
        auto *effect = new QGraphicsOpacityEffect(view);
        effect->setOpacity(0.0);
        view->setGraphicsEffect(effect);
        auto *fade = new QPropertyAnimation(effect, "opacity", view);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setDuration(kAnimationMs);
        // Once the card is opaque the effect is dropped, so later repaints no longer take the
        // detour through an offscreen pixmap.
        connect(fade, &QAbstractAnimation::finished, view, [view] { view->setGraphicsEffect(nullptr); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    m_order = current;
    relayout(true);
    raise();
}

// Stacks the cards from the top, placing each widget one shadow margin up and left of its visible
// card. In an overlay 1000 wide, a first card of 300 by 60 gets a widget of 340 by 100 at (662,
// -2), so the card itself shows at (682, 18). The next card starts at 18 + 60 + 8 = 86.
void ToastOverlay::relayout(bool animate)
{
    int top = kEdgeInset;
    for (const QUuid &id : std::as_const(m_order)) {
        ToastView *view = m_views.value(id);
        if (!view)
            continue;
        const QSize card = view->cardSize();
        const QSize outer = card + QSize(2 * ToastView::kShadowMargin, 2 * ToastView::kShadowMargin);
        view->resize(outer);
        const QPoint target(
            width() - kEdgeInset - card.width() - ToastView::kShadowMargin, top - ToastView::kShadowMargin);
        // A card already at its target takes the other branch even when animating, which also ends
        // a slide that would lead it away.
        if (animate && view->pos() != target) {
            auto *move = new QPropertyAnimation(view, "pos", view);
            move->setEndValue(target);
            move->setDuration(kAnimationMs);
            move->setEasingCurve(QEasingCurve::OutCubic);
            move->start(QAbstractAnimation::DeleteWhenStopped);
        } else {
            // A slide still under way would carry the card back to its old place.
            for (auto *slide : view->findChildren<QPropertyAnimation *>(QString(), Qt::FindDirectChildrenOnly))
                if (slide->propertyName() == "pos")
                    slide->stop();
            view->move(target);
        }
        top += card.height() + kSpacing;
    }
    updateHitArea();
}

// Repeats the arithmetic of relayout and so gives the places where the cards come to rest, not
// where a slide has them now. A change to the stacking must be made in both.
QList<QRect> ToastOverlay::cardRects() const
{
    QList<QRect> rects;
    int top = kEdgeInset;
    for (const QUuid &id : m_order) {
        ToastView *view = m_views.value(id);
        if (!view)
            continue;
        const QSize card = view->cardSize();
        rects.append(QRect(QPoint(width() - kEdgeInset - card.width(), top), card));
        top += card.height() + kSpacing;
    }
    return rects;
}

void ToastOverlay::updateHitArea()
{
    // This asks the centre, not the cards: while the last card slides out, the overlay already
    // lets the mouse through, and with the mask cleared nothing clips the card.
    const bool empty = m_center.toasts().isEmpty();
    setAttribute(Qt::WA_TransparentForMouseEvents, empty);
    if (empty) {
        clearMask();
        return;
    }
    // Cards sliding in or out keep their area while they move.
    QRegion region;
    // A mask cuts off painting as well as mouse input, so the shadow margin has to be part of the
    // region.
    for (const QRect &rect : cardRects())
        region += rect.adjusted(
            -ToastView::kShadowMargin, -ToastView::kShadowMargin, ToastView::kShadowMargin, ToastView::kShadowMargin);
    // Adds the present place of each card, including those on their way out, which m_order no
    // longer names.
    for (ToastView *view : findChildren<ToastView *>(QString(), Qt::FindDirectChildrenOnly))
        region += view->geometry();
    setMask(region);
}

} // namespace ombrix::app
