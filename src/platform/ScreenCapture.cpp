/*
 * Converts display geometry between native pixels and logical units, gives the default answers of
 * optional capture features, and reads the session type, the monotonic clock and Qt's screens. The
 * conversions scale about the display's native top-left, which is the same point in both systems,
 * and a ratio of zero or less counts as 1.
 */
#include "platform/ScreenCapture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <time.h>

namespace ombrix::platform {

QSize CaptureDisplay::pointSize() const
{
    const qreal scale = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Fractions are cut off: 1921 native pixels at scale 2 give 960, whereas logicalGeometry()
    // keeps 960.5.
    return QSize(int(nativeGeometry.width() / scale), int(nativeGeometry.height() / scale));
}

QRectF CaptureDisplay::logicalGeometry() const
{
    const qreal scale = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    return QRectF(nativeGeometry.topLeft(), QSizeF(nativeGeometry.size()) / scale);
}

QPointF CaptureDisplay::toLogical(QPointF native) const
{
    const qreal scale = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const QPointF origin = nativeGeometry.topLeft();
    // With origin (1920, 0) and scale 2, native (2920, 500) becomes (2420, 250); toNative()
    // reverses it.
    return origin + (native - origin) / scale;
}

QPointF CaptureDisplay::toNative(QPointF logical) const
{
    const qreal scale = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const QPointF origin = nativeGeometry.topLeft();
    return origin + (logical - origin) * scale;
}

QSize CaptureWindow::pointSize() const
{
    const qreal scale = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    return QSize(int(nativeGeometry.width() / scale), int(nativeGeometry.height() / scale));
}

QImage ScreenCapture::windowIcon(quint32, int)
{
    return {};
}

DesktopSourceChooser *ScreenCapture::desktopChooser()
{
    return nullptr;
}

bool FrameGrabber::setFrameReadyHandler(std::function<void()>)
{
    return false;
}

bool ScreenCapture::sessionIsWayland()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

QImage VideoFrame::image() const
{
    if (!data)
        return {};
    // The image wraps the frame's memory without copying, so it must not be used after that memory
    // is released.
    return QImage(data, size.width(), size.height(), stride, QImage::Format_ARGB32);
}

qint64 monotonicNowNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

QList<ScreenScale> currentScreenScales()
{
    QList<ScreenScale> out;
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // A call from another thread gets an empty list, the same answer as without a GUI application.
    if (!app || QThread::currentThread() != app->thread())
        return out;
    for (QScreen *screen : QGuiApplication::screens())
        out.append({ screen->name(), screen->geometry(), screen->devicePixelRatio() });
    return out;
}

} // namespace ombrix::platform
