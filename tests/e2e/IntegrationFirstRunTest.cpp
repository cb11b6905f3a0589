// The first start of the real application in a fresh home with nothing running: it
// starts its own service and shows the sign-in screen; a second launch and a restart
// find that service; a port held by another program is named on the sign-in screen.
// The service runs on a port of the test's own (the build's is fixed, and shared by the
// whole machine), with its data in the fresh home.
#include "BundleFiles.h"
#include "DesktopDriver.h"
#include "LocalServiceProcesses.h"
#include "TempHome.h"

#include "api/HttpTransfer.h"
#include "foundation/Async.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <cstdio>

using namespace ombrix;
using namespace ombrix::test;

namespace {

class IntegrationFirstRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
            qputenv("OMBRIX_SCREENSHOT_DIR", QDir::currentPath().toUtf8() + "/first-run");
        port = unusedLoopbackPort();
        ASSERT_NE(port, 0);
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
        plist = home.path() + QStringLiteral("/Info.plist");
        QString error;
        ASSERT_TRUE(writeBundle(plist,
            { { QStringLiteral("OmbrixAPIBaseURL"), origin }, { QStringLiteral("OmbrixHollowpineSupabaseURL"), origin },
                { QStringLiteral("OmbrixShareHost"), origin },
                { QStringLiteral("OmbrixAuthEmailConfirmationURL"), origin + QStringLiteral("/auth/confirmed") },
                { QStringLiteral("OmbrixKeychainService"),
                    QStringLiteral("app.ombrix.first-run.") + QUuid::createUuid().toString(QUuid::WithoutBraces) } },
            &error))
            << error.toStdString();
    }
    void TearDown() override
    {
        for (QProcess *process : { &app, &second })
            stop(*process);
    }

    QString serviceData() const { return home.dataHome() + QStringLiteral("/Ombrix/Service"); }
    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 15000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void start(QProcess &process)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("OMBRIX_INFO_PLIST"), plist);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(OMBRIX_APP_BINARY), {});
    }
    // Starts the application and returns the milliseconds until its service answered
    // and until the sign-in screen showed (0 when it did not within the deadline).
    std::pair<qint64, qint64> launch()
    {
        log.clear();
        QObject::disconnect(&app, nullptr, nullptr, nullptr);
        QObject::connect(&app, &QProcess::readyRead, &app, [this] { log += app.readAll(); });
        QElapsedTimer since;
        since.start();
        start(app);
        if (!app.waitForStarted())
            return { 0, 0 };
        qint64 answered = 0;
        qint64 signIn = 0;
        ui = std::make_unique<AccessibleProgram>(app.processId(), QStringLiteral(OMBRIX_ACCESSIBLE_TREE));
        // The sign-in screen is read over the bus in a loop of its own (started again
        // while the application is not on the bus yet); the service in this one.
        QProcess watcher;
        QByteArray watched;
        const auto watch = [&] {
            watched.clear();
            watcher.start(QStringLiteral("/usr/bin/python3"),
                { QStringLiteral(OMBRIX_ACCESSIBLE_TREE), QStringLiteral("--pid"), QString::number(app.processId()),
                    QStringLiteral("--watch"), QStringLiteral("Welcome back"), QStringLiteral("--until"),
                    QStringLiteral("Welcome back") });
        };
        watch();
        waitUntil(
            [&] {
                if (!answered && serviceAnswers())
                    answered = since.elapsed();
                if (!signIn && watcher.state() == QProcess::NotRunning) {
                    watched += watcher.readAllStandardOutput();
                    if (watched.contains("\"until\""))
                        signIn = since.elapsed();
                    else if (app.state() == QProcess::Running)
                        watch();
                }
                return (answered && signIn) || app.state() == QProcess::NotRunning;
            },
            90000);
        if (watcher.state() != QProcess::NotRunning) {
            watcher.kill();
            watcher.waitForFinished(2000);
        }
        if (signIn && !ui->waitFor(QStringLiteral("*"), QStringLiteral("Welcome back"), 1000))
            signIn = 0;
        return { answered, signIn };
    }
    bool serviceAnswers()
    {
        api::HttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port));
        request.transferTimeout = std::chrono::seconds(5);
        try {
            return ombrix::waitFor(api::sendHttp(network, request)).isSuccess();
        } catch (...) {
            return false;
        }
    }

    TempHome home;
    LocalServiceGuard services { serviceData() };
    quint16 port = 0;
    QString plist;
    QProcess app;
    QProcess second;
    QByteArray log;
    std::unique_ptr<AccessibleProgram> ui;
    QNetworkAccessManager network;
};

} // namespace

