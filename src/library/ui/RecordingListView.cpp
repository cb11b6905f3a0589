/*
 * Shows takes, projects and screenshots as one column of painted lines, and turns mouse, drag and
 * menu input into calls on the browser and its state. Rows enter through setRows; sizing, painting
 * and hit testing then look up the same row and share the button rectangles. Hover, drop target,
 * open popover and rename live in LibraryBrowserState, whose change signals lead back here to a
 * repaint, a popover sync or a moved rename field. A project's openness drives the height, clip
 * and opacity of its inner lines, and its animation asks for a new layout at each step. Posters
 * are fetched on demand, and their arrival repaints the list.
 */
#include "library/ui/RecordingListView.h"

#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingTexts.h"
#include "library/RecordingThumbnailCache.h"
#include "library/ui/LibraryBrowser.h"
#include "library/ui/LibraryPopovers.h"
#include "library/ui/RecordingThumbnail.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHelpEvent>
#include <QHideEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

namespace ombrix::library {

namespace {

using app::kovaFont;
using app::withOpacity;
using Color = app::KovaTheme::Color;

QColor rowColor(Color color)
{
    return app::KovaTheme::color(color);
}

// Draws a named symbol centred in the box and does not scale it to the box, so a box smaller than
// the pixmap is overdrawn on all sides. A name that yields no pixmap draws nothing.
void paintRowSymbol(
    QPainter &painter, const QString &name, const QRectF &box, qreal points, const QColor &tint, qreal devicePixelRatio)
{
    // A symbol's box is about 1.3 times its point size.
    const int side = qCeil(points * 1.3);
    const QPixmap pixmap = app::SymbolImage::pixmap(name, QSize(side, side), tint, devicePixelRatio);
    if (pixmap.isNull())
        return;
    // The pixmap holds device pixels; its size is divided by the pixel ratio here so that centring
    // happens in the painter's logical units.
    const QSizeF logical = pixmap.deviceIndependentSize();
    painter.drawPixmap(QRectF(box.center() - QPointF(logical.width() / 2, logical.height() / 2), logical), pixmap,
        QRectF(pixmap.rect()));
}

// One set of fonts for both measuring and painting. The delegate derives its line heights from
// these, so a font changed in just one of the two places would clip or misplace text.
struct RowFonts {
    QFont title = kovaFont(12, QFont::Medium);
    QFont subtitle = kovaFont(10);
    QFont age = kovaFont(10);
    QFont message = kovaFont(12);
    QFont hint = kovaFont(10);
    QFont sectionTitle = kovaFont(11, QFont::Medium);
    QFont projectName = kovaFont(12, QFont::Medium);
    // Takes size and weight from kovaFont, then swaps the family. With digits of equal width, the
    // badge stays the same size for counts with the same number of digits.
    QFont count = [] {
        QFont font = kovaFont(9, QFont::Medium);
        font.setStyleHint(QFont::Monospace);
        font.setFamily(QStringLiteral("monospace"));
        return font;
    }();
    QFont screenshot = kovaFont(11);
};

// Built on the first call and then shared. Fonts need the application object, which does not exist
// yet while globals are initialised, so this must not become a namespace-level object.
const RowFonts &rowFonts()
{
    static const RowFonts shared;
    return shared;
}

// Ascent plus descent, without the leading between lines; gaps such as the 2 pixels between title
// and subtitle are added by the callers.
int rowLineHeight(const QFont &font)
{
    return QFontMetrics(font).height();
}

} // namespace

// Paints every kind of line; the list hands it the state it reads.
class RecordingRowDelegate final : public QStyledItemDelegate {
public:
    // Measures the fonts once, because the heights depend on the row's kind and not on its
    // content. Each height is the vertical padding plus the tallest item. For a take with a 15
    // pixel title and a 12 pixel subtitle that is 16 + max(24, 15 + 2 + 12) = 45.
    explicit RecordingRowDelegate(RecordingListView &view)
        : QStyledItemDelegate(&view)
        , m_view(view)
    {
        const RowFonts &f = rowFonts();
        m_takeHeight = 16 + std::max(kThumbHeight, rowLineHeight(f.title) + 2 + rowLineHeight(f.subtitle));
        m_messageHeight = 20 + rowLineHeight(f.message);
        m_sectionHeight = 8 + std::max(16, rowLineHeight(f.sectionTitle));
        m_projectHeight = 12 + std::max(16, rowLineHeight(f.projectName));
        m_hintHeight = 6 + rowLineHeight(f.hint);
        m_screenshotHeight = 10 + std::max(15, rowLineHeight(f.screenshot));
    }

    // Gives the height a line has at this moment, so a running project animation needs a new
    // layout for each step to be seen. A 25 pixel screenshot line at openness 0.4 is 10 pixels
    // high. An index without a row takes no space.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const LibraryRow *row = m_view.rowAt(index.row());
        const int width = option.rect.width();
        if (!row)
            return { width, 0 };
        const int full = fullHeight(*row);
        if (isProjectContent(*row))
            return { width, qRound(full * m_view.openness(row->project().id)) };
        return { width, full };
    }

    // The lines inside an open project, whose heights animate with its opening.
    static bool isProjectContent(const LibraryRow &row)
    {
        // A take counts only when indented; one outside a project keeps its full height whatever
        // the projects do. Callers read row.project() on the strength of this test, so a kind
        // added here must carry a project.
        return (row.kind == LibraryRowKind::take && row.indented) || row.kind == LibraryRowKind::projectHint
            || row.kind == LibraryRowKind::screenshot;
    }

    // The resting height, before openness is applied. sizeHint scales it, while paint lays the
    // content out at this full size and cuts it.
    int fullHeight(const LibraryRow &row) const
    {
        switch (row.kind) {
        case LibraryRowKind::take:
            return m_takeHeight;
        case LibraryRowKind::message:
            return m_messageHeight;
        case LibraryRowKind::projectsHeader:
            return m_sectionHeight;
        case LibraryRowKind::projectHeader:
            return m_projectHeight;
        case LibraryRowKind::projectHint:
            return m_hintHeight;
        case LibraryRowKind::screenshot:
            return m_screenshotHeight;
        }
        // Reached only for a value outside the listed kinds; such a line collapses to nothing.
        return 0;
    }

