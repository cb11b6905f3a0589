/*
 * Shows export tasks as a list of self-painted rows under a header that counts the unfinished
 * ones. Tasks come in through follow or setTasks and are merged by id into TrayTaskModel, whose
 * signals then refit the tray's height and start or stop the pulse of the running symbols.
 * trayRowGeometry is the one layout that sizing, painting and hit testing share, so a click lands
 * where a button was drawn. Clicks and keys both end in press, which calls the owner's actions or
 * opens the result; a row changes or leaves only when a new task list arrives.
 */
#include "editor/panels/BackgroundTasksTray.h"

#include "editor/panels/PanelParts.h"
#include "export/ExportController.h"
#include "platform/DesktopOpener.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolTip>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ombrix::editor {

using exporting::ExportTask;
using panels::Tone;
using panels::toneColor;
using Stage = ExportTask::Stage::Case;

namespace {

// Looks the text up under one fixed context, because the free functions and the delegate here have
// no tr() of the tray. A text without a translation comes back unchanged.
QString trayText(const char *text)
{
    return QCoreApplication::translate("BackgroundTasksTray", text);
}

// A queued task counts as active too. This one test gives a row its progress bar, chooses between
// Cancel and Dismiss, and feeds the count in the header.
bool trayIsActive(const ExportTask &task)
{
    return task.stage.kind == Stage::queued || task.stage.kind == Stage::running;
}

constexpr int kTrayPadX = 14;
constexpr int kTrayPadY = 10;
constexpr int kTraySymbolFrame = 18;
constexpr int kTrayGap = 10;
constexpr int kTrayTrailing = 18; // the 14-point symbol with 2 points around it
constexpr int kTrayBarHeight = 4;

// This font and the two below serve both measuring in trayRowGeometry and drawing in the delegate.
// Setting another font in only one of those places would clip texts or shift them against their
// click areas.
QFont trayTitleFont()
{
    return app::kovaFont(12, QFont::DemiBold);
}
QFont trayDetailFont()
{
    return app::kovaFont(11);
}
QFont trayButtonFont()
{
    return app::kovaFont(11, QFont::Medium);
}

// `text` broken into at most `maxLines` lines of `width`, the last one elided.
QStringList trayWrappedLines(const QString &text, const QFont &font, qreal width, int maxLines)
{
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // Each pass lays out one more line, and an invalid line means the text is used up. Both exits
    // lead to endLayout, which has to close beginLayout.
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // On the last line allowed, everything still left is taken, not just what the layout
        // fitted, so the ellipsis shows that text was cut. With maxLines 2 the first line is kept
        // as wrapped and the second holds the elided remainder; with 1 the whole text is elided at
        // once. simplified() turns line breaks in the remainder into spaces.
        if (lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// Where everything of a row goes, in the row's own coordinates.
struct TrayRowGeometry {
    QRectF symbol;
    QRectF title;
    QStringList detail;
    QRectF detailRect;
    // Set only while the task is queued or running; its presence is what makes the delegate draw a
    // bar.
    std::optional<QRectF> bar;
    // The text buttons from left to right. The trailing cross is kept apart, in its own rectangle.
    QList<std::pair<BackgroundTasksTray::Button, QRectF>> buttons;
    QRectF trailing;
    // Includes the one-pixel divider at the bottom.
    int height = 0;
};

// The trailing button has no title, since it is drawn as a symbol, and gives an empty string.
QString trayButtonTitle(BackgroundTasksTray::Button button)
{
    switch (button) {
    case BackgroundTasksTray::Button::reveal:
        return trayText("Reveal");
    case BackgroundTasksTray::Button::copyLink:
        return trayText("Copy link");
    case BackgroundTasksTray::Button::open:
        return trayText("Open");
    case BackgroundTasksTray::Button::trailing:
        break;
    }
    return {};
}

// Stacks the parts of a row from the top down with `y` as the cursor, adding a part only if the
// task's stage calls for it. The height therefore changes with the stage: going from running to
// succeeded drops the bar and brings in the buttons.
TrayRowGeometry trayRowGeometry(const ExportTask &task, int width)
{
    TrayRowGeometry g;
    const qreal left = kTrayPadX + kTraySymbolFrame + kTrayGap;
    const qreal right = width - kTrayPadX - kTrayTrailing - kTrayGap;
    // At a width of 300 the text starts at 42 and ends at 258, so it gets 216. The floor of 40
    // takes over below a width of 124, where the difference would shrink towards zero or turn
    // negative.
    const qreal textWidth = std::max<qreal>(40, right - left);
    qreal y = kTrayPadY;
    const QFontMetricsF titleMetrics(trayTitleFont());
    g.symbol = QRectF(kTrayPadX, y + 2, kTraySymbolFrame, titleMetrics.height());
    g.title = QRectF(left, y, textWidth, titleMetrics.height());
    y += titleMetrics.height();
    const QFontMetricsF detailMetrics(trayDetailFont());
    if (const std::optional<QString> detail = BackgroundTasksTray::detailLine(task)) {
        // A subtitle gets one line. Without one the detail is the status text, which may wrap onto
        // a second line.
        const int maxLines = task.subtitle.isEmpty() ? 2 : 1;
        g.detail = trayWrappedLines(*detail, trayDetailFont(), textWidth, maxLines);
        y += 3;
        // Uses the number of lines actually produced, so a short status text doesn't reserve space
        // for two.
        g.detailRect = QRectF(left, y, textWidth, detailMetrics.lineSpacing() * g.detail.size());
        y += g.detailRect.height();
    }
    if (trayIsActive(task)) {
        y += 3 + 2;
        g.bar = QRectF(left, y, textWidth, kTrayBarHeight);
        y += kTrayBarHeight + 2;
    }
    if (task.stage.kind == Stage::succeeded && task.stage.output) {
        y += 3;
        const QFontMetricsF buttonMetrics(trayButtonFont());
        qreal x = left;
        QList<BackgroundTasksTray::Button> kinds;
        if (task.stage.output->kind == ExportTask::SuccessOutcome::Case::file)
            kinds.append(BackgroundTasksTray::Button::reveal);
        else
            kinds.append(BackgroundTasksTray::Button::copyLink);
        // For a file this looks at the disk each time the geometry is computed, so Open drops out
        // of the layout once the file is gone.
        if (BackgroundTasksTray::openableURL(task))
            kinds.append(BackgroundTasksTray::Button::open);
        for (const BackgroundTasksTray::Button kind : kinds) {
            const qreal w = buttonMetrics.horizontalAdvance(trayButtonTitle(kind)) + 2;
            g.buttons.append({ kind, QRectF(x, y, w, buttonMetrics.height() + 2) });
            x += w + 12;
        }
        y += buttonMetrics.height() + 2;
    }
    g.trailing = QRectF(width - kTrayPadX - kTrayTrailing, kTrayPadY - 2, kTrayTrailing, kTrayTrailing);
    // Rounded up so that fractional font heights don't cut off the bottom padding. The extra pixel
    // is the one the delegate fills at height - 1.
    g.height = int(std::ceil(y + kTrayPadY)) + 1; // the divider under the row
    return g;
}

} // namespace

// The tasks shown, changed in place by id.
class TrayTaskModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // A valid parent is a row, and rows in a flat list have no children.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_tasks.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_tasks.size())
            return {};
        const ExportTask &task = m_tasks.at(index.row());
        if (role == Qt::DisplayRole)
            return task.title;
        // The rows are painted by hand, so this is where a screen reader gets the detail as well
        // as the title, as in "title, detail".
        if (role == Qt::AccessibleTextRole) {
            const std::optional<QString> detail = BackgroundTasksTray::detailLine(task);
            return detail ? task.title + QStringLiteral(", ") + *detail : task.title;
        }
        return {};
    }
    // Does not check the row. Callers pass one from a valid index or compare it with rowCount
    // first.
    const ExportTask &task(int row) const { return m_tasks.at(row); }
    const QList<ExportTask> &tasks() const { return m_tasks; }

