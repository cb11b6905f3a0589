/*
 * Plain blocking sockets to the loopback address, with poll supplying the waits. The constructor
 * connects, send writes the caller's bytes unchanged, and readResponse pulls input through fill
 * into a buffer that lives as long as the connection, so bytes past one response stay for the next
 * call. A descriptor of -1 marks a failed connection, and the reading and writing methods then
 * return at once without touching a socket.
 */
#include "RawHttp.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix::test {

RawConnection::RawConnection(quint16 port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RawConnection::~RawConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawConnection::send(const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        // The kernel may take only part of the bytes, so the loop goes on from what was sent.
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process.
        const ssize_t n
            = ::send(m_fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return m_fd >= 0;
}

// One poll and at most one recv, so a true result means some bytes arrived, not a whole message;
// callers loop. A timeout, an error and an orderly close all give false.
bool RawConnection::fill(int timeoutMs)
{
    if (m_fd < 0)
        return false;
    pollfd p { m_fd, POLLIN, 0 };
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[16384];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    m_buffer.append(buffer, n);
    return true;
}

std::string RawConnection::Response::header(const std::string &name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

std::optional<RawConnection::Response> RawConnection::readResponse(int timeoutMs, bool headersOnly)
{
    QDeadlineTimer deadline(timeoutMs);
    qsizetype end = -1;
    while ((end = m_buffer.indexOf("\r\n\r\n")) < 0) {
        if (deadline.hasExpired() || !fill(static_cast<int>(deadline.remainingTime())))
            return std::nullopt;
    }
    Response response;
    // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes. "HTTP/1.1 200 OK"
    // splits into three parts and part 1 gives 200; a status line without a number gives 0.
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    response.status = status.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A line with no name before the colon is skipped, and a repeated header keeps its last
        // value.
        if (colon > 0)
            response.headers[line.left(colon).trimmed().toLower().toStdString()]
                = line.mid(colon + 1).trimmed().toStdString();
    }
    m_buffer.remove(0, end + 4);
    if (headersOnly)
        return response;
    // Without a Content-Length the empty string converts to 0, so the body is empty and later
    // bytes stay buffered.
    const qsizetype length = QByteArray::fromStdString(response.header("content-length")).toLongLong();
    while (m_buffer.size() < length) {
        if (deadline.hasExpired() || !fill(static_cast<int>(deadline.remainingTime())))
            return std::nullopt;
    }
    response.body = m_buffer.left(length);
    m_buffer.remove(0, length);
    return response;
}

bool RawConnection::waitForClose(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_fd >= 0 && !deadline.hasExpired()) {
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            return false;
        char buffer[16384];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        // A reset counts as closed just as an orderly end does.
        if (n <= 0)
            return true;
    }
    return false;
}

std::optional<RawConnection::Response> rawRequest(quint16 port, const QByteArray &request, int timeoutMs)
{
    RawConnection connection(port);
    if (!connection.send(request))
        return std::nullopt;
    return connection.readResponse(timeoutMs);
}

int openDescriptors(qint64 pid)
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

} // namespace ombrix::test
