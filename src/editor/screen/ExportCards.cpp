/*
 * Shows an export's state as a card: progress, finished file, share link or failure. ExportCards
 * reads the controller's state, hides results that belong to another take, and replaces its card
 * when the state to show differs from the last. The progress card then follows progress and log by
 * itself, while a result card is fixed by the content computed for it and reports presses as
 * signals. The host turns those presses into work through the outcomes object or the controller.
 * Since a rebuild deletes the card, what must outlast one, such as the mark of a running delete,
 * is kept in the host.
 */
#include "editor/screen/ExportCards.h"

#include "account/BackendStore.h"
#include "account/ConnectionsStore.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/EditorSurfaces.h"
#include "editor/screen/ExportOutcomes.h"
#include "export/ExportEntry.h"
#include "export/FileClipboard.h"
#include "foundation/Detached.h"
#include "foundation/Logging.h"
#include "platform/DesktopOpener.h"
#include "services/ToastCenter.h"
#include "services/ui/BusySpinner.h"
#include "services/ui/KovaGlassSurface.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>

namespace ombrix::editor {

OMBRIX_LOG_AREA(lcExportCards, "Ombrix.Editor")

namespace {

using app::KovaTheme::Color;
using State = exporting::ExportController::State;

// Room round a card for its shadow.
constexpr int kShadowMargin = 12;
// The card without its shadow. The widgets are wider by the margin on both sides: 320 + 2 * 12 =
// 344.
constexpr int kCardWidth = 320;
// Also the key by which ExportCards finds the trash button again through button(), so the tooltip
// and the lookups must share this constant.
const QString kUnshareHelp = QStringLiteral("Unshare — delete this share link and its uploaded files");

QColor themed(Color color)
{
    return app::KovaTheme::color(color);
}

// A chip of a result card: the primary one white on the tint with its symbol, the
// secondary one in the primary text on the control fill.
class ChipButton final : public QAbstractButton {
public:
    // The symbol is kept for a primary chip only; a secondary chip drops the one its content may
    // carry.
    ChipButton(const CardChip &chip, bool primary, Color tint, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(primary ? chip.symbol : QString())
        , m_primary(primary)
        , m_tint(tint)
    {
        setText(chip.label);
        setAccessibleName(chip.label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFont(editorFont(12, primary ? QFont::DemiBold : QFont::Medium));
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // A symbol of 11 and a gap of 5. paintEvent() uses the same numbers and the same side
        // insets, so the text fits only while both agree.
        const int symbol = m_symbol.isEmpty() ? 0 : 11 + 5;
        const int side = m_primary ? 12 : 10;
        return { side + symbol + metrics.horizontalAdvance(text()) + side, metrics.height() + 14 };
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        // The theme's colours are read at each paint, so that an appearance change shows.
        QColor fill = themed(m_primary ? m_tint : Color::fillStrong);
        // Pressed is tested first, because a chip held down by the mouse is under the pointer too.
        if (isDown())
            fill = fill.darker(112);
        else if (underMouse())
            fill = fill.lighter(106);
        painter.fillPath(shape, fill);
        const QColor ink = m_primary ? QColor(Qt::white) : themed(Color::textPrimary);
        int x = m_primary ? 12 : 10;
        if (!m_symbol.isEmpty()) {
            drawEditorSymbol(painter, m_symbol, 11, ink, QPointF(x + 5.5, height() / 2.0), devicePixelRatioF());
            x += 11 + 5;
        }
        painter.setFont(font());
        painter.setPen(ink);
        painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    // The fill depends on underMouse(), so entering and leaving each have to ask for a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    QString m_symbol;
    bool m_primary;
    Color m_tint;
};

// A small square button with one symbol and a help text: the cards' trailing buttons
// and the progress card's cancel.
class IconButton final : public QAbstractButton {
public:
    // The colours are kept as theme roles and looked up in paintEvent(). A corner of half the side
    // gives a circle, as with the cancel button's 18 and 9.
    IconButton(const QString &symbol, const QString &help, int side, int symbolSize, Color ink, Color fill,
        qreal corner, QWidget *parent)
        : QAbstractButton(parent)
        , m_symbol(symbol)
        , m_side(side)
        , m_symbolSize(symbolSize)
        , m_ink(ink)
        , m_fill(fill)
        , m_corner(corner)
    {
        setToolTip(help);
        setAccessibleName(help);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(side, side);
    }
    QSize sizeHint() const override { return { m_side, m_side }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Set on the painter before anything is drawn, so the fill and the symbol fade together
        // while disabled.
        painter.setOpacity(isEnabled() ? 1.0 : 0.4);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), m_corner, m_corner);
        QColor fill = themed(m_fill);
        if (isDown())
            fill = fill.darker(115);
        painter.fillPath(shape, fill);
        drawEditorSymbol(painter, m_symbol, m_symbolSize, themed(m_ink), QRectF(rect()).center(), devicePixelRatioF());
    }

private:
    QString m_symbol;
    int m_side;
    int m_symbolSize;
    Color m_ink;
    Color m_fill;
    qreal m_corner;
};

// Lays `text` out in lines of `width`, broken at words (anywhere in a word longer than
// the line), one below the other; gives the number of lines.
int layOutWrapped(QTextLayout &layout, qreal width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    qreal y = 0;
    // createLine() gives an invalid line once the text is used up, which ends the loop.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text the line takes, so it must be set before the height is
        // read or the next line is begun.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// Counts by doing the whole layout with the routine that also draws, so the height reserved for a
// text matches the lines painted later.
int wrappedLineCount(const QString &text, const QFont &font, qreal width)
{
    QTextLayout layout(text, font);
    return layOutWrapped(layout, width);
}

// `text` cut in the middle ("…") until it takes two lines at most.
QString twoLinesCutInTheMiddle(const QString &text, const QFont &font, qreal width)
{
    if (wrappedLineCount(text, font, width) <= 2)
        return text;
    // `kept` is the number of UTF-16 units to keep, the odd one going to the head: 5 keeps 3 in
    // front and 2 at the end.
    const auto cut = [&text](qsizetype kept) {
        QString head = text.left((kept + 1) / 2);
        QString tail = text.right(kept / 2);
        // A cut may fall inside a surrogate pair. The stray half is dropped on either side, so the
        // result can hold slightly fewer units than asked for.
        if (!head.isEmpty() && head.back().isHighSurrogate())
            head.chop(1);
        if (!tail.isEmpty() && tail.front().isLowSurrogate())
            tail.remove(0, 1);
        return head + QStringLiteral("…") + tail;
    };
    // A binary search for the largest number of kept units that still fits in two lines, taking it
    // that a shorter cut needs no more lines. With 100 units the first try keeps 50; if that fits,
    // the search goes on in 50 to 100, otherwise in 0 to 49.
    qsizetype low = 0;
    qsizetype high = text.size();
    while (low < high) {
        // Rounded up so that the range shrinks each time. With low 4 and high 5, rounding down
        // would try 4 again and, as it fits, never end.
        const qsizetype middle = (low + high + 1) / 2;
        if (wrappedLineCount(cut(middle), font, width) <= 2)
            low = middle;
        else
            high = middle - 1;
    }
    return cut(low);
}

// Draws `text` broken as wrappedLineCount breaks it, from `topLeft`.
void drawWrapped(QPainter &painter, const QString &text, const QFont &font, const QPointF &topLeft, qreal width)
{
    QTextLayout layout(text, font);
    layOutWrapped(layout, width);
    layout.draw(&painter, topLeft);
}

bool isWebLink(const QUrl &url)
{
    // The host is required as well as the scheme, so "https:" with no host does not count as a web
    // link, nor does a file address.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

} // namespace

// --- Pure parts ---------------------------------------------------------------------------------

ExportCardKind exportCardKind(const State &state)
{
    // Idle leaves the switch and gives no card. Without a default, a compiler can point out a
    // state added later.
    switch (state.kind) {
    case State::Case::exporting:
        return ExportCardKind::progress;
    case State::Case::done:
        return ExportCardKind::done;
    case State::Case::shared:
        return ExportCardKind::shared;
    case State::Case::failed:
        return ExportCardKind::failed;
    case State::Case::idle:
        break;
    }
    return ExportCardKind::none;
}

double exportProgressFraction(double progress)
{
    // Held to 0...1 for the bar's width: 1.7 gives 1 and -0.2 gives 0.
    const double fraction = std::min(progress, 1.0);
    return fraction >= 0 ? fraction : 0.0; // NaN fails the test too
}

int exportProgressPercent(double progress)
{
    // Written as a negated comparison so that NaN ends here too, before lround(), which has no
    // usable result for it.
    if (!(progress >= 0))
        return 0;
    // Caught before the multiplication, so an infinite or huge value never reaches lround(). Below
    // 1 the value is rounded: 0.426 gives 43.
    if (progress >= 1)
        return 100;
    return int(std::lround(progress * 100));
}

// The face recording's error goes before the log, and an empty string counts as no message.
// nullopt makes exportProgressLine() fall back on the percentage.
std::optional<QString> exportProgressDetail(const std::optional<QString> &faceRecordingError, const QString &log)
{
    if (faceRecordingError && !faceRecordingError->isEmpty())
        return faceRecordingError;
    if (!log.isEmpty())
        return log;
    return std::nullopt;
}

QString exportProgressLine(double progress, const std::optional<QString> &detail)
{
    // A detail replaces the percentage altogether; the bar still shows how far the export is.
    if (detail)
        return *detail;
    return QString::number(exportProgressPercent(progress)) + QStringLiteral("% · Rendering");
}

QString shareCardLinkText(const QUrl &link)
{
    const QString text = link.toString();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    // The offset in UTF-16 units at which each visible character ends. Counting these and not the
    // units keeps a combined character or an emoji whole at the cut.
    QList<qsizetype> ends;
    for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary())
        ends << at;
    // Up to 42 characters the link is shown in full. From 43 on the first 40 stay, ends.at(39)
    // being the end of the fortieth, and the ellipsis makes 41.
    if (ends.size() <= 42)
        return text;
    return text.left(ends.at(39)) + QStringLiteral("…");
}

// Depends on its two arguments alone, so a change of the X connection reaches the card only by
// computing the content again. Idle and exporting give the content as it is constructed.
ResultCardContent resultCardContent(const State &state, bool xConnected)
{
    ResultCardContent card;
    switch (state.kind) {
    case State::Case::done:
        card.symbol = QStringLiteral("checkmark.circle.fill");
        card.tint = Color::green;
        card.title = QStringLiteral("Export complete");
        card.detail = QFileInfo(state.url.toLocalFile()).fileName();
        card.primary = { QStringLiteral("Show in Folder"), QStringLiteral("folder"), CardAction::revealFile };
        card.secondary = CardChip { QStringLiteral("Open"), QStringLiteral("play.fill"), CardAction::openFile };
        card.trailing = ResultCardContent::Trailing::dismiss;
        break;
    case State::Case::shared: {
        card.symbol = QStringLiteral("link.circle.fill");
        card.tint = Color::blue;
        card.title = QStringLiteral("Share link ready");
        card.detail = shareCardLinkText(state.url);
        card.trailing = ResultCardContent::Trailing::shareRow;
        // Only web addresses are opened: a link of another scheme gets no "Open link".
        const std::optional<CardChip> open = isWebLink(state.url)
            ? std::optional<CardChip>(
                CardChip { QStringLiteral("Open link"), QStringLiteral("arrow.up.right.square"), CardAction::openLink })
            : std::nullopt;
        // Three outcomes: when connected, "Tweet" leads and the link comes second; when not
        // connected, a web link leads and "Connect X" comes second; with neither a connection nor
        // a web link, "Connect X" stands alone.
        if (xConnected) {
            card.primary = { QStringLiteral("Tweet"), QStringLiteral("paperplane.fill"), CardAction::tweet };
            if (open)
                card.secondary = CardChip { open->label, {}, open->action };
        } else if (open) {
            card.primary = *open;
            card.secondary = CardChip { QStringLiteral("Connect X"), {}, CardAction::connectX };
        } else {
            card.primary = { QStringLiteral("Connect X"), QStringLiteral("paperplane.fill"), CardAction::connectX };
        }
        break;
    }
    case State::Case::failed:
        card.symbol = QStringLiteral("exclamationmark.triangle.fill");
        card.tint = Color::red;
        card.title = QStringLiteral("Export failed");
        card.detail = state.text;
        // The label reads "Dismiss", but the action is cancelAll, which perform() passes to the
        // controller's cancelAll() and not to dismissResult().
        card.primary = { QStringLiteral("Dismiss"), QStringLiteral("xmark"), CardAction::cancelAll };
        break;
    case State::Case::exporting:
    case State::Case::idle:
        break;
    }
    return card;
}

// --- The progress card --------------------------------------------------------------------------

ExportProgressCard::ExportProgressCard(EditorScreenState &screen, QWidget *parent)
    : QWidget(parent)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("exportProgressCard"));
    m_spinner = new app::BusySpinner(14, this);
    // Set once is enough: the host builds a new card when the appearance changes.
    m_spinner->setColor(themed(Color::textSecondary));
    m_cancel = new IconButton(QStringLiteral("xmark"), QStringLiteral("Cancel export"), 18, 9, Color::textTertiary,
        Color::fillStrong, 9, this);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        // The controller is fetched at the press and may be null, in which case the press does
        // nothing.
        if (exporting::ExportController *exporter = m_screen.exporter())
            exporter->cancelAll();
    });
    // What the card shows, for assistive technologies too.
    const auto readOut = [this] {
        setAccessibleName(title());
        setAccessibleDescription(secondLine());
        update();
    };
    // These signals refresh the card in place, so progress does not make the host build a new one.
    if (exporting::ExportController *exporter = m_screen.exporter()) {
        connect(exporter, &exporting::ExportController::progressChanged, this, readOut);
        connect(exporter, &exporting::ExportController::logChanged, this, readOut);
    }
    // Run once by hand, so that the name and description are there before the first signal
    // arrives.
    readOut();
    connect(&m_screen, &EditorScreenState::faceRecordingErrorChanged, this, qOverload<>(&QWidget::update));
    setAttribute(Qt::WA_Hover);
}

