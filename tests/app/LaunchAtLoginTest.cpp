// Launch at login over a temporary XDG_CONFIG_HOME, the autostart entry's quoting,
// and the appearance preference from the saved text to the main window's first frame.
#include "account/ui/AuthGate.h"
#include "app/LaunchAtLoginController.h"
#include "app/ui/KovaApp.h"
#include "foundation/UserDefaults.h"
#include "platform/LoginItem.h"
#include "services/AppearanceManager.h"
#include "services/KovaTheme.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <unistd.h>

#include "TempHome.h"

using namespace ombrix;
using app::LaunchAtLoginController;

namespace {

// Gives each test its own home with an existing program file in it, and a controller whose login
// item is a real autostart entry below that home. The tests check the controller against the entry
// file itself, reading it with entry() and replacing it with writeEntry().
class LaunchAtLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        autostart = home.configHome() + QStringLiteral("/autostart");
        entryPath = autostart + QStringLiteral("/ombrix.desktop");
        // A space, an apostrophe and double quotes in one path: the entry leads back to the
        // program only if every layer of quoting is applied and undone correctly.
        program = home.path() + QStringLiteral("/bin dir/it's \"ombrix\"");
        QDir().mkpath(QFileInfo(program).path());
        // The program has to exist, since an entry whose program is missing counts as
        // "Unavailable" and not as enabled.
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Each call stands for one launch of the app. The desktop id "ombrix" must match the file name
    // in entryPath. The folder callback captures the fixture and records the folder instead of
    // opening it, so a controller must not outlive its test.
    std::unique_ptr<LaunchAtLoginController> make(bool installedCopy = false)
    {
        LaunchAtLoginController::Environment env;
        platform::XdgAutostartEntry entry;
        entry.desktopID = QStringLiteral("ombrix");
        entry.name = QStringLiteral("Ombrix");
        entry.program = program;
        env.loginItem = platform::makeXdgAutostartLoginItem(entry);
        env.isRunningInstalledCopy = [installedCopy] { return installedCopy; };
        env.openFolder = [this](const QString &folder) { opened.append(folder); };
        return std::make_unique<LaunchAtLoginController>(std::move(env));
    }

