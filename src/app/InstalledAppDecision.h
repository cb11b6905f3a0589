#pragma once

#include <QString>

#include <optional>

namespace ombrix::app {

// What the installed-copy gate tells a copy started from somewhere other than the
// installed location. None means the running copy shows its content.
struct InstalledAppDecision {
    QString message;

    // Decided when the main window's content is built. Until the installed-copy checks
    // are wired in, every copy shows its content.
    static std::optional<InstalledAppDecision> current() { return std::nullopt; }
};

} // namespace ombrix::app
