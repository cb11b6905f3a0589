// Posting to X as the app meets it at a real ombrix-server: the connections sheet links
// an account through the service's authorisation (X's authorisation page, token
// exchange, users/me, media upload and posts played by a local https peer that the
// service trusts through its outside-ca-file), then a text and a share's video are
// posted; a refused, forged or missing authorisation connects nothing, and a service
// that is not set up for X says so.
#include "account/BackendStore.h"
#include "account/ConnectionsStore.h"
#include "account/KeychainStore.h"
#include "account/ui/ConnectionsView.h"
#include "agent/KovaDeepLink.h"
#include "api/RemoteAPIClient.h"
#include "api/RemoteAPIError.h"
#include "foundation/Async.h"
#include "platform/BundleInfo.h"
#include "platform/fake/InMemorySecretStore.h"
#include "server/config/ServerConfig.h"
#include "services/ToastCenter.h"
#include "share/transport/HostedShareUpload.h"
#include "share/ui/XPost.h"

#include "HostedAPIPeer.h"
#include "MediaFixtures.h"
#include "OmbrixServerProcess.h"
#include "RecordingOpener.h"
#include "ServiceAccount.h"
#include "TempHome.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace ombrix;
using account::ConnectionsStore;
using account::ui::ConnectionsView;
using account::ui::ServiceRow;
using test::HostedAPIPeer;
using test::PeerReply;
using test::PeerRequest;
using test::waitUntil;

using test::OmbrixServerProcess;

namespace {

// The peer hands these values out and the tests later search the service's log and database for
// them, so each has to be distinctive text that would not turn up there by chance.
const QString kClientId = QStringLiteral("ombrix-client-1");
const QString kClientSecret = QStringLiteral("client-secret-1");
const QString kAccessToken = QStringLiteral("x-access-token-1");
// Differs from the first token so that a post's bearer shows whether the renewal took place before
// it.
const QString kRenewedToken = QStringLiteral("x-access-token-2");

// Encodes as an S256 code challenge is written: the URL-safe alphabet without padding. A 32-byte
// SHA-256 hash gives 43 characters; with the trailing '=' it would be 44 and would not equal the
// challenge the service sent.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// What X's side saw and decides: the authorisation page answers with a code or a
// refusal, the token endpoint checks the code's verifier against its challenge, and
// the upload keeps the pieces of the video.
struct XPeer {
    // The route handlers set up in the constructor capture `this`, so an XPeer has to stay where
    // it was built; XService holds it as a plain member.
    HostedAPIPeer http { HostedAPIPeer::Transport::TestAuthorityTls };
    bool approve = true;
    // Read when a code is exchanged, not at construction, so a test can still change it until the
    // browser returns to the service.
    int firstLifetime = 7200; // seconds
    // Holds the challenge of the latest visit to the authorisation page; a second visit replaces
    // it, and a verifier belonging to the first then no longer matches.
    QString challenge;
    // Starts at -1, which no file size equals, so a comparison with the movie's size fails if INIT
    // did not arrive.
    qint64 declaredBytes = -1;
    // Grows with each APPEND and is not reset by INIT, so it equals a movie's bytes for just one
    // upload per XService.
    QByteArray uploaded;
    QStringList commands;

