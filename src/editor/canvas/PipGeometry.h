#pragma once

#include "model/VideoOverlayClip.h"

#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>

namespace ombrix::editor {

// The geometry of a picture-in-picture overlay on the preview canvas. Frames are
// normalised to the canvas (origin top-left, y down); the canvas and radii are in
// reference-canvas units (the pixels of an export at the reference size), so a
// radius means on the canvas what it means in the export.
namespace pip {

inline constexpr double kMargin = 0.04; // snap distance and corner margin
inline constexpr double kMinSide = 0.05; // shortest side of a resized frame
inline constexpr double kHandleSize = 14; // handle diameter, screen pixels

enum class Corner { topLeft, topRight, bottomLeft, bottomRight };
inline constexpr std::array kCorners { Corner::topLeft, Corner::topRight, Corner::bottomLeft, Corner::bottomRight };

// The live frame of a move: the anchor shifted by (dx, dy), kept inside the canvas.
QRectF movedFrame(const QRectF &anchor, double dx, double dy);
// The frame a move drops at: each axis snaps to the 0.04 margin at either edge or to
// the centre when within 0.04 of it (first rule wins), then stays inside the canvas
// (an overlay too wide for the margins sits at 0).
QRectF snappedFrame(const QRectF &live);
// The live frame of a resize by `corner`: the opposite corner stays, each side is at
// least 0.05, the frame never leaves the canvas. A resize never snaps.
QRectF resizedFrame(Corner corner, const QRectF &original, double dx, double dy);

// The scale the overlay's body is drawn at: 1 when selected, else the camera scale
// (at most 1, at least 0.1).
double displayScale(bool selected, double cameraScale);
// The overlay's rectangle on a canvas of `canvas` units, scaled about its centre.
QRectF displayedRect(const QRectF &frame, QSizeF canvas, double scale = 1);
// The overlay's outline in `rect`: the shape the export cuts it to.
QPainterPath overlayShape(const QRectF &rect, double cornerRadius);

// Menu edits of the stored clip (w, h: the frame's size; the canvas in reference
// units).
enum class Placement { topRight, bottomRight, bottomLeft, topLeft };
void applyPlacement(model::VideoOverlayClip &clip, Placement placement);
// 999 or more: a square of the shorter displayed side about the old centre, radius
// the canvas's shorter side (a circle). Else the radius, at most half the shorter
// side of `displayed` (the frame on the canvas, reference units).
void applyCornerRadius(model::VideoOverlayClip &clip, double radius, QSizeF canvas, const QRectF &displayed);
// A square fraction `size` of the canvas about the old centre, kept inside.
void applySizePreset(model::VideoOverlayClip &clip, double size);

struct RadiusOption {
    double value;
    QString label;
};
struct ValueOption {
    double value;
    QString label;
};
// The menus' option lists, in menu order, with their labels.
std::array<RadiusOption, 6> cornerRadiusOptions();
std::array<ValueOption, 4> rotationOptions();
std::array<ValueOption, 4> sizeOptions();
std::array<ValueOption, 3> backgroundBlurOptions();

} // namespace pip
} // namespace ombrix::editor
