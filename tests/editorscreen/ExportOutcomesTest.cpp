// What the editor does when its export controller reports: the toasts, the share link
// kept with the take, and the X and sign-in actions against a local hosted API.
#include "ScreenFixture.h"

#include "account/BackendStore.h"
#include "account/ConnectionsStore.h"
#include "account/KeychainStore.h"
#include "api/RemoteAPIClient.h"
#include "api/ShareBackendConfig.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/ExportCards.h"
#include "editor/screen/ExportOutcomes.h"
#include "editor/screen/TaskTrayPopover.h"
#include "export/ExportController.h"
#include "export/ExportEntry.h"
#include "export/FileClipboard.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "HostedAPIPeer.h"
#include "library/RecordingLibrary.h"
#include "platform/DesktopOpener.h"
#include "platform/fake/InMemorySecretStore.h"
#include "services/AppAnalytics.h"
#include "services/KovaTheme.h"
#include "services/ui/SymbolImage.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTimeZone>

#include <QCoroTimer>

#include <cmath>
#include <limits>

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

// Stands in for the desktop and notes what it was asked to open or reveal. It reports success each
// time, so nothing here exercises a desktop that refuses.
class OpenerRecorder final : public platform::DesktopOpener {
public:
    bool openURL(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    void revealFile(const QString &path) override { revealed.append(path); }
    QList<QUrl> opened;
    QStringList revealed;
};

// Files and texts go into one list in the order they arrive, so the last entry is whatever was
// copied most recently.
class TextClipboard final : public exporting::FileClipboard {
public:
    void putFile(const QUrl &file) override { texts << file.toString(); }
    void putText(const QString &text) override { texts << text; }
    QStringList texts;
};

// Swallows analytics events, so that running the tests reports nothing.
class NullAnalytics final : public app::AnalyticsSink {
public:
    void capture(app::AppAnalytics::Event, const app::AppAnalytics::Properties &) override { }
    void identify(const QString &, const std::optional<QString> &, const std::optional<QString> &, qint64) override { }
    void resetIdentity() override { }
};

// Keeps the order of the buttons, so comparing with a list also checks their order.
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
    // The order matters: the backend gets the local peer's address and network manager, the
    // library a root in the temporary home, and the take is saved there before a screen asks for
    // it. The backend is put into the take last, ready for the inputs built in makeScreen().
    ExportOutcomesTest()
    {
        account::BackendStore::Setup setup;
        setup.apiBaseURL = peer.baseURL();
        setup.session = &network;
        backend = std::make_unique<account::BackendStore>(std::move(setup));
        // Gives a fixed token, except when a request was rejected and the session counts as
        // expired. Returning none then makes the call end as "not signed in" instead of trying
        // again with the same token.
        backend->api().setTokenProvider([this](bool afterRejection) -> QCoro::Task<std::optional<QString>> {
            if (afterRejection && sessionExpired)
                co_return std::nullopt;
            co_return QStringLiteral("t");
        });
        library::RecordingLibraryOptions options;
        options.root = home.path() + QStringLiteral("/Recordings");
        // Library, controller and screen share the take's clock and toasts, so a test looks in one
        // place for what any of them announced.
        options.clock = &take.clock;
        options.toasts = &take.toasts;
        library = std::make_unique<library::RecordingLibrary>(options);
        take.meta.sourceTitle = QStringLiteral("First title");
        take.meta.createdAt = QDateTime(QDate(2026, 12, 1), QTime(9, 30), QTimeZone::utc());
        library->saveMeta(take.meta);
        take.backend = backend.get();
    }

    // Builds the screen from the take as it is at this moment, so a test that needs another record
    // must change and save it before calling this. The outcomes object is tied to the screen and
    // is made after it.
    EditorScreenState &makeScreen()
    {
        EditorScreenServices services = take.screenServices();
        services.library = library.get();
        EditorScreenInputs inputs = take.inputs();
        inputs.exporter = &exporter;
        screen = std::make_unique<EditorScreenState>(inputs, services);
        outcomes = std::make_unique<EditorExportOutcomes>(*screen, EditorExportOutcomes::Environment { &opener });
        exporting::ExportServices exportServices;
        exportServices.clipboard = clipboard;
        exportServices.opener = &opener;
        // The controller gets the same clipboard and opener that the tests read, so a copy or an
        // opened file shows up there whichever part caused it.
        exporter.setServices(exportServices);
        // The controller's last share is this take's unless a test says otherwise.
        exporter.lastHostedShare.recordingID = take.meta.id;
        return *screen;
    }

    // The controller finishes one task with `outcome`.
    void finish(const ExportTask::SuccessOutcome &outcome)
    {
        // The job completes its own task and returns. The task is a share with the "comment"
        // permission whatever the outcome, which is where the permission expected in the records
        // comes from.
        exporter.enqueue(QStringLiteral("Share"), {}, ExportTask::Kind::share(QStringLiteral("comment")),
            [this, outcome](QUuid id, std::stop_token, exporting::ExportProgressReporter) -> QCoro::Task<void> {
                exporter.completeTask(id, outcome);
                co_return;
            });
        // Leaves when the controller has a result, that is, when it is neither idle nor exporting.
        // An assertion in a helper ends just the helper; the calling test goes on after a failure.
        ASSERT_TRUE(waitUntil([&] {
            return exporter.state().kind != ExportController::State::Case::idle
                && exporter.state().kind != ExportController::State::Case::exporting;
        }));
        settle();
    }
    void loadConnections() { ombrix::waitFor(backend->connections().load()); }
    // Runs queued events for a short while, 20 rounds of at most 5 ms. It is meant for checks that
    // something did not happen; for an expected file or network result the tests use waitUntil().
    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Finds the first toast with this title, or null. The pointer leads into the toast list, so it
    // should be read before toasts are added or dismissed.
    const ToastCenter::Toast *toast(const QString &title) const
    {
        for (const auto &t : take.toasts.toasts())
            if (t.title == title)
                return &t;
        return nullptr;
    }
    // Reads the library's record and not the screen's copy, so it shows what was really saved. A
    // missing record makes value() throw.
    library::RecordingMeta stored() const { return library->recording(take.meta.id).value(); }
    // Presses the first button with the label and fails the test if there is none.
    void press(const QString &title, const QString &label)
    {
        const ToastCenter::Toast *t = toast(title);
        ASSERT_NE(t, nullptr) << title.toStdString();
        for (const auto &action : t->actions)
            if (action.label == label) {
                // The function returns right after the action, because the action may change the
                // toasts and with them the list being walked.
                action.perform();
                return;
            }
        FAIL() << "no action " << label.toStdString();
    }