    // Sets up the routes in the order a connection and a post use them: authorise, token, profile,
    // upload, post. State passes between them through the fields above, with the challenge stored
    // by the first and checked by the second.
    XPeer()
    {
        http.route("GET", QStringLiteral("/i/oauth2/authorize"), [this](const PeerRequest &request) {
            const QUrlQuery query = request.queryItems();
            challenge = query.queryItemValue(QStringLiteral("code_challenge"));
            // The return address is percent-encoded inside the page's query, so it is decoded
            // fully before being parsed as a URL of its own.
            QUrl back(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
            QUrlQuery answer;
            if (approve)
                answer.addQueryItem(QStringLiteral("code"), QStringLiteral("code-1"));
            else
                answer.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
            // The state goes back on approval and on refusal alike, since the service has to match
            // either answer to the authorisation it started.
            answer.addQueryItem(QStringLiteral("state"), query.queryItemValue(QStringLiteral("state")));
            back.setQuery(answer);
            return PeerReply::empty(302).withHeader("Location", back.toEncoded());
        });
        http.route("POST", QStringLiteral("/2/oauth2/token"), [this](const PeerRequest &request) {
            const QUrlQuery form(QString::fromUtf8(request.body));
            // Renewal takes the one refresh token the code exchange gives out. The reply carries
            // no new refresh token and lasts 7200 seconds, so posts that follow within a test can
            // go on using the renewed access token.
            if (form.queryItemValue(QStringLiteral("grant_type")) == QLatin1String("refresh_token")) {
                if (form.queryItemValue(QStringLiteral("refresh_token")) != QLatin1String("x-refresh-token-1"))
                    return PeerReply::json(
                        400, QJsonObject { { QStringLiteral("error"), QStringLiteral("invalid_grant") } });
                return PeerReply::json(200,
                    QJsonObject { { QStringLiteral("token_type"), QStringLiteral("bearer") },
                        { QStringLiteral("access_token"), kRenewedToken }, { QStringLiteral("expires_in"), 7200 } });
            }
            const QString verifier = form.queryItemValue(QStringLiteral("code_verifier"));
            // Both conditions must hold: the known code, and a verifier whose hash encodes to the
            // stored challenge. Before any visit to the authorisation page the challenge is empty,
            // which no hash encodes to, so an exchange is refused. The code is not used up by a
            // successful exchange.
            const bool verified = form.queryItemValue(QStringLiteral("code")) == QLatin1String("code-1")
                && base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)) == challenge;
            if (!verified)
                return PeerReply::json(
                    400, QJsonObject { { QStringLiteral("error"), QStringLiteral("invalid_request") } });
            return PeerReply::json(200,
                QJsonObject { { QStringLiteral("token_type"), QStringLiteral("bearer") },
                    { QStringLiteral("access_token"), kAccessToken },
                    { QStringLiteral("refresh_token"), QStringLiteral("x-refresh-token-1") },
                    { QStringLiteral("expires_in"), firstLifetime },
                    { QStringLiteral("scope"), QStringLiteral("tweet.read tweet.write users.read media.write") } });
        });
        // Accepts just the token from the code exchange; the renewed one gets 401. The profile
        // therefore has to be read while the first token is in use, which is when the account is
        // being connected.
        http.route("GET", QStringLiteral("/2/users/me"), [](const PeerRequest &request) {
            if (request.bearer() != kAccessToken.toLatin1())
                return PeerReply::json(
                    401, QJsonObject { { QStringLiteral("title"), QStringLiteral("Unauthorized") } });
            return PeerReply::json(200,
                QJsonObject { { QStringLiteral("data"),
                    QJsonObject { { QStringLiteral("id"), QStringLiteral("4242") },
                        { QStringLiteral("name"), QStringLiteral("Ombrix Demo") },
                        { QStringLiteral("username"), QStringLiteral("ombrixdemo") } } } });
        });
        // One handler takes every method on this path, because the steps of an upload differ by
        // method and body type rather than by address.
        http.route(
            "*", QStringLiteral("/2/media/upload"), [this](const PeerRequest &request) { return upload(request); });
        // Sends the post's own JSON back with an id added and the media removed. The bearer is not
        // checked here; tests read it from the recorded request instead.
        http.route("POST", QStringLiteral("/2/tweets"), [](const PeerRequest &request) {
            QJsonObject data = request.jsonObject();
            data.insert(QStringLiteral("id"), QStringLiteral("1800000000000000001"));
            data.remove(QStringLiteral("media"));
            return PeerReply::json(201, QJsonObject { { QStringLiteral("data"), data } });
        });
    }

