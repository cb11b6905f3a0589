/*
 * Turns termination signals into a call on the event loop: the signal handler writes one byte into
 * a socket pair, and a notifier on the other end runs the callback or quits.
 */
#include "foundation/QuitOnSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix {

namespace {

int g_pipe[2] = { -1, -1 };

// write is async-signal-safe; Qt calls are not, so they wait for the notifier.
void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_pipe[0], &byte, 1);
}

} // namespace

void quitOnTerminationSignals(std::function<void()> onSignal)
{
    // A second call ends here and keeps the first callback.
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(
        notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [handler = std::move(onSignal)] {
            // Takes the byte out, or the notifier would keep firing.
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(g_pipe[1], &byte, 1);
            if (handler)
                handler();
            else
                QCoreApplication::quit();
        });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        sigaction(sig, &action, nullptr);
}

} // namespace ombrix