    // Turns the shown list into `tasks` with the smallest changes it can: remove what is gone,
    // insert what is new, then update what differs. Keeping the rows in place preserves the
    // current row and the scroll position while progress updates stream in. Only a changed order
    // among the kept tasks leads to a full reset.
    void setTasks(const QList<ExportTask> &tasks)
    {
        QSet<QUuid> incoming;
        for (const ExportTask &task : tasks)
            incoming.insert(task.id);
        // Goes from the last row to the first, so that removing a row doesn't shift those still to
        // be looked at.
        for (int i = int(m_tasks.size()) - 1; i >= 0; --i) {
            if (incoming.contains(m_tasks.at(i).id))
                continue;
            beginRemoveRows({}, i, i);
            m_tasks.removeAt(i);
            endRemoveRows();
        }
        QSet<QUuid> kept;
        for (const ExportTask &task : std::as_const(m_tasks))
            kept.insert(task.id);
        QList<QUuid> keptOrder;
        for (const ExportTask &task : tasks) {
            if (kept.contains(task.id))
                keptOrder.append(task.id);
        }
        // Compares the kept ids in their incoming order with the rows as they stand. Shown A, B
        // and incoming B, C, A gives B, A, which doesn't match and resets. An incoming list that
        // repeats a shown id fails on the size instead.
        bool sameOrder = keptOrder.size() == m_tasks.size();
        for (int i = 0; sameOrder && i < keptOrder.size(); ++i)
            sameOrder = keptOrder.at(i) == m_tasks.at(i).id;
        if (!sameOrder) {
            beginResetModel();
            m_tasks = tasks;
            endResetModel();
            return;
        }
        // The rows are now a subsequence of `tasks` in the same order, so an id that differs at j
        // can only be a new task. With A, B shown and C, A, B, D incoming, C goes in at 0, A and B
        // then match, and D goes in at 3.
        for (int j = 0; j < tasks.size(); ++j) {
            if (j < m_tasks.size() && m_tasks.at(j).id == tasks.at(j).id)
                continue;
            beginInsertRows({}, j, j);
            m_tasks.insert(j, tasks.at(j));
            endInsertRows();
        }
        // Both lists now have the same ids at the same positions, so the contents can be compared
        // row by row. Rows that are equal emit nothing and are not repainted.
        for (int j = 0; j < tasks.size(); ++j) {
            if (m_tasks.at(j) == tasks.at(j))
                continue;
            m_tasks[j] = tasks.at(j);
            Q_EMIT dataChanged(index(j), index(j));
        }
    }

private:
    QList<ExportTask> m_tasks;
};

