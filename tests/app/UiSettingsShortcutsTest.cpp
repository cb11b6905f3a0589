// The settings window's shortcut switches in the running application: the main window
// grabs and releases the chord as the stored flag changes, with no restart.
#include "app/GlobalHotkeyManager.h"
#include "app/ui/KovaApp.h"
#include "app/ui/SettingsWiring.h"
#include "foundation/UserDefaults.h"
#include "platform/fake/FakeKeyGrabber.h"
#include "services/ToastCenter.h"
#include "settings/SettingsPreferences.h"
#include "settings/ui/window/SettingsWindow.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QCoreApplication>

#include "TempHome.h"

using namespace ombrix;
using app::GlobalHotkeyManager;
using Action = GlobalHotkeyManager::Action;
namespace mod = platform::KeyModifier;

TEST(UiSettingsShortcuts, SwitchesGrabAndReleaseTheChordAndAHeldChordKeepsTheSwitchOn)
{
    test::TempHome home;
    auto owned = std::make_unique<platform::FakeKeyGrabber>();
    // The manager takes ownership on the next line; this plain pointer lets the test look at the
    // grabs and stays valid as long as the manager lives.
    platform::FakeKeyGrabber *grabber = owned.get();
    GlobalHotkeyManager manager(std::move(owned));
    app::AppServices s = app::AppServices::standard();
    s.recordAppOpened = [] {};
    s.presentOnboarding = {};
    s.installedAppDecision = [] { return std::nullopt; };
    s.isSystemTrayAvailable = [] { return true; };
    // Hands out the address of a local, so the application must be gone before the manager. The
    // reset at the end of the test sees to that.
    s.hotkeyManager = [&manager] { return &manager; };
    auto kova = std::make_unique<app::KovaApp>(nullptr, QList<QUrl> {}, app::AppStoreFactories::standard(), s);
    kova->setStartupSteps({});
    kova->start();
    ASSERT_TRUE(kova->mainWindow());

    app::presentSettings(kova->stores(), kova->mainWindow());
    // A QPointer turns null when the window is deleted, which is what the check after closing
    // relies on.
    QPointer<settings::ui::SettingsWindow> window = settings::ui::SettingsWindow::current();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isModal());
    // Each switch is found by its object name, which is its settings key.
    auto *quickRecord = window->findChild<QAbstractButton *>(settings::kHotkeyNewRecordingEnabledKey);
    auto *screenshot = window->findChild<QAbstractButton *>(settings::kHotkeyScreenshotEnabledKey);
    ASSERT_TRUE(quickRecord && screenshot);

    quickRecord->click();
    QCoreApplication::processEvents();
    // One chord is grabbed under two modifier masks, and switching off must release both.
    EXPECT_EQ(manager.registeredMasks(Action::newRecording).size(), 2);
    quickRecord->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(manager.registeredMasks(Action::newRecording).isEmpty());
    EXPECT_TRUE(grabber->grabs.isEmpty());

    // Ctrl+1 is held by another client: the toast, and the switch stays on.
    constexpr quint32 kOne = 0x31;
    // Both masks are taken, so neither grab can succeed.
    for (quint16 mask : { quint16(mod::control), quint16(mod::control | mod::alt) })
        grabber->heldElsewhere.insert({ kOne, mask });
    // The shared center may already hold toasts, so only the difference counts.
    const int toastsBefore = int(app::ToastCenter::shared().toasts().size());
    screenshot->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(manager.registeredMasks(Action::screenshot).isEmpty());
    ASSERT_EQ(int(app::ToastCenter::shared().toasts().size()), toastsBefore + 1);
    EXPECT_EQ(app::ToastCenter::shared().toasts().last().title, QStringLiteral("Couldn't bind the shortcut"));
    // The switch follows the stored flag and not the result of the grab.
    EXPECT_TRUE(screenshot->isChecked());
    EXPECT_TRUE(UserDefaults::standard().boolValue(settings::kHotkeyScreenshotEnabledKey));

    window->reject();
    // The test runs no event loop of its own, and processEvents leaves deferred deletions alone,
    // so they are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
    kova.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