    // The painter is shared by all lines, so its state is saved here and restored on each way out;
    // otherwise the clip and opacity of one line would leak into the next.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const LibraryRow *row = m_view.rowAt(index.row());
        if (!row)
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::TextAntialiasing);
        QRect rect = option.rect;
        if (isProjectContent(*row)) {
            // While the project opens or closes: the line at its full height, cut to
            // the height it has now, fading with it.
            const qreal open = m_view.openness(row->project().id);
            // At zero the line has no height left, so the layout work is skipped. The restore must
            // still match the save above.
            if (open <= 0) {
                painter->restore();
                return;
            }
            // The clip takes the animated rectangle, so it has to be set before the height is
            // enlarged below. The other way round, a half-open line would paint over the one
            // beneath it.
            painter->setClipRect(rect);
            painter->setOpacity(open);
            rect.setHeight(fullHeight(*row));
        }
        switch (row->kind) {
        case LibraryRowKind::take:
            paintTake(*painter, rect, *row);
            break;
        case LibraryRowKind::message:
            painter->setFont(rowFonts().message);
            painter->setPen(rowColor(Color::textTertiary));
            painter->drawText(rect.adjusted(14, 10, -14, -10), Qt::AlignLeft | Qt::AlignVCenter, row->text);
            break;
        case LibraryRowKind::projectsHeader:
            paintSectionHeader(*painter, rect);
            break;
        case LibraryRowKind::projectHeader:
            paintProjectHeader(*painter, rect, *row);
            break;
        case LibraryRowKind::projectHint:
            painter->setFont(rowFonts().hint);
            painter->setPen(rowColor(Color::textTertiary));
            painter->drawText(rect.adjusted(36, 3, -14, -3), Qt::AlignLeft | Qt::AlignVCenter, row->text);
            break;
        case LibraryRowKind::screenshot:
            paintScreenshot(*painter, rect, *row);
            break;
        }
        painter->restore();
    }

    // Sets the smallest content height of a take and the vertical centring of its tile. The tile
    // itself is drawn with kThumbnailSize, so the two heights must agree for the tile to sit in
    // the middle.
    static constexpr int kThumbHeight = 24;