    // Members are built from top to bottom and destroyed in the opposite order, and several depend
    // on that. The temporary home outlives the library in it, the keyring and analytics outlive
    // the scopes that install them, and the outcomes go before the screen they refer to. Keep a
    // new member below whatever it uses.
    ombrix::test::TempHome home;
    platform::InMemorySecretStore keyring;
    account::ScopedKeychainBackend installed { keyring };
    NullAnalytics analytics;
    app::AppAnalytics::ScopedSink sink { analytics };
    HostedAPIPeer peer;
    QNetworkAccessManager network;
    // Read by the token provider at each call, so a test can let the session expire after the
    // backend is built.
    bool sessionExpired = false;
    std::unique_ptr<account::BackendStore> backend;
    ScreenFixture take;
    std::unique_ptr<library::RecordingLibrary> library;
    ExportController exporter { take.clock };
    OpenerRecorder opener;
    std::shared_ptr<TextClipboard> clipboard = std::make_shared<TextClipboard>();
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
        // The oldest toast goes first, to keep the list short between passes. value(0) yields a
        // default toast on an empty list instead of failing.
        take.toasts.dismiss(take.toasts.toasts().value(0).id);
        // Set again in each pass, since the failure of the pass before has cleared it.
        shown.setPendingClaudeIDCopy(true);
        exporter.fail(QString::fromUtf8(f.message));
        settle();
        const ToastCenter::Toast &last = take.toasts.toasts().last();
        EXPECT_EQ(last.title, QStringLiteral("Export failed"));
        EXPECT_EQ(last.level, ToastCenter::Level::error);
        EXPECT_EQ(last.detail, QString::fromUtf8(f.message));
        EXPECT_EQ(labels(last.actions), f.actions) << f.message;
        EXPECT_FALSE(shown.pendingClaudeIDCopy());
        // Back to idle, so that the next failure is a new result and not a change from one failure
        // to another.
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
    // Saved in the library alone; the screen still holds the old title. If the share were written
    // from the screen's copy, the rename would be lost, and the title check below would notice.
    library->saveMeta(renamed);
    // This token counts as deleted from earlier. Sharing under it again has to take it out of the
    // set and leave the other one in.
    shown.setClearedHostedShareTokens({ QStringLiteral("tok-1"), QStringLiteral("other") });

    exporter.lastHostedShare.token = QStringLiteral(" tok-1\n");
    // With no video id from the controller, the one already in the record, vid-old, has to be
    // kept.
    exporter.lastHostedShare.videoID = QString();
    const QUrl link(QStringLiteral("https://share.example/s/abc"));
    finish(ExportTask::SuccessOutcome::shared(link));
    // The record is written some time after the toast, so the test waits for the token to reach
    // the library.
    ASSERT_TRUE(waitUntil([&] { return stored().hostedShareToken.has_value(); }));

    const ToastCenter::Toast *copied = toast(QStringLiteral("Share link copied"));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->detail, link.toString());
    // No X connection has been loaded at this point, so the second button offers to connect
    // instead of to post.
    EXPECT_EQ(labels(copied->actions), (QStringList { QStringLiteral("Open"), QStringLiteral("Connect X") }));

    // The blanks around the token are gone, both in what the screen remembers and in the record.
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
    // Now the controller has a permission of its own. It takes the place of the "comment" that the
    // task's kind still carries.
    exporter.lastHostedShare.permission = QStringLiteral("view");
    exporter.lastHostedShare.videoID = QStringLiteral("vid-new");
    finish(ExportTask::SuccessOutcome::shared(link));
    ASSERT_TRUE(waitUntil([&] { return stored().remoteVideoID == QStringLiteral("vid-new"); }));
    EXPECT_EQ(stored().hostedSharePermission, QStringLiteral("view"));
    EXPECT_EQ(stored().sourceTitle, QStringLiteral("Renamed meanwhile"));
}

TEST_F(ExportOutcomesTest, AShareIsRecordedOnTheTakeItWasMadeOfOpenOrNot)
{
    EditorScreenState &shown = makeScreen();
    library::RecordingMeta second = stored();
    // A copy of the first take under a new id, saved as a take of its own. Neither of the two has
    // a share yet.
    second.id = QUuid::createUuid();
    second.sourceTitle = QStringLiteral("Second take");
    library->saveMeta(second);
    const QUuid first = take.meta.id;

    // The first take's share ends while the second is open.
    shown.showTake(second, take.videoURL(), std::nullopt);
    // The share names the take it was made of. That id decides which record is written, not the
    // take on screen.
    exporter.lastHostedShare.recordingID = first;
    exporter.lastHostedShare.token = QStringLiteral("tok-first");
    exporter.lastHostedShare.videoID = QStringLiteral("vid-first");
    finish(ExportTask::SuccessOutcome::shared(QUrl(QStringLiteral("https://share.example/s/tok-first"))));
    ASSERT_TRUE(waitUntil([&] { return stored().hostedShareToken.has_value(); }));
    EXPECT_EQ(stored().hostedShareToken, QStringLiteral("tok-first"));
    EXPECT_EQ(stored().remoteVideoID, QStringLiteral("vid-first"));
    const library::RecordingMeta untouched = library->recording(second.id).value();
    EXPECT_FALSE(untouched.hostedShareToken);
    EXPECT_FALSE(untouched.remoteVideoID);
    EXPECT_FALSE(shown.rememberedHostedShareToken()) << "the second take remembers no share of its own";

    // With no editor open, the second take's share is still recorded on it.
    exporter.dismissResult();
    // The outcomes object refers to the screen, so it has to go first. From here on neither
    // exists, and the share must reach the record without their help.
    outcomes.reset();
    screen.reset();
    exporter.lastHostedShare.recordingID = second.id;
    exporter.lastHostedShare.token = QStringLiteral("tok-second");
    exporter.lastHostedShare.videoID = QStringLiteral("vid-second");
    finish(ExportTask::SuccessOutcome::shared(QUrl(QStringLiteral("https://share.example/s/tok-second"))));
    ASSERT_TRUE(waitUntil([&] { return library->recording(second.id).value().hostedShareToken.has_value(); }));
    const library::RecordingMeta recorded = library->recording(second.id).value();
    EXPECT_EQ(recorded.hostedShareToken, QStringLiteral("tok-second"));
    EXPECT_EQ(recorded.hostedShareURL, QStringLiteral("https://share.example/s/tok-second"));
    EXPECT_EQ(recorded.sourceTitle, QStringLiteral("Second take"));
    // Recording the second share has left the first take's record as it was.
    EXPECT_EQ(stored().hostedShareToken, QStringLiteral("tok-first"));
}

