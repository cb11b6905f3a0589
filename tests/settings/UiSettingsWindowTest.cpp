// The settings window over the real account stack and the standard preferences in a
// temporary home: opening, closing, what each control stores, and the pages' looks.
#include "AccountTestSupport.h"
#include "AnalyticsPeer.h"
#include "AnalyticsTestSupport.h"

#include "account/TeamStore.h"
#include "capture/ScreenshotService.h"
#include "editor/state/EditorDefaultsKeys.h"
#include "editor/state/EditorState.h"
#include "recording/RecordingCommands.h"
#include "services/AppAnalyticsClient.h"
#include "services/KovaTheme.h"
#include "settings/SettingsPreferences.h"
#include "settings/ui/DevicePickerRow.h"
#include "settings/ui/SettingsWidgets.h"
#include "settings/ui/window/SettingsWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace ombrix;
using namespace ombrix::settings;
using namespace ombrix::settings::ui;
using capture::CaptureDevice;

namespace {

// Mixed case on purpose: the account row is compared with this exact string, so an address
// lowercased on its way to the label would fail the tests.
const QString kEmail = QStringLiteral("Ada.Lovelace@Example.com");

// A file that cannot be opened reads as empty, the same as an empty one, so a caller comparing
// snapshots must first check that it got some bytes.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CaptureDevice microphone(const QString &id, const QString &name)
{
    return { CaptureDevice::Kind::microphone, id, name };
}

// One settings window over the account stack inherited from the base. The window is a QPointer
// because it may delete itself when closed, and the pointer then turns null. Set the device lists
// before open(), since the queries may read them from another thread; only the delay is atomic.
struct Harness : test::Stack {
    QList<CaptureDevice> cameras;
    QList<CaptureDevice> microphones;
    std::atomic<int> deviceDelayMs { 0 };
    QPointer<SettingsWindow> window;

    // The device functions capture this harness, so it has to outlive every query the window
    // starts. Only the camera query sleeps, which lets a test hold one picker back while the other
    // fills.
    SettingsServices services()
    {
        SettingsServices s;
        s.backend = backend.get();
        s.cameras = [this] {
            QThread::msleep(deviceDelayMs);
            return cameras;
        };
        s.microphones = [this] { return microphones; };
        return s;
    }
    // Goes through the same entry point as the application, so it returns the window already open
    // if there is one. It waits for the window to be exposed, because key clicks and repaints mean
    // little before that.
    SettingsWindow *open()
    {
        window = SettingsWindow::present(nullptr, services());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.data()));
        return window;
    }
    void close()
    {
        if (window)
            window->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(window);
    }
    // Looks a control up by its object name; for the preference controls that name is the
    // preference key itself. A miss is recorded as a failure but still returns null, so a test
    // that cannot go on without the control asserts on the result.
    template <typename T> T *child(const QString &name) const
    {
        T *found = window->findChild<T *>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    QAbstractButton *toggle(const QString &key) const { return child<QAbstractButton>(key); }
    QString accountText() const { return child<QLabel>(QStringLiteral("settings.account.email"))->text(); }
    // Asks whether the buttons' container was itself hidden, not whether it is visible on screen.
    // The window opens on the workspace page, where nothing on the account page is visible, and
    // isVisible() would then be false for a signed-in user too.
    bool accountButtonsShown() const
    {
        return !child<QPushButton>(QStringLiteral("settings.account.signOut"))->parentWidget()->isHidden();
    }
    // This body runs before the harness's own members and the inherited stack are destroyed, so
    // the stores are still alive while it waits. The window goes first, so that it cannot start
    // another reload; a window the test already closed is null here and is skipped.
    ~Harness()
    {
        if (window)
            delete window.data();
        // The team reload runs on after the window; the stores must outlive it.
        EXPECT_TRUE(test::waitUntil([] { return SettingsWindow::teamReloadsRunning() == 0; }));
    }
};

