#pragma once

#include <QString>
#include <QUrl>

#include <memory>

namespace ombrix::exporting {

// Where a finished export or share is put for pasting: a file as a URL, or a share link
// as plain text, the clipboard's only content. Called on the GUI thread.
class FileClipboard {
public:
    virtual ~FileClipboard() = default;
    virtual void putFile(const QUrl &file) = 0;
    // Clears the clipboard, then puts `text` on it as plain text.
    virtual void putText(const QString &text) = 0;

    // The desktop clipboard.
    static std::shared_ptr<FileClipboard> system();
};

} // namespace ombrix::exporting
