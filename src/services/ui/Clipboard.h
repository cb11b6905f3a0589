#pragma once

#include <QString>

namespace ombrix::app {

// Replaces whatever the clipboard held with `text` alone, as plain text (commands to
// paste into a terminal, a setup script, a snippet). Nothing without a clipboard.
void copyPlainText(const QString &text);

} // namespace ombrix::app
