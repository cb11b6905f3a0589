/*
 * Lets the user edit caption texts in a scrolling list whose row widgets are reused. refill()
 * copies m_original into m_working, and CaptionRowsView::reset() measures each caption of that
 * copy, stacks the heights into row tops and binds widgets to the rows near the viewport. Typing
 * goes from a field's textChanged signal to textEdited(), which writes the copy, and then to
 * CaptionRowsView::textChanged(), which moves the rows if the line count differs. Both classes
 * share m_working and address it by position, so a change in the number or order of captions has
 * to be followed by reset(). Key presses in a field pass through the sheet's event filter first.
 */
#include "editor/panels/CaptionsEditorSheet.h"

#include "editor/panels/PanelParts.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SurfaceButton.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

using panels::PanelLabel;
using panels::Tone;
using panels::toneColor;

namespace {

// Gives all strings of this sheet one translation context. CaptionRowsView has no Q_OBJECT, so its
// own tr() would look them up under its base class instead.
QString sheetText(const char *text)
{
    return QCoreApplication::translate("CaptionsEditor", text);
}

// These sizes are used twice, by makeRow() and layoutVisible() to place the widgets and by
// textWidth(), captionFieldHeight() and relayout() to compute sizes ahead of them. A size changed
// in one place only makes the measured line count differ from what the field really wraps.
constexpr int kCaptionInsetX = 16;
constexpr int kCaptionInsetY = 12;
constexpr int kCaptionRowSpacing = 6;
constexpr int kCaptionTimeWidth = 60;
constexpr int kCaptionGap = 10;
constexpr int kCaptionRemoveBox = 24;
constexpr int kCaptionFieldPadX = 10;
constexpr int kCaptionFieldPadY = 6;
// Text with more lines than this scrolls inside its field instead of making the row taller.
constexpr int kCaptionMaxLines = 4;

// Measuring and the field itself both take their font from here; with two different fonts the
// computed heights would not fit the text shown.
QFont captionFieldFont()
{
    return app::kovaFont(12);
}

// The style hint makes Qt pick a fixed-width font where no family of this name is installed.
// rowHeight() measures with the same fonts that makeRow() gives the time labels.
QFont captionMonospaced(qreal points)
{
    QFont font = app::kovaFont(points);
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    return font;
}

// How many lines `text` takes at `width` in the field's font, wrapped as the field
// wraps it.
int captionMeasuredLines(const QString &text, qreal width)
{
    const QFont font = captionFieldFont();
    int lines = 0;
    QString paragraphs = text;
    // A line separator starts a new line on screen just as a newline does, but split() below looks
    // for newlines only.
    paragraphs.replace(QChar::LineSeparator, QLatin1Char('\n'));
    for (const QString &paragraph : paragraphs.split(QLatin1Char('\n'))) {
        // A blank line still takes up height, and QTextLayout would not be of use for it.
        if (paragraph.isEmpty()) {
            ++lines;
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int count = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++count;
            // The result is capped, so a long text needs no further layout. With two lines counted
            // before, the second line of this paragraph makes four and ends the work.
            if (lines + count >= kCaptionMaxLines)
                break;
        }
        layout.endLayout();
        lines += std::max(1, count);
        if (lines >= kCaptionMaxLines)
            break;
    }
    // An empty text splits into one empty paragraph and gives 1, so an empty field keeps the
    // height of one line. A text of "a", a blank line and "b" gives 3.
    return std::clamp(lines, 1, kCaptionMaxLines);
}

int captionFieldHeight(int lines)
{
    return int(std::ceil(QFontMetricsF(captionFieldFont()).lineSpacing() * lines)) + 2 * kCaptionFieldPadY + 4;
}

// The field's rounded fill and outline, with the text edit inside its padding.
class CaptionFieldBox final : public QWidget {
public:
    explicit CaptionFieldBox(QWidget *parent)
        : QWidget(parent)
    {
        panels::followAppearance(*this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The pen is 0.5 wide and centred on the path, so an inset of 0.25 keeps the whole outline
        // inside the widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 7, 7);
        p.fillPath(shape, toneColor(Tone::inputBackground));
        p.setPen(QPen(app::withOpacity(toneColor(Tone::border), 0.4), 0.5));
        p.drawPath(shape);
    }
};

} // namespace

// The caption rows: measured all, built only for those on screen (from a pool of
// rows), laid out by hand inside the sheet's scroll area.
class CaptionRowsView final : public QWidget {
public:
    CaptionRowsView(CaptionsEditorSheet &sheet, QScrollArea &scroll)
        : QWidget(&scroll)
        , m_sheet(sheet)
        , m_scroll(scroll)
    {
        // Rows are bound on demand, so each scroll movement has to look again at which captions
        // need one.
        connect(scroll.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutVisible(); });
        scroll.viewport()->installEventFilter(this);
    }

