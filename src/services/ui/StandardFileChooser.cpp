/*
 * Turns a file request into a QFileDialog and waits for the answer in a coroutine, so the event
 * loop keeps running meanwhile. The result is one path, or nothing if the dialog is cancelled or
 * destroyed.
 */
#include "services/ui/StandardFileChooser.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QPointer>

namespace ombrix::app {

// The request is taken by value, so it lives in the coroutine's frame across the wait.
QCoro::Task<std::optional<QString>> StandardFileChooser::choose(platform::FileChooserRequest request)
{
    using Mode = platform::FileChooserRequest::Mode;
    auto *window = qobject_cast<QWidget *>(request.window.data());
    // The parent window may delete the dialog during the wait; the QPointer then becomes null.
    QPointer<QFileDialog> dialog = new QFileDialog(window ? window->window() : nullptr, request.title);
    // The dialog has to outlive its closing, because the selection is read afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    const bool save = request.mode == Mode::save;
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    if (!request.prompt.isEmpty())
        dialog->setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.message.isEmpty() && request.title.isEmpty())
        dialog->setWindowTitle(request.message);
    // MIME types take precedence over name filters. Types may share patterns, so repeated ones are
    // dropped.
    if (!request.mimeTypes.isEmpty()) {
        // One filter for all the types, and one for every file.
        QStringList globs;
        const QMimeDatabase types;
        for (const QString &name : std::as_const(request.mimeTypes))
            for (const QString &glob : types.mimeTypeForName(name).globPatterns())
                if (!globs.contains(glob))
                    globs.append(glob);
        dialog->setNameFilters({ QStringLiteral("%1 (%2)").arg(request.typesLabel, globs.join(QLatin1Char(' '))),
            QStringLiteral("All files (*)") });
    } else if (!request.nameFilters.isEmpty())
        dialog->setNameFilters(request.nameFilters);
    if (!request.directory.isEmpty() && QDir(request.directory).exists())
        dialog->setDirectory(request.directory);
    if (save) {
        if (!request.suggestedName.isEmpty())
            dialog->selectFile(request.suggestedName);
        if (!request.defaultSuffix.isEmpty())
            dialog->setDefaultSuffix(request.defaultSuffix);
    }
    // open() returns at once; the modality set above blocks input to the window, or to the whole
    // application when there is none.
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    // The selection is copied first, and deletion is left to the event loop because the dialog's
    // own signal may have resumed this code.
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files.first();
}

platform::FileChooser &StandardFileChooser::shared()
{
    static StandardFileChooser chooser;
    return chooser;
}

} // namespace ombrix::app
