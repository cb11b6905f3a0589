/*
 * Lets the first launch own a local socket and later launches hand it their URLs. claimInstance
 * takes a lock file, tries to deliver its message to a listener, and only when nobody listens
 * removes the old socket and listens itself. A message is one line of JSON ending in a newline;
 * the server collects bytes until that newline, decodes the line, answers, hangs up and emits
 * received(). The sender counts the message as delivered only after that answer.
 */
#include "app/SingleInstance.h"

#include "api/Configuration.h"
#include "app/AppLog.h"
#include "foundation/Paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QTimer>

#include <sys/socket.h>

namespace ombrix::app {

OMBRIX_LOG_AREA(lcApp, "Ombrix.App")

namespace {

// Counted from the moment of connection and not restarted by incoming data, so it bounds the whole
// life of a client's connection.
constexpr int kClientIdleLimitMs = 5000;
const QByteArray kReply = QByteArrayLiteral("ok\n");

} // namespace

// Compact JSON escapes line breaks inside strings, so the newline added at the end is the only one
// and can mark the end of the message. The caller fields are written only when set, which lets the
// decoder keep absent apart from empty.
QByteArray encodeInstanceMessage(const InstanceMessage &message)
{
    QJsonArray urls;
    for (const QUrl &url : message.urls)
        urls.append(url.toString(QUrl::FullyEncoded));
    QJsonObject object { { QStringLiteral("urls"), urls },
        { QStringLiteral("startupId"), QString::fromUtf8(message.startupId) } };
    if (message.callerToken)
        object.insert(QStringLiteral("callerToken"), QString::fromLatin1(*message.callerToken));
    if (message.callerFolder)
        object.insert(QStringLiteral("callerFolder"), *message.callerFolder);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<InstanceMessage> decodeInstanceMessage(const QByteArray &line)
{
    // The size includes the closing newline, as it does in the sender's own check, so both ends
    // agree on the longest message.
    if (line.size() > kMaxInstanceMessageBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue urls = object.value(QStringLiteral("urls"));
    const QJsonValue startupId = object.value(QStringLiteral("startupId"));
    const QJsonValue callerToken = object.value(QStringLiteral("callerToken"));
    const QJsonValue callerFolder = object.value(QStringLiteral("callerFolder"));
    // The URL array is required, though it may be empty. The other fields may be missing, but one
    // with the wrong type rejects the whole message.
    if (!urls.isArray() || !(startupId.isString() || startupId.isUndefined())
        || !(callerToken.isString() || callerToken.isUndefined())
        || !(callerFolder.isString() || callerFolder.isUndefined()))
        return std::nullopt;
    InstanceMessage message;
    for (const QJsonValue &value : urls.toArray()) {
        if (!value.isString())
            return std::nullopt;
        // Text that fails strict parsing stays in the list as an invalid URL instead of rejecting
        // the message; KovaAppDelegate::urlsFromArguments drops it later.
        message.urls.append(QUrl(value.toString(), QUrl::StrictMode));
    }
    // A missing startupId becomes an empty one.
    message.startupId = startupId.toString().toUtf8();
    if (callerToken.isString())
        message.callerToken = callerToken.toString().toLatin1();
    if (callerFolder.isString())
        message.callerFolder = callerFolder.toString();
    return message;
}

QString instanceSocketPath()
{
    QString channel = api::buildChannel();
    // Anything but lower-case letters, digits, underscore and hyphen is replaced, so the channel
    // cannot add a path separator. For example, "Beta.2" gives "instance-_eta_2.socket". Each
    // resulting name has its own socket, so such channels can run side by side.
    channel.replace(QRegularExpression(QStringLiteral("[^a-z0-9_-]")), QStringLiteral("_"));
    return QDir(Paths::privateTemporaryFolder()).filePath(QStringLiteral("instance-%1.socket").arg(channel));
}

SingleInstanceServer::SingleInstanceServer(QString path)
    : m_path(std::move(path))
    , m_server(new QLocalServer(this))
{
    // Must be set before listen(), which creates the socket with these permissions: access for the
    // same user only.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceServer::accept);
}

SingleInstanceServer::~SingleInstanceServer()
{
    close();
}

bool SingleInstanceServer::listen(QString *error)
{
    if (m_server->listen(m_path))
        return true;
    if (error)
        *error = m_server->errorString();
    return false;
}

void SingleInstanceServer::close()
{
    if (m_server->isListening())
        m_server->close(); // removes the socket file
}

void SingleInstanceServer::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // The socket deletes itself once disconnected, which also covers the abort() calls. The
        // timer below has the socket as its context, so it does not fire for one already deleted.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        QTimer::singleShot(kClientIdleLimitMs, socket, [socket] { socket->abort(); });
        // Data may have arrived before readyRead was connected, and no further signal need come
        // for it, so read once now.
        read(socket);
    }
}

void SingleInstanceServer::read(QLocalSocket *socket)
{
    // A message may arrive in pieces. The part so far is kept as a property of the socket, so each
    // connection has its own buffer and it goes away with the socket.
    QByteArray buffer = socket->property("ombrixBuffer").toByteArray();
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0) {
        // Without this limit a client that never sends a newline could make the buffer grow until
        // the timer ends the connection.
        if (buffer.size() > kMaxInstanceMessageBytes) {
            qCWarning(lcApp) << "dropped an oversized message from a second launch";
            socket->abort();
            return;
        }
        socket->setProperty("ombrixBuffer", buffer);
        return;
    }
    // Emptied first so that a later readyRead does not handle the same line again. Bytes after the
    // first newline are ignored: a connection carries one message.
    socket->setProperty("ombrixBuffer", QByteArray());
    const std::optional<InstanceMessage> message = decodeInstanceMessage(buffer.left(end + 1));
    if (!message) {
        qCWarning(lcApp) << "dropped an unreadable message from a second launch";
        socket->abort();
        return;
    }
    // The answer is sent before received() is emitted, so the waiting launch is not held up by the
    // work of the handlers.
    socket->write(kReply);
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT received(*message);
}

