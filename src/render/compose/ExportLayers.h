#pragma once

#include "render/compose/FrameCompositor.h"

#include <QSize>

namespace ombrix::render {

struct SceneRenderSnapshot;

// The layers an export draws over its frames, for one render of `snapshot` at the
// output size `canvas`: the pointer with its click and gesture effects, the window
// chrome and the burned-in captions (one caption cache for the render). The layers
// keep their own copy of the snapshot and may be called from several compositing
// workers at once.
CompositorLayers exportLayers(const SceneRenderSnapshot &snapshot, QSize canvas);

} // namespace ombrix::render
