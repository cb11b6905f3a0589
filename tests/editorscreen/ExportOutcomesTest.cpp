// What the editor does when its export controller reports: the toasts, the share link
// kept with the take, and the X and sign-in actions against a local hosted API.
#include "ScreenFixture.h"

#include "account/BackendStore.h"
#include "account/ConnectionsStore.h"
#include "account/KeychainStore.h"
#include "api/RemoteAPIClient.h"
#include "api/ShareBackendConfig.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/ExportOutcomes.h"
#include "export/ExportController.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "HostedAPIPeer.h"
#include "library/RecordingLibrary.h"
#include "platform/DesktopOpener.h"
#include "platform/fake/InMemorySecretStore.h"
#include "services/AppAnalytics.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using namespace std::chrono_literals;
using app::ToastCenter;
using exporting::ExportController;
using exporting::ExportTask;
using ombrix::test::HostedAPIPeer;
using ombrix::test::PeerReply;
using ombrix::test::waitUntil;

namespace {

class OpenerRecorder final : public platform::DesktopOpener {
public:
    bool openURL(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    void revealFile(const QString &) override { }
    QList<QUrl> opened;
};

class NullAnalytics final : public app::AnalyticsSink {
public:
    void capture(app::AppAnalytics::Event, const app::AppAnalytics::Properties &) override { }
    void identify(const QString &, const std::optional<QString> &, const std::optional<QString> &, qint64) override { }
    void resetIdentity() override { }
};

QStringList labels(const QList<ToastCenter::ToastAction> &actions)
{
    QStringList out;
    for (const auto &action : actions)
        out.append(action.label);
    return out;
}

// The editor's outcomes over a take in a library of its own, a hosted API peer behind
// the backend and an export controller the test scripts.
class ExportOutcomesTest : public ::testing::Test {
protected:
    ExportOutcomesTest()
    {
        account::BackendStore::Setup setup;
        setup.apiBaseURL = peer.baseURL();
        setup.session = &network;
        backend = std::make_unique<account::BackendStore>(std::move(setup));
        backend->api().setTokenProvider([this](bool afterRejection) -> QCoro::Task<std::optional<QString>> {
            if (afterRejection && sessionExpired)
                co_return std::nullopt;
            co_return QStringLiteral("t");
        });
        library::RecordingLibraryOptions options;
        options.root = home.path() + QStringLiteral("/Recordings");
        options.clock = &take.clock;
        options.toasts = &take.toasts;
        library = std::make_unique<library::RecordingLibrary>(options);
        take.meta.sourceTitle = QStringLiteral("First title");
        take.meta.createdAt = QDateTime(QDate(2026, 12, 1), QTime(9, 30), QTimeZone::utc());
        library->saveMeta(take.meta);
        take.backend = backend.get();
    }

    EditorScreenState &makeScreen()
    {
        EditorScreenServices services = take.screenServices();
        services.library = library.get();
        EditorScreenInputs inputs = take.inputs();
        inputs.exporter = &exporter;
        screen = std::make_unique<EditorScreenState>(inputs, services);
        outcomes = std::make_unique<EditorExportOutcomes>(*screen, EditorExportOutcomes::Environment { &opener });
        return *screen;
    }

    // The controller finishes one task with `outcome`.
    void finish(const ExportTask::SuccessOutcome &outcome)
    {
        exporter.enqueue(QStringLiteral("Share"), {}, ExportTask::Kind::share(QStringLiteral("comment")),
            [this, outcome](QUuid id, std::stop_token, exporting::ExportProgressReporter) -> QCoro::Task<void> {
                exporter.completeTask(id, outcome);
                co_return;
            });
        ASSERT_TRUE(waitUntil([&] {
            return exporter.state().kind != ExportController::State::Case::idle
                && exporter.state().kind != ExportController::State::Case::exporting;
        }));
        settle();
    }
    void loadConnections() { ombrix::waitFor(backend->connections().load()); }
    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const ToastCenter::Toast *toast(const QString &title) const
    {
        for (const auto &t : take.toasts.toasts())
            if (t.title == title)
                return &t;
        return nullptr;
    }
    library::RecordingMeta stored() const { return library->recording(take.meta.id).value(); }
    void press(const QString &title, const QString &label)
    {
        const ToastCenter::Toast *t = toast(title);
        ASSERT_NE(t, nullptr) << title.toStdString();
        for (const auto &action : t->actions)
            if (action.label == label) {
                action.perform();
                return;
            }
        FAIL() << "no action " << label.toStdString();
    }