namespace {

// Paints a row and answers its clicks and tooltips.
class TrayRowDelegate final : public QStyledItemDelegate {
public:
    // `press` receives the row and the button hit; `pulse` gives the phase of the animation from 0
    // to 1. The model and the list are held by reference and must outlive the delegate, which is a
    // child of the list.
    TrayRowDelegate(TrayTaskModel &model, QListView &list, std::function<void(int, BackgroundTasksTray::Button)> press,
        std::function<qreal()> pulse)
        : QStyledItemDelegate(&list)
        , m_model(model)
        , m_list(list)
        , m_press(std::move(press))
        , m_pulse(std::move(pulse))
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const int width = rowWidth();
        return { width, trayRowGeometry(m_model.task(index.row()), width).height };
    }

    // Paints from the model's task, not from the data roles, and in the row's own coordinates
    // after the translate. The geometry is computed from the same width as in hitTest, which keeps
    // picture and click areas together.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ExportTask &task = m_model.task(index.row());
        const TrayRowGeometry g = trayRowGeometry(task, option.rect.width());
        painter->save();
        painter->translate(option.rect.topLeft());
        painter->setRenderHint(QPainter::Antialiasing);
        const qreal ratio = m_list.devicePixelRatioF();
        // The row the keys act on, while the list has the keyboard.
        if (m_list.hasFocus() && m_list.currentIndex() == index)
            painter->fillRect(
                QRectF(0, 0, option.rect.width(), g.height - 1), app::withOpacity(toneColor(Tone::accent), 0.10));

        // The stage symbol.
        QString symbol;
        QColor tint = toneColor(Tone::textSecondary);
        qreal opacity = 1;
        switch (task.stage.kind) {
        case Stage::queued:
            symbol = QStringLiteral("hourglass");
            break;
        case Stage::running:
            symbol = QStringLiteral("arrow.triangle.2.circlepath");
            tint = toneColor(Tone::success);
            // The cosine swings the opacity between 1 and 0.45: phase 0 gives 1, 0.25 gives 0.725
            // and 0.5 gives 0.45. Phase 1 equals phase 0, so the loop has no visible jump, and a
            // stopped pulse, reported as 0, leaves the symbol fully opaque.
            opacity = 0.45 + 0.55 * (0.5 + 0.5 * std::cos(2 * std::numbers::pi * m_pulse()));
            break;
        case Stage::succeeded:
            symbol = QStringLiteral("checkmark.circle.fill");
            tint = toneColor(Tone::success);
            break;
        case Stage::failed:
            symbol = QStringLiteral("exclamationmark.triangle.fill");
            tint = toneColor(Tone::red);
            break;
        case Stage::cancelled:
            symbol = QStringLiteral("xmark.circle");
            break;
        }
        constexpr int kSymbol = 13;
        const QPixmap picture = app::SymbolImage::pixmap(symbol, QSize(kSymbol, kSymbol), tint, ratio);
        painter->setOpacity(opacity);
        // The source rectangle is in the pixmap's own pixels and the target in logical units, so a
        // pixmap made for a high-density screen still covers 13 by 13.
        painter->drawPixmap(QRectF(g.symbol.center().x() - kSymbol / 2.0, g.symbol.top(), kSymbol, kSymbol), picture,
            QRectF(picture.rect()));
        painter->setOpacity(1);