QString ExportProgressCard::title() const
{
    const exporting::ExportController *exporter = m_screen.exporter();
    return exporter ? exporter->state().text : QString();
}

// Put together at each call from the controller and the screen, so the painted line and the
// accessible description share one source.
QString ExportProgressCard::secondLine() const
{
    const exporting::ExportController *exporter = m_screen.exporter();
    if (!exporter)
        return QString();
    return exportProgressLine(
        exporter->progress(), exportProgressDetail(m_screen.faceRecordingError(), exporter->log()));
}

double ExportProgressCard::fraction() const
{
    const exporting::ExportController *exporter = m_screen.exporter();
    return exporter ? exportProgressFraction(exporter->progress()) : 0.0;
}

QSize ExportProgressCard::sizeHint() const
{
    // 12 in; a header row of the two text lines; 8; the 2-point bar; 12 in.
    const int text = QFontMetrics(editorFont(13, QFont::DemiBold)).height() + 2 + QFontMetrics(editorFont(11)).height();
    return { kCardWidth + 2 * kShadowMargin, 12 + text + 8 + 2 + 12 + 2 * kShadowMargin };
}

void ExportProgressCard::resizeEvent(QResizeEvent *)
{
    const QRect card = rect().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    // The same header height as in sizeHint(). The spinner and the cancel button are centred on
    // it, since no layout places them.
    const int text = QFontMetrics(editorFont(13, QFont::DemiBold)).height() + 2 + QFontMetrics(editorFont(11)).height();
    const int middle = card.top() + 12 + text / 2;
    m_spinner->move(card.left() + 14, middle - m_spinner->height() / 2);
    // QRect::right() is the last column inside, one less than the edge, hence the + 1. For a card
    // from 12 to 332 right() is 331, and the 18 wide button goes to 300, ending 14 before the
    // edge.
    m_cancel->move(card.right() - 14 - m_cancel->width() + 1, middle - m_cancel->height() / 2);
}

void ExportProgressCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    app::KovaGlassSurface::paintShadow(painter, card, 12, 0.08, 12, 4);
    QPainterPath shape;
    shape.addRoundedRect(card, 12, 12);
    painter.fillPath(shape, themed(Color::paneBackground));
    painter.setPen(QPen(app::withOpacity(themed(Color::hairline), 0.35), 0.5));
    painter.drawPath(shape);

    const QFont titleFont = editorFont(13, QFont::DemiBold);
    const QFont lineFont = editorFont(11);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics lineMetrics(lineFont);
    // The text gets what lies between the spinner and the cancel button, with a gap of 10 on the
    // left and 8 on the right.
    const qreal left = card.left() + 14 + m_spinner->width() + 10;
    const qreal right = card.right() - 14 - m_cancel->width() - 8;
    const int width = int(right - left);
    qreal y = card.top() + 12;
    painter.setFont(titleFont);
    painter.setPen(themed(Color::textPrimary));
    painter.drawText(QRectF(left, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        titleMetrics.elidedText(title(), Qt::ElideRight, width));
    y += titleMetrics.height() + 2;
    painter.setFont(lineFont);
    painter.setPen(themed(Color::textSecondary));
    // Cut in the middle, so that the beginning and the end of a long message both stay readable;
    // the title above loses its end.
    painter.drawText(QRectF(left, y, width, lineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        lineMetrics.elidedText(secondLine(), Qt::ElideMiddle, width));
    y += lineMetrics.height() + 8;

    // Inset by 14 on both sides: a card 320 wide has a track of 292, of which an export half done
    // fills 146.
    const QRectF track(card.left() + 14, y, card.width() - 28, 2);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, 1, 1);
    painter.fillPath(trackPath, app::withOpacity(themed(Color::textTertiary), 0.25));
    const double done = fraction();
    // At zero no bar is drawn at all, not even a rounded end.
    if (done > 0) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(track.left(), track.top(), track.width() * done, track.height()), 1, 1);
        painter.fillPath(bar, themed(Color::orange));
    }
}

