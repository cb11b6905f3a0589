#include "capture/ScreenCapturePermission.h"

namespace ombrix::capture {

ScreenCapturePermission::ScreenCapturePermission(QObject *parent)
    : QObject(parent)
{
}

void ScreenCapturePermission::setStatus(Status status)
{
    m_status = status;
    Q_EMIT statusChanged();
}

QCoro::Task<void> ScreenCapturePermission::refresh()
{
    co_return;
}

AccessibilityPermission::AccessibilityPermission(QObject *parent)
    : QObject(parent)
{
}

void AccessibilityPermission::setStatus(Status status)
{
    m_status = status;
    Q_EMIT statusChanged();
}

} // namespace ombrix::capture
