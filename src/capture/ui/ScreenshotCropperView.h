#pragma once

#include "capture/ScreenshotCropperState.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QWindow;

namespace ombrix::capture::ui {

class CropperStage;

// The cropper window's content: one screenshot file with the hint bar above the stage.
// A drag on the stage crops (no modifier filter, so a Shift-drag crops too), a
// Shift-drag pans the zoomed picture, a pinch or Ctrl+wheel zooms about the pointer.
// Keys (Ctrl+S, Return, keypad Enter, Escape, Ctrl+Z, Ctrl+Shift+Z) are watched on the
// view's own top-level window only and never consumed.
//
// A save overwrites the file with the crop, puts the PNG on the clipboard, calls
// `onDone` and posts "Screenshot saved"; a view that goes away unsaved still writes
// its crop (saveOnDisappear()). Reading, encoding and writing run on workers; the
// view's state lives on the GUI thread.
class ScreenshotCropperView : public QWidget {
    Q_OBJECT
public:
    ScreenshotCropperView(QString imagePath, std::function<void()> onDone, QWidget *parent = nullptr);
    ~ScreenshotCropperView() override;

    static constexpr double kWheelZoomStep = 1.1;

    const QString &imagePath() const { return m_imagePath; }
    const std::optional<QImage> &sourceImage() const { return m_sourceImage; }
    const ScreenshotCropperState &state() const { return m_state; }
    bool didSave() const { return m_didSave; }
    const std::optional<QString> &saveError() const { return m_saveError; }
    bool isWriting() const { return m_writing; }
    CropperStage *stage() const { return m_stage; }

    // The commands of the keys.
    void save();
    void reset();
    void undo();
    void redo();
    void run(CropperCommand command);
    // Writes the crop (or the whole picture) unless a save already wrote the file;
    // posts the screenshots notification when written. Reports nothing on failure.
    void saveOnDisappear();

    // Watches key presses of `window` (the view's top-level window).
    void watchKeys(QWindow *window);

Q_SIGNALS:
    void imageLoaded();
    void stateChanged();
    // An explicit save ended: written, or failed with the message in saveError().
    void saveFinished(bool written);
    // The save on disappearing ended.
    void disappearSaveFinished(bool written);

protected:
    void showEvent(QShowEvent *event) override;

private:
    friend class CropperStage;
    class KeyWatcher;
    void loadImage();
    void changed();

    QString m_imagePath;
    std::function<void()> m_onDone;
    std::optional<QImage> m_sourceImage;
    bool m_didSave = false;
    bool m_writing = false;
    bool m_loading = false;
    ScreenshotCropperState m_state;
    std::optional<QString> m_saveError;

    CropperStage *m_stage = nullptr;
    QLabel *m_errorLabel = nullptr;
    KeyWatcher *m_keys = nullptr;
    QPointer<QWindow> m_watchedWindow;
};

// The picture area: draws the picture in its displayed rectangle with the crop
// overlay, turns mouse, wheel and pinch input into the state's operations.
class CropperStage : public QWidget {
    Q_OBJECT
public:
    explicit CropperStage(ScreenshotCropperView &view);

    // The image's pixel size, the fitted and the displayed rectangles now.
    QSizeF imagePixelSize() const;
    QRectF fittedRect() const;
    QRectF displayedRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void paintSpinner(QPainter &painter);

    ScreenshotCropperView &m_view;
    std::optional<QPointF> m_pressAt;
    bool m_cropping = false;
    bool m_panAllowed = false;
    bool m_panning = false;
    double m_pinch = 1.0;
    int m_spinnerTimer = 0;
    int m_spinnerStep = 0;
    // The picture scaled to the fitted rectangle, redrawn when that changes.
    QImage m_fitted;
    QSize m_fittedFor;
};

} // namespace ombrix::capture::ui