// --- The result cards ---------------------------------------------------------------------------

ExportResultCard::ExportResultCard(ResultCardContent content, QWidget *parent)
    : QWidget(parent)
    , m_content(std::move(content))
{
    setObjectName(QStringLiteral("exportResultCard"));
    setAccessibleName(m_content.title);
    setAccessibleDescription(m_content.detail);
    auto *primary = new ChipButton(m_content.primary, true, m_content.tint, this);
    // The action is read from m_content at the press. The card does not alter its content after
    // construction, so it still belongs to the chip shown.
    connect(primary, &QAbstractButton::clicked, this, [this] { Q_EMIT chipPressed(m_content.primary.action); });
    // The primary chip is added unconditionally and first; sizeHint() relies on that when it takes
    // first().
    m_chips << primary;
    if (m_content.secondary) {
        auto *secondary = new ChipButton(*m_content.secondary, false, m_content.tint, this);
        // This chip exists only when there is a secondary content, so the dereference at the press
        // has a value.
        connect(
            secondary, &QAbstractButton::clicked, this, [this] { Q_EMIT chipPressed(m_content.secondary->action); });
        m_chips << secondary;
    }
    // Connects the click straight to the given signal of the card. The order of the calls is the
    // order on screen from left to right, which resizeEvent() and paintEvent() count on.
    const auto trailing
        = [this](const char *symbol, const QString &help, Color ink, void (ExportResultCard::*signal)()) {
              auto *button = new IconButton(QString::fromLatin1(symbol), help, 26, 11, ink, Color::glassFill, 7, this);
              connect(button, &QAbstractButton::clicked, this, signal);
              m_trailing << button;
          };
    if (m_content.trailing == ResultCardContent::Trailing::shareRow) {
        trailing("link", QStringLiteral("Copy share link"), Color::textSecondary, &ExportResultCard::copyPressed);
        trailing("trash", kUnshareHelp, Color::textTertiary, &ExportResultCard::unsharePressed);
    }
    // Both trailing kinds end in the dismiss button; the share row puts copy and unshare before
    // it.
    if (m_content.trailing != ResultCardContent::Trailing::none)
        trailing("xmark", QStringLiteral("Dismiss"), Color::textTertiary, &ExportResultCard::dismissPressed);
}

