#pragma once

#include <QString>

#include <functional>

class QMenu;
class QMenuBar;
class QWidget;

namespace ombrix::app {

// What the application menu commands do; the application fills them in.
struct AppCommandActions {
    std::function<void()> about;
    std::function<void()> checkForUpdates; // user-initiated
    std::function<void()> installCLI;
    std::function<void()> removeCLI;
    std::function<QString()> cliInstallCommand;
    std::function<QString()> cliRemoveCommand;
    std::function<void()> openSettings;
    std::function<void()> quit;
    std::function<void()> openCLIDocumentation;
    std::function<void()> openCLIQuickStart;
    // The Record menu ("Recording"), parented to the given widget; null: none yet.
    std::function<QMenu *(QWidget *parent)> recordMenu;
};

// Fills a window's menu bar with the application's commands, in this order: the
// application menu (titled with the display name: About, "Check for Updates...", the
// four command-line tool items, "Settings..." Ctrl+, and "Quit Ombrix" Ctrl+Q),
// Edit ("Undo" Ctrl+Z, "Redo" Ctrl+Shift+Z), the Record menu and Help (the tool's
// two documentation items). No item is ever disabled.
void installAppCommands(QMenuBar *bar, const AppCommandActions &actions, const QString &displayName);

// Undo and Redo: a focused text field undoes its own typing; otherwise the command is
// posted on AppEvents by its name, with no user info, for the open editor.
void postEditorMenuCommand(const QString &name);

} // namespace ombrix::app