private:
    // Lays the line out from both ends inwards: the tile at the left, the age or the buttons at
    // the right, and the title gets the width that remains. The right side must therefore be
    // measured before the title is elided.
    void paintTake(QPainter &painter, const QRect &rect, const LibraryRow &row) const
    {
        const LibraryBrowser &browser = m_view.browser();
        const QUuid &id = row.meta().id;
        const bool selected = browser.isSelected(id);
        // hoveredID is optional; while it is empty the comparison is false for any id.
        const bool hovered = browser.state().hoveredID() == id;
        const qreal dpr = m_view.devicePixelRatioF();

        // The background: full fill when selected (which wins over hover), half on hover.
        if (selected || hovered) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect).adjusted(6, 0, -6, 0), 8, 8);
            painter.fillPath(shape, withOpacity(rowColor(Color::glassFill), selected ? 1.0 : 0.5));
        }

        const int leading
            = rect.left() + (row.indented ? RecordingListView::kIndentedPadding : RecordingListView::kRowPadding);
        // QRect::right() is the last pixel inside, one less than the edge: a line from 0 with
        // width 300 has right() 299, and the 1 brings back 300.
        const int trailing = rect.right() + 1 - RecordingListView::kRowPadding;
        const int centreY = rect.center().y();
        // The half pixel moves from a pixel's corner to its middle. In a 45 pixel line starting at
        // 0, center() is 22 and the true middle is 22.5.
        const QRectF thumb(leading, centreY - kThumbHeight / 2.0 + 0.5, RecordingListView::kThumbnailSize.width(),
            RecordingListView::kThumbnailSize.height());
        // A damaged take's movie is never decoded for its poster.
        const RecordingLibrary *library = browser.stores().library;
        // Without a library no damage can be known, and the take is painted as an ordinary one.
        const std::optional<QString> damage = library ? library->damage(id) : std::nullopt;
        // For an undamaged take posterFor may start a request from inside this paint, so loading
        // follows what is scrolled into view. Until the poster arrives the tile gets a null
        // pixmap, just as a damaged take does.
        RecordingThumbnail::paintTile(
            painter, thumb, damage ? QPixmap() : m_view.posterFor(m_view.videoPathOf(row.meta())), dpr);

        // The trailing part: the age, or the two buttons.
        const bool buttons = browser.state().showsRowButtons(id);
        int textRight = trailing;
        if (buttons) {
            const QRect move = RecordingListView::moveButtonRect(rect);
            const QRect share = RecordingListView::shareButtonRect(rect);
            paintButton(painter, move, QStringLiteral("folder.badge.plus"), dpr);
            paintButton(painter, share, QStringLiteral("square.and.arrow.up"), dpr);
            // The title ends 10 pixels before the leftmost button; in the other branch it ends 10
            // pixels before the age.
            textRight = move.left() - 10;
        } else {
            const QString age = relativeDateText(row.meta(), browser.clock().wallNow());
            painter.setFont(rowFonts().age);
            painter.setPen(rowColor(Color::textTertiary));
            // Measured for each paint because the text changes with time; a longer age shortens
            // the title and never overlaps it.
            const int ageWidth = QFontMetrics(rowFonts().age).horizontalAdvance(age);
            painter.drawText(QRect(trailing - ageWidth, rect.top(), ageWidth, rect.height()),
                Qt::AlignRight | Qt::AlignVCenter, age);
            textRight = trailing - ageWidth - 10;
        }

        // The title over the source symbol and the length.
        const int textLeft = int(thumb.right()) + 10;
        const RowFonts &f = rowFonts();
        const int titleHeight = rowLineHeight(f.title);
        const int subtitleHeight = rowLineHeight(f.subtitle);
        const int top = centreY - (titleHeight + 2 + subtitleHeight) / 2;
        // A very narrow list can put the right limit left of the text start; zero keeps the
        // rectangles from getting a negative width.
        const int width = std::max(0, textRight - textLeft);
        painter.setFont(f.title);
        painter.setPen(rowColor(Color::textPrimary));
        const QString title
            = QFontMetrics(f.title).elidedText(recordingDisplayTitle(row.meta()), Qt::ElideRight, width);
        painter.drawText(QRect(textLeft, top, width, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, title);

        const QRect subtitle(textLeft, top + titleHeight + 2, width, subtitleHeight);
        const QColor muted = rowColor(Color::textTertiary);
        // The width of the symbol painted below: 9 points make 12 pixels, so the duration text
        // starts 12 + 4 = 16 pixels from the title's left edge.
        const int symbolSide = qCeil(9 * 1.3);
        paintRowSymbol(painter, recordingSourceSymbol(row.meta().sourceKind),
            QRectF(subtitle.left(), subtitle.center().y() - symbolSide / 2.0 + 0.5, symbolSide, symbolSide), 9, muted,
            dpr);
        painter.setFont(f.subtitle);
        // A damaged take says so where its length stands (its reason is the row's tip).
        painter.setPen(damage ? rowColor(Color::red) : muted);
        painter.drawText(subtitle.adjusted(symbolSide + 4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
            damage ? RecordingListView::kDamagedText : recordingDurationText(row.meta()));
    }

    void paintButton(QPainter &painter, const QRect &button, const QString &symbol, qreal dpr) const
    {
        app::KovaGlassSurface::paint(painter, QRectF(button), { 7, 0.36, false });
        paintRowSymbol(painter, symbol, QRectF(button), 10, rowColor(Color::textSecondary), dpr);
    }

    // Takes 6 pixels off the top and 2 off the bottom, leaving a 24 pixel line with a 16 pixel
    // band for the plus. hitAt repeats the 6 and their sum 8 when it places the pressable area, so
    // the numbers belong together.
    void paintSectionHeader(QPainter &painter, const QRect &rect) const
    {
        const QRect inner = rect.adjusted(14, 6, -14, -2);
        painter.setFont(rowFonts().sectionTitle);
        painter.setPen(rowColor(Color::textTertiary));
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Projects"));
        const QRectF plus(inner.right() + 1 - 16, inner.center().y() - 8 + 0.5, 16, 16);
        QPainterPath tile;
        tile.addRoundedRect(plus, 5, 5);
        painter.fillPath(tile, withOpacity(rowColor(Color::glassFill), 0.5));
        paintRowSymbol(
            painter, QStringLiteral("plus"), plus, 9, rowColor(Color::textSecondary), m_view.devicePixelRatioF());
    }

    // Paints the drop highlight first so that it lies under everything else, then chevron, folder
    // and badge, and the name last. placeRenameField repeats the horizontal offsets used here and
    // must change with them.
    void paintProjectHeader(QPainter &painter, const QRect &rect, const LibraryRow &row) const
    {
        const LibraryBrowserState &state = m_view.browser().state();
        const qreal dpr = m_view.devicePixelRatioF();
        if (state.dropTargetProjectID() == row.project().id) {
            QPainterPath shape;
            // Inset by half a pixel so that the one-pixel outline falls on whole pixels and stays
            // sharp.
            shape.addRoundedRect(QRectF(rect).adjusted(8, 0.5, -8, -0.5), 8, 8);
            painter.fillPath(shape, withOpacity(rowColor(Color::blue), 0.18));
            painter.setPen(QPen(withOpacity(rowColor(Color::blue), 0.55), 1));
            painter.drawPath(shape);
        }
        const QRect inner = rect.adjusted(14, 6, -14, -6);
        const int centreY = inner.center().y();
        // The chevron, turned down while open.
        const QRectF chevron(inner.left(), centreY - 5 + 0.5, 10, 10);
        // The inner save keeps the shift and rotation to the chevron alone. Moving the origin to
        // its centre first makes it turn on the spot instead of swinging round the line's corner.
        painter.save();
        painter.translate(chevron.center());
        // Follows the same openness as the inner lines, so arrow and content move together: at 0.5
        // it stands at 45 degrees, at 1 it points down.
        painter.rotate(row.expanded ? 90 * m_view.openness(row.project().id) : 0);
        paintRowSymbol(
            painter, QStringLiteral("chevron.right"), QRectF(-5, -5, 10, 10), 9, rowColor(Color::textTertiary), dpr);
        painter.restore();
        const QRectF folder(chevron.right() + 8, centreY - 8 + 0.5, 16, 16);
        paintRowSymbol(painter, row.expanded ? QStringLiteral("folder.fill") : QStringLiteral("folder"), folder, 12,
            rowColor(Color::blue), dpr);

        // The count badge at the trailing edge.
        const QString count = QString::number(row.count);
        const QFontMetrics countMetrics(rowFonts().count);
        // Grows to the left from the trailing edge, with 5 pixels on either side of the digits: a
        // count measuring 12 pixels gets a 22 pixel badge.
        const QRectF badge(inner.right() + 1 - (countMetrics.horizontalAdvance(count) + 10),
            centreY - (countMetrics.height() + 2) / 2.0, countMetrics.horizontalAdvance(count) + 10,
            countMetrics.height() + 2);
        QPainterPath capsule;
        // A radius of half the height turns the short ends into half circles, whatever the width.
        capsule.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        painter.fillPath(capsule, withOpacity(rowColor(Color::glassFill), 0.5));
        painter.setFont(rowFonts().count);
        painter.setPen(rowColor(Color::textTertiary));
        painter.drawText(badge, Qt::AlignCenter, count);

        // The name, unless the rename field stands there.
        if (state.renamingProjectID() == row.project().id)
            return;
        const int left = int(folder.right()) + 8;
        // Stops the name 8 pixels before the badge; a wider count therefore elides the name
        // earlier.
        const int width = std::max(0, int(badge.left()) - 8 - left);
        painter.setFont(rowFonts().projectName);
        painter.setPen(rowColor(Color::textPrimary));
        painter.drawText(QRect(left, inner.top(), width, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(rowFonts().projectName).elidedText(row.project().name, Qt::ElideRight, width));
    }

    // The symbol starts 28 pixels in and the name 16 + 8 further, at 52, which sets these lines
    // deeper than the project's own name.
    void paintScreenshot(QPainter &painter, const QRect &rect, const LibraryRow &row) const
    {
        const QRect inner = rect.adjusted(28, 5, -14, -5);
        const QRectF symbol(inner.left(), inner.center().y() - 8 + 0.5, 16, 16);
        paintRowSymbol(
            painter, QStringLiteral("photo"), symbol, 11, rowColor(Color::textTertiary), m_view.devicePixelRatioF());
        const QRect text = inner.adjusted(16 + 8, 0, 0, 0);
        painter.setFont(rowFonts().screenshot);
        painter.setPen(rowColor(Color::textPrimary));
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(rowFonts().screenshot).elidedText(row.screenshotName(), Qt::ElideRight, text.width()));
    }

    // The view is also this object's parent, so the reference stays valid for as long as the
    // delegate is used by it.
    RecordingListView &m_view;
    // The constructor overwrites these six heights with measured ones; the values here do not
    // reach the layout.
    int m_takeHeight = 46;
    int m_messageHeight = 35;
    int m_sectionHeight = 24;
    int m_projectHeight = 28;
    int m_hintHeight = 19;
    int m_screenshotHeight = 25;
};