// The visible label identifies a chip and the tooltip a trailing button, with the chips searched
// first. Gives null when nothing matches, so callers have to test the result.
QAbstractButton *ExportResultCard::button(const QString &labelOrHelp) const
{
    for (QAbstractButton *chip : m_chips)
        if (chip->text() == labelOrHelp)
            return chip;
    for (QAbstractButton *button : m_trailing)
        if (button->toolTip() == labelOrHelp)
            return button;
    return nullptr;
}

qreal ExportResultCard::textWidth() const
{
    // Each button takes 26 with a gap of 6, less the gap after the last, plus 4 towards the text.
    // Three buttons take 94 and leave 320 - 28 - 22 - 10 - 94 = 166 for the text; one takes 30 and
    // leaves 230.
    const int trailingWidth = m_trailing.isEmpty() ? 0 : int(m_trailing.size()) * (26 + 6) - 6 + 4;
    return kCardWidth - 28 - 22 - 10 - trailingWidth;
}

int ExportResultCard::detailHeight() const
{
    const QFont font = editorFont(11);
    // Cut with the same font and width as in paintEvent(), so the height counted here is that of
    // the text drawn.
    const QString detail = twoLinesCutInTheMiddle(m_content.detail, font, textWidth());
    return wrappedLineCount(detail, font, textWidth()) * QFontMetrics(font).lineSpacing();
}

