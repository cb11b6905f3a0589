// The global shortcuts on a fake grabber: the lock variants, the Alt twin, replacing,
// a chord held by another client, no display, and what a press posts.
#include "app/GlobalHotkeyManager.h"
#include "app/ui/KovaApp.h"
#include "foundation/AppEvents.h"
#include "foundation/UserDefaults.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/MainWindowRecording.h"
#include "platform/fake/FakeKeyGrabber.h"
#include "recording/RecordingCommandRouter.h"
#include "services/ToastCenter.h"
#include "settings/ui/PermissionsWalkthroughView.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSignalSpy>

#include "TempHome.h"

using namespace ombrix;
using app::GlobalHotkeyManager;
using Action = GlobalHotkeyManager::Action;
namespace mod = platform::KeyModifier;

namespace {

// The manager takes ownership of the grabber, so the fixture keeps a raw pointer for scripting and
// inspecting it. That pointer is good for as long as the manager lives.
struct Fixture {
    Fixture()
    {
        auto owned = std::make_unique<platform::FakeKeyGrabber>();
        // Read before the move in the next step, which leaves owned null.
        grabber = owned.get();
        manager = std::make_unique<GlobalHotkeyManager>(std::move(owned));
    }
    platform::FakeKeyGrabber *grabber;
    std::unique_ptr<GlobalHotkeyManager> manager;
};

constexpr quint32 kSix = 0x36;
constexpr quint32 kOne = 0x31;

// AppEvents is shared by the whole process, so the spy may also hold other notifications. Argument
// 0 is the name to filter on and argument 1 the payload map, kept whole so a test can compare it
// exactly.
QList<QVariantMap> postedActions(const QSignalSpy &spy)
{
    QList<QVariantMap> out;
    for (const auto &call : spy) {
        if (call.at(0).toString() == GlobalHotkeyManager::kTriggeredNotification)
            out.append(call.at(1).toMap());
    }
    return out;
}

} // namespace

TEST(GlobalHotkeyManager, GrabsEachMaskWithAllLockVariantsAndReplacesOnRegister)
{
    Fixture f;
    // No chord is passed, so this tests the action's default, which the checks below pin to key
    // 0x36 with Super and Shift.
    ASSERT_TRUE(f.manager->registerHotkey(Action::newRecording));
    const quint16 primary = mod::super | mod::shift;
    // List comparison is ordered: the primary mask comes first, its Alt twin second.
    EXPECT_EQ(
        f.manager->registeredMasks(Action::newRecording), (QList<quint16> { primary, quint16(primary | mod::alt) }));
    // Two masks times four lock variants (none, Caps Lock, Num Lock, both) make 8 grabs.
    EXPECT_EQ(f.grabber->grabs.size(), 8);
    // An X key grab matches the modifier state exactly, so without these variants the shortcut
    // would go dead while Caps Lock or Num Lock is on. The loop looks at the primary mask; the
    // twin's four are covered by the total above.
    for (quint16 lockBits : { 0, int(mod::lock), int(mod::numLock), int(mod::lock | mod::numLock) })
        EXPECT_TRUE(f.grabber->grabs.contains({ kSix, quint16(primary | lockBits) })) << lockBits;

    // Again: the old grabs go first, never more than two masks.
    ASSERT_TRUE(f.manager->registerHotkey(Action::newRecording));
    // A second call that merely appended would show four masks here.
    EXPECT_EQ(f.manager->registeredMasks(Action::newRecording).size(), 2);
    EXPECT_EQ(f.grabber->grabs.size(), 8);

    // A chord that holds Alt already has no twin.
    ASSERT_TRUE(f.manager->registerHotkey(
        Action::screenshot, GlobalHotkeyManager::Chord { kOne, quint16(mod::control | mod::alt) }));
    // This adds one mask with four lock variants, 12 grabs in total, until the unregistering below
    // brings the count back to 8.
    EXPECT_EQ(f.manager->registeredMasks(Action::screenshot), (QList<quint16> { quint16(mod::control | mod::alt) }));

    f.manager->unregisterHotkey(Action::screenshot);
    f.manager->unregisterHotkey(Action::screenshot); // nothing registered: nothing happens
    EXPECT_TRUE(f.manager->registeredMasks(Action::screenshot).isEmpty());
    // The eight that remain belong to newRecording: unregistering one action leaves the other's
    // grabs alone.
    EXPECT_EQ(f.grabber->grabs.size(), 8);
    f.manager->unregisterAll();
    EXPECT_TRUE(f.grabber->grabs.isEmpty());
}

