#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>

#include <optional>

namespace ombrix::render {

// A blur or shadow "radius" is the standard deviation of its
// Gaussian, in points.
inline constexpr double kBlurSigmaPerRadius = 1.0;
// How far (in standard deviations) a blur spreads before it is invisible.
inline constexpr double kBlurReach = 3.0;

// `color` with its alpha multiplied by `factor` (the result clamped to 0...1).
QColor withAlpha(QColor color, double factor);
// The square of side `side` centred on `centre` (a circle's bounds for that diameter).
QRectF centredSquare(const QPointF &centre, double side);

// Blurs a premultiplied ARGB32 image in place with a Gaussian of standard deviation
// `sigma` pixels (three box passes per axis); outside the image counts as
// transparent. Nothing for a sigma below a quarter pixel.
void blurImage(QImage &image, double sigma);
// The same blur of an 8-bit alpha plane (Format_Alpha8): the alpha blurImage gives a
// premultiplied picture of that alpha.
void blurAlpha(QImage &alpha, double sigma);

// The smallest rectangle around `content` that holds its blur of `radius` points
// moved by `offset` as well as `content` itself.
QRectF blurBounds(const QRectF &content, double radius, const QPointF &offset = {});

// An offscreen picture of part of a drawing, for what QPainter cannot do on the
// fly: blurs, soft shadows, and groups drawn at one opacity. It is drawn in the
// target's logical coordinates over `bounds` (aligned outward to device pixels) at
// the target's device pixel ratio, so nothing is resampled when it is drawn back.
class OffscreenLayer {
public:
    OffscreenLayer(const QRectF &bounds, qreal devicePixelRatio);
    ~OffscreenLayer();
    OffscreenLayer(const OffscreenLayer &) = delete;
    OffscreenLayer &operator=(const OffscreenLayer &) = delete;

    // The bounds a layer over `bounds` takes: aligned outward to device pixels.
    static QRectF alignedBounds(const QRectF &bounds, qreal devicePixelRatio);
    // Draws a layer's picture over its (aligned) bounds into `target`, as drawInto does.
    static void drawPicture(QPainter &target, const QRectF &bounds, const QImage &picture, double opacity = 1);

    // Painter in the target's logical coordinates, antialiased.
    QPainter &painter();
    QRectF bounds() const { return m_bounds; }

    // Blurs what was drawn with a Gaussian of `radius` points.
    void blur(double radius);
    // Puts a shadow of what was drawn beneath it: its silhouette in `color`, blurred
    // by `radius` points and moved by `offset`.
    void addShadow(const QColor &color, double radius, const QPointF &offset = {});
    // Draws the picture into `target` at `opacity` (through the target's transform).
    void drawInto(QPainter &target, double opacity = 1);
    // Ends painting and hands over the picture (at the device pixel ratio given).
    QImage takeImage();

private:
    void endPainting();

    QRectF m_bounds;
    qreal m_devicePixelRatio = 1;
    QImage m_image;
    std::optional<QPainter> m_painter;
};

// The device pixel ratio a painter draws at.
qreal devicePixelRatio(const QPainter &painter);

} // namespace ombrix::render
