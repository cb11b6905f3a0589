#pragma once

#include <QRectF>

#include <optional>

namespace ombrix::editor {

// What a cinematic focus script decided for one frame: the kind of detection it
// focused on and where that lies, in fractions 0...1 of the frame.
struct CinematicFocusDetection {
    // Detection types that are no tracked subject: the camera keeps the zoom's own
    // focus for them.
    static constexpr int kAutoFocus = 100;
    static constexpr int kFixedFocus = 101;

    int detectionType = kAutoFocus;
    QRectF normalizedRect;

    bool tracksSubject() const { return detectionType != kAutoFocus && detectionType != kFixedFocus; }
};

// The focus decisions of a cinematic-mode video, asked by timeline time. An
// implementation answers the frame within 1/30 s of the time (nothing when there is
// none) and must be safe to ask from several threads at once, since the renderer
// samples the camera off the GUI thread. No implementation exists on this platform:
// takes are never cinematic here, and the camera code takes the source as optional.
class CinematicFocusSource {
public:
    virtual ~CinematicFocusSource() = default;
    virtual std::optional<CinematicFocusDetection> focusDetection(double timelineTime) const = 0;
};

} // namespace ombrix::editor
