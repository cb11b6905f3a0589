#pragma once

#include "settings/ui/SettingsSections.h"
#include "settings/ui/SettingsSession.h"

#include <QDialog>
#include <QPointer>

class QListWidget;
class QPushButton;
class QStackedWidget;

namespace ombrix::settings::ui {

// The settings window: every application-wide preference, the account and the tools,
// on pages listed beside them (Workspace, Account, Shortcuts, Updates, Sharing,
// Connections, Defaults, System). Each change is stored the moment it is made; the
// Close button, Escape and the window manager's close all just close it. A
// window-modal dialog over the main window, titled "Settings", resizable and opening
// at 760 x 540; built anew for every opening and deleted when closed, so every
// opening starts from empty fields and the first page. Return presses no button.
//
// Opening it (the main window's gear button, each "Settings..." request after the
// first, an invitation):
//
//   SettingsWindow::present(mainWindow, services);
//
// While one is open, present() raises that one and the services are not used.
class SettingsWindow final : public QDialog {
    Q_OBJECT
public:
    static SettingsWindow *present(QWidget *parent, SettingsServices services);
    // The open window, null while none is.
    static SettingsWindow *current();
    // Team reloads started by an opening that have not ended yet (they outlive it).
    static int teamReloadsRunning();

    SettingsWindow(SettingsServices services, QWidget *parent = nullptr);
    ~SettingsWindow() override;

    SettingsSession &session() const { return *m_session; }
    // The pages shown, in order (pages without sections are left out).
    QList<SettingsPage> pages() const;
    SettingsPage currentPage() const;
    void showPage(SettingsPage page);
    // A section by its name ("account", "shortcuts", ...); null when not built.
    QWidget *section(const QString &name) const;
    QPushButton *closeButton() const { return m_close; }
    // How many times the window ran its appear steps (once per opening).
    int appearances() const { return m_appearances; }

Q_SIGNALS:
    // The appear steps ran: the login item was read again and the team reload started.
    void appeared();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void handleAppear();
    void applyTheme();

    SettingsSession *m_session;
    QListWidget *m_list = nullptr;
    QStackedWidget *m_stack = nullptr;
    QPushButton *m_close = nullptr;
    QList<SettingsPage> m_pages;
    int m_appearances = 0;
};

} // namespace ombrix::settings::ui
