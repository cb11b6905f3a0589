#pragma once

#include "model/CursorVisualStyle.h"

#include <QString>

class QMenu;

namespace ombrix::editor {

class EditorState;

// The toolbar's two controls for the take's pointer track: the Clicks toggle and the
// cursor menu (whether the pointer shows, its style, the ring colour, the take's
// click effect, a bounce for the click nearest the playhead, the icon style's
// symbol). They keep nothing of their own: every value lives in the editor state.
namespace CursorMenu {

// The Clicks toggle: flips the click overlay (no undo step).
void toggleClickOverlay(EditorState &state);
// "1 click detected · toggle overlay", "3 clicks detected · toggle overlay".
QString clicksToolTip(qsizetype count);
QString clicksSymbol(bool overlayOn);

// The menu's label: highlighted while the pointer is drawn or the style is touch.
bool isActive(const EditorState &state);
QString title(const EditorState &state);
QString symbol(const EditorState &state);

// "1:15" for 75.9 s (whole seconds, negative times read 0).
QString formatClickTime(double seconds);

// Fills `menu` from the state as it is now (call it when the menu is about to show):
// the Cursor, Style, colour, Click Effect, Per-click emphasis and, for the icon
// style, Icon sections. Each change of the look is one undo step of its own.
void fill(QMenu &menu, EditorState &state);

} // namespace CursorMenu
} // namespace ombrix::editor
