/*
 * Picks the largest face, turns it into a square crop inside the picture, and moves the previous
 * crop part of the way there, with a fixed start frame for that easing.
 */
#include "render/frames/FaceAutoFraming.h"

#include <algorithm>

namespace ombrix::render {

std::optional<QRectF> largestFace(const std::vector<QRectF> &boxes)
{
    std::optional<QRectF> best;
    for (const QRectF &box : boxes) {
        if (!best || box.width() * box.height() > best->width() * best->height())
            best = box;
    }
    return best;
}

std::optional<QRectF> autoFrameCropRect(const std::optional<QRectF> &faceBox, const std::optional<QRectF> &fallback)
{
    if (!faceBox)
        return fallback;
    // Flips the origin to the top: a box at (0.4, 0.5) sized 0.2 x 0.2 has its top at 0.3, which
    // leads to a 0.52 crop at (0.24, 0.12).
    const QRectF r(faceBox->x(), 1 - (faceBox->y() + faceBox->height()), faceBox->width(), faceBox->height());
    const double cx = r.center().x();
    const double cy = r.center().y() - 0.1 * r.height();
    const double s = std::min(2.6 * std::max(r.width(), r.height()), 1.0);
    double x = cx - s / 2;
    double y = cy - s / 2;
    if (x > 1 - s)
        x = 1 - s;
    if (x < 0)
        x = 0;
    if (y > 1 - s)
        y = 1 - s;
    if (y < 0)
        y = 0;
    // Written as a negation so that a NaN side also takes the fallback.
    if (!(s > 0.05))
        return fallback;
    return QRectF(x, y, s, s);
}

std::optional<QRectF> easedCrop(const std::optional<QRectF> &previous, const std::optional<QRectF> &desired)
{
    if (previous && desired) {
        const auto step = [](double a, double b) { return a + kAutoFrameEasing * (b - a); };
        return QRectF(step(previous->x(), desired->x()), step(previous->y(), desired->y()),
            step(previous->width(), desired->width()), step(previous->height(), desired->height()));
    }
    return previous ? previous : desired;
}

std::int64_t autoFrameEasingStart(std::int64_t frame, int fps)
{
    // At 30 fps, frame 130 lies in the block from 120, so easing starts at 88. The minimum of 1
    // prevents division by zero.
    const std::int64_t block = std::max(1, 2 * fps);
    const std::int64_t s = frame >= 0 ? frame / block * block : 0;
    return std::max<std::int64_t>(0, s - kAutoFrameLeadFrames);
}

} // namespace ombrix::render
