#pragma once

#include "model/VideoOverlayClip.h"

#include <QImage>
#include <QSize>

namespace ombrix::render {

// The sizes overlay pictures are decoded at, shared by the export and the preview so
// that both draw the same pixels.

// The size an image overlay is drawn at, at most (its rectangle at scale 1 on a
// `canvas` of pixels, divided by its crop), rounded up: fitting the picture to it
// loses nothing on screen.
QSize overlayImageFit(const model::VideoOverlayClip &clip, QSize canvas);

// The size a video's pictures are decoded at: just covering its rectangle at scale 1
// when the whole picture is shown (no crop, no auto-framing), so that drawing copies
// it about one to one; otherwise `limit` (a crop enlarges part of the picture), as
// also when the natural size is unknown.
QSize overlayVideoFit(const model::VideoOverlayClip &clip, QSize natural, QSize canvas, QSize limit);

// A still picture in the compositor's formats, fitted into `fit` (never enlarged).
QImage fittedOverlayStill(QImage image, QSize fit);

} // namespace ombrix::render