    // One set of widgets that serves different captions over time. The signal handlers made in
    // makeRow() keep a pointer to this record, so it stays on the heap at one address until the
    // view is destroyed. The index is the caption's position in m_working, or -1 while the row
    // waits in the pool.
    struct Row {
        QWidget *widget = nullptr;
        QLabel *start = nullptr;
        QLabel *end = nullptr;
        QPlainTextEdit *field = nullptr;
        QWidget *fieldBox = nullptr;
        QAbstractButton *remove = nullptr;
        int index = -1;
    };

    // Measures every caption again and rebinds the rows.
    void reset()
    {
        // Live rows are keyed by position, and those positions may now mean other captions, so all
        // rows are released before anything is measured.
        recycleAll();
        m_heights.clear();
        m_lines.clear();
        const qreal width = textWidth();
        m_heights.reserve(m_sheet.m_working.size());
        m_lines.reserve(m_sheet.m_working.size());
        for (const model::CaptionSegment &caption : std::as_const(m_sheet.m_working)) {
            m_lines.push_back(captionMeasuredLines(caption.text, width));
            m_heights.push_back(rowHeight(m_lines.back()));
        }
        relayout();
    }

    // Expects m_working to hold the new text already. Only this caption is measured again, and
    // while its line count stays the same no row is moved.
    void textChanged(int index)
    {
        const int lines = captionMeasuredLines(m_sheet.m_working.at(index).text, textWidth());
        if (lines == m_lines[index])
            return;
        m_lines[index] = lines;
        m_heights[index] = rowHeight(lines);
        relayout();
    }

    // The order is that of the hash, not that of the captions.
    QList<QPlainTextEdit *> fields() const
    {
        QList<QPlainTextEdit *> list;
        for (const Row *row : m_live)
            list.append(row->field);
        return list;
    }
    // Searches the bound rows only, so a caption scrolled far enough away gives null even though
    // it is in the copy.
    const Row *rowFor(const QUuid &id) const
    {
        for (const Row *row : m_live) {
            if (m_sheet.m_working.at(row->index).id == id)
                return row;
        }
        return nullptr;
    }

    ~CaptionRowsView() override
    {
        // Only the records are freed here. Their widgets are children of this view and are
        // destroyed with it.
        qDeleteAll(m_live);
        qDeleteAll(m_pool);
    }

protected:
    // The viewport's size decides the rows' width and which rows are on screen.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_scroll.viewport() && event->type() == QEvent::Resize) {
            const auto *resize = static_cast<QResizeEvent *>(event);
            // A new width can change how every text wraps, so everything is measured again. A new
            // height only changes which rows are needed.
            if (resize->oldSize().width() != resize->size().width())
                reset();
            else
                layoutVisible();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // The width left for text once insets, time column, gaps, remove button and field padding are
    // taken off, 160 in all. A viewport 540 wide leaves 380; the floor of 200 leaves 40, so the
    // result stays positive before the viewport has a real size.
    qreal textWidth() const
    {
        const int content = std::max(200, m_scroll.viewport()->width());
        return content - 2 * kCaptionInsetX - kCaptionTimeWidth - 2 * kCaptionGap - kCaptionRemoveBox
            - 2 * kCaptionFieldPadX - 4;
    }
    // The taller of the field and the time column wins. The 6 and the 2 repeat the top margin and
    // spacing that makeRow() gives that column. With time fonts 13 and 12 high the column needs
    // 33, so a field of 31 still gets a row of 33.
    static int rowHeight(int lines)
    {
        const int times
            = 6 + QFontMetrics(captionMonospaced(10)).height() + 2 + QFontMetrics(captionMonospaced(9)).height();
        return std::max(captionFieldHeight(lines), times);
    }