// --- the popover ---------------------------------------------------------------------

RowPopover::RowPopover(const QUuid &recordingId, QWidget *parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_recordingId(recordingId)
{
    setObjectName(QStringLiteral("library.rowPopover"));
    // Closing also deletes the popover, which is why the list holds it through QPointer and not
    // through a plain pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without this the corners outside the rounded shape drawn in paintEvent would show as an
    // opaque square.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(kWidth);
    m_content = new QVBoxLayout(this);
    m_content->setContentsMargins(6, 6, 6, 6);
    m_content->setSpacing(2);
}

// Expects the button in global coordinates and the content already filled in, since the size is
// taken from the content at the start. Prefers the button's right side and turns to the left when
// that would pass the screen edge.
void RowPopover::openBeside(const QRect &button)
{
    adjustSize();
    QPoint at(button.right() + 6, button.center().y() - height() / 2);
    // No screen is found when the button's centre lies outside them all; the popover then keeps
    // the preferred position.
    if (const QScreen *screen = QGuiApplication::screenAt(button.center())) {
        const QRect area = screen->availableGeometry();
        // With a 200 pixel popover and a button ending at 900, the right side would reach 1106; on
        // a screen ending at 1023 it goes to the left, 6 pixels clear of the button.
        if (at.x() + width() > area.right())
            at.setX(button.left() - 6 - width());
        // std::clamp needs a lower bound no greater than the upper one. The inner max ensures that
        // for a popover taller than the screen, which then starts at the top.
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    // Placed before it is shown, so that it does not appear at one spot and jump to another.
    move(at);
    show();
}

// Hiding is the common end of a press outside, the Escape key and a call to close(), so the signal
// is sent from here. The exchange on m_told limits it to one per popover, even if it is hidden
// again before deletion.
void RowPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    if (!std::exchange(m_told, true))
        Q_EMIT dismissed(m_recordingId);
}

void RowPopover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the one-pixel border on pixels and keeps it from being cut at
    // the widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(shape, rowColor(Color::surfaceRaised));
    painter.setPen(QPen(rowColor(Color::border), 1));
    painter.drawPath(shape);
}

// --- the list --------------------------------------------------------------------------

RecordingListView::RecordingListView(LibraryBrowser &browser, QWidget *parent)
    : RecordingListView(browser, RecordingThumbnailCache::shared(), parent)
{
}

// Model and delegate are children of the view, because the base class takes ownership of neither.
// Connections use this as context, so they end with the view.
RecordingListView::RecordingListView(LibraryBrowser &browser, RecordingThumbnailCache &posters, QWidget *parent)
    : QListView(parent)
    , m_browser(browser)
    , m_thumbnails(posters)
{
    setObjectName(QStringLiteral("library.recordingList"));
    m_model = new LibraryListModel(this);
    m_delegate = new RecordingRowDelegate(*this);
    setModel(m_model);
    setItemDelegate(m_delegate);
    // The chosen takes are kept by the browser, and the delegate asks it through isSelected. A
    // selection in the view as well would be a second, diverging record.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lines differ in height and change it while a project opens; scrolling by whole items would
    // jump.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(12);
    // Hover is worked out in mouseMoveEvent, which arrives without a pressed button only when
    // tracking is on.
    setMouseTracking(true);
    setAcceptDrops(true);
    // Drops go onto a project and not between lines; the project header paints its own highlight
    // instead of the line indicator.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    // The view must ask the delegate about each line. With uniform sizes it would use the height
    // of one line for all the others.
    setUniformItemSizes(false);
    setLayoutMode(QListView::SinglePass);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));

    LibraryBrowserState &state = m_browser.state();
    // Hover, drop target, damage and theme are read while painting, so asking for a paint is
    // enough. Several requests before the next paint are merged into one.
    const auto repaint = [this] { viewport()->update(); };
    connect(&state, &LibraryBrowserState::hoveredIDChanged, this, repaint);
    connect(&state, &LibraryBrowserState::dropTargetProjectIDChanged, this, repaint);
    if (RecordingLibrary *library = m_browser.stores().library)
        connect(library, &RecordingLibrary::damageChanged, this, repaint);
    connect(&state, &LibraryBrowserState::renamingProjectIDChanged, this, [this] {
        viewport()->update();
        placeRenameField();
    });
    // Waits for the next turn of the event loop, so that the view has dealt with the reset itself
    // before visualRect is asked for the header's new place.
    connect(m_model, &QAbstractItemModel::modelReset, this,
        [this] { QTimer::singleShot(0, this, [this] { placeRenameField(); }); });
    // The rename field is a separate child of the viewport placed by absolute position, so it has
    // to be moved along with its line.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRenameField(); });

    // Taken before listening for changes, so that projects already open at the start count as
    // known and do not play an opening animation.
    m_expanded = state.expandedProjectIDs();
    connect(&state, &LibraryBrowserState::expandedProjectIDsChanged, this, &RecordingListView::expansionChanged);

    // What the lines do, through the browser.
    connect(this, &RecordingListView::newProjectPressed, &m_browser, &LibraryBrowser::openNewProjectSheet);
    connect(this, &RecordingListView::screenshotActivated, &m_browser, &LibraryBrowser::openScreenshotCropper);
    connect(this, &RecordingListView::textDroppedOnProject, &m_browser, &LibraryBrowser::handleProjectDrop);
    // popup returns at once while the menu stays open, so the event handler that sent the signal
    // can finish.
    connect(this, &RecordingListView::projectMenuRequested, this,
        [this](const Project &project, const QPoint &at) { m_browser.projectMenu(project, this)->popup(at); });
    connect(this, &RecordingListView::screenshotMenuRequested, this,
        [this](const QString &path, const QPoint &at) { m_browser.screenshotMenu(path, this)->popup(at); });
    // syncPopover calls this to fill a new popover. The close function it passes on lets an entry
    // in the content shut the popover without knowing its type.
    m_moveBuilder = [this](QVBoxLayout &list, const RecordingMeta &meta, std::function<void()> close) {
        buildMovePopover(list, m_browser, meta, std::move(close));
    };
    m_shareBuilder = [this](QVBoxLayout &list, const RecordingMeta &meta, std::function<void()> close) {
        buildSharePopover(list, m_browser, meta, std::move(close));
    };
    connect(&state, &LibraryBrowserState::movePopoverIDChanged, this, [this] {
        viewport()->update();
        syncPopover(false);
    });
    connect(&state, &LibraryBrowserState::sharePopoverIDChanged, this, [this] {
        viewport()->update();
        syncPopover(true);
    });
    connect(
        &app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this, repaint);
    // The ages move on by themselves.
    m_ageTimer.setInterval(30'000);
    // relativeDateText runs at paint time, so a plain repaint brings the ages up to date and no
    // row has to change. A shown age lags by about 30 seconds at most.
    connect(&m_ageTimer, &QTimer::timeout, this, repaint);
    m_ageTimer.start();
}

