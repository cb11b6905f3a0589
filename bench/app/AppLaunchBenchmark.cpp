// Launch timings of the application on a real X display (run under
// scripts/test-session; skips without DISPLAY), each next to a reference launched the
// same way in the same run:
//   - a first launch to its main window's first frame, against a plain Qt window;
//   - a later launch handing a URL to the running instance and exiting, against a
//     plain Qt program that only starts and ends.
// Each launch gets a fresh temporary home so the library starts empty every time.
#include "../common/BenchMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

QProcessEnvironment environmentIn(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

// Starts `program` and returns the seconds until its standard error shows `marker`;
// the program is then ended. Negative when the marker never came.
double secondsToMarker(
    QProcess &process, const QString &program, const QStringList &arguments, const QByteArray &marker)
{
    QByteArray seen;
    QElapsedTimer timer;
    process.setReadChannel(QProcess::StandardError);
    timer.start();
    process.start(program, arguments);
    while (!seen.contains(marker)) {
        if (!process.waitForReadyRead(10000))
            return -1;
        seen += process.readAllStandardError();
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished();
}

bool haveDisplay(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X display (run under scripts/test-session)");
        return false;
    }
    return true;
}

void BM_FirstLaunchToFirstFrame(benchmark::State &state)
{
    if (!haveDisplay(state))
        return;
    double ours = 0, reference = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir home;
        QProcess app, plain;
        app.setProcessEnvironment(environmentIn(home.path()));
        plain.setProcessEnvironment(environmentIn(home.path()));
        state.ResumeTiming();
        const double a = secondsToMarker(app, QStringLiteral(OMBRIX_APP_BINARY), {}, "first frame");
        state.PauseTiming();
        stop(app);
        const double r = secondsToMarker(plain, QStringLiteral(OMBRIX_REFERENCE_BINARY), {}, "first frame");
        stop(plain);
        state.ResumeTiming();
        if (a < 0 || r < 0) {
            state.SkipWithError("a launch showed no first frame");
            return;
        }
        ours += a;
        reference += r;
    }
    state.counters["ours_ms"] = ours / double(state.iterations()) * 1000;
    state.counters["plain_qt_ms"] = reference / double(state.iterations()) * 1000;
    state.counters["ratio"] = ours / reference;
}

void BM_LaterLaunchHandOff(benchmark::State &state)
{
    if (!haveDisplay(state))
        return;
    QTemporaryDir home;
    QProcess first;
    first.setProcessEnvironment(environmentIn(home.path()));
    if (secondsToMarker(first, QStringLiteral(OMBRIX_APP_BINARY), {}, "first frame") < 0) {
        state.SkipWithError("the first instance did not start");
        return;
    }
    double ours = 0, reference = 0;
    int n = 0;
    for (auto _ : state) {
        QProcess later;
        later.setProcessEnvironment(environmentIn(home.path()));
        QElapsedTimer timer;
        timer.start();
        later.start(QStringLiteral(OMBRIX_APP_BINARY), { QStringLiteral("ombrix://bench?n=%1").arg(n++) });
        later.waitForFinished(10000);
        ours += double(timer.nsecsElapsed()) / 1e9;
        state.PauseTiming();
        QProcess plain;
        plain.setProcessEnvironment(environmentIn(home.path()));
        timer.restart();
        plain.start(QStringLiteral(OMBRIX_REFERENCE_BINARY), { QStringLiteral("--exit") });
        plain.waitForFinished(10000);
        reference += double(timer.nsecsElapsed()) / 1e9;
        state.ResumeTiming();
        if (later.exitCode() != 0) {
            state.SkipWithError("the later launch did not hand over");
            break;
        }
    }
    stop(first);
    state.counters["ours_ms"] = ours / double(state.iterations()) * 1000;
    state.counters["plain_qt_ms"] = reference / double(state.iterations()) * 1000;
    state.counters["ratio"] = ours / reference;
}

BENCHMARK(BM_FirstLaunchToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LaterLaunchHandOff)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char **argv)
{
    return ombrix::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
