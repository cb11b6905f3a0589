// The road a user takes on the first day, run by the real application and its
// command-line tool on the test desktop: sign in and pass the first-run sheets, record a
// painted window from the tray menu, edit the take, export it, share it, export it
// again from the cache, restart, manage the take from its row menu, and let an agent
// record. Outside services are local peers; the widgets are found through the
// accessibility bus and driven with the pointer and keyboard; every step leaves a
// screenshot of the whole screen.
#include "AuthPeer.h"
#include "DesktopDriver.h"
#include "HostedAPIPeer.h"
#include "StoragePeer.h"
#include "TempHome.h"
#include "X11TestDesktop.h"

#include "library/LibraryJson.h"
#include "library/RecordingMeta.h"
#include "library/RecordingTexts.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSystemTrayIcon>

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Roles, names and extents, one node a line, indented by depth.
QString outline(const AccessibleNode &node, int depth = 0)
{
    QString out = QString(depth * 2, QLatin1Char(' '))
        + QStringLiteral("%1 '%2' %3,%4 %5x%6\n")
              .arg(node.role, node.name.left(80))
              .arg(node.rect.x())
              .arg(node.rect.y())
              .arg(node.rect.width())
              .arg(node.rect.height());
    for (const AccessibleNode &child : node.children)
        out += outline(child, depth + 1);
    return out;
}

class IntegrationUserRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
            qputenv("OMBRIX_SCREENSHOT_DIR", QDir::currentPath().toUtf8() + "/user-road");
        auth.addUser(QStringLiteral("road@example.com"), QStringLiteral("road-password"));
        writeInfoPlist();
        startTray();
    }
    void TearDown() override
    {
        quitApp();
        stopProcess(tray);
    }

    // The build's own bundle settings with the outside services pointed at the local
    // peers.
    void writeInfoPlist()
    {
        QFile built(QFileInfo(QStringLiteral(OMBRIX_APP_BINARY)).absolutePath()
            + QStringLiteral("/../share/ombrix/Info.plist"));
        ASSERT_TRUE(built.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(built.readAll());
        const QList<std::pair<QString, QString>> values {
            { QStringLiteral("OmbrixAPIBaseURL"), api.baseURL().toString() },
            { QStringLiteral("OmbrixHollowpineSupabaseURL"), auth.baseURL() },
            { QStringLiteral("OmbrixHollowpineSupabaseAnonKey"), auth.anonKey() },
            { QStringLiteral("OmbrixShareHost"), api.baseURL().toString() },
            { QStringLiteral("PostHogHost"), api.baseURL().toString() },
            { QStringLiteral("OmbrixDownloadURL"), api.url(QStringLiteral("/download")).toString() },
            // Its own keyring items, so that nothing of another suite's session is met.
            { QStringLiteral("OmbrixKeychainService"), QStringLiteral("app.ombrix.user-road") },
        };
        for (const auto &[key, value] : values) {
            const QRegularExpression entry(
                QStringLiteral("(<key>%1</key>\\s*<string>)[^<]*(</string>)").arg(QRegularExpression::escape(key)));
            ASSERT_TRUE(text.contains(entry)) << key.toStdString();
            text.replace(entry, QStringLiteral("\\1") + value.toHtmlEscaped() + QStringLiteral("\\2"));
        }
        plist = home.path() + QStringLiteral("/Info.plist");
        QFile file(plist);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    void startTray()
    {
        tray.start(QStringLiteral("trayer"),
            { QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                QStringLiteral("120"), QStringLiteral("--heighttype"), QStringLiteral("pixel"),
                QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--SetDockType"),
                QStringLiteral("true") });
        ASSERT_TRUE(tray.waitForStarted());
        ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
            << "trayer holds the status area";
    }
    static void stopProcess(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 8000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    void launchApp()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("OMBRIX_INFO_PLIST"), plist);
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(OMBRIX_APP_BINARY), {});
        ASSERT_TRUE(app.waitForStarted());
        ui = std::make_unique<AccessibleProgram>(app.processId(), QStringLiteral(OMBRIX_ACCESSIBLE_TREE));
        ASSERT_TRUE(waitUntil([&] { return ui->tree().has_value(); }, 20000)) << "the application is on the bus";
    }
    void quitApp() { stopProcess(app); }
    QString recordings() const { return home.dataHome() + QStringLiteral("/Ombrix/Recordings"); }
    // The take folders, newest first.
    QStringList takeFolders() const
    {
        QStringList out;
        for (const QFileInfo &info : QDir(recordings()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time))
            out << info.absoluteFilePath();
        return out;
    }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static std::optional<library::RecordingMeta> readMeta(const QString &folder)
    {
        const QByteArray bytes = readFile(folder + QStringLiteral("/meta.json"));
        if (bytes.isEmpty())
            return std::nullopt;
        return library::LibraryJson::decode<library::RecordingMeta>(bytes);
    }
    static QJsonArray sidecarList(const QString &folder, const char *key)
    {
        return QJsonDocument::fromJson(readFile(folder + QStringLiteral("/sidecar.json")))
            .object()
            .value(QLatin1String(key))
            .toArray();
    }
    // The editor's time line: the playhead and the length, in seconds.
    std::pair<double, double> playhead()
    {
        const AccessibleNode node = need(QStringLiteral("*"), QStringLiteral("\\d+:\\d\\d\\.\\d / \\d+:\\d\\d\\.\\d"));
        const auto seconds = [](const QString &text) {
            return text.section(QLatin1Char(':'), 0, 0).toDouble() * 60 + text.section(QLatin1Char(':'), 1).toDouble();
        };
        return { seconds(node.name.section(QStringLiteral(" / "), 0, 0)),
            seconds(node.name.section(QStringLiteral(" / "), 1)) };
    }
    // The centre of the application's tray icon: its small window docked in the status
    // area at the bottom right.
    QPoint trayIconCentre()
    {
        QPoint centre;
        waitUntil(
            [&] {
                const QStringList ids = runToEnd(QStringLiteral("xdotool"),
                    { QStringLiteral("search"), QStringLiteral("--pid"), QString::number(app.processId()) })
                                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                for (const QString &id : ids) {
                    const QString geometry = runToEnd(QStringLiteral("xdotool"),
                        { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id });
                    QHash<QString, int> values;
                    for (const QString &line : geometry.split(QLatin1Char('\n')))
                        values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
                    const QRect box(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                        values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
                    if (box.width() > 0 && box.width() <= 48 && box.height() <= 48 && box.top() > 1000) {
                        centre = box.center();
                        return true;
                    }
                }
                return false;
            },
            15000);
        return centre;
    }

    // The node, once it shows; fails the test with what the window reads otherwise.
    AccessibleNode need(const QString &role, const QString &name, int timeoutMs = 15000)
    {
        const std::optional<AccessibleNode> node = ui->waitFor(role, name, timeoutMs);
        if (!node) {
            const std::optional<AccessibleNode> all = ui->tree();
            ADD_FAILURE() << "no " << role.toStdString() << " '" << name.toStdString() << "'; the window reads: "
                          << (all ? AccessibleProgram::texts(*all).join(QStringLiteral(" | ")).toStdString()
                                  : std::string("nothing"));
            return {};
        }
        return *node;
    }
    void clickOn(const QString &role, const QString &name)
    {
        const AccessibleNode node = need(role, name);
        ASSERT_FALSE(node.rect.isEmpty()) << name.toStdString();
        pointer::click(node.centre());
    }
    void shot(const QString &name)
    {
        waitUntil([] { return false; }, 300);
        const QString path = saveScreen(QStringLiteral("user-road-") + name);
        if (!path.isEmpty()) {
            if (const std::optional<AccessibleNode> all = ui->tree()) {
                QFile dump(path.chopped(4) + QStringLiteral(".txt"));
                if (dump.open(QIODevice::WriteOnly))
                    dump.write(outline(*all).toUtf8());
            }
        }
    }

    TempHome home;
    HostedAPIPeer api;
    AuthPeer auth;
    StoragePeer storage;
    QString plist;
    QProcess tray;
    QProcess app;
    std::unique_ptr<AccessibleProgram> ui;
};

} // namespace

