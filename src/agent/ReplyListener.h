#pragma once

#include "agent/KovaDeepLink.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <optional>

class QTcpSocket;

namespace ombrix::agent {

// The command-line tool's return address: a tiny HTTP listener on 127.0.0.1 at a random
// port and a random path, waiting for the one GET that carries the request's session id.
// Every other request (another method, path or session, an oversized or slow one) gets a
// plain error status and changes nothing. GUI-less; on the thread that made it.
class ReplyListener final : public QObject {
    Q_OBJECT
public:
    explicit ReplyListener(QObject *parent = nullptr);

    // Starts listening; false (with `error`) when no port could be opened.
    bool listen(QString *error = nullptr);
    // "http://127.0.0.1:<port>/ombrix-reply/<random>", valid once listening.
    QUrl returnURL() const;
    // The random session id the answer has to carry.
    QString session() const { return m_session; }

    // The answer's query items, in their order, once it came.
    const std::optional<QList<KovaDeepLink::QueryItem>> &reply() const { return m_reply; }

    static constexpr qsizetype kMaxRequestBytes = 64 * 1024;
    static constexpr int kClientIdleLimitMs = 10000;

Q_SIGNALS:
    void replied();

private:
    void accept();
    void read(QTcpSocket *socket);

    QTcpServer m_server;
    QString m_path;
    QString m_session;
    std::optional<QList<KovaDeepLink::QueryItem>> m_reply;
};

} // namespace ombrix::agent