// The popovers may still send dismissed while they go away, and its handler uses members that are
// being destroyed by then. They are cut off first and deleted afterwards.
RecordingListView::~RecordingListView()
{
    for (RowPopover *popover : { m_movePopover.data(), m_sharePopover.data() }) {
        if (popover) {
            popover->disconnect(this);
            popover->deleteLater();
        }
    }
}

QAbstractItemDelegate *RecordingListView::itemDelegateForIndex(const QModelIndex &) const
{
    return m_delegate;
}

// Replaces the whole list, so a pointer from rowAt must not be kept across anything that could
// lead here. Handlers that call out to the browser take a copy through heldRowAt instead.
void RecordingListView::setRows(QList<LibraryRow> rows)
{
    m_model->setRows(std::move(rows));
}

// Derives the button from the line's rectangle alone, in the coordinates of that rectangle, so
// painting, hit testing and popover placement get the same answer. The last 1 offsets center()
// rounding down: a 46 pixel line from 0 gives 22, and its middle is 23.
QRect RecordingListView::shareButtonRect(const QRect &line)
{
    return { line.right() + 1 - kRowPadding - kButtonSide, line.center().y() - kButtonSide / 2 + 1, kButtonSide,
        kButtonSide };
}

// One button and one gap to the left of the share button, so it follows any change made there.
QRect RecordingListView::moveButtonRect(const QRect &line)
{
    return shareButtonRect(line).translated(-(kButtonSide + kButtonSpacing), 0);
}

// Without a library the path is empty, which posterFor takes as having no poster.
QString RecordingListView::videoPathOf(const RecordingMeta &meta) const
{
    const RecordingLibrary *library = m_browser.stores().library;
    return library ? library->screenMoviePath(meta) : QString();
}

// Looks in three places in turn: the pixmaps already cut for this view, the shared poster cache,
// and finally a request. Returns at once in each case; a null pixmap means there is nothing to
// draw yet. Called from painting, so it must stay quick once a poster is known.
QPixmap RecordingListView::posterFor(const QString &videoPath)
{
    if (videoPath.isEmpty())
        return {};
    if (const auto found = m_posters.constFind(videoPath); found != m_posters.constEnd())
        return *found;
    // Captured by value, so a poster that arrives later is cut for the pixel ratio at the time it
    // was asked for.
    const qreal dpr = devicePixelRatioF();
    const auto keep = [this, videoPath, dpr](const QImage &poster) {
        // Cut to the tile once; every later paint draws the small pixmap.
        const QSize pixels = (QSizeF(kThumbnailSize) * dpr).toSize();
        // Scaling by expansion fills the tile and lets the longer side stick out; the copy then
        // takes the middle. A 160 by 80 poster for an 80 by 60 tile becomes 120 by 60, and the cut
        // starts at x = 20.
        const QImage filled = poster.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QImage cut = filled.copy((filled.width() - pixels.width()) / 2, (filled.height() - pixels.height()) / 2,
            pixels.width(), pixels.height());
        QPixmap pixmap = QPixmap::fromImage(std::move(cut));
        // Marks the pixels as device pixels, so the pixmap paints at the tile's logical size and
        // stays sharp on a dense screen.
        pixmap.setDevicePixelRatio(dpr);
        m_posters.insert(videoPath, pixmap);
    };
    if (const std::optional<QImage> cached = m_thumbnails.cachedPoster(videoPath)) {
        keep(*cached);
        return m_posters.value(videoPath);
    }
    // A line may be painted many times while its poster is on the way; remembering the path keeps
    // these paints from sending further requests.
    if (!m_asked.contains(videoPath)) {
        m_asked.insert(videoPath);
        // The result is stored before the repaint is asked for, so the next paint finds it in
        // m_posters and does not come back to this point.
        m_thumbnails.requestPoster(videoPath, this, [this, keep, videoPath](const QImage &poster) {
            keep(poster);
            viewport()->update();
        });
    }
    return {};
}

// Works in viewport coordinates and reports a line together with the part of it under the pointer.
// Press, release, hover, tooltip and context menu all go through here, so they agree on what was
// hit. A default Hit means no line, which callers recognise by a row below zero.
RecordingListView::Hit RecordingListView::hitAt(const QPoint &position) const
{
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return {};
    const LibraryRow *row = rowAt(index.row());
    if (!row)
        return {};
    Hit hit { index.row(), Part::line };
    const QRect line = visualRect(index);
    // While the buttons are not shown, their place belongs to the line, and a press there selects
    // the take.
    if (row->kind == LibraryRowKind::take && m_browser.state().showsRowButtons(row->meta().id)) {
        if (moveButtonRect(line).contains(position))
            hit.part = Part::moveButton;
        else if (shareButtonRect(line).contains(position))
            hit.part = Part::shareButton;
    } else if (row->kind == LibraryRowKind::projectsHeader) {
        // The rest of this header does nothing when pressed. In a 24 pixel line the plus is 16
        // pixels high, and the margin of 3 widens the target to 22.
        const QRect plus(line.right() + 1 - kRowPadding - 16, line.top() + 6, 16, line.height() - 8);
        hit.part = plus.adjusted(-3, -3, 3, 3).contains(position) ? Part::newProject : Part::none;
    }
    return hit;
}

