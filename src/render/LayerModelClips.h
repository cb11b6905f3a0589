#pragma once

#include "model/Clip.h"
#include "model/ResolvedComposition.h"

#include <QList>

// The main lane's clips as the unified layer model places them: the clips are laid
// out as a one-recording composition document, resolved, and read back from its
// screen layer. Used where the layer-model switch is on (frame sources, segment keys).
namespace ombrix::render {

// An empty list unchanged; otherwise the clips through the layer model: when the
// first screen layer of the resolved document has as many spans as there are clips,
// one clip per span keeping the clip's id and sourceFile, with the span's source
// range and the gap before it as headOffset (a negative gap as 0); any other outcome
// the input unchanged. Never fails.
QList<model::Clip> resolveClipsThroughLayerModel(const QList<model::Clip> &clips);

// The read-back step on its own, over an already resolved document.
QList<model::Clip> clipsFromResolvedLayers(const QList<model::Clip> &clips, const model::ResolvedComposition &resolved);

} // namespace ombrix::render