    // Turns heights into positions. Heights of 40 and 60 give tops of 12 and 58 and a total of
    // 130: the spacing after the last row is taken off again and the bottom inset added.
    void relayout()
    {
        m_tops.resize(m_heights.size());
        int y = kCaptionInsetY;
        for (std::size_t i = 0; i < m_heights.size(); ++i) {
            m_tops[i] = y;
            y += m_heights[i] + kCaptionRowSpacing;
        }
        const int total = m_heights.empty() ? 0 : y - kCaptionRowSpacing + kCaptionInsetY;
        // The tops must be complete before this call, because a new size can move the scroll bar,
        // whose signal runs layoutVisible() at once. The call below covers the case in which the
        // bar does not move.
        resize(m_scroll.viewport()->width(), total);
        layoutVisible();
    }

    void recycleAll()
    {
        for (Row *row : std::as_const(m_live)) {
            row->widget->hide();
            // With -1 the handlers of a pooled row ignore its signals, so it can't write into a
            // caption it no longer shows.
            row->index = -1;
            m_pool.append(row);
        }
        m_live.clear();
    }

    // Brings the bound rows in line with the scroll position: it releases those out of range, then
    // binds and places those in range. Releasing first fills the pool, so new widgets are built
    // only when no released row is left.
    void layoutVisible()
    {
        const int top = m_scroll.verticalScrollBar()->value();
        const int bottom = top + m_scroll.viewport()->height();
        // One screen of margin on each side, so that a scroll step finds rows ready.
        const int margin = m_scroll.viewport()->height();
        // Finds the first row that starts below the upper limit and steps back one, since the row
        // before it may reach into the range. With a viewport 400 high scrolled to 1000, the range
        // starts at the last row whose top is at most 600 and ends before the first at 1800 or
        // more. Without captions both ends are 0 and all live rows are released.
        const auto first = std::upper_bound(m_tops.begin(), m_tops.end(), top - margin);
        int begin = int(std::max<std::ptrdiff_t>(0, (first - m_tops.begin()) - 1));
        int end = begin;
        while (end < int(m_tops.size()) && m_tops[end] < bottom + margin)
            ++end;
        for (auto it = m_live.begin(); it != m_live.end();) {
            const int index = it.key();
            if (index >= begin && index < end) {
                ++it;
                continue;
            }
            Row *row = it.value();
            // Hiding the row that holds the focus would make Qt pass it along the tab chain to
            // some other widget, so the view takes it first.
            if (row->field->hasFocus())
                setFocus(); // the focus leaves a row that goes
            row->widget->hide();
            row->index = -1;
            m_pool.append(row);
            it = m_live.erase(it);
        }
        const int rowWidth = width() - 2 * kCaptionInsetX;
        for (int index = begin; index < end; ++index) {
            Row *row = m_live.value(index);
            if (!row) {
                row = m_pool.isEmpty() ? makeRow() : m_pool.takeLast();
                bind(*row, index);
                m_live.insert(index, row);
            }
            row->widget->setGeometry(kCaptionInsetX, m_tops[index], rowWidth, m_heights[index]);
            // The row may be taller than the field when the time column decides its height, so the
            // box gets its own height.
            row->fieldBox->setFixedHeight(captionFieldHeight(m_lines[index]));
            row->widget->show();
        }
    }

    // Expects an index inside m_working. The row's size and position are left to layoutVisible().
    void bind(Row &row, int index)
    {
        row.index = index;
        const model::CaptionSegment &caption = m_sheet.m_working.at(index);
        row.start->setText(panels::captionTimeText(caption.start));
        row.end->setText(sheetText("→ %1").arg(panels::captionTimeText(caption.end)));
        // Without the blocker, filling the field would come back through textEdited() as if the
        // user had typed, in the middle of layoutVisible() and before the row is in m_live.
        const QSignalBlocker block(row.field);
        // setPlainText() resets the cursor and the undo history, so a field that already holds the
        // text is left alone.
        if (row.field->toPlainText() != caption.text)
            row.field->setPlainText(caption.text);
    }

