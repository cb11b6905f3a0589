/*
 * Draws a scrolling grid of selectable source cards and a search field to go with it. The grid
 * holds the full source list but creates cards lazily: layoutCards() works out every cell's frame
 * from its index and builds a card only where the cell is near the viewport. Selection and icons
 * are therefore stored in the grid as well, so that a card built later starts with the right
 * state. A click travels from the card as its source id to sourceClicked; the grid doesn't change
 * the selection itself but waits for setSelectedID().
 */
#include "recording/ui/SourceGridView.h"

#include "capture/ui/SourceThumbnailView.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>

namespace ombrix::recording {

using app::kovaFont;
using app::withOpacity;
using app::KovaTheme::Color;
namespace Theme = app::KovaTheme;

namespace {

// Heights in a card, from top to bottom: padding, preview, spacing, title row, gap below it,
// padding. heightForCardWidth() adds them up and paintEvent() places the title row by them, so
// both must change together.
constexpr int kCardPadding = 6;
constexpr int kStackSpacing = 8;
constexpr int kTitleRowHeight = 30;
constexpr int kTitleRowBottom = 4;

// Paints the badge and the check mark over a card's preview.
class PreviewOverlay : public QWidget {
public:
    PreviewOverlay(const SourceCard *card, QWidget *parent)
        : QWidget(parent)
        , m_card(card)
    {
        // Clicks pass through to what lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFont font = kovaFont(9, QFont::Bold);
        painter.setFont(font);
        const QString text = SourceCard::badgeText(m_card->source());
        const QFontMetricsF metrics(font);
        // The text gets 6 pixels on each side and 2 above and below. A corner radius of half the
        // height then rounds the ends fully.
        const QRectF badge(8, 8, metrics.horizontalAdvance(text) + 12, metrics.height() + 4);
        QPainterPath capsule;
        capsule.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        painter.fillPath(capsule, QColor(0, 0, 0, int(0.55 * 255)));
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, text);
        if (m_card->isSelected()) {
            // A 16 pixel symbol with a 2 pixel rim gives a disc of 20, set 8 pixels from the top
            // right corner: on a preview 200 wide it starts at x = 200 - 8 - 20 = 172.
            const qreal side = 16 + 4;
            const QRectF circle(width() - 8 - side, 8, side, side);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::color(Color::blue));
            painter.drawEllipse(circle);
            const QPixmap check = app::SymbolImage::pixmap(
                QStringLiteral("checkmark.circle.fill"), QSize(16, 16), Qt::white, devicePixelRatioF());
            painter.drawPixmap(circle.topLeft() + QPointF(2, 2), check);
        }
    }

private:
    // Also the overlay's parent, so it outlives the overlay.
    const SourceCard *m_card;
};

// The source's kind as the badge names it.
QString kindWord(const RecordingSource &source)
{
    // A source that is neither a display nor a window counts as an app; fallbackSymbol() decides
    // in the same order.
    if (source.display())
        return QStringLiteral("Screen");
    if (source.window())
        return QStringLiteral("Window");
    return QStringLiteral("App");
}

} // namespace

// --- SourceCard -------------------------------------------------------------------------

SourceCard::SourceCard(RecordingSource source, capture::SourceThumbnailLoader &thumbnails, QWidget *parent)
    : QWidget(parent)
    , m_source(std::move(source))
    , m_id(m_source.id())
{
    setCursor(Qt::PointingHandCursor);
    m_thumbnail = new capture::SourceThumbnailView(m_source, SourceGridView::kThumbnailMaxWidth, thumbnails, this);
    // Made after the thumbnail, because later siblings are stacked on top; the badge would
    // otherwise be hidden behind the picture.
    m_overlay = new PreviewOverlay(this, this);
    setToolTip(m_source.title());
    // A screen reader reads the source's title (its kind when it has none) and then
    // the line under it.
    setAccessibleName(m_source.title().isEmpty() ? kindWord(m_source) : m_source.title());
    setAccessibleDescription(m_source.subtitle());
}

int SourceCard::heightForCardWidth(int width)
{
    // The preview is 16:9 inside the padding, rounded down. A card 212 wide has a preview 200 wide
    // and 200 * 9 / 16 = 112 high, so the card is 6 + 112 + 8 + 30 + 4 + 6 = 166 high.
    // previewRect() must use the same formula, or the title row would no longer fit.
    const int previewHeight = (width - 2 * kCardPadding) * 9 / 16;
    return kCardPadding + previewHeight + kStackSpacing + kTitleRowHeight + kTitleRowBottom + kCardPadding;
}

QString SourceCard::badgeText(const RecordingSource &source)
{
    return kindWord(source).toUpper();
}

