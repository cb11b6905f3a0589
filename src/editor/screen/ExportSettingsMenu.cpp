/*
 * Turns the editor's export settings into menu rows and a chosen row back into a stored value. The
 * option functions build plain lists from the current values, fillRows makes checkable actions of
 * them, and a click sends the row's id back as a string to be parsed and passed to a select
 * function. A refresh runs once when a menu is filled and again whenever it is about to show.
 * Menus hold the screen through a QPointer, so a click or an opening after the screen is gone
 * changes nothing.
 */
#include "editor/screen/ExportSettingsMenu.h"

#include "editor/screen/EditorScreenState.h"
#include "editor/state/EditorState.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <functional>

namespace ombrix::editor {

using exporting::ExportFPSOption;
using exporting::ExportQuality;
using model::ExportAspectRatio;

exporting::ExportSettings currentExportSettings(EditorScreenState &screen)
{
    exporting::ExportSettings settings;
    settings.aspect = screen.state().exportAspect();
    settings.fps = screen.exportFPSOption();
    settings.quality = screen.exportQuality();
    return settings;
}

QString exportSettingsTitle(const exporting::ExportSettings &settings)
{
    return QStringLiteral("Settings: ") + settings.summary();
}

ExportOptionList exportAspectOptions(ExportAspectRatio current)
{
    ExportOptionList list { QStringLiteral("Aspect Ratio: ") + exporting::aspectLabel(current), {} };
    for (const ExportAspectRatio aspect : model::allCases<ExportAspectRatio>())
        list.rows.append({ model::rawValue(aspect), exporting::aspectLabel(aspect), aspect == current });
    return list;
}

ExportOptionList exportFPSOptions(int fpsRaw)
{
    const std::optional<ExportFPSOption> stored = exporting::exportFPSOptionFromValue(fpsRaw);
    // Only the title falls back to automatic. The rows are compared with the raw number, so an
    // unknown value is not shown as if automatic had been chosen.
    ExportOptionList list { QStringLiteral("FPS: ") + exporting::fpsLabel(stored.value_or(ExportFPSOption::automatic)),
        {} };
    for (const ExportFPSOption fps : exporting::kAllExportFPSOptions)
        list.rows.append({ QString::number(exporting::fpsValue(fps)), exporting::fpsLabel(fps),
            exporting::fpsValue(fps) == fpsRaw });
    return list;
}

ExportOptionList exportQualityOptions(const QString &qualityRaw)
{
    const std::optional<ExportQuality> stored = model::fromRawValue<ExportQuality>(qualityRaw);
    ExportOptionList list {
        QStringLiteral("Quality: ") + exporting::qualityLabel(stored.value_or(ExportQuality::automatic)), {}
    };
    for (const ExportQuality quality : model::allCases<ExportQuality>()) {
        const QString raw = model::rawValue(quality);
        list.rows.append({ raw, exporting::qualityLabel(quality), raw == qualityRaw });
    }
    return list;
}

bool selectExportAspect(EditorState &state, ExportAspectRatio aspect)
{
    // Leaves before pushUndo, so picking the checked row again adds no empty undo step.
    if (aspect == state.exportAspect())
        return false;
    // The undo step is taken before the setter runs, so that it holds the former aspect.
    state.pushUndo();
    state.setExportAspect(aspect);
    return true;
}

void selectExportFPS(EditorScreenState &screen, ExportFPSOption fps)
{
    screen.setExportFPSRaw(exporting::fpsValue(fps));
}

void selectExportQuality(EditorScreenState &screen, ExportQuality quality)
{
    screen.setExportQualityRaw(model::rawValue(quality));
}

QAction *addCheckmarkRow(QMenu &menu, bool selected, const QString &title)
{
    QAction *row = menu.addAction(title);
    row->setCheckable(true);
    row->setChecked(selected);
    return row;
}

namespace {

// Fills `menu` with the rows of `list`; choosing one hands its id to `choose`.
void fillRows(QMenu &menu, const ExportOptionList &list, const std::function<void(const QString &)> &choose)
{
    // The same menu is refilled at each opening; without this the rows would pile up.
    menu.clear();
    menu.setTitle(list.title);
    for (const ExportOptionRow &row : list.rows) {
        QAction *action = addCheckmarkRow(menu, row.checked, row.title);
        action->setData(row.id);
        // The id is copied into the connection because the list is a temporary of the caller and
        // is gone by the time of a click.
        QObject::connect(action, &QAction::triggered, &menu, [choose, id = row.id] { choose(id); });
    }
}

void fillAspectRows(QMenu &menu, const QPointer<EditorScreenState> &screen)
{
    // The screen is read here without a check, so callers test the pointer first. The click comes
    // later and has to test it again.
    fillRows(menu, exportAspectOptions(screen->state().exportAspect()), [screen](const QString &id) {
        if (const auto aspect = model::fromRawValue<ExportAspectRatio>(id); aspect && screen)
            selectExportAspect(screen->state(), *aspect);
    });
}

} // namespace

void fillExportSettingsMenu(QMenu &menu, EditorScreenState &screen)
{
    menu.clear();
    const QPointer<EditorScreenState> guarded = &screen;
    // The submenus are made once, as children of the menu, and only their rows are rebuilt. That
    // keeps the pointers captured by refresh valid as long as the menu lives.
    auto *aspect = new QMenu(&menu);
    aspect->setObjectName(QStringLiteral("exportSettings.aspect"));
    auto *fps = new QMenu(&menu);
    fps->setObjectName(QStringLiteral("exportSettings.fps"));
    auto *quality = new QMenu(&menu);
    quality->setObjectName(QStringLiteral("exportSettings.quality"));
    for (QMenu *sub : { aspect, fps, quality })
        menu.addMenu(sub);

    const auto refresh = [&menu, aspect, fps, quality, guarded] {
        if (!guarded)
            return;
        EditorScreenState &s = *guarded;
        menu.setTitle(exportSettingsTitle(currentExportSettings(s)));
        fillAspectRows(*aspect, guarded);
        fillRows(*fps, exportFPSOptions(s.exportFPSRaw()), [guarded](const QString &id) {
            if (const auto option = exporting::exportFPSOptionFromValue(id.toInt()); option && guarded)
                selectExportFPS(*guarded, *option);
        });
        fillRows(*quality, exportQualityOptions(s.exportQualityRaw()), [guarded](const QString &id) {
            if (const auto option = model::fromRawValue<ExportQuality>(id); option && guarded)
                selectExportQuality(*guarded, *option);
        });
    };
    // Run once now, because a parent menu shows this menu's title before aboutToShow is first
    // emitted.
    refresh();
    QObject::connect(&menu, &QMenu::aboutToShow, &menu, refresh);
}

void fillExportAspectMenu(QMenu &menu, EditorScreenState &screen)
{
    const QPointer<EditorScreenState> guarded = &screen;
    const auto refresh = [&menu, guarded] {
        if (guarded)
            fillAspectRows(menu, guarded);
    };
    // fillRows also sets the menu's title, so this first run gives it both its title and its rows.
    refresh();
    QObject::connect(&menu, &QMenu::aboutToShow, &menu, refresh);
}

} // namespace ombrix::editor
