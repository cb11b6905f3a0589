// A 1 GiB export shared through the app's hosted share client (the direct upload: start,
// the video by the resumable upload in 6 MiB chunks, completion) to a real ombrix-server
// on loopback, against a plain copy of the same file on the same disk (read and written
// in 1 MiB pieces), timed in the same run, with the service's peak RSS.
// Each row runs pairs of (copy, share) and reports "share_over_copy", the median pair's
// copy time over the share's (1 is as fast as the copy, above 1 faster), the pairs'
// lowest and highest, and the service's peak resident size ("service_peak_rss_mb").
// "client_cpu_s_per_GiB" is this process's processor time while it shares (the app's
// side: the upload thread and the calling one), "service_cpu_s_per_GiB" the service's
// over the same spans, each per GiB uploaded.
// The service keeps a catalogue of its objects, so it puts an object in place without
// waiting for the disk, as a plain copy does; "share_over_synced_copy" is the median
// against a copy that ends with a flush (fdatasync), to tell the disk's part apart.
// The file is a pattern of words, not a video: the poster a real export's share makes
// before its start call (a decode to its poster time) is not in the share's time.
// Each side of a pair starts with nothing dirty in the page cache (a sync before it, not
// timed), so that neither pays for writing back what the one before it left, and the
// pairs alternate which side goes first. "copy_s_per_GiB" and "share_s_per_GiB" are the
// medians of each side alone, "copy_max_over_min" how far the copy's own times spread.
// On a machine whose copies swing from one pair to the next (a virtual machine whose host
// is busy, say), "best_share_over_best_copy" compares each side's fastest run, the one the
// least disturbed: "copy_best_s_per_GiB" against "share_best_s_per_GiB".
// Run: `build/bench/bench_share_service`, and pinned: `taskset -c 0,1 build/bench/bench_share_service`.
// OMBRIX_BENCH_SERVER names another ombrix-server program to run (an earlier build, to
// compare against in the same period).
#include "../common/BenchMain.h"
#include "account/SupabaseAuthClient.h"
#include "api/RemoteAPIClient.h"
#include "foundation/Async.h"
#include "share/transport/HostedShareUpload.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <time.h>
#include <unistd.h>

using namespace ombrix;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QCoro::Task<std::optional<QString>> tokenOf(QString token)
{
    co_return token;
}

double copySeconds(const QString &from, const QString &to, bool flushed = false)
{
    QElapsedTimer timer;
    timer.start();
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QByteArray piece(kMiB, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(piece.data(), piece.size());
        if (n <= 0)
            break;
        out.write(piece.constData(), n);
    }
    if (flushed) {
        out.flush();
        ::fdatasync(out.handle());
    }
    out.close();
    const double seconds = timer.nsecsElapsed() / 1e9;
    QFile::remove(to);
    return seconds;
}

// The processor time `pid` has used so far, in seconds.
double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // After the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

double processCpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