TEST_F(IntegrationFirstRun, TheFirstStartBringsItsServiceUpAndASecondStartAndARestartFindIt)
{
    ASSERT_TRUE(localServiceProcesses(serviceData()).isEmpty());
    ASSERT_FALSE(serviceAnswers()) << "nothing runs on port " << port;
    const auto [answered, signIn] = launch();
    std::printf("[ figure ] first start in a fresh home: the service answered %lld ms and the sign-in screen "
                "showed %lld ms after the launch\n",
        static_cast<long long>(answered), static_cast<long long>(signIn));
    ASSERT_GT(answered, 0) << log.toStdString();
    ASSERT_GT(signIn, 0) << "the sign-in screen shows; the application printed:\n" << log.toStdString();
    saveScreen(QStringLiteral("first-run-01-sign-in"));
    const QList<qint64> service = localServiceProcesses(serviceData());
    ASSERT_EQ(service.size(), 1);
    EXPECT_TRUE(log.contains("[Ombrix.Service] started")) << log.toStdString();
    EXPECT_TRUE(ui->find(QStringLiteral("*"), QStringLiteral("Port .*")).isEmpty()) << "no error on the screen";

    // A second launch hands itself to the running application and starts nothing.
    start(second);
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_EQ(localServiceProcesses(serviceData()), service);

    // The application quits; its service stays (share links keep working), and the next
    // start finds it instead of starting one.
    stop(app);
    EXPECT_TRUE(serviceAnswers()) << "the service outlives the application";
    const auto [answeredAgain, signInAgain] = launch();
    ASSERT_GT(signInAgain, 0) << log.toStdString();
    std::printf("[ figure ] restart: the sign-in screen showed %lld ms after the launch\n",
        static_cast<long long>(signInAgain));
    EXPECT_GT(answeredAgain, 0);
    EXPECT_FALSE(log.contains("[Ombrix.Service] started")) << log.toStdString();
    EXPECT_EQ(localServiceProcesses(serviceData()), service);
}

TEST_F(IntegrationFirstRun, APortHeldByAnotherProgramIsNamedOnTheSignInScreen)
{
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, port));
    QObject::connect(&other, &QTcpServer::newConnection, &other, [&other] {
        while (QTcpSocket *socket = other.nextPendingConnection())
            socket->close();
    });
    start(app);
    ASSERT_TRUE(app.waitForStarted());
    ui = std::make_unique<AccessibleProgram>(app.processId(), QStringLiteral(OMBRIX_ACCESSIBLE_TREE));
    const std::optional<AccessibleNode> said = ui->waitFor(QStringLiteral("*"),
        QStringLiteral("Port %1 on this computer is in use by another program.*").arg(port), 90000);
    saveScreen(QStringLiteral("first-run-02-port-taken"));
    ASSERT_TRUE(said) << "the sign-in screen names the port";
    EXPECT_TRUE(said->name.contains(QStringLiteral("ombrixLocalServicePort=%1").arg(port + 1)))
        << said->name.toStdString();
    EXPECT_TRUE(ui->waitFor(QStringLiteral("*"), QStringLiteral("Welcome back")).has_value());
    EXPECT_TRUE(localServiceProcesses(serviceData()).isEmpty());
}
