/*
 * Keeps at most one settings dialog registered through `present()` and builds it from two tables,
 * the pages and the sections. The constructor makes one scroll area for each page that has
 * sections, and the list beside them drives the stack by row number. The first show event then
 * runs the appear steps, which refresh the login item, empty the draft fields and start a team
 * reload that does not depend on the window. Colours are applied at the end of construction and
 * again whenever the theme reports a change.
 */
#include "settings/ui/window/SettingsWindow.h"

#include "account/BackendStore.h"
#include "account/TeamStore.h"
#include "foundation/Detached.h"
#include "services/KovaTheme.h"
#include "services/ui/SymbolImage.h"
#include "settings/SettingsLog.h"
#include "settings/ui/SettingsWidgets.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ombrix::settings::ui {

namespace {

// A QPointer turns null by itself when its object is destroyed, so a window deleted by its parent
// never leaves a dangling pointer here.
QPointer<SettingsWindow> &openWindow()
{
    static QPointer<SettingsWindow> window;
    return window;
}

// The team list, then the current team, into the shared store; the store outlives
// the window, so the reload runs on after it closes.
int &runningReloads()
{
    static int running = 0;
    return running;
}

// The task holds only the store pointer and nothing of the window, so the store must stay alive
// until both steps have ended. The refresh starts after the list has loaded, and an exception from
// the load skips it.
QCoro::Task<void> reloadTeams(account::TeamStore *team)
{
    ++runningReloads();
    // The destructor lowers the count on every way out of the coroutine, an exception included, so
    // the number of running reloads stays balanced.
    struct Done {
        ~Done() { --runningReloads(); }
    } done;
    QCoro::Task<void> loading = team->loadTeams();
    co_await std::move(loading);
    QCoro::Task<void> refreshing = team->refreshCurrentTeam();
    co_await std::move(refreshing);
}

} // namespace

SettingsWindow *SettingsWindow::present(QWidget *parent, SettingsServices services)
{
    // Both arguments are dropped on this path. Should `show()` bring a hidden window back, the
    // appearance count keeps the appear steps from running twice.
    if (SettingsWindow *open = openWindow()) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto *window = new SettingsWindow(std::move(services), parent);
    // Closing deletes the window, so callers must not keep the returned pointer as a plain one
    // beyond that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Registered before `show()`, because showing runs the appear steps at once and a slot on
    // `appeared()` may already ask for `current()`.
    openWindow() = window;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

int SettingsWindow::teamReloadsRunning()
{
    return runningReloads();
}

SettingsWindow *SettingsWindow::current()
{
    return openWindow();
}

SettingsWindow::SettingsWindow(SettingsServices services, QWidget *parent)
    : QDialog(parent)
    , m_session(new SettingsSession(std::move(services), this))
{
    setObjectName(QStringLiteral("settings.window"));
    setWindowTitle(QStringLiteral("Settings"));
    // With a parent only that window and its ancestors are blocked; without one the whole
    // application is.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    setSizeGripEnabled(true);
    setMinimumSize(560, 400);
    resize(760, 540);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    outer->addLayout(body, 1);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("settings.pages"));
    m_list->setAccessibleName(QStringLiteral("Settings pages"));
    m_list->setFixedWidth(184);
    m_list->setIconSize(QSize(16, 16));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFont(settingsFont(0));
    m_list->setSpacing(1);
    body->addWidget(m_list);
    auto *divider = new Divider(this);
    divider->setMinimumHeight(0);
    divider->setMaximumHeight(QWIDGETSIZE_MAX);
    divider->setFixedWidth(1);
    divider->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    body->addWidget(divider);
    m_stack = new QStackedWidget(this);
    body->addWidget(m_stack, 1);

    // The entries are pointers into what `settingsSections()` yields, so those elements have to
    // stay in place until the page's sections are built.
    for (const SettingsPageInfo &info : settingsPages()) {
        QList<const SettingsSectionEntry *> entries;
        for (const SettingsSectionEntry &entry : settingsSections()) {
            if (entry.page == info.page)
                entries.append(&entry);
        }
        // Skipping here, before anything is added, keeps list row, stack index and `m_pages` index
        // equal. If the second of three pages has no sections, the third gets 1 in all three.
        if (entries.isEmpty())
            continue;
        auto *scroll = new QScrollArea(m_stack);
        scroll->setObjectName(QStringLiteral("settings.page.") + info.title);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *content = new QWidget(scroll);
        content->setObjectName(QStringLiteral("settings.pageContent"));
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(18);
        bool first = true;
        for (const SettingsSectionEntry *entry : entries) {
            if (!first)
                column->addWidget(new Divider(content));
            first = false;
            // The section is built with the session, so `m_session` has to exist first. The object
            // name set next is the key that `section()` searches for.
            QWidget *section = entry->build(*m_session, content);
            section->setObjectName(QStringLiteral("settings.section.") + entry->name);
            column->addWidget(section);
        }
        column->addStretch(1);
        scroll->setWidget(content);
        m_stack->addWidget(scroll);
        m_pages.append(info.page);
        auto *item = new QListWidgetItem(info.title, m_list);
        // The symbol's name is kept on the item so that `applyTheme()` can draw the icon again in
        // the current colour.
        item->setData(Qt::UserRole, info.symbol);
        item->setData(Qt::AccessibleTextRole, info.title);
        item->setSizeHint(QSize(0, 30));
    }
    // The row number is passed on unchanged as the stack index, so a page must be added to the
    // list and the stack in the same order.
    connect(m_list, &QListWidget::currentRowChanged, m_stack, &QStackedWidget::setCurrentIndex);
    m_list->setCurrentRow(0);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(12, 10, 12, 12);
    footer->addStretch(1);
    m_close = settingsButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("settings.close"));
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(m_close);
    auto *footerLine = new Divider(this);
    outer->addWidget(footerLine);
    outer->addLayout(footer);

    // No button is pressed by Return, those the sections make later included.
    for (QPushButton *button : findChildren<QPushButton *>()) {
        // Push buttons in a QDialog are auto-default unless told otherwise. This loop reaches only
        // the buttons that exist by now, so it has to follow the sections and Close; for later
        // ones `keyPressEvent()` stops Return.
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        &SettingsWindow::applyTheme);
    // Needs the list items and scroll areas in place, since it colours each of them.
    applyTheme();
}

