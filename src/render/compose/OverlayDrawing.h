#pragma once

#include "model/VideoOverlayClip.h"
#include "render/OverlayFrame.h"

#include <QImage>
#include <QPainter>
#include <QRectF>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace ombrix::render {

class PersonSegmenter;

// The look of an overlay's frame: its shadow (falling toward the bottom), the dark
// plate under its picture and the border styles. Output pixels; blur values are
// Gaussian standard deviations.
inline constexpr double kOverlayShadowOpacity = 0.3;
inline constexpr double kOverlayShadowBlur = 24;
inline constexpr double kOverlayShadowDrop = 12;
inline constexpr double kOverlayPlateAlpha = 0.16;

// The overlay's rectangle on the canvas, in painter coordinates (y down): its
// normalised frame over the canvas, scaled about its centre by `faceCamScale` (at
// least 0.1) for a video overlay when the scale is below 1; images and logos keep
// their size.
QRectF overlayRect(const model::VideoOverlayClip &clip, const QRectF &canvas, double faceCamScale);
// The rectangle of one frame's overlay: at its own display scale when it has one.
QRectF overlayRect(const OverlayFrame &frame, const QRectF &canvas, double faceCamScale);

// Strokes the border of `style` along the overlay's rounded shape (roundedClipPath
// of `rect` inset by half the line, the radius unchanged): thin white, thick white,
// a colour, or a glowing ring whose glow is confined to the ring. `none` and
// `softShadow` draw nothing.
void drawOverlayBorder(
    QPainter &painter, const model::VideoOverlayClip::BorderStyle &style, const QRectF &rect, double cornerRadius);

// Draws the overlays of export frames, for one render. Each overlay: its shadow and
// plate, then its picture (background-blurred for a video that asks for it, cropped,
// filled or fitted, mirrored, then rotated counter-clockwise on screen by a positive
// angle) cut to its rounded shape; shape, plate and shadow all come from
// roundedClipPath, so a circle stays a circle at every aspect. Borders are drawn in
// a pass of their own, above the chrome and pointer.
//
// Thread safe: several compositing workers draw at once. The shadow with the plate,
// the shape's mask and each border are made once per (rectangle, radius), in eighths
// of a pixel, and copied frame after frame.
class OverlayRenderer {
public:
    // `segmenter` finds the person for background blur; none: pictures stay sharp.
    explicit OverlayRenderer(std::shared_ptr<PersonSegmenter> segmenter = {});
    ~OverlayRenderer();

    void drawOverlays(QPainter &painter, const OverlayFrames &frames, const QRectF &canvas, double faceCamScale) const;
    void drawBorders(QPainter &painter, const OverlayFrames &frames, const QRectF &canvas, double faceCamScale) const;

    // The picture of one overlay as drawn before its shape is applied: blurred
    // behind the person when asked, then cropped (tests).
    QImage contentPicture(const OverlayFrame &frame, QRectF *sourceRect) const;

private:
    struct Decor;
    struct Border;
    using BorderKey = std::tuple<qint64, qint64, qint64, qint64, qint64, qint64, qint64>;
    // Made for the rectangle's place within its pixel and kept while it moves by whole
    // pixels (a drag on the preview): `shift` is where the made one goes on the canvas.
    std::shared_ptr<const Decor> decor(const QRectF &rect, double radius, QPoint &shift) const;
    std::shared_ptr<const Border> border(
        const model::VideoOverlayClip::BorderStyle &style, const QRectF &rect, double radius, QPoint &shift) const;
    void drawOne(QPainter &painter, const OverlayFrame &frame, const QRectF &rect) const;

    std::shared_ptr<PersonSegmenter> m_segmenter;
    mutable std::mutex m_mutex;
    mutable std::map<std::tuple<qint64, qint64, qint64, qint64, qint64>, std::shared_ptr<const Decor>> m_decor;
    mutable std::map<BorderKey, std::shared_ptr<const Border>> m_borders;
};

} // namespace ombrix::render
