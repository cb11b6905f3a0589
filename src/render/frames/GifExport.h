#pragma once

#include "render/ExportStages.h"

namespace ombrix::render {

// The GIF export's stages.

// The in-process conversion of the rendered video-only MP4 (libavfilter's palettegen
// and paletteuse, two passes): at the profile's rate (made at most 50 fps) and width.
// Throws the media layer's error, ExportError(cancelled) when stopped; leaves no GIF
// on failure.
void convertToGifInProcess(const GifConversion &conversion);

// The native GIF: the snapshot's frames, composited one after another with the
// export's layers, streamed into the media layer's GIF writer at the profile's even
// size and rate (made at most 50 fps). Reports progress every max(fps / 2, 1) frames
// from frame 0. A cancellation (checked before every frame) or a failure leaves no
// GIF. Throws ExportError(cancelled), ExportError(writerSetup) when the writer cannot
// be set up or finished, and the frame sources' errors.
void renderNativeGif(const GifRender &render);

} // namespace ombrix::render
