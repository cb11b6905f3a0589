/*
 * Builds the dialog in which a recording source is picked, and keeps it in step with its model.
 * Clicks and typing are handed to the model; its changed signal comes back to refresh(), which
 * picks the page of the stacked area and refills the grid. A new snapshot also starts an icon read
 * on a worker, whose result is dropped if a later read has begun. The constructor needs its order:
 * options are completed first, then the model is made, then the widgets that refer to both, and
 * colours and state are applied last. Closing also runs through the model, whose closed signal
 * ends the dialog.
 */
#include "recording/ui/NewRecordingSheet.h"

#include "capture/ScreenCapturePermission.h"
#include "capture/SourceThumbnails.h"
#include "foundation/FutureResult.h"
#include "foundation/WorkerPool.h"
#include "platform/DesktopSourceChooser.h"
#include "platform/ScreenCapture.h"
#include "recording/SourceIcons.h"
#include "recording/ui/DesktopSharePanel.h"
#include "recording/ui/GlassButton.h"
#include "recording/ui/NewRecordingSheetSections.h"
#include "recording/ui/SourceGridView.h"
#include "services/KovaTheme.h"
#include "services/ui/BusySpinner.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QtConcurrent/QtConcurrentRun>
#include <QToolButton>
#include <QVBoxLayout>