TEST(GlobalHotkeyManager, AChordHeldElsewhereOrNoDisplay)
{
    {
        // One lock variant of Ctrl+1 is taken: that mask stays wholly ungrabbed, the Alt
        // twin still counts.
        Fixture f;
        // A single refused variant is enough to give up its mask. Keeping the other three would
        // give a shortcut that works or fails depending on Num Lock.
        f.grabber->heldElsewhere.insert({ kOne, quint16(mod::control | mod::numLock) });
        // Registration succeeds as long as one of the two masks could be grabbed in full.
        EXPECT_TRUE(f.manager->registerHotkey(Action::screenshot));
        EXPECT_EQ(
            f.manager->registeredMasks(Action::screenshot), (QList<quint16> { quint16(mod::control | mod::alt) }));
        // All four belong to the Alt twin. Any plain Ctrl variant grabbed before the refusal has
        // been released again.
        EXPECT_EQ(f.grabber->grabs.size(), 4);
        // Both held: false, nothing left grabbed.
        f.grabber->heldElsewhere.insert({ kOne, quint16(mod::control | mod::alt) });
        // The previous call had left the twin's four grabs in place. They are dropped before the
        // new attempt, and its failure does not bring them back.
        EXPECT_FALSE(f.manager->registerHotkey(Action::screenshot));
        EXPECT_TRUE(f.grabber->grabs.isEmpty());
    }
    {
        Fixture f;
        f.grabber->present = false;
        EXPECT_FALSE(f.manager->registerHotkey(Action::newRecording));
        // Availability is checked before any grab is tried, so a missing display costs no
        // attempts.
        EXPECT_EQ(f.grabber->attempts, 0);
    }
}

TEST(GlobalHotkeyManager, APressPostsItsActionOnTheNextTurn)
{
    Fixture f;
    ASSERT_TRUE(f.manager->registerHotkey(Action::newRecording));
    ASSERT_TRUE(f.manager->registerHotkey(Action::screenshot));
    QSignalSpy posted(&AppEvents::shared(), &AppEvents::posted);
    const quint16 record = mod::super | mod::shift;
    f.grabber->press(kSix, record);
    EXPECT_TRUE(postedActions(posted).isEmpty()); // not from inside the event filter
    // The first press is delivered in this turn; the three below share the next one.
    QCoreApplication::processEvents();
    // Lock bits are ignored when the press is matched, and the twin leads to the same action:
    // Super+Shift+Alt with Num Lock is still newRecording.
    f.grabber->press(kSix, quint16(record | mod::alt | mod::numLock));
    f.grabber->press(kOne, quint16(mod::control | mod::lock));
    f.grabber->press(kOne, quint16(mod::control | mod::alt));
    QCoreApplication::processEvents();
    const QVariantMap recording { { QStringLiteral("action"), QStringLiteral("newRecording") } };
    const QVariantMap screenshot { { QStringLiteral("action"), QStringLiteral("screenshot") } };
    // The spy is not cleared in between, so the list holds one entry from the first turn and three
    // from the second, in the order of the presses.
    EXPECT_EQ(postedActions(posted), (QList<QVariantMap> { recording, recording, screenshot, screenshot }));
    EXPECT_EQ(GlobalHotkeyManager::actionFromRawValue(QStringLiteral("screenshot")), Action::screenshot);
    // Raw values are case-sensitive, and an unknown one gives no action.
    EXPECT_FALSE(GlobalHotkeyManager::actionFromRawValue(QStringLiteral("Screenshot")));
}

