#pragma once

#include <QString>

#include <optional>

namespace ombrix::recording {

// How one take is captured, handed with its source to the capture engine, which keeps
// it for the running take. A plain value: no identity, no stored form of its own. The
// three preferred-look texts travel into the take's metadata fields of the same names.
struct RecordingOptions {
    // Record the face camera as a side track ("webcam.mp4").
    bool includeWebcam = false;
    // Capture the system's sound output with the screen (an AAC track in the screen file).
    bool includeSystemAudio = false;
    // Before capture starts, bring the source's program forward with all its windows;
    // only window and application sources name a program.
    bool activateSource = true;
    // Record the microphone as a side track ("mic.m4a").
    bool includeMicrophone = false;
    // Draw the system pointer into the captured frames.
    bool showSystemCursor = true;
    // Sample the pointer's position and left button into "cursor.json".
    bool captureCursorTelemetry = true;
    // Keep the host chrome in the picture; false crops a window's title bar and
    // toolbar, or a display's top bar.
    bool includeWindowChrome = false;
    // Raw value of the cursor visual style the editor starts from ("pointer", "touch",
    // "icon"); absent when the system pointer is recorded.
    std::optional<QString> preferredCursorVisualStyle;
    // Raw value of the click animation to start with ("pulse"); absent with the system pointer.
    std::optional<QString> preferredCursorClickAnimationStyle;
    // The icon's symbol name when the style is "icon"; absent otherwise.
    std::optional<QString> preferredCursorIconSymbol;

    bool operator==(const RecordingOptions &other) const = default;

    // The recording cursor mode "system" (the raw value of the library's cursor mode).
    static inline const QString kSystemCursorMode = QStringLiteral("system");
    // The click animation that goes with every drawn cursor look.
    static inline const QString kDefaultClickAnimation = QStringLiteral("pulse");

    // The options as the new-recording sheet builds them, for any other builder: side
    // tracks as given, the source brought forward, pointer telemetry on. For the
    // "system" cursor mode the system pointer is drawn and no look is preferred; for
    // any other mode ("pointer", "touch", "icon") the system pointer is left out, the
    // mode names the visual style, the click animation is "pulse" and the icon symbol
    // is kept only for "icon".
    static RecordingOptions forCapture(bool includeWebcam, bool includeSystemAudio, bool includeMicrophone,
        const QString &cursorMode, bool includeWindowChrome, const std::optional<QString> &iconSymbol = std::nullopt);
};

} // namespace ombrix::recording
