// Share uploads of one large file to a peer in another process that reads and
// discards every byte, against a plain QTcpSocket write of the same file as one HTTP
// POST to the same peer, timed in the same run:
//   raw_post:        the HTTP helper's POST of the file streamed from disk;
//   multipart_put:   a multipart form described, then one PUT of it sent straight from
//                    the file (the description's time is also reported);
//   resumable:       the resumable storage upload in 6 MiB chunks;
//   byo_upload:      the bring-your-own backend client's upload of the file;
//   hosted_direct:   a hosted share by the direct upload (the poster, start, the video
//                    and the poster to their signed targets, the video by the resumable
//                    upload, completion); "poster_s" is the poster's own time;
//   hosted_multipart: a hosted share by the multipart form sent from the file (one POST).
// The file is a real 1080p movie padded to its size, so the poster is made as for an
// export.
// Each row runs fifteen pairs of (plain write, ours) and reports "ours_over_plain", the
// median pair's plain time over ours (1 is as fast, above 1 faster), with the lowest
// and highest pair ("ratio_min", "ratio_max"), and the largest peak RSS rise over the
// resident size before an upload. Then three more runs of ours with a 1 ms timer on
// the thread that starts the upload (the GUI thread) give the timer's largest p99 and
// worst lateness, and their median time ("ours_with_timer_s").
// Run: `build/bench/bench_share`, and pinned: `taskset -c 0,1 build/bench/bench_share`.
// `--benchmark_filter=/1024` keeps the 1 GiB runs.
#include "../common/BenchMain.h"
#include "api/HttpTransfer.h"
#include "api/RemoteAPIClient.h"
#include "foundation/Async.h"
#include "media/RecordingWriter.h"
#include "share/clients/BYOBackendShareClient.h"
#include "share/transport/HostedDirectUpload.h"
#include "share/transport/HostedShareUpload.h"
#include "share/transport/MultipartFileBody.h"
#include "share/transport/ResumableUpload.h"
#include "share/transport/SharePosterMaker.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ombrix;

namespace {

// ---- the discarding peer (run in its own process with --sink) ----------------------

// Reads HTTP/1.1 requests on one connection, discards their bodies and answers: a
// resumable creation with 201 and a Location, a PATCH with 204 and the new offset, an
// upload of the bring-your-own backend with its address, anything else with 200 and "{}".
// The port the sink listens on (its own process).
int &sinkPort()
{
    static int port = 0;
    return port;
}

// The most read at a time while a request's headers are awaited.
constexpr size_t kHeaderRead = 16 * 1024;

void serveConnection(int fd)
{
    std::vector<char> buffer(1 << 20);
    std::string head;
    static std::atomic<int> uploads { 0 };
    for (;;) {
        // Headers, read in small pieces: what follows them is the body, which is
        // discarded from the big buffer below rather than copied through the header text
        // (that copy cost the peer about a megabyte's copying per request).
        size_t end = std::string::npos;
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer.data(), kHeaderRead, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            head.append(buffer.data(), size_t(n));
        }
        std::string headers = head.substr(0, end);
        std::string rest = head.substr(end + 4);
        std::string lower = headers;
        std::transform(
            lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        const auto value = [&](const char *name) -> long long {
            const std::string key = std::string("\r\n") + name + ":";
            const size_t at = lower.find(key);
            return at == std::string::npos ? -1 : std::atoll(lower.c_str() + at + key.size());
        };
        const std::string method = headers.substr(0, headers.find(' '));
        const std::string path
            = headers.substr(method.size() + 1, headers.find(' ', method.size() + 1) - method.size() - 1);
        long long remaining = std::max(0LL, value("content-length"));
        const long long length = remaining;
        // Body: what came with the headers, then the rest, discarded.
        const long long inHead = std::min<long long>(remaining, (long long)rest.size());
        remaining -= inHead;
        head = rest.substr(size_t(inHead));
        while (remaining > 0) {
            const ssize_t n
                = ::recv(fd, buffer.data(), size_t(std::min<long long>(remaining, (long long)buffer.size())), 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            remaining -= n;
        }
        std::string reply;
        if (method == "POST" && path == "/storage/v1/upload/resumable") {
            reply = "HTTP/1.1 201 Created\r\nTus-Resumable: 1.0.0\r\nLocation: /storage/v1/upload/resumable/"
                + std::to_string(++uploads) + "\r\nContent-Length: 0\r\n\r\n";
        } else if (method == "PATCH") {
            reply = "HTTP/1.1 204 No Content\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: "
                + std::to_string(value("upload-offset") + length) + "\r\n\r\n";
        } else if (path == "/api/videos/hosted-share/direct-upload") {
            const std::string signedURL = "http://127.0.0.1:" + std::to_string(sinkPort())
                + "/storage/v1/object/upload/sign/kova-exports/u/video.mp4?token=t";
            const std::string body = R"({"upload_id":"u","video":{"name":"video.mp4","path":"u/video.mp4",)"
                                     R"("signed_url":")"
                + signedURL + R"(","token":"t","content_type":"video/mp4"}})";
            reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\n\r\n" + body;
        } else if (path == "/api/videos/hosted-share" || path == "/api/videos/hosted-share/direct-upload/u/complete") {
            const std::string body = R"({"video_id":"v","share_id":"s","token":"t","url":"https://share.example/s/t",)"
                                     R"("video_url":"https://cdn.example/v.mp4","video_path":"v.mp4"})";
            reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\n\r\n" + body;
        } else if (path.rfind("/byo/uploads", 0) == 0) {
            const std::string body = R"({"url":"http://127.0.0.1/stored/video.mp4"})";
            reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\n\r\n" + body;
        } else {
            reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
        }
        if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
            ::close(fd);
            return;
        }
    }
}