        // Title and detail.
        painter->setFont(trayTitleFont());
        painter->setPen(toneColor(Tone::textPrimary));
        painter->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(trayTitleFont()).elidedText(task.title, Qt::ElideRight, g.title.width()));
        if (!g.detail.isEmpty()) {
            painter->setFont(trayDetailFont());
            painter->setPen(toneColor(Tone::textSecondary));
            const qreal line = QFontMetricsF(trayDetailFont()).lineSpacing();
            for (int i = 0; i < g.detail.size(); ++i) {
                painter->drawText(
                    QRectF(g.detailRect.left(), g.detailRect.top() + i * line, g.detailRect.width(), line),
                    Qt::AlignLeft | Qt::AlignVCenter, g.detail.at(i));
            }
        }
        if (g.bar) {
            // Clamping alone would let NaN through, so a progress that isn't finite counts as 0.
            const double progress = std::isfinite(task.progress) ? std::clamp(task.progress, 0.0, 1.0) : 0.0;
            QPainterPath track;
            track.addRoundedRect(*g.bar, kTrayBarHeight / 2.0, kTrayBarHeight / 2.0);
            painter->fillPath(track, app::withOpacity(toneColor(Tone::success), 0.18));
            if (progress > 0) {
                QPainterPath done;
                QRectF fill = *g.bar;
                // Never narrower than the bar is high, so the rounded ends keep their shape. On a
                // bar of 216, one percent would be 2.16 wide and is drawn as 4, while half is 108.
                fill.setWidth(std::max<qreal>(kTrayBarHeight, fill.width() * progress));
                done.addRoundedRect(fill, kTrayBarHeight / 2.0, kTrayBarHeight / 2.0);
                painter->fillPath(done, toneColor(Tone::success));
            }
        }
        painter->setFont(trayButtonFont());
        painter->setPen(toneColor(Tone::accent));
        for (const auto &[kind, rect] : g.buttons)
            painter->drawText(rect, Qt::AlignCenter, trayButtonTitle(kind));

        // Cancel or Dismiss: the cross in the panel colour inside a muted disc.
        const QPixmap cross = app::SymbolImage::pixmap(
            QStringLiteral("xmark.circle.fill"), QSize(14, 14), toneColor(Tone::textSecondary), ratio);
        painter->drawPixmap(g.trailing.adjusted(2, 2, -2, -2), cross, QRectF(cross.rect()));

        // The divider under the row, the last one included.
        painter->fillRect(
            QRectF(0, g.height - 1, option.rect.width(), 1), app::withOpacity(toneColor(Tone::divider), 0.4));
        painter->restore();
    }

    // Acts on the release of the left button only. Whatever misses a button returns false and is
    // left to the view.
    bool editorEvent(
        QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option, const QModelIndex &index) override
    {
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const std::optional<BackgroundTasksTray::Button> hit
            = hitTest(m_model.task(index.row()), option.rect, mouse->position());
        if (!hit)
            return false;
        m_press(index.row(), *hit);
        return true;
    }

    // Only the cross has a tooltip. Anywhere else in the row a tooltip still open is hidden, and
    // the event counts as handled either way.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
        const QModelIndex &index) override
    {
        const ExportTask &task = m_model.task(index.row());
        if (hitTest(task, option.rect, event->pos()) == BackgroundTasksTray::Button::trailing) {
            QToolTip::showText(
                event->globalPos(), trayIsActive(task) ? trayText("Cancel") : trayText("Dismiss"), view->viewport());
            return true;
        }
        QToolTip::hideText();
        return true;
    }

    // `at` and `row` must share one coordinate system, here the viewport's, as the row's corner is
    // subtracted to reach the geometry's coordinates.
    static std::optional<BackgroundTasksTray::Button> hitTest(const ExportTask &task, const QRect &row, QPointF at)
    {
        const TrayRowGeometry g = trayRowGeometry(task, row.width());
        const QPointF local = at - QPointF(row.topLeft());
        if (g.trailing.contains(local))
            return BackgroundTasksTray::Button::trailing;
        for (const auto &[kind, rect] : g.buttons) {
            // The texts are small, so their click areas reach 3 further to the sides and 2 up and
            // down. Buttons stand 12 apart, which leaves 6 between neighbouring areas, so they
            // can't overlap.
            if (rect.adjusted(-3, -2, 3, 2).contains(local))
                return kind;
        }
        return std::nullopt;
    }

    // Before the list has been laid out its viewport may have no width; the tray's fixed width
    // then stands in, so the first size hints are usable.
    int rowWidth() const
    {
        return m_list.viewport()->width() > 0 ? m_list.viewport()->width() : BackgroundTasksTray::kWidth;
    }

