// Launch timings of the application on a real X display (run under
// scripts/test-session; skips without DISPLAY), each next to a reference launched the
// same way in the same run:
//   - a first launch to its main window's first frame, against a plain Qt window;
//   - the same with a library of 2,000 takes already on disk, without and with a
//     screen movie in each (target: 300 ms on two cores), against the same plain
//     window; with when the library's list arrived after it (listed_ms, from the
//     launch) and what showing it cost the GUI thread (list_shown_gui_ms);
//   - a later launch handing a URL to the running instance and exiting, against a
//     plain Qt program that only starts and ends.
// Each launch gets a fresh temporary home so the library starts empty every time.
#include "../common/BenchMain.h"
#include "MediaFixtures.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdlib>
#include <functional>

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
// the program is then ended. Negative when the marker never came. `seen` gets what
// the program wrote so far and `timer` keeps running from the start.
double secondsToMarker(QProcess &process, const QString &program, const QStringList &arguments,
    const QByteArray &marker, QByteArray *seenOut = nullptr, QElapsedTimer *timerOut = nullptr)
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
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (seenOut)
        *seenOut = seen;
    if (timerOut)
        *timerOut = timer;
    return seconds;
}

// Goes on reading the running program's standard error until a whole line holding
// `marker` came; the seconds on `timer` then, and that line. Negative seconds when it
// never came.
std::pair<double, QByteArray> secondsToLine(
    QProcess &process, QByteArray seen, const QElapsedTimer &timer, const QByteArray &marker)
{
    for (;;) {
        const qsizetype at = seen.indexOf(marker);
        if (at >= 0) {
            const qsizetype end = seen.indexOf('\n', at);
            if (end >= 0)
                return { double(timer.nsecsElapsed()) / 1e9, seen.mid(at, end - at) };
        }
        if (!process.waitForReadyRead(20000))
            return { -1, {} };
        seen += process.readAllStandardError();
    }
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

// First launches into a fresh home that `prepare` fills (false: skip with an error),
// each to its first frame, then the plain window into the same home.
void timeFirstLaunches(
    benchmark::State &state, const std::function<bool(const QString &home)> &prepare, bool waitForList = false)
{
    if (!haveDisplay(state))
        return;
    double ours = 0, reference = 0, listed = 0, shownMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir home;
        if (prepare && !prepare(home.path())) {
            state.SkipWithError("could not prepare the home");
            return;
        }
        QProcess app, plain;
        app.setProcessEnvironment(environmentIn(home.path()));
        plain.setProcessEnvironment(environmentIn(home.path()));
        state.ResumeTiming();
        QByteArray seen;
        QElapsedTimer sinceStart;
        const double a = secondsToMarker(app, QStringLiteral(OMBRIX_APP_BINARY), {}, "first frame", &seen, &sinceStart);
        state.PauseTiming();
        if (waitForList && a >= 0) {
            // The library's list arrives after the first frame: when, and what showing it
            // cost the GUI thread ("listed N takes: read in R ms, shown in S ms").
            const auto [seconds, line] = secondsToLine(app, seen, sinceStart, "listed ");
            if (seconds < 0) {
                state.SkipWithError("the library never listed its takes");
                return;
            }
            listed += seconds;
            const qsizetype shown = line.indexOf("shown in ");
            shownMs += shown >= 0 ? line.mid(shown + 9).split(' ').value(0).toDouble() : 0;
        }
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
    if (waitForList) {
        state.counters["listed_ms"] = listed / double(state.iterations()) * 1000;
        state.counters["list_shown_gui_ms"] = shownMs / double(state.iterations());
    }
}

void BM_FirstLaunchToFirstFrame(benchmark::State &state)
{
    timeFirstLaunches(state, {});
}

// A library of `count` takes under `home`, as the application lays it out: one folder
// per take with its "meta.json" and, when `movie` is given, a link to it as the take's
// screen file.
bool writeLibrary(const QString &home, int count, const QString &movie = {})
{
    const QDir root(home + QStringLiteral("/.local/share/Ombrix/Recordings"));
    if (!root.mkpath(QStringLiteral(".")))
        return false;
    const QDateTime start(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        if (!root.mkdir(id))
            return false;
        QFile meta(root.filePath(id + QStringLiteral("/meta.json")));
        if (!meta.open(QIODevice::WriteOnly))
            return false;
        meta.write(QStringLiteral(R"({"id":"%1","createdAt":"%2","displayWidth":1920,"displayHeight":1080,"fps":60,)"
                                  R"("durationMs":%3,"hasSystemAudio":true,"hasWebcam":false,"hasCursor":true,)"
                                  R"("hasMicrophone":false,"sourceKind":"window","sourceTitle":"Walkthrough %4"})")
                       .arg(id, start.addSecs(-qint64(i) * 3600).toString(Qt::ISODate))
                       .arg(30000 + i)
                       .arg(i)
                       .toUtf8());
        if (!movie.isEmpty() && !QFile::link(movie, root.filePath(id + QStringLiteral("/screen.mp4"))))
            return false;
    }
    return true;
}

void BM_FirstLaunchToFirstFrameWithLibrary(benchmark::State &state)
{
    const int takes = int(state.range(0));
    const bool movies = state.range(1) != 0;
    timeFirstLaunches(
        state,
        [takes, movies](const QString &home) {
            QString movie;
            if (movies) {
                // Every take's screen file is the same small generated movie.
                movie = home + QStringLiteral("/screen.mp4");
                ombrix::test::MovieSpec spec;
                spec.frames = 30;
                ombrix::test::writeCounterMovie(movie, spec);
            }
            return writeLibrary(home, takes, movie);
        },
        true);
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
// Arguments: the takes, and whether each has a screen movie.
BENCHMARK(BM_FirstLaunchToFirstFrameWithLibrary)
    ->Args({ 2'000, 0 })
    ->Args({ 2'000, 1 })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_LaterLaunchHandOff)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char **argv)
{
    // The generated movies draw their counters with fonts; the bench shows no window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
