#pragma once

#include "recording/SourceCatalog.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

namespace ombrix::platform {
class ScreenCapture;
}

namespace ombrix::recording {

// Where the desktop's icon theme lives, read on the GUI thread (QIcon's theme settings)
// so that the lookups can run on a worker.
struct IconThemeInfo {
    QStringList searchPaths;
    QString themeName;
    static IconThemeInfo current();
};

// The theme's application icon `name` (an icon theme entry or a file of
// /usr/share/pixmaps), scaled to fit `size`; null when there is none. Any thread.
QImage themeApplicationIcon(const IconThemeInfo &theme, const QString &name, int size);

// The icons of a snapshot's windows and applications, by source id: the icon a window
// publishes, else the theme's entry for its lower-cased WM_CLASS. An application takes
// the icon of its first listed window, else its identifier's theme entry. Sources
// without any are left out. Blocking: call on a worker, once per snapshot.
QHash<QString, QImage> loadSourceIcons(
    platform::ScreenCapture &capture, const SourceCatalog::Snapshot &snapshot, const IconThemeInfo &theme, int size);

} // namespace ombrix::recording
