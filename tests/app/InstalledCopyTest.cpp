// Versions, the installed-copy decision over temporary install folders, the install
// into a temporary prefix (Trash, staging, elevation) and the install panel.
#include "app/AppVersion.h"
#include "app/InstalledAppDecision.h"
#include "app/InstalledAppInstaller.h"
#include "app/ui/AlertPresenter.h"
#include "app/ui/InstalledAppGate.h"
#include "platform/DesktopOpener.h"
#include "platform/Elevator.h"
#include "platform/fake/FakeElevator.h"

#include <gtest/gtest.h>
#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "TempHome.h"

using namespace ombrix;
using app::AppVersion;
using app::InstalledAppDecision;
using app::InstalledAppPaths;

namespace {

// An empty build stands for a version without a build number, which is then left out of the
// displayed text.
AppVersion version(const char *marketing, const char *build = "")
{
    return AppVersion::fromRelease(QString::fromUtf8(marketing), QString::fromUtf8(build));
}

// Creates missing parent folders first. Empty permissions leave the file with its defaults. A
// failed open ends this helper but not the calling test.
void writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

// An install folder: Info.plist with a version, and bin/ombrix that leaves a marker
// beside itself when it runs.
void makeInstallFolder(const QString &folder, const char *marketing, const char *build, const QByteArray &identity)
{
    writeFile(folder + QStringLiteral("/share/ombrix/Info.plist"),
        QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                   "<key>CFBundleShortVersionString</key><string>")
            + marketing + "</string><key>CFBundleVersion</key><string>" + build + "</string></dict></plist>");
    // The script finds its marker through its own path, so the marker lands in the folder of
    // whichever copy was started. That lets a test tell the new copy from the one it was installed
    // from.
    writeFile(folder + QStringLiteral("/bin/ombrix"),
        "#!/bin/sh\necho started > \"$(dirname \"$0\")/../started-marker\"\n",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    // The text that tells two otherwise similar copies apart after an install.
    writeFile(folder + QStringLiteral("/share/ombrix/identity"), identity);
    // The link target is relative, so a faithful copy of the folder has a link to its own program.
    QFile::link(QStringLiteral("ombrix"), folder + QStringLiteral("/bin/ombrix-link"));
}

// A missing or unreadable file gives empty bytes, so a comparison with the expected text fails
// plainly.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Staging folders start with a dot, so without the Hidden filter this list would be empty even
// when one was left behind.
QStringList stagingLeftIn(const QString &folder)
{
    return QDir(folder).entryList({ QStringLiteral(".Ombrix.installing.*") }, QDir::AllEntries | QDir::Hidden);
}

// Stands in for the desktop: it notes what would be opened or revealed, and reports success for
// URLs.
class RecordingOpener final : public platform::DesktopOpener {
public:
    bool openURL(const QUrl &url) override
    {
        opened.append(url.toString());
        return true;
    }
    void revealFile(const QString &path) override { revealed.append(path); }
    QStringList opened, revealed;
};

} // namespace

TEST(AppVersion, ParsesOrdersAndDisplays)
{
    EXPECT_EQ(AppVersion::components(QStringLiteral("1.4.2")), (QList<qint64> { 1, 4, 2 }));
    // Each run of digits is a component and the text between them only separates: "2.0-beta3"
    // gives 2, 0 and 3.
    EXPECT_EQ(AppVersion::components(QStringLiteral("2.0-beta3")), (QList<qint64> { 2, 0, 3 }));
    EXPECT_EQ(AppVersion::components(QStringLiteral("v10")), (QList<qint64> { 10 }));
    EXPECT_EQ(AppVersion::components(QString()), QList<qint64> {});
    // Twenty nines do not fit in 64 bits. The component becomes 0 but keeps its place, so the 1
    // stays second.
    EXPECT_EQ(AppVersion::components(QStringLiteral("99999999999999999999.1")), (QList<qint64> { 0, 1 }));
    // Unlike the components, a build number must be numeric as a whole. A sign is accepted, while
    // a trailing letter or a leading space makes it 0.
    const struct {
        const char *text;
        qint64 build;
    } builds[] = { { "57", 57 }, { "+5", 5 }, { "-3", -3 }, { "12a", 0 }, { "", 0 }, { " 7", 0 } };
    for (const auto &b : builds)
        EXPECT_EQ(AppVersion::buildNumber(QString::fromUtf8(b.text)), b.build) << b.text;

    // Components compare as numbers, so 9 is below 10. A missing one counts as 0, which makes 1.2
    // equal to 1.2.0 and leaves the decision to builds 45 and 46. A suffix number counts as a
    // further component: 2.0-rc1 is 2, 0, 1 and therefore sorts above 2.0.
    const struct {
        AppVersion older, newer;
    } ordered[] = {
        { version("1.9"), version("1.10") },
        { version("2.0"), version("2.0-rc1") },
        { version("1.2", "45"), version("1.2.0", "46") },
        { version(""), version("1.0") },
    };
    // Both directions are checked, since an ordering that answered true either way would pass the
    // first alone.
    for (const auto &o : ordered) {
        EXPECT_TRUE(o.older < o.newer) << o.older.displayString().toStdString();
        EXPECT_FALSE(o.newer < o.older) << o.newer.displayString().toStdString();
    }
    // With equal builds neither is less than the other, whichever way the version is written.
    EXPECT_FALSE(version("1.2", "45") < version("1.2.0", "45"));
    EXPECT_FALSE(version("1.2.0", "45") < version("1.2", "45"));

    EXPECT_EQ(version("1.4.2", "57").displayString(), QStringLiteral("v1.4.2 (57)"));
    EXPECT_EQ(version("1.4").displayString(), QStringLiteral("v1.4"));
    EXPECT_EQ(version("").displayString(), QStringLiteral("v0"));
    // A number where a string is expected is not converted; the result is the empty version.
    EXPECT_EQ(AppVersion::fromInfoDictionary({ { QStringLiteral("CFBundleShortVersionString"), 3 } }), AppVersion {});
}

