/*
 * Binds the task tray's row actions to the export controller, the clipboard and the desktop
 * opener. Cancel, dismiss and copy find the controller through the screen at the moment they run,
 * while reveal uses the opener alone.
 */
#include "editor/screen/TaskTrayPopover.h"

#include "editor/screen/EditorScreenState.h"
#include "export/ExportController.h"
#include "export/ExportEntry.h"
#include "export/FileClipboard.h"
#include "platform/DesktopOpener.h"

#include <QPointer>

namespace ombrix::editor {

TaskTrayCallbacks taskTrayCallbacks(EditorScreenState &screen, platform::DesktopOpener &opener)
{
    // The callbacks may be kept longer than the screen; the QPointer turns null when the screen is
    // destroyed.
    const QPointer<EditorScreenState> guarded = &screen;
    // Looked up on each call instead of once, so a null or replaced exporter is noticed.
    const auto exporter
        = [guarded]() -> exporting::ExportController * { return guarded ? guarded->exporter() : nullptr; };
    TaskTrayCallbacks callbacks;
    callbacks.onCancel = [exporter](const QUuid &id) {
        if (exporting::ExportController *controller = exporter())
            controller->cancelTask(id);
    };
    callbacks.onDismiss = [exporter](const QUuid &id) {
        if (exporting::ExportController *controller = exporter())
            controller->dismissTask(id);
    };
    callbacks.onCopy = [exporter](const QUrl &link) {
        if (exporting::ExportController *controller = exporter())
            controller->services()->clipboard->putText(link.toString());
    };
    // The opener is captured by reference and must outlive the callbacks. A URL that is not a
    // local file is ignored, as it has no path to reveal.
    callbacks.onReveal = [&opener](const QUrl &file) {
        if (file.isLocalFile())
            opener.revealFile(file.toLocalFile());
    };
    return callbacks;
}

} // namespace ombrix::editor
