/*
 * Sets up a window that stays on top and refuses focus, and enters it in the capture registry
 * until destruction. A drag is either left to the window manager or follows an offset stored at
 * the press.
 */
#include "services/ui/FloatingPanel.h"

#include "platform/CapturePanelRegistry.h"

#include <QWindow>

namespace ombrix::app {

FloatingPanel::FloatingPanel(QWidget *parent)
    : QWidget(parent,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
            | Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
}

FloatingPanel::~FloatingPanel()
{
    // Done before the base destructor destroys the native window.
    if (QWindow *window = windowHandle())
        platform::CapturePanelRegistry::shared().remove(window);
}

void FloatingPanel::registerPanel()
{
    // Forces the native window into being; before the first show windowHandle() would otherwise be
    // null.
    winId();
    platform::CapturePanelRegistry::shared().add(windowHandle());
}

bool FloatingPanel::startDrag(const QPointF &globalPosition)
{
    if (windowHandle() && windowHandle()->startSystemMove())
        return true;
    // Pointer at (500, 300), window at (450, 280): the offset (50, 20) is kept throughout the
    // drag.
    m_dragOffset = globalPosition - QPointF(pos());
    return false;
}

bool FloatingPanel::followDrag(const QPointF &globalPosition)
{
    if (!m_dragOffset)
        return false;
    move((globalPosition - *m_dragOffset).toPoint());
    return true;
}

void FloatingPanel::endDrag()
{
    m_dragOffset.reset();
}

} // namespace ombrix::app