TEST_F(ExportOutcomesTest, OtherBackendsAndMissingTokensKeepNothing)
{
    EditorScreenState &shown = makeScreen();
    const QUrl link(QStringLiteral("https://share.example/s/abc"));
    const auto before = stored();

    // No token (or a blank one) on the hosted service.
    exporter.lastHostedShare.token = QStringLiteral("  \n");
    finish(ExportTask::SuccessOutcome::shared(link));
    // Nothing will arrive that could be waited for, so the events are run for a while before
    // checking that no token was kept.
    settle();
    EXPECT_FALSE(shown.rememberedHostedShareToken().has_value());

    // A custom Supabase project: announced, not kept.
    exporter.dismissResult();
    // The mode lies in the process-wide defaults, so it is removed at the end; later tests would
    // otherwise run against the custom backend as well.
    UserDefaults::standard().setValue(QStringLiteral("kovaShareBackendMode"), QStringLiteral("customSupabase"));
    // The reader answers that there is no secret, so the lookup needs no stored one.
    api::setShareSecretReader([](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    exporter.lastHostedShare.token = QStringLiteral("tok-2");
    finish(ExportTask::SuccessOutcome::shared(link));
    settle();
    EXPECT_NE(toast(QStringLiteral("Share link copied")), nullptr);
    EXPECT_FALSE(shown.rememberedHostedShareToken().has_value());
    // The whole record is compared, so any field written by mistake would show.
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
    // A plain file now has the folder's name, so nothing can be created below that path. Unlike a
    // missing write permission, this also holds for a privileged user.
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
    // The write failed, but the screen still knows the token and link, so the share stays usable
    // until the screen goes.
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
    // Each case pairs what the connections call returns with what the post returns. The user name
    // decides the toast's second line, the URL decides whether there is a "View" button, and the
    // two are independent of each other.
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
        // The route is replaced in each pass and the connections are loaded again, since the store
        // keeps the answer of its last load.
        peer.route("GET", QStringLiteral("/me/connections"), PeerReply::json(200, QJsonArray { c.connection, second }));
        peer.route("POST", QStringLiteral("/share/twitter"), PeerReply::json(200, c.result));
        loadConnections();
        ASSERT_TRUE(backend->connections().isTwitterConnected());
        EXPECT_TRUE(labels(outcomes->shareToastActions(link)).contains(QStringLiteral("Tweet")));

        // Cleared so that the size check below counts this pass's toast alone.
        while (!take.toasts.toasts().isEmpty())
            take.toasts.dismiss(take.toasts.toasts().first().id);
        peer.clearRequests();
        ombrix::waitFor(outcomes->postShareLinkToX(link));
        ASSERT_EQ(peer.requestCount("POST", QStringLiteral("/share/twitter")), 1) << c.name;
        // The post's text is the bare link, with nothing added.
        EXPECT_EQ(peer.lastRequest().jsonObject().value(QStringLiteral("text")).toString(), link.toString());
        ASSERT_EQ(take.toasts.toasts().size(), 1) << c.name;
        const ToastCenter::Toast &posted = take.toasts.toasts().first();
        EXPECT_EQ(posted.title, QStringLiteral("Posted to X")) << c.name;
        EXPECT_EQ(posted.detail, c.detail) << c.name;
        EXPECT_EQ(labels(posted.actions), c.actions) << c.name;
        if (!c.actions.isEmpty()) {
            // Emptied first, because the comparison below is with the full list of opened
            // addresses.
            opener.opened.clear();
            press(QStringLiteral("Posted to X"), QStringLiteral("View"));
            EXPECT_EQ(opener.opened, QList<QUrl> { QUrl(c.result.value(QStringLiteral("url")).toString()) });
        }
    }
}

TEST_F(ExportOutcomesTest, ARefusedPostOffersSignInWhichSignsOutLocally)
{
    makeScreen();
    // The peer answers 401, the token provider is asked again after the rejection and now returns
    // none. That turns the failure into one a sign-in can solve, so the toast gets its button.
    sessionExpired = true;
    peer.route("POST", QStringLiteral("/share/twitter"), PeerReply::detail(401, QStringLiteral("Unauthorized")));
    ombrix::waitFor(outcomes->postShareLinkToX(QUrl(QStringLiteral("https://share.example/s/abc"))));
    const ToastCenter::Toast *failed = toast(QStringLiteral("Tweet failed"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->level, ToastCenter::Level::error);
    EXPECT_EQ(labels(failed->actions), QStringList { QStringLiteral("Sign in") });
    EXPECT_EQ(toast(QStringLiteral("Posted to X")), nullptr);

    // The state before the press must not be signed out already, or the wait below would succeed
    // without the button doing anything.
    ASSERT_NE(backend->auth().status().kind, account::AuthStore::Status::Kind::signedOut);
    press(QStringLiteral("Tweet failed"), QStringLiteral("Sign in"));
    EXPECT_TRUE(
        waitUntil([&] { return backend->auth().status().kind == account::AuthStore::Status::Kind::signedOut; }));
}

TEST_F(ExportOutcomesTest, OnlyWebAddressesAreOpened)
{
    makeScreen();
    // The first three have a scheme that is not the web's. The last has the right scheme but no
    // host. The test for a web address, the toast's buttons and the opening itself have to refuse
    // them independently.
    for (const char *address : { "javascript:alert(1)", "file:///etc/passwd", "ftp://share.example/a", "https:" }) {
        const QUrl url(QString::fromUtf8(address));
        EXPECT_FALSE(isWebURL(url)) << address;
        EXPECT_FALSE(labels(outcomes->shareToastActions(url)).contains(QStringLiteral("Open"))) << address;
        EXPECT_FALSE(outcomes->openWebURL(url)) << address;
    }
    EXPECT_TRUE(opener.opened.isEmpty());

    // A post whose answer points elsewhere than the web offers no "View".
    loadConnections();
    // The address comes from the server's answer here and not from the share, and it passes the
    // same test before a button is offered.
    QJsonObject result = HostedAPIPeer::sampleTweetResult();
    result.insert(QStringLiteral("url"), QStringLiteral("javascript:alert(1)"));
    peer.route("POST", QStringLiteral("/share/twitter"), PeerReply::json(200, result));
    ombrix::waitFor(outcomes->postShareLinkToX(QUrl(QStringLiteral("https://share.example/s/abc"))));
    ASSERT_NE(toast(QStringLiteral("Posted to X")), nullptr);
    EXPECT_TRUE(toast(QStringLiteral("Posted to X"))->actions.isEmpty());

    // QUrl keeps the scheme in lower case, so this counts as a web address like any other.
    const QUrl web(QStringLiteral("HTTPS://share.example/s/abc"));
    EXPECT_TRUE(outcomes->openWebURL(web));
    EXPECT_EQ(opener.opened, QList<QUrl> { web });
}

// --- The export cards ---------------------------------------------------------------------

TEST(ExportCardTexts, PercentFractionAndSecondLine)
{
    // The percentage is rounded with halves going up: 0.5 gives 1 and 12.5 gives 13, while 0.4
    // gives 0. Values outside 0 to 1 are held at the ends, and a NaN reads as 0. The fraction is
    // limited in the same way but not rounded.
    const struct {
        double progress;
        int percent;
        double fraction;
    } cases[] = {
        { 0.004, 0, 0.004 },
        { 0.005, 1, 0.005 },
        { 0.125, 13, 0.125 },
        { 0.995, 100, 0.995 },
        { -0.2, 0, 0.0 },
        { 1.2, 100, 1.0 },
        { std::nan(""), 0, 0.0 },
        { std::numeric_limits<double>::infinity(), 100, 1.0 },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(exportProgressPercent(c.progress), c.percent) << c.progress;
        EXPECT_DOUBLE_EQ(exportProgressFraction(c.progress), c.fraction) << c.progress;
    }
    // Without a stage text the line is made from the percentage and a fixed word.
    EXPECT_EQ(exportProgressLine(0.125, std::nullopt), QStringLiteral("13% · Rendering"));
    EXPECT_EQ(
        exportProgressDetail(QStringLiteral("Camera busy"), QStringLiteral("Muxing")), QStringLiteral("Camera busy"));
    // An empty camera message counts as none, so the stage text is used. With both missing there
    // is no detail at all.
    EXPECT_EQ(exportProgressDetail(QString(), QStringLiteral("Muxing")), QStringLiteral("Muxing"));
    EXPECT_EQ(exportProgressDetail(std::nullopt, QString()), std::nullopt);
    EXPECT_EQ(exportProgressLine(0.5, QStringLiteral("Muxing")), QStringLiteral("Muxing")) << "no percentage then";
}

TEST(ExportCardTexts, TheLinkIsCutByWholeCharacters)
{
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7"); // one character, four UTF-16 units
    const QString base = QStringLiteral("https://s.example/"); // 18 characters
    // 18 + 23 + 1 = 42 characters is the longest text shown whole. It has 45 UTF-16 units, so a
    // limit on the string's size() would cut it.
    const QString whole = base + QString(23, QLatin1Char('a')) + flag; // 42 characters
    EXPECT_EQ(shareCardLinkText(QUrl(whole)), whole);
    const QString longer = base + QString(24, QLatin1Char('a')) + flag; // 43
    // At 43 characters the text is cut to its first 40, here 18 + 22, and an ellipsis follows.
    EXPECT_EQ(shareCardLinkText(QUrl(longer)), base + QString(22, QLatin1Char('a')) + QStringLiteral("…"));
    // The 40th character is the first flag: 18 + 21 + 1. Counting in UTF-16 units would place the
    // cut somewhere inside the flags.
    const QString flagsAtTheCut = base + QString(21, QLatin1Char('a')) + flag + flag + flag + flag; // 43
    EXPECT_EQ(shareCardLinkText(QUrl(flagsAtTheCut)), base + QString(21, QLatin1Char('a')) + flag + QStringLiteral("…"))
        << "a flag is never split";
}

TEST(ExportCardTexts, EachStateHasItsCard)
{
    using State = ExportController::State;
    using Color = app::KovaTheme::Color;
    using Trailing = ResultCardContent::Trailing;
    const QUrl link(QStringLiteral("https://share.example/s/abc"));
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/out/Demo.mp4"));
    const CardChip open { QStringLiteral("Open link"), QStringLiteral("arrow.up.right.square"), CardAction::openLink };
    // The flag x says whether an X account is connected, and it changes the shared card alone.
    // Without one, opening the link is the main button and connecting the second. With one,
    // "Tweet" takes the first place and "Open link" moves to the second, where it has no symbol.
    const struct {
        State state;
        bool x;
        ResultCardContent card;
    } cases[] = {
        { State::done(file), false,
            { QStringLiteral("checkmark.circle.fill"), Color::green, QStringLiteral("Export complete"),
                QStringLiteral("Demo.mp4"),
                { QStringLiteral("Show in Folder"), QStringLiteral("folder"), CardAction::revealFile },
                CardChip { QStringLiteral("Open"), QStringLiteral("play.fill"), CardAction::openFile },
                Trailing::dismiss } },
        { State::shared(link), false,
            { QStringLiteral("link.circle.fill"), Color::blue, QStringLiteral("Share link ready"), link.toString(),
                open, CardChip { QStringLiteral("Connect X"), {}, CardAction::connectX }, Trailing::shareRow } },
        { State::shared(link), true,
            { QStringLiteral("link.circle.fill"), Color::blue, QStringLiteral("Share link ready"), link.toString(),
                { QStringLiteral("Tweet"), QStringLiteral("paperplane.fill"), CardAction::tweet },
                CardChip { QStringLiteral("Open link"), {}, CardAction::openLink }, Trailing::shareRow } },
        // A link of another scheme is never offered to open.
        { State::shared(QUrl(QStringLiteral("javascript:alert(1)"))), true,
            { QStringLiteral("link.circle.fill"), Color::blue, QStringLiteral("Share link ready"),
                QStringLiteral("javascript:alert(1)"),
                { QStringLiteral("Tweet"), QStringLiteral("paperplane.fill"), CardAction::tweet }, std::nullopt,
                Trailing::shareRow } },
        { State::failed(QStringLiteral("Disk full")), false,
            { QStringLiteral("exclamationmark.triangle.fill"), Color::red, QStringLiteral("Export failed"),
                QStringLiteral("Disk full"),
                { QStringLiteral("Dismiss"), QStringLiteral("xmark"), CardAction::cancelAll }, std::nullopt,
                Trailing::none } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(resultCardContent(c.state, c.x), c.card) << c.card.title.toStdString() << " " << c.x;
    EXPECT_EQ(exportCardKind(State::idle()), ExportCardKind::none);
    // These two states have no result to describe, so only their kind is checked: idle shows no
    // card, and exporting shows the progress card.
    EXPECT_EQ(exportCardKind(State::exporting(QStringLiteral("GIF"))), ExportCardKind::progress);
}

namespace {

// A job that runs until it is stopped, reporting nothing.
exporting::ExportJob endlessJob()
{
    // The sleep hands control back to the event loop every 10 ms. Without it the loop would block
    // the thread that has to request the stop. A test that starts this job must cancel it, or the
    // controller stays busy.
    return [](QUuid, std::stop_token stop, exporting::ExportProgressReporter) -> QCoro::Task<void> {
        while (!stop.stop_requested())
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    };
}

// Collects the widgets by address. Two equal sets mean that the same objects are still there,
// whatever order they are listed in.
QSet<QWidget *> widgetsOf(QWidget &root)
{
    const QList<QWidget *> all = root.findChildren<QWidget *>();
    return QSet<QWidget *>(all.begin(), all.end());
}

} // namespace

TEST_F(ExportOutcomesTest, TheCardFollowsTheControllerAndItsChipsAct)
{
    EditorScreenState &shown = makeScreen();
    ExportCards cards(shown, *outcomes);
    EXPECT_EQ(cards.kind(), ExportCardKind::none);
    // An empty size lets the layout around the cards close up when there is nothing to show.
    EXPECT_EQ(cards.sizeHint(), QSize(0, 0));

    const QUuid running = exporter.enqueue(QStringLiteral("Web 1080p · 1920×1080"), {},
        ExportTask::Kind::exportFile(QStringLiteral("Web 1080p")), endlessJob());
    ASSERT_TRUE(waitUntil([&] { return cards.kind() == ExportCardKind::progress; }));
    auto *progress = qobject_cast<ExportProgressCard *>(cards.card());
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->title(), QStringLiteral("Web 1080p · 1920×1080"));
    const QSet<QWidget *> before = widgetsOf(cards);
    // The last report is 1000 / 1000 × 0.5 = 0.5, which is the 50% read below. The thousand
    // reports before it would reveal a card that is rebuilt for each of them.
    for (int i = 1; i <= 1000; ++i)
        exporter.reportProgress(running, std::nullopt, i / 1000.0 * 0.5);
    QCoreApplication::processEvents();
    EXPECT_EQ(widgetsOf(cards), before) << "reports update the card in place";
    EXPECT_EQ(progress->secondLine(), QStringLiteral("50% · Rendering"));
    // A camera error takes the place of the percentage at once, without another progress report.
    shown.setFaceRecordingError(QStringLiteral("The camera is busy."));
    EXPECT_EQ(progress->secondLine(), QStringLiteral("The camera is busy."));
    progress->cancelButton()->click();
    EXPECT_EQ(exporter.task(running)->stage.kind, ExportTask::Stage::Case::cancelled);
    // Cancelling leaves no result card behind: the card goes straight from progress to none.
    EXPECT_EQ(cards.kind(), ExportCardKind::none);

    // Done: the file is shown in its folder, opened, and the card dismissed.
    const QString file = home.path() + QStringLiteral("/Demo.mp4");
    finish(ExportTask::SuccessOutcome::file(QUrl::fromLocalFile(file)));
    ASSERT_EQ(cards.kind(), ExportCardKind::done);
    auto *done = qobject_cast<ExportResultCard *>(cards.card());
    ASSERT_NE(done, nullptr);
    // Revealing gets a local path and opening a file URL, which is why the two recorded values
    // have different forms.
    done->button(QStringLiteral("Show in Folder"))->click();
    EXPECT_EQ(opener.revealed, QStringList { file });
    done->button(QStringLiteral("Open"))->click();
    EXPECT_EQ(opener.opened, QList<QUrl> { QUrl::fromLocalFile(file) });
    exporter.enqueue(QStringLiteral("Next"), {}, ExportTask::Kind::exportFile(QStringLiteral("GIF")), endlessJob());
    done = qobject_cast<ExportResultCard *>(cards.card());
    // The new job may already have replaced the result card with the progress card. The cast then
    // gives null and this part is left out.
    if (done) {
        done->button(QStringLiteral("Dismiss"))->click();
        EXPECT_FALSE(exporter.tasks().last().stage.isFinished()) << "dismissing leaves queued work";
    }
    // The endless job has to stop here, or the next finished task would wait behind it.
    exporter.cancelAll();

    // Shared: the X chips follow the connections store while the card shows.
    peer.route("GET", QStringLiteral("/me/connections"), PeerReply::json(200, QJsonArray {}));
    // Loads an empty list of connections, so the shared card starts with opening the link as its
    // main button.
    loadConnections();
    const QUrl link(QStringLiteral("https://share.example/s/abc"));
    finish(ExportTask::SuccessOutcome::shared(link));
    ASSERT_EQ(cards.kind(), ExportCardKind::shared);
    auto *sharedCard = qobject_cast<ExportResultCard *>(cards.card());
    EXPECT_EQ(sharedCard->content().primary.label, QStringLiteral("Open link"));
    sharedCard->button(QStringLiteral("Open link"))->click();
    EXPECT_EQ(opener.opened.last(), link);
    // The share itself has put the link on the clipboard already. Other text goes in first, so
    // that finding the link again proves the button works.
    clipboard->texts = { QStringLiteral("something else") };
    sharedCard->button(QStringLiteral("Copy share link"))->click();
    EXPECT_EQ(clipboard->texts.last(), link.toString());
    EXPECT_EQ(toast(QStringLiteral("Share link copied"))->detail, link.toString());
    peer.route("GET", QStringLiteral("/me/connections"),
        PeerReply::json(200, QJsonArray { HostedAPIPeer::sampleConnection() }));
    loadConnections();
    // The card is fetched again after the load, because a change of connections may replace it and
    // the old pointer would then lead nowhere.
    sharedCard = qobject_cast<ExportResultCard *>(cards.card());
    EXPECT_EQ(sharedCard->content().primary.label, QStringLiteral("Tweet"));
    EXPECT_EQ(sharedCard->content().secondary->label, QStringLiteral("Open link"));

    // Failed: its Dismiss cancels what is queued too.
    exporter.fail(QStringLiteral("Disk full"));
    ASSERT_EQ(cards.kind(), ExportCardKind::failed);
    qobject_cast<ExportResultCard *>(cards.card())->button(QStringLiteral("Dismiss"))->click();
    // The failure was the last result, so dismissing it takes the controller back to idle.
    EXPECT_EQ(exporter.state(), ExportController::State::idle());
}

TEST_F(ExportOutcomesTest, TweetFromTheCardPushesTheVideoOrTheLink)
{
    EditorScreenState &shown = makeScreen();
    ExportCards cards(shown, *outcomes);
    loadConnections();
    const QUrl link(QStringLiteral("https://share.example/s/abc"));
    // The token decides what is posted. A token with content sends the video by that token; an
    // empty or missing one sends the link as text. The "Uploading to X" toast follows a different
    // rule: it appears for an empty token as well, but not when there is no token or when the
    // connections store holds an error.
    const struct {
        const char *name;
        std::optional<QString> token;
        bool connectionError;
        const char *path;
        bool uploading;
    } cases[] = {
        { "a token", QStringLiteral("tok-1"), false, "/share/twitter/video", true },
        { "an empty token", QString(), false, "/share/twitter", true },
        { "no token", std::nullopt, false, "/share/twitter", false },
        { "a connection error", QStringLiteral("tok-1"), true, "/share/twitter/video", false },
    };
    for (const auto &c : cases) {
        exporter.lastHostedShare.token = c.token;
        // A refused start of the connection leaves an error in the store. The case comes last, so
        // the error does not reach the others.
        if (c.connectionError) {
            peer.route("POST", QStringLiteral("/oauth/twitter/start"), PeerReply::detail(500, QStringLiteral("down")));
            ombrix::waitFor(backend->connections().connect());
            ASSERT_TRUE(backend->connections().lastError()) << c.name;
        }
        while (!take.toasts.toasts().isEmpty())
            take.toasts.dismiss(take.toasts.toasts().first().id);
        finish(ExportTask::SuccessOutcome::shared(link));
        // Cleared a second time, because finishing the share has just posted toasts of its own.
        while (!take.toasts.toasts().isEmpty())
            take.toasts.dismiss(take.toasts.toasts().first().id);
        peer.clearRequests();
        auto *card = qobject_cast<ExportResultCard *>(cards.card());
        ASSERT_NE(card, nullptr) << c.name;
        card->button(QStringLiteral("Tweet"))->click();
        ASSERT_TRUE(waitUntil([&] { return toast(QStringLiteral("Posted to X")) != nullptr; })) << c.name;
        EXPECT_EQ(toast(QStringLiteral("Uploading to X")) != nullptr, c.uploading) << c.name;
        const QList<ombrix::test::PeerRequest> posts = peer.requests("POST", QString::fromLatin1(c.path));
        // Exactly one post, so a video is not followed by a second post with the link.
        ASSERT_EQ(posts.size(), 1) << c.name;
        const QJsonObject body = posts.first().jsonObject();
        if (QByteArray(c.path).endsWith("video")) {
            // The whole body is compared: it holds the token and an empty text, and no link.
            EXPECT_EQ(body, (QJsonObject { { "share_token", *c.token }, { "text", "" } })) << c.name;
        } else {
            EXPECT_EQ(body.value(QStringLiteral("text")).toString(), link.toString()) << c.name;
        }
        EXPECT_EQ(toast(QStringLiteral("Posted to X"))->detail, QStringLiteral("Posted as @ada")) << c.name;
        // Returns to idle, so that the next pass gets a new card for its own token.
        exporter.dismissResult();
    }

    // A server error: "Tweet failed" without "Sign in".
    peer.route("POST", QStringLiteral("/share/twitter/video"), PeerReply::detail(500, QStringLiteral("busy")));
    exporter.lastHostedShare.token = QStringLiteral("tok-1");
    finish(ExportTask::SuccessOutcome::shared(link));
    qobject_cast<ExportResultCard *>(cards.card())->button(QStringLiteral("Tweet"))->click();
    ASSERT_TRUE(waitUntil([&] { return toast(QStringLiteral("Tweet failed")) != nullptr; }));
    // A server error is not solved by signing in, so the toast carries no button, unlike the one
    // after a 401.
    EXPECT_TRUE(toast(QStringLiteral("Tweet failed"))->actions.isEmpty());
}

TEST_F(ExportOutcomesTest, UnshareDeletesForgetsAndClosesTheCardButStopsNoOtherWork)
{
    // The take already has a share in its record before the screen is built. The deletion has to
    // clear these fields, and a refused one has to leave them.
    take.meta.hostedShareToken = QStringLiteral("tok-1");
    take.meta.hostedShareAPIBaseURL = peer.baseURL().toString();
    take.meta.hostedShareURL = QStringLiteral("https://share.example/s/tok-1");
    library->saveMeta(take.meta);
    EditorScreenState &shown = makeScreen();
    ExportCards cards(shown, *outcomes);
    const QUrl link(QStringLiteral("https://share.example/s/tok-1"));

    // A refusal changes nothing.
    peer.route("DELETE", QStringLiteral("/shares/*"), PeerReply::detail(500, QStringLiteral("no")));
    // The share carries the API it was made with, and the deletion goes through that one.
    exporter.lastHostedShare.api = &backend->api();
    exporter.lastHostedShare.token = QStringLiteral("tok-1");
    finish(ExportTask::SuccessOutcome::shared(link));
    QAbstractButton *trash = qobject_cast<ExportResultCard *>(cards.card())
                                 ->button(QStringLiteral("Unshare — delete this share link and its uploaded files"));
    ASSERT_NE(trash, nullptr);
    trash->click();
    // Checked straight after the click, before events run: the button must be off at once, or a
    // quick second click would send a second delete.
    EXPECT_FALSE(trash->isEnabled()) << "one delete at a time";
    // Drawn afresh for another appearance while the delete waits, the card keeps it off.
    app::KovaTheme::setAppearanceOverride(app::Appearance::Dark);
    // The change of appearance may build a new card, so the button is looked up on each call
    // instead of keeping the pointer from before.
    const auto currentTrash = [&] {
        return qobject_cast<ExportResultCard *>(cards.card())
            ->button(QStringLiteral("Unshare — delete this share link and its uploaded files"));
    };
    EXPECT_FALSE(currentTrash()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return toast(QStringLiteral("Couldn't unshare")) != nullptr; }));
    app::KovaTheme::setAppearanceOverride(std::nullopt);
    EXPECT_EQ(toast(QStringLiteral("Couldn't unshare"))->detail,
        QStringLiteral("Try again, or delete the share record manually."));
    trash = currentTrash();
    // After the refusal the button is on again, so the deletion can be repeated; that is what the
    // next part does.
    EXPECT_TRUE(trash->isEnabled());
    EXPECT_EQ(cards.kind(), ExportCardKind::shared);
    EXPECT_EQ(stored().hostedShareToken, QStringLiteral("tok-1"));
    EXPECT_TRUE(shown.clearedHostedShareTokens().isEmpty());

    // The delete waits; meanwhile the card goes and another export starts. It keeps running.
    peer.route("DELETE", QStringLiteral("/shares/*"), PeerReply::empty(204).after(std::chrono::milliseconds(300)));
    // The answer is held back for 300 ms, which leaves time to dismiss the card and start another
    // export before the deletion ends.
    trash->click();
    exporter.dismissResult();
    const QUuid other = exporter.enqueue(
        QStringLiteral("GIF"), {}, ExportTask::Kind::exportFile(QStringLiteral("GIF")), endlessJob());
    ASSERT_TRUE(waitUntil([&] { return toast(QStringLiteral("Share deleted")) != nullptr; }));
    EXPECT_EQ(toast(QStringLiteral("Share deleted"))->detail,
        QStringLiteral("Recording is no longer accessible from the share link."));
    // Two requests in total: the refused one and this one.
    EXPECT_EQ(peer.requests("DELETE", QStringLiteral("/shares/tok-1")).size(), 2);
    EXPECT_EQ(exporter.task(other)->stage.kind, ExportTask::Stage::Case::running);
    // The deletion closes the share's card only while that share is still the controller's result.
    // Here the state belongs to another export and must be left alone.
    EXPECT_EQ(exporter.state().kind, ExportController::State::Case::exporting);
    EXPECT_FALSE(stored().hostedShareToken);
    EXPECT_FALSE(stored().hostedShareURL);
    // The deleted token is remembered as cleared, so the screen does not take it for a live share
    // again.
    EXPECT_TRUE(shown.clearedHostedShareTokens().contains(QStringLiteral("tok-1")));
    exporter.cancelAll();

    // Shown when it succeeds, the share's card closes.
    peer.route("DELETE", QStringLiteral("/shares/*"), PeerReply::empty(204));
    // The share's details are set up once more, since this part starts with a new result after the
    // deletion above.
    exporter.lastHostedShare.api = &backend->api();
    finish(ExportTask::SuccessOutcome::shared(link));
    // The deletion is called directly and waited for, so the state can be checked right afterwards
    // without polling.
    ombrix::waitFor(outcomes->unshare(link));
    EXPECT_EQ(exporter.state(), ExportController::State::idle());
    EXPECT_EQ(cards.kind(), ExportCardKind::none);
}

TEST_F(ExportOutcomesTest, UnshareOnTheUsersSupabaseProjectDeletesItsRecord)
{
    UserDefaults &defaults = UserDefaults::standard();
    // These settings lead the custom backend to the local peer. With this mode the deletion goes
    // to the project's REST interface and not to the hosted API.
    defaults.setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("customSupabase"));
    defaults.setString(QStringLiteral("kovaCustomSupabaseURL"), peer.baseURL().toString());
    defaults.setString(QStringLiteral("kovaCustomSupabaseTable"), QStringLiteral("shares"));
    api::setShareSecretReader([](QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("anon"); });
    peer.route("DELETE", QStringLiteral("/rest/v1/**"), PeerReply::empty(204));
    makeScreen();
    const QUrl link(QStringLiteral("https://share.example/s/SHARE-9"));
    EXPECT_TRUE(ombrix::waitFor(outcomes->unshare(link)));
    const QList<ombrix::test::PeerRequest> deletes = peer.requests("DELETE", QStringLiteral("/rest/v1/**"));
    ASSERT_EQ(deletes.size(), 1);
    // The record's id is the last part of the link's path. The "eq." before it is the REST
    // interface's way to ask for equality, so exactly this row is deleted.
    EXPECT_EQ(deletes.first().queryItems().queryItemValue(QStringLiteral("id")), QStringLiteral("eq.SHARE-9"));
    // The key sent along is the one the secret reader returned above.
    EXPECT_EQ(deletes.first().header("apikey"), "anon");
    EXPECT_NE(toast(QStringLiteral("Share deleted")), nullptr);
    api::setShareSecretReader({});
    defaults.remove(QStringLiteral("kovaShareBackendMode"));
}

