#pragma once

#include "model/VideoOverlayClip.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <optional>

namespace ombrix::render {

// The small image operations frames are composed of. Coordinates are the canvas's
// own: origin at the top-left, y down, in the painter's logical units (output
// pixels for an export). Normalised crops are fractions of an image, top-left
// origin. Every function is thread safe and never throws; what cannot be drawn is
// left out. Blur and shadow radii are Gaussian standard deviations.

// An RGBA of the model (components 0...1, calibrated RGB counting as sRGB) as an
// sRGB colour; components outside 0...1 are clamped, a non-finite one is 0.
QColor srgbColor(double red, double green, double blue, double alpha = 1);
QColor srgbColor(const model::VideoOverlayClip::BorderColor &color);

// A rounded rectangle's outline; a negative or non-finite radius is 0 (square
// corners), one beyond half the shorter side is capped there.
QPainterPath roundedRectPath(const QRectF &rect, double radius);

// Fills a rounded rectangle, antialiased.
void fillRoundedRect(QPainter &painter, const QColor &color, const QRectF &rect, double radius);

// The soft shadow of a rounded rectangle: black at `opacity`, blurred by `blur`,
// moved by `offset` (y down). Drawn from a picture made once per (radius, blur,
// pixel ratio) and stretched between its corners, so a rectangle that changes size
// every frame never blurs anything per frame.
void drawDropShadow(
    QPainter &painter, const QRectF &rect, double radius, double opacity, double blur, const QPointF &offset = {});
// The same shadow alone on a transparent canvas of `canvasSize` (ratio 1); at
// opacity 0 a fully transparent image of that size.
QImage dropShadowImage(
    const QRectF &rect, double radius, double opacity, double blur, const QPointF &offset, QSize canvasSize);

// `image` kept where `mask` is opaque (scaled by the mask's alpha), transparent
// elsewhere, on a canvas of `canvasSize`; both are placed at the canvas's origin.
QImage maskedImage(const QImage &image, const QImage &mask, QSize canvasSize);

// Draws `image` stretched over `target`, only inside `shape`; the shape's edge is
// antialiased (the shape is filled with the image as its brush, where a clip path
// would cut hard).
void drawImageInShape(QPainter &painter, const QImage &image, const QRectF &target, const QPainterPath &shape);

// Draws `source` of `image` over `target` as QPainter::drawImage does, pixel for
// pixel, one call per band of 64 rows, each clipped to its rows: Qt's painter hands
// a fill of 96 rows or more to the global thread pool and waits for it, which only
// adds hand-offs where every thread already composites a frame of its own (an
// export). With a painter transform other than a translation by whole pixels it is
// drawImage itself.
void drawImageInRowBands(QPainter &painter, const QRectF &target, const QImage &image, const QRectF &source);

// The part of an image of `imageSize` that a crop selects: the whole image without a
// crop or with one of zero width or height; a region under one pixel wide or high
// grows to one pixel (kept inside the image).
QRectF cropSourceRect(QSizeF imageSize, const std::optional<QRectF> &crop);

// Draws the crop region of `image` stretched to fill `target` exactly (the aspect
// ratio is not kept), smooth; only the part that lands inside the painter's device
// is read and drawn.
void placeCroppedImage(
    QPainter &painter, const QImage &image, const QRectF &target, const std::optional<QRectF> &crop = {});

// A rectangle of `imageSize`'s shape centred in `target`: covering it for video
// (fill), inside it for images and logos (fit). The target unchanged when either
// size has no area.
QRectF aspectRect(model::VideoOverlayClip::MediaKind kind, QSizeF imageSize, const QRectF &target);

// `image` scaled to `size` (premultiplied ARGB32): through libswscale's area
// averaging for a strong downscale (under half the size), smooth bilinear otherwise.
// A null image for an empty size or image.
QImage scaledImage(const QImage &image, QSize size);

} // namespace ombrix::render