// Turns pointer positions into enter and leave calls on the state. Lines other than takes count as
// no hover, and moving within one take reports nothing. From take A to take B the calls are enter
// B, then leave A.
void RecordingListView::hover(const QPoint &position)
{
    LibraryBrowserState &state = m_browser.state();
    const std::optional<QUuid> before = state.hoveredID();
    const Hit hit = hitAt(position);
    const LibraryRow *row = rowAt(hit.row);
    const std::optional<QUuid> now
        = row && row->kind == LibraryRowKind::take ? std::optional<QUuid>(row->meta().id) : std::nullopt;
    if (now == before)
        return;
    // The new line's enter comes first; the old line's leave then keeps it.
    if (now)
        state.updateHoveredRecording(true, *now);
    if (before)
        state.updateHoveredRecording(false, *before);
}

// Adds a tip with the reason for damaged takes. Returning true ends the event there; other tips
// and other events go on to the base class.
bool RecordingListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const Hit hit = hitAt(help->pos());
        const LibraryRow *row = hit.row >= 0 ? m_model->rowAt(hit.row) : nullptr;
        const RecordingLibrary *library = m_browser.stores().library;
        if (row && row->kind == LibraryRowKind::take && library) {
            if (const std::optional<QString> damage = library->damage(row->meta().id)) {
                QToolTip::showText(help->globalPos(), QStringLiteral("Damaged: %1.").arg(*damage), viewport());
                return true;
            }
        }
    }
    return QListView::viewportEvent(event);
}

// Updates the hover, then starts a drag once the pointer has moved far enough from the press. It
// takes a press on the line itself, so a slip on a button does not drag the take. The base class
// is left out, with its own selection and drag handling.
void RecordingListView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    hover(position);
    if ((event->buttons() & Qt::LeftButton) && m_pressed.part == Part::line && !m_dragging
        && (position - m_pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
        // A copy, because the drag runs its own event loop and the rows may be replaced before it
        // returns.
        if (const std::optional<LibraryRow> row = heldRowAt(m_pressed.row); row && row->kind == LibraryRowKind::take) {
            // Moves can arrive again while the drag is running; the flag stops them from starting
            // a second one. Clearing the press afterwards keeps a late release from counting as a
            // click.
            m_dragging = true;
            startRowDrag(*row);
            m_pressed = {};
            m_dragging = false;
        }
    }
    event->accept();
}

// Records where the press began; the action waits for the release. Buttons other than the left
// leave an empty Hit, so their release does nothing.
void RecordingListView::mousePressEvent(QMouseEvent *event)
{
    m_pressPosition = event->position().toPoint();
    m_pressed = event->button() == Qt::LeftButton ? hitAt(m_pressPosition) : Hit {};
    m_pressClosedItsPopover = false;
    // A press outside closes a popover before it arrives here. If that was under 400 ms ago and
    // this press is on the same button of the same take, it is marked so the release will not
    // reopen it. After take A's share popover closes, pressing A's share button is marked and
    // pressing A's move button is not.
    if (m_lastDismissed && m_sinceDismissed.isValid() && m_sinceDismissed.elapsed() < 400) {
        const LibraryRow *row = rowAt(m_pressed.row);
        const bool share = m_pressed.part == Part::shareButton;
        m_pressClosedItsPopover = row && (share || m_pressed.part == Part::moveButton)
            && m_lastDismissed->first == share && m_lastDismissed->second == row->meta().id;
    }
    // The note holds for one press only; a second press on the button opens the popover as usual.
    m_lastDismissed.reset();
    event->accept();
}

// A click needs press and release on the same part of the same line, so sliding off cancels it.
// Both remembered values are taken and cleared at the start, so no early return leaves them for
// the next release.
void RecordingListView::mouseReleaseEvent(QMouseEvent *event)
{
    const Hit pressed = std::exchange(m_pressed, {});
    const bool closedItsPopover = std::exchange(m_pressClosedItsPopover, false);
    event->accept();
    if (event->button() != Qt::LeftButton || pressed.row < 0)
        return;
    const Hit released = hitAt(event->position().toPoint());
    if (released.row != pressed.row || released.part != pressed.part)
        return;
    // Held as a copy, since the calls below can change the library and with it the rows this one
    // came from.
    const std::optional<LibraryRow> row = heldRowAt(pressed.row);
    if (!row)
        return;
    LibraryBrowserState &state = m_browser.state();
    switch (pressed.part) {
    case Part::moveButton:
    case Part::shareButton: {
        const bool share = pressed.part == Part::shareButton;
        // The press that closed this row's own popover does not open it again.
        if (closedItsPopover)
            return;
        if (share)
            state.toggleSharePopover(row->meta().id);
        else
            state.toggleMovePopover(row->meta().id);
        return;
    }
    case Part::newProject:
        Q_EMIT newProjectPressed();
        return;
    case Part::line:
        switch (row->kind) {
        case LibraryRowKind::take:
            m_browser.selectRecording(row->meta());
            // None of the signals connected in the constructor reports a change of selection, so
            // the repaint is asked for here.
            viewport()->update();
            return;
        case LibraryRowKind::projectHeader:
            state.toggleProjectExpansion(row->project().id);
            return;
        case LibraryRowKind::screenshot:
            Q_EMIT screenshotActivated(row->screenshotPath);
            return;
        default:
            return;
        }
    case Part::none:
        return;
    }
}

void RecordingListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // No double-click action: the second press is one more click.
    mousePressEvent(event);
}

// Once the pointer is outside no more moves arrive, and without this the last take would stay
// highlighted.
void RecordingListView::leaveEvent(QEvent *event)
{
    if (const std::optional<QUuid> hovered = m_browser.state().hoveredID())
        m_browser.state().updateHoveredRecording(false, *hovered);
    QListView::leaveEvent(event);
}

