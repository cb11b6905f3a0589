#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <string>

namespace ombrix::test {

// A bare TCP connection to the service on 127.0.0.1, for what the app's client never
// sends: malformed and oversized requests, slow clients, many connections. Every wait
// has a deadline; nothing here sleeps.
class RawConnection {
public:
    explicit RawConnection(quint16 port);
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool isConnected() const { return m_fd >= 0; }
    bool send(const QByteArray &bytes);

    struct Response {
        int status = 0;
        std::map<std::string, std::string> headers; // names in lower case
        QByteArray body;
        std::string header(const std::string &name) const;
    };
    // Reads one response (Content-Length framed; the headers alone for the reply to a
    // HEAD); nothing when the connection closed or `timeoutMs` passed first.
    std::optional<Response> readResponse(int timeoutMs = 30000, bool headersOnly = false);
    // Waits until the service closes the connection (reading and dropping what comes);
    // false when it is still open after `timeoutMs`.
    bool waitForClose(int timeoutMs = 30000);

private:
    bool fill(int timeoutMs);
    int m_fd = -1;
    QByteArray m_buffer;
};

// A whole request on a new connection: its response.
std::optional<RawConnection::Response> rawRequest(quint16 port, const QByteArray &request, int timeoutMs = 30000);

// The number of descriptors the process holds open.
int openDescriptors(qint64 pid);

} // namespace ombrix::test
