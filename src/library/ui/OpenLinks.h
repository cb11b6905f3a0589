#pragma once

#include <QUrl>

#include <functional>

namespace ombrix::platform {
class DesktopOpener;
}

namespace ombrix::library::ui {

// Opens a web link in the desktop's browser and tells whether the desktop took it.
// Links reach these buttons from backends and replies, so only http and https links
// with a host are handed on; anything else ("file:", "javascript:", a custom scheme)
// opens nothing and is logged. Never throws; GUI thread. `opener` null: the desktop's.
bool openURLOnMainActor(const QUrl &url, platform::DesktopOpener *opener = nullptr);

// Opens `url` with `open` on a later turn of the event loop, so a button's action
// never waits for the desktop; the answer is dropped. Each call asks once.
void startOpenURLTask(QUrl url, std::function<bool(const QUrl &)> open = {});

} // namespace ombrix::library::ui