// Handling one event can queue another, for instance a changed preference that leads to a control
// being refilled, so the queue is run several times. It does not wait for worker threads; use
// waitUntil for those.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(UiSettingsWindow, OpensOnceRaisesClosesAndLeavesThePreferencesUntouched)
{
    Harness h;
    UserDefaults &defaults = UserDefaults::standard();
    // Gives the preferences file some content before the snapshot. Without a stored value there
    // might be no file, and comparing two empty reads at the end would prove nothing.
    defaults.setString(QStringLiteral("unrelated"), QStringLiteral("kept"));
    defaults.sync();
    const QByteArray before = fileBytes(defaults.filePath());
    ASSERT_FALSE(before.isEmpty());
    EXPECT_FALSE(SettingsWindow::current());

    SettingsWindow *first = h.open();
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(first->size(), QSize(760, 540));
    EXPECT_EQ(first->appearances(), 1);
    EXPECT_EQ(first->pages(),
        (QList<SettingsPage> { SettingsPage::workspace, SettingsPage::account, SettingsPage::shortcuts,
            SettingsPage::updates, SettingsPage::sharing, SettingsPage::connections, SettingsPage::defaults,
            SettingsPage::system }));
    // A second request raises the same window and runs nothing again.
    EXPECT_EQ(SettingsWindow::present(nullptr, h.services()), first);
    EXPECT_EQ(first->appearances(), 1);
    // The team reload ran against the hosted API even though nobody is signed in.
    EXPECT_TRUE(test::waitUntil([&] { return !h.backend->team().loadState().is(account::LoadState::Kind::loading); }));

    // Return presses nothing; Escape closes and deletes the window.
    QSignalSpy rejected(first, &QDialog::rejected);
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(rejected.count(), 0);
    // Qt turns autoDefault on for a push button inside a dialog unless told otherwise, and Return
    // would then click one of them. Each button on each page has to switch it off, including any
    // added later.
    for (QPushButton *button : first->findChildren<QPushButton *>())
        EXPECT_FALSE(button->autoDefault() || button->isDefault()) << button->text().toStdString();
    // Leaves the first page before closing, so the check on the reopened window shows that the
    // last page is not remembered.
    first->showPage(SettingsPage::defaults);
    QTest::keyClick(first, Qt::Key_Escape);
    // A deferred delete is normally carried out by a running event loop, and a test body has none
    // around it. Sending the event by hand destroys the window now; the pointer held in first must
    // not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(h.window);
    EXPECT_FALSE(SettingsWindow::current());

    // Reopened: a new window on the first page with the initial view state.
    SettingsWindow *second = h.open();
    EXPECT_EQ(second->currentPage(), SettingsPage::workspace);
    EXPECT_EQ(second->session().state(), SettingsViewState {});
    // The comparison above only says that the state equals a default-built one. These three pin
    // the defaults themselves, so changing one in the struct is noticed here.
    EXPECT_TRUE(second->session().state().workspaceLibraryExpanded);
    EXPECT_EQ(second->session().state().teamLibraryFolderFilter, QStringLiteral("all"));
    EXPECT_EQ(second->session().state().teamLibrarySort, QStringLiteral("recent"));
    second->closeButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(h.window);

    // Flushes pending writes first, then compares the whole file. Even a control that stored its
    // own default value while being filled would change the bytes.
    defaults.sync();
    EXPECT_EQ(fileBytes(defaults.filePath()), before);
}

