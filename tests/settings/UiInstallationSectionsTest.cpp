// The Updates and System pages of the settings window: the version and update check,
// the command-line tool over real links in a temporary prefix, opening at login over a
// temporary XDG_CONFIG_HOME, the ffmpeg line and the embed snippet.
#include "AccountTestSupport.h"
#include "LoginItemTestSupport.h"
#include "SettingsWindowLookup.h"
#include "SharingTestSupport.h"

#include "api/Configuration.h"
#include "app/CLIInstaller.h"
#include "app/LaunchAtLoginController.h"
#include "app/ui/SettingsWiring.h"
#include "foundation/Clock.h"
#include "platform/fake/FakeElevator.h"
#include "platform/LoginItem.h"
#include "services/KovaTheme.h"
#include "settings/SettingsInstallation.h"
#include "settings/ui/SettingsWidgets.h"
#include "settings/ui/window/SettingsWindow.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ombrix;
using namespace ombrix::settings;
using namespace ombrix::settings::ui;

namespace {

// An elevator that answers only once it is let go, as a prompt the user has not
// answered yet.
class HeldElevator final : public platform::Elevator {
public:
    // One entry per call, the program followed by its arguments. It is filled before the wait, so
    // a test can see that a call is under way while it is still held.
    QList<QStringList> calls;
    // run() never sets this back, so once a test lets the elevator go, later calls pass straight
    // through.
    bool released = false;
    // Handed back as it stands when runAsUser is false; no program is started then.
    platform::ElevationResult answer { platform::ElevationResult::Kind::succeeded, 0, {}, {} };
    bool runAsUser = true;

