#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace ombrix::platform {

// What a file panel asks for.
struct FileChooserRequest {
    enum class Mode { open, save };
    Mode mode = Mode::open;
    // The window the panel is modal to (a widget); none: modal to the application.
    QPointer<QObject> window;
    QString title;
    // The accept button's text ("Import", "Export").
    QString prompt;
    // A line over the files ("Choose a video").
    QString message;
    // Open: MIME types the panel lists ("video/mp4"); empty lists every file.
    QStringList mimeTypes;
    // The name of that filter ("Videos"); the panel adds one for every file.
    QString typesLabel = QStringLiteral("Supported files");
    // Name filters ("MPEG-4 video (*.mp4)"), used when no MIME types are given.
    QStringList nameFilters;
    // The folder shown first; a folder that is gone counts as none.
    QString directory;
    // Save: the proposed file name, and the suffix ("mp4") given to a name typed
    // without one. The panel confirms before it overwrites.
    QString suggestedName;
    QString defaultSuffix;
};

// The desktop's file panel, one file at a time. The panel is window-modal and is
// awaited without a nested event loop. GUI thread only.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen file's path; none when the panel was cancelled.
    virtual QCoro::Task<std::optional<QString>> choose(FileChooserRequest request) = 0;
};

} // namespace ombrix::platform