    // Builds the widgets once, without a caption; bind() fills them in for each use. The handlers
    // therefore capture the row and read its index when they run, not when they are connected.
    Row *makeRow()
    {
        auto *row = new Row;
        row->widget = new QWidget(this);
        auto *layout = new QHBoxLayout(row->widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(kCaptionGap);
        auto *times = new QWidget(row->widget);
        times->setFixedWidth(kCaptionTimeWidth);
        auto *timeColumn = new QVBoxLayout(times);
        timeColumn->setContentsMargins(0, 6, 0, 0);
        timeColumn->setSpacing(2);
        row->start = new PanelLabel(QString(), 10, QFont::Normal, Tone::textTertiary, 1.0, times);
        row->start->setFont(captionMonospaced(10));
        row->end = new PanelLabel(QString(), 9, QFont::Normal, Tone::textTertiary, 0.7, times);
        row->end->setFont(captionMonospaced(9));
        timeColumn->addWidget(row->start);
        timeColumn->addWidget(row->end);
        timeColumn->addStretch(1);
        layout->addWidget(times, 0, Qt::AlignTop);

        row->fieldBox = new CaptionFieldBox(row->widget);
        auto *boxLayout = new QVBoxLayout(row->fieldBox);
        boxLayout->setContentsMargins(kCaptionFieldPadX, kCaptionFieldPadY, kCaptionFieldPadX, kCaptionFieldPadY);
        row->field = new QPlainTextEdit(row->fieldBox);
        row->field->setFrameShape(QFrame::NoFrame);
        row->field->setFont(captionFieldFont());
        row->field->setPlaceholderText(sheetText("Caption text"));
        row->field->setAccessibleName(sheetText("Caption text"));
        // Tab moves on to the next widget instead of being typed into the caption.
        row->field->setTabChangesFocus(true);
        row->field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The margin on both sides uses 2 of the 4 spare pixels counted in textWidth() and
        // captionFieldHeight(). A larger one could make the field wrap earlier than measured.
        row->field->document()->setDocumentMargin(1);
        row->field->viewport()->setAutoFillBackground(false);
        QPalette colours = row->field->palette();
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, toneColor(Tone::textPrimary));
        row->field->setPalette(colours);
        // The field would handle Return itself, so the sheet has to see the key before it does.
        row->field->installEventFilter(&m_sheet);
        boxLayout->addWidget(row->field);
        layout->addWidget(row->fieldBox, 1, Qt::AlignTop);
        connect(row->field, &QPlainTextEdit::textChanged, this, [this, row] {
            if (row->index >= 0)
                m_sheet.textEdited(row->index, row->field->toPlainText());
        });

        auto *remove = new panels::SymbolButton(
            QStringLiteral("trash"), 11, Tone::textTertiary, QSize(kCaptionRemoveBox, kCaptionRemoveBox), row->widget);
        remove->setToolTip(sheetText("Remove this caption"));
        remove->setAccessibleName(remove->toolTip());
        row->remove = remove;
        layout->addWidget(remove, 0, Qt::AlignTop);
        // The removal releases and rebinds the rows while this click is still being handled. That
        // works because released rows are hidden and pooled, so the button that sent the signal is
        // not deleted.
        connect(remove, &QAbstractButton::clicked, this, [this, row] {
            if (row->index >= 0)
                m_sheet.removeCaption(m_sheet.m_working.at(row->index).id);
        });
        return row;
    }

    CaptionsEditorSheet &m_sheet;
    QScrollArea &m_scroll;
    // These three run parallel to m_working, one entry per caption, whether or not it has a row.
    // m_tops is ascending, which the binary search in layoutVisible() relies on.
    std::vector<int> m_lines;
    std::vector<int> m_heights;
    std::vector<int> m_tops;
    // The bound rows by caption position.
    QHash<int, Row *> m_live;
    // Hidden rows ready for reuse. They are kept until the view is destroyed, so the number of
    // rows built never goes down.
    QList<Row *> m_pool;
};

