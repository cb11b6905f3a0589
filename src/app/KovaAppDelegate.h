#pragma once

#include "agent/RequestOrigin.h"
#include "agent/ToolChannel.h"
#include "app/SingleInstance.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace ombrix::app {

// The application's intake from outside its windows. It keeps three duties:
//  - URLs: the arguments of this launch (the desktop entry's %u for the channel's
//    schemes) and the URLs of later launches, arriving through the single-instance
//    channel, each become one queued call of the router, in arrival order, with their
//    origin; they are held until the router exists (the stores are made after the
//    launch's own URLs). A message whose caller token is the channel's tool token comes
//    from the command-line tool, with its working folder; every other URL (launch
//    arguments, later launches, a wrong or missing token) comes from outside;
//  - the channel itself and its tool token file, from launch to quit, removed at quit;
//  - the application keeps running when its last window closes.
// A later launch without URLs asks for activation instead. GUI thread.
class KovaAppDelegate final : public QObject {
    Q_OBJECT
public:
    using Router = std::function<void(const QUrl &, const agent::RequestOrigin &)>;

    // `server` may be null (no channel: tests, or a launch that could not make one).
    explicit KovaAppDelegate(std::unique_ptr<SingleInstanceServer> server = nullptr, QObject *parent = nullptr);
    ~KovaAppDelegate() override;

    // The arguments that are URLs: absolute, with a scheme, valid. Anything else
    // (options, file paths, text) is dropped. Order kept.
    static QList<QUrl> urlsFromArguments(const QStringList &arguments);

    // The tool token this instance wrote before it listened; without one, every message
    // counts as from outside.
    void setToolToken(std::unique_ptr<agent::ToolChannelToken> token);
    const agent::ToolChannelToken *toolToken() const { return m_token.get(); }

    // The origin of a channel message: the tool when it carries this instance's token.
    agent::RequestOrigin originOf(const InstanceMessage &message) const;

    // Queues each URL for the router, in order (held while there is no router).
    void openURLs(const QList<QUrl> &urls, const agent::RequestOrigin &origin = agent::RequestOrigin::outside());
    // From now on URLs go to `router`; the held ones are queued first, in order.
    void attachRouter(Router router);
    // Stops listening and removes the socket and the token file (quit).
    void closeChannel();
    bool isListening() const { return m_server != nullptr; }

Q_SIGNALS:
    // A later launch without URLs: open and raise the main window.
    void activationRequested(const QByteArray &startupId);

private:
    void queue(const QUrl &url, const agent::RequestOrigin &origin);

    std::unique_ptr<SingleInstanceServer> m_server;
    std::unique_ptr<agent::ToolChannelToken> m_token;
    Router m_router;
    QList<std::pair<QUrl, agent::RequestOrigin>> m_held;
};

} // namespace ombrix::app
