// The road a user takes on the first day, run by the real application and its
// command-line tool on the test desktop: make an account on the sign-in screen and pass
// the first-run sheets, record a painted window from the tray menu, edit the take,
// export it, share it and play its link in a browser, export it again from the cache,
// restart, let an agent edit the shared take through the command-line tool while it is
// open, manage the take from its row menu, and let an agent record. The service is
// Ombrix's own, which the application starts itself on a port of the test's own with
// its data in the fresh home; the widgets are found through the accessibility bus and
// driven with the pointer and keyboard; every step leaves a screenshot of the whole
// screen.
#include "BundleFiles.h"
#include "Chromium.h"
#include "DesktopDriver.h"
#include "LocalServiceProcesses.h"
#include "TempHome.h"
#include "X11TestDesktop.h"

#include "api/HttpTransfer.h"
#include "foundation/Async.h"

#include "library/CursorTelemetry.h"
#include "library/LibraryJson.h"
#include "library/RecordingMeta.h"
#include "library/RecordingTexts.h"
#include "media/MediaProbe.h"

#include <gtest/gtest.h>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>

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
        port = unusedLoopbackPort();
        ASSERT_NE(port, 0);
        writeInfoPlist();
        startTray();
    }
    void TearDown() override
    {
        quitApp();
        stopProcess(tray);
    }

    // The build's own bundle, its service moved to the test's port (the build's own port
    // is the machine's, shared by every test running at once).
    void writeInfoPlist()
    {
        plist = home.path() + QStringLiteral("/Info.plist");
        QString error;
        ASSERT_TRUE(writeBundle(plist,
            { { QStringLiteral("OmbrixAPIBaseURL"), origin() },
                { QStringLiteral("OmbrixHollowpineSupabaseURL"), origin() },
                { QStringLiteral("OmbrixShareHost"), origin() },
                { QStringLiteral("OmbrixAuthEmailConfirmationURL"), origin() + QStringLiteral("/auth/confirmed") },
                { QStringLiteral("PostHogHost"), origin() },
                { QStringLiteral("OmbrixDownloadURL"), origin() + QStringLiteral("/download") },
                // Its own keyring items, so that nothing of another suite's session is met.
                { QStringLiteral("OmbrixKeychainService"), QStringLiteral("app.ombrix.user-road") } },
            &error))
            << error.toStdString();
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    QString serviceData() const { return home.dataHome() + QStringLiteral("/Ombrix/Service"); }
    // The share media document of the service for `token`.
    QJsonObject shareDocument(const QString &token)
    {
        api::HttpRequest request;
        request.url = QUrl(origin() + QStringLiteral("/shares/") + token);
        try {
            const api::HttpResponse reply = ombrix::waitFor(api::sendHttp(network, request));
            return reply.isSuccess() ? QJsonDocument::fromJson(reply.body).object() : QJsonObject();
        } catch (...) {
            return {};
        }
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
        app.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&app, &QProcess::readyRead, &app, [this] {
            const QByteArray out = app.readAll();
            appLog += out;
            std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
        });
        app.start(QStringLiteral(OMBRIX_APP_BINARY), {});
        ASSERT_TRUE(app.waitForStarted());
        ui = std::make_unique<AccessibleProgram>(app.processId(), QStringLiteral(OMBRIX_ACCESSIBLE_TREE));
        ASSERT_TRUE(waitUntil([&] { return ui->tree().has_value(); }, 20000)) << "the application is on the bus";
    }
    void quitApp() { stopProcess(app); }
    // Exports "Web 1080p" from the share menu to `name` in the save dialog's folder and
    // returns the seconds from the dialog's Return until the file is in place (0 when it
    // did not come or "Export complete" did not show); `progress` collects what the
    // progress card read meanwhile, and with `picture` the first reading is saved as a
    // screenshot.
    double exportWeb1080(const QString &name, const QString &step, QStringList *progress, bool picture)
    {
        clickOn(QStringLiteral("push button"), QStringLiteral("Share|Update"));
        // View only, Allow comments, Allow edit & re-record, the settings, Web 1080p.
        for (int i = 0; i < 5; ++i)
            keyboard::press(QStringLiteral("Down"));
        shot(step + QStringLiteral("-share-menu"));
        keyboard::press(QStringLiteral("Return"));
        need(QStringLiteral("*"), QStringLiteral("Export Web 1080p"));
        shot(step + QStringLiteral("-save-dialog"));
        keyboard::press(QStringLiteral("ctrl+a"));
        keyboard::type(name);
        const QString file = home.path() + QStringLiteral("/Videos/") + name;
        // The card comes and goes faster than the whole tree can be read from here: the
        // tool watches it in a loop of its own.
        QProcess watcher;
        watcher.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral(OMBRIX_ACCESSIBLE_TREE), QStringLiteral("--pid"), QString::number(app.processId()),
                QStringLiteral("--watch"), QStringLiteral("Cancel export"), QStringLiteral("--until"),
                QStringLiteral("Export complete") });
        if (!watcher.waitForStarted())
            return 0;
        QElapsedTimer timer;
        timer.start();
        keyboard::press(QStringLiteral("Return"));
        QByteArray lines;
        bool complete = false;
        double seconds = 0;
        const auto readWatcher = [&] {
            lines += watcher.readAllStandardOutput();
            qsizetype end;
            while ((end = lines.indexOf('\n')) >= 0) {
                const QJsonObject reading = QJsonDocument::fromJson(lines.left(end)).object();
                lines.remove(0, end + 1);
                if (reading.contains(QStringLiteral("until"))) {
                    complete = true;
                    continue;
                }
                progress->append(reading.value(QStringLiteral("name")).toString() + QStringLiteral(": ")
                    + reading.value(QStringLiteral("description")).toString());
                if (picture && progress->size() == 1)
                    saveScreen(QStringLiteral("user-road-") + step + QStringLiteral("-exporting"));
            }
        };
        const bool written = waitUntil(
            [&] {
                readWatcher();
                if (seconds == 0 && QFileInfo::exists(file))
                    seconds = timer.elapsed() / 1000.0;
                return seconds > 0 && (complete || watcher.state() == QProcess::NotRunning);
            },
            240000);
        readWatcher();
        if (watcher.state() != QProcess::NotRunning) {
            watcher.kill();
            watcher.waitForFinished(2000);
        }
        shot(step + QStringLiteral("-export-complete"));
        return written && complete ? seconds : 0;
    }
    // One frame of a movie, by the ffmpeg program.
    QImage frameAt(const QString &movie, double seconds)
    {
        const QString png = home.path() + QStringLiteral("/frame-%1.png").arg(seconds, 0, 'f', 2);
        runToEnd(QStringLiteral("ffmpeg"),
            { QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-ss"),
                QString::number(seconds, 'f', 3), QStringLiteral("-i"), movie, QStringLiteral("-frames:v"),
                QStringLiteral("1"), png });
        return QImage(png);
    }
    // The mean level of a movie's sound in dB (-1000 without one).
    static double meanVolume(const QString &movie)
    {
        QString report;
        runToEnd(QStringLiteral("ffmpeg"),
            { QStringLiteral("-hide_banner"), QStringLiteral("-i"), movie, QStringLiteral("-vn"), QStringLiteral("-af"),
                QStringLiteral("volumedetect"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") },
            60000, nullptr, &report);
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("mean_volume: (-?[0-9.]+) dB")).match(report);
        return match.hasMatch() ? match.captured(1).toDouble() : -1000;
    }
    // The median length of the runs of the painted window's blue across the middle of a
    // frame: the size of its squares as the frame shows them.
    static double squareSize(const QImage &frame)
    {
        QList<int> runs;
        for (int y = frame.height() / 5; y < frame.height() * 4 / 5; y += 7) {
            int run = 0;
            for (int x = 0; x < frame.width(); ++x) {
                const QColor c = frame.pixelColor(x, y);
                const bool blue = c.blue() > 150 && c.red() < 110 && c.green() < 150;
                if (blue) {
                    ++run;
                } else {
                    if (run >= 4)
                        runs << run;
                    run = 0;
                }
            }
        }
        if (runs.isEmpty())
            return 0;
        std::sort(runs.begin(), runs.end());
        return runs[runs.size() / 2];
    }
    // Where the recording sits in an export frame without a zoom: the recorded desktop is
    // black, the background around it light.
    static QRect contentRect(const QImage &frame)
    {
        const auto dark = [&](int x, int y) {
            const QColor c = frame.pixelColor(x, y);
            return c.red() + c.green() + c.blue() < 100;
        };
        int left = -1, right = -1, top = -1, bottom = -1;
        const int row = frame.height() * 3 / 4;
        for (int x = 0; x < frame.width(); ++x) {
            if (dark(x, row)) {
                if (left < 0)
                    left = x;
                right = x;
            }
        }
        if (left < 0)
            return {};
        const int column = left + (right - left) / 25;
        for (int y = 0; y < frame.height(); ++y) {
            if (dark(column, y)) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        }
        return QRect(QPoint(left, top), QPoint(right, bottom));
    }
    // Pixels of a drawn pointer inside `box`: very dark ones beside very bright ones (its
    // fill against its outline).
    static int pointerPixels(const QImage &frame, const QRect &box)
    {
        int count = 0;
        const QRect inside = box.intersected(frame.rect().adjusted(2, 2, -2, -2));
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x) {
                if (qGray(frame.pixel(x, y)) > 60)
                    continue;
                bool bright = false;
                for (int d = -2; d <= 2 && !bright; ++d)
                    bright = qGray(frame.pixel(x + d, y)) > 200 || qGray(frame.pixel(x, y + d)) > 200;
                count += bright ? 1 : 0;
            }
        }
        return count;
    }
    static library::CursorTelemetryPoint pointAt(const library::CursorTelemetry &track, qint64 ms)
    {
        library::CursorTelemetryPoint best = track.points.first();
        for (const library::CursorTelemetryPoint &point : track.points) {
            if (point.t <= ms)
                best = point;
        }
        return best;
    }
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
    // Seeks by clicks on the ruler of `timeline` (its scale guessed from `shownSeconds`,
    // what the ruler spanned last): a second click corrects for a ruler that fitted
    // itself to a new length. Returns where the playhead is.
    double seekByRuler(const AccessibleNode &timeline, double seconds, double shownSeconds)
    {
        const int left = timeline.rect.left() + 16;
        const int y = timeline.rect.top() + 5;
        double pixelsPerSecond = (timeline.rect.width() - 22) / shownSeconds;
        double reached = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int x = left + int(seconds * pixelsPerSecond);
            pointer::click({ x, y });
            const auto [at, length] = playhead();
            reached = at;
            if (std::abs(reached - seconds) < 0.15)
                break;
            pixelsPerSecond = reached > 0.1 && reached < length - 0.05 ? (x - left) / reached : pixelsPerSecond * 0.85;
        }
        return reached;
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
        return ui->need(role, name, timeoutMs);
    }
    void clickOn(const QString &role, const QString &name) { ui->clickOn(role, name); }
    // A chip of the editing toolbar, whose strip scrolls where the window is too narrow
    // for all of it: wheeled into view between the transport buttons and More first.
    void clickInToolbar(const QString &name)
    {
        const AccessibleNode jump = need(QStringLiteral("push button"), QStringLiteral("Jump to start"));
        const AccessibleNode more = need(QStringLiteral("push button"), QStringLiteral("More"));
        AccessibleNode chip;
        for (int turn = 0; turn < 30; ++turn) {
            chip = need(QStringLiteral("push button"), name);
            ASSERT_FALSE(chip.rect.isEmpty()) << name.toStdString();
            const bool early = chip.rect.left() <= jump.rect.right();
            const bool late = chip.rect.right() >= more.rect.left() - 8;
            if (!early && !late)
                break;
            // The wheel over the strip moves it sideways: down towards its end.
            pointer::click({ (jump.rect.right() + more.rect.left()) / 2, jump.rect.center().y() }, late ? 5 : 4);
            waitUntil([] { return false; }, 100);
        }
        pointer::click(chip.centre());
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
    quint16 port = 0;
    // The service the application starts stays when it quits: it ends with the test.
    LocalServiceGuard services { serviceData() };
    QNetworkAccessManager network;
    QString plist;
    QProcess tray;
    QProcess app;
    std::unique_ptr<AccessibleProgram> ui;
    QByteArray appLog; // what the application printed, all its runs
};

} // namespace

