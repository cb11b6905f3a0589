/*
 * Prepares a widget to float over others: mouse events pass through it and its children to
 * whatever lies beneath.
 */
#include "editor/canvas/OverlayLayer.h"

namespace ombrix::editor {

void makeTransparentOverlay(QWidget &widget)
{
    widget.setAttribute(Qt::WA_TransparentForMouseEvents);
    widget.setAttribute(Qt::WA_TranslucentBackground);
    widget.setAttribute(Qt::WA_NoSystemBackground);
    widget.setAutoFillBackground(false);
    widget.setFocusPolicy(Qt::NoFocus);
}

} // namespace ombrix::editor