    // Records the call, then polls released until the test sets it, and only then answers: with
    // the real result of the program, or with the prepared answer.
    QCoro::Task<platform::ElevationResult> run(QString program, QStringList arguments) override
    {
        calls.append(QStringList { program } + arguments);
        while (!released) {
            // Awaiting a short sleep gives control back to the event loop, so the page goes on
            // handling events while the prompt is up. A release is noticed at the next check,
            // about 20 ms later at most.
            auto waiting = sleepFor(Clock::system(), Milliseconds(20));
            co_await waiting;
        }
        if (!runAsUser)
            co_return answer;
        // The program runs with the rights of the test process, not raised ones. What it writes to
        // must therefore be writable by this user before the call is released.
        auto running = platform::runProgram(program, arguments);
        platform::ElevationResult result = co_await std::move(running);
        co_return result;
    }
};

// Puts a small runnable script at bin/ombrix-cli under the folder, as an installed copy has it. An
// ASSERT here ends this helper alone; the caller carries on with the failure recorded.
void makeTool(const QString &folder)
{
    QDir().mkpath(folder + QStringLiteral("/bin"));
    QFile tool(folder + QStringLiteral("/bin/ombrix-cli"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\necho cli\n");
    tool.close();
    // Sets the whole mode: the owner may read, write and execute, nobody else has access.
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// An installed copy, a link folder and a login item, all in temporary places, with the window
// opened over them. The window gets raw pointers to several members, so the destructor removes it
// before those members go.
struct Installation : test::Stack, test::SettingsWindowLookup {
    // Sets the share secret reader for the life of the fixture and clears it at the end.
    test::ShareSecretsFromKeychain secrets;
    QTemporaryDir sandbox;
    QString installed, linkFolder, link;
    // Declared before cli, whose installer holds its address, so that it is destroyed after cli.
    HeldElevator elevator;
    std::unique_ptr<app::CLIInstallerLink> cli;
    test::AutostartLoginItem loginItem;
    // Both pointers lead into loginItem. It has to stay declared above them, since their initial
    // values are read from it.
    app::LaunchAtLoginController *login = loginItem.controller.get();
    app::LaunchAtLoginLink *loginLink = loginItem.link.get();
    // Passed to the window by open(), so a test that changes it must open the window again.
    QStringList ffmpegFolders;
    int updateChecks = 0;
    int docsOpened = 0;

    // Builds the copy under the sandbox's opt/Ombrix and points the installer at
    // usr/local/bin/ombrix beside it. No link is made: tests start with the place empty.
    Installation()
    {
        installed = sandbox.path() + QStringLiteral("/opt/Ombrix");
        makeTool(installed);
        linkFolder = sandbox.path() + QStringLiteral("/usr/local/bin");
        // The folder must exist before a test places a link or file in it, as neither QFile::link
        // nor opening a file creates folders.
        QDir().mkpath(linkFolder);
        link = linkFolder + QStringLiteral("/ombrix");
        app::CLIInstaller installer;
        installer.installPath = link;
        installer.installedApp = installed;
        // The path is copied into the function, so it does not depend on the installed member
        // afterwards.
        installer.toolPath = [tool = installed + QStringLiteral("/bin/ombrix-cli")] { return std::optional(tool); };
        installer.commandName = QStringLiteral("ombrix");
        installer.displayName = QStringLiteral("Ombrix");
        installer.elevator = &elevator;
        cli = std::make_unique<app::CLIInstallerLink>(
            installer, [this] { ++docsOpened; }, [] {});

        // This folder is never created, so no ffmpeg can be found in it until a test names another
        // one.
        ffmpegFolders = { sandbox.path() + QStringLiteral("/none") };
    }
    // Write access comes back first: a test that stopped at a failed ASSERT may have left the link
    // folder read-only, and the temporary directory could then not be emptied. The window goes
    // next, while everything it points to still exists.
    ~Installation()
    {
        ::chmod(QFile::encodeName(linkFolder).constData(), 0755);
        if (window)
            delete window.data();
        // The count belongs to the class, not to one window, so it can be above zero after the
        // window is gone. It is waited out here, before the base class with the backend is
        // destroyed.
        EXPECT_TRUE(test::waitUntil([] { return SettingsWindow::teamReloadsRunning() == 0; }));
    }
    // Deletes the window of an earlier call, then presents one with the services as they are now
    // and turns to the page. Tests change files or members first and call this afterwards to see
    // the effect.
    SettingsWindow *open(SettingsPage page)
    {
        if (window)
            delete window.data();
        SettingsServices s;
        s.backend = backend.get();
        // Empty device lists keep the test independent of the cameras and microphones of the
        // machine it runs on.
        s.cameras = [] { return QList<capture::CaptureDevice> {}; };
        s.microphones = s.cameras;
        s.network = &network;
        s.deepLink = &router;
        s.launchAtLogin = loginLink;
        s.commandLineTool = cli.get();
        // A check is only counted; nothing is looked up.
        s.checkForUpdates = [this] { ++updateChecks; };
        s.ffmpegFolders = ffmpegFolders;
        window = SettingsWindow::present(nullptr, s);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.data()));
        window->showPage(page);
        return window;
    }
    // The label is used without a null check here, so the name must belong to a label in the open
    // window.
    QString text(const char *name) const { return child<QLabel>(QString::fromUtf8(name))->text(); }
    QPushButton *button(const char *name) const { return child<QPushButton>(QString::fromUtf8(name)); }
    StatusLine *line(const char *name) const { return child<StatusLine>(QString::fromUtf8(name)); }
};

// Several rounds, because handling the events of one round may post further ones, such as layout
// requests after a text change.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

QString clipboardText()
{
    // The clipboard may have no data object at all; that reads as an empty text, so a comparison
    // fails instead of crashing.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data ? data->text() : QString();
}

} // namespace

TEST(UiInstallationSections, VersionTextsAndTheUpdateCheck)
{
    // Version and build fall back separately. A missing version becomes 0.1.0 even when a build is
    // given, so build "9" alone yields "v0.1.0 (9)". Values that are not strings count as missing:
    // the number 3 and the boolean leave plain "v0.1.0".
    const struct {
        const char *name;
        QVariantMap values;
        QString version;
    } bundles[] = {
        { "neither", {}, QStringLiteral("v0.1.0") },
        { "version only", { { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("0.1.0") } },
            QStringLiteral("v0.1.0") },
        { "with build",
            { { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2") },
                { QStringLiteral("CFBundleVersion"), QStringLiteral("57a") } },
            QStringLiteral("v1.2 (57a)") },
        { "build without version", { { QStringLiteral("CFBundleVersion"), QStringLiteral("9") } },
            QStringLiteral("v0.1.0 (9)") },
        { "not strings",
            { { QStringLiteral("CFBundleShortVersionString"), qint64(3) },
                { QStringLiteral("CFBundleVersion"), true } },
            QStringLiteral("v0.1.0") },
    };
    for (const auto &b : bundles) {
        SCOPED_TRACE(b.name);
        // Lasts for one round of the loop, so the window opened further down sees the process's
        // own bundle again.
        const platform::BundleInfo::ScopedOverride bundle(b.values);
        EXPECT_EQ(appVersionText(platform::BundleInfo::main()), b.version);
    }

    Installation h;
    h.open(SettingsPage::updates);
    EXPECT_EQ(h.text("settings.updates.explanation"),
        QStringLiteral("Ombrix checks for published updates on launch. Updates install from inside the app, replace "
                       "/opt/Ombrix, and relaunch the installed copy."));
    EXPECT_EQ(h.text("settings.updates.version"), appVersionText(platform::BundleInfo::main()));
    // The wrapped explanation keeps the room of its own lines, no more.
    settle();
    auto *explanation = h.child<QLabel>(QStringLiteral("settings.updates.explanation"));
    // Equality also catches spare room. If the text needs 34 pixels at this width and one line is
    // 17, the label must be exactly 34 high; the line height is the lower limit.
    EXPECT_EQ(explanation->height(),
        std::max(explanation->heightForWidth(explanation->width()), explanation->fontMetrics().height()));
    h.button("settings.updates.check")->click();
    // A second click must count as well: the page does not lock the button after the first check.
    h.button("settings.updates.check")->click();
    EXPECT_EQ(h.updateChecks, 2);
    EXPECT_TRUE(h.button("settings.updates.check")->isEnabled());
}

// Goes from what the page shows for each kind of link, through copies that cannot be installed, to
// a held installation, a refused removal, and the copy and documentation buttons. Later parts
// reuse the same fixture, so each one first puts the link's place into the state it needs.
TEST(UiInstallationSections, TheCommandLineToolOverRealLinksWithTheElevatorAwaited)
{
    Installation h;
    const QString other = h.sandbox.path() + QStringLiteral("/mnt/Ombrix");
    makeTool(other);
    // The enabled column concerns the install button alone. It stays usable over a link to either
    // copy of the tool, and is off where the place is taken by something else.
    const struct {
        const char *name;
        std::function<void()> arrange;
        QString badge;
        Role role;
        QString primary;
        bool enabled;
    } states[] = {
        { "no link", [] {}, QStringLiteral("Available"), Role::accent, QStringLiteral("Install CLI"), true },
        { "this copy", [&] { QFile::link(h.installed + QStringLiteral("/bin/ombrix-cli"), h.link); },
            QStringLiteral("Installed"), Role::success, QStringLiteral("Reinstall CLI"), true },
        { "another copy", [&] { QFile::link(other + QStringLiteral("/bin/ombrix-cli"), h.link); },
            QStringLiteral("Repair"), Role::accent, QStringLiteral("Repair CLI"), true },
        { "another program", [&] { QFile::link(QStringLiteral("/usr/bin/env"), h.link); }, QStringLiteral("Blocked"),
            Role::danger, QStringLiteral("Install CLI"), false },
        { "a file",
            [&] {
                // Opening for writing is enough to create an empty regular file at the link's
                // path.
                QFile file(h.link);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            },
            QStringLiteral("Blocked"), Role::danger, QStringLiteral("Install CLI"), false },
    };
    for (const auto &s : states) {
        SCOPED_TRACE(s.name);
        // Removes the link itself, not the tool it points to. Without this the next QFile::link
        // would fail, since it does not replace what is already there.
        QFile::remove(h.link);
        s.arrange();
        h.open(SettingsPage::updates);
        auto *badge = h.child<Badge>(QStringLiteral("settings.cli.badge"));
        EXPECT_EQ(badge->text(), s.badge);
        EXPECT_EQ(badge->shownRole(), s.role);
        EXPECT_EQ(h.button("settings.cli.install")->text(), s.primary);
        EXPECT_EQ(h.button("settings.cli.install")->isEnabled(), s.enabled);
        EXPECT_EQ(h.text("settings.cli.detail"), h.cli->status().detail);
        // These four stay usable in all five states, also where installing is blocked.
        for (const char *always :
            { "settings.cli.remove", "settings.cli.docs", "settings.cli.quickStart", "settings.cli.copy" })
            EXPECT_TRUE(h.button(always)->isEnabled()) << always;
    }
    // A build without the tool, and a copy running from elsewhere.
    const struct {
        const char *name;
        QString tool;
        QString badge;
    } copies[] = {
        { "no tool", h.sandbox.path() + QStringLiteral("/nothing/bin/ombrix-cli"), QStringLiteral("Missing") },
        { "a copy elsewhere", other + QStringLiteral("/bin/ombrix-cli"), QStringLiteral("Move App") },
    };
    // The last state left a regular file here, which shows as blocked. With the place empty, the
    // badge depends on the tool's path alone.
    QFile::remove(h.link);
    for (const auto &c : copies) {
        SCOPED_TRACE(c.name);
        app::CLIInstaller elsewhere;
        elsewhere.installPath = h.link;
        elsewhere.installedApp = h.installed;
        // The first copy names a tool that does not exist. The second names a real one under
        // mnt/Ombrix while installedApp still says opt/Ombrix, which is what makes it a copy
        // elsewhere.
        elsewhere.toolPath = [tool = c.tool] { return std::optional(tool); };
        elsewhere.commandName = QStringLiteral("ombrix");
        elsewhere.displayName = QStringLiteral("Ombrix");
        elsewhere.elevator = &h.elevator;
        h.cli = std::make_unique<app::CLIInstallerLink>(
            elsewhere, [] {}, [] {});
        h.open(SettingsPage::updates);
        EXPECT_EQ(h.child<Badge>(QStringLiteral("settings.cli.badge"))->text(), c.badge);
        EXPECT_EQ(h.child<Badge>(QStringLiteral("settings.cli.badge"))->shownRole(), Role::danger);
        EXPECT_FALSE(h.button("settings.cli.install")->isEnabled());
        EXPECT_TRUE(h.button("settings.cli.remove")->isEnabled());
        EXPECT_EQ(h.text("settings.cli.detail"), h.cli->status().detail);
    }
    // The window was given the link object by pointer, so it goes before that object is replaced.
    delete h.window.data();
    // Back to the fixture's own installer, with the documentation callback counting again; the
    // copies above had one that did nothing.
    h.cli = std::make_unique<app::CLIInstallerLink>(
        [&] {
            app::CLIInstaller installer;
            installer.installPath = h.link;
            installer.installedApp = h.installed;
            installer.toolPath
                = [tool = h.installed + QStringLiteral("/bin/ombrix-cli")] { return std::optional(tool); };
            installer.commandName = QStringLiteral("ombrix");
            installer.displayName = QStringLiteral("Ombrix");
            installer.elevator = &h.elevator;
            return installer;
        }(),
        [&h] { ++h.docsOpened; }, [] {});

    // A folder this user cannot write: the link goes through the elevator, and the
    // buttons wait for its answer.
    QFile::remove(h.link);
    // Mode 0555 lets the folder be read and entered but not changed, so the link cannot simply be
    // written.
    ASSERT_EQ(::chmod(QFile::encodeName(h.linkFolder).constData(), 0555), 0);
    h.open(SettingsPage::updates);
    h.button("settings.cli.install")->click();
    // The call is recorded before the elevator starts waiting, so a size of 1 means the
    // installation is now held at the prompt.
    ASSERT_TRUE(test::waitUntil([&] { return h.elevator.calls.size() == 1; }));
    EXPECT_FALSE(h.button("settings.cli.install")->isEnabled());
    EXPECT_FALSE(h.button("settings.cli.remove")->isEnabled());
    // Handling events must not bring the buttons back while the answer is still out.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(h.button("settings.cli.install")->isEnabled());
    // The user answers (the fake runs the step as this user, so the folder is opened up first).
    ::chmod(QFile::encodeName(h.linkFolder).constData(), 0755);
    h.elevator.released = true;
    // Remove was enabled in every state above, whatever the badge said, so its return marks the
    // end of the action and not its success. The badge and message below tell the result.
    ASSERT_TRUE(test::waitUntil([&] { return h.button("settings.cli.remove")->isEnabled(); }));
    EXPECT_EQ(h.child<Badge>(QStringLiteral("settings.cli.badge"))->text(), QStringLiteral("Installed"));
    EXPECT_EQ(h.line("settings.cli.message")->text(),
        QStringLiteral("The `ombrix` command is available at ") + h.link
            + QStringLiteral(". Open a new terminal window if your shell cached PATH lookups."));
    EXPECT_EQ(h.line("settings.cli.message")->shownRole(), Role::mutedText);

    // Remove over a regular file fails in red and leaves it.
    QFile::remove(h.link);
    {
        QFile file(h.link);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    h.open(SettingsPage::updates);
    h.button("settings.cli.remove")->click();
    // The first text that appears is taken as the answer, which relies on the newly opened window
    // starting with an empty message.
    ASSERT_TRUE(test::waitUntil([&] { return !h.line("settings.cli.message")->text().isEmpty(); }));
    EXPECT_EQ(h.line("settings.cli.message")->text(),
        h.link + QStringLiteral(" exists and is not a symlink. Leaving it in place."));
    EXPECT_EQ(h.line("settings.cli.message")->shownRole(), Role::danger);
    EXPECT_TRUE(QFile::exists(h.link));

    h.button("settings.cli.copy")->click();
    EXPECT_EQ(clipboardText(), h.cli->installCommand());
    EXPECT_EQ(h.line("settings.cli.message")->text(), kInstallCommandCopied);
    // The red message of the failed removal is replaced, and its colour with it.
    EXPECT_EQ(h.line("settings.cli.message")->shownRole(), Role::mutedText);
    h.button("settings.cli.docs")->click();
    EXPECT_EQ(h.docsOpened, 1);
}

// Three separate parts share one fixture: the login switch, the ffmpeg line and the embed snippet.
// Each opens the System page anew after arranging its files or settings.
TEST(UiInstallationSections, AvailabilityMediaToolsAndTheEmbedSnippet)
{
    Installation h;
    // Opening at login: on, then refused by a read-only autostart folder.
    h.open(SettingsPage::system);
    auto *toggle = h.child<QAbstractButton>(QStringLiteral("settings.availability.openAtLogin"));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(h.text("settings.availability.status"), QStringLiteral("Off"));
    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(h.text("settings.availability.status"), QStringLiteral("Starts at login"));
    EXPECT_TRUE(h.line("settings.availability.error")->isHidden());
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    // An autostart folder nothing can be written to: a file in its place (mode bits
    // would not stop the superuser the tests may run as).
    const QString autostart = h.home.configHome() + QStringLiteral("/autostart");
    // Switching on has created this folder, and a file of the same name can only be made once it
    // is gone.
    QDir(autostart).removeRecursively();
    {
        QFile blocker(autostart);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    toggle->click();
    EXPECT_FALSE(toggle->isChecked()) << "the switch falls back to what the desktop reports";
    EXPECT_FALSE(h.line("settings.availability.error")->isHidden());
    EXPECT_EQ(h.line("settings.availability.error")->shownRole(), Role::danger);
    EXPECT_EQ(h.text("settings.availability.status"), QStringLiteral("Off"));
    QFile::remove(autostart);

    // ffmpeg: present, absent, not executable, writable by others.
    const QString tools = h.sandbox.path() + QStringLiteral("/tools");
    QDir().mkpath(tools);
    const QString ffmpeg = tools + QStringLiteral("/ffmpeg");
    // Only one of the four programs counts as found. The last one is executable too, but the write
    // bit for others is enough to have it refused.
    const struct {
        const char *name;
        std::optional<QFile::Permissions> permissions; // none: no file
        bool found;
    } programs[] = {
        { "absent", std::nullopt, false },
        { "present", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner, true },
        { "not executable", QFile::ReadOwner | QFile::WriteOwner, false },
        { "writable by others", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteOther, false },
    };
    for (const auto &p : programs) {
        SCOPED_TRACE(p.name);
        // Each case starts without a file, so no mode is carried over from the case before.
        QFile::remove(ffmpeg);
        if (p.permissions) {
            QFile file(ffmpeg);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
            file.close();
            // Asserted, because with the wrong mode the case would be testing something else.
            ASSERT_TRUE(QFile::setPermissions(ffmpeg, *p.permissions));
        }
        h.ffmpegFolders = { tools };
        h.open(SettingsPage::system);
        // The page is compared with the shared function here; the wording for a missing ffmpeg is
        // pinned once, after the loop.
        EXPECT_EQ(h.text("settings.mediaTools.status"), mediaToolsLine(p.found));
    }
    EXPECT_EQ(mediaToolsLine(false),
        QStringLiteral("FFmpeg not installed. Audio muxing and GIF export use Ombrix' built-in media pipeline."));

    // The snippet: the share settings' host as it stands; Copy confirms in the share line.
    UserDefaults::standard().setString(api::ShareSettingsKeys::kBackendMode, QStringLiteral("customSupabase"));
    UserDefaults::standard().setString(
        api::ShareSettingsKeys::kCustomShareHost, QStringLiteral("https://s.example.com/"));
    h.open(SettingsPage::system);
    // The host is not tidied up: its own trailing slash and the one before "embed" both stay,
    // giving "com//embed".
    const QString expected = QStringLiteral("<script src=\"https://s.example.com//embed/widget.js\"></script>");
    // The snippet is filled in some time after the page opens, so its text is waited for.
    ASSERT_TRUE(test::waitUntil([&] {
        return h.window->findChild<QLabel *>(QStringLiteral("settings.embed.snippet"))->accessibleName() == expected;
    }));
    // Changed while the page still shows the old host. The clipboard must receive the new one,
    // which shows that Copy reads the settings again and does not take the displayed text.
    UserDefaults::standard().setString(api::ShareSettingsKeys::kCustomShareHost, QStringLiteral("https://new.example"));
    h.button("settings.embed.copy")->click();
    ASSERT_TRUE(test::waitUntil([&] { return h.window->session().state().probeMessage == kEmbedSnippetCopied; }));
    EXPECT_EQ(clipboardText(), QStringLiteral("<script src=\"https://new.example/embed/widget.js\"></script>"));
    EXPECT_FALSE(h.window->session().state().probeMessageIsError);
    EXPECT_EQ(h.line("settings.embed.status")->text(), kEmbedSnippetCopied);
    EXPECT_EQ(h.line("settings.embed.status")->shownRole(), Role::success);
    // Without a share host in BYO mode: the bundle's host.
    UserDefaults::standard().setString(api::ShareSettingsKeys::kBackendMode, QStringLiteral("byoHTTP"));
    // The custom host set above is still stored, so this also shows that the mode decides whether
    // it is used.
    EXPECT_EQ(ombrix::waitFor(embedHost()),
        api::infoPlistString(QStringLiteral("OmbrixShareHost"), QString::fromUtf8(api::defaults::kShareHost)));
}

// Takes pictures of both pages in light and dark, and makes no comparison itself.
TEST(UiInstallationSections, UpdatesAndSystemPagesInEitherAppearance)
{
    for (app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // Set before the window is built, and it holds for the whole process; the reset after the
        // loop keeps it from reaching later tests.
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString look = appearance == app::Appearance::Dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        Installation h;
        h.open(SettingsPage::updates);
        // Writes the message straight into the session's state, so the picture has a red line
        // without a removal being run.
        h.window->session().update([](SettingsViewState &st) {
            st.cliInstallMessage = QStringLiteral("Could not remove /usr/local/bin/ombrix.");
            st.cliInstallMessageIsError = true;
        });
        settle();
        test::saveScreenshot(h.window, QStringLiteral("settings-updates") + look);
        h.open(SettingsPage::system);
        settle();
        test::saveScreenshot(h.window, QStringLiteral("settings-system") + look);
    }
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
