/*
 * Turns a list of menu rows into QActions and submenus, and fetches the device lists those rows
 * depend on. show() compares the new list's shape with the last one and either walks the existing
 * actions or clears everything and renders again. Both paths end in applyTo(), which also stores
 * each row's action under its id for the moment it is triggered. The device source numbers its
 * requests, so that a slow answer can't replace a newer one.
 */
#include "recording/ui/RecordingMenuRenderer.h"

#include "services/KovaTheme.h"
#include "services/ui/SymbolImage.h"

#include "foundation/Async.h"

#include <QMenu>
#include <QPointer>

namespace ombrix::recording {

namespace {

// The kinds and ids of every row, depth first: equal shapes can be updated in place.
void collectShape(const QList<RecordingMenuItem> &items, QStringList &shape)
{
    for (const auto &item : items) {
        // Titles, check marks and enabled states are left out, since applyTo() can change those in
        // place. The brackets record nesting: submenu a holding b gives "k|a", "(", "k|b", ")",
        // which differs from a and b side by side.
        shape << QString::number(int(item.kind)) + QLatin1Char('|') + item.id;
        if (item.kind == RecordingMenuItem::Kind::submenu) {
            shape << QStringLiteral("(");
            collectShape(item.children, shape);
            shape << QStringLiteral(")");
        }
    }
}

QStringList shapeOf(const QList<RecordingMenuItem> &items)
{
    QStringList shape;
    collectShape(items, shape);
    return shape;
}

} // namespace

RecordingMenuRenderer::RecordingMenuRenderer(QMenu *menu, Perform perform)
    : m_menu(menu)
    , m_perform(std::move(perform))
{
}

RecordingMenuRenderer::~RecordingMenuRenderer()
{
    // The submenus are also children of the menu, so the renderer has to be destroyed before it.
    // RecordingMenu ensures this by holding the renderer as a member, which goes before the QMenu
    // base.
    qDeleteAll(m_submenus);
}

void RecordingMenuRenderer::show(const QList<RecordingMenuItem> &items)
{
    if (!m_menu)
        return;
    // An empty m_items means a first call or one after invalidate(); both need the full render.
    if (!m_items.isEmpty() && shapeOf(items) == shapeOf(m_items)) {
        update(items);
    } else {
        // clear() drops the menu's own actions, while a submenu's action belongs to the submenu
        // and goes with it. The hashes must be emptied too, as their pointers now dangle.
        m_menu->clear();
        qDeleteAll(m_submenus);
        m_submenus.clear();
        m_qactions.clear();
        m_actions.clear();
        render(m_menu, items);
    }
    m_items = items;
}

void RecordingMenuRenderer::render(QMenu *menu, const QList<RecordingMenuItem> &items)
{
    for (const auto &item : items) {
        if (item.kind == RecordingMenuItem::Kind::submenu) {
            // Nested submenus also get the top menu as parent, not their enclosing submenu, so
            // deleting the flat m_submenus list frees each of them exactly once.
            auto *sub = new QMenu(item.title, m_menu);
            sub->setObjectName(item.id);
            m_submenus << sub;
            QAction *action = menu->addMenu(sub);
            m_qactions.insert(item.id, action);
            applyTo(action, item);
            render(sub, item.children);
            continue;
        }
        makeAction(menu, item);
    }
}

QAction *RecordingMenuRenderer::makeAction(QMenu *menu, const RecordingMenuItem &item)
{
    QAction *action = nullptr;
    if (item.kind == RecordingMenuItem::Kind::separator) {
        action = menu->addSeparator();
    } else {
        action = menu->addAction(item.title);
        const QString id = item.id;
        // Captures the id, not the action: update() may give the row another action later, and the
        // lookup finds the current one.
        QObject::connect(action, &QAction::triggered, m_menu, [this, id] {
            if (m_perform)
                m_perform(m_actions.value(id));
        });
    }
    action->setObjectName(item.id);
    m_qactions.insert(item.id, action);
    applyTo(action, item);
    return action;
}

void RecordingMenuRenderer::applyTo(QAction *action, const RecordingMenuItem &item)
{
    if (item.kind == RecordingMenuItem::Kind::separator)
        return;
    action->setText(item.title);
    if (!item.symbol.isEmpty())
        action->setIcon(app::SymbolImage::icon(
            item.symbol, QSize(16, 16), app::KovaTheme::color(app::KovaTheme::Color::textPrimary)));
    action->setEnabled(item.enabled);
    const bool checkable = item.kind == RecordingMenuItem::Kind::toggle;
    action->setCheckable(checkable);
    // Qt flips the mark itself on a click; this puts it back to what the list says. setChecked()
    // doesn't emit triggered, so nothing is performed.
    if (checkable)
        action->setChecked(item.checked);
    if (action->shortcuts() != item.shortcuts)
        action->setShortcuts(item.shortcuts);
    m_actions.insert(item.id, item.action);
}

void RecordingMenuRenderer::update(const QList<RecordingMenuItem> &items)
{
    for (const auto &item : items) {
        if (QAction *action = m_qactions.value(item.id))
            applyTo(action, item);
        if (item.kind == RecordingMenuItem::Kind::submenu)
            update(item.children);
    }
}

RecordingMenuDeviceSource::RecordingMenuDeviceSource(Query query)
    : m_query(query ? std::move(query) : Query([] { return RecordingMenuDevices::query(); }))
{
}

void RecordingMenuDeviceSource::refresh(QObject *context, std::function<void()> arrived)
{
    // With two requests under way the generation is 2, so the answer to request 1 is dropped
    // whenever it comes.
    const quint64 asked = ++m_state->generation;
    // The lambda captures nothing, because it is gone when refresh() returns while the coroutine
    // may still wait. Parameters are copied into the coroutine's frame, and the shared state stays
    // valid even if the device source is destroyed meanwhile.
    auto run = [](QPointer<QObject> owner, std::shared_ptr<State> state, quint64 generation, Query job,
                   std::function<void()> done) -> QCoro::Task<void> {
        RecordingMenuDevices devices;
        try {
            auto task = runOnWorker(std::move(job));
            devices = co_await std::move(task);
        } catch (...) {
            // A failed query keeps the previous lists and doesn't call done.
            co_return;
        }
        // Only the answer to the latest question counts.
        if (!owner || generation != state->generation)
            co_return;
        state->devices = std::move(devices);
        if (done)
            done();
    };
    // The coroutine runs on after its task object is dropped; QCoro doesn't cancel it.
    auto task = run(context, m_state, asked, m_query, std::move(arrived));
    Q_UNUSED(task);
}

} // namespace ombrix::recording