TEST(InstalledAppDecision, GatesOnlyTheReleasedCopyStartedElsewhere)
{
    QTemporaryDir root;
    const QString running = root.filePath(QStringLiteral("Downloads/Ombrix"));
    const QString installed = root.filePath(QStringLiteral("opt/Ombrix"));
    // The running copy is 1.9 with build 5 in all the cases; what varies is the identifiers, the
    // paths and the installed copy.
    makeInstallFolder(running, "1.9", "5", "running");
    const InstalledAppPaths elsewhere { running, installed, QStringLiteral("app.test"), QStringLiteral("app.test") };

    struct Case {
        const char *name;
        InstalledAppPaths paths;
        const char *installedVersion; // null: nothing installed; "": a folder without Info.plist
        std::optional<bool> installedIsCurrent; // none: no decision
    };
    // The first three cases give no decision: the identifier differs or is absent, or the path
    // leads back to the installed folder. In the rest an equal or newer installed copy is current,
    // so 1.10 beats the running 1.9, while an older, unreadable or absent one is not.
    const Case cases[] = {
        { "another identifier", { running, installed, QStringLiteral("app.test.dev"), QStringLiteral("app.test") },
            "1.9", std::nullopt },
        { "no identifier", { running, installed, QString(), QStringLiteral("app.test") }, "1.9", std::nullopt },
        { "the installed folder itself",
            { installed + QStringLiteral("/bin/.."), installed, QStringLiteral("app.test"),
                QStringLiteral("app.test") },
            "1.9", std::nullopt },
        { "same version installed", elsewhere, "1.9", true },
        { "1.9.0 installed", elsewhere, "1.9.0", true },
        { "1.10 installed", elsewhere, "1.10", true },
        { "older installed", elsewhere, "1.8", false },
        { "unreadable installed copy", elsewhere, "", false },
        { "nothing installed", elsewhere, nullptr, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case installed, so "nothing installed" really finds nothing.
        QDir(installed).removeRecursively();
        // The build matches the running copy's, so the marketing version alone decides.
        if (c.installedVersion && *c.installedVersion)
            makeInstallFolder(installed, c.installedVersion, "5", "installed");
        else if (c.installedVersion)
            QDir().mkpath(installed + QStringLiteral("/bin"));
        const auto decision = InstalledAppDecision::current(c.paths);
        // Asserted before the values are read, because the optionals may be empty.
        ASSERT_EQ(decision.has_value(), c.installedIsCurrent.has_value());
        if (decision) {
            EXPECT_EQ(decision->installedIsCurrent, *c.installedIsCurrent);
            EXPECT_EQ(decision->currentURL, QDir::cleanPath(running));
        }
    }
    // A trailing slash does not make it a different folder.
    EXPECT_TRUE(app::isRunningInstalledCopy(
        { installed, installed + QStringLiteral("/"), QStringLiteral("app.test"), QStringLiteral("app.test") }));
    EXPECT_FALSE(app::isRunningInstalledCopy(elsewhere));
}

// Sets up a running 2.0 copy and an installed 1.0 copy in a temporary home, with fakes for alerts,
// desktop and elevation. SetUp wires them into the action, and perform() then decides and installs
// as the panel's button would. The action holds plain pointers to the sibling members, so it must
// not be used beyond the fixture.
class InstalledCopyInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        running = home.path() + QStringLiteral("/Downloads/Ombrix");
        prefix = home.path() + QStringLiteral("/opt");
        installed = prefix + QStringLiteral("/Ombrix");
        makeInstallFolder(running, "2.0", "7", "new");
        makeInstallFolder(installed, "1.0", "1", "old");
        action.paths = { running, installed, QStringLiteral("app.test"), QStringLiteral("app.test") };
        action.alerts = &alerts;
        action.opener = &opener;
        action.installer.elevator = &elevator;
        // Samples the marker at the moment of closing, so a test can tell whether the new copy was
        // started too early.
        action.closeChannel = [this] {
            channelClosed = true;
            startedBeforeClose = QFile::exists(installed + QStringLiteral("/started-marker"));
        };
        action.quit = [this] { ++quits; };
    }

    // Takes a fresh decision from what is on disk at each call, so a test can run it twice.
    // waitFor() spins an event loop until the coroutine has finished, and the results can be
    // checked straight after.
    void perform()
    {
        const auto decision = InstalledAppDecision::current(action.paths);
        ASSERT_TRUE(decision);
        QCoro::waitFor(action.perform(*decision, nullptr));
    }

    // Declared first, so the temporary home exists before the other members and is removed after
    // them.
    test::TempHome home;
    QString running, prefix, installed;
    app::InstalledAppPrimaryAction action;
    app::ScriptedAlertPresenter alerts;
    RecordingOpener opener;
    platform::FakeElevator elevator;
    bool channelClosed = false;
    bool startedBeforeClose = false;
    int quits = 0;
};

