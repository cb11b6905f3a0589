/*
 * Loads a picture on a worker, lets the user select a crop on it, and writes the result to the
 * path it was read from. The stage turns mouse, wheel and pinch input into calls on the view's
 * crop state and paints from that state, while key presses on the watched window reach the same
 * state through run(). Edits end in changed(), which repaints and signals. Both ways of saving
 * hand the worker a copy of picture and crop, and m_writing admits one write at a time.
 */
#include "capture/ui/ScreenshotCropperView.h"

#include "capture/ScreenshotService.h"
#include "foundation/AppEvents.h"
#include "foundation/FutureResult.h"
#include "foundation/WorkerPool.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"
#include "services/ui/SymbolImage.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

namespace ombrix::capture::ui {

using app::KovaTheme::Color;

namespace {

QFont hintFont()
{
    QFont font;
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    return font;
}

// One hint: a symbol and its text.
QWidget *hint(const QString &symbol, const QString &text, const QColor &colour, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *icon = new QLabel(row);
    icon->setPixmap(app::SymbolImage::pixmap(symbol, QSize(12, 12), colour, parent->devicePixelRatioF()));
    auto *label = new QLabel(text, row);
    label->setFont(hintFont());
    // palette() returns a const reference, so a copy is edited and set back. WindowText is the
    // role a QLabel draws its text with.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    layout->addWidget(icon);
    layout->addWidget(label);
    return row;
}

// The save error at the bar's end: takes the room the hints leave and elides the rest
// (the whole text is its tooltip).
class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // A width of zero lets a layout squeeze the label below the length of its text; the height
    // stays the usual one.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        // Eliding in the middle keeps the start and the end of the message readable.
        painter.drawText(
            rect(), Qt::AlignRight | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideMiddle, width()));
    }
};

// An unset error means the write succeeded. When it is set, png is still empty, because the
// assignment was never reached.
struct WriteOutcome {
    QByteArray png;
    std::optional<QString> error;
};

// Crops and writes on a worker; the images are implicitly shared and only read.
WriteOutcome writePicture(const QImage &source, const std::optional<QRectF> &crop, const QString &path)
{
    WriteOutcome outcome;
    // Failures become text here, so the callbacks need to look only at outcome.error.
    // current_exception() has to be called inside the handler, where the exception is still
    // active.
    try {
        outcome.png = cropperWritePNG(cropperPictureToWrite(source, crop), path);
    } catch (...) {
        outcome.error = ScreenshotService::failureDescription(std::current_exception());
    }
    return outcome;
}

void copyPNGToClipboard(const QByteArray &png)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Empty data leaves the clipboard's present content alone.
    if (!clipboard || png.isEmpty())
        return;
    auto *data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png);
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    clipboard->setMimeData(data);
}

} // namespace

// Runs the cropper's commands for key presses of one window and lets every event go on.
class ScreenshotCropperView::KeyWatcher : public QObject {
public:
    explicit KeyWatcher(ScreenshotCropperView &view)
        : QObject(&view)
        , m_view(view)
    {
    }

protected:
    // Sees a key press before the window handles it. The command runs first, and the base class
    // then returns false, so the press still goes on to the focused widget.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (const auto command = cropperCommandForKey(key->key(), key->modifiers()))
                m_view.run(*command);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ScreenshotCropperView &m_view;
};

ScreenshotCropperView::ScreenshotCropperView(QString imagePath, std::function<void()> onDone, QWidget *parent)
    : QWidget(parent)
    , m_imagePath(std::move(imagePath))
    , m_onDone(std::move(onDone))
{
    setMinimumSize(480, 360);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("cropperHintBar"));
    // A plain QWidget paints its palette's Window colour only with this switched on; the divider
    // below relies on the same.
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, app::KovaTheme::color(Color::glassFill));
    bar->setPalette(barPalette);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(12);
    const QColor secondary = app::KovaTheme::color(Color::textSecondary);
    row->addWidget(hint(QStringLiteral("selection.pin.in.out"), QStringLiteral("Drag to crop"), secondary, bar));
    auto *divider = new QFrame(bar);
    divider->setFixedSize(1, 12);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, app::KovaTheme::color(Color::border));
    divider->setPalette(dividerPalette);
    row->addWidget(divider);
    row->addWidget(hint(QStringLiteral("checkmark.circle"), QStringLiteral("Ctrl+S / ↵ Save"), secondary, bar));
    row->addWidget(hint(QStringLiteral("arrow.uturn.backward"), QStringLiteral("Esc Reset"), secondary, bar));
    row->addWidget(hint(QStringLiteral("arrow.counterclockwise"), QStringLiteral("Ctrl+Z Undo"), secondary, bar));
    row->addWidget(hint(QStringLiteral("arrow.clockwise"), QStringLiteral("Ctrl+Shift+Z Redo"), secondary, bar));
    row->addWidget(
        hint(QStringLiteral("plus.magnifyingglass"), QStringLiteral("Pinch or Ctrl+scroll to zoom"), secondary, bar));
    m_errorLabel = new ElidedLabel(bar);
    // The layout disregards the text's length, so a long error does not widen the bar; the stretch
    // of 1 below gives the label whatever width is left.
    m_errorLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_errorLabel->setObjectName(QStringLiteral("cropperSaveError"));
    m_errorLabel->setFont(hintFont());
    QPalette errorPalette = m_errorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, app::KovaTheme::color(Color::solidRed));
    m_errorLabel->setPalette(errorPalette);
    // Always in the row, empty until a save fails: it is the row's flexible space.
    row->addWidget(m_errorLabel, 1);
    layout->addWidget(bar);

    // The stage reads the view's picture and crop state directly, and shows its spinner until a
    // picture is there.
    m_stage = new CropperStage(*this);
    layout->addWidget(m_stage, 1);
    // Must exist before the first showEvent(), which installs it on the window.
    m_keys = new KeyWatcher(*this);
}

