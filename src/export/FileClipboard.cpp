/*
 * Puts an exported file or a share link on the desktop clipboard through Qt; when the application
 * has no clipboard object, both calls return without doing anything.
 */
#include "export/FileClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace ombrix::exporting {

namespace {

class SystemClipboard final : public FileClipboard {
public:
    void putFile(const QUrl &file) override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return;
        auto *data = new QMimeData;
        data->setUrls({ file });
        // The clipboard takes ownership of the mime data, so it is not deleted here.
        clipboard->setMimeData(data);
    }
    void putText(const QString &text) override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return;
        clipboard->clear();
        auto *data = new QMimeData;
        data->setText(text);
        clipboard->setMimeData(data);
    }
};

} // namespace

std::shared_ptr<FileClipboard> FileClipboard::system()
{
    return std::make_shared<SystemClipboard>();
}

} // namespace ombrix::exporting
