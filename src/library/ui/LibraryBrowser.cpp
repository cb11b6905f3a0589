#include "library/ui/LibraryBrowser.h"

#include "capture/ScreenshotService.h"
#include "foundation/AppEvents.h"
#include "foundation/Clock.h"
#include "foundation/Error.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "library/RecordingTexts.h"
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
#include <QVBoxLayout>

namespace ombrix::library {

namespace {

// A window-modal alert with one text field: the title, the field with its
// placeholder and starting text, "Cancel" (Escape) and "Save" (Return, the default).
class TextFieldAlert final : public QDialog {
public:
    TextFieldAlert(const QString &title, const QString &placeholder, const QString &text, QWidget *parent)
        : QDialog(parent)
    {
        setObjectName(QStringLiteral("library.textFieldAlert"));
        setWindowTitle(title);
        setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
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
        m_field->selectAll();
        column->addWidget(m_field);
        auto *buttons = new QDialogButtonBox(this);
        QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
        QPushButton *save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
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

QString systemReason(const QString &reason)
{
    return reason.isEmpty() ? QStringLiteral("The file system refused the change.") : reason;
}

} // namespace

LibraryBrowser::LibraryBrowser(Stores stores, QObject *parent)
    : QObject(parent)
    , m_stores(std::move(stores))
{
}

LibraryBrowser::~LibraryBrowser()
{
    if (m_alert)
        m_alert->deleteLater();
}

app::ToastCenter &LibraryBrowser::toasts() const
{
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
    const auto *store = m_stores.selectionStore;
    return store && store->selectedRecording() && store->selectedRecording()->id == id;
}

void LibraryBrowser::setAlert(QDialog *alert)
{
    if (m_alert && m_alert != alert)
        m_alert->close();
    m_alert = alert;
    alert->open();
}

// --- rename ----------------------------------------------------------------------------

QString LibraryBrowser::renameStartText(const RecordingMeta &meta)
{
    if (meta.sourceTitle)
        return *meta.sourceTitle;
    return abbreviatedDateTimeText(meta.createdAt);
}

void LibraryBrowser::beginRename(const RecordingMeta &meta)
{
    m_renameDraft = renameStartText(meta);
    m_renamingMeta = meta;
    Q_EMIT renamingMetaChanged();
    showRenameAlert();
}

void LibraryBrowser::showRenameAlert()
{
    auto *alert = new TextFieldAlert(
        QStringLiteral("Rename recording"), QStringLiteral("Title"), m_renameDraft, m_dialogParent);
    alert->setObjectName(QStringLiteral("library.renameRecordingAlert"));
    connect(alert->field(), &QLineEdit::textChanged, this, [this](const QString &text) { m_renameDraft = text; });
    QPointer<TextFieldAlert> guard(alert);
    connect(alert, &QDialog::finished, this, [this, guard](int result) {
        if (m_alert != guard)
            return;
        if (result == QDialog::Accepted)
            saveRecordingRename();
        else
            cancelRecordingRename();
    });
    setAlert(alert);
}

void LibraryBrowser::saveRecordingRename()
{
    if (m_renamingMeta && m_stores.library) {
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
    cancelRecordingRename();
}

void LibraryBrowser::cancelRecordingRename()
{
    if (!m_renamingMeta)
        return;
    m_renamingMeta.reset();
    Q_EMIT renamingMetaChanged();
    if (m_alert && m_alert->objectName() == QLatin1String("library.renameRecordingAlert")) {
        QDialog *alert = m_alert;
        m_alert = nullptr;
        alert->close();
    }
}

// --- delete ----------------------------------------------------------------------------

void LibraryBrowser::requestDelete(const RecordingMeta &meta)
{
    m_pendingDelete = meta;
    Q_EMIT pendingDeleteChanged();
    showDeleteAlert();
}

void LibraryBrowser::showDeleteAlert()
{
    auto *box = new QMessageBox(m_dialogParent);
    box->setObjectName(QStringLiteral("library.deleteRecordingAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(m_dialogParent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Delete recording?"));
    box->setText(QStringLiteral("Delete recording?"));
    box->setInformativeText(QStringLiteral("This recording will be permanently removed."));
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    remove->setObjectName(QStringLiteral("library.deleteButton"));
    // A destructive choice is never what Return picks.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QPointer<QMessageBox> guard(box);
    connect(box, &QMessageBox::finished, this, [this, guard, remove] {
        if (m_alert != guard)
            return;
        m_alert = nullptr;
        if (guard && guard->clickedButton() == remove)
            confirmDeleteRecording();
        else
            cancelDeleteRecording();
    });
    setAlert(box);
}

void LibraryBrowser::confirmDeleteRecording()
{
    if (!m_pendingDelete)
        return;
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
    cancelDeleteRecording();
}

void LibraryBrowser::cancelDeleteRecording()
{
    if (!m_pendingDelete)
        return;
    m_pendingDelete.reset();
    Q_EMIT pendingDeleteChanged();
    if (m_alert && m_alert->objectName() == QLatin1String("library.deleteRecordingAlert")) {
        QDialog *alert = m_alert;
        m_alert = nullptr;
        alert->close();
    }
}

// --- duplicate -------------------------------------------------------------------------

QCoro::Task<void> LibraryBrowser::duplicateRecording(RecordingMeta meta)
{
    if (!m_stores.library)
        co_return;
    QPointer<app::ToastCenter> toastCenter(&toasts());
    std::optional<QString> failure;
    try {
        auto copying = m_stores.library->duplicateRecording(meta);
        co_await std::move(copying);
    } catch (const Error &error) {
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
    m_state.expandProject(projectId);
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
    for (const Project &project : m_stores.library->projects()) {
        if (project.recordingIDs.contains(recordingId))
            return project;
    }
    return std::nullopt;
}

void LibraryBrowser::openNewProjectSheet()
{
    Q_EMIT newProjectSheetRequested();
}

// --- screenshots -----------------------------------------------------------------------

void LibraryBrowser::beginScreenshotRename(const QString &path)
{
    m_screenshotRenameDraft = QFileInfo(path).completeBaseName();
    m_renamingScreenshot = path;
    Q_EMIT renamingScreenshotPathChanged();
    showScreenshotRenameAlert();
}

void LibraryBrowser::showScreenshotRenameAlert()
{
    auto *alert = new TextFieldAlert(
        QStringLiteral("Rename screenshot"), QStringLiteral("Name"), m_screenshotRenameDraft, m_dialogParent);
    alert->setObjectName(QStringLiteral("library.renameScreenshotAlert"));
    connect(
        alert->field(), &QLineEdit::textChanged, this, [this](const QString &text) { m_screenshotRenameDraft = text; });
    QPointer<TextFieldAlert> guard(alert);
    connect(alert, &QDialog::finished, this, [this, guard](int result) {
        if (m_alert != guard)
            return;
        if (result == QDialog::Accepted)
            saveScreenshotRename();
        else
            cancelScreenshotRename();
    });
    setAlert(alert);
}

void LibraryBrowser::saveScreenshotRename()
{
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
    if (m_alert && m_alert->objectName() == QLatin1String("library.renameScreenshotAlert")) {
        QDialog *alert = m_alert;
        m_alert = nullptr;
        alert->close();
    }
}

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

std::optional<QString> LibraryBrowser::renameScreenshot(const QString &path, const QString &draft)
{
    const QFileInfo file(path);
    const QString extension = file.suffix();
    const QString name = cleanScreenshotName(draft);
    if (name.isEmpty() || name == file.completeBaseName())
        return std::nullopt;
    const QString fileName = extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
    const QString target = file.path() + QLatin1Char('/') + fileName;
    const auto nameInUse = [&] {
        toasts().post(app::ToastCenter::Level::warning, QStringLiteral("Name already in use"),
            QStringLiteral("A screenshot named \"%1\" already exists.").arg(fileName));
    };
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        nameInUse();
        return std::nullopt;
    }
    // QFile::rename never replaces an existing file, so a name taken meanwhile is
    // refused rather than overwritten.
    QFile moving(path);
    if (!moving.rename(target)) {
        if (QFileInfo::exists(target))
            nameInUse();
        else
            toasts().post(
                app::ToastCenter::Level::error, QStringLiteral("Rename failed"), systemReason(moving.errorString()));
        return std::nullopt;
    }
    QStringList paths = m_state.screenshotPaths();
    if (const qsizetype at = paths.indexOf(path); at >= 0) {
        paths[at] = target;
        m_state.setScreenshotPaths(paths);
    }
    AppEvents::shared().post(capture::ScreenshotService::kScreenshotsDidChangeNotification);
    return target;
}

// --- the menu --------------------------------------------------------------------------

QMenu *LibraryBrowser::recordingContextMenu(const RecordingMeta &meta, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("library.recordingMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<LibraryBrowser> self(this);
    menu->addAction(QStringLiteral("Rename…"), this, [this, meta] { beginRename(meta); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Duplicate"), this, [this, meta] { duplicateRecording(meta); });

    QMenu *move = menu->addMenu(QStringLiteral("Move to Project"));
    move->addAction(QStringLiteral("New Project…"), this, &LibraryBrowser::openNewProjectSheet);
    const QList<Project> projects = m_stores.library ? m_stores.library->projects() : QList<Project>();
    if (!projects.isEmpty()) {
        move->addSeparator();
        for (const Project &project : projects) {
            QAction *item = move->addAction(project.name);
            item->setIconVisibleInMenu(false);
            connect(item, &QAction::triggered, this,
                [this, id = meta.id, projectId = project.id] { moveRecordingToProject(id, projectId); });
        }
    }
    if (currentProject(meta.id)) {
        move->addSeparator();
        move->addAction(
            QStringLiteral("Remove from Project"), this, [this, id = meta.id] { removeRecordingFromProject(id); });
    }

    menu->addSeparator();
    QMenu *share = menu->addMenu(QStringLiteral("Share"));
    if (m_shareMenuBuilder)
        m_shareMenuBuilder(*share, meta);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete…"), this, [this, meta] { requestDelete(meta); });
    return menu;
}

} // namespace ombrix::library
