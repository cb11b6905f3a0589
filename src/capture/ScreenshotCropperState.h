#pragma once

#include "foundation/Error.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <Qt>

#include <optional>

// The cropper's decisions, free of any widget: where the picture stands on the stage
// (fit, zoom about an anchor, pan), how a stage rectangle maps to image pixels and
// back, the crop with its undo and redo history, the keys, and the crop of the
// bitmap itself. Stage coordinates are points from the stage's top-left corner, y
// downward; crops are in image pixels, top-left origin, never rounded.
namespace ombrix::capture {

// Failures of the cropper's file operations; codes as the system numbers them.
class ScreenshotCropperError : public Error {
public:
    enum Code { noSourceBitmap = -1, emptyCrop = -2, noBitmapToEncode = -4, encodeFailed = -5 };
    explicit ScreenshotCropperError(Code code);
    QString errorDomain() const override { return QStringLiteral("ScreenshotCropper"); }
    qint64 errorCode() const override { return m_code; }

private:
    Code m_code;
};

// (0, 0, w, h) unless every side is above 0; else the image scaled (up or down) to fit
// the stage, centred.
QRectF cropperFitRect(QSizeF stage, QSizeF imagePixels);
// A stage rectangle in image pixels, through the displayed rectangle `displayed`;
// the zero rectangle when it lies wholly outside (or `displayed` is empty).
QRectF cropperViewRectToPixels(const QRectF &stageRect, QSizeF imagePixels, const QRectF &displayed);
QRectF cropperPixelsToViewRect(const QRectF &pixels, QSizeF imagePixels, const QRectF &displayed);
// The whole pixels `pixels` touches (origin floored, far edge ceiled) within the
// image. Throws noSourceBitmap for a null image, emptyCrop when the crop misses the
// image or is narrower or lower than 2 pixels there.
QImage cropperCropImage(const QImage &image, const QRectF &pixels);

enum class CropperCommand { save, reset, undo, redo };
// Ctrl stands for the Command key: Ctrl+S, Return and keypad Enter save, Ctrl+Z
// undoes, Ctrl+Shift+Z redoes, Escape resets. Other modifiers are not looked at.
std::optional<CropperCommand> cropperCommandForKey(int key, Qt::KeyboardModifiers modifiers);

// One cropper's state. Value type; every operation is what the view runs for a
// gesture or a command.
struct ScreenshotCropperState {
    static constexpr int kHistoryLimit = 32;
    static constexpr double kMinZoom = 1.0;
    static constexpr double kMaxZoom = 6.0;
    // At or below this the picture snaps back to centred with no pan.
    static constexpr double kUnzoomed = 1.001;

    // The crop in image pixels; none is the whole picture.
    std::optional<QRectF> cropRectPixels;
    QList<std::optional<QRectF>> undoStack;
    QList<std::optional<QRectF>> redoStack;
    std::optional<QPointF> dragStart;
    double zoom = 1.0;
    double zoomGestureBase = 1.0;
    // Fractions of the fitted rectangle from its top-left corner.
    QPointF zoomAnchor { 0.5, 0.5 };
    std::optional<QPointF> cursorInStage;
    QSizeF pan { 0, 0 };
    QSizeF panGestureBase { 0, 0 };
    // The crop as the last undoable step left it: the next drag pushes it.
    std::optional<QRectF> previousCropForUndo;

    // The fitted rectangle grown about the anchor by `zoom`, then shifted by `pan`.
    QRectF displayedImageRect(const QRectF &fitted) const;

    // The crop follows the drag live; the history is not touched until it ends.
    void cropDragChanged(QPointF start, QPointF location, QSizeF imagePixels, const QRectF &displayed);
    void cropDragEnded();
    void reset();
    void undo();
    void redo();

    // `magnification` is the pinch's total so far.
    void zoomChanged(double magnification, const QRectF &fitted);
    void zoomEnded();
    void panChanged(QSizeF translation);
    void panEnded();
    void hoverChanged(std::optional<QPointF> location);
    void resetZoom();

    // The crop a save applies: set and at least 2 x 2 pixels.
    std::optional<QRectF> effectiveCrop() const;

    bool operator==(const ScreenshotCropperState &other) const = default;
};

// The picture a save writes: the source cropped by the state's effective crop, or the
// source unchanged when there is none or the crop fails.
QImage cropperPictureToWrite(const QImage &source, const std::optional<QRectF> &crop);
// Encodes `image` as PNG and writes it over `path` atomically; returns the bytes.
// Throws noBitmapToEncode, encodeFailed, or ScreenshotFileError when the write fails.
// Blocking: call on a worker.
QByteArray cropperWritePNG(const QImage &image, const QString &path);

} // namespace ombrix::capture