    // Tells the steps apart by their shape: GET asks for status, a multipart body carries a piece
    // of the video, and any other request is a form whose `command` names the step. Each one is
    // noted in `commands`, so a test can check the order.
    PeerReply upload(const PeerRequest &request)
    {
        const QJsonObject media { { QStringLiteral("id"), QStringLiteral("media-77") } };
        if (request.method == "GET") {
            commands << request.queryItems().queryItemValue(QStringLiteral("command"));
            // The first status request already reports success, so an upload that follows the
            // protocol asks once.
            QJsonObject done = media;
            done.insert(QStringLiteral("processing_info"),
                QJsonObject { { QStringLiteral("state"), QStringLiteral("succeeded") } });
            return PeerReply::json(200, QJsonObject { { QStringLiteral("data"), done } });
        }
        if (request.header("Content-Type").startsWith("multipart/form-data")) {
            commands << QStringLiteral("APPEND");
            // Expects the boundary to be the last parameter of the header, unquoted and without
            // '=' inside, because it takes whatever follows the last '='.
            const QByteArray boundary = "--" + request.header("Content-Type").split('=').last();
            const QByteArray &body = request.body;
            const qsizetype part = body.indexOf("name=\"media\"");
            // Skips the media part's own headers: the blank line that ends them is four bytes, and
            // the content begins right after it.
            const qsizetype start = body.indexOf("\r\n\r\n", part) + 4;
            // Takes the bytes up to the closing delimiter, so the media part has to be the last in
            // the body. With `start` at 120 and the delimiter's line break at 1120, 1000 bytes are
            // added. Pieces are joined in order of arrival, whatever index they carry.
            uploaded += body.mid(start, body.lastIndexOf("\r\n" + boundary + "--") - start);
            return PeerReply::empty(204);
        }
        const QUrlQuery form(QString::fromUtf8(request.body));
        const QString command = form.queryItemValue(QStringLiteral("command"));
        commands << command;
        // INIT gives out the media id that the later replies repeat and that the post has to name
        // in `media_ids`.
        if (command == QLatin1String("INIT")) {
            declaredBytes = form.queryItemValue(QStringLiteral("total_bytes")).toLongLong();
            return PeerReply::json(202, QJsonObject { { QStringLiteral("data"), media } });
        }
        // Whatever is left is answered as FINALIZE: the video is still pending, with a check due
        // after one second. This is what makes the service ask for the status before it posts.
        QJsonObject pending = media;
        pending.insert(QStringLiteral("processing_info"),
            QJsonObject {
                { QStringLiteral("state"), QStringLiteral("pending") }, { QStringLiteral("check_after_secs"), 1 } });
        return PeerReply::json(200, QJsonObject { { QStringLiteral("data"), pending } });
    }

    // In order of arrival, so index 0 is the first post a test made.
    QList<PeerRequest> posts() const { return http.requests("POST", QStringLiteral("/2/tweets")); }
};

// A service set up for X (or not), a user signed up through the app's own account
// stack, and the connections sheet over a store that opens nothing.
struct XService {
    // `more`: further lines of the service's configuration.
    explicit XService(bool setUp = true, const QString &more = {})
        : server([&] {
            // Runs while `server` is being initialised, because the service needs the path of the
            // certificate file among its options. Closing the file flushes it before the server
            // process reads it.
            authorityFile.open();
            authorityFile.write(test::TrustedTestAuthority::certificate());
            authorityFile.close();
            OmbrixServerProcess::Options options;
            // Without `setUp` the configuration text stays as Options has it and `more` is dropped
            // with the rest. All seven values go into a single arg() call, so a '%' sequence
            // inside one of them is not taken for a placeholder.
            if (setUp)
                options.configText
                    = QStringLiteral("x-client-id = %1\nx-client-secret = %2\nx-authorize-url = %3\n"
                                     "x-token-url = %4\nx-api-url = %5\nx-upload-url = %6\noutside-ca-file = %7\n")
                          .arg(kClientId, kClientSecret, x.http.url(QStringLiteral("/i/oauth2/authorize")).toString(),
                              x.http.url(QStringLiteral("/2/oauth2/token")).toString(),
                              x.http.url(QStringLiteral("/2")).toString(),
                              x.http.url(QStringLiteral("/2/media/upload")).toString(), authorityFile.fileName())
                    + more;
            return options;
        }())
    {
        // When the server does not start, the constructor leaves `backend`, `store` and `sheet`
        // null. Tests therefore have to assert ready() before touching any of them.
        started = server.start();
        if (!started)
            return;
        account::BackendStore::Setup setup;
        const QString base = server.baseUrl().toString();
        setup.auth
            = { base, QString::fromLatin1(server::config::kDefaultAnonKey), base + QStringLiteral("/auth/confirmed") };
        setup.apiBaseURL = server.baseUrl();
        setup.session = &network;
        backend = std::make_unique<account::BackendStore>(std::move(setup));
        ombrix::waitFor(backend->signUp(QStringLiteral("poster@example.com"), QStringLiteral("horse-battery-1")));
        store = std::make_unique<ConnectionsStore>(
            backend->api(), ConnectionsStore::Environment { &opener, &Clock::system(), &toasts });
        // Connected before the sheet exists, so that the load which follows from showing it is
        // counted too. arrive() relies on this count.
        QObject::connect(store.get(), &ConnectionsStore::loadStateChanged, [this] {
            if (store->loadState().is(account::LoadState::Kind::loaded))
                ++finishedLoads;
        });
        sheet = std::make_unique<ConnectionsView>(*store, router);
        sheet->show();
        EXPECT_TRUE(waitUntil([&] { return store->loadState().is(account::LoadState::Kind::loaded); }));
    }
    // Also false when the sign-up left no user, as the connections and posts in the tests are made
    // on behalf of one.
    bool ready() const { return started && backend && backend->auth().user().has_value(); }