QString SourceCard::fallbackSymbol(const RecordingSource &source)
{
    if (source.display())
        return QStringLiteral("display");
    if (source.window())
        return QStringLiteral("macwindow");
    return QStringLiteral("app.badge");
}

void SourceCard::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
    // The check mark is painted by the overlay, while the card itself paints the highlighted
    // frame, so both are asked to repaint.
    m_overlay->update();
}

void SourceCard::setIcon(const QImage &icon)
{
    // A null image is allowed and brings back the fallback tile.
    m_icon = icon;
    update();
}

QRect SourceCard::previewRect() const
{
    const int w = width() - 2 * kCardPadding;
    return QRect(kCardPadding, kCardPadding, w, w * 9 / 16);
}

void SourceCard::resizeEvent(QResizeEvent *)
{
    m_thumbnail->setGeometry(previewRect());
    m_overlay->setGeometry(previewRect());
}

void SourceCard::mouseReleaseEvent(QMouseEvent *event)
{
    // The release has to happen inside the card, so dragging off it before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked(m_id);
}

void SourceCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The half pixel inset puts the 1 pixel border on pixel centres, which keeps it sharp and
    // inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 14, 14);
    if (m_selected) {
        painter.fillPath(shape, QColor::fromRgbF(0.18f, 0.32f, 0.78f, 0.18f));
        painter.setPen(QPen(QColor::fromRgbF(0.36f, 0.54f, 0.95f, 0.65f), 1));
    } else {
        painter.fillPath(shape, withOpacity(Theme::color(Color::glassFill), 0.72));
        painter.setPen(QPen(withOpacity(Theme::color(Color::border), 0.55), 1));
    }
    painter.drawPath(shape);

    // Title row: icon, title and subtitle.
    const QRect preview = previewRect();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. With a preview 112 high
    // the title row starts at 6 + 112 + 8 = 126.
    const int rowTop = preview.bottom() + 1 + kStackSpacing;
    const QRectF iconRect(kCardPadding + 4, rowTop + (kTitleRowHeight - 22) / 2.0, 22, 22);
    if (!m_icon.isNull()) {
        // Scales the icon to fit the 22 pixel square without distortion; the next line centres it,
        // so a wide icon leaves equal space above and below.
        const QSizeF fitted = QSizeF(m_icon.size()).scaled(iconRect.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(iconRect.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), m_icon);
    } else {
        QPainterPath tile;
        tile.addRoundedRect(iconRect, 7, 7);
        // Displays get a white symbol on a red tile, windows and apps a muted one on a faint tile.
        const bool display = m_source.display() != nullptr;
        painter.fillPath(tile,
            display ? withOpacity(Theme::color(Color::solidRed), 0.85)
                    : withOpacity(Theme::color(Color::textPrimary), 0.09));
        const int side = display ? 14 : 13;
        const QPixmap symbol = app::SymbolImage::pixmap(fallbackSymbol(m_source), QSize(side, side),
            display ? QColor(Qt::white) : Theme::color(Color::textSecondary), devicePixelRatioF());
        painter.drawPixmap(iconRect.center() - QPointF(side / 2.0, side / 2.0), symbol);
    }
    const qreal textLeft = iconRect.right() + 8;
    // Leaves the same 10 pixels on the right as the icon has on the left: a card 212 wide has text
    // from x = 40 and 162 pixels for it. The lower bound of 0 covers cards too narrow for any
    // text.
    const qreal textWidth = std::max<qreal>(0, width() - kCardPadding - 4 - textLeft);
    const QFont titleFont = kovaFont(12, QFont::Medium);
    const QFont subtitleFont = kovaFont(10);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    // Title and subtitle, with 1 pixel between them, are centred in the row as one block.
    const qreal textHeight = titleMetrics.height() + 1 + subtitleMetrics.height();
    const qreal textTop = rowTop + (kTitleRowHeight - textHeight) / 2;
    painter.setFont(titleFont);
    painter.setPen(Theme::color(Color::textPrimary));
    painter.drawText(QRectF(textLeft, textTop, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        titleMetrics.elidedText(m_source.title(), Qt::ElideRight, textWidth));
    painter.setFont(subtitleFont);
    painter.setPen(Theme::color(Color::textSecondary));
    painter.drawText(QRectF(textLeft, textTop + titleMetrics.height() + 1, textWidth, subtitleMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, subtitleMetrics.elidedText(m_source.subtitle(), Qt::ElideRight, textWidth));
}

// --- SourceGridView ---------------------------------------------------------------------

namespace {

// The widget that the grid scrolls and the parent of its cards. It paints only the message for an
// empty list, and nothing when no message was given.
class GridCanvas : public QWidget {
public:
    explicit GridCanvas(const SourceGridView *grid)
        : m_grid(grid)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_grid->sources().isEmpty() || !m_grid->emptyMessage())
            return;
        QPainter painter(this);
        painter.setFont(kovaFont(12));
        painter.setPen(Theme::color(Color::textTertiary));
        painter.drawText(QRect(0, 0, width(), height()), Qt::AlignCenter, *m_grid->emptyMessage());
    }

private:
    const SourceGridView *m_grid;
};

} // namespace

