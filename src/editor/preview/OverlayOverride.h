#pragma once

#include <QRectF>
#include <QUuid>

#include <optional>
#include <vector>

namespace ombrix::editor {

// How the preview canvas draws one overlay otherwise than the stored clip says,
// while the user handles it: at the frame of a drag in progress (normalised to the
// canvas), and at full size whatever the face-camera scale (a selected overlay). The
// stored clip stays as it is until the gesture ends.
struct OverlayOverride {
    QUuid id;
    std::optional<QRectF> frame;
    bool fullSize = false;

    friend bool operator==(const OverlayOverride &, const OverlayOverride &) = default;
};

using OverlayOverrides = std::vector<OverlayOverride>;

} // namespace ombrix::editor
