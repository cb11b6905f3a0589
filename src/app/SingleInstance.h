#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace ombrix::app {

// What a second launch hands to the running instance: its URL arguments, or with none
// an activation, carrying the launcher's startup-notification id. The command-line tool
// also sends the channel's tool token (ToolChannel.h) and its working folder, beside the
// URLs and never inside them.
struct InstanceMessage {
    QList<QUrl> urls;
    QByteArray startupId;
    std::optional<QByteArray> callerToken;
    std::optional<QString> callerFolder;

    bool isActivation() const { return urls.isEmpty(); }
    bool operator==(const InstanceMessage &other) const = default;
};

// One line of compact JSON: {"urls":[...],"startupId":"..."} and a newline, with
// "callerToken" and "callerFolder" when set.
QByteArray encodeInstanceMessage(const InstanceMessage &message);
// Nothing when the text is not such a line, or is longer than kMaxInstanceMessageBytes.
std::optional<InstanceMessage> decodeInstanceMessage(const QByteArray &line);
inline constexpr qsizetype kMaxInstanceMessageBytes = 64 * 1024;

// The channel of this user and build channel: a socket in the private (0700) runtime
// folder, named after the build channel.
QString instanceSocketPath();

// The running instance's end of the channel: listens from launch to quit and removes
// its socket when destroyed. Reads without blocking; a client that sends more than
// the cap, or nothing whole within a few seconds, is dropped. GUI thread.
struct InstanceClaim;

class SingleInstanceServer final : public QObject {
    Q_OBJECT
public:
    ~SingleInstanceServer() override;

    QString socketPath() const { return m_path; }
    // Stops listening and removes the socket (also done by the destructor).
    void close();

Q_SIGNALS:
    // One whole message; the sender has been told it arrived.
    void received(const ombrix::app::InstanceMessage &message);

private:
    friend InstanceClaim claimInstance(const QString &, const InstanceMessage &, int, const std::function<void()> &);
    explicit SingleInstanceServer(QString path);
    bool listen(QString *error);
    void accept();
    void read(QLocalSocket *socket);

    QString m_path;
    QLocalServer *m_server = nullptr;
};

// The outcome of a launch's look for a running instance.
struct InstanceClaim {
    enum class Outcome {
        primary, // no instance ran: this one listens now
        handedOff, // a running instance took the message
        failed, // an instance runs but did not answer, or the channel could not be made
    };
    Outcome outcome = Outcome::failed;
    std::unique_ptr<SingleInstanceServer> server; // primary only
    QString error; // failed only: for the user
};

// Runs before anything else of the launch (it waits, so never call it with windows
// up). Under a lock file beside the socket, so that two launches at once make one
// primary: connects to the socket at `path`; a live instance gets `message` and the
// reply is awaited (`timeoutMs` per step); a stale socket (refused, no listener) is
// removed and taken over; a socket that another launch made meanwhile is connected to
// again. An instance that accepts but never answers gives `failed`, never a second
// primary; so does a message too long for the running instance to take (its error says so).
// `beforeListening` runs once, under the lock, just before this launch starts listening
// as the primary (the tool token is written there, so a tool that reaches the socket
// finds the new instance's token).
InstanceClaim claimInstance(const QString &path, const InstanceMessage &message, int timeoutMs = 5000,
    const std::function<void()> &beforeListening = {});

// A client's hand-over of one message to the instance listening at `path`: `delivered`
// once it answered, `noListener` when nothing listens (no socket, or a stale one),
// `noAnswer` when the instance accepted but did not answer in time, and `tooLong` when an
// instance listens but the message is longer than kMaxInstanceMessageBytes, which it
// would drop unread (`error` says more). Blocks for up to `timeoutMs` per step; never on
// a GUI thread. Once delivered, `listener` (when given) holds the id of the process that
// took the message, when the socket names it.
enum class InstanceDelivery { delivered, noListener, noAnswer, tooLong };
// Why a message of `bytes` is not handed over: "the link is too long (70 KiB; at most 64 KiB)".
QString tooLongMessage(qsizetype bytes);
InstanceDelivery deliverInstanceMessage(const QString &path, const InstanceMessage &message, int timeoutMs,
    QString *error = nullptr, std::optional<qint64> *listener = nullptr);

} // namespace ombrix::app