namespace {

using Delivery = InstanceDelivery;

// The process that listens at the other end of a connected socket.
std::optional<qint64> listenerProcess(const QLocalSocket &socket)
{
    // On a connected Unix socket, Linux reports here the credentials of the process that called
    // listen(). The result is empty if the query fails or gives no usable process id.
    ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return std::nullopt;
    return qint64(peer.pid);
}

// One attempt to hand over a payload. The caller must pass a valid error pointer; it is written
// for noAnswer and tooLong, but not for noListener. The listener's process id is stored only on
// delivery.
Delivery deliver(const QString &path, const QByteArray &payload, int timeoutMs, QString *error,
    std::optional<qint64> *listener = nullptr)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        const auto failure = socket.error();
        // Only these two errors show that nobody listens. Any other, such as a timeout, may come
        // from a live but busy instance, and reporting noListener would make claimInstance remove
        // its socket.
        if (failure == QLocalSocket::ServerNotFoundError || failure == QLocalSocket::ConnectionRefusedError)
            return Delivery::noListener;
        *error = socket.errorString();
        return Delivery::noAnswer;
    }
    // The instance drops a longer message unread: say why rather than wait for its silence.
    if (payload.size() > kMaxInstanceMessageBytes) {
        // The size is checked only after connecting, so a launch with an overlong link and no
        // running instance still gets noListener and can become the primary.
        socket.disconnectFromServer();
        *error = tooLongMessage(payload.size());
        return Delivery::tooLong;
    }
    // Read while connected: the instance hangs up once it has answered.
    const std::optional<qint64> peer = listenerProcess(socket);
    socket.write(payload);
    QByteArray reply;
    // A fresh limit, separate from the one for connecting: with a timeout of 3000 ms the call may
    // take about 6 seconds in all.
    QDeadlineTimer deadline(timeoutMs);
    while (!reply.contains('\n') && !deadline.hasExpired()) {
        // Each turn first pushes out unsent bytes and then waits for the answer. A failed wait
        // ends the loop only if the connection is gone; otherwise the deadline decides.
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(int(deadline.remainingTime()));
        else if (socket.waitForReadyRead(int(deadline.remainingTime())))
            reply += socket.readAll();
        else if (socket.state() != QLocalSocket::ConnectedState)
            break;
    }
    // Collects an answer that arrived just before the other end hung up.
    reply += socket.readAll();
    if (reply.startsWith(kReply)) {
        if (listener)
            *listener = peer;
        return Delivery::delivered;
    }
    *error = QStringLiteral("the running instance did not answer");
    return Delivery::noAnswer;
}

} // namespace