ScreenshotCropperView::~ScreenshotCropperView()
{
    // The watcher is a child and dies later, in the base class destructor. Taking the filter off
    // here keeps key presses from reaching a view that is already partly destroyed.
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(m_keys);
}

// At most one window is watched at a time. Passing the same one again changes nothing, and null
// just ends the watching.
void ScreenshotCropperView::watchKeys(QWindow *window)
{
    if (m_watchedWindow == window)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(m_keys);
    m_watchedWindow = window;
    if (window)
        window->installEventFilter(m_keys);
}

void ScreenshotCropperView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The native window need not exist while the view is being built, so the watcher is attached
    // on show. Doing it on each show also follows the view into another window.
    if (QWidget *top = window(); top && top->windowHandle())
        watchKeys(top->windowHandle());
    // A read that failed leaves no picture, so the next show tries again; one still running is not
    // started twice.
    if (!m_sourceImage && !m_loading)
        loadImage();
}

void ScreenshotCropperView::loadImage()
{
    m_loading = true;
    // The worker's lambda captures this copy instead of the view, which may be destroyed while the
    // file is being read.
    const QString path = m_imagePath;
    const auto reading = [path] {
        QImageReader reader(path);
        // Keeps the pixels as stored, ignoring any orientation tag, so crop coordinates refer to
        // the file's own pixel grid.
        reader.setAutoTransform(false);
        return reader.read();
    };
    onFutureResult(QtConcurrent::run(workerPool(), reading), this, [this](const QImage &image) {
        m_loading = false;
        // The picture stays unset for an unreadable file, so saving and zooming continue to return
        // early.
        if (image.isNull())
            return;
        m_sourceImage = image;
        m_stage->update();
        Q_EMIT imageLoaded();
    });
}

void ScreenshotCropperView::changed()
{
    m_stage->update();
    Q_EMIT stateChanged();
}

void ScreenshotCropperView::run(CropperCommand command)
{
    switch (command) {
    case CropperCommand::save:
        save();
        break;
    case CropperCommand::reset:
        reset();
        break;
    case CropperCommand::undo:
        undo();
        break;
    case CropperCommand::redo:
        redo();
        break;
    }
}

void ScreenshotCropperView::save()
{
    // A save asked for while another is being written is dropped, not queued.
    if (!m_sourceImage || m_writing)
        return;
    m_writing = true;
    // The arguments are copied when the task is created, so crop changes made during the write do
    // not affect it. Copying the QImage shares its pixels.
    onFutureResult(QtConcurrent::run(workerPool(), writePicture, *m_sourceImage, m_state.effectiveCrop(), m_imagePath),
        this, [this](const WriteOutcome &outcome) {
            m_writing = false;
            // After a failure m_didSave stays false, so saveOnDisappear() can still make an
            // attempt.
            if (outcome.error) {
                m_saveError = QStringLiteral("Couldn't save: ") + *outcome.error;
                m_errorLabel->setText(*m_saveError);
                m_errorLabel->setToolTip(*m_saveError);
                Q_EMIT saveFinished(false);
                return;
            }
            copyPNGToClipboard(outcome.png);
            // Set before m_onDone() runs: if that callback makes the view disappear,
            // saveOnDisappear() sees the flag and does not write a second time. The view is still
            // used after the callback, which therefore must not delete it on the spot.
            m_didSave = true;
            if (m_onDone)
                m_onDone();
            app::ToastCenter::shared().post(app::ToastCenter::Level::success, QStringLiteral("Screenshot saved"),
                QStringLiteral("Copied to clipboard."));
            Q_EMIT saveFinished(true);
        });
}

