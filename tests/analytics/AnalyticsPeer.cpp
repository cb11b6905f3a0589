/*
 * Two small servers on the loopback address for tests of the real network transport: one records
 * and answers requests, the other takes connections and stays silent. Both listen on port 0, so
 * the system picks a free port and url() has to be asked for it. Their handlers run from the event
 * loop, so a test must spin it before anything shows up.
 */
#include "AnalyticsPeer.h"

#include "TempHome.h"

#include <QCoreApplication>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>

namespace ombrix::test {

QByteArray AnalyticsPeer::Received::header(const QByteArray &name) const
{
    // HTTP header names ignore case. The first match wins, and a missing header gives an empty
    // value.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

AnalyticsPeer::AnalyticsPeer()
{
    m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        Received received;
        switch (request.method()) {
        case QHttpServerRequest::Method::Post:
            received.method = "POST";
            break;
        case QHttpServerRequest::Method::Get:
            received.method = "GET";
            break;
        default:
            received.method = "OTHER";
            break;
        }
        received.path = request.url().path();
        received.headers = request.headers();
        received.body = request.body();
        // A body that is not a JSON object leaves this empty; the raw bytes stay available in
        // body.
        received.json = QJsonDocument::fromJson(received.body).object();
        m_received.append(received);
        // The request is recorded before the answer goes out, so a client that has its reply finds
        // its request in the list. status is read per request, so a test may change it in between.
        responder.write(QByteArray("{}"), "application/json", QHttpServerResponder::StatusCode(status));
    });
    m_port = m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl AnalyticsPeer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

bool AnalyticsPeer::waitForRequests(qsizetype count)
{
    return waitUntil([&] { return m_received.size() >= count; }, 5000);
}

SilentPeer::SilentPeer()
{
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        // One signal may stand for several waiting connections, hence the loop. Keeping the
        // sockets holds the connections open.
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            m_sockets.emplace_back(socket);
    });
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl SilentPeer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()));
}

qsizetype SilentPeer::bytesReceived() const
{
    qsizetype total = 0;
    // Nothing takes data out of the sockets, so the bytes available are all those that have
    // arrived.
    for (const auto &socket : m_sockets)
        total += socket->bytesAvailable();
    return total;
}

} // namespace ombrix::test