int runSink()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0)
        return 1;
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);
    sinkPort() = ntohs(address.sin_port);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::thread(serveConnection, fd).detach();
    }
}

// ---- the uploading side --------------------------------------------------------------

// The peer process, started once per program run.
class Sink {
public:
    Sink()
    {
        m_process.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--sink") });
        m_process.waitForReadyRead(10000);
        m_port = m_process.readLine().trimmed().toInt();
    }
    ~Sink()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)); }

private:
    QProcess m_process;
    int m_port = 0;
};

Sink &sink()
{
    static Sink instance;
    return instance;
}

// A movie as an export writes one: three seconds of 1080p H.264 at 30 fps with its
// index in front.
QByteArray exportLikeMovie(const QString &path)
{
    media::RecordingWriterSettings settings;
    settings.path = path;
    settings.container = media::ContainerFormat::Mp4;
    settings.faststart = true;
    media::RecordingWriterSettings::Video video;
    video.encoder.codec = media::VideoCodec::H264;
    video.encoder.size = QSize(1920, 1080);
    video.encoder.frameRate = media::Rational { 30, 1 };
    video.encoder.preset = QStringLiteral("ultrafast");
    video.encoder.quality = 20;
    settings.video = video;
    settings.sessionStart = media::MediaTime { 0, 1 };
    {
        media::RecordingWriter writer(settings);
        QImage frame(QSize(1920, 1080), QImage::Format_RGB32);
        for (int i = 0; i < 90; ++i) {
            frame.fill(QColor::fromHsv((i * 4) % 360, 120, 90));
            for (int y = 700; y < 900; ++y) {
                auto *line = reinterpret_cast<QRgb *>(frame.scanLine(y));
                for (int x = i * 18; x < i * 18 + 240; ++x)
                    line[x] = qRgb(230, 230, 230);
            }
            writer.pushVideo(frame, media::MediaTime::ofFrame(i, media::Rational { 30, 1 }));
        }
        writer.finish();
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(path);
    return bytes;
}

// One source file per size, on disk (not the runtime folder), kept for the run: a real
// movie (so that a hosted share's poster costs what it costs for an export) padded to
// the size with one "free" box, which readers skip.
QString sourceFile(qint64 megabytes)
{
    static QTemporaryDir dir(QDir::homePath() + QStringLiteral("/.cache/ombrix-bench-share-XXXXXX"));
    static std::map<qint64, QString> files;
    auto found = files.find(megabytes);
    if (found != files.end())
        return found->second;
    static const QByteArray movie = exportLikeMovie(dir.filePath(QStringLiteral("movie.mp4")));
    const QString path = dir.filePath(QStringLiteral("source-%1.mp4").arg(megabytes));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(movie);
    const qint64 padding = megabytes * 1024 * 1024 - movie.size();
    const quint32 boxSize = qToBigEndian(quint32(padding));
    file.write(reinterpret_cast<const char *>(&boxSize), 4);
    file.write("free", 4);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 7 + i / 251) & 0xff);
    for (qint64 left = padding - 8, i = 0; left > 0; left -= block.size(), ++i) {
        block[0] = char(i);
        file.write(block.constData(), std::min<qint64>(left, block.size()));
    }
    file.close();
    files.emplace(megabytes, path);
    return path;
}

