// The command-line tool's link over real links, files and folders in a temporary
// prefix: the seven states, install and remove as the user and through the elevator,
// the pasted commands, and the staging channel's command name.
#include "app/CLIInstaller.h"
#include "agent/CommandLineTool.h"
#include "foundation/Async.h"
#include "platform/BundleInfo.h"
#include "platform/fake/FakeElevator.h"
#include "RecordingOpener.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace ombrix;
using app::CLIInstaller;
using app::CLIInstallerOutcome;
using State = app::CLIInstallerStatus::State;

namespace {

// Writes a small shell script that its owner may execute, in the folder layout the installer looks
// for. A failed assertion in here ends only this helper, not the test that called it, so later
// checks may fail as a consequence.
void makeTool(const QString &folder)
{
    QDir().mkpath(folder + QStringLiteral("/bin"));
    QFile tool(folder + QStringLiteral("/bin/ombrix-cli"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\necho cli\n");
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Places the installed application, the link folder and the link under one temporary folder and
// points the installer at them, so that no test touches the real system folders. The installer
// keeps a pointer to the elevator, which is declared before it and so outlives it. The sandbox
// comes first and is deleted last.
class CLILink : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = sandbox.path();
        installed = root + QStringLiteral("/opt/Ombrix");
        makeTool(installed);
        linkFolder = root + QStringLiteral("/usr/local/bin");
        QDir().mkpath(linkFolder);
        link = linkFolder + QStringLiteral("/ombrix");
        installer.installPath = link;
        installer.installedApp = installed;
        // The folder is read when the installer asks for it, not copied now. Tests replace this
        // function to act as if the application ran from elsewhere.
        installer.toolPath = [this] { return std::optional<QString>(installed + QStringLiteral("/bin/ombrix-cli")); };
        installer.commandName = QStringLiteral("ombrix");
        installer.displayName = QStringLiteral("Ombrix");
        installer.elevator = &elevator;
    }
    // One test takes away write permission on the link folder. It has to come back before the
    // sandbox is deleted, because the entries of an unwritable folder cannot be removed.
    void TearDown() override { ::chmod(QFile::encodeName(linkFolder).constData(), 0755); }

    CLIInstallerOutcome install() { return ombrix::waitFor(installer.install()); }
    CLIInstallerOutcome remove() { return ombrix::waitFor(installer.remove()); }
    QString tool() const { return installed + QStringLiteral("/bin/ombrix-cli"); }
    // Qt gives an absolute path here even for a relative link, and empty text when there is no
    // link.
    QString destination() const { return QFile::symLinkTarget(link); }

    QTemporaryDir sandbox;
    QString root;
    QString installed;
    QString linkFolder;
    QString link;
    platform::FakeElevator elevator;
    CLIInstaller installer;
};

} // namespace

TEST_F(CLILink, TheSevenStatesWithTheirDetails)
{
    // The arrange step puts one thing at the link's place; the state and the full text shown to
    // the user are then compared.
    struct Case {
        const char *what;
        std::function<void()> arrange;
        State state;
        QString detail;
    };
    const QString other = root + QStringLiteral("/mnt/Ombrix");
    makeTool(other);
    // Links are judged by where they lead, not by their spelling. From usr/local/bin the relative
    // one climbs three levels to the sandbox root, then goes down through "opt/./Ombrix//bin",
    // which is the same tool once cleaned. A link into another folder named Ombrix can be
    // repaired, while any other target blocks the install, even if it no longer exists.
    const Case cases[] = {
        { "no link", [] {}, State::notInstalled,
            QStringLiteral("`ombrix` is included with Ombrix but is not installed in ") + linkFolder
                + QStringLiteral(".") },
        { "a link to this copy's tool", [&] { QFile::link(tool(), link); }, State::installed,
            QStringLiteral("`ombrix` is installed and points at this Ombrix app. It updates automatically when Ombrix "
                           "updates.") },
        { "a relative link to it", [&] { QFile::link(QStringLiteral("../../../opt/./Ombrix//bin/ombrix-cli"), link); },
            State::installed,
            QStringLiteral("`ombrix` is installed and points at this Ombrix app. It updates automatically when Ombrix "
                           "updates.") },
        { "a link to another copy", [&] { QFile::link(other + QStringLiteral("/bin/ombrix-cli"), link); },
            State::needsRepair,
            QStringLiteral("`ombrix` points at another Ombrix app. Repair to use this Ombrix build.") },
        { "a link to another program", [&] { QFile::link(QStringLiteral("/usr/bin/env"), link); },
            State::blockedByExistingSymlink,
            link
                + QStringLiteral(" points at /usr/bin/env, not a bundled Ombrix CLI. Move it before installing the "
                                 "bundled ombrix CLI.") },
        { "a dangling link elsewhere", [&] { QFile::link(root + QStringLiteral("/gone"), link); },
            State::blockedByExistingSymlink,
            link + QStringLiteral(" points at ") + root
                + QStringLiteral(
                    "/gone, not a bundled Ombrix CLI. Move it before installing the bundled ombrix CLI.") },
        { "a regular file",
            [&] {
                // Opening for writing is enough to create an empty file; it is closed when the
                // function returns. The assertion leaves only this function, not the test.
                QFile file(link);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            },
            State::blockedByExistingFile,
            link
                + QStringLiteral(" already exists and is not a symlink. Move it before installing the bundled Ombrix "
                                 "CLI.") },
        { "a folder", [&] { QDir().mkpath(link); }, State::blockedByExistingFile,
            link
                + QStringLiteral(" already exists and is not a symlink. Move it before installing the bundled Ombrix "
                                 "CLI.") },
    };
    for (const Case &c : cases) {
        // Two steps, because the first deletes a link or a file but not a real folder. Taking the
        // link away first also keeps the recursive removal from reaching through it.
        QFile::remove(link);
        QDir(link).removeRecursively();
        c.arrange();
        const auto status = installer.status();
        EXPECT_EQ(status.state, c.state) << c.what;
        EXPECT_EQ(status.detail, c.detail) << c.what;
    }

    // Running from a copy elsewhere, or a build without the tool.
    QFile::remove(link);
    QDir(link).removeRecursively();
    // The installed copy still exists, but the running one is another. Linking to a copy that may
    // be moved or deleted would leave a broken command, so the state asks for the move first and
    // the install creates nothing.
    installer.toolPath = [other] { return std::optional<QString>(other + QStringLiteral("/bin/ombrix-cli")); };
    EXPECT_EQ(installer.status(),
        (app::CLIInstallerStatus { State::appNotInstalled,
            QStringLiteral("Move Ombrix to ") + installed
                + QStringLiteral(" before installing the CLI so the `ombrix` command keeps working after this copy is "
                                 "moved or deleted.") }));
    EXPECT_FALSE(install().succeeded);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    // A path is returned, but there is no file behind it: the installer has to look at the disk
    // and not just at whether it got a path.
    installer.toolPath = [this] { return std::optional<QString>(root + QStringLiteral("/nothing/bin/ombrix-cli")); };
    EXPECT_EQ(installer.status().state, State::missingBundledCLI);
    EXPECT_EQ(installer.status().detail, QStringLiteral("This Ombrix build does not include the command-line tool."));
    EXPECT_TRUE(install().message.startsWith(QStringLiteral("This Ombrix build does not contain bin/ombrix-cli.")));
}

TEST_F(CLILink, InstallAndRemoveAsTheUserChangeOnlyOurLink)
{
    // No link: remove runs nothing; install creates it, also in a folder to be made.
    EXPECT_EQ(remove(),
        (CLIInstallerOutcome { true, QStringLiteral("The `ombrix` command was not installed at ") + link + "." }));
    EXPECT_EQ(install(),
        (CLIInstallerOutcome { true,
            QStringLiteral("The `ombrix` command is available at ") + link
                + QStringLiteral(". Open a new terminal window if your shell cached PATH lookups.") }));
    EXPECT_EQ(destination(), tool());
    // The link folder is writable by this user, so no administrator rights were requested.
    EXPECT_TRUE(elevator.calls.isEmpty());

    // A link into another copy is repaired in place, then removed.
    const QString other = root + QStringLiteral("/mnt/Ombrix");
    makeTool(other);
    QFile::remove(link);
    QFile::link(other + QStringLiteral("/bin/ombrix-cli"), link);
    EXPECT_TRUE(install().succeeded);
    EXPECT_EQ(destination(), tool());
    // Only the link itself may remain, with no helper entry left over from the replacement. Hidden
    // and system entries are listed too, because Qt counts broken links among the latter.
    EXPECT_EQ(QDir(linkFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
        QStringList { QStringLiteral("ombrix") });
    EXPECT_EQ(
        remove(), (CLIInstallerOutcome { true, QStringLiteral("Removed the `ombrix` command from ") + link + "." }));
    EXPECT_FALSE(QFileInfo(link).isSymLink());

    // Another program's link and a file stay where they are.
    QFile::link(QStringLiteral("/usr/bin/env"), link);
    EXPECT_FALSE(install().succeeded);
    EXPECT_EQ(remove(),
        (CLIInstallerOutcome {
            false, link + QStringLiteral(" points at /usr/bin/env, not a bundled Ombrix CLI. Leaving it in place.") }));
    EXPECT_EQ(destination(), QStringLiteral("/usr/bin/env"));
    QFile::remove(link);
    {
        // The inner block closes the file before the installer looks at it.
        QFile file(link);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(install().succeeded);
    EXPECT_EQ(remove(),
        (CLIInstallerOutcome { false, link + QStringLiteral(" exists and is not a symlink. Leaving it in place.") }));
    EXPECT_TRUE(QFileInfo(link).isFile());

    // A link folder that does not exist yet, under a writable parent.
    installer.installPath = root + QStringLiteral("/newbin/ombrix");
    // The folder is missing, so the answer comes from the parent, which can be written to. The
    // install then creates the folder without the elevator.
    EXPECT_TRUE(installer.isInstallDirectoryWritable());
    EXPECT_TRUE(install().succeeded);
    EXPECT_EQ(QFile::symLinkTarget(installer.installPath), tool());
    EXPECT_TRUE(elevator.calls.isEmpty());

    // A command name that is not one plain file name is refused.
    installer.installPath = linkFolder + QStringLiteral("/..");
    installer.commandName = QStringLiteral("..");
    // Joined to a folder, ".." would name the parent instead of an entry in it, so the name is
    // refused before anything is linked.
    EXPECT_EQ(install().message, QStringLiteral("The command name \"..\" is not a plain file name."));
}

TEST_F(CLILink, AFolderThatIsNotOursToWriteGoesThroughTheElevator)
{
    // Takes write permission away from the owner as well. The superuser may write regardless of
    // the mode, so this test needs an ordinary account.
    ASSERT_EQ(::chmod(QFile::encodeName(linkFolder).constData(), 0555), 0);
    EXPECT_FALSE(installer.isInstallDirectoryWritable());
    // Refused or dismissed: the authorization text, nothing changed.
    elevator.answer = { platform::ElevationResult::Kind::dismissed, 126, {}, {} };
    EXPECT_EQ(install(),
        (CLIInstallerOutcome { false, QStringLiteral("Administrator authorization was cancelled or failed.") }));
    ASSERT_EQ(elevator.calls.size(), 1);
    // The force option replaces an existing link, and "-n" keeps ln from following a link to a
    // folder and writing inside it. The double dash ends the options, so a path that starts with a
    // dash is still taken as a path.
    EXPECT_EQ(elevator.calls[0],
        (QStringList { QStringLiteral("/bin/ln"), QStringLiteral("-sfn"), QStringLiteral("--"), tool(), link }));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    // A dismissed dialog and a denied request differ in kind and exit code, but the user reads the
    // same text.
    elevator.answer = { platform::ElevationResult::Kind::denied, 127, {}, {} };
    EXPECT_EQ(install().message, QStringLiteral("Administrator authorization was cancelled or failed."));

    // Granted: the fixed programs run (here as this user) with the paths as arguments.
    elevator.calls.clear();
    elevator.runAsUser = true;
    EXPECT_TRUE(install().succeeded);
    EXPECT_EQ(destination(), tool());
    EXPECT_TRUE(remove().succeeded);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    // One call for the install and one for the removal: each action asks for authorization once
    // when the link folder already exists.
    ASSERT_EQ(elevator.calls.size(), 2);
    EXPECT_EQ(elevator.calls[1],
        (QStringList { QStringLiteral("/bin/rm"), QStringLiteral("-f"), QStringLiteral("--"), link }));

    // A missing link folder under an unwritable parent is made first.
    installer.installPath = linkFolder + QStringLiteral("/sub/ombrix");
    elevator.calls.clear();
    EXPECT_TRUE(install().succeeded);
    // The folder is made in the first call and the link in the second. The other order would leave
    // the link nowhere to go.
    ASSERT_EQ(elevator.calls.size(), 2);
    EXPECT_EQ(elevator.calls[0],
        (QStringList { QStringLiteral("/bin/mkdir"), QStringLiteral("-p"), QStringLiteral("--"),
            linkFolder + QStringLiteral("/sub") }));

    // A failing program's own words.
    elevator.runAsUser = false;
    // This time the authorization went through and the program itself failed, so its own output is
    // shown without the trailing line break, in place of the authorization text.
    elevator.answer = { platform::ElevationResult::Kind::failed, 1, "ln: failed to create symbolic link\n", {} };
    installer.installPath = link;
    EXPECT_EQ(install().message, QStringLiteral("ln: failed to create symbolic link"));
}

TEST(CLILinkCommands, PastedCommandsQuoteEveryPathAndMatchTheStagingName)
{
    CLIInstaller installer;
    // The apostrophe and the space in the next path are there to test the quoting. Inside single
    // quotes a shell cannot escape an apostrophe, so the quote is closed, an escaped apostrophe is
    // added and the quote is opened again: o'neil becomes 'o'\''neil'.
    installer.installPath = QStringLiteral("/home/o'neil/bin/ombrix-staging");
    installer.installedApp = QStringLiteral("/opt/Ombrix Staging");
    installer.commandName = QStringLiteral("ombrix-staging");
    installer.displayName = QStringLiteral("Ombrix Staging");
    // The guards come before the first sudo: the tool must be in place, no ordinary file may hold
    // the name, and an existing link must lead to this application. The test for existence follows
    // links and fails on a dangling one, which is why the test for a link stands beside it.
    // Programs are given by full path, so the user's search path does not matter.
    EXPECT_EQ(installer.installCommand(),
        QStringLiteral(
            "/bin/test -x '/opt/Ombrix Staging/bin/ombrix-cli' || { /bin/echo 'Move Ombrix Staging to /opt/Ombrix "
            "Staging before installing the CLI.' >&2; exit 1; } && "
            "if /bin/test -e '/home/o'\\''neil/bin/ombrix-staging' && ! /bin/test -L "
            "'/home/o'\\''neil/bin/ombrix-staging'; then /bin/echo '/home/o'\\''neil/bin/ombrix-staging already exists "
            "and is not a symlink. Move it before installing the bundled Ombrix CLI.' >&2; exit 1; fi && "
            "if /bin/test -L '/home/o'\\''neil/bin/ombrix-staging'; then target=\"$(/usr/bin/readlink "
            "'/home/o'\\''neil/bin/ombrix-staging')\"; case \"$target\" in '/opt/Ombrix "
            "Staging/bin/ombrix-cli'|*/'Ombrix Staging'/bin/ombrix-cli) ;; *) /bin/echo "
            "'/home/o'\\''neil/bin/ombrix-staging points at a different tool. Move it before installing the bundled "
            "ombrix-staging CLI.' >&2; exit 1 ;; esac; fi && "
            "/usr/bin/sudo /bin/mkdir -p '/home/o'\\''neil/bin' && "
            "/usr/bin/sudo /bin/ln -sfn '/opt/Ombrix Staging/bin/ombrix-cli' '/home/o'\\''neil/bin/ombrix-staging'"));
    // There are three outcomes: nothing there, which is a success; something that is not a link;
    // and a link, which is removed only if its target is the installed tool or a tool in a folder
    // with the application's name. In that pattern the star stays outside the quotes so that it
    // can match any leading path.
    EXPECT_EQ(installer.removeCommand(),
        QStringLiteral(
            "if ! /bin/test -e '/home/o'\\''neil/bin/ombrix-staging' && ! /bin/test -L "
            "'/home/o'\\''neil/bin/ombrix-staging'; then /bin/echo 'ombrix-staging CLI is not installed at "
            "/home/o'\\''neil/bin/ombrix-staging.'; elif ! /bin/test -L '/home/o'\\''neil/bin/ombrix-staging'; then "
            "/bin/echo '/home/o'\\''neil/bin/ombrix-staging exists and is not a symlink. Leaving it in place.' >&2; "
            "false; else target=\"$(/usr/bin/readlink '/home/o'\\''neil/bin/ombrix-staging')\"; case \"$target\" in "
            "'/opt/Ombrix Staging/bin/ombrix-cli'|*/'Ombrix Staging'/bin/ombrix-cli) /usr/bin/sudo /bin/rm -f "
            "'/home/o'\\''neil/bin/ombrix-staging' ;; *) /bin/echo '/home/o'\\''neil/bin/ombrix-staging points at a "
            "different tool. Leaving it in place.' >&2; false ;; esac; fi"));

    // Both run in a shell: a link elsewhere is left alone with its message, a link into a
    // copy named after the application is ours.
    QTemporaryDir sandbox;
    // The apostrophe in the folder name puts the quoting through a real shell, not only through
    // the comparison of text above.
    installer.installPath = sandbox.path() + QStringLiteral("/it's/ombrix-staging");
    QDir().mkpath(QFileInfo(installer.installPath).path());
    QFile::link(QStringLiteral("/usr/bin/env"), installer.installPath);
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), installer.removeCommand() });
    ASSERT_TRUE(shell.waitForFinished());
    // The closing "false" of that branch sets this exit code, so a refusal can be told from a
    // removal.
    EXPECT_EQ(shell.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardError()).trimmed(),
        installer.installPath + QStringLiteral(" points at a different tool. Leaving it in place."));
    EXPECT_TRUE(QFileInfo(installer.installPath).isSymLink());
    // The first guard ends this command, as the application is not in /opt on a test machine. The
    // sudo steps are never reached; with the application really installed there, the outcome would
    // differ.
    shell.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), installer.installCommand() });
    ASSERT_TRUE(shell.waitForFinished());
    EXPECT_EQ(shell.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardError()).trimmed(),
        QStringLiteral("Move Ombrix Staging to /opt/Ombrix Staging before installing the CLI."));
    QFile::remove(installer.installPath);
    // The target does not exist, and need not: the command compares the text of the link with the
    // pattern and does not open it.
    QFile::link(sandbox.path() + QStringLiteral("/mnt/Ombrix Staging/bin/ombrix-cli"), installer.installPath);
    // Drops sudo so that the removal runs without a password. The replacement depends on the exact
    // wording of the command; if that changes, nothing is replaced and the shell would call sudo.
    const QString ours
        = installer.removeCommand().replace(QStringLiteral("/usr/bin/sudo /bin/rm -f"), QStringLiteral("/bin/rm -f"));
    shell.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), ours });
    ASSERT_TRUE(shell.waitForFinished());
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo(installer.installPath).isSymLink());
}