    // A missing file and an empty one both give an empty array; tests that care about the
    // difference ask QFile::exists().
    QByteArray entry() const
    {
        QFile file(entryPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Changes the entry without the controller's knowledge, so the caller has to call refresh()
    // afterwards. The file is flushed when it goes out of scope, before the helper returns.
    void writeEntry(const QByteArray &text)
    {
        QDir().mkpath(autostart);
        QFile file(entryPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    test::TempHome home;
    QString autostart, entryPath, program;
    QStringList opened;
};

} // namespace

TEST_F(LaunchAtLogin, TheEntryDecidesTheState)
{
    auto login = make();
    EXPECT_FALSE(login->isEnabled());
    EXPECT_EQ(login->statusText(), QStringLiteral("Off"));

    QSignalSpy changed(login.get(), &LaunchAtLoginController::changed);
    login->setEnabled(true);
    EXPECT_TRUE(login->isEnabled());
    EXPECT_FALSE(login->needsApproval());
    EXPECT_EQ(login->statusText(), QStringLiteral("Starts at login"));
    EXPECT_FALSE(login->errorMessage());
    // At least one signal; the exact number is not part of the contract.
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(entry().contains("Exec="));
    // Undoes the two layers in the reverse order of writing: first the escaping of the entry file,
    // then the quoting of the Exec value. A double quote in the path is written as \" by the
    // quoting, and the escaping then doubles that backslash, so swapping the two steps would give
    // another path.
    EXPECT_EQ(platform::desktopExecProgram(platform::desktopEntryUnescaped(
                  QString::fromUtf8(entry()).section(QStringLiteral("Exec="), 1).section(QLatin1Char('\n'), 0, 0))),
        program);

    // Turned off in the desktop's settings, or the program gone.
    const struct {
        const char *name;
        QByteArray entry;
        const char *status;
        bool enabled;
    } cases[] = {
        { "hidden", "[Desktop Entry]\nType=Application\nExec=/bin/sh\nHidden=true\n", "Off", false },
        { "turned off", "[Desktop Entry]\nExec=/bin/sh\nX-GNOME-Autostart-enabled=false\n", "Off", false },
        { "program missing", "[Desktop Entry]\nExec=\"/nowhere/ombrix\" --flag\n", "Unavailable", false },
        { "broken quoting", "[Desktop Entry]\nExec=\"/bin/sh\n", "Unavailable", false },
        { "another section only", "[Other]\nExec=/bin/sh\n", "Unavailable", false },
        { "present", "[Desktop Entry]\nExec=/bin/sh -c true\n", "Starts at login", true },
    };
    // Each case replaces the whole file. An entry that is switched off by a key reads "Off" even
    // though /bin/sh exists, while one that yields no existing program reads "Unavailable". An
    // Exec line outside the [Desktop Entry] section doesn't count, and arguments after the program
    // do no harm.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeEntry(c.entry);
        login->refresh();
        EXPECT_EQ(login->statusText(), QString::fromUtf8(c.status));
        EXPECT_EQ(login->isEnabled(), c.enabled);
    }

    // Turning it off deletes the file instead of marking it hidden, so the state is the same as
    // before the first use.
    login->setEnabled(false);
    EXPECT_FALSE(QFile::exists(entryPath));
    EXPECT_EQ(login->statusText(), QStringLiteral("Off"));
    login->openLoginItemsSettings();
    EXPECT_EQ(opened, QStringList { autostart });
}

TEST_F(LaunchAtLogin, AFailedWriteShowsItsErrorAndANoOpClearsIt)
{
    // A file where the autostart folder belongs: nothing can be written there (a
    // folder's mode bits would not stop the superuser the tests may run as).
    QDir().mkpath(home.configHome());
    QFile blocker(autostart);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto login = make();
    login->setEnabled(true);
    ASSERT_TRUE(login->errorMessage());
    // The message has to name the folder that is in the way, and the state still comes from the
    // entry, which was never written.
    EXPECT_TRUE(login->errorMessage()->contains(autostart)) << login->errorMessage()->toStdString();
    EXPECT_FALSE(login->isEnabled());
    EXPECT_EQ(login->statusText(), QStringLiteral("Off"));

    // There is no entry to remove, so this succeeds although the blocking file is still there, and
    // success clears the earlier error.
    login->setEnabled(false);
    EXPECT_FALSE(login->errorMessage());
    EXPECT_EQ(login->statusText(), QStringLiteral("Off"));

    // The mode-bit variant runs only for ordinary users. The blocking file must go first, because
    // a folder can't be created under a name that is taken.
    if (::geteuid() != 0) {
        QFile::remove(autostart);
        QDir().mkpath(autostart);
        // Read and execute without write: the folder can be entered, but no file can be created in
        // it.
        QFile::setPermissions(autostart, QFile::ReadOwner | QFile::ExeOwner);
        login->setEnabled(true);
        EXPECT_TRUE(login->errorMessage());
        QFile::setPermissions(autostart, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST_F(LaunchAtLogin, TheFirstRunDefaultIsUsedOnceAndOnlyTurnsTheInstalledCopyOn)
{
    // Every block below is one launch. What carries over between them is the entry file and the
    // kDefaultConfiguredKey flag, not the controller.
    UserDefaults &defaults = UserDefaults::standard();
    {
        auto login = make(true);
        login->configureDefaultOnFirstLaunch();
        EXPECT_TRUE(login->isEnabled());
        EXPECT_TRUE(defaults.boolValue(LaunchAtLoginController::kDefaultConfiguredKey));
        // The user turns it off; the next launch leaves it off.
        login->setEnabled(false);
    }
    {
        auto login = make(true);
        login->configureDefaultOnFirstLaunch();
        EXPECT_FALSE(login->isEnabled());
    }
    // Without the flag the next launch counts as the first one again. The entry is already gone,
    // because the user turned it off in the first block.
    defaults.remove(LaunchAtLoginController::kDefaultConfiguredKey);
    {
        auto login = make(false);
        login->configureDefaultOnFirstLaunch();
        EXPECT_FALSE(login->isEnabled());
        // A copy that isn't installed doesn't turn itself on, yet it still sets the flag: the
        // first-run default is used up either way.
        EXPECT_TRUE(defaults.boolValue(LaunchAtLoginController::kDefaultConfiguredKey));
        EXPECT_FALSE(QFile::exists(entryPath));
    }
}

TEST(DesktopEntryQuoting, ArgumentsRoundTrip)
{
    const struct {
        const char *argument;
        const char *exec;
    } cases[] = {
        { "/opt/Ombrix/bin/ombrix", "/opt/Ombrix/bin/ombrix" },
        { "/opt/My Apps/ombrix", "\"/opt/My Apps/ombrix\"" },
        { "/a/it's", "\"/a/it's\"" },
        { "/a/\"q\"/$x`y`\\z", "\"/a/\\\"q\\\"/\\$x\\`y\\`\\\\z\"" },
        { "/a/100%", "/a/100%%" },
    };
    for (const auto &c : cases) {
        const QString argument = QString::fromUtf8(c.argument);
        const QString exec = platform::desktopExecArgument(argument);
        EXPECT_EQ(exec, QString::fromUtf8(c.exec)) << c.argument;
        // The second layer, as the value would stand in the file. It doubles the backslashes that
        // the first layer added, and the round trip has to remove both.
        const QString stored = platform::desktopEntryEscaped(exec);
        EXPECT_EQ(platform::desktopExecProgram(platform::desktopEntryUnescaped(stored)), argument) << c.argument;
    }
    // The escaping on its own: a backslash becomes two, and a line break becomes a backslash and
    // the letter n, so the value stays on one line.
    EXPECT_EQ(platform::desktopEntryEscaped(QStringLiteral("a\\b\nc")), QStringLiteral("a\\\\b\\nc"));
}

TEST(AppearancePreference, OnlyASavedDarkComesBackAsItself)
{
    test::TempHome home;
    UserDefaults &defaults = UserDefaults::standard();
    const struct {
        // nullopt means that the key is absent, which is not the same as some saved text.
        std::optional<const char *> saved;
        app::AppearancePreference start;
    } cases[] = {
        { std::nullopt, app::AppearancePreference::light },
        { "light", app::AppearancePreference::light },
        { "system", app::AppearancePreference::light },
        { "Dark", app::AppearancePreference::light },
        { "dark", app::AppearancePreference::dark },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.saved.value_or("none"));
        if (c.saved)
            defaults.setString(app::AppearanceManager::kKey, QString::fromUtf8(*c.saved));
        else
            defaults.remove(app::AppearanceManager::kKey);
        // Created inside the loop because the saved text is read on construction. The match is
        // exact: "Dark" with a capital starts light, and so does "system", although it can be
        // chosen while the app runs.
        app::AppearanceManager manager;
        EXPECT_EQ(manager.preference(), c.start);
        // Creation writes nothing back.
        EXPECT_EQ(defaults.string(app::AppearanceManager::kKey),
            c.saved ? std::optional<QString>(QString::fromUtf8(*c.saved)) : std::nullopt);
        // Construction also applies the preference to the theme, so no further call is needed for
        // it to take effect.
        EXPECT_EQ(app::KovaTheme::appearanceOverride(), app::appearanceOverride(c.start));
    }
    app::AppearanceManager manager;
    QSignalSpy changed(&manager, &app::AppearanceManager::preferenceChanged);
    // The last case left "dark" saved, so this is a real change and is signalled exactly once.
    // "system" is stored as such and means no override at all.
    manager.setPreference(app::AppearancePreference::system);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(defaults.string(app::AppearanceManager::kKey), QStringLiteral("system"));
    EXPECT_FALSE(app::KovaTheme::appearanceOverride());
    // The override is shared by the whole process and would otherwise reach into the tests that
    // follow.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

TEST(UiAppearancePreference, ASavedDarkIsDarkFromTheFirstFrame)
{
    // "system" is the counterpart to "dark": as a saved value it has to open light.
    for (const char *saved : { "dark", "system" }) {
        SCOPED_TRACE(saved);
        test::TempHome home;
        UserDefaults::standard().setString(app::AppearanceManager::kKey, QString::fromUtf8(saved));
        app::AppServices services = app::AppServices::standard();
        // Replaces the services that depend on the machine or would put something in front of the
        // window, so that start() leads straight to the main window.
        services.recordAppOpened = [] {};
        services.isSystemTrayAvailable = [] { return true; };
        services.installedAppDecision = [] { return std::nullopt; };
        services.presentOnboarding = {};
        auto kova
            = std::make_unique<app::KovaApp>(nullptr, QList<QUrl> {}, app::AppStoreFactories::standard(), services);
        kova->setStartupSteps({});
        kova->start();
        QWidget *window = kova->mainWindow();
        ASSERT_TRUE(window);
        // The session gate's own screens are dark in either appearance; the content
        // behind it follows the preference.
        const auto *gate = window->findChild<account::ui::AuthGate *>();
        ASSERT_TRUE(gate);
        const QImage frame = gate->content()->grab().toImage();
        // The window's own background, in the margin round the sidebar's card (the
        // detail column holds pictures).
        const QColor centre = frame.pixelColor(3, frame.height() / 2);
        const bool dark = std::string(saved) == "dark";
        // Lightness runs from 0 to 255, so 128 splits it in the middle and the test doesn't depend
        // on the exact theme colour.
        EXPECT_EQ(centre.lightness() < 128, dark) << centre.name().toStdString();
        if (dark) {
            EXPECT_LT(window->palette().color(QPalette::Window).lightness(), 128);
        }
        test::saveScreenshot(window, QStringLiteral("main-window-%1").arg(QString::fromUtf8(saved)));
        // The app goes first, while its temporary home still exists, and then the override is
        // cleared. No event loop runs between the rounds, so objects waiting for deleteLater() are
        // deleted here explicitly. The window and gate pointers are invalid from this point on.
        kova.reset();
        app::KovaTheme::setAppearanceOverride(std::nullopt);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
