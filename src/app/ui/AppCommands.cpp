/*
 * Builds the menu bar and routes each click either to a callback from AppCommandActions or, for
 * Undo and Redo, to the focused text field first and to AppEvents second. The menus are appended
 * in call order, so the sequence of blocks in installAppCommands is the order on screen. Callbacks
 * are copied into the connections, so the caller's AppCommandActions may go away once the bar is
 * filled.
 */
#include "app/ui/AppCommands.h"

#include "foundation/AppEvents.h"
#include "services/ui/Clipboard.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace ombrix::app {

namespace {

QAction *addItem(QMenu *menu, const QString &title, const std::function<void()> &action,
    const QKeySequence &shortcut = {}, QAction::MenuRole role = QAction::NoRole)
{
    QAction *item = menu->addAction(title);
    item->setShortcut(shortcut);
    // An action without an explicit role is judged by its title, and on macOS Qt may then move it
    // into the application menu; NoRole keeps it where it was added.
    item->setMenuRole(role);
    // The menu is the connection's context, so the handler goes away with it. An empty callback
    // leaves an item that can be clicked and does nothing.
    QObject::connect(item, &QAction::triggered, menu, [action] {
        if (action)
            action();
    });
    return item;
}

// Undo or redo in the focused text field; false when no text field has the focus.
bool editFocusedText(bool undo)
{
    QWidget *focus = QApplication::focusWidget();
    // qobject_cast turns a null focus widget into null, so having no focus falls through to false.
    // QTextEdit and QPlainTextEdit don't inherit from each other, hence the separate tests. True
    // is returned even when the field has nothing to undo, which keeps the command from reaching
    // the editor.
    if (auto *line = qobject_cast<QLineEdit *>(focus)) {
        undo ? line->undo() : line->redo();
        return true;
    }
    if (auto *text = qobject_cast<QTextEdit *>(focus)) {
        undo ? text->undo() : text->redo();
        return true;
    }
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focus)) {
        undo ? plain->undo() : plain->redo();
        return true;
    }
    return false;
}

} // namespace

void postEditorMenuCommand(const QString &name)
{
    AppEvents::shared().post(name);
}

void installAppCommands(QMenuBar *bar, const AppCommandActions &actions, const QString &displayName)
{
    QMenu *app = bar->addMenu(displayName);
    app->setObjectName(QStringLiteral("applicationMenu"));
    addItem(app, QStringLiteral("About ") + displayName, actions.about, {}, QAction::AboutRole);
    app->addSeparator();
    addItem(app, QStringLiteral("Check for Updates..."), actions.checkForUpdates);
    addItem(app, QStringLiteral("Install ") + displayName + QStringLiteral(" CLI..."), actions.installCLI);
    addItem(app, QStringLiteral("Remove ") + displayName + QStringLiteral(" CLI..."), actions.removeCLI);
    // The command text is asked for at the click, not while the menu is built.
    addItem(app, QStringLiteral("Copy CLI Install Command"), [actions] {
        if (actions.cliInstallCommand)
            copyPlainText(actions.cliInstallCommand());
    });
    addItem(app, QStringLiteral("Copy CLI Remove Command"), [actions] {
        if (actions.cliRemoveCommand)
            copyPlainText(actions.cliRemoveCommand());
    });
    app->addSeparator();
    addItem(app, QStringLiteral("Settings..."), actions.openSettings, QKeySequence(Qt::CTRL | Qt::Key_Comma),
        QAction::PreferencesRole);
    app->addSeparator();
    addItem(app, QStringLiteral("Quit Ombrix"), actions.quit, QKeySequence(Qt::CTRL | Qt::Key_Q), QAction::QuitRole);

    QMenu *edit = bar->addMenu(QStringLiteral("Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    // A focused text field takes Ctrl+Z itself (it claims the standard undo keys before
    // window shortcuts); the menu items do the same for a click.
    addItem(
        edit, QStringLiteral("Undo"),
        [] {
            if (!editFocusedText(true))
                postEditorMenuCommand(AppEvents::kEditorUndo);
        },
        QKeySequence(Qt::CTRL | Qt::Key_Z));
    addItem(
        edit, QStringLiteral("Redo"),
        [] {
            if (!editFocusedText(false))
                postEditorMenuCommand(AppEvents::kEditorRedo);
        },
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));

    if (actions.recordMenu) {
        // A missing factory or a null menu is skipped, and Help then follows Edit directly.
        if (QMenu *record = actions.recordMenu(bar))
            bar->addMenu(record);
    }

    QMenu *help = bar->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    addItem(help, QStringLiteral("Ombrix CLI Documentation"), actions.openCLIDocumentation);
    addItem(help, QStringLiteral("Open Bundled CLI Quick Start"), actions.openCLIQuickStart);
}

} // namespace ombrix::app