TEST(CLILinkCommands, TheStagingChannelSaysOmbrixStagingEverywhere)
{
    const platform::BundleInfo::ScopedOverride staging(
        { { QStringLiteral("OmbrixBuildChannel"), QStringLiteral("Staging") },
            { QStringLiteral("CFBundleDisplayName"), QStringLiteral("Ombrix Staging") } });
    // No field is set here, so the path, the application folder and the names are derived from the
    // build values above.
    const CLIInstaller installer;
    EXPECT_EQ(installer.resolvedInstallPath(), QStringLiteral("/usr/local/bin/ombrix-staging"));
    EXPECT_EQ(installer.resolvedInstalledApp(), QStringLiteral("/opt/Ombrix Staging"));
    EXPECT_TRUE(installer.installCommand().contains(QStringLiteral("bundled ombrix-staging CLI.")));
    EXPECT_TRUE(installer.installCommand().endsWith(QStringLiteral("'/usr/local/bin/ombrix-staging'")));
    EXPECT_TRUE(installer.removeCommand().contains(QStringLiteral("'ombrix-staging CLI is not installed at ")));
    // The closing quote matters: it finds a path that ends in the plain command name, which must
    // not occur in a staging build.
    EXPECT_FALSE(installer.installCommand().contains(QStringLiteral("/ombrix'")));
    const auto status = installer.status();
    // The state depends on the machine and the build that run the test. The text for a missing
    // tool does not mention the command, so that state is accepted in place of the name.
    EXPECT_TRUE(status.detail.contains(QStringLiteral("ombrix-staging")) || status.state == State::missingBundledCLI)
        << status.detail.toStdString();
    // A command name given by the build wins over the one derived from the channel.
    const platform::BundleInfo::ScopedOverride named(
        { { QStringLiteral("OmbrixBuildChannel"), QStringLiteral("staging") },
            { QStringLiteral("OmbrixCLICommandName"), QStringLiteral("ombrix-beta") } });
    EXPECT_EQ(CLIInstaller {}.resolvedInstallPath(), QStringLiteral("/usr/local/bin/ombrix-beta"));
}

