#pragma once

#include "model/ExportAspectRatio.h"
#include "render/ExportPresets.h"

#include <QList>
#include <QString>

class QAction;
class QMenu;

namespace ombrix::editor {

class EditorScreenState;
class EditorState;

// --- The settings of the editor's exports, without a window ---------------------------------

// The settings every export, share, share update and post of the editor uses, read
// afresh at each call: the take's aspect, and the stored frame rate and quality (user
// defaults "kovaExportFPS" and "kovaExportQuality") when they name an option exactly,
// else automatic. No size cap, no target size.
exporting::ExportSettings currentExportSettings(EditorScreenState &screen);
// The share menu's submenu title: "Settings: 16:9 / 30 fps / High".
QString exportSettingsTitle(const exporting::ExportSettings &settings);

// One row of a settings list: its stored value as id, its label, and whether it is
// the one chosen now.
struct ExportOptionRow {
    QString id;
    QString title;
    bool checked = false;
    friend bool operator==(const ExportOptionRow &, const ExportOptionRow &) = default;
};
// A list with its title ("Aspect Ratio: 16:9", "FPS: Default", "Quality: High"): every
// option in declaration order. A stored frame rate or quality that names no option
// titles "Default" and checks no row.
struct ExportOptionList {
    QString title;
    QList<ExportOptionRow> rows;
};
ExportOptionList exportAspectOptions(model::ExportAspectRatio current);
ExportOptionList exportFPSOptions(int fpsRaw);
ExportOptionList exportQualityOptions(const QString &qualityRaw);

// Another aspect than the current one is one undo step, then the new aspect; the
// current one changes nothing. Gives whether it changed.
bool selectExportAspect(EditorState &state, model::ExportAspectRatio aspect);
// The option's stored value is written, also when it is stored already.
void selectExportFPS(EditorScreenState &screen, exporting::ExportFPSOption fps);
void selectExportQuality(EditorScreenState &screen, exporting::ExportQuality quality);

// --- Menus -------------------------------------------------------------------------------------

// A row that carries the leading check mark when selected (a checkable action).
QAction *addCheckmarkRow(QMenu &menu, bool selected, const QString &title);

// Fills `menu` with the three settings submenus ("Aspect Ratio: …", "FPS: …",
// "Quality: …"), each listing its options; the titles and checks are read again each
// time `menu` opens, so a value written elsewhere shows at the next opening.
void fillExportSettingsMenu(QMenu &menu, EditorScreenState &screen);
// Fills `menu` with the four aspect rows, read again each time it opens.
void fillExportAspectMenu(QMenu &menu, EditorScreenState &screen);

} // namespace ombrix::editor