qint64 peakKib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpression line(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
    const auto match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

void BM_ShareToTheService(benchmark::State &state)
{
    const qint64 size = state.range(0) * kMiB;
    QTemporaryDir folder;
    const QString video = folder.filePath(QStringLiteral("Ombrix-share.mp4"));
    {
        QFile out(video);
        out.open(QIODevice::WriteOnly);
        QByteArray piece(kMiB, Qt::Uninitialized);
        for (qint64 written = 0; written < size; written += piece.size()) {
            auto *words = reinterpret_cast<quint32 *>(piece.data());
            for (qsizetype i = 0; i < piece.size() / 4; ++i)
                words[i] = quint32((written / 4 + i) * 2654435761u);
            out.write(piece);
        }
    }
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString program = qEnvironmentVariableIsEmpty("OMBRIX_BENCH_SERVER")
        ? QStringLiteral(OMBRIX_SERVER_PROGRAM)
        : qEnvironmentVariable("OMBRIX_BENCH_SERVER");
    server.start(program,
        { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
            folder.filePath(QStringLiteral("service")) });
    QString base;
    while (base.isEmpty() && server.waitForReadyRead(30000)) {
        const QString line = QString::fromUtf8(server.readLine()).trimmed();
        if (line.startsWith(QLatin1String("listening on ")))
            base = line.mid(13);
    }
    if (base.isEmpty()) {
        state.SkipWithError("ombrix-server did not start");
        return;
    }
    QNetworkAccessManager network;
    const account::SupabaseAuthClient auth(
        { base, QStringLiteral("ombrix-local-anon-key"), base + QStringLiteral("/auth/confirmed") }, &network);
    const auto signedUp
        = ombrix::waitFor(auth.signUp(QStringLiteral("bench@example.com"), QStringLiteral("horse-battery-1")));
    const QString token = std::get<account::SupabaseAuthSession>(signedUp).accessToken;
    api::RemoteAPIClient client(QUrl(base), &network, [token](bool) { return tokenOf(token); });

    std::vector<double> ratios;
    std::vector<double> syncedRatios;
    std::vector<double> copies;
    std::vector<double> shares;
    double shareTotal = 0;
    double clientCpu = 0;
    double serviceCpu = 0;
    const auto copyBoth = [&] {
        ::sync();
        const double copy = copySeconds(video, folder.filePath(QStringLiteral("copy.mp4")));
        ::sync();
        const double syncedCopy = copySeconds(video, folder.filePath(QStringLiteral("copy.mp4")), true);
        return std::pair { copy, syncedCopy };
    };
    ::sync();
    for (auto _ : state) {
        const bool copyFirst = ratios.size() % 2 == 0;
        std::pair<double, double> copied;
        if (copyFirst)
            copied = copyBoth();
        ::sync();
        share::HostedShareUpload upload;
        upload.title = QStringLiteral("Bench");
        upload.durationSeconds = 600;
        upload.width = 1920;
        upload.height = 1080;
        upload.sourceKind = QStringLiteral("import");
        upload.exportKind = QStringLiteral("web1080");
        upload.permission = QStringLiteral("view");
        upload.videoPath = video;
        const double clientBefore = processCpuSeconds();
        const double serviceBefore = cpuSecondsOf(server.processId());
        QElapsedTimer timer;
        timer.start();
        const share::HostedShareResponse made = ombrix::waitFor(share::uploadHostedShare(client, upload));
        const double shared = timer.nsecsElapsed() / 1e9;
        clientCpu += processCpuSeconds() - clientBefore;
        serviceCpu += cpuSecondsOf(server.processId()) - serviceBefore;
        state.SetIterationTime(shared);
        shareTotal += shared;
        // The next side starts without this share's stored copy.
        api::HttpRequest remove
            = ombrix::waitFor(client.makeRequest(QStringLiteral("/shares/") + made.token, "DELETE"));
        ombrix::waitFor(client.sendStatusOnly(std::move(remove)));
        if (!copyFirst)
            copied = copyBoth();
        ratios.push_back(copied.first / shared);
        syncedRatios.push_back(copied.second / shared);
        copies.push_back(copied.first);
        shares.push_back(shared);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["share_over_copy"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    std::sort(syncedRatios.begin(), syncedRatios.end());
    state.counters["share_over_synced_copy"] = syncedRatios[syncedRatios.size() / 2];
    state.counters["share_MiB_per_s"] = double(size) / kMiB * double(ratios.size()) / shareTotal;
    const double gib = double(size) / double(1024 * kMiB);
    std::sort(copies.begin(), copies.end());
    std::sort(shares.begin(), shares.end());
    state.counters["copy_s_per_GiB"] = copies[copies.size() / 2] / gib;
    state.counters["share_s_per_GiB"] = shares[shares.size() / 2] / gib;
    state.counters["copy_max_over_min"] = copies.back() / copies.front();
    state.counters["copy_best_s_per_GiB"] = copies.front() / gib;
    state.counters["share_best_s_per_GiB"] = shares.front() / gib;
    state.counters["best_share_over_best_copy"] = copies.front() / shares.front();
    const double gibs = gib * double(ratios.size());
    state.counters["client_cpu_s_per_GiB"] = clientCpu / gibs;
    state.counters["service_cpu_s_per_GiB"] = serviceCpu / gibs;
    state.counters["service_peak_rss_mb"] = double(peakKib(server.processId())) / 1024.0;
    server.terminate();
    server.waitForFinished(30000);
}
BENCHMARK(BM_ShareToTheService)->Arg(1024)->Iterations(9)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