QSize ExportResultCard::sizeHint() const
{
    const int text = QFontMetrics(editorFont(13, QFont::DemiBold)).height() + 2 + detailHeight();
    // The header is as high as its tallest part: the symbol's box of 22, the two texts, or the
    // trailing buttons of 26.
    const int header = std::max({ 22, text, m_trailing.isEmpty() ? 0 : 26 });
    const int chips = m_chips.first()->sizeHint().height();
    return { kCardWidth + 2 * kShadowMargin, 14 + header + 10 + chips + 14 + 2 * kShadowMargin };
}

void ExportResultCard::resizeEvent(QResizeEvent *)
{
    const QRect card = rect().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    // One past right() is the card's real edge; 14 is the inset.
    int x = card.right() + 1 - 14;
    // Placed from the right edge inwards, so the last button comes first. In a widget 344 wide the
    // share row's buttons land at 292, 260 and 228.
    for (qsizetype i = m_trailing.size() - 1; i >= 0; --i) {
        x -= m_trailing[i]->width();
        m_trailing[i]->move(x, card.top() + 14);
        x -= 6;
    }
    // Repeats the header sum of sizeHint(). If the two differ, the chips overlap the text or leave
    // the card's lower inset.
    const int text = QFontMetrics(editorFont(13, QFont::DemiBold)).height() + 2 + detailHeight();
    const int header = std::max({ 22, text, m_trailing.isEmpty() ? 0 : 26 });
    int chipX = card.left() + 14;
    const int chipY = card.top() + 14 + header + 10;
    for (QAbstractButton *chip : m_chips) {
        // No layout manages the chips, so each gets its size here before its width is used to
        // place the next one.
        chip->resize(chip->sizeHint());
        chip->move(chipX, chipY);
        chipX += chip->width() + 8;
    }
}

void ExportResultCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    app::KovaGlassSurface::paint(painter, card, { 14, 0.5, true });

    const QColor tint = themed(m_content.tint);
    drawEditorSymbol(
        painter, m_content.symbol, 16, tint, QPointF(card.left() + 14 + 11, card.top() + 14 + 11), devicePixelRatioF());
    const QFont titleFont = editorFont(13, QFont::DemiBold);
    const QFont detailFont = editorFont(11);
    const QFontMetrics titleMetrics(titleFont);
    const qreal left = card.left() + 14 + 22 + 10;
    // Ends 4 before the first trailing button, whose position resizeEvent() has set. In the share
    // row that is 228 - 4 = 224, and from the left edge at 58 it leaves the 166 that textWidth()
    // works out.
    const qreal right = m_trailing.isEmpty() ? card.right() - 14 : m_trailing.first()->x() - 4;
    const int width = int(right - left);
    qreal y = card.top() + 14;
    painter.setFont(titleFont);
    painter.setPen(themed(Color::textPrimary));
    painter.drawText(QRectF(left, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        titleMetrics.elidedText(m_content.title, Qt::ElideRight, width));
    y += titleMetrics.height() + 2;
    // At most two lines, cut in the middle.
    painter.setPen(themed(Color::textSecondary));
    drawWrapped(painter, twoLinesCutInTheMiddle(m_content.detail, detailFont, textWidth()), detailFont,
        QPointF(left, y), textWidth());
}