CaptionsEditorSheet::CaptionsEditorSheet(CommitAction onCommit, QWidget *parent)
    : QWidget(parent)
    , m_onCommit(std::move(onCommit))
{
    setObjectName(QStringLiteral("editor.captionsSheet"));
    setFixedSize(kSize);
    setAttribute(Qt::WA_StyledBackground, false);
    panels::usePanelPalette(*this);
    panels::followAppearance(*this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    header->setAutoFillBackground(true);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(18, 14, 18, 14);
    headerRow->setSpacing(10);
    headerRow->addWidget(
        new PanelLabel(sheetText("Edit captions"), 14, QFont::DemiBold, Tone::textPrimary, 1.0, header));
    headerRow->addStretch(1);
    m_count = new PanelLabel(QString(), 11, QFont::Normal, Tone::textTertiary, 1.0, header);
    m_count->setObjectName(QStringLiteral("captionsSheet.count"));
    headerRow->addWidget(m_count);
    column->addWidget(header);
    column->addWidget(new panels::PanelDivider(this));

    m_empty = new QWidget(this);
    auto *empty = new QVBoxLayout(m_empty);
    empty->setSpacing(8);
    empty->addStretch(1);
    auto *symbol = new panels::PanelSymbol(QStringLiteral("captions.bubble"), 28, Tone::textTertiary, m_empty);
    empty->addWidget(symbol, 0, Qt::AlignHCenter);
    empty->addWidget(
        new PanelLabel(sheetText("No captions yet."), 12, QFont::Normal, Tone::textSecondary, 1.0, m_empty), 0,
        Qt::AlignHCenter);
    empty->addWidget(new PanelLabel(sheetText("Close this sheet and click Generate Captions first."), 11, QFont::Normal,
                         Tone::textTertiary, 1.0, m_empty),
        0, Qt::AlignHCenter);
    empty->addStretch(1);
    column->addWidget(m_empty, 1);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("captionsSheet.rows"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The view sets its own size in relayout(), and the scroll range follows from that height.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that came and went would change the viewport's width, and each width change measures
    // all captions again.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The view connects to the scroll bar and the viewport in its constructor, so the scroll area
    // has to exist first. setWidget() then hands the view over to it.
    m_rows = new CaptionRowsView(*this, *m_scroll);
    m_scroll->setWidget(m_rows);
    m_rows->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);
    column->addWidget(new panels::PanelDivider(this));

    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("captionsSheet.footer"));
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(18, 14, 18, 14);
    footerRow->setSpacing(10);
    footerRow->addStretch(1);
    app::SurfaceButton::Look cancelLook;
    cancelLook.fill = app::KovaTheme::Color::glassFill;
    cancelLook.text = app::KovaTheme::Color::textSecondary;
    cancelLook.radius = 8;
    cancelLook.pixelSize = 12;
    cancelLook.padding = { 14, 7, 14, 7 };
    cancelLook.outline = app::KovaTheme::Color::border;
    auto *cancelButton = new app::SurfaceButton(sheetText("Cancel"), cancelLook, footer);
    cancelButton->setObjectName(QStringLiteral("captionsSheet.cancel"));
    cancelButton->setAutoDefault(false); // Return never cancels
    m_cancel = cancelButton;
    footerRow->addWidget(cancelButton);
    app::SurfaceButton::Look saveLook;
    saveLook.pill = true;
    saveLook.radius = 9;
    saveLook.pixelSize = 12;
    saveLook.weight = QFont::DemiBold;
    saveLook.padding = { 18, 8, 18, 8 };
    auto *saveButton = new app::SurfaceButton(sheetText("Save"), saveLook, footer);
    saveButton->setObjectName(QStringLiteral("captionsSheet.save"));
    m_save = saveButton;
    footerRow->addWidget(saveButton);
    column->addWidget(footer);
    connect(m_cancel, &QAbstractButton::clicked, this, &CaptionsEditorSheet::cancel);
    connect(m_save, &QAbstractButton::clicked, this, &CaptionsEditorSheet::save);

    // The bars' fills: the header on the panel surface, the footer on the input fill.
    const auto paintBars = [header, footer] {
        QPalette top = header->palette();
        top.setColor(QPalette::Window, toneColor(Tone::surface));
        header->setPalette(top);
        QPalette bottom = footer->palette();
        bottom.setColor(QPalette::Window, toneColor(Tone::inputBackground));
        footer->setPalette(bottom);
    };
    // Without this the footer would not paint the Window colour that paintBars sets.
    footer->setAutoFillBackground(true);
    paintBars();
    // A palette holds finished colours, not tones, so they have to be looked up again after each
    // change of appearance.
    connect(
        &app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this, paintBars);
    // The copy is still empty here, so the sheet starts with the empty state until the first
    // refill.
    syncBody();
}