    ombrix::test::TempHome home;
    platform::InMemorySecretStore keyring;
    account::ScopedKeychainBackend installed { keyring };
    NullAnalytics analytics;
    app::AppAnalytics::ScopedSink sink { analytics };
    HostedAPIPeer peer;
    QNetworkAccessManager network;
    bool sessionExpired = false;
    std::unique_ptr<account::BackendStore> backend;
    ScreenFixture take;
    std::unique_ptr<library::RecordingLibrary> library;
    ExportController exporter { take.clock };
    OpenerRecorder opener;
    std::unique_ptr<EditorScreenState> screen;
    std::unique_ptr<EditorExportOutcomes> outcomes;
};

} // namespace

TEST_F(ExportOutcomesTest, EachOutcomeIsAnnouncedOnce)
{
    EditorScreenState &shown = makeScreen();
    // Done: the file's name, no buttons.
    finish(ExportTask::SuccessOutcome::file(QUrl::fromLocalFile(QStringLiteral("/tmp/out/Walkthrough.mp4"))));
    ASSERT_NE(toast(QStringLiteral("Export complete")), nullptr);
    EXPECT_EQ(toast(QStringLiteral("Export complete"))->detail, QStringLiteral("Walkthrough.mp4"));
    EXPECT_TRUE(toast(QStringLiteral("Export complete"))->actions.isEmpty());
    EXPECT_EQ(toast(QStringLiteral("Export complete"))->level, ToastCenter::Level::success);

    // Back to idle: nothing more.
    const qsizetype count = take.toasts.toasts().size();
    exporter.dismissResult();
    settle();
    EXPECT_EQ(take.toasts.toasts().size(), count);

    // Failures: a sign-in wording offers "Sign in"; either clears a pending id copy.
    const struct {
        const char *message;
        QStringList actions;
    } failures[] = {
        { "Not signed in. Sign in to share.", { QStringLiteral("Sign in") } },
        { "The disk is full.", {} },
    };
    for (const auto &f : failures) {
        take.toasts.dismiss(take.toasts.toasts().value(0).id);
        shown.setPendingClaudeIDCopy(true);
        exporter.fail(QString::fromUtf8(f.message));
        settle();
        const ToastCenter::Toast &last = take.toasts.toasts().last();
        EXPECT_EQ(last.title, QStringLiteral("Export failed"));
        EXPECT_EQ(last.level, ToastCenter::Level::error);
        EXPECT_EQ(last.detail, QString::fromUtf8(f.message));
        EXPECT_EQ(labels(last.actions), f.actions) << f.message;
        EXPECT_FALSE(shown.pendingClaudeIDCopy());
        exporter.dismissResult();
    }
}

TEST_F(ExportOutcomesTest, AHostedShareIsKeptWithTheCurrentRecord)
{
    EditorScreenState &shown = makeScreen();
    // Renamed in the library since the screen got its record.
    library::RecordingMeta renamed = stored();
    renamed.sourceTitle = QStringLiteral("Renamed meanwhile");
    renamed.remoteVideoID = QStringLiteral("vid-old");
    library->saveMeta(renamed);
    shown.setClearedHostedShareTokens({ QStringLiteral("tok-1"), QStringLiteral("other") });

    exporter.lastHostedShare.token = QStringLiteral(" tok-1\n");
    exporter.lastHostedShare.videoID = QString();
    const QUrl link(QStringLiteral("https://share.example/s/abc"));
    finish(ExportTask::SuccessOutcome::shared(link));
    ASSERT_TRUE(waitUntil([&] { return stored().hostedShareToken.has_value(); }));

    const ToastCenter::Toast *copied = toast(QStringLiteral("Share link copied"));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->detail, link.toString());
    EXPECT_EQ(labels(copied->actions), (QStringList { QStringLiteral("Open"), QStringLiteral("Connect X") }));

    EXPECT_EQ(shown.rememberedHostedShareToken(), QStringLiteral("tok-1"));
    EXPECT_EQ(shown.rememberedHostedShareURL(), link);
    EXPECT_EQ(shown.clearedHostedShareTokens(), QSet<QString> { QStringLiteral("other") });
    const library::RecordingMeta record = stored();
    EXPECT_EQ(record.sourceTitle, QStringLiteral("Renamed meanwhile"));
    EXPECT_EQ(record.hostedShareToken, QStringLiteral("tok-1"));
    EXPECT_EQ(record.hostedShareURL, link.toString());
    EXPECT_EQ(record.hostedSharePermission, QStringLiteral("comment"));
    EXPECT_EQ(record.remoteVideoID, QStringLiteral("vid-old"));
    EXPECT_FALSE(record.hostedShareAPIBaseURL.value_or(QString()).isEmpty());