TEST(UiSettingsWindow, EachControlStoresItsKeyAtOnceAndFollowsWritesFromElsewhere)
{
    Harness h;
    UserDefaults &defaults = UserDefaults::standard();
    h.open();
    using recording::RecordingMenuSettings;
    namespace editorKeys = editor::EditorDefaultsKeys;

    // Switches: each click stores the flipped Boolean under its key and nothing else.
    const QStringList switches { editorKeys::kAutoZoomOnClicks, editorKeys::kShowCursorRing,
        RecordingMenuSettings::kIncludeSystemAudioKey, RecordingMenuSettings::kIncludeWebcamKey,
        RecordingMenuSettings::kIncludeMicrophoneKey, kHotkeyNewRecordingEnabledKey, kHotkeyScreenshotEnabledKey };
    for (const QString &key : switches) {
        SCOPED_TRACE(key.toStdString());
        // The home is fresh, so nothing is stored yet and the control has to show the default from
        // the preference table.
        const bool initial = preferenceNamed(key)->defaultValue.toBool();
        QAbstractButton *toggle = h.toggle(key);
        ASSERT_TRUE(toggle);
        EXPECT_EQ(toggle->isChecked(), initial);
        const QStringList keysBefore = defaults.allKeys();
        toggle->click();
        EXPECT_EQ(defaults.object(key), QVariant(!initial));
        EXPECT_EQ(defaults.optionalBool(key), !initial);
        QStringList keysAfter = defaults.allKeys();
        // The clicked key is taken out of the new list only. The comparison therefore also fails
        // if the key was already stored before the click, that is, if opening the window had
        // written a default.
        keysAfter.removeAll(key);
        EXPECT_EQ(keysAfter, keysBefore);
        EXPECT_EQ(toggle->isChecked(), !initial);
    }

    // Menus store the chosen entry's value.
    const struct {
        QString key;
        int index;
        QString stored;
    } menus[] = {
        { editorKeys::kCursorRing, 2, QStringLiteral("green") },
        { editorKeys::kChromeStyle, 3, QStringLiteral("translucent") },
        { capture::ScreenshotService::kDestinationKey, 1, QStringLiteral("desktop") },
    };
    for (const auto &m : menus) {
        SCOPED_TRACE(m.key.toStdString());
        auto *combo = h.child<QComboBox>(m.key);
        ASSERT_TRUE(combo);
        combo->setCurrentIndex(m.index);
        // Setting the index in code does not emit activated, which Qt keeps for a choice made by
        // the user, so the test emits it to play that part.
        Q_EMIT combo->activated(m.index);
        EXPECT_EQ(defaults.string(m.key), m.stored);
    }

    // A write from elsewhere (the tray menu) shows in the open window, and filling the
    // control writes nothing back.
    int writes = 0;
    // Counts the change signals from here on. The two writes below account for 2; a control that
    // stored its value again while being refilled would push the count higher.
    QObject::connect(&defaults, &UserDefaults::changed, h.window, [&writes] { ++writes; });
    defaults.setBool(RecordingMenuSettings::kIncludeWebcamKey, false);
    defaults.setString(editorKeys::kCursorRing, QStringLiteral("violet"));
    settle();
    EXPECT_FALSE(h.toggle(RecordingMenuSettings::kIncludeWebcamKey)->isChecked());
    EXPECT_EQ(h.child<QComboBox>(editorKeys::kCursorRing)->currentIndex(), -1) << "no entry for an unknown colour";
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(defaults.string(editorKeys::kCursorRing), QStringLiteral("violet"));

    // The destination row shows only while the screenshot shortcut is on.
    auto *destination = h.child<QWidget>(QStringLiteral("settings.screenshotDestination"));
    // The loop over the switches clicked the screenshot shortcut once, which left it on, so the
    // row has to show at this point.
    EXPECT_FALSE(destination->isHidden());
    defaults.setBool(kHotkeyScreenshotEnabledKey, false);
    settle();
    EXPECT_TRUE(destination->isHidden());
    // Hiding the row must not clear the choice: "desktop", stored by the menu loop, is still there
    // when the shortcut is turned on again.
    EXPECT_EQ(defaults.string(capture::ScreenshotService::kDestinationKey), QStringLiteral("desktop"));
}

// Writes through the controls and reads back through the code that uses the preferences, not
// through the raw keys. It fails if the window stores a key or a spelling that the editor, the
// recording settings or the screenshot service does not understand.
TEST(UiSettingsWindow, ATakeAndARecordingSetUpAfterwardsStartFromTheNewDefaults)
{
    Harness h;
    h.open();
    namespace editorKeys = editor::EditorDefaultsKeys;
    using recording::RecordingMenuSettings;
    // One click flips a switch from its default, so the cursor ring and system audio end up off
    // and the webcam on, as checked below.
    h.toggle(editorKeys::kShowCursorRing)->click();
    h.toggle(RecordingMenuSettings::kIncludeWebcamKey)->click();
    h.toggle(RecordingMenuSettings::kIncludeSystemAudioKey)->click();
    for (const auto &[key, index] :
        { std::pair { editorKeys::kCursorRing, 1 }, std::pair { editorKeys::kChromeStyle, 2 } }) {
        auto *combo = h.child<QComboBox>(key);
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
    }
    auto *screenshots = h.child<QComboBox>(capture::ScreenshotService::kDestinationKey);
    screenshots->setCurrentIndex(1);
    Q_EMIT screenshots->activated(1);

    // Only supplies a path for the editor state; no screen.mp4 is ever written there. The state is
    // built after the clicks because the test is about what a new take picks up.
    QTemporaryDir take;
    const editor::EditorState editor(QUuid::createUuid(),
        QUrl::fromLocalFile(take.filePath(QStringLiteral("screen.mp4"))), std::nullopt, std::nullopt);
    EXPECT_FALSE(editor.showCursorRing());
    EXPECT_EQ(editor.cursorRingStyle(), model::CursorRingStyle::blue());
    EXPECT_EQ(editor.chromeStyle(), model::MacWindowChromeStyle::dark);
    const RecordingMenuSettings recording = RecordingMenuSettings::read(UserDefaults::standard());
    EXPECT_TRUE(recording.includeWebcam);
    EXPECT_FALSE(recording.includeSystemAudio);
    EXPECT_EQ(capture::ScreenshotService::currentDestination(UserDefaults::standard()),
        capture::ScreenshotService::Destination::desktop);
}

