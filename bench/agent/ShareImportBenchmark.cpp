// Importing a 1 GB video from a web address on a loopback peer: the download into the
// staging folder, the library's copy into the take and its probe, as one import. The
// reference is a plain copy of the same file on the same disk, timed in the same run:
// "ratio" is the import's time over the copy's. "peak_rss_MB" is how far the process's
// peak resident memory rose during the import (the download streams to disk, so it
// stays far below the file's size). "cancel_ms" is how long a stop asked half-way takes
// to end the import; it must leave no take behind ("left_takes").
#include "agent/ShareImport.h"
#include "foundation/Async.h"
#include "library/RecordingLibrary.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>

#include "../common/BenchMain.h"
#include "MediaFixtures.h"

using namespace ombrix;

namespace {

constexpr qint64 kPadding = 1024ll * 1024 * 1024;

// A playable movie followed by a "free" box of 1 GiB: a valid MPEG-4 file the library
// copies as it is.
QString bigMovie(const QString &folder)
{
    const QString path = folder + QStringLiteral("/big.mp4");
    test::MovieSpec spec;
    spec.size = QSize(320, 240);
    spec.frames = 30;
    test::writeCounterMovie(path, spec);
    QFile file(path);
    if (!file.open(QIODevice::Append))
        return {};
    QByteArray header(16, '\0');
    header[3] = 1; // size 1: a 64-bit size follows the type
    header.replace(4, 4, "free");
    const quint64 size = quint64(kPadding) + 16;
    for (int i = 0; i < 8; ++i)
        header[8 + i] = char((size >> (56 - 8 * i)) & 0xff);
    file.write(header);
    const QByteArray chunk(8 * 1024 * 1024, '\0');
    for (qint64 written = 0; written < kPadding; written += chunk.size())
        file.write(chunk);
    return path;
}

// A loopback HTTP/1.1 server that answers every GET with the file, sent by sendfile(2).
class FileServer {
public:
    explicit FileServer(QString path)
        : m_path(std::move(path))
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_socket, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FileServer()
    {
        m_stopping = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/big.mp4").arg(m_port)); }

private:
    void serve()
    {
        while (!m_stopping) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0)
                return;
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, int(got));
            }
            const int file = ::open(m_path.toLocal8Bit().constData(), O_RDONLY);
            const off_t size = ::lseek(file, 0, SEEK_END);
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: "
                + QByteArray::number(qint64(size)) + "\r\nConnection: close\r\n\r\n";
            if (::write(client, head.constData(), size_t(head.size())) == ssize_t(head.size())) {
                off_t offset = 0;
                while (offset < size) {
                    if (::sendfile(client, file, &offset, size_t(size - offset)) <= 0)
                        break;
                }
            }
            ::close(file);
            ::close(client);
        }
    }

    QString m_path;
    int m_socket = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};

qint64 peakResidentKB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_ShareImport1GB(benchmark::State &state)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/ombrix-bench-import-XXXXXX"));
    const QString movie = bigMovie(folder.path());
    FileServer server(movie);
    library::RecordingLibrary::Options options;
    options.root = folder.path() + QStringLiteral("/Ombrix/Recordings");
    library::RecordingLibrary library(options);
    QNetworkAccessManager network;
    agent::ShareImport import({ &library, &network, std::chrono::seconds(60), {} });
    agent::KovaDeepLink::ImportRequest request;
    request.videoURL = server.url();

    double importSeconds = 0;
    double copySeconds = 0;
    qint64 peakKB = 0;
    int rounds = 0;
    for (auto _ : state) {
        resetPeakResident();
        const qint64 before = peakResidentKB();
        auto start = std::chrono::steady_clock::now();
        const std::optional<library::RecordingMeta> take = ombrix::waitFor(import.importDeepLinkRecording(request));
        importSeconds += seconds(start);
        peakKB = std::max(peakKB, peakResidentKB() - before);
        if (!take) {
            state.SkipWithError("the import failed");
            return;
        }
        library.deleteRecording(*take);

        const QString copy = folder.path() + QStringLiteral("/copy.mp4");
        start = std::chrono::steady_clock::now();
        QFile::copy(movie, copy);
        copySeconds += seconds(start);
        QFile::remove(copy);
        ++rounds;
    }

    // A stop half-way through the download.
    std::stop_source stop;
    std::chrono::steady_clock::time_point asked;
    QTimer::singleShot(int(importSeconds / rounds * 250), [&] {
        asked = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    const std::optional<library::RecordingMeta> cancelled
        = ombrix::waitFor(import.importDeepLinkRecording(request, std::nullopt, {}, stop.get_token()));
    const double cancelMs = seconds(asked) * 1000;
    library.reload();

    const double mb = double(QFileInfo(movie).size()) / 1e6;
    state.counters["import_s"] = importSeconds / rounds;
    state.counters["copy_s"] = copySeconds / rounds;
    state.counters["ratio"] = importSeconds / copySeconds;
    state.counters["import_MB_per_s"] = mb / (importSeconds / rounds);
    state.counters["copy_MB_per_s"] = mb / (copySeconds / rounds);
    state.counters["peak_rss_MB"] = double(peakKB) / 1024;
    state.counters["cancel_ms"] = cancelled ? -1 : cancelMs;
    state.counters["left_takes"] = double(library.recordings().size());
}
BENCHMARK(BM_ShareImport1GB)->Iterations(2)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // The movie's frames are drawn with fonts: a GUI application without a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return bench::runBenchmarks<QGuiApplication>(argc, argv);
}
