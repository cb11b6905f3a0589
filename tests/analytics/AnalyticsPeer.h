#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>
#include <vector>

namespace ombrix::test {

// The analytics service played on 127.0.0.1: records every request it is sent and
// answers each with `status`.
class AnalyticsPeer {
public:
    struct Received {
        QByteArray method;
        QString path;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QJsonObject json;

        QByteArray header(const QByteArray &name) const;
    };

    AnalyticsPeer();

    // The peer's root, "http://127.0.0.1:<port>/" followed by `path`.
    QUrl url(const QString &path = QStringLiteral("/")) const;
    const QList<Received> &received() const { return m_received; }
    // Spins the event loop until `count` requests came in (false after a few seconds).
    bool waitForRequests(qsizetype count);

    int status = 200;

private:
    QHttpServer m_server;
    quint16 m_port = 0;
    QList<Received> m_received;
};

// A peer that accepts connections and reads what it is sent, but never answers.
class SilentPeer {
public:
    SilentPeer();
    QUrl url() const;
    int connections() const { return int(m_sockets.size()); }
    qsizetype bytesReceived() const;

private:
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

} // namespace ombrix::test
