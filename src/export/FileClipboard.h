#pragma once

#include <QUrl>

#include <memory>

namespace ombrix::exporting {

// Where a finished export is put for pasting: the file as a URL, the clipboard's only
// content. Called on the GUI thread.
class FileClipboard {
public:
    virtual ~FileClipboard() = default;
    virtual void putFile(const QUrl &file) = 0;

    // The desktop clipboard.
    static std::shared_ptr<FileClipboard> system();
};

} // namespace ombrix::exporting