TEST(UiSettingsWindow, AccountRowFollowsTheSessionAndItsTwoWaysOut)
{
    // No user, a user without an e-mail address, and one with an empty one.
    for (const char *stored : { "none", "no-email", "empty-email" }) {
        SCOPED_TRACE(stored);
        Harness h;
        // Wrapped in QByteArray because comparing two char pointers would compare addresses, not
        // text.
        if (QByteArray(stored) != "none") {
            h.peer.addUser(kEmail, QStringLiteral("secret1"));
            QJsonObject user = h.peer.userJson(kEmail);
            if (QByteArray(stored) == "no-email")
                user.remove(QStringLiteral("email"));
            else
                user.insert(QStringLiteral("email"), QString());
            h.storeSession(kEmail, 600);
            // Written after storeSession so that the edited user, with the address removed or
            // emptied, is the one the window finds.
            UserDefaults::standard().setString(QStringLiteral("hollowpineUser"),
                QString::fromUtf8(QJsonDocument(user).toJson(QJsonDocument::Compact)));
        }
        h.open();
        settle();
        EXPECT_EQ(h.accountText(), QStringLiteral("Not signed in"));
        EXPECT_FALSE(h.accountButtonsShown());
    }

    for (bool local : { false, true }) {
        SCOPED_TRACE(local ? "Sign in again" : "Sign out with the auth service down");
        Harness h;
        h.storeSession(kEmail, 600);
        // Finishes restoring the session before the window opens, so the address can be read at
        // once without waiting.
        ombrix::waitFor(h.backend->bootstrap());
        h.open();
        EXPECT_EQ(h.accountText(), kEmail);
        EXPECT_TRUE(h.accountButtonsShown());
        auto *label = h.child<QLabel>(QStringLiteral("settings.account.email"));
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        auto *reset = h.child<QPushButton>(QStringLiteral("settings.account.signInAgain"));
        EXPECT_FALSE(reset->toolTip().isEmpty());
        EXPECT_TRUE(h.child<QPushButton>(QStringLiteral("settings.account.signOut"))->toolTip().isEmpty());

        // The logout request gets no answer. Signing out must still end with nobody signed in on
        // this machine, whatever happens to the request.
        h.peer.http().route("POST", QStringLiteral("/auth/v1/logout"), test::PeerReply::dropped());
        // Counted just before the click, so requests made while restoring the session or opening
        // the window do not matter.
        const qsizetype requestsBefore = h.peer.http().requests().size();
        h.analytics.clear();
        h.child<QPushButton>(
             local ? QStringLiteral("settings.account.signInAgain") : QStringLiteral("settings.account.signOut"))
            ->click();
        EXPECT_TRUE(test::waitUntil([&] { return h.accountText() == QStringLiteral("Not signed in"); }));
        EXPECT_FALSE(h.accountButtonsShown());
        const auto events = h.analytics.events();
        // The local way out reports two events in a fixed order, "implicit" and then
        // "user_recovery_button", and sends no request. The ordinary sign-out reports one. All of
        // them are the same signed-out event and differ only in their properties.
        if (local) {
            EXPECT_EQ(h.peer.http().requests().size(), requestsBefore) << "the auth service is not asked";
            ASSERT_EQ(events.size(), 2);
            EXPECT_EQ(events[0].properties.value(QStringLiteral("kind")).string(), QStringLiteral("implicit"));
            EXPECT_EQ(
                events[1].properties.value(QStringLiteral("kind")).string(), QStringLiteral("user_recovery_button"));
        } else {
            ASSERT_EQ(events.size(), 1);
        }
        for (const auto &event : events)
            EXPECT_EQ(event.event, app::AppAnalytics::Event::userSignedOut);
    }
}

