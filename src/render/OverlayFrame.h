#pragma once

#include "model/VideoOverlayClip.h"
#include "render/DecodedFrameImage.h"

#include <QRectF>

#include <optional>
#include <vector>

namespace ombrix::render {

// One overlay's picture for one output frame, as the frame loop hands it to the
// compositor: the clip it belongs to, the picture (shared, never written) and the
// part of the picture to show this frame (fractions, origin top-left; the face
// auto-framing crop or the clip's own crop; nothing: the whole picture).
struct OverlayFrame {
    model::VideoOverlayClip clip;
    DecodedFramePtr picture;
    std::optional<QRectF> crop;
    // The scale the overlay is drawn at about its centre, in place of the face-camera
    // scale of a video overlay (the preview draws a selected overlay at full size);
    // nothing: the export's rule.
    std::optional<double> displayScale;
};

// The visible overlays of one frame, in the snapshot's lane order (later ones on top).
using OverlayFrames = std::vector<OverlayFrame>;

} // namespace ombrix::render