// A take's menu is opened here directly; project and screenshot menus go out as signals, which the
// constructor connects to the matching popup. Headers without a menu, hints and messages use up
// the event and show nothing.
void RecordingListView::contextMenuEvent(QContextMenuEvent *event)
{
    const Hit hit = hitAt(event->pos());
    const std::optional<LibraryRow> row = heldRowAt(hit.row);
    if (!row)
        return;
    switch (row->kind) {
    case LibraryRowKind::take:
        m_browser.recordingContextMenu(row->meta(), this)->popup(event->globalPos());
        break;
    case LibraryRowKind::projectHeader:
        Q_EMIT projectMenuRequested(row->project(), event->globalPos());
        break;
    case LibraryRowKind::screenshot:
        Q_EMIT screenshotMenuRequested(row->screenshotPath, event->globalPos());
        break;
    default:
        break;
    }
    event->accept();
}

// The drag carries the take's id as plain text, and dropEvent passes that text on with the
// project's id. Blocks until the drag ends. The poster is used if it is already at hand; if not,
// the drag starts without waiting for it.
void RecordingListView::startRowDrag(const LibraryRow &row)
{
    auto *mime = new QMimeData;
    mime->setText(json::uuidString(row.meta().id));
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    const QPixmap poster = posterFor(videoPathOf(row.meta()));
    if (!poster.isNull())
        drag->setPixmap(poster);
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

// Keeps the highlighted project in step with the pointer. Moving from project A to B sets B and
// then clears A; over any other line A is just cleared. With dropping set, nothing new is
// highlighted and the present target is cleared.
void RecordingListView::dropTargetAt(const QPoint &position, bool dropping)
{
    LibraryBrowserState &state = m_browser.state();
    const LibraryRow *row = rowAt(indexAt(position).row());
    const std::optional<QUuid> target
        = row && row->kind == LibraryRowKind::projectHeader ? std::optional<QUuid>(row->project().id) : std::nullopt;
    const std::optional<QUuid> before = state.dropTargetProjectID();
    if (target && !dropping)
        state.setDropTargeted(*target, true);
    if (before && (before != target || dropping))
        state.setDropTargeted(*before, false);
}

// Accepts text over any line, not just over projects, because Qt sends no move events to a widget
// that refused the enter. dragMoveEvent then decides line by line.
void RecordingListView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    dropTargetAt(event->position().toPoint(), false);
}

void RecordingListView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    const QPoint position = event->position().toPoint();
    dropTargetAt(position, false);
    const LibraryRow *row = rowAt(indexAt(position).row());
    if (row && row->kind == LibraryRowKind::projectHeader)
        event->acceptProposedAction();
    else
        event->ignore();
}

// Neither a move nor a drop follows once the drag has left, so the highlight has to be removed
// here.
void RecordingListView::dragLeaveEvent(QDragLeaveEvent *event)
{
    if (const std::optional<QUuid> target = m_browser.state().dropTargetProjectID())
        m_browser.state().setDropTargeted(*target, false);
    event->accept();
}

void RecordingListView::dropEvent(QDropEvent *event)
{
    const QPoint position = event->position().toPoint();
    // Copied before the signal below, whose receiver may change the rows while the project's id is
    // still needed.
    const std::optional<LibraryRow> row = heldRowAt(indexAt(position).row());
    // Runs before the checks, so a refused drop also removes the highlight.
    dropTargetAt(position, true);
    if (!row || row->kind != LibraryRowKind::projectHeader || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Q_EMIT textDroppedOnProject(event->mimeData()->text(), row->project().id);
}

void RecordingListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // Lines are as wide as the list.
    doItemsLayout();
    // Comes after the layout, because the field takes its place from visualRect.
    placeRenameField();
}

// Compares the new set of open projects with the last one seen and animates the differences. Going
// from A and B to B and C opens C, closes A and leaves B alone. m_closing names the projects whose
// closing has not finished; reopening one takes it out again.
void RecordingListView::expansionChanged()
{
    const QSet<QUuid> now = m_browser.state().expandedProjectIDs();
    for (const QUuid &id : now) {
        if (!m_expanded.contains(id)) {
            m_closing.remove(id);
            animateOpenness(id, 1.0);
        }
    }
    for (const QUuid &id : std::as_const(m_expanded)) {
        if (!now.contains(id)) {
            m_closing.insert(id);
            animateOpenness(id, 0.0);
        }
    }
    // Stored last, since both loops need the previous set to compare with.
    m_expanded = now;
}