TEST_F(ExportOutcomesTest, TheTasksTrayCopiesTheLinkAloneAndRevealsTheFile)
{
    EditorScreenState &shown = makeScreen();
    // The callbacks are tested without the tray's window: they need just the screen and an opener.
    const TaskTrayCallbacks tray = taskTrayCallbacks(shown, opener);
    clipboard->texts = { QStringLiteral("what was there") };
    tray.onCopy(QUrl(QStringLiteral("https://share.example/s/abc")));
    // The last clipboard entry must be the address alone, without a title or other text around it.
    EXPECT_EQ(clipboard->texts.last(), QStringLiteral("https://share.example/s/abc"));
    tray.onReveal(QUrl::fromLocalFile(QStringLiteral("/tmp/out/Demo.mp4")));
    EXPECT_EQ(opener.revealed, QStringList { QStringLiteral("/tmp/out/Demo.mp4") });
    const QUuid id = exporter.enqueue(
        QStringLiteral("GIF"), {}, ExportTask::Kind::exportFile(QStringLiteral("GIF")), endlessJob());
    // Cancelling and dismissing are two steps. A cancelled task stays in the controller's list
    // with that stage, and dismissing is what removes it.
    tray.onCancel(id);
    EXPECT_EQ(exporter.task(id)->stage.kind, ExportTask::Stage::Case::cancelled);
    tray.onDismiss(id);
    EXPECT_FALSE(exporter.task(id));
}

