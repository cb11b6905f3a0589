/*
 * Accepts local HTTP connections and keeps the query items of the first request that matches a
 * random path and session id. accept() wires up each socket, and read() gathers its bytes until
 * the header ends, then answers once and closes. What belongs to one connection is stored as
 * properties on its socket, while the reply is shared by all of them. listen() has to succeed
 * before returnURL() carries a usable port.
 */
#include "agent/ReplyListener.h"

#include "agent/ToolChannel.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

namespace ombrix::agent {

namespace {

// Two hex digits stand for each byte, so 16 bytes give 32 characters.
QString randomHex(int bytes)
{
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return QString::fromLatin1(random.toHex());
}

void answer(QTcpSocket *socket, const char *status)
{
    socket->write(QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Qt sends the bytes still waiting to be written before it closes the connection.
    socket->disconnectFromHost();
}

} // namespace

ReplyListener::ReplyListener(QObject *parent)
    : QObject(parent)
    , m_path(QStringLiteral("/ombrix-reply/") + randomHex(16))
    , m_session(randomHex(16))
{
    connect(&m_server, &QTcpServer::newConnection, this, &ReplyListener::accept);
}

bool ReplyListener::listen(QString *error)
{
    if (m_server.listen(QHostAddress::LocalHost, 0))
        return true;
    if (error)
        *error = m_server.errorString();
    return false;
}

QUrl ReplyListener::returnURL() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server.serverPort());
    url.setPath(m_path);
    return url;
}

void ReplyListener::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        // The timer starts on acceptance and is not restarted by incoming data, so it limits the
        // whole connection to 10 seconds. With the socket as its context it lapses when the socket
        // is deleted.
        QTimer::singleShot(kClientIdleLimitMs, socket, [socket] { socket->abort(); });
        // Bytes may have arrived before readyRead was connected, so they are read at once.
        read(socket);
    }
}

void ReplyListener::read(QTcpSocket *socket)
{
    if (socket->property("ombrixAnswered").toBool()) {
        socket->readAll();
        return;
    }
    // A request may come in several pieces; what has arrived so far waits in the property until
    // the blank line is found.
    QByteArray buffer = socket->property("ombrixBuffer").toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > kMaxRequestBytes)
            socket->abort();
        else
            socket->setProperty("ombrixBuffer", buffer);
        return;
    }
    socket->setProperty("ombrixAnswered", true);
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        answer(socket, "400 Bad Request");
        return;
    }
    if (requestLine[0] != "GET") {
        answer(socket, "405 Method Not Allowed");
        return;
    }
    const QUrl target(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(requestLine[1]), QUrl::StrictMode);
    const QList<KovaDeepLink::QueryItem> items = KovaDeepLink::queryItems(target);
    const std::optional<QString> session = KovaDeepLink::queryValue({ QStringLiteral("session") }, items);
    // Once a reply is stored, even a correct request gets 404, so replied() is emitted at most
    // once.
    if (!target.isValid() || target.path() != m_path || !session
        || !constantTimeEquals(session->toUtf8(), m_session.toUtf8()) || m_reply) {
        answer(socket, "404 Not Found");
        return;
    }
    answer(socket, "204 No Content");
    // The reply is stored before the signal so that slots can already read it.
    m_reply = items;
    Q_EMIT replied();
}

} // namespace ombrix::agent
