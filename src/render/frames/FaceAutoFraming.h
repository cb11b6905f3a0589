#pragma once

#include <QRectF>

#include <cstdint>
#include <optional>
#include <vector>

namespace ombrix::render {

// Face auto-framing of a face-camera overlay: a square crop (in fractions, so it
// keeps the picture's aspect in pixels) around the largest face, eased from frame
// to frame.

// The share of the way the crop moves toward the face's crop on each frame.
inline constexpr double kAutoFrameEasing = 0.18;
// Frames before a block start whose detections the block's first frame eases over.
inline constexpr std::int64_t kAutoFrameLeadFrames = 32;

// The largest box by area (the earlier on a tie); nothing for no boxes.
std::optional<QRectF> largestFace(const std::vector<QRectF> &boxes);

// The crop for a face box (fractions, origin bottom-left): centred a tenth of the
// face's height above its centre, 2.6 times its larger side (at most the whole
// picture), pushed inside the picture; `fallback` without a face or for a side of
// 0.05 or less. The crop is in fractions with the origin top-left.
std::optional<QRectF> autoFrameCropRect(const std::optional<QRectF> &faceBox, const std::optional<QRectF> &fallback);

// One easing step: toward `desired` from `previous` by kAutoFrameEasing; the
// previous crop held without a desired one; the desired one at once without a
// previous one.
std::optional<QRectF> easedCrop(const std::optional<QRectF> &previous, const std::optional<QRectF> &desired);

// The first frame whose detection frame `frame` eases over: with s the frame
// rounded down to a multiple of 2 x fps, max(0, s - kAutoFrameLeadFrames). The
// crop of a frame therefore depends only on the pictures of a fixed run of frames
// before it, whatever else a render covers and in whatever order renders run.
std::int64_t autoFrameEasingStart(std::int64_t frame, int fps);

} // namespace ombrix::render