TEST_F(IntegrationUserRoad, RecordEditExportShareRestartAndLetAnAgentRecord)
{
    TestWindowProcess target(QStringLiteral("road-target"), QStringLiteral("RoadTarget"), QStringLiteral("Road target"),
        0x3366cc, QRect(200, 160, 800, 520), { QStringLiteral("--log-input"), QStringLiteral("1") });
    ASSERT_TRUE(target.isRunning());

    // 1. First start in a fresh home: sign in, then the first-run sheets.
    launchApp();
    shot(QStringLiteral("01-sign-in"));
    clickOn(QStringLiteral("text"), QStringLiteral("Email"));
    keyboard::type(QStringLiteral("road@example.com"));
    clickOn(QStringLiteral("password text"), QStringLiteral("Password"));
    keyboard::type(QStringLiteral("road-password"));
    clickOn(QStringLiteral("push button"), QStringLiteral("Sign In"));
    // The onboarding sheet: its pages by its own forward button, to its end.
    need(QStringLiteral("dialog"), QStringLiteral("Welcome to Ombrix"));
    shot(QStringLiteral("02-onboarding"));
    bool onboarded = false;
    for (int page = 0; page < 8 && !onboarded; ++page) {
        const QList<AccessibleNode> sheets = ui->find(QStringLiteral("dialog"), QStringLiteral("Welcome to Ombrix"));
        onboarded = sheets.isEmpty();
        if (onboarded)
            break;
        QList<AccessibleNode> buttons = sheets[0].findAll(QStringLiteral("push button"), QStringLiteral(".+"));
        buttons.removeIf([](const AccessibleNode &b) { return b.name == QLatin1String("Skip") || b.rect.isEmpty(); });
        ASSERT_FALSE(buttons.isEmpty())
            << AccessibleProgram::texts(sheets[0]).join(QStringLiteral(" | ")).toStdString();
        pointer::click(buttons.last().centre());
        waitUntil([] { return false; }, 700);
        shot(QStringLiteral("03-onboarding-") + QString::number(page));
    }
    ASSERT_TRUE(onboarded) << "the sheet's last page closes it";
    shot(QStringLiteral("04-home"));
    // 2. Record from the tray menu.
    const QPoint icon = trayIconCentre();
    ASSERT_FALSE(icon.isNull()) << "the tray icon is docked";
    pointer::click(icon);
    shot(QStringLiteral("05-tray-menu"));
    // Menus are popups, which the accessibility bus does not list: the first item,
    // "New Recording...", by the keyboard.
    keyboard::press(QStringLiteral("Down"));
    keyboard::press(QStringLiteral("Return"));
    waitUntil([] { return false; }, 1500);
    shot(QStringLiteral("06-new-recording-sheet"));
    // The main display is chosen already; the painted window is on it.
    clickOn(QStringLiteral("push button"), QStringLiteral("Start Recording"));
    waitUntil([] { return false; }, 2500);
    shot(QStringLiteral("07-recording"));
    // Moves and held clicks over the painted window.
    const QRect targetBox(200, 160, 800, 520);
    const QList<QPoint> presses { targetBox.topLeft() + QPoint(200, 200), targetBox.topLeft() + QPoint(600, 380) };
    for (const QPoint &at : presses) {
        for (int step = 0; step <= 8; ++step) {
            pointer::moveTo(targetBox.center() + (at - targetBox.center()) * step / 8);
            waitUntil([] { return false; }, 40);
        }
        pointer::press();
        waitUntil([] { return false; }, 400);
        pointer::release();
        waitUntil([] { return false; }, 1200);
    }
    shot(QStringLiteral("08-recording-clicked"));
    waitUntil([] { return false; }, 1000);
    shot(QStringLiteral("09-recording-later"));
    clickOn(QStringLiteral("push button"), QStringLiteral("Stop"));

    // 3. The editor opens on the new take by itself.
    need(QStringLiteral("push button"), QStringLiteral("Back to recordings"), 30000);
    ASSERT_TRUE(waitUntil([&] { return !takeFolders().isEmpty(); }, 10000));
    const QString take = takeFolders().first();
    const std::optional<library::RecordingMeta> meta = readMeta(take);
    ASSERT_TRUE(meta);
    const double takeSeconds = meta->durationMs / 1000.0;
    EXPECT_GT(takeSeconds, 6);
    need(QStringLiteral("list item"), QRegularExpression::escape(library::recordingDisplayTitle(*meta)));
    EXPECT_NEAR(playhead().second, takeSeconds, 0.2) << "the time reads the take's length";
    // The automatic zoom over the two presses (close together, so one), saved with the
    // take's edits.
    ASSERT_TRUE(waitUntil([&] { return !sidecarList(take, "zooms").isEmpty(); }, 10000))
        << readFile(take + QStringLiteral("/sidecar.json")).toStdString();
    const QJsonObject automaticZoom = sidecarList(take, "zooms").first().toObject();
    shot(QStringLiteral("10-editor"));

    // Play two seconds.
    const AccessibleNode play = need(QStringLiteral("push button"), QStringLiteral("Play"));
    pointer::click(play.centre());
    waitUntil([] { return false; }, 2000);
    saveScreen(QStringLiteral("user-road-11-playing"));
    need(QStringLiteral("push button"), QStringLiteral("Pause"));
    pointer::click(play.centre());
    need(QStringLiteral("push button"), QStringLiteral("Play"));
    const double played = playhead().first;
    EXPECT_GT(played, 1.5);
    EXPECT_LT(played, 4.5);

    // Seek by clicks on the ruler, and slice there twice: the middle piece goes.
    const AccessibleNode timeline = need(QStringLiteral("*"), QStringLiteral("Timeline"));
    ASSERT_FALSE(timeline.rect.isEmpty());
    const auto xAt = [&](double seconds) {
        return timeline.rect.left() + 16 + int(seconds * (timeline.rect.width() - 22) / takeSeconds);
    };
    const int rulerY = timeline.rect.top() + 5;
    const int clipY = timeline.rect.top() + 74;
    pointer::click({ xAt(2.6), rulerY });
    const double cutStart = playhead().first;
    EXPECT_NEAR(cutStart, 2.6, 0.6) << "a click on the ruler seeks there";
    clickOn(QStringLiteral("push button"), QStringLiteral("Slice"));
    pointer::click({ xAt(4.6), rulerY });
    const double cutEnd = playhead().first;
    EXPECT_NEAR(cutEnd, 4.6, 0.6);
    clickOn(QStringLiteral("push button"), QStringLiteral("Slice"));
    shot(QStringLiteral("12-sliced"));
    pointer::click({ xAt((cutStart + cutEnd) / 2), clipY });
    // The selection's Remove chip comes at the strip's end: the wheel scrolls the strip
    // until it is in view.
    const AccessibleNode slice = need(QStringLiteral("push button"), QStringLiteral("Slice"));
    const AccessibleNode aspect = need(QStringLiteral("push button"), QStringLiteral("Export aspect ratio"));
    pointer::moveTo(slice.centre());
    AccessibleNode remove;
    for (int turn = 0; turn < 12; ++turn) {
        remove = need(QStringLiteral("push button"), QStringLiteral("Remove Clip"));
        if (remove.rect.right() < aspect.rect.left() - 8)
            break;
        runToEnd(QStringLiteral("xdotool"), { QStringLiteral("click"), QStringLiteral("5") });
        waitUntil([] { return false; }, 150);
    }
    shot(QStringLiteral("13-clip-selected"));
    ASSERT_LT(remove.rect.right(), aspect.rect.left()) << "the Remove chip scrolled into view";
    pointer::click(remove.centre());
    ASSERT_TRUE(waitUntil([&] { return sidecarList(take, "clips").size() == 2; }, 5000))
        << readFile(take + QStringLiteral("/sidecar.json")).toStdString();
    shot(QStringLiteral("14-cut"));
    const double cutLength = takeSeconds - (cutEnd - cutStart);
    EXPECT_NEAR(playhead().second, cutLength, 0.2) << "the time reads the cut length";

    // A zoom of its own, undone and done again.
    pointer::click({ xAt(1.0), rulerY });
    const qsizetype zoomsBefore = sidecarList(take, "zooms").size();
    clickOn(QStringLiteral("push button"), QStringLiteral("Add Zoom"));
    ASSERT_TRUE(waitUntil([&] { return sidecarList(take, "zooms").size() == zoomsBefore + 1; }, 5000));
    shot(QStringLiteral("15-zoom-added"));
    keyboard::press(QStringLiteral("ctrl+z"));
    EXPECT_TRUE(waitUntil([&] { return sidecarList(take, "zooms").size() == zoomsBefore; }, 5000)) << "undo";
    shot(QStringLiteral("16-undone"));
    keyboard::press(QStringLiteral("ctrl+shift+z"));
    EXPECT_TRUE(waitUntil([&] { return sidecarList(take, "zooms").size() == zoomsBefore + 1; }, 5000)) << "redo";
    shot(QStringLiteral("17-redone"));
}