// Starts from where the project stands, so a change of mind halfway turns round without a jump.
// With no animation running it starts from the opposite end: 0 for opening, 1 for closing.
void RecordingListView::animateOpenness(const QUuid &projectId, qreal to)
{
    const qreal from = m_openness.value(projectId, to > 0.5 ? 0.0 : 1.0);
    if (QVariantAnimation *running = m_openings.value(projectId))
        running->stop();
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(from);
    animation->setEndValue(to);
    // Scaled by the distance left, which keeps the speed even: reopening from 0.4 takes 60 percent
    // of the full time.
    animation->setDuration(int(kOpenDurationMs * std::abs(to - from)));
    // Close to a damped spring: quick at first, settling without a bounce.
    animation->setEasingCurve(QEasingCurve::OutCubic);
    m_openings.insert(projectId, animation);
    // Set before the start, so a layout or paint that comes before the first step already uses the
    // starting height.
    m_openness.insert(projectId, from);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, projectId](const QVariant &value) {
        m_openness.insert(projectId, value.toReal());
        // Openness feeds sizeHint, so a repaint alone would leave the lines below in their old
        // places. The delayed form merges several projects moving at once into one layout.
        scheduleDelayedItemsLayout();
        viewport()->update();
    });
    connect(animation, &QVariantAnimation::finished, this, [this, projectId, to, animation] {
        // An animation replaced by a newer one must not clear the entries, which by now belong to
        // its successor.
        if (m_openings.value(projectId) != animation)
            return;
        m_openings.remove(projectId);
        m_openness.remove(projectId);
        // The signal goes out when the closing has run to its end. A project opened again in the
        // meantime is no longer in m_closing and is not reported.
        if (to <= 0 && m_closing.remove(projectId))
            Q_EMIT projectClosed(projectId);
        scheduleDelayedItemsLayout();
        viewport()->update();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Makes the field match the state: creates it, moves it or removes it. May be called at any time
// and as often as needed, as scrolling, resizing, a model reset and a change of the renamed
// project all do.
void RecordingListView::placeRenameField()
{
    const std::optional<QUuid> renaming = m_browser.state().renamingProjectID();
    int row = -1;
    if (renaming) {
        const QList<LibraryRow> &rows = m_model->rows();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i].kind == LibraryRowKind::projectHeader && rows[i].project().id == *renaming) {
                row = int(i);
                break;
            }
        }
    }
    // Covers both no rename and a project whose header is not among the rows. Deletion is deferred
    // because the call can come from the field's own Return key, while its signal is still being
    // handled; the pointer is cleared at once.
    if (row < 0) {
        if (m_renameField)
            m_renameField->deleteLater();
        m_renameField = nullptr;
        return;
    }
    // The project's id is kept on the field itself. As long as it matches, the field is just
    // moved, so scrolling does not lose the cursor or the selected text.
    if (!m_renameField || m_renameField->property("projectId").toUuid() != *renaming) {
        if (m_renameField)
            m_renameField->deleteLater();
        auto *field = new QLineEdit(viewport());
        field->setObjectName(QStringLiteral("library.projectRenameField"));
        field->setProperty("projectId", *renaming);
        field->setPlaceholderText(QStringLiteral("Project name"));
        field->setFrame(false);
        field->setFont(kovaFont(12, QFont::Medium));
        // A visible field on the row, so that the rename reads as one.
        field->setStyleSheet(
            QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 4px; padding: 0 3px; }")
                .arg(rowColor(Color::surfaceRaised).name(QColor::HexArgb),
                    withOpacity(rowColor(Color::blue), 0.55).name(QColor::HexArgb)));
        QPalette palette = field->palette();
        palette.setColor(QPalette::Text, rowColor(Color::textPrimary));
        palette.setColor(QPalette::PlaceholderText, rowColor(Color::textTertiary));
        field->setPalette(palette);
        // Filled before textChanged is connected, so that putting the draft in does not write it
        // straight back to the state.
        field->setText(m_browser.state().projectRenameDraft());
        connect(field, &QLineEdit::textChanged, &m_browser.state(), &LibraryBrowserState::setProjectRenameDraft);
        const QUuid id = *renaming;
        connect(field, &QLineEdit::returnPressed, this, [this, id] { m_browser.commitProjectRename(id); });
        m_renameField = field;
        field->show();
    }
    // Where the name stands: after the chevron and the folder, before the count.
    const QRect line = visualRect(m_model->index(row));
    // The sum repeats the layout of paintProjectHeader: 14 padding, 10 chevron, 8 gap, 16 folder
    // and 8 gap, so the text starts 56 pixels in.
    const int left = line.left() + 14 + 10 + 8 + 16 + 8;
    // Leaves 14 for the padding and 36 for the count badge. A line from 0 with right() 299 gives
    // 299 - 14 - 36 - 56 = 193 pixels; the field does not go below 40, even if it then covers the
    // badge.
    m_renameField->setGeometry(left, line.top() + 4, std::max(40, line.right() - 14 - 36 - left), line.height() - 8);
}

// Brings one of the two popovers in line with the state, which is the one that decides. First
// closes a popover that is no longer wanted or belongs to another take, then opens the wanted one
// if it is not there yet.
void RecordingListView::syncPopover(bool share)
{
    LibraryBrowserState &state = m_browser.state();
    const std::optional<QUuid> wanted = share ? state.sharePopoverID() : state.movePopoverID();
    QPointer<RowPopover> &popover = share ? m_sharePopover : m_movePopover;
    if (popover && (!wanted || popover->recordingId() != *wanted)) {
        // The member is cleared before closing, because close() hides the popover and so runs the
        // dismissed handler right away. That handler must not find the old popover still held.
        RowPopover *closing = popover;
        popover = nullptr;
        closing->close();
    }
    if (!wanted || popover)
        return;
    const int row = m_model->rowOfTake(*wanted);
    // A take that is not in the list has no line to open beside, so nothing is shown and the state
    // is left as it is.
    const std::optional<LibraryRow> line = heldRowAt(row);
    if (!line)
        return;
    const QRect lineRect = visualRect(m_model->index(row));
    const QRect button = share ? shareButtonRect(lineRect) : moveButtonRect(lineRect);
    auto *opened = new RowPopover(*wanted, this);
    opened->setObjectName(share ? QStringLiteral("library.sharePopover") : QStringLiteral("library.movePopover"));
    popover = opened;
    // Runs for each way of closing. If the state still names this take, the popover was closed
    // from outside, so the state is cleared here, which calls syncPopover again and finds nothing
    // to do. If the state has already moved on, it is left alone.
    connect(opened, &RowPopover::dismissed, this, [this, share](const QUuid &id) {
        LibraryBrowserState &fields = m_browser.state();
        QPointer<RowPopover> &held = share ? m_sharePopover : m_movePopover;
        if (held && held->recordingId() == id)
            held = nullptr;
        if ((share ? fields.sharePopoverID() : fields.movePopoverID()) == id) {
            // A press on the row's own button may have closed it: that press is spent.
            m_lastDismissed = std::make_pair(share, id);
            m_sinceDismissed.start();
            if (share)
                fields.setSharePopoverID(std::nullopt);
            else
                fields.setMovePopoverID(std::nullopt);
        }
    });
    const PopoverBuilder &builder = share ? m_shareBuilder : m_moveBuilder;
    if (builder) {
        // The content may call its close function late or twice; by then the popover may be
        // deleted, and the guard turns the call into nothing.
        QPointer<RowPopover> guard(opened);
        builder(*opened->content(), line->meta(), [guard] {
            if (guard)
                guard->close();
        });
    }
    // Comes after the content is built, because openBeside measures it. Line rectangles are in
    // viewport coordinates, so the viewport does the mapping to the screen.
    opened->openBeside(QRect(viewport()->mapToGlobal(button.topLeft()), button.size()));
}

} // namespace ombrix::library
