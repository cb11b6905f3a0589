#pragma once

#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

// The geometry of the floating face-camera bubble, as pure functions: where a new
// bubble goes, the radius of each shape preset, when a radius makes a circle (and the
// window must be square), the mask, and the bubble's place relative to a captured area
// for the recording metadata.
//
// Frames are in global logical coordinates with the origin at the top left of the
// primary screen and y growing downwards: Qt's screen space, which is also the space
// of the capture sources' frames.
namespace ombrix::capture {

enum class FaceCameraShapePreset { rectangle, rounded, circle };

namespace FaceCameraGeometry {

constexpr double kDefaultCornerRadius = 18;
constexpr QSizeF kDefaultSize { 260, 160 };
// The default frame sits this far from the right edge and above the bottom edge of
// the main screen's available area.
constexpr double kDefaultRightMargin = 24;
constexpr double kDefaultBottomMargin = 80;
// A stored frame smaller than this is not used.
constexpr QSizeF kMinimumStoredSize { 180, 120 };
// The smallest the user can make the window.
constexpr QSizeF kMinimumSize { 120, 90 };
// A circle is at least this wide.
constexpr double kCircleMinimumSide = 220;
// The recording metadata's corner radius for a circle.
constexpr double kRecordingCircleRadius = 999;
// The radius slider's range; the circle preset lies beyond it.
constexpr double kSliderMaximumRadius = 140;
// The area a default frame is placed in when there is no screen.
constexpr QRectF kFallbackScreen { 0, 0, 1280, 800 };

// A radius makes a circle of a frame whose shorter side is s when it is at least
// s × 0.5 − 0.5.
bool makesCircle(double radius, QSizeF size);

// 260 × 160, 24 points from the right and 80 above the bottom of `mainAvailable`
// (kFallbackScreen when there is no main screen).
QRectF defaultFrame(std::optional<QRectF> mainAvailable);
bool isOnAnyScreen(const QRectF &frame, const QList<QRectF> &screens);
// The stored frame when it is set (not all zero), touches a screen and is at least
// 180 × 120; otherwise the default frame.
QRectF initialFrame(const QRectF &stored, const QList<QRectF> &screens, std::optional<QRectF> mainAvailable);

// The radius of a preset on a window of `windowSize` (s = its shorter side): 0,
// min(s × 0.25, 28), max(s × 0.5, 200); without a window 0, 28, 200.
double presetRadius(FaceCameraShapePreset preset, std::optional<QSizeF> windowSize);

// A circle needs a square window: the square of side max(width, height, 220) centred on
// `frame`, when `radius` makes a circle of it and the square differs from it by more
// than half a point in width or height. Nothing otherwise (also for an empty frame).
std::optional<QRectF> squareForCircle(const QRectF &frame, double radius);
// The square of side `side` centred on `frame`.
QRectF squareAround(const QRectF &frame, double side);

// The shape that masks a window of `bounds`: a circle is the ellipse inscribed in the
// centred square of the shorter side; anything else the rounded rectangle with radius
// min(s × 0.5, radius).
struct MaskShape {
    bool ellipse = false;
    QRectF rect;
    double cornerRadius = 0;
    bool operator==(const MaskShape &other) const = default;
};
MaskShape maskShape(const QRectF &bounds, double radius);
QPainterPath maskPath(const QRectF &bounds, double radius);
// Whether `point` lies inside the shape.
bool maskContains(const MaskShape &shape, QPointF point);

// Where the hover controls are laid out: two rows of capsules of `rowSize`, `padding`
// inside the area's top and bottom edges. Within a rectangle or a slightly rounded one
// that is the whole bounds; a circle or a strongly rounded outline would cut the rows'
// ends, so the area is narrowed to the rows and moved inwards until they fit.
QRectF controlsArea(const QRectF &bounds, double radius, QSizeF rowSize, double padding);

// The bubble's place as fractions of the captured rectangle `capture`: the part of
// `panel` inside it, with x and y clamped to 0…1 and width and height to 0.05…1.
// Nothing without a panel, for an empty capture or panel, or when not more than half
// of the panel lies inside.
std::optional<QRectF> normalizedFaceFrame(const std::optional<QRectF> &panel, const QRectF &capture);
// The recording metadata's corner radius: 999 when `radius` makes a circle of `frame`,
// else `radius` (also for an empty frame).
double recordingCornerRadius(const QRectF &frame, double radius);

// The stored radius as it reads back: a missing or unusable value gives 18; any
// other, 0 included (the rectangle preset), stays as stored.
double storedRadius(std::optional<double> stored);

// "{{x, y}, {w, h}}", the stored form of the frame.
QString frameToString(const QRectF &frame);
// The numbers of such a text in order, missing ones 0; an all-zero frame for a text
// without numbers.
QRectF frameFromString(const QString &text);

} // namespace FaceCameraGeometry
} // namespace ombrix::capture
