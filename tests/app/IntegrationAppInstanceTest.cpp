/*
 * Drives the real application binary as separate processes on an X11 desktop. The fixture starts a
 * first instance in a temporary home and treats the appearance of its socket file as the sign that
 * it is ready. Tests then launch the binary again and judge the result by exit codes, files, the
 * first instance's standard error and the state of its windows, which xdotool and xwininfo report.
 * Since all of this happens in other processes, checks are repeated until they hold or time runs
 * out.
 */
#include "app/SingleInstance.h"

#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <functional>

#include "TempHome.h"

using namespace ombrix;

namespace {

QString binary()
{
    // The macro has to expand to a string literal, because QStringLiteral builds the string at
    // compile time.
    return QStringLiteral(OMBRIX_APP_BINARY);
}

// Runs a tool of the test desktop and returns its trimmed output.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(15000);
    // A crash becomes -1, since QProcess gives no meaningful exit code for one.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A later launch of the application: waits for it to end.
int launch(const QStringList &arguments)
{
    int code = -1;
    run(binary(), arguments, &code);
    return code;
}

// For a window that no longer exists xwininfo prints no map state, so the result is false. A
// closed window therefore counts as unmapped, just like a minimized one.
bool isViewable(const QString &window)
{
    return run(QStringLiteral("xwininfo"), { QStringLiteral("-id"), window })
        .contains(QStringLiteral("Map State: IsViewable"));
}

// Holds when `predicate` has held for `settleMs` without a break, within `timeoutMs`.
template <typename Predicate> bool holdsSteadily(Predicate predicate, int settleMs = 400, int timeoutMs = 15000)
{
    // Polls every 20 ms and restarts the clock at each failure. With 400 ms to settle, a predicate
    // that is true at 0, false at 200 and true again at 220 succeeds at about 620 ms, not at 400.
    QDeadlineTimer deadline(timeoutMs);
    QElapsedTimer held;
    while (!deadline.hasExpired()) {
        if (!predicate())
            held.invalidate();
        else if (!held.isValid())
            held.start();
        else if (held.elapsed() >= settleMs)
            return true;
        QThread::msleep(20);
    }
    return false;
}

// Asks the window manager again and again until the window stays unmapped: a request that
// arrives while the application's own first activation is still on its way is undone by it.
bool untilUnmapped(const QString &window, const std::function<void()> &request)
{
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (isViewable(window))
            request();
        // Each round gives the window up to 1500 ms to stay away for 400 ms. If it comes back, the
        // next round repeats the request; the 15 s limit is checked between rounds.
        if (holdsSteadily([&] { return !isViewable(window); }, 400, 1500))
            return true;
    }
    return false;
}

// The running instance of one test, in its own temporary home.
class IntegrationAppInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first-run walkthrough would hold the window behind a modal sheet.
        UserDefaults::standard().setBool(QStringLiteral("ombrix.onboarding.completedV1"), true);
        // The setting must be on disk before the child process starts, as that process reads the
        // file and not this one's memory.
        UserDefaults::standard().sync();
        first.setProcessChannelMode(QProcess::SeparateChannels);
        first.start(binary(), {});
        ASSERT_TRUE(first.waitForStarted());
        ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(socket); }, 10000)) << "the first instance listens";
    }
    void TearDown() override
    {
        // Tests may end the first instance themselves; one that still runs is killed so that it
        // does not outlive its home.
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished();
        }
    }

    // Returns every URL logged so far, not just new ones. Each read empties the process buffer, so
    // the text is added to log and the whole log is searched again; a line that arrived in two
    // pieces is then found complete. The 14 is the length of "URL received: ".
    QStringList routedURLs()
    {
        log += QString::fromUtf8(first.readAllStandardError());
        QStringList urls;
        for (const QString &line : log.split(QLatin1Char('\n'))) {
            const qsizetype at = line.indexOf(QStringLiteral("URL received: "));
            if (at >= 0)
                urls << line.mid(at + 14).trimmed();
        }
        return urls;
    }

    // The first instance's main window (waits for it to be mapped).
    QString mainWindow()
    {
        QString id;
        test::waitUntil(
            [&] {
                // Only visible windows of the first process with exactly this title match, so a
                // minimized window is not found. If several match, the last is taken; after 10 s
                // without a match the result is empty.
                const QStringList ids = run(QStringLiteral("xdotool"),
                    { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                        QString::number(first.processId()), QStringLiteral("--name"), QStringLiteral("^Ombrix$") })
                                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                id = ids.isEmpty() ? QString() : ids.last();
                return !id.isEmpty();
            },
            10000);
        return id;
    }

    // Declared first because members are initialised in this order: the socket path is computed in
    // the temporary home, and the process ends before that home is removed.
    test::TempHome home;
    const QString socket = app::instanceSocketPath();
    QProcess first;
    QString log;
};

} // namespace