    // A GET as the user's browser makes it, redirects not followed: the status and the
    // address it is sent on to.
    std::pair<int, QUrl> browse(const QUrl &url)
    {
        QNetworkRequest request(url);
        // Qt 6 follows ordinary redirects by default. Each hop has to be seen by itself here, and
        // the last one leads to an app link that a network request could not fetch.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(browser.get(request));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, 30000));
        // A reply without a Location header gives an empty URL, and a request that got no HTTP
        // answer gives status 0.
        return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            QUrl::fromEncoded(reply->rawHeader("Location")) };
    }

    // Connect pressed: the authorisation page the browser was sent to.
    QUrl connect()
    {
        // Cleared first so that the count of one below stands for this press alone. If nothing was
        // opened, value(0) returns an empty URL rather than reading past the end.
        opener.opened.clear();
        EXPECT_TRUE(ombrix::waitFor(store->connect()));
        EXPECT_EQ(opener.opened.size(), 1);
        return opener.opened.value(0);
    }

    // The browser goes through X's page and the service's return; the app link it ends at.
    QUrl authorise(const QUrl &page)
    {
        // Two hops: X's page redirects to the service's callback with a code or an error, and the
        // callback redirects to the app's link. The exchange with X's token endpoint happens
        // during the second. A refusal is a 302 as well; the difference is in the link's `status`.
        const auto [xStatus, back] = browse(page);
        EXPECT_EQ(xStatus, 302);
        const auto [serviceStatus, link] = browse(back);
        EXPECT_EQ(serviceStatus, 302) << back.toString().toStdString();
        return link;
    }

    // The whole authorisation, approved.
    void connectAccount()
    {
        arrive(authorise(connect()));
        EXPECT_TRUE(store->isTwitterConnected());
    }

    // The desktop hands the link to the app; the sheet reloads the connections.
    void arrive(const QUrl &link)
    {
        // The store is already loaded from before, so waiting for the loaded state alone would
        // pass at once on old data. With one load counted so far, this waits for the second.
        const int before = loads();
        // The sheet was built over this same router, which is how the link reaches the store.
        router.handle(link, agent::RequestOrigin::outside());
        EXPECT_TRUE(
            waitUntil([&] { return loads() > before && store->loadState().is(account::LoadState::Kind::loaded); }));
    }
    int loads() const { return finishedLoads; }

    QString sealedCredentials()
    {
        // Qt keeps database connections by name for the whole process; using this object's address
        // keeps two live services from sharing one.
        const QString name = QStringLiteral("x-test-%1").arg(quintptr(this));
        QString value;
        {
            // The inner scope ends the query and the database handle before removeDatabase(),
            // which otherwise warns that the connection is still in use. The text stays empty when
            // there is no row, and equally when the database cannot be opened or queried.
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            database.setDatabaseName(server.databaseArgument());
            if (database.open()) {
                QSqlQuery query(database);
                if (query.exec(QStringLiteral("SELECT credentials_sealed FROM connections")) && query.next())
                    value = query.value(0).toString();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return value;
    }

    std::optional<app::ToastCenter::Toast> lastToast() const
    {
        return toasts.toasts().isEmpty() ? std::nullopt : std::optional(toasts.toasts().last());
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. `server` needs `authorityFile` and `x` already built; `backend` uses `network`;
    // `store` uses `backend`, `opener` and `toasts`; `sheet` uses `store` and `router`, and so
    // goes first at the end.
    test::TempHome home;
    platform::BundleInfo::ScopedOverride bundle { QVariantMap {
        { QStringLiteral("OmbrixBuildChannel"), QStringLiteral("production") } } };
    platform::InMemorySecretStore keyring;
    // Refers to `keyring`, so it has to follow it here and be undone before it.
    account::ScopedKeychainBackend installed { keyring };
    test::TrustedTestAuthority trusted;
    QTemporaryFile authorityFile;
    XPeer x;
    test::OmbrixServerProcess server;
    bool started = false;
    QNetworkAccessManager network;
    // Kept apart from the app's `network`, so the browser's requests share no cookies with the
    // app's and the callback has to work from its address alone.
    QNetworkAccessManager browser;
    test::RecordingOpener opener;
    app::ToastCenter toasts;
    agent::KovaDeepLink router;
    std::unique_ptr<account::BackendStore> backend;
    std::unique_ptr<ConnectionsStore> store;
    std::unique_ptr<ConnectionsView> sheet;
    int finishedLoads = 0;
};

} // namespace

TEST(XPosting, AnAccountConnectsThroughTheServiceAndPostsATextAndAVideo)
{
    XService service;
    ASSERT_TRUE(service.ready()) << service.server.failure().toStdString();
    EXPECT_EQ(service.sheet->row(QStringLiteral("twitter"))->control(), ServiceRow::Control::connect);
    // X's first token ends within a minute: the first post renews it.
    service.x.firstLifetime = 30;

    const QUrl page = service.connect();
    EXPECT_EQ(page.scheme(), QStringLiteral("https"));
    const QUrlQuery asked(page);
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("client_id")), kClientId);
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    EXPECT_EQ(QUrl(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).path(),
        QStringLiteral("/oauth/twitter/callback"));
    const QString state = asked.queryItemValue(QStringLiteral("state"));
    EXPECT_FALSE(state.isEmpty());
    // Until the app link arrives the row shows a spinner, as the authorisation is still open in
    // the browser.
    EXPECT_EQ(service.sheet->row(QStringLiteral("twitter"))->control(), ServiceRow::Control::spinner);

    const QUrl link = service.authorise(page);
    EXPECT_EQ(link.scheme(), QStringLiteral("ombrix"));
    EXPECT_EQ(link.host(), QStringLiteral("oauth-callback"));
    const QUrlQuery answered(link);
    EXPECT_EQ(answered.queryItemValue(QStringLiteral("provider")), QStringLiteral("twitter"));
    EXPECT_EQ(answered.queryItemValue(QStringLiteral("status")), QStringLiteral("ok"));
    EXPECT_EQ(answered.queryItemValue(QStringLiteral("state")), state);
    // The code went back with its verifier and the client's own credentials.
    const PeerRequest exchange = service.x.http.requests("POST", QStringLiteral("/2/oauth2/token")).value(0);
    EXPECT_EQ(exchange.header("Authorization"),
        "Basic " + (kClientId + QLatin1Char(':') + kClientSecret).toLatin1().toBase64());

    service.arrive(link);
    EXPECT_TRUE(service.store->isTwitterConnected());
    EXPECT_EQ(service.store->pendingProvider(), std::nullopt);
    EXPECT_EQ(service.store->lastError(), std::nullopt);
    // An assertion that stops the test, since the next line indexes the list.
    ASSERT_EQ(service.store->connections().size(), 1);
    EXPECT_EQ(service.store->connections()[0].providerUsername, QStringLiteral("ombrixdemo"));
    const ServiceRow *row = service.sheet->row(QStringLiteral("twitter"));
    EXPECT_EQ(row->control(), ServiceRow::Control::disconnect);
    EXPECT_EQ(row->subtitle(), QStringLiteral("@ombrixdemo · connected"));
    test::saveScreenshot(service.sheet.get(), QStringLiteral("x-connections-connected"));
    // X's tokens are kept sealed, and never logged.
    const QString sealed = service.sealedCredentials();
    // Checked first, because an empty text would pass the next check without showing that anything
    // was stored.
    EXPECT_FALSE(sealed.isEmpty());
    EXPECT_FALSE(sealed.contains(kAccessToken));
    EXPECT_FALSE(service.server.log().contains(kAccessToken));
    EXPECT_FALSE(service.server.log().contains(kClientSecret));
    EXPECT_FALSE(service.server.log().contains(QStringLiteral("code-1")));

    // A text, posted as the main window and the editor post it.
    ombrix::waitFor(service.backend->connections().load());
    // Posts through the backend's own connections, a different object from `service.store`; they
    // are loaded just above so that the poster knows of the new account.
    share::ui::XPoster poster { service.backend.get(), &service.toasts, &service.opener, {} };
    ombrix::waitFor(share::ui::postToX(poster, { std::nullopt, QStringLiteral("A new walkthrough"), std::nullopt }));
    std::optional<app::ToastCenter::Toast> toast = service.lastToast();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->title, QStringLiteral("Posted to X")) << toast->detail.value_or(QString()).toStdString();
    EXPECT_EQ(toast->detail, QStringLiteral("Posted as @ombrixdemo"));
    ASSERT_EQ(service.x.posts().size(), 1);
    EXPECT_EQ(service.x.posts()[0].bearer(), kRenewedToken.toLatin1());
    // One request for the code and one for the renewal: the first token's 30 seconds were too
    // short for the service to post with it.
    EXPECT_EQ(service.x.http.requestCount("POST", QStringLiteral("/2/oauth2/token")), 2);
    EXPECT_EQ(service.x.posts()[0].jsonObject().value(QStringLiteral("text")).toString(),
        QStringLiteral("A new walkthrough"));

    // A share's video: uploaded to X in pieces, processed, then posted with it.
    share::HostedShareUpload upload;
    upload.title = QStringLiteral("Weekly demo");
    // Three seconds at 30 frames a second agree with the 90 the movie below is made with, and the
    // size agrees with its 320 by 240.
    upload.durationSeconds = 3;
    upload.width = 320;
    upload.height = 240;
    upload.frameRate = 30;
    upload.sourceKind = QStringLiteral("import");
    upload.exportKind = QStringLiteral("web1080");
    upload.permission = QStringLiteral("view");
    upload.videoPath = test::sharedSilentCounterMovie(QSize(320, 240), 90).movie;
    const records::HostedShareResponse shared
        = ombrix::waitFor(share::uploadHostedShare(service.backend->api(), upload));
    // The share's token in first place makes this a video post; the text post above left it out.
    ombrix::waitFor(share::ui::postToX(poster, { shared.token, QString(), QStringLiteral("Sending the video") }));
    toast = service.lastToast();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->title, QStringLiteral("Posted to X")) << toast->detail.value_or(QString()).toStdString();
    QFile movie(upload.videoPath);
    ASSERT_TRUE(movie.open(QIODevice::ReadOnly));
    const QByteArray bytes = movie.readAll();
    // The size declared at INIT and the bytes gathered from APPEND are both held against the file
    // itself, so a cut, reordered or altered upload would fail here.
    EXPECT_EQ(service.x.declaredBytes, bytes.size());
    EXPECT_EQ(service.x.uploaded, bytes);
    // A single APPEND, as the whole movie fits in one piece; a much larger fixture could change
    // this list.
    EXPECT_EQ(service.x.commands,
        (QStringList {
            QStringLiteral("INIT"), QStringLiteral("APPEND"), QStringLiteral("FINALIZE"), QStringLiteral("STATUS") }));
    ASSERT_EQ(service.x.posts().size(), 2);
    // The renewed token was kept: no second renewal.
    EXPECT_EQ(service.x.posts()[1].bearer(), kRenewedToken.toLatin1());
    EXPECT_EQ(service.x.http.requestCount("POST", QStringLiteral("/2/oauth2/token")), 2);
    EXPECT_FALSE(service.server.log().contains(kRenewedToken));
    EXPECT_EQ(
        service.x.posts()[1].jsonObject().value(QStringLiteral("media")).toObject().value(QStringLiteral("media_ids")),
        QJsonArray { QStringLiteral("media-77") });

    // Someone else's share is not theirs to post.
    QNetworkAccessManager otherNetwork;
    test::ServiceAccount other(service.server, otherNetwork, QStringLiteral("other@example.com"));
    try {
        // The token names a real share, so the 403 comes from who is asking. The count of posts
        // below shows that X was not reached.
        ombrix::waitFor(other.api().postTwitterVideo(shared.token, QString()));
        ADD_FAILURE() << "another user posted the share";
    } catch (const api::RemoteAPIError &error) {
        EXPECT_EQ(error.status(), 403) << error.detail().toStdString();
    }
    EXPECT_EQ(service.x.posts().size(), 2);
}