    // The controller's permission and video id win when it has them.
    exporter.dismissResult();
    exporter.lastHostedShare.permission = QStringLiteral("view");
    exporter.lastHostedShare.videoID = QStringLiteral("vid-new");
    finish(ExportTask::SuccessOutcome::shared(link));
    ASSERT_TRUE(waitUntil([&] { return stored().remoteVideoID == QStringLiteral("vid-new"); }));
    EXPECT_EQ(stored().hostedSharePermission, QStringLiteral("view"));
    EXPECT_EQ(stored().sourceTitle, QStringLiteral("Renamed meanwhile"));
}

TEST_F(ExportOutcomesTest, OtherBackendsAndMissingTokensKeepNothing)
{
    EditorScreenState &shown = makeScreen();
    const QUrl link(QStringLiteral("https://share.example/s/abc"));
    const auto before = stored();

    // No token (or a blank one) on the hosted service.
    exporter.lastHostedShare.token = QStringLiteral("  \n");
    finish(ExportTask::SuccessOutcome::shared(link));
    settle();
    EXPECT_FALSE(shown.rememberedHostedShareToken().has_value());

    // A custom Supabase project: announced, not kept.
    exporter.dismissResult();
    UserDefaults::standard().setValue(QStringLiteral("kovaShareBackendMode"), QStringLiteral("customSupabase"));
    api::setShareSecretReader([](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    exporter.lastHostedShare.token = QStringLiteral("tok-2");
    finish(ExportTask::SuccessOutcome::shared(link));
    settle();
    EXPECT_NE(toast(QStringLiteral("Share link copied")), nullptr);
    EXPECT_FALSE(shown.rememberedHostedShareToken().has_value());
    EXPECT_EQ(stored(), before);
    UserDefaults::standard().remove(QStringLiteral("kovaShareBackendMode"));
    api::setShareSecretReader({});
}

TEST_F(ExportOutcomesTest, AFolderThatCannotBeWrittenKeepsTheLinkForTheSession)
{
    EditorScreenState &shown = makeScreen();
    // The take's folder is a plain file now: the record cannot be written.
    const QString folder = library->takeFolder(take.meta.id);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    exporter.lastHostedShare.token = QStringLiteral("tok-3");
    const QUrl link(QStringLiteral("https://share.example/s/ro"));
    finish(ExportTask::SuccessOutcome::shared(link));
    ASSERT_TRUE(waitUntil([&] { return toast(QStringLiteral("Share link saved for this session")) != nullptr; }));
    const ToastCenter::Toast *warning = toast(QStringLiteral("Share link saved for this session"));
    EXPECT_EQ(warning->level, ToastCenter::Level::warning);
    EXPECT_FALSE(warning->detail.value_or(QString()).isEmpty());
    EXPECT_TRUE(warning->actions.isEmpty());
    EXPECT_EQ(shown.rememberedHostedShareToken(), QStringLiteral("tok-3"));
    EXPECT_EQ(shown.rememberedHostedShareURL(), link);
}

TEST_F(ExportOutcomesTest, TweetPostsTheLinkAndSaysWhoPostedIt)
{
    makeScreen();
    const QJsonObject named = HostedAPIPeer::sampleConnection();
    QJsonObject nameless = named;
    nameless.remove(QStringLiteral("provider_username"));
    QJsonObject noURL = HostedAPIPeer::sampleTweetResult();
    noURL.insert(QStringLiteral("url"), QString());
    const struct {
        const char *name;
        QJsonObject connection;
        QJsonObject result;
        std::optional<QString> detail;
        QStringList actions;
    } cases[] = {
        { "user name and URL", named, HostedAPIPeer::sampleTweetResult(), QStringLiteral("Posted as @ada"),
            { QStringLiteral("View") } },
        { "no user name", nameless, HostedAPIPeer::sampleTweetResult(), std::nullopt, { QStringLiteral("View") } },
        { "no URL", named, noURL, QStringLiteral("Posted as @ada"), {} },
    };
    const QUrl link(QStringLiteral("https://share.example/s/abc"));
    for (const auto &c : cases) {
        // Two X entries: the first one's name is shown.
        QJsonObject second = HostedAPIPeer::sampleConnection();
        second.insert(QStringLiteral("provider_username"), QStringLiteral("someone-else"));
        peer.route("GET", QStringLiteral("/me/connections"), PeerReply::json(200, QJsonArray { c.connection, second }));
        peer.route("POST", QStringLiteral("/share/twitter"), PeerReply::json(200, c.result));
        loadConnections();
        ASSERT_TRUE(backend->connections().isTwitterConnected());
        EXPECT_TRUE(labels(outcomes->shareToastActions(link)).contains(QStringLiteral("Tweet")));

        while (!take.toasts.toasts().isEmpty())
            take.toasts.dismiss(take.toasts.toasts().first().id);
        peer.clearRequests();
        ombrix::waitFor(outcomes->postShareLinkToX(link));
        ASSERT_EQ(peer.requestCount("POST", QStringLiteral("/share/twitter")), 1) << c.name;
        EXPECT_EQ(peer.lastRequest().jsonObject().value(QStringLiteral("text")).toString(), link.toString());
        ASSERT_EQ(take.toasts.toasts().size(), 1) << c.name;
        const ToastCenter::Toast &posted = take.toasts.toasts().first();
        EXPECT_EQ(posted.title, QStringLiteral("Posted to X")) << c.name;
        EXPECT_EQ(posted.detail, c.detail) << c.name;
        EXPECT_EQ(labels(posted.actions), c.actions) << c.name;
        if (!c.actions.isEmpty()) {
            opener.opened.clear();
            press(QStringLiteral("Posted to X"), QStringLiteral("View"));
            EXPECT_EQ(opener.opened, QList<QUrl> { QUrl(c.result.value(QStringLiteral("url")).toString()) });
        }
    }
}

TEST_F(ExportOutcomesTest, ARefusedPostOffersSignInWhichSignsOutLocally)
{
    makeScreen();
    sessionExpired = true;
    peer.route("POST", QStringLiteral("/share/twitter"), PeerReply::detail(401, QStringLiteral("Unauthorized")));
    ombrix::waitFor(outcomes->postShareLinkToX(QUrl(QStringLiteral("https://share.example/s/abc"))));
    const ToastCenter::Toast *failed = toast(QStringLiteral("Tweet failed"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->level, ToastCenter::Level::error);
    EXPECT_EQ(labels(failed->actions), QStringList { QStringLiteral("Sign in") });
    EXPECT_EQ(toast(QStringLiteral("Posted to X")), nullptr);

    ASSERT_NE(backend->auth().status().kind, account::AuthStore::Status::Kind::signedOut);
    press(QStringLiteral("Tweet failed"), QStringLiteral("Sign in"));
    EXPECT_TRUE(
        waitUntil([&] { return backend->auth().status().kind == account::AuthStore::Status::Kind::signedOut; }));
}

TEST_F(ExportOutcomesTest, OnlyWebAddressesAreOpened)
{
    makeScreen();
    for (const char *address : { "javascript:alert(1)", "file:///etc/passwd", "ftp://share.example/a", "https:" }) {
        const QUrl url(QString::fromUtf8(address));
        EXPECT_FALSE(isWebURL(url)) << address;
        EXPECT_FALSE(labels(outcomes->shareToastActions(url)).contains(QStringLiteral("Open"))) << address;
        EXPECT_FALSE(outcomes->openWebURL(url)) << address;
    }
    EXPECT_TRUE(opener.opened.isEmpty());

    // A post whose answer points elsewhere than the web offers no "View".
    loadConnections();
    QJsonObject result = HostedAPIPeer::sampleTweetResult();
    result.insert(QStringLiteral("url"), QStringLiteral("javascript:alert(1)"));
    peer.route("POST", QStringLiteral("/share/twitter"), PeerReply::json(200, result));
    ombrix::waitFor(outcomes->postShareLinkToX(QUrl(QStringLiteral("https://share.example/s/abc"))));
    ASSERT_NE(toast(QStringLiteral("Posted to X")), nullptr);
    EXPECT_TRUE(toast(QStringLiteral("Posted to X"))->actions.isEmpty());

    const QUrl web(QStringLiteral("HTTPS://share.example/s/abc"));
    EXPECT_TRUE(outcomes->openWebURL(web));
    EXPECT_EQ(opener.opened, QList<QUrl> { web });
}