private:
    TrayTaskModel &m_model;
    QListView &m_list;
    std::function<void(int, BackgroundTasksTray::Button)> m_press;
    std::function<qreal()> m_pulse;
};

} // namespace

BackgroundTasksTray::BackgroundTasksTray(Actions actions, QWidget *parent, platform::DesktopOpener *opener)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_opener(opener)
{
    setObjectName(QStringLiteral("editor.tasksTray"));
    setFixedWidth(kWidth);
    panels::usePanelPalette(*this);
    panels::followAppearance(*this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(kTrayPadX, 10, kTrayPadX, 10);
    header->addWidget(
        new panels::PanelLabel(trayText("Background Tasks"), 13, QFont::DemiBold, Tone::textPrimary, 1.0, this));
    header->addStretch(1);
    m_count = new panels::PanelLabel(QString(), 11, QFont::Medium, Tone::success, 1.0, this);
    m_count->setObjectName(QStringLiteral("tasksTray.count"));
    header->addWidget(m_count);
    column->addLayout(header);
    column->addWidget(new panels::PanelDivider(this));
    m_empty
        = new panels::PanelLabel(trayText("No exports running."), 12, QFont::Normal, Tone::textSecondary, 1.0, this);
    m_empty->setContentsMargins(kTrayPadX, 16, kTrayPadX, 16);
    column->addWidget(m_empty);

    m_model = new TrayTaskModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("tasksTray.list"));
    m_list->setFrameShape(QFrame::NoFrame);
    // Rows are never selected, but the list still has a current row. That is what the keys act on
    // and what the delegate highlights.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // The keyboard reaches the rows too: arrows choose one, Delete cancels or dismisses
    // it, Return opens its result (else reveals it or copies its link).
    m_list->setFocusPolicy(Qt::TabFocus);
    // The key presses go to the list, so the tray takes them from there in eventFilter.
    m_list->installEventFilter(this);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->setModel(m_model);
    // The pulse callback reads m_pulse, which is created only further down. That works because it
    // is called during painting, not here.
    m_list->setItemDelegate(new TrayRowDelegate(
        *m_model, *m_list, [this](int row, Button button) { press(row, button); },
        [this] { return m_pulse->state() == QAbstractAnimation::Running ? m_pulse->currentValue().toReal() : 0.0; }));
    column->addWidget(m_list);

    m_pulse = new QVariantAnimation(this);
    m_pulse->setStartValue(0.0);
    m_pulse->setEndValue(1.0);
    m_pulse->setDuration(1200);
    // Runs until it is stopped, which is the task of syncPulse and hideEvent.
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this] {
        // Only the symbols of running rows change.
        for (int row = 0; row < m_model->rowCount(); ++row) {
            if (m_model->task(row).stage.kind != Stage::running)
                continue;
            // Rows scrolled out of view are skipped. For the others just the corner with the
            // symbol, 34 wide and 30 high, is repainted on each tick, not the whole row.
            const QRect rect = m_list->visualRect(m_model->index(row));
            if (rect.intersects(m_list->viewport()->rect()))
                m_list->viewport()->update(
                    QRect(rect.left(), rect.top(), kTrayPadX + kTraySymbolFrame + 2, kTrayPadY + 20));
        }
    });
    // A change within a row matters as well as a change in the number of rows: a new stage alters
    // the count, the row's height and whether anything still pulses.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        syncHeader();
        syncPulse();
    });
    for (auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved }) {
        connect(m_model, signal, this, [this] {
            syncHeader();
            syncPulse();
        });
    }
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        syncHeader();
        syncPulse();
    });
    // With the model still empty no signal has fired, so this call sets the first state: the empty
    // label shown, the list and the count hidden.
    syncHeader();
}

