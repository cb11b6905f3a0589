// The library road through the application itself: `ombrix` in a temporary home with
// five generated takes, driven on the test desktop with xdotool, checked on disk and
// looked at in screenshots of every step.
#include "account/KeychainStore.h"
#include "foundation/Async.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "library/LibraryJson.h"
#include "library/Project.h"
#include "library/RecordingMeta.h"

#include "MediaFixtures.h"
#include "TempHome.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

using namespace ombrix;
using namespace std::chrono_literals;

namespace {

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(15000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void xdotool(const QStringList &arguments)
{
    run(QStringLiteral("xdotool"), arguments);
    QThread::msleep(150);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class IntegrationLibraryRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standard().setBool(QStringLiteral("ombrix.onboarding.completedV1"), true);
        UserDefaults::standard().setBool(QStringLiteral("kovaPermissionsWalkthroughCompleted"), true);
        UserDefaults::standard().setBool(QStringLiteral("kovaHotkeyOnboardingShown"), true);
        // A session kept from an earlier start (its service unreachable here): the
        // window opens past the sign-in. The token leaves the keyring again at the end.
        UserDefaults::standard().setString(
            QStringLiteral("hollowpineUser"), QStringLiteral("{\"id\":\"road-user\",\"email\":\"road@example.com\"}"));
        UserDefaults::standard().setString(
            QStringLiteral("hollowpineExpiresAt"), json::isoDateString(QDateTime::currentDateTimeUtc().addDays(1)));
        ombrix::waitFor(account::keychainSave(
            QStringLiteral("road-token"), QString::fromUtf8(account::keychainAccount::kAccessToken)));
        UserDefaults::standard().sync();
        const QStringList titles { QStringLiteral("Alpha onboarding"), QStringLiteral("Beta checkout"),
            QStringLiteral("Gamma settings"), QStringLiteral("Delta pricing"), QStringLiteral("Epsilon invite") };
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < titles.size(); ++i) {
            library::RecordingMeta meta;
            meta.id = QUuid::createUuid();
            meta.createdAt = now.addSecs(-3600 * (i + 1)); // Alpha is the newest
            meta.durationMs = 1000;
            meta.displayWidth = 320;
            meta.displayHeight = 240;
            meta.fps = 30;
            meta.sourceKind = QStringLiteral("window");
            meta.sourceTitle = titles[i];
            const QString folder = recordings() + QLatin1Char('/') + json::uuidString(meta.id);
            QDir().mkpath(folder);
            test::MovieSpec spec;
            spec.frames = 30;
            test::writeCounterMovie(folder + QStringLiteral("/screen.mp4"), spec);
            QFile file(folder + QStringLiteral("/meta.json"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(library::LibraryJson::encode(meta));
            takes.append(meta);
        }
    }
    void TearDown() override
    {
        quit();
        ombrix::waitFor(account::keychainRemove(QString::fromUtf8(account::keychainAccount::kAccessToken)));
    }

    QString recordings() const { return home.dataHome() + QStringLiteral("/Ombrix/Recordings"); }
    QString projectsFile() const { return home.dataHome() + QStringLiteral("/Ombrix/projects.json"); }
    QString folderOf(const library::RecordingMeta &meta) const
    {
        return recordings() + QLatin1Char('/') + json::uuidString(meta.id);
    }

    void launch()
    {
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(OMBRIX_APP_BINARY), {});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const QStringList ids = run(QStringLiteral("xdotool"),
                    { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                        QString::number(app.processId()), QStringLiteral("--name"), QStringLiteral("^Ombrix$") })
                                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                window = ids.isEmpty() ? QString() : ids.last();
                return !window.isEmpty();
            },
            15000));
        xdotool({ QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QStringLiteral("0"),
            QStringLiteral("0") });
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
        QThread::msleep(800);
    }
    void quit()
    {
        if (app.state() == QProcess::NotRunning)
            return;
        app.terminate();
        if (!app.waitForFinished(5000)) {
            app.kill();
            app.waitForFinished();
        }
    }
    QImage grab(const QString &name)
    {
        QThread::msleep(300);
        // The whole screen from the window's corner: popovers and menus are windows of
        // their own.
        const QPoint at = origin();
        const QImage image
            = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(QRect(at, QSize(1180, 760)));
        const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            image.save(dir + QStringLiteral("/library-road-") + name + QStringLiteral(".png"));
        }
        return image;
    }
    // Window coordinates on the screen (the window sits at the origin after the move).
    QPoint origin()
    {
        const QString geometry = run(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), window });
        const qsizetype at = geometry.indexOf(QStringLiteral("Position: "));
        const QStringList xy = geometry.mid(at + 10).section(QLatin1Char(' '), 0, 0).split(QLatin1Char(','));
        return xy.size() == 2 ? QPoint(xy[0].toInt(), xy[1].toInt()) : QPoint();
    }
    // The vertical centres of the sidebar's poster tiles: runs of 16 to 28 rows in
    // which some pixel across the tile's width is far from the column's background.
    QList<int> tileCentres(const QImage &image, int x)
    {
        QList<int> centres;
        const QColor background = image.pixelColor(x, image.height() - 60);
        const auto far = [&](int px, int y) {
            const QColor c = image.pixelColor(px, y);
            return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                + std::abs(c.blue() - background.blue())
                > 90;
        };
        int runStart = -1;
        for (int y = 150; y < image.height() - 80; ++y) {
            bool tile = false;
            for (int px = x - 16; px <= x + 16 && !tile; ++px)
                tile = far(px, y);
            if (tile && runStart < 0)
                runStart = y;
            if (!tile && runStart >= 0) {
                if (y - runStart >= 16 && y - runStart <= 28)
                    centres << (runStart + y) / 2;
                runStart = -1;
            }
        }
        return centres;
    }
    // The tiles of the screen once `count` of them show (the application answers in its
    // own time: a copy, a scan, a tab's lines), or what the last screenshot showed.
    QList<int> tilesOnceShown(const QString &name, int x, qsizetype count)
    {
        QList<int> tiles;
        test::waitUntil([&] { return (tiles = tileCentres(grab(name), x)).size() == count; }, 10000);
        return tiles;
    }
    void click(const QPoint &at, const QString &button = QStringLiteral("1"))
    {
        const QPoint screen = origin() + at;
        xdotool({ QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y()) });
        xdotool({ QStringLiteral("click"), button });
    }
    void hover(const QPoint &at)
    {
        const QPoint screen = origin() + at;
        xdotool({ QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y()) });
    }
    // The id of the take listed at `index`, newest first, as the library lists them.
    QUuid takeAt(int index)
    {
        QList<library::RecordingMeta> listed;
        for (const QString &name : QDir(recordings()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            listed << library::LibraryJson::decode<library::RecordingMeta>(
                readAll(recordings() + QLatin1Char('/') + name + QStringLiteral("/meta.json")));
        std::stable_sort(
            listed.begin(), listed.end(), [](const auto &a, const auto &b) { return a.createdAt > b.createdAt; });
        return index < listed.size() ? listed[index].id : QUuid();
    }
    void type(const QString &text)
    {
        xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
    }
    void key(const QString &keys) { xdotool({ QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys }); }
    QList<library::Project> projects()
    {
        const QJsonArray list = QJsonDocument::fromJson(readAll(projectsFile())).array();
        QList<library::Project> out;
        for (const QJsonValue &value : list)
            out << library::projectFromJson(value);
        return out;
    }

    test::TempHome home;
    QList<library::RecordingMeta> takes;
    QProcess app;
    QString window;
};

} // namespace

