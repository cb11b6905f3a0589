#pragma once

#include "recording/RecordingCommands.h"

#include <QHash>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QObject;

namespace ombrix::recording {

// Shows a list of menu rows in a QMenu: submenus as child menus, toggles as checkable
// actions, text rows as disabled actions, each with its tinted symbol. A new list of
// the same shape (the same kinds and ids) updates the rows in place, so an open menu
// keeps its submenus open; another shape rebuilds the menu. Choosing a row hands its
// action to `perform`. Used by the Record menu and the tray menu. GUI thread.
class RecordingMenuRenderer {
public:
    using Perform = std::function<void(const RecordingMenuAction &)>;

    RecordingMenuRenderer(QMenu *menu, Perform perform);
    ~RecordingMenuRenderer();
    RecordingMenuRenderer(const RecordingMenuRenderer &) = delete;
    RecordingMenuRenderer &operator=(const RecordingMenuRenderer &) = delete;

    void show(const QList<RecordingMenuItem> &items);
    // Renders everything anew at the next show() (icons follow the appearance).
    void invalidate() { m_items.clear(); }

    const QList<RecordingMenuItem> &items() const { return m_items; }
    // The action rendering the row with this id (nullptr when there is none).
    QAction *actionFor(const QString &id) const { return m_qactions.value(id); }

private:
    void render(QMenu *menu, const QList<RecordingMenuItem> &items);
    QAction *makeAction(QMenu *menu, const RecordingMenuItem &item);
    void applyTo(QAction *action, const RecordingMenuItem &item);
    void update(const QList<RecordingMenuItem> &items);

    QPointer<QMenu> m_menu;
    Perform m_perform;
    QList<RecordingMenuItem> m_items;
    QHash<QString, QAction *> m_qactions;
    QHash<QString, RecordingMenuAction> m_actions;
    QList<QMenu *> m_submenus;
};

// The device lists of a recording menu, asked on a worker (they touch the video nodes
// and the sound server) once per request; only the answer to the latest request is
// kept, and `arrived` runs on the GUI thread while `context` lives.
class RecordingMenuDeviceSource {
public:
    using Query = std::function<RecordingMenuDevices()>;
    explicit RecordingMenuDeviceSource(Query query = {});

    const RecordingMenuDevices &devices() const { return m_state->devices; }
    void refresh(QObject *context, std::function<void()> arrived);

private:
    struct State {
        RecordingMenuDevices devices;
        quint64 generation = 0;
    };
    Query m_query;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace ombrix::recording
