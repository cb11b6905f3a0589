#pragma once

#include "agent/AgentExport.h"
#include "library/Project.h"
#include "library/RecordingMeta.h"
#include "library/ui/LibraryBrowserState.h"

#include <QCoroTask>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QMenu;
class QMessageBox;
class QWidget;

namespace ombrix {
class Clock;
}

namespace ombrix::app {
class ToastCenter;
}

namespace ombrix::exporting {
class ExportController;
}

namespace ombrix::platform {
class DesktopOpener;
}

namespace ombrix::library {

class RecordingLibrary;
class ScreenshotShelf;
class RecordingSelectionStore;

// What the library browser does to takes and screenshot files, and the window-modal
// alerts that ask first: "Rename recording", "Delete recording?" and "Rename
// screenshot". The list's menus, buttons and drops call it; the main window calls it
// too (its Record menu, the agent automation). Alerts open without blocking (the
// dialogs are window-modal over dialogParent()); the pending take is held here until
// the alert closes. Failures the user must know about become toasts:
// "Couldn't rename recording", "Couldn't delete recording", "Couldn't duplicate
// recording", "Name already in use", "Rename failed". GUI thread only.
class LibraryBrowser final : public QObject {
    Q_OBJECT
public:
    struct Stores {
        RecordingLibrary *library = nullptr;
        RecordingSelectionStore *selectionStore = nullptr;
        // app::ToastCenter::shared() when null.
        app::ToastCenter *toasts = nullptr;
        // The age texts' "now"; Clock::system() when null.
        Clock *clock = nullptr;
        // Closes the editor of the selected take without writing its pending save: the
        // take's folder is about to go. Without it the selection is cleared alone.
        std::function<void()> discardOpenEditor;
        // The library's own exporter (not the editor's) and the editor state a send
        // renders: the open editor's for the take it shows (unsaved edits included),
        // else one opened from the take's folder. Without them a send does nothing.
        exporting::ExportController *exporter = nullptr;
        std::function<QCoro::Task<agent::AgentExport::PreparedState>(RecordingMeta)> editorStateForExport;
        // Opens a screenshot in the cropper.
        std::function<void(const QString &path)> openScreenshotCropper;
        // Shows a file in the file manager; DesktopOpener::system() when null.
        platform::DesktopOpener *opener = nullptr;
        // The Screenshots folder; ScreenshotShelf::screenshotsFolder() when empty.
        QString screenshotsFolder;
        // The per-window fields the browser reads and writes, owned by the window (which
        // outlives the browser); the browser keeps its own when null.
        LibraryBrowserState *state = nullptr;
    };

    explicit LibraryBrowser(Stores stores, QObject *parent = nullptr);
    ~LibraryBrowser() override;

    const Stores &stores() const { return m_stores; }
    LibraryBrowserState &state() { return *m_state; }
    const LibraryBrowserState &state() const { return *m_state; }
    app::ToastCenter &toasts() const;
    Clock &clock() const;

    // The window the alerts are modal to (none: application-modal).
    QWidget *dialogParent() const { return m_dialogParent; }
    void setDialogParent(QWidget *window) { m_dialogParent = window; }

    // --- takes ---------------------------------------------------------------------------
    // Selecting is opening: the window shows the editor for the selected take.
    void selectRecording(const RecordingMeta &meta);
    bool isSelected(const QUuid &id) const;

    // "Rename…": the field starts with the title as stored (an empty title stays
    // empty), or with the creation time when there is none.
    void beginRename(const RecordingMeta &meta);
    static QString renameStartText(const RecordingMeta &meta);
    const std::optional<RecordingMeta> &renamingMeta() const { return m_renamingMeta; }
    QString renameDraft() const { return m_renameDraft; }
    void setRenameDraft(const QString &draft) { m_renameDraft = draft; }
    // Save: the library stores the trimmed draft (blank removes the title); a
    // selected take is selected again in its new form. A failure is an error toast
    // with the system's reason. The alert closes either way.
    void saveRecordingRename();
    void cancelRecordingRename();

    // "Delete…": nothing is removed until the alert is confirmed.
    void requestDelete(const RecordingMeta &meta);
    const std::optional<RecordingMeta> &pendingDelete() const { return m_pendingDelete; }
    // Delete: an open editor of the take closes first, without saving into the folder
    // that goes; the library removes the folder and the take from every project.
    void confirmDeleteRecording();
    void cancelDeleteRecording();

    // "Duplicate": a copy with " copy" added to its title, in no project; the
    // selection stays. A failure is an error toast with the reason.
    QCoro::Task<void> duplicateRecording(RecordingMeta meta);

    // --- projects from the menu and the move popover ---------------------------------------
    // The take leaves every project and joins this one, which opens.
    void moveRecordingToProject(const QUuid &recordingId, const QUuid &projectId);
    void removeRecordingFromProject(const QUuid &recordingId);
    // The first project, in library order, holding the take.
    std::optional<Project> currentProject(const QUuid &recordingId) const;
    // "New Project…": the window-modal sheet opens with an empty name ("Create" stays
    // disabled while the name is blank).
    void openNewProjectSheet();
    // Creates the project from the sheet's trimmed name (nothing for a blank one),
    // shows it open and closes the sheet.
    std::optional<Project> createProjectFromSheet(const QString &name);

