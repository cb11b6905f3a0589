/*
 * Carries out what the user asks of recordings, projects and screenshots: renaming, deleting,
 * duplicating, filing, sending, and the menus that start these. Where a dialog has to answer
 * first, a begin or request method stores the item in a pending member and opens the dialog; its
 * finished handler then calls the matching save, confirm or cancel method, and cancel clears the
 * member and closes the dialog. One dialog at a time is tracked in m_alert. The work itself goes
 * to the services in m_stores, which are tested before use or replaced by shared defaults, and
 * list state goes to m_state.
 */
#include "library/ui/LibraryBrowser.h"

#include "capture/ScreenshotService.h"
#include "editor/state/EditorState.h"
#include "export/ExportController.h"
#include "foundation/AppEvents.h"
#include "foundation/Clock.h"
#include "foundation/Error.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "library/RecordingTexts.h"
#include "library/ui/LibraryPopovers.h"
#include "library/ui/ScreenshotShelf.h"
#include "platform/DesktopOpener.h"
#include "services/ToastCenter.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace ombrix::library {

namespace {

// A name as a menu item shows it: "&" stands for itself, never for a mnemonic.
QString menuItemText(const QString &name)
{
    // The copy is needed because QString::replace() edits in place. A project named "R&D" becomes
    // "R&&D", which the menu draws as "R&D".
    QString text = name;
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// A window-modal alert with one text field: the title, the field with its
// placeholder and starting text, "Cancel" (Escape) and "Save" (Return, the default).
class TextFieldAlert final : public QDialog {
public:
    TextFieldAlert(const QString &title, const QString &placeholder, const QString &text, QWidget *parent)
        : QDialog(parent)
    {
        // A default name only: showTextFieldAlert() replaces it with the caller's name, which
        // closeAlert() looks for.
        setObjectName(QStringLiteral("library.textFieldAlert"));
        setWindowTitle(title);
        // Window modality blocks the parent window, so without a parent the alert blocks the whole
        // application instead.
        setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
        // The dialog deletes itself once closed, so code that runs later must hold it through a
        // QPointer and not a plain pointer.
        setAttribute(Qt::WA_DeleteOnClose);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(20, 18, 20, 16);
        column->setSpacing(12);
        auto *heading = new QLabel(title, this);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        column->addWidget(heading);
        m_field = new QLineEdit(text, this);
        m_field->setPlaceholderText(placeholder);
        m_field->setMinimumWidth(260);
        // With the whole text selected, the first key typed replaces the old name.
        m_field->selectAll();
        column->addWidget(m_field);
        auto *buttons = new QDialogButtonBox(this);
        QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
        QPushButton *save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
        // Buttons in a QDialog are auto-default unless told otherwise, and a focused one would
        // take Return over from "Save".
        cancel->setAutoDefault(false);
        save->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        column->addWidget(buttons);
    }
    QLineEdit *field() const { return m_field; }

private:
    QLineEdit *m_field = nullptr;
};

// Fills the detail line of an error toast when the failed call left its reason empty, so the toast
// still says something.
QString systemReason(const QString &reason)
{
    return reason.isEmpty() ? QStringLiteral("The file system refused the change.") : reason;
}

} // namespace

LibraryBrowser::LibraryBrowser(Stores stores, QObject *parent)
    : QObject(parent)
    , m_stores(std::move(stores))
{
    // The state is borrowed when the caller supplies one. Otherwise the browser makes and owns its
    // own, so m_state is never null after this block and the methods below use it unchecked.
    m_state = m_stores.state;
    if (!m_state) {
        m_ownState = std::make_unique<LibraryBrowserState>();
        m_state = m_ownState.get();
    }
    // Built last: the shelf takes a reference to the state settled above, and toasts() reads
    // m_stores, which must already have been moved into place.
    m_shelf = std::make_unique<ScreenshotShelf>(*m_state, toasts(), m_stores.screenshotsFolder);
}

LibraryBrowser::~LibraryBrowser()
{
    // The alert is parented to the dialog parent or to nothing, not to the browser, so it would
    // otherwise stay on screen with no one to answer it. Deferred deletion also holds when the
    // browser is destroyed from within one of the alert's own signals.
    if (m_alert)
        m_alert->deleteLater();
}

app::ToastCenter &LibraryBrowser::toasts() const
{
    // Falls back to the shared instance, so callers can post without testing for null.
    return m_stores.toasts ? *m_stores.toasts : app::ToastCenter::shared();
}

Clock &LibraryBrowser::clock() const
{
    return m_stores.clock ? *m_stores.clock : Clock::system();
}

void LibraryBrowser::selectRecording(const RecordingMeta &meta)
{
    if (m_stores.selectionStore)
        m_stores.selectionStore->setSelectedRecording(meta);
}

bool LibraryBrowser::isSelected(const QUuid &id) const
{
    // Without a selection store nothing counts as selected. A true result therefore also proves
    // that the store exists, which saveRecordingRename() relies on when it uses the store
    // unchecked.
    const auto *store = m_stores.selectionStore;
    return store && store->selectedRecording() && store->selectedRecording()->id == id;
}

void LibraryBrowser::setAlert(QDialog *alert)
{
    if (m_alert && m_alert != alert)
        m_alert->close();
    m_alert = alert;
    // open() returns at once and does not wait for an answer. The result arrives later through the
    // finished signal, so callers must connect their handlers before they call setAlert().
    alert->open();
}

void LibraryBrowser::closeAlert(const QString &objectName)
{
    // The name is compared so that ending one request cannot close a dialog that belongs to
    // another. The slot is emptied before close(), because closing a visible dialog emits
    // finished, and the handlers ignore a dialog that is no longer in m_alert; otherwise the
    // cancel method would be entered a second time.
    if (m_alert && m_alert->objectName() == objectName) {
        QDialog *alert = m_alert;
        m_alert = nullptr;
        alert->close();
    }
}

// `edited` runs at each change of the text and `finished` once with the outcome, so the draft
// lives in the browser and not in the dialog. If the user changes nothing, `edited` is not called
// at all: the caller's draft must already equal `text` when the alert opens.
void LibraryBrowser::showTextFieldAlert(const QString &objectName, const QString &title, const QString &placeholder,
    const QString &text, std::function<void(const QString &)> edited, std::function<void(bool saved)> finished)
{
    auto *alert = new TextFieldAlert(title, placeholder, text, m_dialogParent);
    alert->setObjectName(objectName);
    connect(alert->field(), &QLineEdit::textChanged, this, std::move(edited));
    // Lets the handler compare this dialog with m_alert without keeping it alive; it turns null if
    // the dialog is deleted.
    QPointer<TextFieldAlert> guard(alert);
    connect(alert, &QDialog::finished, this, [this, guard, finished = std::move(finished)](int result) {
        // A dialog that closeAlert() has taken out of the slot has had its request ended already,
        // so its result is dropped here.
        if (m_alert == guard)
            finished(result == QDialog::Accepted);
    });
    setAlert(alert);
}

void LibraryBrowser::showDestructiveAlert(const QString &objectName, const QString &title, const QString &message,
    std::function<void(bool confirmed)> finished)
{
    auto *box = new QMessageBox(m_dialogParent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Same rule as in TextFieldAlert: without a parent window there is only the application to
    // block.
    box->setWindowModality(m_dialogParent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    // Titles carry names as the user typed them: shown as text, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    // The label is found by the object name Qt gives it and exists only once setInformativeText()
    // has been called, so this must stay after that call. If no such label is found, the step is
    // skipped.
    if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    remove->setObjectName(QStringLiteral("library.deleteButton"));
    // A destructive choice is never what Return picks.
    box->setDefaultButton(cancel);
    // Escape and the window's close button then count as "Cancel", so only a click on "Delete" can
    // confirm.
    box->setEscapeButton(cancel);
    QPointer<QMessageBox> guard(box);
    connect(box, &QMessageBox::finished, this, [this, guard, remove, finished = std::move(finished)] {
        if (m_alert != guard)
            return;
        // The slot is emptied first, so the closeAlert() call at the end of the confirm and cancel
        // methods finds nothing left to close.
        m_alert = nullptr;
        // For buttons added by text and role the result code does not say which was pressed, so
        // the clicked button itself is compared. Closing the box by other means gives false.
        finished(guard && guard->clickedButton() == remove);
    });
    setAlert(box);
}

// --- rename ----------------------------------------------------------------------------

QString LibraryBrowser::renameStartText(const RecordingMeta &meta)
{
    // A take without a title starts from its creation time as text, so the field is filled with
    // something that identifies it.
    if (meta.sourceTitle)
        return *meta.sourceTitle;
    return abbreviatedDateTimeText(meta.createdAt);
}

void LibraryBrowser::beginRename(const RecordingMeta &meta)
{
    // The draft comes first because the alert is filled from it, and both members are set before
    // the signal so that its receivers read the new values.
    m_renameDraft = renameStartText(meta);
    m_renamingMeta = meta;
    Q_EMIT renamingMetaChanged();
    showRenameAlert();
}

void LibraryBrowser::showRenameAlert()
{
    showTextFieldAlert(
        QStringLiteral("library.renameRecordingAlert"), QStringLiteral("Rename recording"), QStringLiteral("Title"),
        m_renameDraft, [this](const QString &text) { m_renameDraft = text; },
        [this](bool saved) {
            if (saved)
                saveRecordingRename();
            else
                cancelRecordingRename();
        });
}

// Hands the draft to the library and, if the take is the selected one, puts its fresh record into
// the selection store, which would otherwise go on holding the old title. A failure is reported
// with a toast and leaves the selection alone.
void LibraryBrowser::saveRecordingRename()
{
    if (m_renamingMeta && m_stores.library) {
        // A copy, so the id stays usable even if m_renamingMeta is reset while the library does
        // its work.
        const RecordingMeta meta = *m_renamingMeta;
        QString reason;
        if (!m_stores.library->renameRecording(meta, m_renameDraft, &reason)) {
            toasts().post(
                app::ToastCenter::Level::error, QStringLiteral("Couldn't rename recording"), systemReason(reason));
        } else if (isSelected(meta.id)) {
            // The editor gets the record in its new form, or nothing when it went.
            m_stores.selectionStore->setSelectedRecording(m_stores.library->recording(meta.id));
        }
    }
    // Runs after success, after failure and when there was nothing to rename: in each case the
    // request ends and the alert goes.
    cancelRecordingRename();
}

void LibraryBrowser::cancelRecordingRename()
{
    // Makes a repeated call harmless: the signal is sent only when a rename was really pending.
    // The member is reset before the signal, so receivers already see that the rename is over.
    if (!m_renamingMeta)
        return;
    m_renamingMeta.reset();
    Q_EMIT renamingMetaChanged();
    closeAlert(QStringLiteral("library.renameRecordingAlert"));
}

// --- delete ----------------------------------------------------------------------------

void LibraryBrowser::requestDelete(const RecordingMeta &meta)
{
    // Stored before the alert opens, since the confirm step takes the record from here and the
    // alert passes back only yes or no.
    m_pendingDelete = meta;
    Q_EMIT pendingDeleteChanged();
    showDeleteAlert();
}

void LibraryBrowser::showDeleteAlert()
{
    showDestructiveAlert(QStringLiteral("library.deleteRecordingAlert"), QStringLiteral("Delete recording?"),
        QStringLiteral("This recording will be permanently removed."), [this](bool confirmed) {
            if (confirmed)
                confirmDeleteRecording();
            else
                cancelDeleteRecording();
        });
}

// Does nothing unless requestDelete() has stored a record. For a selected take the order is fixed:
// drop the open editor, clear the selection, then delete the files.
void LibraryBrowser::confirmDeleteRecording()
{
    if (!m_pendingDelete)
        return;
    // Copied because cancelDeleteRecording() empties the member, and the calls below may lead to
    // it.
    const RecordingMeta meta = *m_pendingDelete;
    if (isSelected(meta.id)) {
        // The editor closes before its files go, and its pending save is dropped, so
        // nothing is written into the removed folder afterwards.
        if (m_stores.discardOpenEditor)
            m_stores.discardOpenEditor();
        if (m_stores.selectionStore)
            m_stores.selectionStore->clearSelection();
    }
    if (m_stores.library) {
        QString reason;
        if (!m_stores.library->deleteRecording(meta, &reason))
            toasts().post(
                app::ToastCenter::Level::error, QStringLiteral("Couldn't delete recording"), systemReason(reason));
    }
    // Ends the request whether or not the library could delete the take; a failure has been shown
    // as a toast by now.
    cancelDeleteRecording();
}

void LibraryBrowser::cancelDeleteRecording()
{
    // The early return keeps a second call from sending pendingDeleteChanged() again for a request
    // that has already ended.
    if (!m_pendingDelete)
        return;
    m_pendingDelete.reset();
    Q_EMIT pendingDeleteChanged();
    closeAlert(QStringLiteral("library.deleteRecordingAlert"));
}

// --- duplicate -------------------------------------------------------------------------

QCoro::Task<void> LibraryBrowser::duplicateRecording(RecordingMeta meta)
{
    // The record is taken by value because the coroutine outlives the call that started it, and a
    // reference to the caller's record could dangle after the first suspension.
    if (!m_stores.library)
        co_return;
    // Fetched before the wait and held weakly. Nothing after the co_await uses the browser itself,
    // so the browser or the toast center may be gone by the time the copy ends.
    QPointer<app::ToastCenter> toastCenter(&toasts());
    std::optional<QString> failure;
    try {
        auto copying = m_stores.library->duplicateRecording(meta);
        co_await std::move(copying);
    } catch (const Error &error) {
        // The failure is only noted here and posted after the try block. An Error supplies text
        // meant for the user; other standard exceptions have just what(), read as UTF-8.
        failure = error.userMessage();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure && toastCenter)
        toastCenter->post(app::ToastCenter::Level::error, QStringLiteral("Couldn't duplicate recording"), *failure);
}

// --- projects --------------------------------------------------------------------------

void LibraryBrowser::moveRecordingToProject(const QUuid &recordingId, const QUuid &projectId)
{
    if (!m_stores.library)
        return;
    m_stores.library->moveRecording(recordingId, projectId);
    // Opens the target project in the list, so the user can see where the take went.
    m_state->expandProject(projectId);
}

void LibraryBrowser::removeRecordingFromProject(const QUuid &recordingId)
{
    if (m_stores.library)
        m_stores.library->removeFromProjects(recordingId);
}

std::optional<Project> LibraryBrowser::currentProject(const QUuid &recordingId) const
{
    if (!m_stores.library)
        return std::nullopt;
    // Returns a copy of the first project that lists the take, so a take listed in several
    // projects yields the earliest one. No match, or no library, gives an empty result.
    for (const Project &project : m_stores.library->projects()) {
        if (project.recordingIDs.contains(recordingId))
            return project;
    }
    return std::nullopt;
}

void LibraryBrowser::openNewProjectSheet()
{
    // Sent before the sheet is built, so receivers cannot expect to find the dialog yet.
    Q_EMIT newProjectSheetRequested();
    auto *sheet = new QDialog(m_dialogParent);
    sheet->setObjectName(QStringLiteral("library.newProjectSheet"));
    sheet->setWindowTitle(QStringLiteral("New Project"));
    sheet->setWindowModality(m_dialogParent ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFixedWidth(340);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto *title = new QLabel(QStringLiteral("New Project"), sheet);
    QFont bold = title->font();
    bold.setPointSizeF(14);
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    column->addWidget(title);
    auto *field = new QLineEdit(sheet);
    field->setPlaceholderText(QStringLiteral("Project name"));
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(sheet);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *create = buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole);
    cancel->setAutoDefault(false);
    create->setDefault(true);
    // The field starts empty and textChanged has not fired yet, so the button must be switched off
    // by hand. Afterwards it follows the trimmed text: three spaces leave it off, "Demo" turns it
    // on.
    create->setEnabled(false);
    connect(field, &QLineEdit::textChanged, create,
        [create](const QString &text) { create->setEnabled(!text.trimmed().isEmpty()); });
    connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    // Return with a blank name does nothing: the sheet stays.
    connect(buttons, &QDialogButtonBox::accepted, sheet, [this, sheet, field] {
        // The sheet closes only when a project was made. Without a library
        // createProjectFromSheet() returns nothing, and the sheet stays until it is cancelled.
        if (createProjectFromSheet(field->text()))
            sheet->accept();
    });
    column->addWidget(buttons);
    QPointer<QDialog> guard(sheet);
    connect(sheet, &QDialog::finished, this, [this, guard] {
        // Frees the slot only if this sheet still holds it, so a late signal cannot drop a dialog
        // that has taken its place.
        if (m_alert == guard)
            m_alert = nullptr;
    });
    setAlert(sheet);
    field->setFocus();
}

std::optional<Project> LibraryBrowser::createProjectFromSheet(const QString &name)
{
    // The name is trimmed only to test for blankness. What the library receives is the text as
    // typed, outer spaces included.
    if (name.trimmed().isEmpty() || !m_stores.library)
        return std::nullopt;
    const Project project = m_stores.library->createProject(name);
    m_state->expandProject(project.id);
    return project;
}

void LibraryBrowser::beginProjectRename(const Project &project)
{
    // The draft is set before the id, so anything that reacts to the id finds the starting text
    // already there.
    m_state->setProjectRenameDraft(project.name);
    m_state->setRenamingProjectID(project.id);
}

// Renames the project named by the caller, not the one the state marks as being renamed, using the
// draft held in the state.
void LibraryBrowser::commitProjectRename(const QUuid &projectId)
{
    if (m_stores.library)
        m_stores.library->renameProject(projectId, m_state->projectRenameDraft());
    // Clears the rename mark even without a library, so the row cannot stay stuck in editing.
    m_state->setRenamingProjectID(std::nullopt);
}

void LibraryBrowser::requestProjectDelete(const Project &project)
{
    m_pendingDeleteProject = project;
    Q_EMIT pendingDeleteProjectChanged();
    showProjectDeleteAlert();
}

void LibraryBrowser::showProjectDeleteAlert()
{
    // Read from the pending member, so requestProjectDelete() must have stored the project first.
    // A project named "Demos" gives the title: Delete "Demos"?
    const QString name = m_pendingDeleteProject ? m_pendingDeleteProject->name : QString();
    showDestructiveAlert(QStringLiteral("library.deleteProjectAlert"), QStringLiteral("Delete \"%1\"?").arg(name),
        QStringLiteral("Recordings inside will become unfiled. The video files are kept."), [this](bool confirmed) {
            if (confirmed)
                confirmProjectDelete();
            else
                cancelProjectDelete();
        });
}

void LibraryBrowser::confirmProjectDelete()
{
    if (m_pendingDeleteProject && m_stores.library)
        m_stores.library->deleteProject(m_pendingDeleteProject->id);
    // Resets the pending project only after its id has been used above, and ends the request even
    // when there is no library.
    cancelProjectDelete();
}

void LibraryBrowser::cancelProjectDelete()
{
    // Same guard as for recordings: an ended request sends no second signal and closes no dialog.
    if (!m_pendingDeleteProject)
        return;
    m_pendingDeleteProject.reset();
    Q_EMIT pendingDeleteProjectChanged();
    closeAlert(QStringLiteral("library.deleteProjectAlert"));
}

QMenu *LibraryBrowser::projectMenu(const Project &project, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("library.projectMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The project is captured by value, so the item works on the name and id as they were when the
    // menu was built, even if the library's list changes meanwhile. Passing `this` as context cuts
    // the connection if the browser goes first.
    menu->addAction(QStringLiteral("Rename…"), this, [this, project] { beginProjectRename(project); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete Project"), this, [this, project] { requestProjectDelete(project); });
    return menu;
}

// Files the takes whose ids are in the dropped text, one per line, and returns how many lines were
// filed. With a known id, the word "hello" and an id of no take, the result is 1. An id that
// appears on two lines is moved and counted twice.
int LibraryBrowser::handleProjectDrop(const QString &text, const QUuid &projectId)
{
    int filed = 0;
    if (m_stores.library) {
        // A run of line breaks counts as one separator, so Windows line ends and blank lines
        // produce no empty entries.
        const QStringList lines = text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            const QString candidate = line.trimmed();
            // The canonical text form only, in either case.
            static const QRegularExpression canonical(
                QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
            // Tested before parsing because QUuid::fromString() also accepts other spellings, such
            // as an id in braces, which are not wanted here.
            if (!canonical.match(candidate).hasMatch())
                continue;
            const QUuid id = QUuid::fromString(candidate);
            // An id of no take would be a ghost in "projects.json".
            if (!m_stores.library->recording(id))
                continue;
            m_stores.library->moveRecording(id, projectId);
            ++filed;
        }
        // A drop that filed nothing leaves the project as it was, open or closed.
        if (filed > 0)
            m_state->expandProject(projectId);
    }
    // Done on every path, also without a library or a usable id, so the drop mark does not outlast
    // the drop.
    m_state->setDropTargetProjectID(std::nullopt);
    return filed;
}

QCoro::Task<void> LibraryBrowser::sendViaEmail(RecordingMeta meta)
{
    if (!m_stores.editorStateForExport)
        co_return;
    // Nothing of a damaged take is exported or sent.
    if (m_stores.library && m_stores.library->refuseDamagedTake(meta.id, &toasts()))
        co_return;
    // Held weakly because the exporter may be destroyed while the editor state is being prepared.
    // As in duplicateRecording(), the record is a by-value parameter and the browser is not used
    // after the wait.
    QPointer<exporting::ExportController> exporter(m_stores.exporter);
    auto preparing = m_stores.editorStateForExport(meta);
    agent::AgentExport::PreparedState prepared = co_await std::move(preparing);
    // Stops without a message when no state could be prepared or the exporter is missing or gone.
    if (!prepared || !exporter)
        co_return;
    // The take is frozen into the render's input here: the state may go afterwards.
    exporter->postToSocial(
        *prepared.state, std::nullopt, exporting::SocialPlatform::messages, exporting::ExportSettings {});
}

// --- screenshots -----------------------------------------------------------------------

void LibraryBrowser::beginScreenshotRename(const QString &path)
{
    // Only the last extension is left out of the draft: "shot.v2.png" starts as "shot.v2".
    // renameScreenshot() puts the extension back.
    m_screenshotRenameDraft = QFileInfo(path).completeBaseName();
    m_renamingScreenshot = path;
    Q_EMIT renamingScreenshotPathChanged();
    showScreenshotRenameAlert();
}

void LibraryBrowser::showScreenshotRenameAlert()
{
    showTextFieldAlert(
        QStringLiteral("library.renameScreenshotAlert"), QStringLiteral("Rename screenshot"), QStringLiteral("Name"),
        m_screenshotRenameDraft, [this](const QString &text) { m_screenshotRenameDraft = text; },
        [this](bool saved) {
            if (saved)
                saveScreenshotRename();
            else
                cancelScreenshotRename();
        });
}

void LibraryBrowser::saveScreenshotRename()
{
    // Path and draft are copied first because cancelScreenshotRename() resets the pending path.
    // Ending the request before the rename means the alert is already gone when a warning toast
    // appears.
    if (const std::optional<QString> path = m_renamingScreenshot) {
        const QString draft = m_screenshotRenameDraft;
        cancelScreenshotRename();
        renameScreenshot(*path, draft);
        return;
    }
    cancelScreenshotRename();
}

void LibraryBrowser::cancelScreenshotRename()
{
    if (!m_renamingScreenshot)
        return;
    m_renamingScreenshot.reset();
    Q_EMIT renamingScreenshotPathChanged();
    closeAlert(QStringLiteral("library.renameScreenshotAlert"));
}

// Turns a draft into a name that stays in the folder and in the list. The draft " ..a/b:c " is
// trimmed to "..a/b:c", becomes "..a-b-c" and ends as "a-b-c". A draft of dots alone comes out
// empty, which renameScreenshot() treats as no change.
QString LibraryBrowser::cleanScreenshotName(const QString &draft)
{
    QString name = draft.trimmed();
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    // A leading dot would hide the file from the list (and from file managers).
    qsizetype dots = 0;
    while (dots < name.size() && name.at(dots) == QLatin1Char('.'))
        ++dots;
    return name.mid(dots);
}

// Returns the new path, or nothing when no file was renamed. An empty or unchanged name ends
// quietly; a taken name or a failed rename is explained with a toast.
std::optional<QString> LibraryBrowser::renameScreenshot(const QString &path, const QString &draft)
{
    const QFileInfo file(path);
    const QString extension = file.suffix();
    const QString name = cleanScreenshotName(draft);
    if (name.isEmpty() || name == file.completeBaseName())
        return std::nullopt;
    // The old extension is always added back, so the draft sets only the part before it: "demo"
    // for "shot.png" gives "demo.png".
    const QString fileName = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
    // cleanScreenshotName() has replaced every slash, so the target cannot leave the file's own
    // folder.
    const QString target = file.path() + QLatin1Char('/') + fileName;
    const auto nameInUse = [&] {
        toasts().post(app::ToastCenter::Level::warning, QStringLiteral("Name already in use"),
            QStringLiteral("A screenshot named \"%1\" already exists.").arg(fileName));
    };
    // exists() follows links and is false for a link whose target is missing, so the link itself
    // is tested too; its name is taken all the same.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        nameInUse();
        return std::nullopt;
    }
    // QFile::rename never replaces an existing file, so a name taken meanwhile is
    // refused rather than overwritten.
    QFile moving(path);
    if (!moving.rename(target)) {
        // Looks again to choose the message: if the target exists by now, the name was taken after
        // the first check; otherwise the system's reason is shown.
        if (QFileInfo::exists(target))
            nameInUse();
        else
            toasts().post(
                app::ToastCenter::Level::error, QStringLiteral("Rename failed"), systemReason(moving.errorString()));
        return std::nullopt;
    }
    // The entry is replaced in place, so the screenshot keeps its position. A path that is not in
    // the list changes nothing here.
    QStringList paths = m_state->screenshotPaths();
    if (const qsizetype at = paths.indexOf(path); at >= 0) {
        paths[at] = target;
        m_state->setScreenshotPaths(paths);
    }
    // Posted last, when the file and the list both carry the new name, so receivers that reload
    // find them in agreement.
    AppEvents::shared().post(capture::ScreenshotService::kScreenshotsDidChangeNotification);
    return target;
}

void LibraryBrowser::openScreenshotCropper(const QString &path)
{
    if (m_stores.openScreenshotCropper)
        m_stores.openScreenshotCropper(path);
}

QMenu *LibraryBrowser::screenshotMenu(const QString &path, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("library.screenshotMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Open Cropper"), this, [this, path] { openScreenshotCropper(path); });
    menu->addAction(QStringLiteral("Rename…"), this, [this, path] { beginScreenshotRename(path); });
    menu->addAction(QStringLiteral("Show in File Manager"), this, [this, path] {
        platform::DesktopOpener &opener = m_stores.opener ? *m_stores.opener : platform::DesktopOpener::system();
        opener.revealFile(path);
    });
    menu->addSeparator();
    // Goes straight to the shelf, without the confirmation alert that recordings and projects get
    // from this class.
    menu->addAction(QStringLiteral("Delete"), this, [this, path] { m_shelf->deleteScreenshot(path); });
    return menu;
}

// --- the menu --------------------------------------------------------------------------

QMenu *LibraryBrowser::recordingContextMenu(const RecordingMeta &meta, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("library.recordingMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<LibraryBrowser> self(this);
    // The items capture the record by value, so they act on it as it was when the menu was built,
    // and the caller's object need not outlive this call.
    menu->addAction(QStringLiteral("Rename…"), this, [this, meta] { beginRename(meta); });
    menu->addSeparator();
    // The returned task is dropped on purpose: a QCoro task starts running when called and goes on
    // without being awaited, and duplicateRecording() reports its own failures.
    menu->addAction(QStringLiteral("Duplicate"), this, [this, meta] { duplicateRecording(meta); });

    QMenu *move = menu->addMenu(QStringLiteral("Move to Project"));
    move->addAction(QStringLiteral("New Project…"), this, &LibraryBrowser::openNewProjectSheet);
    // The submenu shows the projects as they are now; it is not updated while the menu is open.
    const QList<Project> projects = m_stores.library ? m_stores.library->projects() : QList<Project>();
    if (!projects.isEmpty()) {
        move->addSeparator();
        for (const Project &project : projects) {
            QAction *item = move->addAction(menuItemText(project.name));
            item->setIconVisibleInMenu(false);
            // Both ids are copied into the handler because `project` refers to an element of a
            // local list that is gone before the item can be chosen.
            connect(item, &QAction::triggered, this,
                [this, id = meta.id, projectId = project.id] { moveRecordingToProject(id, projectId); });
        }
    }
    // Offered only for a take that is in some project, since otherwise there is nothing to remove
    // it from.
    if (currentProject(meta.id)) {
        move->addSeparator();
        move->addAction(
            QStringLiteral("Remove from Project"), this, [this, id = meta.id] { removeRecordingFromProject(id); });
    }

    menu->addSeparator();
    buildShareMenu(*menu->addMenu(QStringLiteral("Share")), *this, meta);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete…"), this, [this, meta] { requestDelete(meta); });
    return menu;
}

} // namespace ombrix::library
