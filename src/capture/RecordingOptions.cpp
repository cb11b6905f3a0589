/*
 * Turns the choices made for a take into one options value; the cursor mode alone decides both
 * whether the system pointer is drawn and whether the preferred looks are filled in.
 */
#include "capture/RecordingOptions.h"

namespace ombrix::recording {

RecordingOptions RecordingOptions::forCapture(bool includeWebcam, bool includeSystemAudio, bool includeMicrophone,
    const QString &cursorMode, bool includeWindowChrome, const std::optional<QString> &iconSymbol)
{
    RecordingOptions options;
    options.includeWebcam = includeWebcam;
    options.includeSystemAudio = includeSystemAudio;
    options.includeMicrophone = includeMicrophone;
    options.activateSource = true;
    options.captureCursorTelemetry = true;
    options.includeWindowChrome = includeWindowChrome;
    // The comparison is exact and case-sensitive: "System" would count as a drawn look and be kept
    // as the visual style.
    options.showSystemCursor = cursorMode == kSystemCursorMode;
    if (!options.showSystemCursor) {
        options.preferredCursorVisualStyle = cursorMode;
        options.preferredCursorClickAnimationStyle = kDefaultClickAnimation;
        if (cursorMode == QLatin1String("icon"))
            options.preferredCursorIconSymbol = iconSymbol;
    }
    return options;
}

} // namespace ombrix::recording