// --- The host -----------------------------------------------------------------------------------

ExportCards::ExportCards(EditorScreenState &screen, EditorExportOutcomes &outcomes, QWidget *parent)
    : QWidget(parent)
    , m_screen(screen)
    , m_outcomes(outcomes)
{
    setObjectName(QStringLiteral("exportCards"));
    if (exporting::ExportController *exporter = m_screen.exporter()) {
        // Taken before the signals are connected, so that the first rebuild() shows a state
        // already there and `follow` has something to compare with.
        m_state = shownState();
        const auto follow = [this] {
            const exporting::ExportController::State state = shownState();
            // An unchanged state keeps the card, and with it the mark of a delete still running.
            if (state == m_state)
                return;
            m_state = state;
            // The mark belonged to the former state; the new card starts with its trash button
            // enabled.
            m_unsharing = false;
            rebuild();
        };
        connect(exporter, &exporting::ExportController::stateChanged, this, follow);
        // Another take can show or hide a result without any change in the controller, because
        // shownState() compares the result's owner with the take.
        connect(&m_screen, &EditorScreenState::takeChanged, this, follow);
    }
    // A new appearance draws the card afresh.
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        &ExportCards::rebuild);
    // The share card follows the X connection while it shows.
    if (account::BackendStore *backend = m_screen.backend())
        connect(&backend->connections(), &account::ConnectionsStore::connectionsChanged, this, [this] {
            // Of the cards only the shared one depends on the connection, so the others are not
            // rebuilt.
            if (m_kind == ExportCardKind::shared)
                rebuild();
        });
    rebuild();
}

exporting::ExportController::State ExportCards::shownState() const
{
    const exporting::ExportController *exporter = m_screen.exporter();
    if (!exporter)
        return {};
    // The window's one controller also finishes the work of other takes: their results
    // are not this take's to show. Work in progress shows whoever it is for.
    const exporting::ExportController::State state = exporter->state();
    const std::optional<QUuid> owner = exporter->stateRecordingID();
    // A result without an owner is shown in whichever take is open. One with an owner shows only
    // where the ids match; elsewhere it becomes idle, which means no card.
    if (state.kind != exporting::ExportController::State::Case::exporting && owner && *owner != m_screen.meta().id)
        return exporting::ExportController::State::idle();
    return state;
}

bool ExportCards::xConnected() const
{
    const account::BackendStore *backend = m_screen.backend();
    // Without a backend the answer is no, so the share card offers "Connect X".
    return backend && backend->connections().isTwitterConnected();
}

QSize ExportCards::sizeHint() const
{
    return m_card ? m_card->sizeHint() : QSize(0, 0);
}