TEST_F(InstalledCopyInstall, ReplacesTheOldCopyThroughTheTrashAndStartsTheNewOne)
{
    perform();
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_EQ(readAll(installed + QStringLiteral("/share/ombrix/identity")), "new");
    // symLinkTarget() gives an absolute path. A link still leading to the downloaded copy would
    // show that folder here.
    EXPECT_EQ(QFileInfo(installed + QStringLiteral("/bin/ombrix-link")).symLinkTarget(),
        installed + QStringLiteral("/bin/ombrix"));
    // The copy has to carry the execute permission along, or the new program could not start.
    EXPECT_TRUE(QFileInfo(installed + QStringLiteral("/bin/ombrix")).isExecutable());
    // The freedesktop layout: the folder itself goes under files, and a matching .trashinfo under
    // info records where it came from. The old copy can therefore be restored.
    const QString trash = home.dataHome() + QStringLiteral("/Trash");
    EXPECT_EQ(readAll(trash + QStringLiteral("/files/Ombrix/share/ombrix/identity")), "old");
    EXPECT_TRUE(readAll(trash + QStringLiteral("/info/Ombrix.trashinfo")).contains("Path="));
    EXPECT_TRUE(stagingLeftIn(prefix).isEmpty());
    EXPECT_TRUE(channelClosed);
    // The channel must be closed before the new copy starts, while this process is still running.
    EXPECT_FALSE(startedBeforeClose);
    // The new program runs as its own process, so its marker may appear some time after perform()
    // returns.
    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(installed + QStringLiteral("/started-marker")); }));
    EXPECT_EQ(quits, 1);
    // The prefix is writable, so administrator rights are not asked for.
    EXPECT_TRUE(elevator.calls.isEmpty());
}

TEST_F(InstalledCopyInstall, ACopyFailingHalfWayLeavesNoStagingAndShowsTheAlert)
{
    // A pipe is not something the copy takes along: the copy stops there.
    const QByteArray fifo = QFile::encodeName(running + QStringLiteral("/share/zz-pipe"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Answers are positions in the alert's button list, checked further down.
    alerts.answers = { 0 }; // "Reveal This Copy"
    perform();
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].message, QStringLiteral("Could not install Ombrix"));
    EXPECT_TRUE(alerts.shown[0].informativeText.startsWith(
        QStringLiteral("Ombrix could not replace its previous copy in ") + prefix + QStringLiteral(": ")));
    EXPECT_EQ(alerts.shown[0].buttons, (QStringList { QStringLiteral("Reveal This Copy"), QStringLiteral("Quit") }));
    EXPECT_TRUE(stagingLeftIn(prefix).isEmpty());
    // The old copy is still in its place, so a failed install leaves the user with a working
    // version.
    EXPECT_EQ(readAll(installed + QStringLiteral("/share/ombrix/identity")), "old");
    EXPECT_EQ(opener.revealed, QStringList { running });
    // Revealing the copy keeps the app running, so its channel has to stay open as well.
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(channelClosed);

    // The pipe is still there, so the second attempt fails in the same way and shows the alert
    // again.
    alerts.answers = { 1 }; // "Quit"
    perform();
    EXPECT_EQ(quits, 1);
}

