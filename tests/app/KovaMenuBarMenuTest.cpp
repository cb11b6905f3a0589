// The tray menu on the application's stores: what its rows do, when it loads the
// sources, that it follows settings written elsewhere, and how it looks.
#include "app/ui/KovaMenuBarMenu.h"
#include "app/ui/KovaApp.h"
#include "app/ui/KovaMenuBarExtra.h"
#include "foundation/UserDefaults.h"
#include "recording/RecordingCommandRouter.h"
#include "services/KovaTheme.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QToolButton>

#include "TempHome.h"

using namespace ombrix;
using app::AppServices;
using app::AppStoreFactories;
using app::KovaApp;
using recording::RecordingMenuSettings;

namespace {

capture::CaptureDevice device(capture::CaptureDevice::Kind kind, QString id, QString name)
{
    return { kind, std::move(id), std::move(name) };
}

// Delivers pending deferred deletions, which processEvents alone leaves waiting here, and then the
// ordinary events.
void flush()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Each test gets a started application with fixed devices, one fixed display and no tray host. The
// tests drive the menu by row id and never open it by pointer.
class UiKovaMenuBarMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppStoreFactories f = AppStoreFactories::standard();
        f.recordingMenu = [this] {
            return std::make_unique<recording::RecordingMenuModel>(
                [this]() -> QCoro::Task<recording::SourceCatalog::Snapshot> {
                    // Counts how often the model really asks for its sources. The snapshot holds a
                    // single display with id 3, which is where the row id "display:3" comes from.
                    ++loads;
                    recording::SourceCatalog::Snapshot snapshot;
                    recording::DisplaySource d;
                    d.id = 3;
                    d.name = QStringLiteral("Main Display");
                    snapshot.displays = { d };
                    co_return snapshot;
                });
        };
        AppServices s = AppServices::standard();
        s.recordAppOpened = [] {};
        s.presentOnboarding = {};
        // Without a tray host the menu is offered in the window's corner as well, whatever the
        // desktop running the tests provides.
        s.isSystemTrayAvailable = [] { return false; };
        // One camera and one microphone with known ids, so the rows do not depend on the machine's
        // hardware. A row's id is the kind, a colon and the device id, as in "camera:/dev/video0".
        s.queryDevices = [] {
            recording::RecordingMenuDevices devices;
            devices.cameras = { device(capture::CaptureDevice::Kind::camera, "/dev/video0", "Front Camera") };
            devices.microphones = { device(capture::CaptureDevice::Kind::microphone, "alsa_input.usb", "USB Mic") };
            return devices;
        };
        kova = std::make_unique<KovaApp>(nullptr, QList<QUrl> {}, f, s);
        // No start-up steps, so that only the menu's own requests can load sources.
        kova->setStartupSteps({});
        kova->start();
        menu = kova->menuBarExtra()->menu();
        // The device rows may appear some time after start(), so the setup waits for one of them
        // before any test looks up a row.
        ASSERT_TRUE(test::waitUntil([&] { return menu->actionFor(QStringLiteral("camera:/dev/video0")); }));
    }
    void TearDown() override
    {
        kova.reset();
        flush();
    }

    // Leaves the application running without a window, so that a window seen later must have been
    // opened by the chosen row.
    void closeWindow()
    {
        kova->mainWindow()->close();
        flush();
        ASSERT_FALSE(kova->mainWindow());
    }
    // Looks the row up afresh each time and checks that it is enabled, because triggering a
    // disabled action does nothing and would make a failed test hard to read.
    void choose(const char *id)
    {
        QAction *action = menu->actionFor(QString::fromLatin1(id));
        ASSERT_TRUE(action) << id;
        ASSERT_TRUE(action->isEnabled()) << id;
        action->trigger();
    }

    test::TempHome home;
    int loads = 0;
    std::unique_ptr<KovaApp> kova;
    // Belongs to the application and is not valid once kova has been reset.
    app::KovaMenuBarMenu *menu = nullptr;
};

} // namespace

