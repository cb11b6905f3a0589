/*
 * Checks the connections sheet together with a real ConnectionsStore and deep link router, over a
 * fake HTTP peer and a virtual clock. Showing the view makes the store load the list, and the rows
 * then take their button and subtitle from the store's state. OAuth callbacks enter through the
 * router, which holds one until the sheet hands it to the store. The tests therefore change the
 * peer, the store or the router and read the result off the widgets.
 */
#include "account/ConnectionsStore.h"
#include "account/ui/ConnectionsView.h"
#include "agent/KovaDeepLink.h"
#include "api/RemoteAPIClient.h"
#include "foundation/Async.h"
#include "platform/DesktopOpener.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"
#include "TempHome.h"

#include "HostedAPIPeer.h"

#include <QJsonArray>
#include <QLabel>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::account;
using namespace ombrix::account::ui;
using test::HostedAPIPeer;
using test::PeerReply;
using Control = ServiceRow::Control;

namespace {

// Reports success without opening anything, so connect() can go on as if the browser had been
// started and no test launches one.
class NoOpener final : public platform::DesktopOpener {
public:
    bool openURL(const QUrl &) override { return true; }
    void revealFile(const QString &) override { }
};

// The order of the members is the order of construction: the store takes api, opener, clock and
// toasts, and the view takes the store and the router. The view comes last and so is destroyed
// before them.
struct Sheet {
    HostedAPIPeer peer;
    QNetworkAccessManager network;
    api::RemoteAPIClient api { peer.baseURL(), &network,
        [](bool) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token"); } };
    NoOpener opener;
    VirtualClock clock;
    app::ToastCenter toasts { clock };
    ConnectionsStore store { api, { &opener, &clock, &toasts } };
    agent::KovaDeepLink router { &clock };
    std::unique_ptr<ConnectionsView> view;

    // May be called again in mid-test to change what the next load of the list returns.
    void list(QJsonArray connections)
    {
        peer.route("GET", QStringLiteral("/me/connections"), PeerReply::json(200, connections));
    }
    void open()
    {
        view = std::make_unique<ConnectionsView>(store, router);
        // Counted just before show(), so the wait below needs a new request caused by showing. The
        // load state alone is not enough, as it is not loading before the request starts either.
        const int before = peer.requestCount("GET", QStringLiteral("/me/connections"));
        view->show();
        EXPECT_TRUE(test::waitUntil([&] {
            return peer.requestCount("GET", QStringLiteral("/me/connections")) > before
                && !store.loadState().is(LoadState::Kind::loading);
        }));
    }
    QString error() const { return view->findChild<QLabel *>(QStringLiteral("connections.error"))->text(); }
};

// Without a username the key is removed from the sample, so the reply lacks the field instead of
// holding an empty one.
QJsonObject connection(const QString &provider, std::optional<QString> username)
{
    QJsonObject c = HostedAPIPeer::sampleConnection(provider);
    if (username)
        c.insert(QStringLiteral("provider_username"), *username);
    else
        c.remove(QStringLiteral("provider_username"));
    return c;
}

} // namespace

TEST(UiConnectionsView, RowsFollowTheStoreInEitherAppearance)
{
    for (app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        const QString suffix = appearance == app::Appearance::Dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        // The override outlives the sheets built under it, so the test has to clear it at the end,
        // or later tests would run in the last appearance.
        app::KovaTheme::setAppearanceOverride(appearance);
        {
            Sheet s;
            s.list({});
            s.open();
            EXPECT_EQ(s.view->size(), QSize(460, 420));
            EXPECT_EQ(s.view->row(QStringLiteral("twitter"))->control(), Control::connect);
            EXPECT_EQ(s.view->row(QStringLiteral("slack"))->control(), Control::connect);
            // Slack offers a connect button like Twitter, but a disabled one.
            EXPECT_FALSE(s.view->row(QStringLiteral("slack"))
                             ->findChild<QWidget *>(QStringLiteral("connections.connect"))
                             ->isEnabled());
            test::saveScreenshot(s.view.get(), QStringLiteral("connections-idle") + suffix);

            // The call returns once the authorization has been started, not when it is finished,
            // so the row still shows a spinner.
            ombrix::waitFor(s.store.connect());
            EXPECT_EQ(s.view->row(QStringLiteral("twitter"))->control(), Control::spinner);
            test::saveScreenshot(s.view.get(), QStringLiteral("connections-pending") + suffix);
        }
        {
            Sheet s;
            // The long handle shows in the screenshot how the row copes with a wide subtitle.
            // Notion has no username and keeps its general description, the entry at index 2 of
            // services().
            s.list({ connection(QStringLiteral("twitter"), QStringLiteral("ada_lovelace_with_a_very_long_handle_name")),
                connection(QStringLiteral("notion"), std::nullopt) });
            s.open();
            ServiceRow *x = s.view->row(QStringLiteral("twitter"));
            EXPECT_EQ(x->control(), Control::disconnect);
            EXPECT_EQ(x->subtitle(), QStringLiteral("@ada_lovelace_with_a_very_long_handle_name · connected"));
            ServiceRow *notion = s.view->row(QStringLiteral("notion"));
            EXPECT_EQ(notion->control(), Control::disconnect); // listed, so shown as linked
            EXPECT_EQ(notion->subtitle(), ConnectionsView::services().at(2).detail);
            test::saveScreenshot(s.view.get(), QStringLiteral("connections-connected") + suffix);

            s.peer.route("DELETE", QStringLiteral("/me/connections/*"), PeerReply::detail(403, QStringLiteral("no")));
            ombrix::waitFor(s.store.disconnect(QStringLiteral("twitter")));
            // The message carries the status code but not the peer's detail text "no".
            EXPECT_EQ(s.error(), QStringLiteral("API error (403): "));
            test::saveScreenshot(s.view.get(), QStringLiteral("connections-error") + suffix);
        }
        {
            Sheet s;
            // A connection without a username still counts as connected. Only the subtitle falls
            // back to the service's description.
            s.list({ connection(QStringLiteral("twitter"), std::nullopt) });
            s.open();
            ServiceRow *x = s.view->row(QStringLiteral("twitter"));
            EXPECT_EQ(x->control(), Control::disconnect);
            EXPECT_EQ(x->subtitle(), ConnectionsView::services().at(0).detail);
            test::saveScreenshot(s.view.get(), QStringLiteral("connections-connected-without-username") + suffix);
        }
    }
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

TEST(UiConnectionsView, TheSheetHandsEveryCallbackToTheStoreOnePendingAtOpeningIncluded)
{
    Sheet s;
    s.list({});
    // The state s1 in this address is the one the callbacks below carry, which ties them to the
    // connect that was started.
    s.peer.route("POST", QStringLiteral("/oauth/twitter/start"),
        PeerReply::json(200,
            QJsonObject { { "authorize_url", "https://x.example/authorize?state=s1" }, { "provider", "twitter" },
                { "expires_in_seconds", 600 } }));
    ombrix::waitFor(s.store.connect());
    // Arrived while the sheet was closed.
    s.router.handle(QUrl(QStringLiteral("ombrix://oauth-callback?provider=twitter&status=denied&state=s1")));
    // With no sheet open the router keeps the callback. Opening the sheet must pass it on, clear
    // it from the router and end the pending connect.
    ASSERT_TRUE(s.router.pendingOAuthCallback());
    s.open();
    ASSERT_TRUE(test::waitUntil([&] { return !s.store.pendingProvider(); }));
    EXPECT_FALSE(s.router.pendingOAuthCallback());
    EXPECT_EQ(s.error(), QStringLiteral("Authorization for twitter was cancelled or failed."));

    // One arriving while it is shown, after a new connect.
    ombrix::waitFor(s.store.connect());
    // The list is changed before the callback arrives, so the load that follows it finds the new
    // connection.
    s.list({ connection(QStringLiteral("twitter"), QStringLiteral("ada")) });
    // The clock is virtual, so these seconds pass without any waiting.
    s.clock.advance(std::chrono::seconds(3));
    // This callback has no status parameter and leads to a connection, whereas status=denied above
    // led to an error.
    s.router.handle(QUrl(QStringLiteral("ombrix://oauth-callback?provider=twitter&state=s1")));
    ASSERT_TRUE(test::waitUntil([&] { return s.store.isTwitterConnected(); }));
    EXPECT_FALSE(s.router.pendingOAuthCallback());
    EXPECT_EQ(s.view->row(QStringLiteral("twitter"))->subtitle(), QStringLiteral("@ada · connected"));
}