TEST_F(InstalledCopyInstall, AnUnwritableTargetGoesThroughTheElevatedInstallProgram)
{
    // Reports every folder as unwritable, which forces the elevated route without touching real
    // permissions.
    action.installer.canWrite = [](const QString &) { return false; };
    // Nothing needs to exist at this path, since the fake elevator records the command.
    action.installer.installProgram = QStringLiteral("/opt/Ombrix/lib/ombrix/ombrix-install");
    perform();
    ASSERT_EQ(elevator.calls.size(), 1);
    // The source comes before the destination, and the source is the cleaned path from the
    // decision.
    EXPECT_EQ(elevator.calls[0],
        (QStringList { QStringLiteral("/opt/Ombrix/lib/ombrix/ombrix-install"), QStringLiteral("install-copy"),
            QDir::cleanPath(running), installed }));
    // A successful elevated install ends like a direct one, with this copy quitting.
    EXPECT_EQ(quits, 1);

    // From here the fake answers as if the user had closed the password dialog.
    elevator.answer.kind = platform::ElevationResult::Kind::dismissed;
    perform();
    // Exactly one alert over both runs, so the successful one showed none.
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(alerts.shown[0].informativeText.endsWith(
        QStringLiteral("Administrator authorization was cancelled or failed.")));
}

TEST(InstalledCopyFolders, AReadOnlyFolderNeedsElevationEvenForTheSuperuser)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("locked"));
    QDir().mkpath(folder);
    EXPECT_TRUE(platform::canWriteWithoutElevation(folder));
    // The system lets the superuser write despite these mode bits, so a plain access check would
    // say yes when the tests run as root. The function has to respect the bits themselves.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    EXPECT_FALSE(platform::canWriteWithoutElevation(folder));
    // A folder that does not exist counts as not writable.
    EXPECT_FALSE(platform::canWriteWithoutElevation(root.filePath(QStringLiteral("missing"))));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

TEST(UiInstalledAppGate, ThePanelReplacesTheContentAndItsKeysRunItsButtons)
{
    // Counts how often the normal content is built, across the plain gate and both panels.
    int built = 0;
    const auto content = [&built]() -> QWidget * {
        ++built;
        return new QWidget;
    };
    // Without a decision the gate builds the content right away and has no panel button.
    app::InstalledAppGate plain(std::nullopt, content);
    EXPECT_EQ(built, 1);
    EXPECT_FALSE(plain.primaryButton());

    for (bool current : { true, false }) {
        SCOPED_TRACE(current);
        int quits = 0;
        QList<InstalledAppDecision> performed;
        app::InstalledAppGateActions actions;
        actions.quit = [&quits] { ++quits; };
        actions.performPrimaryAction = [&performed](const InstalledAppDecision &d, QWidget *) { performed.append(d); };
        // The folder need not exist, as the panel works from the decision alone.
        const InstalledAppDecision decision { QStringLiteral("/home/user/Downloads/Ombrix"), current };
        app::InstalledAppGate gate(decision, content, actions);
        gate.resize(760, 520);
        // Still the one from the plain gate: while the panel is up, the app's content is not
        // created behind it.
        EXPECT_EQ(built, 1);
        ASSERT_TRUE(gate.primaryButton());
        EXPECT_EQ(gate.primaryButton()->text(),
            current ? QStringLiteral("Open Installed Ombrix") : QStringLiteral("Install / Replace"));
        // Sent to the gate itself and not to a button, so the keys work wherever the focus is in
        // the panel.
        QTest::keyClick(&gate, Qt::Key_Return);
        // The action receives the same decision the gate was given, and Return runs it once.
        EXPECT_EQ(performed, QList<InstalledAppDecision> { decision });
        QTest::keyClick(&gate, Qt::Key_Escape);
        EXPECT_EQ(quits, 1);
        test::saveScreenshot(
            &gate, current ? QStringLiteral("installed-gate-open") : QStringLiteral("installed-gate-install"));
    }
    // The title names the folder that holds the install, not the install itself: /opt/Ombrix gives
    // /opt.
    EXPECT_EQ(app::InstalledAppGate::panelTitle(QStringLiteral("Ombrix"), QStringLiteral("/opt/Ombrix")),
        QStringLiteral("Install Ombrix in /opt"));
}
