#include "agent/ToolChannel.h"
#include "app/KovaAppDelegate.h"
#include "app/SingleInstance.h"
#include "app/ui/KovaApp.h"
#include "app/ui/UpdateInstallFlow.h"
#include "capture/ScreenCapturePermission.h"
#include "foundation/Logging.h"
#include "foundation/MemoryAllocator.h"
#include "foundation/QuitOnSignals.h"
#include "foundation/ThreadPriority.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    using namespace ombrix;
    configureMemoryAllocator();
    // A relaunched instance starts only once the one that launched it has gone, so it
    // never hands itself to the quitting instance over the single-instance socket.
    capture::waitForRelaunchingParent();
    logging::install("ombrix");
    QApplication::setApplicationName(QStringLiteral("Ombrix"));
    QApplication::setOrganizationName(QStringLiteral("Ombrix"));
    QApplication::setApplicationVersion(QStringLiteral(OMBRIX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("ombrix"));
    // The launcher's startup-notification id; the platform takes it out of the
    // environment when the application object connects to the display.
    const QByteArray startupId = qgetenv("DESKTOP_STARTUP_ID");
    QApplication qtApp(argc, argv);
    // Background renders run niced on threads of their own; the shared pool's threads
    // are started here, at the application's priority, so that none inherits theirs.
    startSharedPoolThreads();
    // SIGTERM, SIGINT and SIGHUP quit through the application's quit path, which ends a
    // running capture first; they are read on the event loop, where the application exists.
    app::KovaApp *running = nullptr;
    quitOnTerminationSignals([&running] {
        if (running)
            running->requestQuit();
        else
            QCoreApplication::quit();
    });

    // One instance per user and build channel, decided before anything else runs: a
    // later launch makes no store (its library start-up would move the folder of a
    // take that the running instance records into "Recovered").
    app::InstanceMessage message;
    message.urls = app::KovaAppDelegate::urlsFromArguments(QApplication::arguments().mid(1));
    message.startupId = startupId;
    // The primary writes its tool token before it listens, so a tool that reaches the socket
    // reads this instance's token, never one that a killed instance left behind.
    std::unique_ptr<agent::ToolChannelToken> toolToken;
    app::InstanceClaim claim = app::claimInstance(app::instanceSocketPath(), message, 5000, [&toolToken] {
        QString error;
        toolToken = agent::ToolChannelToken::create(agent::toolTokenPath(), &error);
        if (!toolToken)
            std::fprintf(stderr, "ombrix: the command-line tool's token could not be written: %s\n", qPrintable(error));
    });
    switch (claim.outcome) {
    case app::InstanceClaim::Outcome::handedOff:
        return 0;
    case app::InstanceClaim::Outcome::failed:
        std::fprintf(stderr, "ombrix: %s\n", qPrintable(claim.error));
        return 1;
    case app::InstanceClaim::Outcome::primary:
        break;
    }

    app::KovaApp kova(std::move(claim.server), message.urls);
    kova.delegate().setToolToken(std::move(toolToken));
    running = &kova;
    kova.start();
    // Started by a failed update's installer: its alert, with the log.
    app::showUpdateFailureFromArguments(QApplication::arguments());
    return qtApp.exec();
}