TEST(XPosting, ARefusedForgedOrMissingAuthorisationConnectsNothing)
{
    XService service;
    ASSERT_TRUE(service.ready()) << service.server.failure().toStdString();

    // Refused at X: the app hears so and says it.
    service.x.approve = false;
    // Goes through the same two hops as an approval, as a refusal also has to bring the user back
    // to the app.
    const QUrl link = service.authorise(service.connect());
    EXPECT_EQ(QUrlQuery(link).queryItemValue(QStringLiteral("status")), QStringLiteral("denied"));
    service.arrive(link);
    EXPECT_FALSE(service.store->isTwitterConnected());
    EXPECT_EQ(service.store->lastError(), QStringLiteral("Authorization for twitter was cancelled or failed."));
    test::saveScreenshot(service.sheet.get(), QStringLiteral("x-connections-denied"));

    // A state the service did not make, or none: the browser is not sent on, nothing is
    // stored and X is not asked for tokens.
    service.x.approve = true;
    const QUrl page = service.connect();
    // Stops after X's page without following the return, which leaves a genuine state at hand to
    // alter.
    const auto [status, back] = service.browse(page);
    ASSERT_EQ(status, 302);
    const QString state = QUrlQuery(back).queryItemValue(QStringLiteral("state"));
    QString forged = state;
    // Swaps one character in the middle and keeps the length: an 'A' becomes 'B' and anything else
    // becomes 'A', so the result differs from the genuine state whatever was there.
    forged[forged.size() / 2] = forged[forged.size() / 2] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    // An absent optional leaves the state out of the query, while the last case sends the item
    // without a value; the two are tried separately.
    const struct {
        const char *name;
        std::optional<QString> state;
    } cases[] = { { "forged", forged }, { "cut short", state.left(state.size() - 4) }, { "missing", std::nullopt },
        { "empty", QString() } };
    for (const auto &tried : cases) {
        SCOPED_TRACE(tried.name);
        QUrl callback = back;
        QUrlQuery query;
        // The code is one the peer would accept, so the state is the sole reason for each refusal.
        query.addQueryItem(QStringLiteral("code"), QStringLiteral("code-1"));
        if (tried.state)
            query.addQueryItem(QStringLiteral("state"), *tried.state);
        callback.setQuery(query);
        const auto [refused, sentTo] = service.browse(callback);
        EXPECT_EQ(refused, 400);
        EXPECT_TRUE(sentTo.isEmpty()) << sentTo.toString().toStdString();
    }
    // Counts from the start of the test, so it covers the refusal at X as well as the four altered
    // returns.
    EXPECT_EQ(service.x.http.requestCount("POST", QStringLiteral("/2/oauth2/token")), 0);
    EXPECT_TRUE(service.sealedCredentials().isEmpty());

    // Without a connection there is nothing to post as.
    try {
        // Calls the service directly instead of going through postToX(), so the answer checked is
        // the service's own and not a check made in the app.
        ombrix::waitFor(service.backend->api().postTweet(QStringLiteral("Hello")));
        ADD_FAILURE() << "a post without a connection";
    } catch (const api::RemoteAPIError &error) {
        EXPECT_EQ(error.status(), 409);
        EXPECT_EQ(error.detail(), QStringLiteral("No X account is connected: connect one in Connections first."));
    }
}