TEST(CLIDocumentation, QuickStartShipsWithTheBuildAndDocsOpenTheToolsPage)
{
    const platform::BundleInfo::ScopedOverride bundle { QVariantMap {
        { QStringLiteral("OmbrixShareHost"), QStringLiteral("https://share.example") } } };
    const QUrl docs(QStringLiteral("https://share.example/cli-docs"));

    // The build tree has the shape of an install folder: the quick start is in it.
    const QString shipped
        = QDir(platform::BundleInfo::installFolder()).filePath(QStringLiteral("share/ombrix/CLIQuickStart.md"));
    // The document has to be in the build tree already; without it the opener check below would
    // meet the fallback page instead.
    ASSERT_TRUE(QFileInfo(shipped).isFile()) << shipped.toStdString();
    // Collects the addresses instead of opening them, so no browser or editor starts during the
    // test.
    test::RecordingOpener opener;
    CLIInstaller::openQuickStart(opener);
    EXPECT_EQ(opener.opened, QList<QUrl> { QUrl::fromLocalFile(shipped) });

    // A build without it opens the documentation page, as "Docs" does.
    const QTemporaryDir bare;
    opener.opened.clear();
    // An empty folder stands in for the install folder. Both calls end at the same page, hence the
    // two equal entries below.
    CLIInstaller::openQuickStart(opener, bare.path());
    CLIInstaller::openDocumentation(opener);
    EXPECT_EQ(opener.opened, (QList<QUrl> { docs, docs }));
    const platform::BundleInfo::ScopedOverride broken { QVariantMap {
        { QStringLiteral("OmbrixShareHost"), QStringLiteral("not an address") } } };
    opener.opened.clear();
    CLIInstaller::openDocumentation(opener);
    EXPECT_TRUE(opener.opened.isEmpty()) << "an address that is no URL opens nothing";
}