BackgroundTasksTray::~BackgroundTasksTray() = default;

// Shows the controller's present tasks at once and its changes from then on. Only one controller
// is followed at a time.
void BackgroundTasksTray::follow(exporting::ExportController &controller)
{
    // Cuts the connection to the previous controller, whose changes would otherwise still
    // overwrite the list. Following the same controller again doesn't connect it twice.
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = &controller;
    connect(&controller, &exporting::ExportController::tasksChanged, this, [this] {
        if (m_controller)
            setTasks(m_controller->tasks());
    });
    setTasks(controller.tasks());
}

void BackgroundTasksTray::setTasks(const QList<ExportTask> &tasks)
{
    m_model->setTasks(tasks);
}

// Decides whether a result can be opened, both for showing the button and again when it is
// pressed. A shared result needs an http or https address with a host; any other needs a local
// path to an existing file, so a folder or a deleted file gives nothing.
std::optional<QUrl> BackgroundTasksTray::openableURL(const ExportTask &task)
{
    if (task.stage.kind != Stage::succeeded || !task.stage.output)
        return std::nullopt;
    const QUrl &url = task.stage.output->url;
    if (task.stage.output->kind == ExportTask::SuccessOutcome::Case::shared) {
        const QString scheme = url.scheme().toLower();
        if ((scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty())
            return url;
        return std::nullopt;
    }
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
        return url;
    return std::nullopt;
}

// The subtitle wins over the status text. A status of "Done" is left out, so a finished task
// without a subtitle shows just its title and takes no space for a detail.
std::optional<QString> BackgroundTasksTray::detailLine(const ExportTask &task)
{
    if (!task.subtitle.isEmpty())
        return task.subtitle;
    const std::optional<QString> status = task.statusText();
    if (status && !status->isEmpty() && *status != QLatin1String("Done"))
        return status;
    return std::nullopt;
}

BackgroundTasksTray::RowShape BackgroundTasksTray::rowShape(int row) const
{
    if (row < 0 || row >= m_model->rowCount())
        return {};
    const TrayRowGeometry g = trayRowGeometry(m_model->task(row), m_list->viewport()->width());
    return { g.detail, g.bar.has_value() };
}

// Lists the text buttons in drawing order and the trailing one last. eventFilter relies on that
// order when Return falls back to the first entry. A row out of range gives an empty list.
QList<BackgroundTasksTray::Button> BackgroundTasksTray::buttons(int row) const
{
    QList<Button> shown;
    if (row < 0 || row >= m_model->rowCount())
        return shown;
    const TrayRowGeometry g = trayRowGeometry(m_model->task(row), m_list->viewport()->width());
    for (const auto &button : g.buttons)
        shown.append(button.first);
    shown.append(Button::trailing);
    return shown;
}

// The result is in the coordinates of the list's viewport and follows its scrolling. It is null if
// the row doesn't exist or doesn't show that button.
QRect BackgroundTasksTray::buttonRect(int row, Button button) const
{
    if (row < 0 || row >= m_model->rowCount())
        return {};
    const QRect rowRect = m_list->visualRect(m_model->index(row));
    const TrayRowGeometry g = trayRowGeometry(m_model->task(row), rowRect.width());
    if (button == Button::trailing)
        return g.trailing.translated(rowRect.topLeft()).toAlignedRect();
    for (const auto &[kind, rect] : g.buttons) {
        if (kind == button)
            return rect.translated(rowRect.topLeft()).toAlignedRect();
    }
    return {};
}

bool BackgroundTasksTray::isPulsing() const
{
    return m_pulse->state() == QAbstractAnimation::Running;
}

// The shared end of mouse and keyboard input. It leaves the model alone: after a cancel or dismiss
// the row changes when the owner delivers a new task list. An action that isn't set makes the
// press do nothing.
void BackgroundTasksTray::press(int row, Button button)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // A copy, because an action may lead straight back into setTasks and remove the row while its
    // id or address is still in use.
    const ExportTask task = m_model->task(row);
    switch (button) {
    case Button::trailing:
        // An active task without an onCancel does nothing here; it does not fall through to being
        // dismissed.
        if (trayIsActive(task)) {
            if (m_actions.onCancel)
                m_actions.onCancel(task.id);
        } else if (m_actions.onDismiss) {
            m_actions.onDismiss(task.id);
        }
        return;
    case Button::reveal:
        if (m_actions.onReveal && task.stage.output)
            m_actions.onReveal(task.stage.output->url);
        return;
    case Button::copyLink:
        if (m_actions.onCopy && task.stage.output)
            m_actions.onCopy(task.stage.output->url);
        return;
    case Button::open:
        // Checked again at the press: the file may have gone since the row was drawn.
        if (const std::optional<QUrl> url = openableURL(task))
            (m_opener ? *m_opener : platform::DesktopOpener::system()).openURL(*url);
        return;
    }
}