TEST(XPosting, AServiceNotSetUpForXSaysSo)
{
    XService service(false);
    ASSERT_TRUE(service.ready()) << service.server.failure().toStdString();
    // Calls the store itself, as the helper connect() expects success and one opened page.
    EXPECT_FALSE(ombrix::waitFor(service.store->connect()));
    const std::optional<app::ToastCenter::Toast> toast = service.lastToast();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->title, QStringLiteral("Couldn't connect to X"));
    EXPECT_EQ(toast->detail, QStringLiteral("API error (503): Posting to X is not set up on this service."));
    EXPECT_EQ(service.store->lastError(), toast->detail);
    test::saveScreenshot(service.sheet.get(), QStringLiteral("x-connections-not-set-up"));
    // Kept as functions and not as tasks because a QCoro task starts as soon as it is created;
    // this way each request begins inside its own try block.
    const std::function<QCoro::Task<records::KovaTweetResult>()> calls[] = {
        [&] { return service.backend->api().postTweet(QStringLiteral("Hello")); },
        [&] { return service.backend->api().postTwitterVideo(QStringLiteral("token-1"), QString()); },
    };
    for (const auto &call : calls) {
        try {
            ombrix::waitFor(call());
            ADD_FAILURE() << "a post on a service without X";
        } catch (const api::RemoteAPIError &error) {
            EXPECT_EQ(error.status(), 503);
            EXPECT_EQ(error.detail(), QStringLiteral("Posting to X is not set up on this service."));
        }
    }
}