double residentMb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

void resetPeakRss()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The lateness of a 1 ms timer on this thread while it lives.
class LatenessProbe {
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_lateness.push_back(double(now - m_last) / 1e6 - 1.0);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double percentile(double p)
    {
        if (m_lateness.empty())
            return 0;
        std::sort(m_lateness.begin(), m_lateness.end());
        return m_lateness[std::min(m_lateness.size() - 1, size_t(p * double(m_lateness.size())))];
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    std::vector<double> m_lateness;
};

// The reference: the file as one HTTP POST written with a plain QTcpSocket, fed 1 MiB
// at a time while less than 4 MiB waits to be written, until the peer's reply arrives.
double plainSocketSeconds(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QTcpSocket socket;
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    const auto feed = [&] {
        while (socket.bytesToWrite() < 4 * 1024 * 1024 && !file.atEnd())
            socket.write(file.read(1 << 20));
    };
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        socket.write(QByteArrayLiteral("POST /plain HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ")
            + QByteArray::number(file.size()) + QByteArrayLiteral("\r\n\r\n"));
        feed();
    });
    QObject::connect(&socket, &QTcpSocket::bytesWritten, feed);
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        if (socket.readAll().contains("\r\n\r\n"))
            loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(sink().port()));
    loop.exec();
    return double(timer.nsecsElapsed()) / 1e9;
}

QNetworkAccessManager &network()
{
    static QNetworkAccessManager manager;
    return manager;
}

void rawPost(const QString &path)
{
    api::HttpRequest request;
    request.method = "POST";
    request.url = sink().url(QStringLiteral("/uploads"));
    request.setHeader("Content-Type", "video/mp4");
    request.body = api::HttpBody::file(path);
    request.transferTimeout = std::chrono::minutes(5);
    const api::HttpResponse response = ombrix::waitFor(api::sendHttp(network(), std::move(request)));
    if (!response.isSuccess())
        throw std::runtime_error("the peer refused the upload");
}

// Describes the form (its time in `buildSeconds`) and PUTs it, sent from the file.
void multipartPut(const QString &path, double &buildSeconds)
{
    QElapsedTimer timer;
    timer.start();
    share::MultipartFileBody::Streamed body = ombrix::waitFor(share::MultipartFileBody::stream(
        { share::MultipartFileBody::Part::file(QStringLiteral("file"), path, QStringLiteral("video/mp4")) }));
    buildSeconds = double(timer.nsecsElapsed()) / 1e9;
    api::HttpRequest request;
    request.method = "PUT";
    request.url = sink().url(QStringLiteral("/storage/v1/object/upload/sign/kova-exports/a/video.mp4"));
    request.setHeader("Content-Type", body.contentTypeHeader);
    request.body = std::move(body.body);
    request.transferTimeout = std::chrono::minutes(5);
    ombrix::waitFor(api::sendHttp(network(), std::move(request)));
}

void resumable(const QString &path)
{
    const QUrl signedURL
        = sink().url(QStringLiteral("/storage/v1/object/upload/sign/kova-exports/a/video.mp4?token=t"));
    const share::HostedSignedUploadTarget target { QStringLiteral("video"), QStringLiteral("a/video.mp4"),
        signedURL.toString(), QStringLiteral("tok"), QStringLiteral("video/mp4") };
    ombrix::waitFor(share::uploadFileResumable(network(), QUrl::fromLocalFile(path), signedURL, target));
}

void byoUpload(const QString &path)
{
    api::BYOBackendConfig config;
    config.baseURL = sink().url(QStringLiteral("/byo")).toString();
    config.bearerToken = QStringLiteral("bench-token"); // loopback: allowed over http
    share::ShareClientOptions options;
    options.network = &network();
    share::BYOBackendShareClient client(config, options);
    ombrix::waitFor(client.upload(path, QStringLiteral("BENCH"), [](double) {}));
}

void hostedShare(const QString &path, bool direct)
{
    api::RemoteAPIClient client(sink().url(QStringLiteral("/api")), &network(),
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("bench-token"); });
    share::HostedShareUpload upload;
    upload.title = QStringLiteral("Bench");
    upload.durationSeconds = 60;
    upload.width = 1920;
    upload.height = 1080;
    upload.sourceKind = QStringLiteral("import");
    upload.exportKind = QStringLiteral("web1080");
    upload.permission = QStringLiteral("view");
    upload.videoPath = path;
    ombrix::waitFor(direct ? share::uploadHostedShareDirect(client, std::move(upload))
                           : share::uploadHostedShareMultipart(client, std::move(upload)));
}