TEST_F(UiKovaMenuBarMenu, RequestsOpenTheWindowAndArriveOneTurnLater)
{
    auto *router = kova->stores().commandRouter.get();
    // The three general rows ask for a recording without naming a source kind, while "startScreen"
    // asks for a display.
    const struct {
        const char *item;
        std::optional<recording::RecordingSourceKind> kind;
    } cases[] = {
        { "newRecording", std::nullopt },
        { "start", std::nullopt },
        { "picker", std::nullopt },
        { "startScreen", recording::RecordingSourceKind::display },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        closeWindow();
        // The spy is made anew for each row, so every count starts from zero.
        QSignalSpy requested(router, &recording::RecordingCommandRouter::newRecordingRequestChanged);
        choose(c.item);
        ASSERT_TRUE(kova->mainWindow());
        EXPECT_TRUE(kova->mainWindow()->isVisible());
        // The window opens within the click, but the request must not: a window that is only just
        // made could miss it. One turn of the event loop then delivers exactly one.
        EXPECT_EQ(requested.count(), 0);
        QCoreApplication::processEvents();
        ASSERT_EQ(requested.count(), 1);
        EXPECT_EQ(router->newRecordingRequest()->kind, c.kind);
    }

    closeWindow();
    QSignalSpy settings(router, &recording::RecordingCommandRouter::settingsRequestIDChanged);
    choose("settings");
    EXPECT_TRUE(kova->mainWindow());
    QCoreApplication::processEvents();
    EXPECT_EQ(settings.count(), 1);

    closeWindow();
    choose("openMain");
    ASSERT_TRUE(kova->mainWindow());
    EXPECT_TRUE(kova->mainWindow()->isVisible());
}

TEST_F(UiKovaMenuBarMenu, ChoicesStoreTheirSettingsAndOpenNothing)
{
    UserDefaults &defaults = UserDefaults::standard();
    QCoreApplication::processEvents();
    Q_EMIT menu->aboutToShow(); // loads the sources: the display rows appear
    ASSERT_TRUE(test::waitUntil([&] { return menu->actionFor(QStringLiteral("display:3")); }));
    // Closed after the sources have loaded, so the null checks below show that no choice opened a
    // window.
    closeWindow();

    choose("display:3");
    EXPECT_EQ(defaults.string(RecordingMenuSettings::kLastUsedSourceIDKey), QStringLiteral("display:3"));
    EXPECT_FALSE(kova->mainWindow()) << "choosing a screen opens nothing";

    // Starts with the webcam off, so that the switch turning on can only come from choosing a
    // named camera.
    ASSERT_FALSE(defaults.boolValue(RecordingMenuSettings::kIncludeWebcamKey));
    choose("camera:/dev/video0");
    EXPECT_EQ(defaults.string(RecordingMenuSettings::kCameraIDKey), QStringLiteral("/dev/video0"));
    EXPECT_TRUE(defaults.boolValue(RecordingMenuSettings::kIncludeWebcamKey));
    // Switched off again so that the next choice can show the difference: the default row clears
    // the stored id but leaves the switch alone. The turn after it lets the menu take in the
    // change before the next row is looked up.
    defaults.setBool(RecordingMenuSettings::kIncludeWebcamKey, false);
    QCoreApplication::processEvents();
    choose("cameraDefault");
    EXPECT_EQ(defaults.string(RecordingMenuSettings::kCameraIDKey), QString());
    EXPECT_FALSE(defaults.boolValue(RecordingMenuSettings::kIncludeWebcamKey)) << "the default leaves the switch";

    // The microphone goes through the same two cases, but is switched off by hand first, because
    // otherwise a switch already on would prove nothing.
    defaults.setBool(RecordingMenuSettings::kIncludeMicrophoneKey, false);
    QCoreApplication::processEvents();
    choose("microphone:alsa_input.usb");
    EXPECT_EQ(defaults.string(RecordingMenuSettings::kMicrophoneIDKey), QStringLiteral("alsa_input.usb"));
    EXPECT_TRUE(defaults.boolValue(RecordingMenuSettings::kIncludeMicrophoneKey));
    defaults.setBool(RecordingMenuSettings::kIncludeMicrophoneKey, false);
    QCoreApplication::processEvents();
    choose("microphoneDefault");
    EXPECT_EQ(defaults.string(RecordingMenuSettings::kMicrophoneIDKey), QString());
    EXPECT_FALSE(defaults.boolValue(RecordingMenuSettings::kIncludeMicrophoneKey));
    EXPECT_FALSE(kova->mainWindow());
}

