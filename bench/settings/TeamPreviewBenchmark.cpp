// The team library's video previews, read from an HTTP server on 127.0.0.1 that serves
// a 1080p30 H.264 MP4 (3 s, a keyframe every 2 s, index at the front) with byte ranges:
//   single:  one preview (the frame at 0.4 s, fitted within 640 x 360) through the
//            media network rules, against `ffmpeg -ss 0.4 -i <url> -frames:v 1
//            -vf scale=640:-2 -f null -` on the same address timed in the same run
//            (the whole process, and its own -benchmark real time);
//            "ours_over_ffmpeg" = ours / ffmpeg's process (below 1: faster);
//   twelve:  a page of 12 cards: 12 previews of 12 addresses started at once on the
//            previews' two-thread pool, until the last picture is there.
// Run: `build/bench/bench_settings_previews`, and pinned:
// `flock /work/.bench.lock taskset -c 0,1 build/bench/bench_settings_previews`.
#include "../common/BenchMain.h"
#include "../common/BenchSupport.h"
#include "settings/workspace/TeamVideoPreview.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ombrix;

namespace {

// A minimal HTTP/1.1 file server: GET of any path answers the one file, honouring
// "Range: bytes=a-b"; one thread per connection, closed after each reply.
class FileServer {
public:
    // Starts listening before it returns, so url() can be used at once. The accept thread comes
    // last because it reads m_listener as soon as it runs.
    explicit FileServer(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // The zeroed address leaves the port at 0, which asks the system for a free one;
        // getsockname below reads back which port that was.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 64);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { acceptLoop(); });
    }
    ~FileServer()
    {
        // The flag is set before the shutdown: the shutdown makes a blocked accept fail, and the
        // loop then tests the flag and ends. In the other order the loop could go round once more,
        // and the join depends on it ending.
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }

private:
    void acceptLoop()
    {
        while (!m_stopping) {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            std::thread([this, connection] { serve(connection); }).detach();
        }
    }
    // Answers request after request on one connection until the peer closes it or a send fails.
    // The path is not looked at, so different addresses give the same bytes.
    void serve(int connection) const
    {
        for (;;) {
            std::string request;
            char buffer[4096];
            // A recv may return only part of the headers, so pieces are gathered until the blank
            // line that ends them. A GET has no body to read after it.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(connection);
                    return;
                }
                request.append(buffer, size_t(n));
            }
            qint64 start = 0;
            // Both ends are inclusive, as in the Range header; without a range they span the whole
            // file.
            qint64 end = m_bytes.size() - 1;
            bool ranged = false;
            const size_t range = request.find("Range: bytes=");
            if (range != std::string::npos) {
                ranged = true;
                // 13 is the length of "Range: bytes=", and stoll stops at the dash.
                // "bytes=100-199" gives start 100 and end 199, so a Content-Length of 100.
                start = std::stoll(request.substr(range + 13));
                const size_t dash = request.find('-', range + 13);
                // An open range such as "bytes=100-" has no digit after the dash and keeps the
                // file's last byte as its end. An end beyond the file is cut to that byte too.
                if (dash != std::string::npos && std::isdigit(static_cast<unsigned char>(request[dash + 1])))
                    end = std::min<qint64>(end, std::stoll(request.substr(dash + 1)));
            }
            std::string head = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
            head += "Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\nContent-Length: "
                + std::to_string(end - start + 1) + "\r\n";
            if (ranged) {
                head += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/"
                    + std::to_string(m_bytes.size()) + "\r\n";
            }
            head += "\r\n";
            if (!sendAll(connection, head.data(), head.size())
                || !sendAll(connection, m_bytes.constData() + start, size_t(end - start + 1))) {
                ::close(connection);
                return;
            }
        }
    }
    // A send may take only part of the data, so it repeats from where the last one stopped.
    // MSG_NOSIGNAL turns a peer that has hung up into a failed send, where SIGPIPE would by
    // default end the whole benchmark.
    static bool sendAll(int connection, const char *data, size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(connection, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    // Not changed after the constructor, so the connection threads read it without a lock.
    QByteArray m_bytes;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};

struct Fixture {
    QTemporaryDir dir;
    QString movie;
    std::unique_ptr<FileServer> server;

    Fixture()
    {
        movie = dir.filePath(QStringLiteral("walkthrough.mp4"));
        QProcess ffmpeg;
        // Three seconds at 30 fps are 90 frames, and the one at 0.4 s is frame 12 counted from 0.
        // "-g 60" allows at most 60 frames between keyframes, and "+faststart" moves the index
        // ahead of the video data.
        ffmpeg.start(bench::ffmpegProgram(),
            { QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=1920x1080:rate=30"),
                QStringLiteral("-t"), QStringLiteral("3"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-g"), QStringLiteral("60"),
                QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-movflags"),
                QStringLiteral("+faststart"), movie });
        ffmpeg.waitForFinished(120000);
        QFile file(movie);
        file.open(QIODevice::ReadOnly);
        // The movie is served from memory, so disk reads do not enter the timings.
        server = std::make_unique<FileServer>(file.readAll());
    }
};

Fixture &fixture()
{
    // Built at the first call and shared by both benchmarks, so the movie is encoded once. Each
    // calls this ahead of its loop, which keeps the encode out of the timings.
    static Fixture f;
    return f;
}

// The reference: the ffmpeg program's whole run (start-up included) and its own time.
struct Reference {
    // Wall-clock seconds around the whole call.
    double process = 0;
    // The time ffmpeg reports for itself, or 0 when none could be had.
    double own = 0;
};
Reference referenceSeconds(const QString &url)
{
    QElapsedTimer timer;
    timer.start();
    const std::optional<bench::FfmpegTimes> times = bench::ffmpegTimes({ QStringLiteral("-ss"), QStringLiteral("0.4"),
        QStringLiteral("-i"), url, QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
        QStringLiteral("scale=640:-2"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
    return { timer.nsecsElapsed() / 1e9, times ? times->real : 0 };
}

void single(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString url = f.server->url(QStringLiteral("/single.mp4"));
    // An untimed trial: it stops the row early if no picture can be had, and the first timed run
    // is then not the first decode.
    if (settings::workspace::decodeTeamVideoPreview(url).isNull()) {
        state.SkipWithError("no preview");
        return;
    }
    double ours = 0;
    double reference = 0;
    double referenceOwn = 0;
    int runs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QImage image = settings::workspace::decodeTeamVideoPreview(url);
        ours += timer.nsecsElapsed() / 1e9;
        benchmark::DoNotOptimize(image.constBits());
        // ffmpeg runs within the same iteration, so both sides meet similar machine conditions,
        // but with the benchmark's clock paused.
        state.PauseTiming();
        const Reference r = referenceSeconds(url);
        reference += r.process;
        referenceOwn += r.own;
        ++runs;
        state.ResumeTiming();
    }
    state.counters["ours_s"] = ours / runs;
    state.counters["ffmpeg_process_s"] = reference / runs;
    state.counters["ffmpeg_own_s"] = referenceOwn / runs;
    // A ratio of the totals, equal to the ratio of the means: 0.5 s against 2 s gives 0.25.
    state.counters["ours_over_ffmpeg"] = ours / reference;
}

void twelve(benchmark::State &state)
{
    Fixture &f = fixture();
    int round = 0;
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::vector<QFuture<QImage>> previews;
        for (int i = 0; i < 12; ++i) {
            // The round is part of the address, so no address repeats between rounds and nothing
            // kept per address could speed up a later one.
            previews.push_back(settings::workspace::startTeamVideoPreview(
                f.server->url(QStringLiteral("/r%1/card%2.mp4").arg(round).arg(i)), {}));
        }
        int pictures = 0;
        // result() blocks until its preview is done, so after this loop all twelve have ended and
        // the time read below covers the slowest.
        for (QFuture<QImage> &preview : previews)
            pictures += preview.result().isNull() ? 0 : 1;
        worst = std::max(worst, timer.nsecsElapsed() / 1e9);
        ++round;
        if (pictures != 12)
            state.SkipWithError("a preview failed");
    }
    state.counters["worst_page_s"] = worst;
}

// Real time is used because much of the work happens on other threads, which the calling thread's
// processor time would miss.
BENCHMARK(single)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(twelve)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return bench::runBenchmarks<QCoreApplication>(argc, argv);
}