enum class Method { RawPost, MultipartPut, Resumable, BYOUpload, HostedDirect, HostedMultipart };

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Pairs of (plain write, ours) per row: one pair swings with what else the machine
// runs, so the row reports the median pair and the spread. With fifteen pairs the
// medians of back-to-back runs agree within about 0.01; with seven they did not.
constexpr int kPairs = 15;
// Runs of ours with the 1 ms timer on the GUI thread, after the pairs: the timer is a
// load of its own (a thousand wake-ups a second beside the upload's threads, which on
// two cores costs the upload a few per cent), so it is not in the timed pairs, whose
// plain write runs without it.
constexpr int kTimerRuns = 3;

void upload(Method method, const QString &path, double &buildSeconds)
{
    switch (method) {
    case Method::RawPost:
        rawPost(path);
        break;
    case Method::MultipartPut:
        multipartPut(path, buildSeconds);
        break;
    case Method::Resumable:
        resumable(path);
        break;
    case Method::BYOUpload:
        byoUpload(path);
        break;
    case Method::HostedDirect:
        hostedShare(path, true);
        break;
    case Method::HostedMultipart:
        hostedShare(path, false);
        break;
    }
}

void BM_ShareUpload(benchmark::State &state)
{
    const auto method = Method(state.range(0));
    const qint64 megabytes = state.range(1);
    const QString path = sourceFile(megabytes);
    sink();
    plainSocketSeconds(path); // warms the page cache and the connection paths
    for (auto _ : state) {
        std::vector<double> plains;
        std::vector<double> ourTimes;
        std::vector<double> ratios;
        std::vector<double> builds;
        double rssRise = 0;
        for (int pair = 0; pair < kPairs; ++pair) {
            const double plain = plainSocketSeconds(path);
            resetPeakRss();
            const double before = residentMb("VmRSS:");
            double buildSeconds = 0;
            QElapsedTimer timer;
            timer.start();
            upload(method, path, buildSeconds);
            const double ours = double(timer.nsecsElapsed()) / 1e9;
            rssRise = std::max(rssRise, residentMb("VmHWM:") - before);
            plains.push_back(plain);
            ourTimes.push_back(ours);
            ratios.push_back(plain / ours);
            builds.push_back(buildSeconds);
        }
        double p99 = 0;
        double worst = 0;
        std::vector<double> timedWithTimer;
        for (int run = 0; run < kTimerRuns; ++run) {
            double buildSeconds = 0;
            LatenessProbe probe;
            QElapsedTimer timer;
            timer.start();
            upload(method, path, buildSeconds);
            timedWithTimer.push_back(double(timer.nsecsElapsed()) / 1e9);
            p99 = std::max(p99, probe.percentile(0.99));
            worst = std::max(worst, probe.percentile(1.0));
        }
        state.SetIterationTime(median(ourTimes));
        state.counters["plain_s"] = median(plains);
        state.counters["ours_s"] = median(ourTimes);
        state.counters["ours_over_plain"] = median(ratios);
        state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
        state.counters["ours_with_timer_s"] = median(timedWithTimer);
        if (method == Method::MultipartPut)
            state.counters["build_s"] = median(builds);
        if (method == Method::HostedDirect) {
            // What the share's poster alone takes (made before the start call).
            QElapsedTimer posterTimer;
            posterTimer.start();
            const std::optional<share::SharePosterMaker::Poster> poster = share::SharePosterMaker::makePosterNow(path);
            state.counters["poster_s"] = double(posterTimer.nsecsElapsed()) / 1e9;
            if (!poster)
                state.SkipWithError("the source movie gave no poster");
            else
                QFile::remove(poster->filePath);
        }
        state.counters["rss_rise_mb"] = rssRise;
        state.counters["timer_late_p99_ms"] = p99;
        state.counters["timer_late_max_ms"] = worst;
    }
    state.SetBytesProcessed(state.iterations() * megabytes * 1024 * 1024); // the time set is one pair's
}

} // namespace

BENCHMARK(BM_ShareUpload)
    ->ArgNames({ "method", "MiB" })
    ->ArgsProduct({ { int(Method::RawPost), int(Method::MultipartPut), int(Method::Resumable), int(Method::BYOUpload),
                        int(Method::HostedDirect), int(Method::HostedMultipart) },
        { 100, 1024 } })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--sink") == 0)
        return runSink();
    return ombrix::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