TEST(CLIDocumentation, TheQuickStartNamesEveryCommandAndOptionOfTheTool)
{
    QFile file(QDir(platform::BundleInfo::installFolder()).filePath(QStringLiteral("share/ombrix/CLIQuickStart.md")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString quickStart = QString::fromUtf8(file.readAll());
    // Matches two dashes, a lower-case letter, then letters or dashes. It stops at a space, an
    // equals sign or a bracket, so only the option's name is captured and not its value.
    const QRegularExpression option(QStringLiteral("(--[a-z][a-z-]*)"));
    // The commands are listed by hand: a new one is checked against the document only once it is
    // added here.
    for (const char *command :
        { "open", "record", "import", "permissions", "agent-record", "sources", "info", "set-edit" }) {
        SCOPED_TRACE(command);
        // The heading is compared only up to the command's name, so arguments may follow it. The
        // backtick before the name keeps the heading of "agent-record" from passing for "record".
        EXPECT_TRUE(quickStart.contains(QStringLiteral("### `%1").arg(QLatin1String(command))));
        const auto parsed = agent::parseToolArguments(
            { QLatin1String(command), QStringLiteral("--help") }, QDir::tempPath(), QStringLiteral("ombrix-cli"));
        // The first alternative of the result carries the help text. The assertion comes before
        // the access because std::get throws when another alternative is held.
        ASSERT_EQ(parsed.index(), 0u);
        const std::optional<QString> help = std::get<0>(parsed).text;
        ASSERT_TRUE(help);
        for (auto match = option.globalMatch(*help); match.hasNext();) {
            const QString name = match.next().captured(1);
            // The option for help is left out of the comparison, so the document need not repeat
            // it for each command.
            if (name == QLatin1String("--help"))
                continue;
            // The options come from the tool's own help, so one added there fails here until the
            // document names it in code style. Only the opening backtick is required, which leaves
            // room for a value after the name.
            EXPECT_TRUE(quickStart.contains(QLatin1Char('`') + name)) << name.toStdString();
        }
    }
}