TEST(UiKovaAppHotkeys, StartUpRegistrationTheToastTheFlagsAndThePresses)
{
    test::TempHome home;
    UserDefaults &defaults = UserDefaults::standard();
    // Both flags have to be on before start(), which registers the enabled shortcuts.
    defaults.setBool(QStringLiteral("kovaHotkeyNewRecordingEnabled"), true);
    defaults.setBool(QStringLiteral("kovaHotkeyScreenshotEnabled"), true);
    // Declared before the app object, so the manager it is lent through hotkeyManager outlives it.
    Fixture f;
    // Both Ctrl+1 masks are held elsewhere.
    for (quint16 mask : { quint16(mod::control), quint16(mod::control | mod::alt) })
        f.grabber->heldElsewhere.insert({ kOne, mask });
    int screenshots = 0;
    app::AppServices s = app::AppServices::standard();
    s.recordAppOpened = [] {};
    s.presentOnboarding = {};
    // No decision means no install panel, so the normal window content is built.
    s.installedAppDecision = [] { return std::nullopt; };
    s.isSystemTrayAvailable = [] { return true; };
    s.hotkeyManager = [&f] { return f.manager.get(); };
    s.takeScreenshot = [&screenshots](app::AppStores &) { ++screenshots; };
    // The toast center is shared with other tests, so the check below counts from here.
    const int toastsBefore = int(app::ToastCenter::shared().toasts().size());
    auto kova = std::make_unique<app::KovaApp>(nullptr, QList<QUrl> {}, app::AppStoreFactories::standard(), s);
    kova->setStartupSteps({});
    kova->start();
    EXPECT_EQ(f.manager->registeredMasks(Action::newRecording).size(), 2);
    EXPECT_TRUE(f.manager->registeredMasks(Action::screenshot).isEmpty());
    const auto &toasts = app::ToastCenter::shared().toasts();
    // One toast for the one action that failed; newRecording registered quietly.
    ASSERT_EQ(int(toasts.size()), toastsBefore + 1);
    EXPECT_EQ(toasts.last().title, QStringLiteral("Couldn't bind the shortcut"));
    EXPECT_EQ(toasts.last().level, app::ToastCenter::Level::warning);
    // A failed bind leaves the user's setting on.
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("kovaHotkeyScreenshotEnabled")));

    // Turning a flag off ungrabs; a press asks for a new recording one turn later.
    defaults.setBool(QStringLiteral("kovaHotkeyNewRecordingEnabled"), false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.manager->registeredMasks(Action::newRecording).isEmpty());
    // Screenshot never got a grab, so releasing newRecording leaves none at all.
    EXPECT_TRUE(f.grabber->grabs.isEmpty());

    kova->mainWindow()->close();
    // Carries out pending deleteLater() calls now, so the press below has to bring the window
    // back.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QSignalSpy requested(
        kova->stores().commandRouter.get(), &recording::RecordingCommandRouter::newRecordingRequestChanged);
    // Posted straight to the event bus, because neither shortcut is grabbed at this point.
    AppEvents::shared().post(
        GlobalHotkeyManager::kTriggeredNotification, { { QStringLiteral("action"), QStringLiteral("newRecording") } });
    AppEvents::shared().post(
        GlobalHotkeyManager::kTriggeredNotification, { { QStringLiteral("action"), QStringLiteral("screenshot") } });
    // A payload with a number for its action, and below it one with no action, must both be
    // ignored. The counts at the end would show it if they were not.
    AppEvents::shared().post(GlobalHotkeyManager::kTriggeredNotification, { { QStringLiteral("action"), 3 } });
    AppEvents::shared().post(GlobalHotkeyManager::kTriggeredNotification, {});
    // The window is back before the event loop has turned; the recording is checked after the
    // turn.
    ASSERT_TRUE(kova->mainWindow());
    QCoreApplication::processEvents();
    // The reopened window starts the recording itself (the sheet, or without the
    // screen grant the walkthrough), keeping the run: no Record-menu request.
    auto *content = kova->mainWindow()->findChild<mainwindow::ContentView *>();
    ASSERT_TRUE(content && content->recording());
    EXPECT_TRUE(content->recording()->isSheetShown() || settings::ui::PermissionsWalkthroughView::current());
    EXPECT_EQ(requested.count(), 0);
    EXPECT_EQ(screenshots, 1);
    if (auto *walkthrough = settings::ui::PermissionsWalkthroughView::current())
        walkthrough->close();
    // The app goes first, while the manager and the screenshot counter its services refer to still
    // exist. Deferred deletions are then flushed inside the test.
    kova.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