TEST_F(IntegrationUserRoad, RecordEditExportShareRestartAndLetAnAgentRecord)
{
    TestWindowProcess target(QStringLiteral("road-target"), QStringLiteral("RoadTarget"), QStringLiteral("Road target"),
        0x3366cc, QRect(200, 160, 800, 520), { QStringLiteral("--log-input"), QStringLiteral("1") });
    ASSERT_TRUE(target.isRunning());

    // 1. First start in a fresh home with nothing running: the application starts its
    // service, and "Create one" on the sign-in screen makes the account there.
    ASSERT_TRUE(localServiceProcesses(serviceData()).isEmpty());
    launchApp();
    need(QStringLiteral("*"), QStringLiteral("Welcome back"), 60000);
    shot(QStringLiteral("01-sign-in"));
    ASSERT_EQ(localServiceProcesses(serviceData()).size(), 1) << "the application started its service";
    clickOn(QStringLiteral("push button"), QStringLiteral("Create one"));
    need(QStringLiteral("*"), QStringLiteral("Create your account"));
    clickOn(QStringLiteral("text"), QStringLiteral("Email"));
    keyboard::type(QStringLiteral("road@example.com"));
    clickOn(QStringLiteral("password text"), QStringLiteral("Password"));
    keyboard::type(QStringLiteral("road-password"));
    clickOn(QStringLiteral("password text"), QStringLiteral("Confirm password"));
    keyboard::type(QStringLiteral("road-password"));
    shot(QStringLiteral("01-sign-up"));
    clickOn(QStringLiteral("push button"), QStringLiteral("Sign Up"));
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
    // The control bar counts the seconds.
    const auto elapsedShown = [&] {
        const QString text = need(QStringLiteral("label"), QStringLiteral("\\d\\d:\\d\\d")).name;
        return text.section(QLatin1Char(':'), 0, 0).toInt() * 60 + text.section(QLatin1Char(':'), 1).toInt();
    };
    const int countedFirst = elapsedShown();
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
    // Room after the presses' zoom for the cut.
    waitUntil([] { return false; }, 2000);
    shot(QStringLiteral("09-recording-later"));
    EXPECT_GE(elapsedShown(), countedFirst + 4) << "the control bar counts";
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
    // The preview composes the first frame: the painted window, smaller than on screen,
    // on the recorded desktop inside the background, and the drawn pointer where the
    // track has it (the system pointer is not in the recording).
    const std::optional<library::CursorTelemetry> track
        = library::readCursorTelemetry(take + QStringLiteral("/cursor.json"));
    ASSERT_TRUE(track && !track->points.isEmpty());
    {
        const AccessibleNode enhance = need(QStringLiteral("push button"), QStringLiteral("Enhance"));
        const AccessibleNode playButton = need(QStringLiteral("push button"), QStringLiteral("Play"));
        const AccessibleNode lanes = need(QStringLiteral("*"), QStringLiteral("Timeline"));
        const QRect canvas(
            QPoint(lanes.rect.left(), enhance.rect.top()), QPoint(lanes.rect.right(), playButton.rect.top() - 12));
        const QImage preview = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(canvas);
        const double previewSquare = squareSize(preview);
        EXPECT_GT(previewSquare, 8) << "the painted window shows";
        EXPECT_LT(previewSquare, 36) << "scaled into the canvas";
        const QRect shown = contentRect(preview);
        ASSERT_GT(shown.width(), canvas.width() / 2) << "the recording fills the canvas";
        const library::CursorTelemetryPoint first = pointAt(*track, 0);
        const QPoint tip(
            shown.left() + qRound(first.cx * shown.width()), shown.top() + qRound(first.cy * shown.height()));
        EXPECT_GE(pointerPixels(preview, QRect(tip - QPoint(5, 5), QSize(26, 30))), 3)
            << "a drawn pointer at " << tip.x() << "," << tip.y() << " of the canvas";
    }

    // Play two seconds.
    const AccessibleNode play = need(QStringLiteral("push button"), QStringLiteral("Play"));
    QElapsedTimer playing;
    pointer::click(play.centre());
    playing.start();
    need(QStringLiteral("push button"), QStringLiteral("Pause"));
    saveScreen(QStringLiteral("user-road-11-playing"));
    waitUntil([] { return false; }, int(std::max<qint64>(0, 2000 - playing.elapsed())));
    pointer::click(play.centre());
    const double pressedAfter = playing.elapsed() / 1000.0;
    need(QStringLiteral("push button"), QStringLiteral("Play"));
    const double played = playhead().first;
    EXPECT_GT(played, pressedAfter - 0.6) << "it played while it showed Pause";
    EXPECT_LT(played, pressedAfter + 0.6) << "and stopped at the second press";

    // Seek by clicks on the ruler, and slice there twice just after the automatic zoom:
    // the piece between goes.
    const AccessibleNode timeline = need(QStringLiteral("*"), QStringLiteral("Timeline"));
    ASSERT_FALSE(timeline.rect.isEmpty());
    const auto xAt = [&](double seconds, double length) {
        return timeline.rect.left() + 16 + int(seconds * (timeline.rect.width() - 22) / length);
    };
    const int rulerY = timeline.rect.top() + 5;
    const int clipY = timeline.rect.top() + 74;
    const double zoomEnd = automaticZoom.value(QStringLiteral("end")).toDouble();
    ASSERT_LT(zoomEnd + 1.6, takeSeconds) << "room for a cut after the automatic zoom";
    pointer::click({ xAt(zoomEnd + 0.3, takeSeconds), rulerY });
    const double cutStart = playhead().first;
    EXPECT_NEAR(cutStart, zoomEnd + 0.3, 0.5) << "a click on the ruler seeks there";
    clickInToolbar(QStringLiteral("Slice"));
    pointer::click({ xAt(zoomEnd + 1.3, takeSeconds), rulerY });
    const double cutEnd = playhead().first;
    EXPECT_NEAR(cutEnd, zoomEnd + 1.3, 0.5);
    ASSERT_GT(cutEnd, cutStart + 0.5);
    clickInToolbar(QStringLiteral("Slice"));
    shot(QStringLiteral("12-sliced"));
    pointer::click({ xAt((cutStart + cutEnd) / 2, takeSeconds), clipY });
    // Selecting the piece scrolls the toolbar's strip to the selection's Remove chip, in
    // view between the transport buttons and the aspect pill.
    const AccessibleNode jump = need(QStringLiteral("push button"), QStringLiteral("Jump to start"));
    const AccessibleNode aspect = need(QStringLiteral("push button"), QStringLiteral("Export aspect ratio"));
    AccessibleNode remove;
    const bool chipShows = waitUntil(
        [&] {
            remove = need(QStringLiteral("push button"), QStringLiteral("Remove Clip"));
            return remove.rect.left() > jump.rect.right() && remove.rect.right() < aspect.rect.left() - 8;
        },
        5000);
    shot(QStringLiteral("13-clip-selected"));
    ASSERT_TRUE(chipShows) << "the Remove chip shows by itself, at " << remove.rect.left() << "-"
                           << remove.rect.right();
    pointer::click(remove.centre());
    ASSERT_TRUE(waitUntil([&] { return sidecarList(take, "clips").size() == 2; }, 5000))
        << readFile(take + QStringLiteral("/sidecar.json")).toStdString();
    shot(QStringLiteral("14-cut"));
    // The time reads the length of the clips kept (to its tenth of a second), and the
    // piece removed is the one between the two slices (their times read to a tenth each).
    double cutLength = 0;
    for (const QJsonValue &clip : sidecarList(take, "clips"))
        cutLength += clip[QStringLiteral("sourceEnd")].toDouble() - clip[QStringLiteral("sourceStart")].toDouble();
    EXPECT_NEAR(playhead().second, cutLength, 0.11) << "the time reads the cut length";
    EXPECT_NEAR(takeSeconds - cutLength, cutEnd - cutStart, 0.25) << "the piece between the slices went";

    // A zoom of its own before the automatic one, undone and done again.
    const double ownZoomAt = automaticZoom.value(QStringLiteral("start")).toDouble() - 1.0;
    ASSERT_GT(ownZoomAt, 1.4) << "the presses came after the start";
    EXPECT_NEAR(seekByRuler(timeline, ownZoomAt, takeSeconds), ownZoomAt, 0.3);
    const qsizetype zoomsBefore = sidecarList(take, "zooms").size();
    clickInToolbar(QStringLiteral("Add Zoom"));
    ASSERT_TRUE(waitUntil([&] { return sidecarList(take, "zooms").size() == zoomsBefore + 1; }, 5000));
    shot(QStringLiteral("15-zoom-added"));
    keyboard::press(QStringLiteral("ctrl+z"));
    EXPECT_TRUE(waitUntil([&] { return sidecarList(take, "zooms").size() == zoomsBefore; }, 5000)) << "undo";
    shot(QStringLiteral("16-undone"));
    // The last edit comes while the take plays from its start: the background pre-render
    // waits while the preview plays, so the export below renders the take itself rather
    // than finding it rendered already.
    clickOn(QStringLiteral("push button"), QStringLiteral("Jump to start"));
    clickOn(QStringLiteral("push button"), QStringLiteral("Play"));
    keyboard::press(QStringLiteral("ctrl+shift+z"));
    EXPECT_TRUE(waitUntil([&] { return sidecarList(take, "zooms").size() == zoomsBefore + 1; }, 5000)) << "redo";
    shot(QStringLiteral("17-redone"));

    // 4. Export "Web 1080p" from the share menu.
    QDir().mkpath(home.path() + QStringLiteral("/Videos"));
    const QString firstExport = home.path() + QStringLiteral("/Videos/road-web.mp4");
    QStringList progress;
    const double firstSeconds = exportWeb1080(QStringLiteral("road-web.mp4"), QStringLiteral("18"), &progress, true);
    ASSERT_GT(firstSeconds, 0) << "Export complete shows";
    EXPECT_GE(progress.size(), 2) << "the progress card moves: " << progress.join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(QFileInfo::exists(firstExport));
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(firstExport);
    ASSERT_TRUE(info && info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, cutLength, 0.3) << "the take's length minus the cut";
    EXPECT_EQ(info->naturalSize, QSize(1920, 1080));
    ASSERT_TRUE(info->hasAudio);
    EXPECT_GT(meanVolume(firstExport), -40) << "the microphone's tone is in the sound";
    // Inside the automatic zoom the painted squares are larger than before it.
    const double zoomMiddle = (automaticZoom.value(QStringLiteral("start")).toDouble() + zoomEnd) / 2;
    const QImage plain = frameAt(firstExport, 0.4);
    const QImage zoomed = frameAt(firstExport, zoomMiddle);
    ASSERT_FALSE(plain.isNull());
    ASSERT_FALSE(zoomed.isNull());
    const double plainSquare = squareSize(plain);
    const double zoomedSquare = squareSize(zoomed);
    ASSERT_GT(plainSquare, 10);
    EXPECT_GT(zoomedSquare / plainSquare, 1.3)
        << "squares of " << plainSquare << " px, " << zoomedSquare << " px inside the zoom";
    // The pointer is drawn where the track puts it (resting at 0.4 s where Start was
    // pressed).
    const library::CursorTelemetryPoint at = pointAt(*track, 400);
    EXPECT_LT(std::hypot(pointAt(*track, 200).cx - at.cx, pointAt(*track, 700).cy - at.cy), 0.003)
        << "the pointer rests around 0.4 s";
    const QRect content = contentRect(plain);
    ASSERT_GT(content.width(), 1500) << "the recording fills most of the frame";
    const QPoint tip(
        content.left() + qRound(at.cx * content.width()), content.top() + qRound(at.cy * content.height()));
    EXPECT_GE(pointerPixels(plain, QRect(tip - QPoint(6, 6), QSize(36, 44))), 6)
        << "a drawn pointer at " << tip.x() << "," << tip.y();
    EXPECT_LT(pointerPixels(plain, QRect(QPoint(content.left() + 40, content.top() + 40), QSize(36, 44))), 6)
        << "and not in the empty corner";

    // 5. Share to the hosted service: the link on the clipboard, in the take's record
    // and in the share menu.
    clickOn(QStringLiteral("push button"), QStringLiteral("Share"));
    keyboard::press(QStringLiteral("Down"));
    shot(QStringLiteral("21-share-access"));
    keyboard::press(QStringLiteral("Return"));
    need(QStringLiteral("*"), QStringLiteral("Share link ready"), 180000);
    shot(QStringLiteral("22-shared"));
    // The link is the service's share page.
    const QRegularExpression pageLink(
        QStringLiteral("^%1/s/([A-Za-z0-9_-]+)$").arg(QRegularExpression::escape(origin())));
    QString link;
    EXPECT_TRUE(waitUntil(
        [&] {
            link = QGuiApplication::clipboard()->text();
            return pageLink.match(link).hasMatch();
        },
        5000))
        << link.toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto m = readMeta(take);
            return m && !link.isEmpty() && m->hostedShareURL == link;
        },
        5000));
    const QJsonObject shared = shareDocument(pageLink.match(link).captured(1));
    EXPECT_FALSE(shared.value(QStringLiteral("video_url")).toString().isEmpty())
        << "the service holds the video: " << QJsonDocument(shared).toJson().toStdString();
    // The link, opened in a browser, plays the video.
    if (Chromium::program().isEmpty()) {
        ADD_FAILURE() << "chromium is not installed (scripts/install-deps installs it)";
    } else {
        Chromium browser;
        ASSERT_TRUE(browser.start()) << browser.failure().toStdString();
        ASSERT_TRUE(browser.navigate(link)) << browser.failure().toStdString();
        const auto pagePlayed = browser.evaluate(QStringLiteral(R"(new Promise((resolve) => {
            const video = document.getElementById("player");
            video.muted = true;
            video.play().then(() => {
                const start = video.currentTime;
                const check = () => video.currentTime > start + 0.3
                    ? resolve({ playing: !video.paused, from: start, to: video.currentTime,
                                width: video.videoWidth, height: video.videoHeight })
                    : setTimeout(check, 50);
                check();
            }, (error) => resolve({ error: String(error) }));
        }))"));
        ASSERT_TRUE(pagePlayed) << browser.failure().toStdString();
        const QJsonObject video = pagePlayed->toObject();
        EXPECT_TRUE(video.value(QStringLiteral("playing")).toBool()) << QJsonDocument(video).toJson().toStdString();
        EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), 1920);
        const QByteArray page = browser.screenshot();
        const QString folder = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
        QFile pictured(folder + QStringLiteral("/user-road-22-share-page.png"));
        if (!page.isEmpty() && QDir().mkpath(folder) && pictured.open(QIODevice::WriteOnly))
            pictured.write(page);
    }
    need(QStringLiteral("push button"), QStringLiteral("Update"));
    clickOn(QStringLiteral("push button"), QStringLiteral("Update"));
    shot(QStringLiteral("23-share-menu-with-link"));
    keyboard::press(QStringLiteral("Escape"));

    // 6. Export again unchanged: served from the finished-export cache.
    progress.clear();
    const double againSeconds
        = exportWeb1080(QStringLiteral("road-web-again.mp4"), QStringLiteral("24"), &progress, false);
    ASSERT_GT(againSeconds, 0);
    const QString againExport = home.path() + QStringLiteral("/Videos/road-web-again.mp4");
    EXPECT_EQ(readFile(againExport), readFile(firstExport)) << "the finished export, as it was";
    EXPECT_LT(againSeconds, firstSeconds / 3) << againSeconds << " s against " << firstSeconds << " s";

    // 7. Quit and start again: the service stayed, the session is restored, and the take
    // is listed with its title, its edits and its share.
    const QByteArray sidecarBefore = readFile(take + QStringLiteral("/sidecar.json"));
    const QList<qint64> service = localServiceProcesses(serviceData());
    quitApp();
    launchApp();
    EXPECT_EQ(localServiceProcesses(serviceData()), service) << "the running service is found, none started";
    const QString title = library::recordingDisplayTitle(*readMeta(take));
    const AccessibleNode row = need(QStringLiteral("list item"), QRegularExpression::escape(title), 30000);
    shot(QStringLiteral("25-restarted"));
    pointer::click(row.centre());
    need(QStringLiteral("push button"), QStringLiteral("Update")); // its share
    EXPECT_NEAR(playhead().second, cutLength, 0.11) << "its cut";
    EXPECT_EQ(sidecarList(take, "clips"),
        QJsonDocument::fromJson(sidecarBefore).object().value(QStringLiteral("clips")).toArray());
    EXPECT_EQ(sidecarList(take, "zooms").size(), zoomsBefore + 1) << "its zooms";
    shot(QStringLiteral("26-reopened"));

    // The share lets others edit and re-record; an agent then changes the hosted video's
    // edits with the command-line tool, signed in as the application is, and the open
    // editor takes them.
    clickOn(QStringLiteral("push button"), QStringLiteral("Update"));
    for (int i = 0; i < 3; ++i)
        keyboard::press(QStringLiteral("Down"));
    shot(QStringLiteral("26-share-allow-edit"));
    keyboard::press(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto m = readMeta(take);
            return m && m->hostedSharePermission == QStringLiteral("edit") && m->remoteVideoID;
        },
        180000))
        << readFile(take + QStringLiteral("/meta.json")).toStdString();
    const QString videoID = *readMeta(take)->remoteVideoID;
    const double insetBefore = QJsonDocument::fromJson(readFile(take + QStringLiteral("/sidecar.json")))
                                   .object()
                                   .value(QStringLiteral("inset"))
                                   .toDouble(0.04);
    ASSERT_GT(std::abs(insetBefore - 0.2), 0.01);
    QFile editFile(home.path() + QStringLiteral("/edit.json"));
    ASSERT_TRUE(editFile.open(QIODevice::WriteOnly));
    editFile.write(R"({"inset": 0.2})");
    editFile.close();
    {
        QProcess setEdit;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OMBRIX_INFO_PLIST"), plist);
        setEdit.setProcessEnvironment(environment);
        setEdit.setWorkingDirectory(home.path());
        setEdit.start(
            QStringLiteral(OMBRIX_CLI_BINARY), { QStringLiteral("set-edit"), videoID, QStringLiteral("edit.json") });
        ASSERT_TRUE(setEdit.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return setEdit.state() == QProcess::NotRunning; }, 60000));
        const QString said = QString::fromUtf8(setEdit.readAllStandardOutput()).trimmed();
        ASSERT_EQ(setEdit.exitCode(), 0) << said.toStdString() << setEdit.readAllStandardError().toStdString();
        EXPECT_EQ(said, QStringLiteral("Edit applied to video %1 (set inset).").arg(videoID));
    }
    need(QStringLiteral("*"), QStringLiteral("Agent updated this video"), 60000);
    EXPECT_TRUE(waitUntil(
        [&] {
            const double inset = QJsonDocument::fromJson(readFile(take + QStringLiteral("/sidecar.json")))
                                     .object()
                                     .value(QStringLiteral("inset"))
                                     .toDouble();
            return std::abs(inset - 0.2) < 1e-6;
        },
        10000))
        << "the editor saved the agent's inset: " << readFile(take + QStringLiteral("/sidecar.json")).toStdString();
    EXPECT_NEAR(playhead().second, cutLength, 0.11) << "the cut stays";
    shot(QStringLiteral("26-agent-edit"));
    clickOn(QStringLiteral("push button"), QStringLiteral("Back to recordings"));
    // The row menu: Rename..., Duplicate, Move to Project, Share, Delete...
    const auto rowMenu = [&](const QString &name, int item) {
        const AccessibleNode line = need(QStringLiteral("list item"), QRegularExpression::escape(name));
        pointer::click(line.centre(), 3);
        for (int i = 0; i < item; ++i)
            keyboard::press(QStringLiteral("Down"));
        shot(QStringLiteral("27-row-menu-") + QString::number(item));
        keyboard::press(QStringLiteral("Return"));
    };
    rowMenu(title, 1);
    need(QStringLiteral("*"), QStringLiteral("Rename recording"));
    keyboard::press(QStringLiteral("ctrl+a"));
    keyboard::type(QStringLiteral("Road walkthrough"));
    shot(QStringLiteral("28-rename"));
    keyboard::press(QStringLiteral("Return"));
    EXPECT_TRUE(waitUntil([&] { return readMeta(take)->sourceTitle == QStringLiteral("Road walkthrough"); }, 5000));
    need(QStringLiteral("list item"), QStringLiteral("Road walkthrough"));
    rowMenu(QStringLiteral("Road walkthrough"), 2);
    ASSERT_TRUE(waitUntil([&] { return takeFolders().size() == 2; }, 15000)) << "duplicated";
    const AccessibleNode copy = need(QStringLiteral("list item"), QStringLiteral("Road walkthrough copy"));
    shot(QStringLiteral("29-duplicated"));
    QString copyFolder;
    for (const QString &folder : takeFolders())
        copyFolder = folder == take ? copyFolder : folder;
    rowMenu(QStringLiteral("Road walkthrough copy"), 5);
    need(QStringLiteral("*"), QStringLiteral("Delete recording\\?"));
    shot(QStringLiteral("30-delete-question"));
    clickOn(QStringLiteral("push button"), QStringLiteral("Delete"));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(copyFolder); }, 10000)) << "the copy's folder goes";
    EXPECT_TRUE(waitUntil(
        [&] { return ui->find(QStringLiteral("list item"), QStringLiteral("Road walkthrough copy")).isEmpty(); }, 5000))
        << "and its line";
    EXPECT_TRUE(QFileInfo::exists(take + QStringLiteral("/screen.mp4"))) << "the original stays";
    shot(QStringLiteral("31-deleted"));

    // 8. An agent records the painted window with a plan of two clicks and typed text.
    const int inputBefore = int(target.output().size());
    const QString plan = home.path() + QStringLiteral("/plan.json");
    QFile planFile(plan);
    ASSERT_TRUE(planFile.open(QIODevice::WriteOnly));
    // The plan's places are on the display the agent records; both are on the painted
    // window, clear of the main window.
    planFile.write(R"({"steps": [{"time": 1, "action": "click", "x": 0.15, "y": 0.35},
        {"time": 2, "action": "click", "x": 0.33, "y": 0.55}, {"time": 2.6, "action": "type", "text": "road"}]})");
    planFile.close();
    QProcess tool;
    tool.setWorkingDirectory(home.path());
    tool.start(QStringLiteral(OMBRIX_CLI_BINARY),
        { QStringLiteral("agent-record"), QStringLiteral("--window-title"), QStringLiteral("Road target"),
            QStringLiteral("--duration"), QStringLiteral("4"), QStringLiteral("--action-plan"), plan,
            QStringLiteral("--run"), QStringLiteral("--timeout"), QStringLiteral("150") });
    ASSERT_TRUE(tool.waitForStarted());
    bool pictured = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!pictured && target.output().size() > inputBefore) {
                pictured = true;
                saveScreen(QStringLiteral("user-road-32-agent-recording"));
            }
            return tool.state() == QProcess::NotRunning;
        },
        180000));
    const QString toolOut = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    ASSERT_EQ(tool.exitCode(), 0) << toolOut.toStdString() << tool.readAllStandardError().toStdString();
    const QString first = toolOut.section(QLatin1Char('\n'), 0, 0);
    const QString agentExport = first.startsWith(QStringLiteral("file:")) ? QUrl(first).toLocalFile() : first;
    const std::optional<media::MediaInfo> agentInfo = media::MediaProbe::probe(agentExport);
    ASSERT_TRUE(agentInfo && agentInfo->hasVideo) << toolOut.toStdString();
    const QStringList input = target.output().mid(inputBefore);
    EXPECT_EQ(input.filter(QRegularExpression(QStringLiteral("^press 1 "))).size(), 2)
        << input.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(
        input.filter(QRegularExpression(QStringLiteral("^text "))).join(QString()).remove(QStringLiteral("text ")),
        QStringLiteral("road"));
    ASSERT_TRUE(waitUntil([&] { return takeFolders().size() == 2; }, 10000)) << "the agent's take is in the library";
    QString agentTake;
    for (const QString &folder : takeFolders())
        agentTake = folder == take ? agentTake : folder;
    need(QStringLiteral("list item"), QRegularExpression::escape(library::recordingDisplayTitle(*readMeta(agentTake))));
    shot(QStringLiteral("33-agent-take"));

    // A hostile link, from outside the tool, naming a plan outside the allowed folders:
    // refused with its message, and nothing starts.
    QTemporaryDir elsewhere;
    QFile hostile(elsewhere.filePath(QStringLiteral("plan.json")));
    ASSERT_TRUE(hostile.open(QIODevice::WriteOnly));
    hostile.write(R"({"steps": [{"time": 1, "action": "click", "x": 0.5, "y": 0.5}]})");
    hostile.close();
    QUrl hostileLink(QStringLiteral("ombrix://agent-record"));
    hostileLink.setQuery(QStringLiteral("windowTitle=Road%20target&duration=3&actionPlan=")
        + QString::fromUtf8(QUrl::toPercentEncoding(QUrl::fromLocalFile(hostile.fileName()).toString())));
    int handedOver = -1;
    runToEnd(QStringLiteral(OMBRIX_APP_BINARY), { hostileLink.toString(QUrl::FullyEncoded) }, 20000, &handedOver);
    EXPECT_EQ(handedOver, 0) << "the second start hands the link to the running application";
    // The refusal is the link's answer (to its caller; the log keeps it).
    EXPECT_TRUE(waitUntil(
        [&] { return appLog.contains("Action plans, voiceovers and scripts need the command-line tool."); }, 10000))
        << "the refusal";
    shot(QStringLiteral("34-hostile-link"));
    waitUntil([] { return false; }, 3000);
    EXPECT_EQ(takeFolders().size(), 2) << "no recording started";
    EXPECT_TRUE(ui->find(QStringLiteral("push button"), QStringLiteral("Stop")).isEmpty());
}