namespace {
// Adds nothing to the fixture. It gives the screenshots a suite name of their own, so that they
// can be selected or left out by a filter.
class UiExportCards : public ExportOutcomesTest { };
} // namespace

TEST_F(UiExportCards, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "only with a screenshot folder";
    EditorScreenState &shown = makeScreen();
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark");
        QWidget panel;
        panel.setPalette(app::KovaTheme::widgetPalette(appearance));
        panel.setAutoFillBackground(true);
        panel.resize(380, 170);
        // The panel owns the cards and is destroyed at the end of each pass, so the two
        // appearances do not share widgets.
        ExportCards *cards = new ExportCards(shown, *outcomes, &panel);
        panel.show();
        // Events are run before the size is read, so that the card has taken in the latest state.
        // They run again after the move, so that the picture shows the card in its place at the
        // lower right.
        const auto shoot = [&](const QString &name) {
            QCoreApplication::processEvents();
            cards->resize(cards->sizeHint());
            cards->move(panel.width() - cards->width(), panel.height() - cards->height());
            QCoreApplication::processEvents();
            ombrix::test::saveScreenshot(&panel, QStringLiteral("export-card-") + name + QLatin1Char('-') + suffix);
        };
        const QUuid running = exporter.enqueue(QStringLiteral("Web 1080p · 1920×1080 · 60 fps"), {},
            ExportTask::Kind::exportFile(QStringLiteral("Web 1080p")), endlessJob());
        ASSERT_TRUE(waitUntil([&] { return cards->kind() == ExportCardKind::progress; }));
        exporter.reportProgress(running, std::nullopt, 0.42);
        shoot(QStringLiteral("progress"));
        // The endless job must end before the next task can finish.
        exporter.cancelAll();
        finish(ExportTask::SuccessOutcome::file(QUrl::fromLocalFile(QStringLiteral("/tmp/Product walkthrough.mp4"))));
        shoot(QStringLiteral("done"));
        // Needed again in the second pass: the first one ended with a connected account, and the
        // plain shared card needs none.
        peer.route("GET", QStringLiteral("/me/connections"), PeerReply::json(200, QJsonArray {}));
        loadConnections();
        finish(ExportTask::SuccessOutcome::shared(
            QUrl(QStringLiteral("https://share.example/s/6f1c0b7e-2d9a-4c55-9d1e-0a7b3f7c21aa"))));
        shoot(QStringLiteral("shared"));
        peer.route("GET", QStringLiteral("/me/connections"),
            PeerReply::json(200, QJsonArray { HostedAPIPeer::sampleConnection() }));
        loadConnections();
        shoot(QStringLiteral("shared-x"));
        // The message is long on purpose: it shows how the failed card deals with a text that does
        // not fit on one line.
        exporter.fail(QStringLiteral(
            "The export could not be written: the disk is full. Free some space and try again, or export smaller."));
        shoot(QStringLiteral("failed"));
        exporter.dismissResult();
    }
    // The override holds for the whole process, so it is taken back for the tests that follow.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

TEST(ExportCardTexts, EverySymbolTheCardsNameIsDrawn)
{
    using State = ExportController::State;
    // These symbols do not come from the result cards' contents, so they are listed by hand. A new
    // fixed symbol in the cards has to be added here to be checked; those in the contents are
    // collected below.
    QStringList names { QStringLiteral("link"), QStringLiteral("trash"), QStringLiteral("xmark"),
        QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("tray.full"), QStringLiteral("chevron.down") };
    const QUrl link(QStringLiteral("https://share.example/s/abc"));
    for (const State &state : { State::done(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp4"))), State::shared(link),
             State::failed(QStringLiteral("x")) })
        for (const bool x : { false, true }) {
            const ResultCardContent card = resultCardContent(state, x);
            names << card.symbol << card.primary.symbol;
            // A second button may be missing or have no symbol, and neither is an error; an empty
            // name would fail the check below.
            if (card.secondary && !card.secondary->symbol.isEmpty())
                names << card.secondary->symbol;
        }
    for (const QString &name : names)
        EXPECT_TRUE(app::SymbolImage::exists(name)) << name.toStdString();
}
