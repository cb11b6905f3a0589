#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace ombrix::platform {

// Opens addresses in the desktop's programs: web pages in the browser, folders and
// files in their handlers, and shows a file selected in the file manager.
class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    virtual bool openURL(const QUrl &url) = 0;
    // The file manager's ShowItems over D-Bus; without one, its folder is opened.
    virtual void revealFile(const QString &path) = 0;
    // Hands `path` to the desktop's mail composer as an attachment; `answered` learns,
    // later, whether a composer took it. By default there is none.
    virtual void composeMail(const QString &path, std::function<void(bool answered)> answered)
    {
        Q_UNUSED(path);
        if (answered)
            answered(false);
    }

    static DesktopOpener &system();
};

} // namespace ombrix::platform