SourceGridView::SourceGridView(capture::SourceThumbnailLoader &thumbnails, QWidget *parent)
    : QScrollArea(parent)
    , m_thumbnails(thumbnails)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // layoutCards() sets the canvas size itself, from the number of rows; a resizable widget would
    // be stretched to the viewport instead.
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    m_canvas = new GridCanvas(this);
    m_canvas->setAutoFillBackground(false);
    setWidget(m_canvas);
    // Scrolling is what brings new rows near the viewport, so each move has to build their cards.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutCards(); });
    // A thin bar in the theme's colours, not the style's light trough (which shows in the dark appearance).
    const auto styleScrollBar = [this] {
        const QColor handle = Theme::color(Color::textTertiary);
        verticalScrollBar()->setStyleSheet(
            QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 1px; }"
                           "QScrollBar::handle:vertical { background: rgba(%1, %2, %3, 110); border-radius: 4px;"
                           " min-height: 24px; }"
                           "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                           "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
                .arg(handle.red())
                .arg(handle.green())
                .arg(handle.blue()));
    };
    styleScrollBar();
    // The colour is written into the style sheet as numbers, so the text has to be built again for
    // a new appearance.
    connect(&Theme::appearanceNotifier(), &Theme::AppearanceNotifier::appearanceChanged, this, styleScrollBar);
}

void SourceGridView::setSources(const QList<RecordingSource> &sources, const std::optional<QString> &emptyMessage)
{
    QList<QString> oldIDs;
    for (const RecordingSource &source : m_sources)
        oldIDs << source.id();
    QList<QString> newIDs;
    for (const RecordingSource &source : sources)
        newIDs << source.id();
    // The ids are compared in order, so a mere reordering counts as a change too. An equal list
    // keeps the cards and the scroll position, and only the message may differ.
    const bool same = oldIDs == newIDs && m_sources == sources;
    m_emptyMessage = emptyMessage;
    if (!same) {
        // Cards of sources that stay are kept; their values may have changed (titles).
        QHash<QString, SourceCard *> kept;
        for (auto it = m_cards.begin(); it != m_cards.end(); ++it) {
            const qsizetype at = newIDs.indexOf(it.key());
            // A card copies its source when it is made and can't be given another, so one with a
            // changed title or subtitle is dropped. layoutCards() makes its replacement once the
            // cell is near the viewport.
            if (at >= 0 && sources[at].title() == it.value()->source().title()
                && sources[at].subtitle() == it.value()->source().subtitle())
                kept.insert(it.key(), it.value());
            else
                it.value()->deleteLater();
        }
        m_cards = kept;
        m_sources = sources;
        // Has to follow the two assignments above: a changed value calls layoutCards() at once
        // through the scroll bar's signal, and that must see the new list.
        verticalScrollBar()->setValue(0);
    }
    layoutCards();
    m_canvas->update();
}

void SourceGridView::setSelectedID(const std::optional<QString> &id)
{
    // Remembered for cards that don't exist yet. No id, or an id that matches no card, leaves
    // every built card unselected.
    m_selectedID = id;
    for (SourceCard *card : std::as_const(m_cards))
        card->setSelected(id && *id == card->sourceID());
}

void SourceGridView::setIcons(const QHash<QString, QImage> &icons)
{
    // The whole map replaces the old one, so a card whose id is absent from it loses its icon and
    // shows the fallback tile.
    m_icons = icons;
    for (SourceCard *card : std::as_const(m_cards))
        card->setIcon(m_icons.value(card->sourceID()));
}

QList<SourceCard *> SourceGridView::builtCards() const
{
    return m_cards.values();
}

void SourceGridView::reloadThumbnails()
{
    for (SourceCard *card : std::as_const(m_cards))
        card->thumbnail()->reload();
}

SourceCard *SourceGridView::cardFor(const QString &sourceID) const
{
    return m_cards.value(sourceID);
}

int SourceGridView::cardWidth() const
{
    // What remains after both side insets and the gaps between columns is shared out. A viewport
    // 700 wide gives 700 - 44 - 20 = 636, so 212 per card. The minimum of 10 keeps the width
    // positive while the viewport is still tiny.
    const int available = viewport()->width() - 2 * kSideInset - (kColumns - 1) * kSpacing;
    return std::max(10, available / kColumns);
}

void SourceGridView::clearCards()
{
    for (SourceCard *card : std::as_const(m_cards))
        card->deleteLater();
    m_cards.clear();
}