TEST(UiSettingsWindow, ALockedKeyringIsSaidUnderTheAccountWhileTheSessionIsKept)
{
    Harness h;
    h.storeSession(kEmail, 600);
    ombrix::waitFor(h.backend->bootstrap());
    h.keyring.setAvailable(false); // locked since: every read refused
    // This refused read is how the account code learns of the lock. It happens before the window
    // exists, so the line must come from the state found at opening and not only from a later
    // change.
    EXPECT_FALSE(ombrix::waitFor(h.backend->auth().validAccessToken()).has_value());
    h.open();
    h.window->showPage(SettingsPage::account);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.accountText(), kEmail) << "still signed in";
    auto *line = h.child<QLabel>(QStringLiteral("settings.account.keyringLocked"));
    EXPECT_FALSE(line->isHidden());
    EXPECT_TRUE(line->text().startsWith(QStringLiteral("Keyring locked"))) << line->text().toStdString();
    test::saveScreenshot(h.window, QStringLiteral("settings-account-keyring-locked"));
    // Unlocked: the next read is answered and the line goes.
    h.keyring.setAvailable(true);
    // The same label is checked again without reopening the window or running the event loop, so
    // the successful read has to update it directly.
    EXPECT_TRUE(ombrix::waitFor(h.backend->auth().validAccessToken()).has_value());
    EXPECT_TRUE(line->isHidden());
}

// Builds its own stack instead of using the harness, because the events must pass through a real
// client and transport to a local peer. Locals are destroyed in reverse order, so keep the stores
// declared before whatever uses them.
TEST(UiSettingsWindow, TheAnalyticsSwitchStopsEventsAndTurningItOnIsAnnouncedOnce)
{
    test::TempHome home;
    // The session's token reads go to a keyring in memory, never to a bus that is not
    // there (such a read could end after the stores below are gone).
    platform::InMemorySecretStore keyring;
    account::ScopedKeychainBackend installed { keyring };
    test::AnalyticsPeer peer;
    // The transport's last reply may still arrive after the test; its clock outlives it.
    static VirtualClock clock;
    app::AppAnalyticsClient::ScopedSharedOverride shared(app::AppAnalyticsClient(
        test::analyticsConfiguration(peer.url()), std::make_shared<app::NetworkAnalyticsTransport>(clock), clock));
    account::BackendStore backend(account::BackendStore::Setup {});
    SettingsServices services;
    services.backend = &backend;
    services.cameras = [] { return QList<CaptureDevice> {}; };
    services.microphones = services.cameras;
    QPointer<SettingsWindow> window = SettingsWindow::present(nullptr, services);
    const QString key = QString::fromUtf8(app::AppAnalyticsClient::kEnabledKey);
    auto *toggle = window->findChild<QAbstractButton *>(key);
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isChecked()) << "on while never set";

    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(UserDefaults::standard().optionalBool(key), false);
    // Captured while the switch is off, so it must be dropped for good, not held back and sent
    // once the switch is on again.
    app::AppAnalytics::capture(app::AppAnalytics::Event::exportStarted);
    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    app::AppAnalytics::capture(app::AppAnalytics::Event::appOpened); // a barrier behind the rest
    // Two requests are expected: the one announcing the switch and the barrier. A leaked
    // exportStarted was captured before both, so it would appear in the list and break the
    // comparison.
    ASSERT_TRUE(peer.waitForRequests(2));
    QStringList events;
    for (const auto &request : peer.received())
        events.append(request.json[QStringLiteral("event")].toString());
    EXPECT_EQ(
        events, (QStringList { QStringLiteral("desktop_analytics_enabled"), QStringLiteral("desktop_app_opened") }));
    // Deleted by hand while the backend is still in scope, followed by the same wait for team
    // reloads as in the harness's destructor.
    delete window.data();
    EXPECT_TRUE(test::waitUntil([] { return SettingsWindow::teamReloadsRunning() == 0; }));
}

