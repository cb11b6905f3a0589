#pragma once

#include <QUrl>
#include <QUuid>

#include <functional>

namespace ombrix::platform {
class DesktopOpener;
}

namespace ombrix::editor {

class EditorScreenState;

// What the tasks tray in the bar's popover does with a row: cancel or dismiss the task
// on the editor's export controller, copy a share link (the clipboard then holds the
// link's text alone) and reveal a file in the file manager.
struct TaskTrayCallbacks {
    std::function<void(const QUuid &)> onCancel;
    std::function<void(const QUuid &)> onDismiss;
    std::function<void(const QUrl &)> onCopy;
    std::function<void(const QUrl &)> onReveal;
};
// The callbacks for the screen's exporter; none acts once the screen or exporter is gone.
TaskTrayCallbacks taskTrayCallbacks(EditorScreenState &screen, platform::DesktopOpener &opener);

} // namespace ombrix::editor