TEST_F(IntegrationLibraryRoad, ListSearchOpenRenameDuplicateFileDeleteAndRestart)
{
    launch();
    // The middle of the sidebar's poster tiles (the window's edge, the column's card,
    // the row's 14), and of a row's title.
    const int tileX = 44;
    const int titleX = 120;
    QList<int> rows = tilesOnceShown(QStringLiteral("1-listed"), tileX, 5);
    ASSERT_EQ(rows.size(), 5) << "five takes listed";
    // Posters: the counter movie's green mark shows in the first tile.
    const auto hasPoster = [&](const QImage &image, int y) {
        for (int dy = -12; dy <= 12; ++dy) {
            for (int dx = -18; dx <= 18; ++dx) {
                const QColor c = image.pixelColor(tileX + dx, y + dy);
                if (c.green() > c.red() + 60 && c.green() > c.blue() + 60)
                    return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(test::waitUntil([&] { return hasPoster(grab(QStringLiteral("2-posters")), rows[0]); }, 10000));

    // The search narrows to one by a fragment of its title.
    key(QStringLiteral("ctrl+f"));
    type(QStringLiteral("ckou"));
    EXPECT_EQ(tilesOnceShown(QStringLiteral("3-search"), tileX, 1).size(), 1);
    key(QStringLiteral("ctrl+a"));
    key(QStringLiteral("BackSpace"));
    key(QStringLiteral("Escape"));
    rows = tilesOnceShown(QStringLiteral("4-search-cleared"), tileX, 5);
    ASSERT_EQ(rows.size(), 5);

    // A click opens the newest in the editor; Escape returns home.
    click({ titleX, rows[0] });
    grab(QStringLiteral("5-editor"));
    key(QStringLiteral("Escape"));
    grab(QStringLiteral("6-home-again"));

    // Rename from the row's menu: "Rename…" is its first item.
    click({ titleX, rows[1] }, QStringLiteral("3"));
    key(QStringLiteral("Down"));
    key(QStringLiteral("Return"));
    grab(QStringLiteral("7-rename-alert"));
    key(QStringLiteral("ctrl+a"));
    type(QStringLiteral("Renamed take"));
    key(QStringLiteral("Return"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return readAll(folderOf(takes[1]) + QStringLiteral("/meta.json")).contains("Renamed take"); }, 5000));

    // Duplicate: the third item.
    click({ titleX, rows[1] }, QStringLiteral("3"));
    key(QStringLiteral("Down"));
    key(QStringLiteral("Down"));
    key(QStringLiteral("Return"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return QDir(recordings()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() == 6; }, 10000));
    // The copy's folder is made first; its line follows once its record is written.
    rows = tilesOnceShown(QStringLiteral("8-duplicated"), tileX, 6);
    ASSERT_EQ(rows.size(), 6);
    bool copyFound = false;
    for (const QString &name : QDir(recordings()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        copyFound = copyFound
            || readAll(recordings() + QLatin1Char('/') + name + QStringLiteral("/meta.json"))
                   .contains("Renamed take copy");
    EXPECT_TRUE(copyFound);

    // The row's hover buttons and, beside them, the popover's rows (6 of padding,
    // rows 28 high, 2 apart, a divider of 5).
    const int moveButtonX = 191;
    const int popoverRowX = 260;
    const auto openMovePopover = [&](int rowY) {
        hover({ titleX, rowY });
        click({ moveButtonX, rowY });
    };
    // The popover is centred on the button: the y of its row `index` (dividers
    // counted by `dividersBefore`) for a list of `rows` rows and `dividers` dividers.
    const auto popoverRowY = [](int buttonY, int count, int dividers, int index, int dividersBefore) {
        const int height = 12 + count * 28 + dividers * 5 + (count + dividers - 1) * 2;
        return buttonY - height / 2 + 6 + index * 30 + dividersBefore * 7 + 14;
    };

    // Two projects made from the move popover's "New Project…" (the library keeps its
    // Screenshots project first).
    int projectCount = 1;
    for (const QString &name : { QStringLiteral("Launch"), QStringLiteral("Later") }) {
        openMovePopover(rows[0]);
        grab(QStringLiteral("9-move-popover-") + name);
        click({ popoverRowX, popoverRowY(rows[0], projectCount + 1, 1, projectCount, 1) });
        grab(QStringLiteral("10-new-project-") + name);
        type(name);
        key(QStringLiteral("Return"));
        ++projectCount;
        ASSERT_TRUE(test::waitUntil([&] { return projects().size() == projectCount; }, 5000)) << name.toStdString();
        EXPECT_EQ(projects().last().name, name);
    }

    // One take into each by the popover: the newest into Launch, the next into Later.
    const QUuid first = takeAt(0);
    const QUuid second = takeAt(1);
    openMovePopover(rows[0]);
    click({ popoverRowX, popoverRowY(rows[0], 4, 1, 1, 0) });
    openMovePopover(rows[1]);
    grab(QStringLiteral("11-move-popover-projects"));
    click({ popoverRowX, popoverRowY(rows[1], 4, 1, 2, 0) });
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto list = projects();
            return list.size() == 3 && list[1].recordingIDs == QList<QUuid> { first }
            && list[2].recordingIDs == QList<QUuid> { second };
        },
        5000));

    // On the Projects tab (both open now), the take in Later dragged onto Launch's header.
    const int tabsY = rows[0] - 46; // the tab picker, above the first row
    click({ 180, tabsY });
    const QList<int> filed = tilesOnceShown(QStringLiteral("12-projects"), tileX + 14, 2);
    ASSERT_EQ(filed.size(), 2);
    const QPoint from = origin() + QPoint(titleX, filed[1]);
    const QPoint to = origin() + QPoint(titleX, filed[0] - 36);
    xdotool({ QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()) });
    xdotool({ QStringLiteral("mousedown"), QStringLiteral("1") });
    for (int step = 1; step <= 10; ++step) {
        const QPoint at = from + (to - from) * step / 10;
        xdotool({ QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()) });
    }
    grab(QStringLiteral("13-dragging"));
    xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto list = projects();
            return list.size() == 3 && list[1].recordingIDs == (QList<QUuid> { first, second });
        },
        5000))
        << "both ids in Launch";
    EXPECT_TRUE(projects()[2].recordingIDs.isEmpty());
    grab(QStringLiteral("14-dropped"));

    // Delete the take in Launch from its row: "Delete…" is the menu's fifth item, and
    // the question's Delete is not its default.
    click({ 80, tabsY });
    rows = tilesOnceShown(QStringLiteral("15-recordings"), tileX, 6);
    ASSERT_EQ(rows.size(), 6);
    click({ titleX, rows[0] }, QStringLiteral("3"));
    for (int i = 0; i < 5; ++i)
        key(QStringLiteral("Down"));
    key(QStringLiteral("Return"));
    grab(QStringLiteral("16-delete-question"));
    key(QStringLiteral("shift+Tab"));
    key(QStringLiteral("space"));
    const QString goneFolder = recordings() + QLatin1Char('/') + json::uuidString(first);
    ASSERT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(goneFolder); }, 5000)) << "the folder goes";
    // The projects file is written just after the folder goes.
    EXPECT_TRUE(
        test::waitUntil([&] { return !readAll(projectsFile()).contains(json::uuidString(first).toUtf8()); }, 5000))
        << "the deleted take leaves its project";
    EXPECT_TRUE(readAll(projectsFile()).contains(json::uuidString(second).toUtf8()));
    grab(QStringLiteral("17-deleted"));

    // After a restart everything is as it was left.
    const QByteArray projectsBefore = readAll(projectsFile());
    quit();
    launch();
    EXPECT_EQ(tilesOnceShown(QStringLiteral("18-restarted"), tileX, 5).size(), 5);
    EXPECT_EQ(readAll(projectsFile()), projectsBefore);
    EXPECT_TRUE(readAll(folderOf(takes[1]) + QStringLiteral("/meta.json")).contains("Renamed take"));
}
