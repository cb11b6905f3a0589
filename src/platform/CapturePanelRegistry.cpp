/*
 * Keeps a mutex-guarded list of native window ids and a counter that rises only when the list
 * really changes. The QWindow overloads work out the id and pass it to the id overloads, which do
 * the locking.
 */
#include "platform/CapturePanelRegistry.h"

#include <QMutexLocker>

namespace ombrix::platform {

CapturePanelRegistry &CapturePanelRegistry::shared()
{
    // Never deleted, so the registry stays usable while static objects are destroyed at exit.
    static CapturePanelRegistry *registry = new CapturePanelRegistry;
    return *registry;
}

void CapturePanelRegistry::add(quint32 nativeWindow)
{
    if (nativeWindow == 0)
        return;
    QMutexLocker lock(&m_mutex);
    if (!m_windows.contains(nativeWindow)) {
        m_windows.append(nativeWindow);
        ++m_revision;
    }
}

void CapturePanelRegistry::remove(quint32 nativeWindow)
{
    QMutexLocker lock(&m_mutex);
    if (m_windows.removeAll(nativeWindow) > 0)
        ++m_revision;
}

void CapturePanelRegistry::add(QWindow *window)
{
    if (!window)
        return;
    const auto id = static_cast<quint32>(window->winId());
    add(id);
    // The native id is read now: after destruction the QWindow no longer has it.
    connect(window, &QObject::destroyed, this, [this, id] { remove(id); });
}

void CapturePanelRegistry::remove(QWindow *window)
{
    // Without a platform handle, winId() would create a native window just to look up its id.
    if (!window || !window->handle())
        return;
    remove(static_cast<quint32>(window->winId()));
}

QList<quint32> CapturePanelRegistry::windows() const
{
    QMutexLocker lock(&m_mutex);
    return m_windows;
}

std::uint64_t CapturePanelRegistry::revision() const
{
    QMutexLocker lock(&m_mutex);
    return m_revision;
}

} // namespace ombrix::platform
