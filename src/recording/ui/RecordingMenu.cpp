#include "recording/ui/RecordingMenu.h"

#include "app/KovaTheme.h"
#include "app/ui/SymbolImage.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingLibrary.h"
#include "recording/RecordingMenuModel.h"

namespace ombrix::recording {

namespace {

// The kinds and ids of every row, depth first: equal shapes can be updated in place.
void collectShape(const QList<RecordingMenuItem> &items, QStringList &shape)
{
    for (const auto &item : items) {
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

RecordingMenu::RecordingMenu(Stores stores, QWidget *parent)
    : QMenu(QStringLiteral("Recording"), parent)
    , m_stores(std::move(stores))
    , m_defaults(m_stores.defaults ? m_stores.defaults : &UserDefaults::standard())
{
    setObjectName(QStringLiteral("recordingMenu"));
    if (!m_stores.queryDevices)
        m_stores.queryDevices = [] { return RecordingMenuDevices::query(); };

    connect(this, &QMenu::aboutToShow, this, [this] {
        recompute();
        refreshDevices();
    });
    if (m_stores.recorder)
        connect(m_stores.recorder, &capture::ScreenRecorder::stateChanged, this, &RecordingMenu::recompute);
    if (m_stores.menuModel) {
        connect(m_stores.menuModel, &RecordingMenuModel::snapshotChanged, this, &RecordingMenu::recompute);
        connect(m_stores.menuModel, &RecordingMenuModel::isLoadingChanged, this, &RecordingMenu::recompute);
        connect(m_stores.menuModel, &RecordingMenuModel::errorMessageChanged, this, &RecordingMenu::recompute);
    }
    if (m_stores.library)
        connect(m_stores.library, &library::RecordingLibrary::recordingsChanged, this, &RecordingMenu::recompute);
    // Writes may come from any thread; the context makes the call queued then.
    connect(m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (RecordingMenuSettings::isSettingKey(key))
            recompute();
    });
    connect(
        &app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this, [this] {
            // Icons are tinted for the appearance: render anew.
            m_items.clear();
            recompute();
        });
    recompute();
    refreshDevices();
}

RecordingMenu::~RecordingMenu() = default;

RecordingMenuInput RecordingMenu::currentInput() const
{
    RecordingMenuInput input;
    if (m_stores.recorder)
        input.state = m_stores.recorder->state().kind;
    if (auto *model = m_stores.menuModel) {
        input.snapshot = model->snapshot();
        input.isLoading = model->isLoading();
        input.errorMessage = model->errorMessage();
        input.defaultSource = model->defaultSource();
    }
    input.settings = RecordingMenuSettings::read(*m_defaults);
    input.cameras = m_devices.cameras;
    input.microphones = m_devices.microphones;
    input.fallbackCamera = m_devices.fallbackCamera;
    input.fallbackMicrophone = m_devices.fallbackMicrophone;
    return input;
}

void RecordingMenu::refreshDevices()
{
    const quint64 asked = ++m_deviceGeneration;
    auto query = m_stores.queryDevices;
    auto run = [](QPointer<RecordingMenu> menu, quint64 generation,
                   std::function<RecordingMenuDevices()> job) -> QCoro::Task<void> {
        RecordingMenuDevices devices;
        try {
            auto task = runOnWorker(std::move(job));
            devices = co_await std::move(task);
        } catch (...) {
            co_return;
        }
        // Only the answer to the latest question counts.
        if (!menu || generation != menu->m_deviceGeneration)
            co_return;
        menu->m_devices = std::move(devices);
        menu->recompute();
        Q_EMIT menu->devicesUpdated();
    };
    auto task = run(this, asked, std::move(query));
    Q_UNUSED(task);
}

void RecordingMenu::recompute()
{
    const QList<RecordingMenuItem> items = RecordingCommands::build(currentInput());
    if (!m_items.isEmpty() && shapeOf(items) == shapeOf(m_items)) {
        update(items);
    } else {
        clear();
        qDeleteAll(m_submenus);
        m_submenus.clear();
        m_qactions.clear();
        m_actions.clear();
        render(this, items);
    }
    m_items = items;
}

void RecordingMenu::render(QMenu *menu, const QList<RecordingMenuItem> &items)
{
    for (const auto &item : items) {
        if (item.kind == RecordingMenuItem::Kind::submenu) {
            auto *sub = new QMenu(item.title, this);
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

QAction *RecordingMenu::makeAction(QMenu *menu, const RecordingMenuItem &item)
{
    QAction *action = nullptr;
    if (item.kind == RecordingMenuItem::Kind::separator) {
        action = menu->addSeparator();
    } else {
        action = menu->addAction(item.title);
        const QString id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { trigger(id); });
    }
    action->setObjectName(item.id);
    m_qactions.insert(item.id, action);
    applyTo(action, item);
    return action;
}

void RecordingMenu::applyTo(QAction *action, const RecordingMenuItem &item)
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
    if (checkable)
        action->setChecked(item.checked);
    if (action->shortcuts() != item.shortcuts)
        action->setShortcuts(item.shortcuts);
    m_actions.insert(item.id, item.action);
}

void RecordingMenu::update(const QList<RecordingMenuItem> &items)
{
    for (const auto &item : items) {
        if (QAction *action = m_qactions.value(item.id))
            applyTo(action, item);
        if (item.kind == RecordingMenuItem::Kind::submenu)
            update(item.children);
    }
}

void RecordingMenu::trigger(const QString &id)
{
    const RecordingMenuAction action = m_actions.value(id);
    RecordingCommands::perform(action, { m_stores.router, m_stores.recorder, m_stores.menuModel, m_defaults });
}

} // namespace ombrix::recording
