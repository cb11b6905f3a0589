/*
 * Remembers the last known value of two stored shortcut flags and reports a flag only when a later
 * read differs. Store changes arrive queued, so a check sees the value as it stands when it runs,
 * not as it was at the write. The onboarding sheet writes to the same store, so its answer reaches
 * onSync by the same path as a change made elsewhere.
 */
#include "app/ui/GlobalHotkeyWiring.h"

#include "app/ui/HotkeyOnboardingSheet.h"
#include "foundation/AppEvents.h"
#include "foundation/UserDefaults.h"

#include <QWidget>

namespace ombrix::app {

GlobalHotkeyWiring::GlobalHotkeyWiring(QObject *owner, Handlers handlers, UserDefaults *defaults)
    : QObject(owner)
    , m_handlers(std::move(handlers))
    , m_defaults(defaults)
{
    UserDefaults &store = this->defaults();
    m_newRecording = store.boolValue(kNewRecordingKey);
    m_screenshot = store.boolValue(kScreenshotKey);
    // Writes may come from any thread: the check runs here, on the GUI thread.
    connect(
        &store, &UserDefaults::changed, this,
        [this](const QString &key) {
            // A flag switched off and on again before the first queued check runs is not reported:
            // both checks read true, which equals the known value.
            const auto sync = [this](const QString &flag, bool &known, GlobalHotkeyManager::Action action) {
                const bool now = this->defaults().boolValue(flag);
                if (now == known)
                    return;
                known = now;
                if (m_handlers.onSync)
                    m_handlers.onSync(action, now);
            };
            if (key == kNewRecordingKey)
                sync(kNewRecordingKey, m_newRecording, GlobalHotkeyManager::Action::newRecording);
            else if (key == kScreenshotKey)
                sync(kScreenshotKey, m_screenshot, GlobalHotkeyManager::Action::screenshot);
        },
        Qt::QueuedConnection);
    connect(&AppEvents::shared(), &AppEvents::posted, this, [this](const QString &name, const QVariantMap &userInfo) {
        if (name == GlobalHotkeyManager::kTriggeredNotification && m_handlers.onDispatch)
            m_handlers.onDispatch(userInfo);
    });
}

UserDefaults &GlobalHotkeyWiring::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

HotkeyOnboardingSheet *GlobalHotkeyWiring::presentHotkeyOnboarding(QWidget *window)
{
    // The sheet is deleted when it closes, which clears the guarded pointer: a call during its
    // life gets the open sheet, a later one builds a new sheet.
    if (m_sheet)
        return m_sheet;
    m_sheet = new HotkeyOnboardingSheet(
        [this](bool newRecording, bool screenshot) {
            UserDefaults &store = defaults();
            store.setBool(kNewRecordingKey, newRecording);
            store.setBool(kScreenshotKey, screenshot);
            store.setBool(kOnboardingShownKey, true);
        },
        window);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
    return m_sheet;
}

} // namespace ombrix::app
