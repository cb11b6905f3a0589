#pragma once

#include "app/GlobalHotkeyManager.h"
#include "app/ui/HotkeyOnboardingSheet.h"
#include "settings/SettingsPreferences.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>

class QWidget;

namespace ombrix {
class UserDefaults;
}

namespace ombrix::app {

// Keeps the main window's shortcuts in step with the two stored flags and hands each
// press to the window. A change of "kovaHotkeyNewRecordingEnabled" or
// "kovaHotkeyScreenshotEnabled" calls `onSync` with the action and the new value (the
// values at creation do not: registering those is the window's start-up); every
// "…globalHotkeyTriggered" notification goes to `onDispatch`. It also presents the
// hotkey sheet over the host and stores the answer in the three flags.
class GlobalHotkeyWiring final : public QObject {
    Q_OBJECT
public:
    static inline const QString kNewRecordingKey = settings::kHotkeyNewRecordingEnabledKey;
    static inline const QString kScreenshotKey = settings::kHotkeyScreenshotEnabledKey;
    static inline const QString kOnboardingShownKey = QStringLiteral("kovaHotkeyOnboardingShown");

    struct Handlers {
        std::function<void(GlobalHotkeyManager::Action, bool enabled)> onSync;
        std::function<void(const QVariantMap &userInfo)> onDispatch;
    };

    // `defaults` null: the standard domain. Lives as long as `owner`.
    GlobalHotkeyWiring(QObject *owner, Handlers handlers, UserDefaults *defaults = nullptr);

    // Shows the hotkey sheet over `window` (once at a time); its answer sets both
    // flags, then the onboarding-shown flag.
    HotkeyOnboardingSheet *presentHotkeyOnboarding(QWidget *window);
    HotkeyOnboardingSheet *hotkeySheet() const { return m_sheet; }

private:
    UserDefaults &defaults() const;

    Handlers m_handlers;
    UserDefaults *m_defaults;
    bool m_newRecording;
    bool m_screenshot;
    QPointer<HotkeyOnboardingSheet> m_sheet;
};

} // namespace ombrix::app