// The silent counterpart of save(): it writes the same picture and crop, but touches neither
// clipboard nor toast and does not call m_onDone.
void ScreenshotCropperView::saveOnDisappear()
{
    if (m_didSave || !m_sourceImage || m_writing)
        return;
    m_writing = true;
    // The view may be gone when the write ends: the notification still goes out.
    QPointer<ScreenshotCropperView> view(this);
    // The shared AppEvents object is the context, so the continuation runs in its thread and does
    // not depend on the view. The QPointer turns null if the view is destroyed first.
    QtConcurrent::run(workerPool(), writePicture, *m_sourceImage, m_state.effectiveCrop(), m_imagePath)
        .then(&AppEvents::shared(), [view](const WriteOutcome &outcome) {
            const bool written = !outcome.error;
            if (written)
                AppEvents::shared().post(ScreenshotService::kScreenshotsDidChangeNotification);
            if (view) {
                view->m_writing = false;
                // The or keeps an earlier success from being undone by a failure here.
                view->m_didSave = view->m_didSave || written;
                Q_EMIT view->disappearSaveFinished(written);
            }
        });
}

void ScreenshotCropperView::reset()
{
    m_state.reset();
    changed();
}

void ScreenshotCropperView::undo()
{
    m_state.undo();
    changed();
}

void ScreenshotCropperView::redo()
{
    m_state.redo();
    changed();
}

CropperStage::CropperStage(ScreenshotCropperView &view)
    : QWidget(&view)
    , m_view(view)
{
    setObjectName(QStringLiteral("cropperStage"));
    // Hover positions are needed without a button down, because the crop state is told where the
    // pointer is.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent() has to cover the whole rectangle itself,
    // as its first fills do.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Twelve steps of 80 ms make one turn of the spinner in 960 ms.
    m_spinnerTimer = startTimer(80);
}

// Gives 0 x 0 until the picture has loaded; paintEvent() tests for that before it maps a crop.
QSizeF CropperStage::imagePixelSize() const
{
    return m_view.m_sourceImage ? QSizeF(m_view.m_sourceImage->size()) : QSizeF(0, 0);
}

QRectF CropperStage::fittedRect() const
{
    return cropperFitRect(QSizeF(size()), imagePixelSize());
}

// The fitted rectangle with the current zoom and pan applied. Zooming works from the fitted
// rectangle, while crop drags and painting use this one.
QRectF CropperStage::displayedRect() const
{
    return m_view.m_state.displayedImageRect(fittedRect());
}

void CropperStage::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_spinnerTimer)
        return QWidget::timerEvent(event);
    // The timer ends itself at the first tick after loading. Zero is no valid timer id, so no
    // later event can match it.
    if (m_view.m_sourceImage) {
        killTimer(m_spinnerTimer);
        m_spinnerTimer = 0;
        return;
    }
    m_spinnerStep = (m_spinnerStep + 1) % 12;
    update();
}

void CropperStage::paintSpinner(QPainter &painter)
{
    const QPointF centre = QRectF(rect()).center();
    for (int i = 0; i < 12; ++i) {
        // Counts how many steps ago the spoke was the brightest; adding 12 keeps the remainder
        // from going negative. At step 2, spoke 11 has age (2 - 11 + 12) % 12 = 3 and an opacity
        // of 0.7 * 11 / 14 = 0.55.
        const int age = (m_spinnerStep - i + 12) % 12;
        QColor colour(255, 255, 255);
        colour.setAlphaF(0.7 * (1.0 - age / 14.0));
        // Saved and restored for each spoke, or the translations and rotations would add up.
        painter.save();
        painter.translate(centre);
        painter.rotate(i * 30.0);
        painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -5), QPointF(0, -9));
        painter.restore();
    }
}