// Handles the list's keys for the current row and swallows those it acts on, so the view doesn't
// process them too. Focus changes are only observed and passed on.
bool BackgroundTasksTray::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const int row = m_list->currentIndex().isValid() ? m_list->currentIndex().row() : -1;
        if (row >= 0 && (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace)) {
            press(row, Button::trailing);
            return true;
        }
        if (row >= 0 && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // A finished file that still exists has reveal, open and trailing, so it is opened;
            // once the file is gone, reveal and trailing remain and it is revealed. An active or
            // failed task has only the trailing button, so Return never cancels or dismisses it.
            const QList<Button> shown = buttons(row);
            if (shown.contains(Button::open))
                press(row, Button::open);
            else if (shown.size() > 1)
                press(row, shown.first());
            return true;
        }
    }
    if (watched == m_list && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // On first gaining focus no row is current, so the first is chosen to give the keys
        // something to act on. The update below draws or clears the highlight.
        if (event->type() == QEvent::FocusIn && !m_list->currentIndex().isValid() && m_model->rowCount() > 0)
            m_list->setCurrentIndex(m_model->index(0));
        m_list->viewport()->update();
    }
    return QWidget::eventFilter(watched, event);
}

void BackgroundTasksTray::syncHeader()
{
    const QList<ExportTask> &tasks = m_model->tasks();
    const auto active = std::count_if(tasks.begin(), tasks.end(), trayIsActive);
    // Queued tasks are included, so one running and two waiting read as 3.
    m_count->setText(active > 0 ? trayText("%1 running").arg(active) : QString());
    m_count->setVisible(active > 0);
    m_empty->setVisible(tasks.isEmpty());
    m_list->setVisible(!tasks.isEmpty());
    // The list is as tall as its rows, up to its limit.
    int height = 0;
    // Should be the same width the delegate uses for its size hints, as a wrapped detail makes the
    // height depend on it.
    const int width = m_list->viewport()->width() > 0 ? m_list->viewport()->width() : kWidth;
    for (const ExportTask &task : tasks) {
        height += trayRowGeometry(task, width).height;
        // Once the limit is reached further rows can't change the result, so a long list isn't
        // measured to its end.
        if (height >= kMaxListHeight)
            break;
    }
    height = std::min(height, kMaxListHeight);
    // Progress updates arrive here too and mostly leave the height as it is. Returning early
    // spares the layout and the window a resize on each of them.
    if (m_list->minimumHeight() == height && m_list->maximumHeight() == height)
        return;
    m_list->setFixedHeight(height);
    adjustSize();
    // The window around the tray has to be refitted as well, after the tray itself has its new
    // size. If the tray is its own window, that has already been done.
    if (QWidget *host = window(); host != this)
        host->adjustSize();
}

// Keeps the animation going only while a running task can be seen. Unlike the count in the header,
// queued tasks don't matter here, as their symbol stands still.
void BackgroundTasksTray::syncPulse()
{
    const QList<ExportTask> &tasks = m_model->tasks();
    const bool running = std::any_of(
        tasks.begin(), tasks.end(), [](const ExportTask &task) { return task.stage.kind == Stage::running; });
    if (running && isVisible()) {
        if (m_pulse->state() != QAbstractAnimation::Running)
            m_pulse->start();
    } else {
        m_pulse->stop();
    }
}

void BackgroundTasksTray::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), toneColor(Tone::surface));
}

void BackgroundTasksTray::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Tasks may have started while the tray was hidden, when syncPulse would not start the
    // animation, so the check is made again on showing.
    syncPulse();
}

void BackgroundTasksTray::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_pulse->stop();
}

} // namespace ombrix::editor