namespace ombrix::recording {

using app::kovaFont;
using app::withOpacity;
using app::KovaTheme::Color;
namespace Theme = app::KovaTheme;

namespace {

constexpr int kIconSize = 44;

// A plain text button in the accent colour; its text is shown as written (no mnemonic).
class LinkButton : public QPushButton {
public:
    explicit LinkButton(QWidget *parent)
        : QPushButton(parent)
    {
        setFont(kovaFont(12, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setAutoDefault(false);
    }
    QSize sizeHint() const override
    {
        // Two units of room on each side of the text, since no frame is drawn around it.
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(text()) + 4, metrics.height() + 4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(Theme::color(Color::blue));
        // Without Qt::TextShowMnemonic, drawText() leaves an ampersand as it is, which the label
        // "Quit & Reopen" relies on.
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// A plain symbol button of the header.
QToolButton *symbolButton(QWidget *parent)
{
    // The button is returned without an icon: applyColors() sets it, because the picture is tinted
    // with a theme colour and has to be made again when the appearance changes.
    auto *button = new QToolButton(parent);
    button->setFixedSize(28, 28);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

// A horizontal line one unit high. It reads the theme's colour while painting, so it holds no
// colour that could go stale.
class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::color(Color::hairline));
    }
};

void setLabelColor(QLabel *label, const QColor &color)
{
    // Works on a copy of the label's palette and replaces one role, so the other roles stay as
    // they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The alert used when the options bring none. It returns at once; `done` is called later, from the
// box's finished signal, with one of the three choices.
void defaultAlert(QWidget *parent, const QString &title, const QString &message,
    std::function<void(NewRecordingSheet::AlertChoice)> done)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // This button and the next share AcceptRole, so the role cannot tell them apart; the handler
    // below compares the clicked button's pointer instead.
    QPushButton *settings = box->addButton(QStringLiteral("Open Accessibility Settings"), QMessageBox::AcceptRole);
    QPushButton *withTopBar = box->addButton(QStringLiteral("Record with Top Bar"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    // Whatever is not one of the two accepting buttons counts as cancel, including a box that ends
    // with no button clicked. The box is also the context object, so the connection goes away with
    // it.
    QObject::connect(box, &QMessageBox::finished, box, [box, settings, withTopBar, done] {
        const QAbstractButton *clicked = box->clickedButton();
        if (clicked == settings)
            done(NewRecordingSheet::AlertChoice::openSettings);
        else if (clicked == withTopBar)
            done(NewRecordingSheet::AlertChoice::recordWithTopBar);
        else
            done(NewRecordingSheet::AlertChoice::cancel);
    });
    box->open();
}

} // namespace

// --- KindPill ---------------------------------------------------------------------------

KindPill::KindPill(RecordingSourceKind kind, QWidget *parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    // The title is stored as the button's text because both sizeHint() and paintEvent() read it
    // from there.
    setText(title(kind));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

QString KindPill::title(RecordingSourceKind kind)
{
    switch (kind) {
    case RecordingSourceKind::window:
        return QStringLiteral("Window");
    case RecordingSourceKind::application:
        return QStringLiteral("App");
    // A display has no case of its own: each kind other than window and application is titled as a
    // screen, and symbol() falls back in the same way.
    default:
        return QStringLiteral("Screen");
    }
}

QString KindPill::symbol(RecordingSourceKind kind)
{
    switch (kind) {
    case RecordingSourceKind::window:
        return QStringLiteral("macwindow");
    case RecordingSourceKind::application:
        return QStringLiteral("app.badge");
    default:
        return QStringLiteral("macwindow.on.rectangle");
    }
}

void KindPill::setSelected(bool selected)
{
    // Only the look changes here. Which kind is selected is held by the model, and refresh()
    // passes it on to the pills.
    m_selected = selected;
    update();
}

QSize KindPill::sizeHint() const
{
    const QFontMetrics metrics(kovaFont(12, QFont::DemiBold));
    // Left margin 12, symbol 12, gap 6, text, right margin 12: a text 40 wide gives 82. A font 15
    // high gives 15 + 14 = 29. The font and these distances are repeated in paintEvent() and have
    // to change together with it.
    return QSize(12 + 12 + 6 + metrics.horizontalAdvance(text()) + 12, std::max(metrics.height(), 12) + 14);
}

void KindPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half of the 0.5 pen, so that the outline is not cut off at the widget's edge.
    const QRectF bounds = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath capsule;
    // A radius of half the height turns both ends into half circles, whatever the pill's width.
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    const QColor orange = Theme::color(Color::orange);
    if (m_selected)
        painter.fillPath(capsule, withOpacity(orange, 0.14));
    painter.setPen(QPen(m_selected ? withOpacity(orange, 0.30) : withOpacity(Theme::color(Color::border), 0.45), 0.5));
    painter.drawPath(capsule);
    const QColor foreground = m_selected ? orange : Theme::color(Color::textSecondary);
    const QPixmap icon = app::SymbolImage::pixmap(symbol(m_kind), QSize(12, 12), foreground, devicePixelRatioF());
    // Centres the symbol vertically; dividing by 2.0 keeps the half, so a height of 29 puts it at
    // 8.5.
    painter.drawPixmap(QPointF(12, (height() - 12) / 2.0), icon);
    painter.setFont(kovaFont(12, QFont::DemiBold));
    painter.setPen(foreground);
    // The text starts at 30, behind margin, symbol and gap, and its rectangle reaches to the right
    // edge.
    painter.drawText(QRectF(12 + 12 + 6, 0, width() - 30, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// --- NewRecordingSheet ------------------------------------------------------------------

NewRecordingSheet::NewRecordingSheet(NewRecordingSheetModel::Environment environment, RecordingSourceKind initialKind,
    NewRecordingSheetModel::StartHandler onStart, QWidget *parent, Options options)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_options(std::move(options))
{
    // Both fallbacks are filled in here because later code uses them unchecked: buildChooser()
    // dereferences the loader and showAccessibilityAlert() calls the presenter.
    if (!m_options.thumbnails)
        m_options.thumbnails = &capture::SourceThumbnailLoader::shared();
    if (!m_options.alert)
        m_options.alert = defaultAlert;
    // Before anything can make the native window: it is shown without being activated.
    if (m_options.forOutsideRequest)
        setAttribute(Qt::WA_ShowWithoutActivating);
    // This tests the optional, not the pointer in it. An optional holding null therefore takes
    // this branch and leaves the sheet without a chooser, even on Wayland, while an empty one
    // falls through to the session's.
    if (m_options.desktopChooser)
        m_desktopChooser = *m_options.desktopChooser;
    else if (platform::ScreenCapture::sessionIsWayland())
        m_desktopChooser = platform::ScreenCapture::system().desktopChooser();
    // A take of a desktop that draws the pointer into the picture itself has no track
    // of it, and shows it.
    auto handOver = [this, onStart = std::move(onStart)](const RecordingSource &source, const RecordingOptions &how) {
        // Set before the handler runs, so that the closed handler below sees that a take has the
        // share and does not release it.
        m_started = true;
        RecordingOptions taken = how;
        // The offer is empty until the desktop has answered the panel's begin(); until then, and
        // in a sheet with a grid, the options pass through unchanged. The changes go into a copy,
        // as the source of the options is const.
        if (m_sharePanel && m_sharePanel->offer() && !m_sharePanel->offer()->pointerPositions) {
            taken.captureCursorTelemetry = false;
            taken.showSystemCursor = true;
        }
        if (onStart)
            onStart(source, taken);
    };
    // The sheet is the model's parent object and so owns it. The model has to exist before the
    // share panel, which takes it by reference, and before the section factory is called.
    m_model = new NewRecordingSheetModel(std::move(environment), initialKind, std::move(handOver), this);
    setWindowTitle(QStringLiteral("New Recording"));
    // A modal window is activated as it is shown: another program's sheet only floats
    // over the main window, blocking nothing, until the person turns to it.
    if (m_options.forOutsideRequest)
        setWindowModality(Qt::NonModal);
    else
        setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAutoFillBackground(false);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);
    addDivider(column);
    buildKindPicker(column);

    // The first three pages are added in the order of AreaState (loading, permission panel,
    // chooser), because refresh() uses the state's number as the page index. A page put between
    // them would shift the others.
    m_area = new QStackedWidget(this);
    auto *loading = new QWidget(m_area);
    auto *loadingLayout = new QVBoxLayout(loading);
    auto *spinner = new app::BusySpinner(16, loading);
    m_spinner = spinner;
    loadingLayout->addStretch();
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    loadingLayout->addStretch();
    m_area->addWidget(loading);
    m_area->addWidget(buildPermissionPanel());
    // Built even when the share panel will stand in its place: applyColors(), loadIcons() and the
    // refresh button use the search field and the grid without a null check.
    m_area->addWidget(buildChooser());
    if (m_desktopChooser) {
        m_sharePanel = new DesktopSharePanel(*m_desktopChooser, *m_model, m_area);
        m_area->addWidget(m_sharePanel);
    }
    column->addWidget(m_area, 1);

    Sections sections;
    if (m_options.sections)
        sections = m_options.sections(*m_model, this);
    // The order of this list is the order in the column. A divider is added only together with a
    // section, so a missing one leaves no stray line.
    for (QWidget *section : { sections.options, sections.inputs, sections.footer }) {
        if (!section)
            continue;
        addDivider(column);
        column->addWidget(section);
    }
    if (m_options.forOutsideRequest) {
        // Runs after the sections are placed, because findChildren() searches all descendants and
        // so reaches their buttons too. A QDialog may make an auto-default button its default,
        // which Return would then press; both flags are therefore cleared.
        for (QPushButton *button : findChildren<QPushButton *>()) {
            button->setDefault(false);
            button->setAutoDefault(false);
        }
        // qobject_cast gives null for a null footer as well as for a footer of another class, and
        // the focus policy is then left alone.
        if (auto *footer = qobject_cast<StartFooter *>(sections.footer))
            footer->startButton()->setFocusPolicy(Qt::NoFocus);
    }

    const QScreen *screen = QGuiApplication::primaryScreen();
    const std::optional<QSize> available
        = screen ? std::optional<QSize>(screen->availableGeometry().size()) : std::nullopt;
    const SheetSizes sizes = newRecordingSheetSizes(available);
    setMinimumSize(sizes.minimum);
    setMaximumSize(sizes.maximum);
    // The minimum is applied last each time and so wins. With an ideal height of 700, a maximum of
    // 650 and a minimum of 560, the height is 650; on a screen with 500 available it drops to 500
    // and is raised to 560 again.
    QSize initial = sizes.ideal.boundedTo(sizes.maximum).expandedTo(sizes.minimum);
    if (available)
        initial = initial.boundedTo(*available).expandedTo(sizes.minimum);
    resize(initial);

    connect(m_model, &NewRecordingSheetModel::changed, this, &NewRecordingSheet::refresh);
    connect(m_model, &NewRecordingSheetModel::snapshotChanged, this, &NewRecordingSheet::loadIcons);
    connect(m_model, &NewRecordingSheetModel::accessibilityAlertRequested, this,
        &NewRecordingSheet::showAccessibilityAlert);
    // The one place where the dialog ends. It calls QDialog::done() directly, since reject() is
    // overridden to ask the model to close and would lead back here. The result is Rejected even
    // after a start, so a start is known from the handler, not from the result code.
    connect(m_model, &NewRecordingSheetModel::closed, this, [this] {
        // A share that no take took ends with the sheet.
        if (m_desktopChooser && !m_started)
            m_desktopChooser->releaseUnused();
        QDialog::done(QDialog::Rejected);
    });
    // Label palettes and tinted icons hold colours computed earlier, so repainting alone would
    // keep the old ones; they are set again first.
    connect(&Theme::appearanceNotifier(), &Theme::AppearanceNotifier::appearanceChanged, this, [this] {
        applyColors();
        update();
    });
    // Both calls need all the widgets to exist. refresh() is called by hand here to show the
    // model's first state without waiting for a changed signal.
    applyColors();
    refresh();
}

NewRecordingSheet::~NewRecordingSheet() = default;

NewRecordingSheet *NewRecordingSheet::present(QWidget *parent, NewRecordingSheetModel::Environment environment,
    RecordingSourceKind initialKind, NewRecordingSheetModel::StartHandler onStart, Options options)
{
    // Read out first, because `options` is moved into the constructor on the next statement and
    // must not be consulted afterwards.
    const bool forOutsideRequest = options.forOutsideRequest;
    auto *sheet
        = new NewRecordingSheet(std::move(environment), initialKind, std::move(onStart), parent, std::move(options));
    // The sheet deletes itself on closing, so a caller that keeps the returned pointer needs a
    // guard such as QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    if (parent) {
        // The parent may be a widget inside a window, so its top-level window is measured. For a
        // host of 1000 x 800 at (100, 50) the centre is (599, 449), and a sheet of 600 x 500 goes
        // to (299, 199).
        const QRect host = parent->window()->geometry();
        sheet->move(host.center() - QPoint(sheet->width() / 2, sheet->height() / 2));
    }
    // open() would make it window-modal, and so activated.
    if (forOutsideRequest)
        sheet->show();
    else
        sheet->open();
    return sheet;
}

void NewRecordingSheet::buildHeader(QVBoxLayout *column)
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(22, 14, 22, 14);
    row->setSpacing(8);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = new QLabel(QStringLiteral("New Recording"), header);
    m_title->setFont(kovaFont(16, QFont::DemiBold));
    m_subtitle = new QLabel(m_options.forOutsideRequest
            ? QStringLiteral("Another program asks for a recording. Nothing records until you click Start Recording.")
            : QStringLiteral("Pick what to capture."),
        header);
    m_subtitle->setFont(kovaFont(12));
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    row->addLayout(titles);
    row->addStretch();
    m_refreshButton = symbolButton(header);
    m_refreshButton->setToolTip(QStringLiteral("Refresh"));
    m_refreshButton->setAccessibleName(m_refreshButton->toolTip());
    m_closeButton = symbolButton(header);
    m_closeButton->setToolTip(QStringLiteral("Close"));
    m_closeButton->setAccessibleName(m_closeButton->toolTip());
    // Escape closes through the dialog's own key handling (reject()), at once.
    row->addWidget(m_refreshButton, 0, Qt::AlignTop);
    row->addWidget(m_closeButton, 0, Qt::AlignTop);
    // m_grid is still null while the header is built. The lambda reads the member at the click, by
    // which time buildChooser() has set it.
    connect(m_refreshButton, &QToolButton::clicked, this, [this] {
        m_model->loadSources();
        // Cards of sources that stay are kept: their pictures are taken again.
        m_grid->reloadThumbnails();
    });
    connect(m_closeButton, &QToolButton::clicked, this, [this] { m_model->close(); });
    column->addWidget(header);
}

void NewRecordingSheet::buildKindPicker(QVBoxLayout *column)
{
    auto *picker = new QWidget(this);
    auto *row = new QHBoxLayout(picker);
    row->setContentsMargins(22, 14, 22, 12);
    row->setSpacing(6);
    row->addStretch();
    for (RecordingSourceKind kind :
        { RecordingSourceKind::display, RecordingSourceKind::window, RecordingSourceKind::application }) {
        auto *pill = new KindPill(kind, picker);
        // The pill does not mark itself as selected: it reports its kind to the model, and
        // refresh() marks the pill whose kind the model then holds.
        connect(pill, &KindPill::clicked, this, [this, kind] { m_model->selectKind(kind); });
        m_pills << pill;
        row->addWidget(pill);
        // Wayland records no program on its own: its windows are shared one by one.
        if (m_desktopChooser && kind == RecordingSourceKind::application)
            pill->hide();
    }
    row->addStretch();
    column->addWidget(picker);
}

QWidget *NewRecordingSheet::buildPermissionPanel()
{
    // The explanation and the relaunch label stay empty here, and the symbol has no picture yet:
    // refresh() fills in the texts and applyColors() the symbol.
    auto *panel = new QWidget(this);
    auto *stack = new QVBoxLayout(panel);
    stack->setSpacing(14);
    stack->addStretch();
    m_panelSymbol = new QLabel(panel);
    m_panelSymbol->setAlignment(Qt::AlignCenter);
    stack->addWidget(m_panelSymbol);
    m_panelTitle = new QLabel(QStringLiteral("Screen and audio access required"), panel);
    m_panelTitle->setFont(kovaFont(14, QFont::DemiBold));
    m_panelTitle->setAlignment(Qt::AlignCenter);
    stack->addWidget(m_panelTitle);
    m_panelText = new QLabel(panel);
    m_panelText->setFont(kovaFont(12));
    m_panelText->setAlignment(Qt::AlignCenter);
    m_panelText->setWordWrap(true);
    auto *textRow = new QHBoxLayout;
    textRow->setContentsMargins(40, 0, 40, 0);
    textRow->addWidget(m_panelText);
    stack->addLayout(textRow);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    m_primaryButton = new GlassButton(QStringLiteral("Try Again"), 18, panel);
    m_recheckButton = new GlassButton(QStringLiteral("Recheck"), 16, panel);
    buttons->addWidget(m_primaryButton);
    buttons->addWidget(m_recheckButton);
    buttons->addStretch();
    stack->addLayout(buttons);
    m_relaunchButton = new LinkButton(panel);
    stack->addWidget(m_relaunchButton, 0, Qt::AlignCenter);
    stack->addStretch();
    // The two buttons differ: the first asks for screen access, during which refresh() may disable
    // it, while the second only loads the sources again.
    connect(m_primaryButton, &QPushButton::clicked, this, [this] { m_model->requestScreenAccess(); });
    connect(m_recheckButton, &QPushButton::clicked, this, [this] { m_model->loadSources(); });
    connect(m_relaunchButton, &QPushButton::clicked, this, [this] { m_model->relaunchApplication(); });
    return panel;
}

QWidget *NewRecordingSheet::buildChooser()
{
    auto *chooser = new QWidget(this);
    auto *stack = new QVBoxLayout(chooser);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    m_searchRow = new QWidget(chooser);
    auto *searchLayout = new QHBoxLayout(m_searchRow);
    searchLayout->setContentsMargins(22, 0, 22, 0);
    m_search = new SourceSearchField(m_searchRow);
    searchLayout->addWidget(m_search);
    stack->addWidget(m_searchRow);
    m_grid = new SourceGridView(*m_options.thumbnails, chooser);
    stack->addWidget(m_grid, 1);
    // Typed text goes to the model, and the grid is filtered by what the model holds when
    // refreshGrid() next runs, not by the field's own content.
    connect(
        m_search, &SourceSearchField::textEdited, this, [this](const QString &text) { m_model->setSearchText(text); });
    connect(m_grid, &SourceGridView::sourceClicked, this, [this](const QString &id) { m_model->selectSource(id); });
    return chooser;
}

void NewRecordingSheet::addDivider(QVBoxLayout *column)
{
    // Collected in m_dividers as well as placed; the sheet owns the widget as its parent.
    auto *divider = new Divider(this);
    m_dividers << divider;
    column->addWidget(divider);
}

NewRecordingSheet::AreaState NewRecordingSheet::areaState() const
{
    // The error is tested first, so a failed load shows the panel even if the model still holds a
    // snapshot. With neither an error nor a snapshot, the sources count as loading.
    if (m_model->loadError())
        return AreaState::permissionPanel;
    if (m_model->snapshot())
        return AreaState::chooser;
    return AreaState::loading;
}

QString NewRecordingSheet::permissionExplanation(const NewRecordingSheetModel &model)
{
    if (!model.loadError())
        return {};
    // The missing display has its own text, which tells the user what to do; other errors are
    // shown in the words the model stored.
    if (model.loadErrorIsNoDisplay())
        return model.appName()
            + QStringLiteral(" records the screen through X11. Log in to an X11 session (or run XWayland), then "
                             "press Recheck.");
    return *model.loadError();
}

QString NewRecordingSheet::permissionExplanation() const
{
    return permissionExplanation(*m_model);
}

void NewRecordingSheet::refresh()
{
    const AreaState state = areaState();
    // The state's number serves as the index for all but one case: a chooser state in a sheet with
    // a share panel, whose page comes after the three numbered ones and is looked up by its
    // widget.
    m_area->setCurrentIndex(state == AreaState::chooser && m_sharePanel ? m_area->indexOf(m_sharePanel) : int(state));
    for (KindPill *pill : std::as_const(m_pills))
        pill->setSelected(pill->kind() == m_model->kind());
    if (state == AreaState::permissionPanel) {
        m_panelText->setText(permissionExplanation());
        // While a request is pending the button is disabled, so a second click cannot send another
        // one.
        const bool waiting = m_model->isWaitingForPermission();
        m_primaryButton->setText(waiting ? QStringLiteral("Waiting…") : QStringLiteral("Try Again"));
        m_primaryButton->setEnabled(!waiting);
        // The button's size hint is measured from its text, so the layout has to ask for it again
        // after the label changes.
        m_primaryButton->updateGeometry();
    }
    m_relaunchButton->setText(QStringLiteral("Quit & Reopen ") + m_model->appName());
    if (state == AreaState::chooser && !m_sharePanel)
        refreshGrid();
}

void NewRecordingSheet::refreshGrid()
{
    // Dereferenced without a check: refresh() calls this only in the chooser state, which
    // areaState() reports only when there is a snapshot.
    const auto &snapshot = *m_model->snapshot();
    const RecordingSourceKind kind = m_model->kind();
    // Displays are not filtered, so the search row is hidden for them and any search text in the
    // model has no effect on their list.
    m_searchRow->setVisible(kind != RecordingSourceKind::display);
    m_search->setPlaceholder(
        kind == RecordingSourceKind::window ? QStringLiteral("Search windows") : QStringLiteral("Search apps"));
    m_search->setText(m_model->searchText());
    QList<RecordingSource> sources;
    // Stays unset for displays, so the grid gets no "no match" sentence for a list that was never
    // searched.
    std::optional<QString> empty;
    switch (kind) {
    case RecordingSourceKind::window:
        for (const WindowSource &window : filterWindows(snapshot.windows, m_model->searchText()))
            sources << RecordingSource(window);
        empty = QStringLiteral("No windows match");
        break;
    case RecordingSourceKind::application:
        for (const ApplicationSource &application : filterApplications(snapshot.applications, m_model->searchText()))
            sources << RecordingSource(application);
        empty = QStringLiteral("No apps match");
        break;
    default:
        for (const DisplaySource &display : snapshot.displays)
            sources << RecordingSource(display);
        break;
    }
    m_grid->setSources(sources, empty);
    m_grid->setSelectedID(m_model->selectedID());
}

void NewRecordingSheet::loadIcons()
{
    if (!m_model->snapshot())
        return;
    // Numbers each read. If a second snapshot arrives while read 1 is running, the counter goes to
    // 2, and the result of read 1 is dropped when it compares 1 with 2.
    const quint64 generation = ++m_iconGeneration;
    // The worker gets its own copies of the snapshot, the theme and the shared capture pointer,
    // and does not capture the sheet. The model may thus replace its snapshot, or the sheet may
    // go, while the read runs.
    SourceCatalog::Snapshot snapshot = *m_model->snapshot();
    const IconThemeInfo theme = IconThemeInfo::current();
    std::shared_ptr<platform::ScreenCapture> capture = m_options.capture;
    QFuture<QHash<QString, QImage>> loading
        = QtConcurrent::run(workerPool(), [snapshot, theme, capture]() noexcept -> QHash<QString, QImage> {
              try {
                  // The fallback is looked up inside the try block, so that an exception from
                  // system() also ends in the empty result. One that left the noexcept lambda
                  // would terminate the program.
                  platform::ScreenCapture &source = capture ? *capture : platform::ScreenCapture::system();
                  return loadSourceIcons(source, snapshot, theme, kIconSize);
              } catch (...) {
                  // Without a display only the theme's icons are left: none are known by window.
                  return {};
              }
          });
    onFutureResult(std::move(loading), this, [this, generation](const QHash<QString, QImage> &icons) {
        if (generation != m_iconGeneration)
            return;
        // A failed read arrives here as an empty hash: it replaces the earlier icons, and
        // iconsLoaded() is emitted all the same.
        m_icons = icons;
        m_grid->setIcons(m_icons);
        Q_EMIT iconsLoaded();
    });
}

void NewRecordingSheet::showAccessibilityAlert()
{
    // The presenter may answer long after this call, when the sheet is already deleted. The
    // guarded pointer is then null, and the choice is dropped.
    QPointer<NewRecordingSheet> self(this);
    m_options.alert(this, NewRecordingSheetModel::accessibilityAlertTitle(), m_model->accessibilityAlertMessage(),
        [self](AlertChoice choice) {
            if (!self)
                return;
            switch (choice) {
            case AlertChoice::openSettings:
                self->m_model->openAccessibilitySettingsFromAlert();
                break;
            case AlertChoice::recordWithTopBar:
                self->m_model->recordWithTopBar();
                break;
            case AlertChoice::cancel:
                self->m_model->cancelAccessibilityAlert();
                break;
            }
        });
}

void NewRecordingSheet::applyColors()
{
    setLabelColor(m_title, Theme::color(Color::textPrimary));
    setLabelColor(m_subtitle, Theme::color(Color::textSecondary));
    setLabelColor(m_panelTitle, Theme::color(Color::textPrimary));
    setLabelColor(m_panelText, Theme::color(Color::textSecondary));
    // A QLabel shows a finished pixmap, so the symbol has to be rendered for the screen's pixel
    // ratio here, whereas the two buttons are given a QIcon and a size.
    const qreal dpr = devicePixelRatioF();
    const QColor secondary = Theme::color(Color::textSecondary);
    m_refreshButton->setIcon(app::SymbolImage::icon(QStringLiteral("arrow.clockwise"), QSize(13, 13), secondary));
    m_refreshButton->setIconSize(QSize(13, 13));
    m_closeButton->setIcon(app::SymbolImage::icon(QStringLiteral("xmark"), QSize(11, 11), secondary));
    m_closeButton->setIconSize(QSize(11, 11));
    m_panelSymbol->setPixmap(
        app::SymbolImage::pixmap(QStringLiteral("lock.shield"), QSize(30, 30), Theme::color(Color::textTertiary), dpr));
    m_search->applyColors();
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::color(Color::paneBackground));
    setPalette(palette);
}

void NewRecordingSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half the pen's width of 1, so the outline lies wholly inside the sheet.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 16, 16);
    // The whole rectangle is filled, corners included; the rounding comes from the mask set in
    // resizeEvent(). Its radius of 16 has to match the outline's, or the border would be cut or
    // leave a gap at the corners.
    painter.fillRect(rect(), Theme::color(Color::paneBackground));
    painter.setPen(QPen(withOpacity(Theme::color(Color::border), 0.7), 1));
    painter.drawPath(shape);
}

void NewRecordingSheet::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // No sheets on X11 and no compositor to count on: the corners are cut by a mask.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    // A mask is a fixed region that does not follow the window's size, so it is built anew at each
    // resize.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void NewRecordingSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog can be hidden and shown again; the flag keeps the model and the share panel from
    // being started a second time.
    if (m_appeared)
        return;
    m_appeared = true;
    m_model->migrateCursorMode();
    m_model->begin();
    if (m_sharePanel) {
        // The application pill is hidden when there is a share panel, so a sheet opened for that
        // kind is moved to displays. This comes before the panel's begin(), which restores the
        // stored choice of the model's current kind.
        if (m_model->kind() == RecordingSourceKind::application)
            m_model->selectKind(RecordingSourceKind::display);
        // The returned task is not awaited, so showing the sheet does not wait for the desktop's
        // answer.
        m_sharePanel->begin();
    }
}

void NewRecordingSheet::reject()
{
    // Does not call QDialog::reject(): the model's closed signal ends the dialog, so Escape takes
    // the same path as the close button and an unused share is released there too.
    m_model->close();
}

} // namespace ombrix::recording