void CropperStage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), app::KovaTheme::color(Color::windowBackground));
    painter.fillRect(rect(), QColor(0, 0, 0, 217));
    if (!m_view.m_sourceImage) {
        painter.setRenderHint(QPainter::Antialiasing);
        paintSpinner(painter);
        return;
    }
    const QImage &image = *m_view.m_sourceImage;
    const QRectF fitted = fittedRect();
    const QRectF displayed = displayedRect();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (displayed == fitted) {
        // Unzoomed: one smooth scale per stage size, not one per paint.
        const QSize target(qRound(fitted.width() * devicePixelRatioF()), qRound(fitted.height() * devicePixelRatioF()));
        // The cache is made in device pixels: 800 x 600 at a ratio of 1.5 is kept as 1200 x 900.
        // Size alone can serve as its key because the picture is set just once, when it loads.
        if (m_fittedFor != target || m_fitted.isNull()) {
            m_fitted = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            m_fitted.setDevicePixelRatio(devicePixelRatioF());
            m_fittedFor = target;
        }
        painter.drawImage(fitted, m_fitted);
    } else {
        painter.drawImage(displayed, image);
    }

    const auto &crop = m_view.m_state.cropRectPixels;
    const QSizeF pixels = imagePixelSize();
    if (!crop || !(pixels.width() > 0 && pixels.height() > 0) || !(displayed.width() > 0))
        return;
    // Mapped through the displayed rectangle, so the opening follows the picture as it is zoomed
    // and panned.
    const QRectF opening = cropperPixelsToViewRect(*crop, pixels, displayed);
    QPainterPath dim;
    // Points inside both rectangles count twice and stay unfilled, which leaves the opening clear
    // and dims the rest.
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(QRectF(rect()));
    dim.addRect(opening);
    painter.fillPath(dim, QColor(0, 0, 0, 140));
    QPen border(Qt::white, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    border.setMiterLimit(10);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // Inside the opening's edges.
    painter.drawRect(opening.adjusted(0.75, 0.75, -0.75, -0.75));
}

void CropperStage::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressAt = event->position();
    m_cropping = false;
    m_panning = false;
    // Shift is read once, at the press; pressing or releasing it during the drag makes no
    // difference.
    m_panAllowed = event->modifiers().testFlag(Qt::ShiftModifier);
}

void CropperStage::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    m_view.m_state.hoverChanged(at);
    if (!m_pressAt || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF moved = at - *m_pressAt;
    // Moving by (1, 1) is about 1.4 and still counts as a click, while (2, 0) starts the drag.
    // Once started, coming back near the press point does not stop it.
    if (!m_cropping && std::hypot(moved.x(), moved.y()) < 2.0)
        return;
    m_cropping = true;
    // The pan first: the crop is mapped through the picture where it now stands.
    if (m_panAllowed) {
        m_panning = true;
        // Receives the whole distance since the press, not the step since the last event.
        m_view.m_state.panChanged(QSizeF(moved.x(), moved.y()));
    }
    m_view.m_state.cropDragChanged(*m_pressAt, at, imagePixelSize(), displayedRect());
    m_view.changed();
}

void CropperStage::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressAt)
        return QWidget::mouseReleaseEvent(event);
    if (m_panning)
        m_view.m_state.panEnded();
    // A drag that never started (a click, under 2 points) leaves no history entry; one
    // over a picture that has not loaded changed nothing either.
    if (m_cropping && m_view.m_state.dragStart)
        m_view.m_state.cropDragEnded();
    m_pressAt.reset();
    m_cropping = false;
    m_panning = false;
    m_view.changed();
}

void CropperStage::leaveEvent(QEvent *event)
{
    m_view.m_state.hoverChanged(std::nullopt);
    QWidget::leaveEvent(event);
}

void CropperStage::wheelEvent(QWheelEvent *event)
{
    if (!event->modifiers().testFlag(Qt::ControlModifier) || !m_view.m_sourceImage)
        return QWidget::wheelEvent(event);
    // One notch of a common wheel is 120, so 240 gives two steps and zooms by the step factor
    // squared, and -120 divides by it. Finer devices give fractions of a step.
    const double steps = event->angleDelta().y() / 120.0;
    // A purely horizontal scroll is accepted without zooming, so it does not go on to the parent.
    if (steps == 0)
        return event->accept();
    m_view.m_state.hoverChanged(event->position());
    // Each step is a whole pinch: it anchors under the pointer and ends at once.
    m_view.m_state.zoomChanged(std::pow(ScreenshotCropperView::kWheelZoomStep, steps), fittedRect());
    m_view.m_state.zoomEnded();
    m_view.changed();
    event->accept();
}

// QWidget has no separate handler for native gestures, so they are picked out here and the rest
// goes to the base class.
bool CropperStage::event(QEvent *event)
{
    if (event->type() != QEvent::NativeGesture)
        return QWidget::event(event);
    auto *gesture = static_cast<QNativeGestureEvent *>(event);
    if (!m_view.m_sourceImage)
        return true;
    switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
        m_pinch = 1.0;
        break;
    case Qt::ZoomNativeGesture:
        // Each event brings only its own increment, while zoomChanged() is given the factor since
        // the pinch began: two events of 0.1 make 1.1 * 1.1 = 1.21. Both the begin and the end of
        // a pinch set the product back to 1.
        m_pinch *= 1.0 + gesture->value();
        m_view.m_state.zoomChanged(m_pinch, fittedRect());
        m_view.changed();
        break;
    case Qt::EndNativeGesture:
        m_view.m_state.zoomEnded();
        m_pinch = 1.0;
        break;
    default:
        break;
    }
    event->accept();
    return true;
}

} // namespace ombrix::capture::ui
