#pragma once

#include "capture/ScreenRecorder.h"
#include "library/RecordingMeta.h"
#include "library/RecordingSearch.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace ombrix::app {
class AppearanceManager;
class ToastCenter;
} // namespace ombrix::app

namespace ombrix::capture {
class ScreenCapturePermission;
} // namespace ombrix::capture

namespace ombrix::platform {
class FileChooser;
struct FileChooserRequest;
} // namespace ombrix::platform

namespace ombrix::library {

class RecordingLibrary;
class RecordingSelectionStore;

class SidebarActionRow;
class SidebarSearchField;
class SidebarTabPicker;
class SidebarPermissionBanner;
class SidebarBottomBar;

// The two lists of the sidebar, in the order of their tabs.
enum class SidebarTab { recordings, projects };

// The main window's left column: the application's name, New Recording and import,
// the search field, the Recordings / Projects tabs over the list area, a banner that
// finishes the screen-recording setup while access is missing, and a bottom bar with
// settings and the light / dark control. It sets no width of its own; the window's
// column gives it 240 to 320 points.
//
// What the window does is asked through signals: the window starts a new recording,
// opens the walkthrough and the settings. The sidebar runs the import itself (the
// open panel, the library's import with a progress toast, the selection of the new
// take). Stores that are null leave their part inert (a sidebar without a recorder is
// never busy, without a permission shows no banner).
class LibrarySidebar final : public QWidget {
    Q_OBJECT
public:
    struct Stores {
        RecordingLibrary *library = nullptr;
        RecordingSelectionStore *selectionStore = nullptr;
        capture::ScreenRecorder *recorder = nullptr;
        capture::ScreenCapturePermission *permission = nullptr;
        app::AppearanceManager *appearance = nullptr;
        // app::ToastCenter::shared() when null.
        app::ToastCenter *toasts = nullptr;
        // The open panel of the import; the standard one when null.
        platform::FileChooser *fileChooser = nullptr;
    };

    explicit LibrarySidebar(Stores stores, QWidget *parent = nullptr);
    ~LibrarySidebar() override;

    const Stores &stores() const { return m_stores; }

    // --- the window's view state -----------------------------------------------
    QString searchText() const;
    void setSearchText(const QString &text);
    bool isSearchFocused() const;
    // True moves the keyboard focus into the field; false takes it out.
    void setSearchFocused(bool focused);
    SidebarTab sidebarTab() const { return m_tab; }
    // Switches the tab (the capsule and the labels follow over 0.18 s).
    void selectSidebarTab(SidebarTab tab);
    bool isImporting() const { return m_importing; }

    // The takes of the library that match the search field, in library order.
    QList<RecordingMeta> filteredRecordings();

    // False while the recorder is starting, recording, stopping or holds a finished
    // take. The window's Record menu item "New Recording..." (which holds Ctrl+R)
    // follows this too.
    bool isNewRecordingEnabled() const;
    // Busy: starting, recording, stopping, finished.
    static bool isRecorderBusy(const capture::ScreenRecorder::State &state);
    // The recorder state the button follows; the recorder's changes arrive here.
    void setRecorderState(const capture::ScreenRecorder::State &state);

    // The area under the tabs that shows the recordings or projects list; the sidebar
    // keeps one widget there, replacing (and deleting) the previous one.
    void setListArea(QWidget *list);
    QWidget *listArea() const { return m_list; }

    // The Ctrl+F action on the window (QKeySequence::Find), which focuses the field.
    QAction *findAction() const { return m_findAction; }

    // Chooses a video with the open panel and imports it: a new take that is then
    // selected. While it runs, a sticky toast "Importing “<file name>”" shows the
    // percentage and offers "Cancel"; a failure is one "Couldn't import video" toast
    // with the reason, the selection left as it was. Nothing happens while an import
    // (or its panel) runs.
    void chooseVideoToImport();
    // The open panel's request.
    static platform::FileChooserRequest importPanelRequest();

Q_SIGNALS:
    // New Recording was pressed (enabled only while the recorder is not busy): the
    // window clears its active recording flow and starts a new recording.
    void newRecordingRequested();
    // "Finish Setup" was pressed; the search field has already given up the focus.
    // The window opens the permissions walkthrough at its screen step.
    void finishSetupRequested();
    // The settings button was pressed.
    void settingsRequested();
    void searchTextChanged(const QString &text);
    void searchFocusedChanged(bool focused);
    void sidebarTabChanged(ombrix::library::SidebarTab tab);
    void importingChanged(bool importing);
    void newRecordingEnabledChanged(bool enabled);
    // An import ended with this take selected.
    void videoImported(const ombrix::library::RecordingMeta &meta);

protected:
    void changeEvent(QEvent *event) override;

private:
    void setImporting(bool importing);
    QCoro::Task<void> runImport();
    void refreshBanner();
    void reloadSearch();

    Stores m_stores;
    SidebarTab m_tab = SidebarTab::recordings;
    bool m_importing = false;
    bool m_choosing = false;
    bool m_newRecordingEnabled = true;
    RecordingSearchIndex m_search;
    QVBoxLayout *m_listHost = nullptr;
    QPointer<QWidget> m_list;
    QLabel *m_name = nullptr;
    SidebarActionRow *m_actions = nullptr;
    SidebarSearchField *m_searchField = nullptr;
    SidebarTabPicker *m_tabs = nullptr;
    SidebarPermissionBanner *m_banner = nullptr;
    SidebarBottomBar *m_bottomBar = nullptr;
    QAction *m_findAction = nullptr;
};

} // namespace ombrix::library
