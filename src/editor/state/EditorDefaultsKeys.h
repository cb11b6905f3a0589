#pragma once

#include <QString>

// The user's defaults that the editor reads when it opens a take and when it makes
// zooms from clicks; the settings window writes the same keys.
namespace ombrix::editor::EditorDefaultsKeys {

// Boolean, true when absent: new takes show the cursor highlight ring.
inline const QString kShowCursorRing = QStringLiteral("kovaDefaultShowCursorRing");
// The ring's colour name, "amber" when absent.
inline const QString kCursorRing = QStringLiteral("kovaDefaultCursorRing");
// The window chrome of new takes: "auto" (also when absent or unknown), "light", "dark", "translucent".
inline const QString kChromeStyle = QStringLiteral("kovaDefaultChromeStyle");
// Boolean, true when absent: zooms are made from a take's clicks.
inline const QString kAutoZoomOnClicks = QStringLiteral("kovaAutoZoomOnClicks");

} // namespace ombrix::editor::EditorDefaultsKeys