SettingsWindow::~SettingsWindow()
{
    // A window made directly through the constructor is not registered, and its end must not clear
    // the entry of another one.
    if (openWindow() == this)
        openWindow() = nullptr;
}

QList<SettingsPage> SettingsWindow::pages() const
{
    return m_pages;
}

SettingsPage SettingsWindow::currentPage() const
{
    const int row = m_list->currentRow();
    // With no row selected `currentRow()` is -1, and the account page is reported instead.
    return row >= 0 && row < m_pages.size() ? m_pages.at(row) : SettingsPage::account;
}

void SettingsWindow::showPage(SettingsPage page)
{
    const qsizetype row = m_pages.indexOf(page);
    // Changing the row also switches the stack through the connected signal. A page that was left
    // out gives -1 and changes nothing.
    if (row >= 0)
        m_list->setCurrentRow(int(row));
}

QWidget *SettingsWindow::section(const QString &name) const
{
    return findChild<QWidget *>(QStringLiteral("settings.section.") + name);
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Show events come again when a hidden window is shown, so the count limits the appear steps
    // to the first.
    if (m_appearances == 0)
        handleAppear();
}

void SettingsWindow::keyPressEvent(QKeyEvent *event)
{
    // Enter on the number pad arrives with the keypad modifier, so both forms are accepted here
    // and never reach QDialog, which would click a default button. Other keys, such as Escape, go
    // on to it.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void SettingsWindow::handleAppear()
{
    // Counted before the steps run, so a show event arriving during them cannot start them again.
    ++m_appearances;
    if (LoginItemControl *login = m_session->services().launchAtLogin)
        login->refresh();
    m_session->update([](SettingsViewState &state) {
        state.supabaseAnonKey.clear();
        state.byoBearerToken.clear();
        state.probeMessage.clear();
        state.probeMessageIsError = false;
    });
    // A QCoro task runs at once up to its first suspension, so `appeared()` follows the start of
    // the reload, not its end; `teamReloadsRunning()` tells when it is over.
    startDetached(reloadTeams(&m_session->backend().team()), lcSettings(), QStringLiteral("team reload"));
    Q_EMIT appeared();
}

void SettingsWindow::applyTheme()
{
    const app::Appearance appearance = app::KovaTheme::currentAppearance();
    QPalette palette = app::KovaTheme::widgetPalette(appearance);
    palette.setColor(QPalette::Window, roleColor(Role::window));
    setPalette(palette);
    setAutoFillBackground(true);
    // The selected item has the same look in an active and an inactive window, because all three
    // selector forms share one rule. %2, the primary text colour, serves normal and selected items
    // alike.
    m_list->setStyleSheet(
        QStringLiteral("QListWidget { background: %1; border: none; padding: 8px 6px; outline: 0; }"
                       "QListWidget::item { border-radius: 6px; padding: 2px 6px; color: %2; }"
                       "QListWidget::item:selected, QListWidget::item:selected:active,"
                       " QListWidget::item:selected:!active { background: %3; color: %2; border: none; }")
            .arg(cssColor(app::KovaTheme::color(app::KovaTheme::Color::paneBackground)),
                cssColor(roleColor(Role::primaryText)), cssColor(roleColor(Role::secondaryFill))));
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        // The colour is drawn into the icon, so a palette change alone would leave the old one;
        // each icon is made anew from its stored symbol name.
        item->setIcon(
            app::SymbolImage::icon(item->data(Qt::UserRole).toString(), QSize(16, 16), roleColor(Role::secondaryText)));
    }
    // The pages take the window's palette (no style sheet, so that the controls on them
    // draw in the theme's colours too).
    for (QScrollArea *scroll : m_stack->findChildren<QScrollArea *>())
        scroll->viewport()->setAutoFillBackground(true);
    update();
}

} // namespace ombrix::settings::ui
