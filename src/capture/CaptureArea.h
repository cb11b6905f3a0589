#pragma once

#include "capture/RecordingSource.h"

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>

// How much of a source a take records: the top-bar crop and the stream geometry that
// follows from it. Computed once at the start of a take; pure.
//
// Lengths are points (logical pixels: native / device pixel ratio) unless named
// "pixel"; rectangles have a top-left origin. The stream delivers native pixels, so
// its output size is the kept area's native size, not a fixed multiple of points.
namespace ombrix::capture {

using CropInsets = recording::ChromeInsets;

// Insets are limited to this share of the source's height (top, bottom) or width.
constexpr double kMaximumInsetShare = 0.8;

struct CropDecision {
    CropInsets insets;
    // A listed browser without Accessibility trust: recorded uncropped, and the user
    // is told once per start ("Top bar not cropped", topBarNotCroppedDetail()).
    bool warnTopBarNotCropped = false;
};

// The source's size in points: a display's size; a window's, at least 2 × 2; an
// application's display.
QSize captureSourceSize(const recording::RecordingSource &source);
// The same area in native pixels, and its device pixel ratio.
QSize captureSourcePixelSize(const recording::RecordingSource &source);
qreal captureSourceScale(const recording::RecordingSource &source);
// The source's rectangle in global points before any crop: the window's frame, or
// the bounds of the display (an application's display).
QRectF captureBaseRect(const recording::RecordingSource &source);

// The height of a display's top bar in points, as the desktop reserves it; nothing
// when the display's screen cannot be found.
std::optional<double> displayTopBarHeight(const recording::DisplaySource &display);

// The crop of a take. `displayTopBar` is the display's top-bar height in points
// (displayTopBarHeight), nothing when its screen was not found. A display loses only
// that reserved strip: with none (or no screen found) it is recorded whole.
CropDecision captureCropInsets(bool includeWindowChrome, int sourceWidth, int sourceHeight,
    const recording::RecordingSource &source, bool accessibilityTrusted, std::optional<double> displayTopBar);
// The same, reading the source's size and top bar itself.
CropDecision captureCropInsets(
    bool includeWindowChrome, const recording::RecordingSource &source, bool accessibilityTrusted = true);

struct CaptureGeometry {
    // W × H in points.
    QSize sourceSize;
    CropInsets insets;
    // The largest inset is above 0.
    bool cropped = false;
    // max(W - left - right, 2) × max(H - top - bottom, 2).
    QSizeF croppedSize;
    // (left, top, cropW, cropH) in the source's own points; only when cropped.
    std::optional<QRectF> sourceRect;
    // The kept area in the source's native pixels (the whole source when not cropped):
    // what the grabber is asked for (platform::GrabOptions::sourceRect).
    QRect pixelSourceRect;
    // The stream's frame size: the kept area's native pixel size.
    QSize outputSize;
    // The kept rectangle as fractions of the source (RecordingMeta::captureSourceCrop);
    // only when cropped.
    std::optional<QRectF> captureSourceCrop;
    // The kept rectangle in global points; the pointer track is sampled relative to it.
    QRectF sourceFrameInPoints;
};

// `sourcePixelSize` and `scale` give the native pixels behind the points.
CaptureGeometry captureGeometry(
    QSize sourceSize, QSize sourcePixelSize, qreal scale, const CropInsets &insets, const QRectF &baseRectInPoints);
CaptureGeometry captureGeometry(const recording::RecordingSource &source, const CropInsets &insets);

// "Grant Accessibility to <display name> so it can measure the browser's chrome."
QString topBarNotCroppedTitle();
QString topBarNotCroppedDetail();

} // namespace ombrix::capture
