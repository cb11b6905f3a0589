#pragma once

#include "capture/RecordingSource.h"
#include "platform/CaptureTypes.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace ombrix::platform {
class ScreenCapture;
}

namespace ombrix::recording {

// What can be recorded at one moment, built whole from the desktop and replaced whole.
// Keeps no state between loads: every load reflects the screen at that moment.
namespace SourceCatalog {

struct Snapshot {
    QList<DisplaySource> displays;
    // Sorted by application name, then title (plain, case-sensitive text order).
    QList<WindowSource> windows;
    // Sorted by lower-cased name.
    QList<ApplicationSource> applications;

    // The source whose id() equals `id`: displays first, then windows, then
    // applications; nothing for an unknown or empty id.
    std::optional<RecordingSource> source(const QString &id) const;
};

// This process as the catalog compares it with the desktop's programs.
struct OwnProcess {
    qint32 processID = 0;
    // Where other desktops have the main bundle's identifier: this program's lower-cased
    // WM_CLASS class (Qt's application name); nothing when unknown.
    std::optional<QString> bundleIdentifier;

    // This process (QCoreApplication::applicationPid, applicationName).
    static OwnProcess current();
};

// Windows narrower or lower than this (in points) are not listed.
constexpr int kMinimumWindowWidth = 80;
constexpr int kMinimumWindowHeight = 60;

// Builds the snapshot from the desktop's content; pure.
Snapshot build(const platform::ShareableContent &content, const OwnProcess &own, bool includeOwnApp);

// Lists the desktop now. Reads the screens' scales on the calling (GUI) thread, asks
// the X server on a worker, and builds the snapshot. A failure of the capture layer
// (platform::CaptureError) reaches the caller unchanged. `capture` defaults to
// platform::ScreenCapture::system().
QCoro::Task<Snapshot> load(bool includeOwnApp, platform::ScreenCapture *capture = nullptr);

} // namespace SourceCatalog

} // namespace ombrix::recording
