#include "app/KovaAppDelegate.h"

#include "agent/RequestFile.h"
#include "app/AppLog.h"

#include <QGuiApplication>

namespace ombrix::app {

KovaAppDelegate::KovaAppDelegate(std::unique_ptr<SingleInstanceServer> server, QObject *parent)
    : QObject(parent)
    , m_server(std::move(server))
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
    if (m_server) {
        connect(m_server.get(), &SingleInstanceServer::received, this, [this](const InstanceMessage &message) {
            if (message.isActivation()) {
                Q_EMIT activationRequested(message.startupId);
                return;
            }
            QStringList texts;
            for (const QUrl &url : message.urls)
                texts.append(url.toString(QUrl::FullyEncoded));
            openURLs(urlsFromArguments(texts), originOf(message));
        });
    }
}

KovaAppDelegate::~KovaAppDelegate() = default;

QList<QUrl> KovaAppDelegate::urlsFromArguments(const QStringList &arguments)
{
    QList<QUrl> urls;
    for (const QString &argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        // A path or plain text has no scheme; which schemes count is the router's test.
        if (url.isValid() && !url.isRelative() && !url.scheme().isEmpty())
            urls.append(url);
    }
    return urls;
}

void KovaAppDelegate::setToolToken(std::unique_ptr<agent::ToolChannelToken> token)
{
    m_token = std::move(token);
}

agent::RequestOrigin KovaAppDelegate::originOf(const InstanceMessage &message) const
{
    if (!m_token || !message.callerToken || !m_token->matches(*message.callerToken))
        return agent::RequestOrigin::outside();
    // The folder is the tool's word: files come only from one that is this user's own.
    const QString claimed = message.callerFolder.value_or(QString());
    const std::optional<QString> folder = claimed.isEmpty() ? std::nullopt : agent::acceptedCallerFolder(claimed);
    if (!claimed.isEmpty() && !folder)
        qCWarning(lcApp).noquote() << "the command-line tool's working folder" << claimed
                                   << "is not accepted (missing, another user's, the root or a system folder): "
                                      "its files may come only from the agent folder";
    return agent::RequestOrigin::tool(folder.value_or(QString()));
}

void KovaAppDelegate::openURLs(const QList<QUrl> &urls, const agent::RequestOrigin &origin)
{
    for (const QUrl &url : urls) {
        if (m_router)
            queue(url, origin);
        else
            m_held.append({ url, origin });
    }
}

void KovaAppDelegate::attachRouter(Router router)
{
    m_router = std::move(router);
    const auto held = std::exchange(m_held, {});
    for (const auto &[url, origin] : held)
        queue(url, origin);
}

void KovaAppDelegate::queue(const QUrl &url, const agent::RequestOrigin &origin)
{
    // A later turn of the event loop, one call per URL: queued calls run in the order
    // they were posted, so a burst of URLs reaches the router in order.
    QMetaObject::invokeMethod(
        this, [this, url, origin] { m_router(url, origin); }, Qt::QueuedConnection);
}

void KovaAppDelegate::closeChannel()
{
    m_server.reset();
    m_token.reset();
}

} // namespace ombrix::app