TEST_F(IntegrationAppInstance, LaterLaunchesHandTheirURLsOverOnceEachInOrder)
{
    EXPECT_EQ(launch({ QStringLiteral("ombrix://record") }), 0);
    // The second argument has no scheme and must disappear without stopping the two that follow
    // it.
    EXPECT_EQ(launch({ QStringLiteral("ombrix://one"), QStringLiteral("not a url"), QStringLiteral("ombrix://two"),
                  QStringLiteral("ombrix://three") }),
        0);
    ASSERT_TRUE(test::waitUntil([&] { return routedURLs().contains(QStringLiteral("ombrix://three")); }, 10000))
        << log.toStdString();
    // Comparing the whole list also catches a URL that was routed twice or out of order.
    EXPECT_EQ(routedURLs(),
        (QStringList { QStringLiteral("ombrix://record"), QStringLiteral("ombrix://one"),
            QStringLiteral("ombrix://two"), QStringLiteral("ombrix://three") }));
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(IntegrationAppInstance, ALaterLaunchMakesNoStoreAndLeavesARunningTakeAlone)
{
    // Waits until the first instance has finished starting. If the take were created earlier, that
    // instance's own start-up could move it and the test would blame the later launch.
    ASSERT_FALSE(mainWindow().isEmpty()) << "the first instance's stores exist";
    // A take folder as the running instance's capture leaves it mid-take: a library
    // start-up would move it into "Recovered".
    const QString recordings = home.dataHome() + QStringLiteral("/Ombrix/Recordings");
    const QString take = recordings + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(QDir().mkpath(take));
    QFile movie(take + QStringLiteral("/screen.mp4"));
    ASSERT_TRUE(movie.open(QIODevice::WriteOnly));
    movie.write(QByteArray(4096, 'x'));
    movie.close();

    EXPECT_EQ(launch({}), 0);
    EXPECT_TRUE(QFileInfo::exists(take + QStringLiteral("/screen.mp4")));
    EXPECT_FALSE(QFileInfo::exists(home.dataHome() + QStringLiteral("/Ombrix/Recovered")));
}

TEST_F(IntegrationAppInstance, APlainLaterLaunchBringsTheWindowBackAndClosingItKeepsTheProcess)
{
    const QString window = mainWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(untilUnmapped(window, [&] {
        run(QStringLiteral("xdotool"), { QStringLiteral("windowminimize"), window });
    })) << "minimized";
    // Looks for the same window id as before, so the minimized window itself must return and not a
    // new one.
    EXPECT_EQ(launch({}), 0);
    EXPECT_TRUE(test::waitUntil([&] { return isViewable(window); }, 10000)) << "shown again";

    // Closed through the window manager: the process stays and a later launch opens a new window.
    ASSERT_TRUE(untilUnmapped(window, [&] {
        run(QStringLiteral("xdotool"),
            { QStringLiteral("windowactivate"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4") });
    })) << "closed";
    // False means that the process was still running after 300 ms, which is what is wanted here.
    EXPECT_FALSE(first.waitForFinished(300));
    ASSERT_EQ(first.state(), QProcess::Running)
        << "exit status " << int(first.exitStatus()) << ", code " << first.exitCode() << "\n"
        << (log + QString::fromUtf8(first.readAllStandardError())).toStdString();
    EXPECT_EQ(launch({}), 0);
    // Only asks for some visible window, as the one opened after closing may have another id.
    EXPECT_FALSE(mainWindow().isEmpty());
}

TEST_F(IntegrationAppInstance, QuitRemovesTheSocketAndAKilledInstancesSocketIsTakenOver)
{
    ::kill(pid_t(first.processId()), SIGTERM);
    // SIGTERM has to lead to an orderly quit: exit code 0 and no socket file left. The check for
    // the file also makes the wait after the restart meaningful, since a leftover would satisfy it
    // at once.
    ASSERT_TRUE(first.waitForFinished(15000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(socket));

    first.start(binary(), {});
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(socket); }, 10000));
    first.kill();
    first.waitForFinished();
    ASSERT_TRUE(QFileInfo::exists(socket)) << "a killed instance leaves its socket";

    QProcess next;
    next.start(binary(), {});
    ASSERT_TRUE(next.waitForStarted());
    // The old socket file is already there, so its existence cannot show that this instance is
    // ready. Instead, staying alive for 1500 ms sets it apart from a later launch, which hands
    // over and exits.
    EXPECT_FALSE(next.waitForFinished(1500)) << "it became the running instance";
    EXPECT_EQ(launch({ QStringLiteral("ombrix://record") }), 0) << "and answers later launches";
    // TearDown looks after first only, so this instance is ended here.
    next.terminate();
    EXPECT_TRUE(next.waitForFinished(15000));
}
