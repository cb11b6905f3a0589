/*
 * Keeps one frame for cropping screenshots and puts a new view into it for each file. show()
 * builds the view, reuses or makes the frame, and lets the frame retire the previous view, which
 * is asked to save first. A finished save comes back through the onDone callback and closes the
 * frame, which only hides it. A recording start drops the frame altogether, so the next show()
 * builds another.
 */
#include "capture/ui/ScreenshotCropperWindow.h"

#include "capture/ScreenRecorder.h"
#include "capture/ui/ScreenshotCropperView.h"
#include "foundation/AppEvents.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace ombrix::capture::ui {

namespace {

// The top-level frame: a user's close hides it, after the view has saved.
class CropperFrame final : public QWidget {
public:
    CropperFrame()
        : QWidget(nullptr, Qt::Window)
    {
        setObjectName(QStringLiteral("screenshotCropperWindow"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

    ScreenshotCropperView *view() const { return m_view; }

    void setView(ScreenshotCropperView *view)
    {
        if (m_view) {
            // Its keys end now, not when the deferred delete comes.
            m_view->watchKeys(nullptr);
            m_view->saveOnDisappear();
            layout()->removeWidget(m_view);
            // The deferred delete leaves the old view alive until control returns to the event
            // loop, so it is hidden to keep it from showing beside its successor.
            m_view->hide();
            m_view->deleteLater();
        }
        m_view = view;
        layout()->addWidget(view);
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (m_view)
            m_view->saveOnDisappear();
        event->accept();
    }

private:
    QPointer<ScreenshotCropperView> m_view;
};

} // namespace

ScreenshotCropperWindow &ScreenshotCropperWindow::shared()
{
    // Never deleted, so no widget is destroyed during static teardown, after the application
    // object has gone.
    static auto *instance = new ScreenshotCropperWindow;
    return *instance;
}

ScreenshotCropperWindow::ScreenshotCropperWindow(QObject *parent)
    : QObject(parent)
{
    connect(&AppEvents::shared(), &AppEvents::posted, this, [this](const QString &name, const QVariantMap &) {
        if (name == ScreenRecorder::kRecordingDidStartNotification)
            closeForRecording();
    });
}

ScreenshotCropperWindow::~ScreenshotCropperWindow()
{
    // The frame has no parent to delete it. An already cleared pointer makes this a no-op.
    delete m_window.data();
}

ScreenshotCropperView *ScreenshotCropperWindow::view() const
{
    return m_window ? static_cast<CropperFrame *>(m_window.data())->view() : nullptr;
}

void ScreenshotCropperWindow::show(const QString &path)
{
    // The callback holds a guarded pointer because the view may call it after this object is gone.
    QPointer<ScreenshotCropperWindow> owner(this);
    auto onDone = [owner] {
        if (owner && owner->m_window)
            owner->m_window->close();
    };
    auto *view = new ScreenshotCropperView(path, std::move(onDone));
    CropperFrame *frame = static_cast<CropperFrame *>(m_window.data());
    if (!frame) {
        frame = new CropperFrame;
        frame->resize(kInitialSize);
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect placed(QPoint(0, 0), kInitialSize);
            placed.moveCenter(screen->availableGeometry().center());
            frame->move(placed.topLeft());
        }
        m_window = frame;
    }
    frame->setView(view);
    frame->setWindowTitle(kTitle);
    frame->show();
    frame->raise();
    frame->activateWindow();
    // Must follow show(): a top-level widget has no windowHandle() until its native window exists.
    view->watchKeys(frame->windowHandle());
}

void ScreenshotCropperWindow::closeForRecording()
{
    if (!m_window)
        return;
    if (ScreenshotCropperView *current = view())
        current->saveOnDisappear();
    QWidget *window = m_window;
    // Cleared before closing, so a show() that comes before the deferred delete makes a new frame
    // and does not reuse the dying one.
    m_window = nullptr;
    window->close();
    window->deleteLater();
}

} // namespace ombrix::capture::ui