TEST(XPosting, FaultsOfXAreToldInTheServicesWords)
{
    // The extra line is for the stalled case, where the service has to give up waiting by itself
    // before it can answer 504.
    XService service(true, QStringLiteral("outside-timeout = 1\n"));
    ASSERT_TRUE(service.ready()) << service.server.failure().toStdString();
    service.connectAccount();
    // `reply` is what X sends and `status` is what the app gets, and the two differ on purpose:
    // X's 401 becomes 409, as the user has to connect again, while 403, 429 and a 201 without a
    // post become 502.
    const struct {
        const char *name;
        PeerReply reply;
        int status;
        const char *detail;
    } faults[] = {
        { "X no longer takes the token", PeerReply::json(401, QJsonObject {}), 409,
            "X no longer accepts this account's sign-in: connect X again in Connections." },
        { "X refuses the post", PeerReply::json(403, QJsonObject {}), 502,
            "X did not allow this post (it may repeat an earlier one, or break X's rules)." },
        { "X limits posts", PeerReply::json(429, QJsonObject {}), 502,
            "X is limiting posts right now; try again later." },
        { "X does not answer", PeerReply::stalled(), 504, "X did not answer in time; try again." },
        { "X answers without the post", PeerReply::json(201, QJsonObject {}), 502,
            "X took the post but did not say where it is." },
    };
    for (const auto &fault : faults) {
        SCOPED_TRACE(fault.name);
        // Takes the place of the route set up in XPeer, and then of the previous fault's. One
        // connection serves all five cases: it has to outlast the first fault, or the later ones
        // would be told that no account is connected.
        service.x.http.route("POST", QStringLiteral("/2/tweets"), fault.reply);
        try {
            ombrix::waitFor(service.backend->api().postTweet(QStringLiteral("Hello")));
            ADD_FAILURE() << "the post passed";
        } catch (const api::RemoteAPIError &error) {
            EXPECT_EQ(error.status(), fault.status);
            EXPECT_EQ(error.detail(), QLatin1String(fault.detail));
        }
    }
    EXPECT_FALSE(service.server.log().contains(kAccessToken));
}