TEST_F(UiKovaMenuBarMenu, OnlyTheFirstShowingWithoutSourcesLoadsThem)
{
    // Launching and building the menu must not have loaded anything yet.
    EXPECT_EQ(loads, 0);
    // Emits the signal by hand, which runs the menu's loading without putting it on screen.
    Q_EMIT menu->aboutToShow();
    ASSERT_TRUE(test::waitUntil([&] { return kova->stores().recordingMenu->snapshot().has_value(); }));
    EXPECT_EQ(loads, 1);
    // With a snapshot in place, two further showings must leave the count at one.
    Q_EMIT menu->aboutToShow();
    Q_EMIT menu->aboutToShow();
    QCoreApplication::processEvents();
    EXPECT_EQ(loads, 1);
}

TEST_F(UiKovaMenuBarMenu, ASettingWrittenElsewhereShowsAtOnce)
{
    QAction *microphone = menu->actionFor(QStringLiteral("microphone"));
    ASSERT_TRUE(microphone);
    EXPECT_EQ(microphone->text(), QStringLiteral("Microphone: Default"));
    UserDefaults::standard().setBool(RecordingMenuSettings::kIncludeMicrophoneKey, false);
    QCoreApplication::processEvents();
    // The row is looked up by its id again, so the check does not rely on the earlier action
    // having survived the update.
    EXPECT_EQ(menu->actionFor(QStringLiteral("microphone"))->text(), QStringLiteral("Microphone Off"));
}

TEST_F(UiKovaMenuBarMenu, WithoutATrayHostTheWindowsCornerOffersTheSameMenu)
{
    auto *button = qobject_cast<QToolButton *>(kova->mainWindow()->menuBar()->cornerWidget(Qt::TopRightCorner));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->menu(), menu);
    EXPECT_EQ(kova->menuBarExtra()->trayIcon()->toolTip(), KovaApp::displayName());
    EXPECT_EQ(kova->menuBarExtra()->trayIcon()->contextMenu(), menu);

    Q_EMIT menu->aboutToShow();
    ASSERT_TRUE(test::waitUntil([&] { return menu->actionFor(QStringLiteral("display:3")); }));
    // Saves the palette when it is made and puts it back in the destructor, along with the
    // appearance override. This also runs when a failed ASSERT leaves the test early, so later
    // tests do not inherit the dark colours.
    struct Restore {
        QPalette palette = QApplication::palette();
        ~Restore()
        {
            QApplication::setPalette(palette);
            app::KovaTheme::setAppearanceOverride(std::nullopt);
        }
    } restore;
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        const bool dark = appearance == app::Appearance::Dark;
        // Each round starts from the saved palette, so the dark colours are laid over the original
        // and never over a changed one.
        QPalette palette = restore.palette;
        if (dark) {
            palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
            palette.setColor(QPalette::Base, QColor(0x24, 0x24, 0x27));
            palette.setColor(QPalette::Button, QColor(0x33, 0x33, 0x36));
            for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
                palette.setColor(role, QColor(0xee, 0xee, 0xee));
            for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
                palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x84));
            // With the disabled Light colour equal to the window's, anything a style draws in that
            // role behind disabled text blends into the background.
            palette.setColor(QPalette::Disabled, QPalette::Light, palette.color(QPalette::Window));
        }
        QApplication::setPalette(palette);
        app::KovaTheme::setAppearanceOverride(appearance);
        QCoreApplication::processEvents();
        const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        // popup() returns at once, unlike exec(), so the test can go on to wait for the menu, take
        // its picture and hide it.
        menu->popup(QPoint(0, 0));
        ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));
        test::saveScreenshot(menu, QStringLiteral("tray-menu") + suffix);
        menu->hide();
        test::saveScreenshot(kova->mainWindow()->menuBar(), QStringLiteral("tray-corner-button") + suffix);
    }
}
