/*
 * Turns drags, pinches and keys on the cropper's stage into a crop in image pixels, then cuts and
 * writes the picture. cropperFitRect gives the fitted rectangle, displayedImageRect zooms and pans
 * it, and cropDragChanged maps a drag through the result back to pixels. Since the crop is held in
 * pixels, zoom and pan change without touching it. A save goes from effectiveCrop through
 * cropperPictureToWrite to cropperWritePNG, which leaves the encoding and the file to
 * ScreenshotService.
 */
#include "capture/ScreenshotCropperState.h"

#include "capture/ScreenshotService.h"

#include <algorithm>
#include <cmath>

namespace ombrix::capture {

namespace {

QString cropperMessage(ScreenshotCropperError::Code code)
{
    switch (code) {
    case ScreenshotCropperError::noSourceBitmap:
        return QStringLiteral("couldn't get a bitmap from the source");
    case ScreenshotCropperError::emptyCrop:
        return QStringLiteral("crop region is empty or invalid");
    case ScreenshotCropperError::noBitmapToEncode:
        return QStringLiteral("couldn't get a bitmap to encode");
    // Leaves the switch for the return below it, so the function ends with a text on each path.
    case ScreenshotCropperError::encodeFailed:
        break;
    }
    return QStringLiteral("PNG encode failed");
}

// The common part of two rectangles; rectangles that only touch meet in one of zero
// width or height. Nothing when they do not meet.
std::optional<QRectF> meet(const QRectF &a, const QRectF &b)
{
    const double left = std::max(a.left(), b.left());
    const double top = std::max(a.top(), b.top());
    const double right = std::min(a.right(), b.right());
    const double bottom = std::min(a.bottom(), b.bottom());
    if (right < left || bottom < top)
        return std::nullopt;
    return QRectF(left, top, right - left, bottom - top);
}

void pushCapped(QList<std::optional<QRectF>> &stack, const std::optional<QRectF> &entry)
{
    // At 32 entries the oldest step is dropped. An entry without a rectangle is a real step: it
    // stands for the whole picture.
    if (stack.size() >= ScreenshotCropperState::kHistoryLimit)
        stack.removeFirst();
    stack.append(entry);
}

} // namespace

// The base is built before m_code, so the text has to come from the parameter.
ScreenshotCropperError::ScreenshotCropperError(Code code)
    : Error(cropperMessage(code))
    , m_code(code)
{
}

QRectF cropperFitRect(QSizeF stage, QSizeF imagePixels)
{
    const double w = stage.width();
    const double h = stage.height();
    const double W = imagePixels.width();
    const double H = imagePixels.height();
    // Written as a negation so that a NaN side fails the test as well and never reaches the
    // divisions.
    if (!(W > 0 && H > 0 && w > 0 && h > 0))
        return QRectF(0, 0, w, h);
    // The smaller ratio keeps both sides on the stage. A 1600 x 900 image on an 800 x 600 stage
    // has ratios 0.5 and 0.67, so it becomes 800 x 450 at (0, 75).
    const double scale = std::min(w / W, h / H);
    return QRectF((w - scale * W) / 2, (h - scale * H) / 2, scale * W, scale * H);
}

QRectF cropperViewRectToPixels(const QRectF &stageRect, QSizeF imagePixels, const QRectF &displayed)
{
    if (!(displayed.width() > 0 && displayed.height() > 0))
        return {};
    const auto common = meet(stageRect, displayed);
    if (!common)
        return {};
    // Image pixels per stage point. With a 1920 x 1080 image displayed at (100, 50) in 960 x 540,
    // the stage rectangle (50, 50, 200, 100) is first cut to start at x = 100, then maps to (0, 0,
    // 300, 200).
    const double sx = imagePixels.width() / displayed.width();
    const double sy = imagePixels.height() / displayed.height();
    const double x = std::max(0.0, sx * (common->left() - displayed.left()));
    const double y = std::max(0.0, sy * (common->top() - displayed.top()));
    // The bounds on origin and size keep rounding in the multiplication from pushing the crop past
    // the image's edges.
    return QRectF(x, y, std::min(sx * common->width(), imagePixels.width() - x),
        std::min(sy * common->height(), imagePixels.height() - y));
}

QRectF cropperPixelsToViewRect(const QRectF &pixels, QSizeF imagePixels, const QRectF &displayed)
{
    if (!(imagePixels.width() > 0 && imagePixels.height() > 0))
        return {};
    // The inverse scale of cropperViewRectToPixels. Nothing is clipped here, so a crop comes out
    // beyond the stage when zoom or pan has moved its part of the picture there.
    const double sx = displayed.width() / imagePixels.width();
    const double sy = displayed.height() / imagePixels.height();
    return QRectF(displayed.left() + sx * pixels.left(), displayed.top() + sy * pixels.top(), sx * pixels.width(),
        sy * pixels.height());
}

QImage cropperCropImage(const QImage &image, const QRectF &pixels)
{
    if (image.isNull())
        throw ScreenshotCropperError(ScreenshotCropperError::noSourceBitmap);
    const auto inside = meet(pixels, QRectF(0, 0, image.width(), image.height()));
    // The size is tested before the rounding: a crop 1.9 pixels wide is refused although it
    // touches at least two columns.
    if (!inside || inside->width() < 2 || inside->height() < 2)
        throw ScreenshotCropperError(ScreenshotCropperError::emptyCrop);
    // A crop at (10.4, 20.6) of 5.2 x 3 ends at (15.6, 23.6), so columns 10 to 15 and rows 20 to
    // 23 are copied, 6 x 4 pixels.
    const int left = int(std::floor(inside->left()));
    const int top = int(std::floor(inside->top()));
    const int right = std::min(image.width(), int(std::ceil(inside->right())));
    const int bottom = std::min(image.height(), int(std::ceil(inside->bottom())));
    QImage cropped = image.copy(left, top, right - left, bottom - top);
    if (cropped.isNull())
        throw ScreenshotCropperError(ScreenshotCropperError::emptyCrop);
    return cropped;
}

QImage cropperPictureToWrite(const QImage &source, const std::optional<QRectF> &crop)
{
    if (!crop)
        return source;
    try {
        return cropperCropImage(source, *crop);
    } catch (const ScreenshotCropperError &) {
        // A null source also comes back as it is; cropperWritePNG then reports it as
        // noBitmapToEncode.
        return source;
    }
}

QByteArray cropperWritePNG(const QImage &image, const QString &path)
{
    // Tested here because pngData answers both a null image and a failed encoding with empty
    // bytes, and the two have their own codes.
    if (image.isNull())
        throw ScreenshotCropperError(ScreenshotCropperError::noBitmapToEncode);
    const QByteArray data = ScreenshotService::pngData(image);
    if (data.isEmpty())
        throw ScreenshotCropperError(ScreenshotCropperError::encodeFailed);
    ScreenshotService::writeFile(data, path);
    return data;
}

std::optional<CropperCommand> cropperCommandForKey(int key, Qt::KeyboardModifiers modifiers)
{
    const bool command = modifiers.testFlag(Qt::ControlModifier);
    switch (key) {
    case Qt::Key_S:
        return command ? std::optional(CropperCommand::save) : std::nullopt;
    case Qt::Key_Z:
        if (!command)
            return std::nullopt;
        return modifiers.testFlag(Qt::ShiftModifier) ? CropperCommand::redo : CropperCommand::undo;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return CropperCommand::save;
    case Qt::Key_Escape:
        return CropperCommand::reset;
    default:
        return std::nullopt;
    }
}

QRectF ScreenshotCropperState::displayedImageRect(const QRectF &fitted) const
{
    if (!(fitted.width() > 0 && fitted.height() > 0))
        return fitted;
    // The anchor is the point that zoom leaves in place. For a fitted rectangle (0, 75, 800, 450)
    // and the centre anchor it is (400, 300); at zoom 2 the result is (-400, -150, 1600, 900),
    // before the pan.
    const QPointF anchor(
        fitted.left() + zoomAnchor.x() * fitted.width(), fitted.top() + zoomAnchor.y() * fitted.height());
    return QRectF(anchor.x() + (fitted.left() - anchor.x()) * zoom + pan.width(),
        anchor.y() + (fitted.top() - anchor.y()) * zoom + pan.height(), fitted.width() * zoom, fitted.height() * zoom);
}

void ScreenshotCropperState::cropDragChanged(
    QPointF start, QPointF location, QSizeF imagePixels, const QRectF &displayed)
{
    if (!(imagePixels.width() > 0 && imagePixels.height() > 0 && displayed.width() > 0))
        return;
    if (!dragStart)
        dragStart = start;
    const QRectF selection(QPointF(std::min(start.x(), location.x()), std::min(start.y(), location.y())),
        QPointF(std::max(start.x(), location.x()), std::max(start.y(), location.y())));
    // A drag wholly beside the picture leaves a zero rectangle here, not an absent crop;
    // effectiveCrop filters it out.
    cropRectPixels = cropperViewRectToPixels(selection, imagePixels, displayed);
}

void ScreenshotCropperState::cropDragEnded()
{
    // The drag has already overwritten cropRectPixels, so the crop from before it comes from
    // previousCropForUndo. After drags A and B the undo stack holds none, then A, and
    // previousCropForUndo is B.
    pushCapped(undoStack, previousCropForUndo);
    previousCropForUndo = cropRectPixels;
    redoStack.clear();
    dragStart.reset();
}

void ScreenshotCropperState::reset()
{
    // The crop itself is pushed, so an undo brings it back. Zoom and pan are not part of the
    // history.
    pushCapped(undoStack, cropRectPixels);
    previousCropForUndo.reset();
    cropRectPixels.reset();
    redoStack.clear();
    resetZoom();
}

void ScreenshotCropperState::undo()
{
    if (undoStack.isEmpty())
        return;
    const auto entry = undoStack.takeLast();
    pushCapped(redoStack, cropRectPixels);
    cropRectPixels = entry;
    // Must follow the restored crop, or the next drag would push a state that undo had already
    // left.
    previousCropForUndo = entry;
}

void ScreenshotCropperState::redo()
{
    if (redoStack.isEmpty())
        return;
    const auto entry = redoStack.takeLast();
    // Pushed straight onto the undo stack, without clearing the redo stack, so that several redos
    // can follow one another.
    pushCapped(undoStack, cropRectPixels);
    cropRectPixels = entry;
    previousCropForUndo = entry;
}

void ScreenshotCropperState::zoomChanged(double magnification, const QRectF &fitted)
{
    // While the zoom still equals its base, the anchor is taken from the pointer; once the pinch
    // has moved it, the anchor stays put and the picture does not slide. The clamp puts a pointer
    // beside the picture on its nearest edge.
    if (zoom == zoomGestureBase && cursorInStage && fitted.width() > 0 && fitted.height() > 0) {
        zoomAnchor = QPointF(std::clamp((cursorInStage->x() - fitted.left()) / fitted.width(), 0.0, 1.0),
            std::clamp((cursorInStage->y() - fitted.top()) / fitted.height(), 0.0, 1.0));
    }
    // The total is applied to the zoom at the gesture's start, not to the current one, so repeated
    // calls do not compound. From a base of 2, a magnification of 1.5 gives 3, and 4 is held at 6.
    zoom = std::clamp(magnification * zoomGestureBase, kMinZoom, kMaxZoom);
    if (zoom <= kUnzoomed) {
        pan = QSizeF(0, 0);
        zoomAnchor = QPointF(0.5, 0.5);
    }
}

void ScreenshotCropperState::zoomEnded()
{
    zoomGestureBase = zoom;
}

void ScreenshotCropperState::panChanged(QSizeF translation)
{
    if (zoom > kUnzoomed)
        pan = panGestureBase + translation;
}

void ScreenshotCropperState::panEnded()
{
    panGestureBase = pan;
}

void ScreenshotCropperState::hoverChanged(std::optional<QPointF> location)
{
    cursorInStage = location;
}

void ScreenshotCropperState::resetZoom()
{
    // The two gesture bases go back too; otherwise the next pinch or pan would continue from the
    // old values.
    zoom = 1.0;
    zoomGestureBase = 1.0;
    pan = QSizeF(0, 0);
    panGestureBase = QSizeF(0, 0);
    zoomAnchor = QPointF(0.5, 0.5);
}

std::optional<QRectF> ScreenshotCropperState::effectiveCrop() const
{
    // The same 2 pixel minimum as in cropperCropImage. The stored crop stays as it is, even when
    // it is too small to apply.
    if (cropRectPixels && cropRectPixels->width() >= 2.0 && cropRectPixels->height() >= 2.0)
        return cropRectPixels;
    return std::nullopt;
}

} // namespace ombrix::capture