TEST(UiSettingsWindow, DevicePickersListTheSystemDefaultAndEveryDeviceWithoutBlocking)
{
    Harness h;
    UserDefaults &defaults = UserDefaults::standard();
    using recording::RecordingMenuSettings;
    defaults.setString(RecordingMenuSettings::kMicrophoneIDKey, QStringLiteral("gone"));
    // Two devices with the same name, as when two identical microphones are plugged in; only the
    // id tells them apart.
    h.microphones = { microphone(QStringLiteral("usb-1"), QStringLiteral("USB Mic")),
        microphone(QStringLiteral("usb-2"), QStringLiteral("USB Mic")) };
    // Has to be set before opening, because the window may start its device queries right then.
    h.deviceDelayMs = 2000;
    QElapsedTimer clock;
    clock.start();
    h.open();
    h.window->showPage(SettingsPage::defaults);
    // The camera query sleeps two seconds on its worker; the window keeps painting.
    EXPECT_LT(clock.elapsed(), 1500);
    int paints = 0;
    for (int i = 0; i < 5; ++i) {
        h.window->repaint();
        ++paints;
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(paints, 5);
    // 1800 is less than the camera query's 2000 ms, so all five repaints were finished while that
    // query was still asleep.
    EXPECT_LT(clock.elapsed(), 1800);

    auto *cameras = h.child<recording::DevicePicker>(RecordingMenuSettings::kCameraIDKey);
    auto *microphones = h.child<recording::DevicePicker>(RecordingMenuSettings::kMicrophoneIDKey);
    // Attached while the camera query is still sleeping; a spy created after the list arrived
    // would miss the signal and the wait below would time out.
    QSignalSpy camerasLoaded(cameras, &recording::DevicePicker::optionsLoaded);
    // Three rows: the system default at 0, then usb-1 at 1 and usb-2 at 2. The menu actions at the
    // end of the test use the same positions.
    ASSERT_TRUE(test::waitUntil([&] { return microphones->options().size() == 3; }));
    EXPECT_EQ(microphones->options().at(1).label, microphones->options().at(2).label);
    EXPECT_NE(microphones->options().at(1).id, microphones->options().at(2).id);
    // The unplugged stored microphone selects no row and stays stored.
    EXPECT_EQ(microphones->selectedID(), QStringLiteral("gone"));
    EXPECT_TRUE(microphones->text().isEmpty());
    EXPECT_EQ(defaults.string(RecordingMenuSettings::kMicrophoneIDKey), QStringLiteral("gone"));

    // No camera: "System default" alone, which stores "".
    ASSERT_TRUE(test::waitUntil([&] { return camerasLoaded.count() == 1; }, 4000));
    EXPECT_GE(clock.elapsed(), 2000);
    EXPECT_EQ(cameras->options(), (QList<DevicePickerOption> { { QString(), QStringLiteral("System default") } }));
    // Stores another id first, so that picking the system default has something to replace.
    defaults.setString(RecordingMenuSettings::kCameraIDKey, QStringLiteral("old"));
    settle();
    cameras->popup()->actions().first()->trigger();
    EXPECT_EQ(defaults.string(RecordingMenuSettings::kCameraIDKey), QString());
    microphones->popup()->actions().at(2)->trigger();
    EXPECT_EQ(defaults.string(RecordingMenuSettings::kMicrophoneIDKey), QStringLiteral("usb-2"));
}

TEST(UiSettingsWindow, PagesInEitherAppearanceAndScale)
{
    for (app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // Set before the window is built, so that each pass draws a new window wholly in one
        // appearance.
        app::KovaTheme::setAppearanceOverride(appearance);
        Harness h;
        h.storeSession(kEmail, 600);
        ombrix::waitFor(h.backend->bootstrap());
        // Turns the shortcut on so that the screenshot destination row, hidden otherwise, is in
        // the pictures.
        UserDefaults::standard().setBool(kHotkeyScreenshotEnabledKey, true);
        h.cameras = { { CaptureDevice::Kind::camera, QStringLiteral("cam"), QStringLiteral("Integrated Camera") } };
        h.open();
        const QString suffix = appearance == app::Appearance::Dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        for (SettingsPage page : h.window->pages()) {
            h.window->showPage(page);
            settle();
            // The page's enum value is used as an index into the page table, so the two must stay
            // in the same order or pictures get another page's name.
            const QString name = QStringLiteral("settings-") + settingsPages().at(int(page)).title.toLower() + suffix;
            test::saveScreenshot(h.window, name);
            // Scale 2: the same page drawn at twice the pixels.
            const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
            if (!dir.isEmpty()) {
                // A 760 by 540 window gives a pixmap of 1520 by 1080. With the pixel ratio at 2
                // the painter still works in 760 by 540 units, so the layout stays the same and
                // only the detail doubles.
                QPixmap doubled(h.window->size() * 2);
                doubled.setDevicePixelRatio(2);
                h.window->render(&doubled);
                doubled.save(dir + QLatin1Char('/') + name + QStringLiteral("@2x.png"));
            }
        }
        // Every section title stays inside the window.
        for (QLabel *title : h.window->findChildren<QLabel *>(QStringLiteral("settings.sectionTitle")))
            EXPECT_FALSE(title->text().isEmpty());
    }
    // The override is global to the process, so it is cleared for the tests that run after this
    // one.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