void ExportCards::rebuild()
{
    // Deleted at once, so a button obtained from the old card must not be used after this call.
    // Deleting null, when there is no card, does nothing.
    delete m_card.data();
    m_kind = exportCardKind(m_state);
    QWidget *card = nullptr;
    if (m_kind == ExportCardKind::progress) {
        card = new ExportProgressCard(m_screen, this);
    } else if (m_kind != ExportCardKind::none) {
        auto *result = new ExportResultCard(resultCardContent(m_state, xConnected()), this);
        connect(result, &ExportResultCard::chipPressed, this, &ExportCards::perform);
        // The link is read from m_state at the press, the same state the card was built from.
        connect(result, &ExportResultCard::copyPressed, this, [this] { copyShareLink(m_state.url); });
        connect(result, &ExportResultCard::unsharePressed, this, &ExportCards::unshare);
        // A card drawn afresh while its delete waits keeps the trash off.
        if (QAbstractButton *trash = result->button(kUnshareHelp))
            trash->setEnabled(!m_unsharing);
        connect(result, &ExportResultCard::dismissPressed, this, [this] {
            if (exporting::ExportController *exporter = m_screen.exporter())
                exporter->dismissResult();
        });
        card = result;
    }
    m_card = card;
    if (card) {
        // The host has no layout, so the card is sized by hand, and a child added to a visible
        // parent stays hidden until show().
        card->resize(card->sizeHint());
        card->show();
    }
    // With no card the hint is 0 by 0, so the host takes no room over the editor.
    resize(sizeHint());
    updateGeometry();
    // Comes last, so that a listener asking for the size gets the new one. It is emitted when the
    // card disappears too.
    Q_EMIT cardChanged();
}

void ExportCards::perform(CardAction action)
{
    exporting::ExportController *exporter = m_screen.exporter();
    // A copy, so that the address stays the same if an action changes m_state while it runs.
    const QUrl url = m_state.url;
    switch (action) {
    case CardAction::revealFile:
        m_outcomes.opener().revealFile(url.toLocalFile());
        break;
    case CardAction::openFile:
        // Built again from the local path, so what is opened is a file address.
        m_outcomes.opener().openURL(QUrl::fromLocalFile(url.toLocalFile()));
        break;
    case CardAction::openLink:
        // resultCardContent() offers this action only for a link that passed isWebLink().
        m_outcomes.openWebURL(url);
        break;
    case CardAction::connectX:
        m_outcomes.spawn(m_outcomes.connectX(), QStringLiteral("connecting X"));
        break;
    case CardAction::tweet:
        m_outcomes.spawn(m_outcomes.pushShareToX(url), QStringLiteral("posting to X"));
        break;
    case CardAction::cancelAll:
        // A failed card has nothing behind it as a rule: the queue starts its next job at once.
        if (exporter)
            exporter->cancelAll();
        break;
    }
}

void ExportCards::copyShareLink(const QUrl &link)
{
    exporting::ExportController *exporter = m_screen.exporter();
    // The clipboard comes from the controller's services, so without a controller nothing is
    // copied and no toast claims it was.
    if (!exporter)
        return;
    exporter->services()->clipboard->putText(link.toString());
    m_screen.toasts().post(app::ToastCenter::Level::success, QStringLiteral("Share link copied"), link.toString());
}

void ExportCards::unshare()
{
    // The cast gives null when there is no card or a progress card, and then there is nothing to
    // unshare.
    auto *result = qobject_cast<ExportResultCard *>(m_card.data());
    if (!result || m_unsharing)
        return;
    // One delete at a time: a second press would tell "Couldn't unshare" after "Share deleted".
    m_unsharing = true;
    if (QAbstractButton *trash = result->button(kUnshareHelp))
        trash->setEnabled(false);
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine's frame, whereas captures would vanish with the lambda when this function returns,
    // with the delete still under way.
    const auto run
        = [](QPointer<ExportCards> self, QPointer<EditorExportOutcomes> outcomes, QUrl link) -> QCoro::Task<void> {
        if (!outcomes)
            co_return;
        auto deleting = outcomes->unshare(link);
        co_await std::move(deleting);
        // The host may have been destroyed during the wait. The guarded pointer is then null and
        // no member may be touched.
        if (!self)
            co_return;
        // No result of the delete is looked at here; once the wait is over, another press is
        // accepted.
        self->m_unsharing = false;
        // The card shown now (drawn afresh meanwhile, perhaps) may be pressed again.
        if (auto *card = qobject_cast<ExportResultCard *>(self->m_card.data()))
            if (QAbstractButton *trash = card->button(kUnshareHelp))
                trash->setEnabled(true);
    };
    // The link is copied at the call, so a later change of m_state does not alter which share is
    // deleted.
    startDetached(run(this, &m_outcomes, m_state.url), lcExportCards(), QStringLiteral("unsharing"));
}

} // namespace ombrix::editor