    // A project's header: "Rename…" shows the rename field on its row, Return in it
    // stores the trimmed name (a blank one changes nothing) and ends the rename.
    void beginProjectRename(const Project &project);
    void commitProjectRename(const QUuid &projectId);
    // "Delete Project": asks "Delete "<name>"?" first; the takes stay, unfiled.
    void requestProjectDelete(const Project &project);
    const std::optional<Project> &pendingDeleteProject() const { return m_pendingDeleteProject; }
    void confirmProjectDelete();
    void cancelProjectDelete();
    QMenu *projectMenu(const Project &project, QWidget *parent);

    // A drop of text on a project's header: each line that is a take's id (the
    // canonical 36-character form, either case) files that take there, in order, and
    // opens the project; ids of no take and other text are ignored. The highlight
    // goes either way. Returns how many takes were filed.
    int handleProjectDrop(const QString &text, const QUuid &projectId);

    // --- sending ---------------------------------------------------------------------------
    // Renders the take on the library's exporter with the automatic settings and hands
    // the video to the desktop's mail composer. A take whose video is missing is
    // reported ("Recording missing") and nothing is queued.
    QCoro::Task<void> sendViaEmail(RecordingMeta meta);

    // --- screenshots ---------------------------------------------------------------------
    // "Rename…" of a screenshot: the field starts with the file name without its
    // extension.
    void beginScreenshotRename(const QString &path);
    std::optional<QString> renamingScreenshotPath() const { return m_renamingScreenshot; }
    QString screenshotRenameDraft() const { return m_screenshotRenameDraft; }
    void setScreenshotRenameDraft(const QString &draft) { m_screenshotRenameDraft = draft; }
    // Save: renameScreenshot() with the file and the draft as typed; closes the alert.
    void saveScreenshotRename();
    void cancelScreenshotRename();
    // The new name is the draft trimmed, with "/" and ":" turned into "-" and leading
    // dots dropped, plus the old extension. Blank or unchanged does nothing; a name
    // in use warns; a failed move is "Rename failed" with the reason. The move never
    // replaces a file, so two renames racing for one name cannot lose either. On
    // success the list holds the new path in the old one's place, and
    // screenshotsDidChange is posted. Returns the new path when it moved.
    std::optional<QString> renameScreenshot(const QString &path, const QString &draft);
    // The cleaned name of renameScreenshot(), before the extension is added.
    static QString cleanScreenshotName(const QString &draft);
    // The screenshot files and their refreshes.
    ScreenshotShelf &screenshots() const { return *m_shelf; }
    void openScreenshotCropper(const QString &path);
    // "Open Cropper", "Rename…", "Show in File Manager", "Delete".
    QMenu *screenshotMenu(const QString &path, QWidget *parent);

    // --- the context menu ------------------------------------------------------------------
    // The row's menu, built when it opens: Rename…, Duplicate, Move to Project, Share,
    // Delete….
    QMenu *recordingContextMenu(const RecordingMeta &meta, QWidget *parent);
    // The alert shown now, for tests and screenshots.
    QDialog *openAlert() const { return m_alert; }

Q_SIGNALS:
    // The new-project sheet is to open with an empty name.
    void newProjectSheetRequested();
    void renamingMetaChanged();
    void pendingDeleteChanged();
    void renamingScreenshotPathChanged();
    void pendingDeleteProjectChanged();

private:
    void showRenameAlert();
    void showDeleteAlert();
    void showScreenshotRenameAlert();
    void showProjectDeleteAlert();
    void setAlert(QDialog *alert);
    // Closes the alert shown now when it is this one.
    void closeAlert(const QString &objectName);
    // The window-modal alerts: one with a text field ("Save" / "Cancel"), and one that
    // confirms a deletion ("Delete" destructive, "Cancel" the default and Escape).
    // `finished` hears once how it closed, unless another alert replaced it.
    void showTextFieldAlert(const QString &objectName, const QString &title, const QString &placeholder,
        const QString &text, std::function<void(const QString &)> edited, std::function<void(bool saved)> finished);
    void showDestructiveAlert(const QString &objectName, const QString &title, const QString &message,
        std::function<void(bool confirmed)> finished);

    Stores m_stores;
    std::unique_ptr<LibraryBrowserState> m_ownState;
    LibraryBrowserState *m_state = nullptr;
    QPointer<QWidget> m_dialogParent;
    QPointer<QDialog> m_alert;
    std::optional<RecordingMeta> m_renamingMeta;
    QString m_renameDraft;
    std::optional<RecordingMeta> m_pendingDelete;
    std::optional<QString> m_renamingScreenshot;
    QString m_screenshotRenameDraft;
    std::optional<Project> m_pendingDeleteProject;
    std::unique_ptr<ScreenshotShelf> m_shelf;
};

} // namespace ombrix::library
