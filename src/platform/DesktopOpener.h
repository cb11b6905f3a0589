#pragma once

#include <QString>
#include <QUrl>

namespace ombrix::platform {

// Opens addresses in the desktop's programs: web pages in the browser, folders and
// files in their handlers, and shows a file selected in the file manager.
class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    virtual bool openURL(const QUrl &url) = 0;
    // The file manager's ShowItems over D-Bus; without one, its folder is opened.
    virtual void revealFile(const QString &path) = 0;

    static DesktopOpener &system();
};

} // namespace ombrix::platform