void SourceGridView::layoutCards()
{
    const int viewportWidth = viewport()->width();
    if (m_sources.isEmpty()) {
        // One line of text plus 60 pixels of room; without a message the canvas shrinks to a
        // single pixel.
        const int messageHeight = m_emptyMessage ? QFontMetrics(kovaFont(12)).height() + 60 : 0;
        m_canvas->resize(viewportWidth, std::max(messageHeight, 1));
        return;
    }
    const int cw = cardWidth();
    const int ch = SourceCard::heightForCardWidth(cw);
    // Rounds up, so 7 sources need (7 + 2) / 3 = 3 rows. With cards 166 high the canvas is 3 * 166
    // + 2 * 10 + 16 = 534 high.
    const int rows = int((m_sources.size() + kColumns - 1) / kColumns);
    m_canvas->resize(viewportWidth, rows * ch + (rows - 1) * kSpacing + kBottomInset);
    // Read after the canvas was resized, because a shorter canvas can force the scroll value down.
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    for (int index = 0; index < m_sources.size(); ++index) {
        const int row = index / kColumns;
        const int column = index % kColumns;
        const QRect frame(kSideInset + column * (cw + kSpacing), row * (ch + kSpacing), cw, ch);
        const QString id = m_sources[index].id();
        // Cards are found by source id, so ids have to be unique within the list.
        SourceCard *card = m_cards.value(id);
        // One card height of margin above and below the viewport.
        const bool near = frame.bottom() >= top - ch && frame.top() <= bottom + ch;
        // A card that already exists is still placed when it is far from view; after a resize or a
        // new list it would otherwise stay at its old position.
        if (!card && !near)
            continue;
        if (!card) {
            card = new SourceCard(m_sources[index], m_thumbnails, m_canvas);
            connect(card, &SourceCard::clicked, this, &SourceGridView::sourceClicked);
            card->setIcon(m_icons.value(id));
            m_cards.insert(id, card);
        }
        card->setSelected(m_selectedID && *m_selectedID == id);
        card->setGeometry(frame);
        // Qt doesn't show a child that is added to a parent already on screen, so cards built
        // while scrolling need this call.
        if (isVisible())
            card->show();
    }
}

void SourceGridView::resizeEvent(QResizeEvent *event)
{
    // The base class first brings the scroll bar's range up to date, which layoutCards() then
    // reads.
    QScrollArea::resizeEvent(event);
    layoutCards();
}

void SourceGridView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    layoutCards();
}

// --- SourceSearchField -------------------------------------------------------------------

SourceSearchField::SourceSearchField(QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(6);
    m_magnifier = new QLabel(this);
    row->addWidget(m_magnifier);
    m_edit = new QLineEdit(this);
    m_edit->setFrame(false);
    m_edit->setFont(kovaFont(12));
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    row->addWidget(m_edit, 1);
    m_clear = new QToolButton(this);
    m_clear->setAutoRaise(true);
    // Keeps the keyboard focus in the field when the button is clicked, so typing can go on.
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->setCursor(Qt::ArrowCursor);
    m_clear->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    m_clear->setAccessibleName(QStringLiteral("Clear search"));
    m_clear->hide();
    row->addWidget(m_clear);
    // textChanged, unlike QLineEdit's own textEdited, also fires for setText() and clear().
    // Listeners of this class's signal therefore hear of changes made by code and by the clear
    // button too.
    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clear->setVisible(!text.isEmpty());
        Q_EMIT textEdited(text);
    });
    connect(m_clear, &QToolButton::clicked, this, [this] { m_edit->clear(); });
    applyColors();
}

void SourceSearchField::setText(const QString &text)
{
    // Setting the same text again would move the cursor to the end, so this check lets a caller
    // hand back what the user is typing.
    if (m_edit->text() != text)
        m_edit->setText(text);
}

void SourceSearchField::applyColors()
{
    // The colours are fixed into the pixmap, the icon and the palette here, so this has to be
    // called again after the appearance changes.
    const QColor tertiary = Theme::color(Color::textTertiary);
    m_magnifier->setPixmap(
        app::SymbolImage::pixmap(QStringLiteral("magnifyingglass"), QSize(11, 11), tertiary, devicePixelRatioF()));
    m_clear->setIcon(app::SymbolImage::icon(QStringLiteral("xmark.circle.fill"), QSize(11, 11), tertiary));
    m_clear->setIconSize(QSize(11, 11));
    QPalette palette = m_edit->palette();
    // A transparent base lets the surface painted by paintEvent() show through the field.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Theme::color(Color::textPrimary));
    palette.setColor(QPalette::PlaceholderText, tertiary);
    m_edit->setPalette(palette);
}

void SourceSearchField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    app::KovaGlassSurface::paint(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), { 8, 0.3, false });
}

} // namespace ombrix::recording