QString tooLongMessage(qsizetype bytes)
{
    // Rounds up, so 1024 bytes show as 1 KiB and 1025 as 2.
    const auto kib = [](qsizetype count) { return QString::number((count + 1023) / 1024); };
    return QStringLiteral("the link is too long (%1 KiB; at most %2 KiB)")
        .arg(kib(bytes), kib(kMaxInstanceMessageBytes));
}

InstanceDelivery deliverInstanceMessage(
    const QString &path, const InstanceMessage &message, int timeoutMs, QString *error, std::optional<qint64> *listener)
{
    QString ignored;
    // deliver() writes through the error pointer without a test, so a null one is replaced by a
    // local string.
    return deliver(path, encodeInstanceMessage(message), timeoutMs, error ? error : &ignored, listener);
}

InstanceClaim claimInstance(
    const QString &path, const InstanceMessage &message, int timeoutMs, const std::function<void()> &beforeListening)
{
    InstanceClaim claim;
    // Held until this function returns, by which time the winner is listening. Of two launches at
    // the same moment, the second waits here and then finds the first one's socket instead of
    // removing it.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(0); // only a lock of a process that is gone is stale
    if (!lock.tryLock(timeoutMs)) {
        claim.error = QStringLiteral("Another launch of Ombrix is starting and does not finish.");
        return claim;
    }
    const QByteArray payload = encodeInstanceMessage(message);
    // At most three rounds of deliver, remove and listen. Only a failed listen() leads to another
    // round; every other result returns at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QString error;
        switch (deliver(path, payload, timeoutMs, &error)) {
        case Delivery::delivered:
            claim.outcome = InstanceClaim::Outcome::handedOff;
            return claim;
        case Delivery::noAnswer:
            claim.error = QStringLiteral("Ombrix is already running but does not answer (%1). "
                                         "Quit it, or end its process, and start Ombrix again.")
                              .arg(error);
            return claim;
        case Delivery::tooLong:
            claim.error = QStringLiteral("Ombrix is already running, but %1: it was not handed over.").arg(error);
            return claim;
        case Delivery::noListener:
            break;
        }
        // Nobody listens: the socket is stale (the instance was killed) or missing.
        QLocalServer::removeServer(path);
        // Runs at most once, and only after it is known that nobody listens. It comes before
        // listen(), so whatever it prepares is ready when the first client connects.
        if (beforeListening && attempt == 0)
            beforeListening();
        std::unique_ptr<SingleInstanceServer> server(new SingleInstanceServer(path));
        if (server->listen(&error)) {
            claim.outcome = InstanceClaim::Outcome::primary;
            // The claim now owns the server; the channel closes when that object is destroyed.
            claim.server = std::move(server);
            return claim;
        }
        qCWarning(lcApp).noquote() << "could not listen on the instance socket:" << error;
    }
    // Reached only when listen() failed in all three rounds.
    claim.error = QStringLiteral("Ombrix could not open its instance channel at %1.").arg(path);
    return claim;
}

} // namespace ombrix::app