CaptionsEditorSheet::~CaptionsEditorSheet() = default;

QString CaptionsEditorSheet::countText(qsizetype count)
{
    return count == 1 ? sheetText("1 caption") : sheetText("%1 captions").arg(count);
}

// On a visible sheet the new captions replace the copy at once, and edits not yet saved are
// dropped. On a hidden one they wait for showEvent().
void CaptionsEditorSheet::setOriginal(const QList<model::CaptionSegment> &captions)
{
    m_original = captions;
    if (isVisible())
        refill();
}

void CaptionsEditorSheet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refill();
}

void CaptionsEditorSheet::refill()
{
    // The two lists share their data until the first write to m_working detaches it, so edits
    // don't reach m_original.
    m_working = m_original;
    m_scroll->verticalScrollBar()->setValue(0);
    m_rows->reset();
    syncBody();
}

// Shows either the empty state or the list. Both have the same stretch in the column, so the one
// shown fills the space between header and footer. To be called whenever the number of captions
// changes.
void CaptionsEditorSheet::syncBody()
{
    m_count->setText(countText(m_working.size()));
    m_empty->setVisible(m_working.isEmpty());
    m_scroll->setVisible(!m_working.isEmpty());
}

void CaptionsEditorSheet::textEdited(int row, const QString &text)
{
    // cancel() empties the copy while rows may still be bound, so an index from a field can lie
    // past its end.
    if (row < 0 || row >= m_working.size())
        return;
    // The copy is written first because the view measures the text from there.
    m_working[row].text = text;
    m_rows->textChanged(row);
}

void CaptionsEditorSheet::removeCaption(const QUuid &id)
{
    m_working.removeIf([&id](const model::CaptionSegment &caption) { return caption.id == id; });
    // The captions after a removed one move up, so the heights and row indices that went by the
    // old positions are rebuilt.
    m_rows->reset();
    syncBody();
}

// The callback gets the copy before the close request goes out, so the host can rely on the commit
// having run. Without a callback the sheet just asks to close.
void CaptionsEditorSheet::save()
{
    if (m_onCommit)
        m_onCommit(m_working);
    Q_EMIT closeRequested();
}

// m_original is kept, so the next showing starts again from the unedited captions.
void CaptionsEditorSheet::cancel()
{
    m_working.clear();
    Q_EMIT closeRequested();
}

QList<QPlainTextEdit *> CaptionsEditorSheet::fields() const
{
    return m_rows->fields();
}

// Null when the caption has no bound row at the moment; scrolling can change the answer, and a
// field found earlier may by then show another caption.
QPlainTextEdit *CaptionsEditorSheet::fieldFor(const QUuid &id) const
{
    const CaptionRowsView::Row *row = m_rows->rowFor(id);
    return row ? row->field : nullptr;
}

QAbstractButton *CaptionsEditorSheet::removeButtonFor(const QUuid &id) const
{
    const CaptionRowsView::Row *row = m_rows->rowFor(id);
    return row ? row->remove : nullptr;
}

// Takes keys that reach the sheet itself as well as those eventFilter() hands over. Return with
// Shift is left to the base class, and Escape counts only without modifiers.
void CaptionsEditorSheet::keyPressEvent(QKeyEvent *event)
{
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && !(event->modifiers() & Qt::ShiftModifier)) {
        save();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Runs before a field sees its keys. Returning true keeps the key from the field, so a saving
// Return leaves no line break behind; other keys go on to the field for typing.
bool CaptionsEditorSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    auto *field = qobject_cast<QPlainTextEdit *>(watched);
    const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Only Shift is tested, so Ctrl+Shift+Return breaks the line too.
    if (field && returnKey && (key->modifiers() & Qt::ShiftModifier)) {
        field->insertPlainText(QStringLiteral("\n")); // a plain line break, not a line separator
        return true;
    }
    if (returnKey || (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier)) {
        keyPressEvent(key);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ombrix::editor
