// The main window's record, permission, import and append requests, from the router to
// the library and the window's state, against a local peer playing the hosted API, its
// file host and a share table.
#include "mainwindow/MainWindowImports.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "library/CursorTelemetry.h"
#include "library/ProjectSidecar.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/MainWindowRecording.h"
#include "mainwindow/MainWindowState.h"
#include "platform/BundleInfo.h"
#include "services/ToastCenter.h"
#include "services/ui/ToastOverlay.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "HostedAPIPeer.h"
#include "MediaFixtures.h"
#include "TempHome.h"

using namespace ombrix;
using agent::RequestOrigin;
using mainwindow::MainWindowImports;
using mainwindow::MainWindowRecording;
using test::HostedAPIPeer;
using test::PeerReply;

namespace {

const QString kToken = QStringLiteral("abcdefghijk");

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Window {
    test::TempHome home;
    HostedAPIPeer peer;
    platform::BundleInfo::ScopedOverride bundle { QVariantMap {
        { QStringLiteral("OmbrixAPIBaseURL"), peer.baseURL().toString() } } };
    UserDefaults defaults { home.path() + QStringLiteral("/Ombrix.conf") };
    QNetworkAccessManager network;
    VirtualClock clock;
    app::ToastCenter toasts { clock };
    agent::KovaDeepLink router { &clock };
    std::unique_ptr<library::RecordingLibrary> library;
    library::RecordingSelectionStore selection;
    mainwindow::MainWindowState state { &defaults };
    QWidget window;
    std::unique_ptr<MainWindowRecording> recording;
    std::unique_ptr<MainWindowImports> imports;
    QList<recording::RecordingSourceKind> sheets;
    QStringList questions;
    bool answer = true;
    bool holdAnswers = false;
    std::optional<bool> heldAnswer;
    int activations = 0;
    api::SupabaseShareConfig table;
    QByteArray movie;

    Window()
    {
        library::RecordingLibrary::Options options;
        options.root = home.path() + QStringLiteral("/Ombrix/Recordings");
        options.toasts = &toasts;
        library = std::make_unique<library::RecordingLibrary>(options);
        MainWindowRecording::Environment env;
        env.defaults = &defaults;
        env.library = library.get();
        env.selection = &selection;
        env.hideFaceCameraPanel = [] {};
        env.openMainWindow = [](bool) {};
        env.screenCaptureGranted = [] { return true; };
        env.presentSheet = [this](QWidget *, recording::RecordingSourceKind kind, MainWindowRecording::StartHandler,
                               MainWindowRecording::SheetOpening) {
            sheets.append(kind);
            return static_cast<QWidget *>(nullptr);
        };
        recording = std::make_unique<MainWindowRecording>(env, &window);

        MainWindowImports::Environment environment;
        environment.deepLink = &router;
        environment.library = library.get();
        environment.selection = &selection;
        environment.state = &state;
        environment.recording = recording.get();
        environment.toasts = &toasts;
        environment.network = &network;
        environment.transferTimeout = std::chrono::seconds(10);
        environment.confirm = [this](QString question, QString) -> QCoro::Task<bool> {
            questions.append(question);
            // A question left open until the test answers it.
            while (holdAnswers && !heldAnswer)
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            co_return heldAnswer.value_or(answer);
        };
        environment.activateApplication = [this] { ++activations; };
        environment.shareConfig = [this]() -> QCoro::Task<api::SupabaseShareConfig> {
            api::SupabaseShareConfig copy = table;
            co_return copy;
        };
        imports = std::make_unique<MainWindowImports>(std::move(environment));
        imports->setHandlesPermissionRequests(true);

        movie = fileBytes(test::sharedSilentCounterMovie(QSize(160, 120), 15).movie);
        QFile::copy(
            test::sharedSilentCounterMovie(QSize(160, 120), 15).movie, home.path() + QStringLiteral("/take.mp4"));
        peer.route("GET", QStringLiteral("/files/take.mp4"), PeerReply::text(200, movie, "video/mp4"));
        peer.route("GET", QStringLiteral("/shares/") + kToken,
            PeerReply::json(200,
                QJsonObject { { QStringLiteral("video_url"), peer.url(QStringLiteral("/files/take.mp4")).toString() },
                    { QStringLiteral("title"), QStringLiteral("Shared take") } }));
    }
    void open(const QString &url, const RequestOrigin &origin) { router.handle(QUrl(url), origin); }
    RequestOrigin tool() const { return RequestOrigin::tool(home.path()); }
    QString fileURL() const { return QUrl::fromLocalFile(home.path() + QStringLiteral("/take.mp4")).toString(); }
    bool waitForImports(int finished)
    {
        return test::waitUntil([&] { return ended >= finished; }, 15000);
    }
    int ended = 0;
    void count()
    {
        QObject::connect(imports.get(), &MainWindowImports::importFinished, [this] { ++ended; });
    }
    // The hosted API knows no share; the share table has its row.
    void shareOnlyInTheTable()
    {
        peer.route("GET", QStringLiteral("/shares/") + kToken, PeerReply::detail(404, QStringLiteral("Not found")));
        table.baseURL = peer.baseURL().toString();
        table.anonKey = QStringLiteral("anon");
        table.metadataTable = QStringLiteral("kova_exports");
        peer.route("GET", QStringLiteral("/rest/v1/kova_exports"),
            PeerReply::json(200,
                QJsonArray { QJsonObject {
                    { QStringLiteral("video_url"), peer.url(QStringLiteral("/files/take.mp4")).toString() } } }));
    }
    const app::ToastCenter::Toast *toast(const QString &title) const
    {
        for (const app::ToastCenter::Toast &t : toasts.toasts())
            if (t.title == title)
                return &t;
        return nullptr;
    }
};

} // namespace

TEST(MainWindowImports, AFileIsListedOrOpenedAndAMissingFileIsReportedWithItsAddress)
{
    struct Case {
        const char *name;
        QString query;
        bool selected;
    };
    for (const Case &c : { Case { "plain", QString(), false }, Case { "edit", QStringLiteral("&edit=1"), true } }) {
        SCOPED_TRACE(c.name);
        Window w;
        w.count();
        w.open(QStringLiteral("ombrix://import?v=") + QUrl::toPercentEncoding(w.fileURL()) + c.query, w.tool());
        EXPECT_TRUE(w.state.isImporting());
        ASSERT_TRUE(w.waitForImports(1));
        ASSERT_EQ(w.library->recordings().size(), 1);
        EXPECT_EQ(w.selection.selectedRecording().has_value(), c.selected);
        EXPECT_EQ(w.router.recentlyImportedRecordingID().has_value(), c.selected);
        EXPECT_EQ(w.activations > 0, c.selected);
        EXPECT_TRUE(w.toasts.toasts().isEmpty());
        EXPECT_FALSE(w.state.isImporting());
    }

    Window w;
    w.count();
    const QString missing = QUrl::fromLocalFile(w.home.path() + QStringLiteral("/gone.mp4")).toString();
    w.open(QStringLiteral("ombrix://import?v=") + QUrl::toPercentEncoding(missing), w.tool());
    ASSERT_TRUE(w.waitForImports(1));
    const app::ToastCenter::Toast *failed = w.toast(QStringLiteral("Couldn't import recording"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->detail, QStringLiteral("Network or 404 fetching ") + missing);
    EXPECT_TRUE(w.library->recordings().isEmpty());
    EXPECT_FALSE(w.state.isImporting());
}

TEST(MainWindowImports, OutsideCallersAreAskedFirstAndHandOverNoFiles)
{
    Window w;
    w.count();
    // A local file from outside: refused at once.
    w.open(QStringLiteral("ombrix://import?v=") + QUrl::toPercentEncoding(w.fileURL()), RequestOrigin::outside());
    const app::ToastCenter::Toast *refused = w.toast(QStringLiteral("Couldn't import recording"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->detail, QStringLiteral("Local files can only be imported with the command-line tool."));
    EXPECT_TRUE(w.questions.isEmpty());
    EXPECT_FALSE(w.state.isImporting());

    // A web address: asked; "Cancel" fetches nothing.
    const QString web = w.peer.url(QStringLiteral("/files/take.mp4")).toString();
    w.answer = false;
    w.open(QStringLiteral("ombrix://import?v=") + QUrl::toPercentEncoding(web), RequestOrigin::outside());
    ASSERT_TRUE(test::waitUntil([&] { return !w.state.isImporting(); }));
    EXPECT_EQ(w.questions,
        QStringList { QStringLiteral("Another program asks Ombrix to import a video. It will download:\n"
                                     "\u2022 the video from http://127.0.0.1:%1")
                          .arg(w.peer.baseURL().port()) });
    EXPECT_EQ(w.peer.requestCount(), 0);

    w.answer = true;
    w.open(QStringLiteral("ombrix://import?v=") + QUrl::toPercentEncoding(web) + QStringLiteral("&title=Web&share=")
            + kToken,
        RequestOrigin::outside());
    ASSERT_TRUE(w.waitForImports(1));
    ASSERT_EQ(w.library->recordings().size(), 1);

    // Again with the same share token: the take it made would get another video, and
    // the question says so.
    w.answer = false;
    w.open(QStringLiteral("ombrix://import?v=") + QUrl::toPercentEncoding(web) + QStringLiteral("&share=") + kToken
            + QStringLiteral("&sidecar=https%3A%2F%2Fexample.org%3A8443%2Fs.json"),
        RequestOrigin::outside());
    ASSERT_TRUE(test::waitUntil([&] { return w.questions.size() == 3; }));
    EXPECT_EQ(w.questions.last(),
        QStringLiteral("Another program asks Ombrix to import a video. It will download:\n"
                       "\u2022 the video from http://127.0.0.1:%1\n"
                       "\u2022 its project file from https://example.org:8443\n\n"
                       "This replaces the video of your take \u201cWeb\u201d.")
            .arg(w.peer.baseURL().port()));

    // An append: asked with the share's first characters.
    w.open(QStringLiteral("ombrix://record?append=") + kToken, RequestOrigin::outside());
    ASSERT_TRUE(test::waitUntil([&] { return w.questions.size() == 4; }));
    EXPECT_EQ(w.questions.last(), QStringLiteral("Add a new recording to the share abcdefgh…?"));
}

TEST(MainWindowImports, OneOutsideQuestionAtATimeAndABurstMeanwhileAsksNothing)
{
    Window w;
    const QString web = QStringLiteral("ombrix://import?v=")
        + QUrl::toPercentEncoding(w.peer.url(QStringLiteral("/files/take.mp4")).toString());
    const QString append = QStringLiteral("ombrix://record?append=") + kToken;
    w.holdAnswers = true;
    w.open(web, RequestOrigin::outside());
    ASSERT_TRUE(test::waitUntil([&] { return w.questions.size() == 1; }));

    // While it is open, further links from outside ask nothing and start nothing.
    for (const QString &link : { web, append, web })
        w.open(link, RequestOrigin::outside());
    QCoreApplication::processEvents();
    EXPECT_EQ(w.questions.size(), 1);
    EXPECT_TRUE(w.sheets.isEmpty());

    // Cancel closes it: nothing was fetched, and the next link is asked about again.
    w.heldAnswer = false;
    ASSERT_TRUE(test::waitUntil([&] { return !w.state.isImporting(); }));
    EXPECT_EQ(w.peer.requestCount(), 0);
    w.holdAnswers = false;
    w.heldAnswer.reset();
    w.answer = false;
    w.open(append, RequestOrigin::outside());
    ASSERT_TRUE(test::waitUntil([&] { return w.questions.size() == 2; }));
    EXPECT_EQ(w.questions.last(), QStringLiteral("Add a new recording to the share abcdefgh\u2026?"));
}

TEST(MainWindowImports, AShareWithItsSidecarAndTrackIsListedWithoutReadingTheLibraryAgain)
{
    Window w;
    w.count();
    library::CursorTelemetry track;
    track.points = { { 0, 0.5, 0.5, false }, { 50, 0.6, 0.5, true } };
    library::ProjectSidecar sidecar;
    sidecar.sourceVideo = QStringLiteral("screen.mp4");
    sidecar.cursorTrackFile = QStringLiteral("cursor.json");
    w.peer.route("GET", QStringLiteral("/shares/") + kToken,
        PeerReply::json(200,
            QJsonObject { { QStringLiteral("video_url"), w.peer.url(QStringLiteral("/files/take.mp4")).toString() },
                { QStringLiteral("sidecar_url"), w.peer.url(QStringLiteral("/files/sidecar.json")).toString() },
                { QStringLiteral("asset_urls"),
                    QJsonObject { { QStringLiteral("cursor.json"),
                        w.peer.url(QStringLiteral("/files/cursor.json")).toString() } } } }));
    w.peer.route("GET", QStringLiteral("/files/sidecar.json"),
        PeerReply::text(200, library::encodeProjectSidecar(sidecar), "application/json"));
    w.peer.route("GET", QStringLiteral("/files/cursor.json"),
        PeerReply::text(200, library::encodeCursorTelemetry(track), "application/json"));
    int published = 0;
    QObject::connect(w.library.get(), &library::RecordingLibrary::recordingsChanged, [&] { ++published; });

    w.open(QStringLiteral("ombrix://import?v=x%3Ay&share=") + kToken + QStringLiteral("&api=")
            + QUrl::toPercentEncoding(w.peer.baseURL().toString()),
        w.tool());
    ASSERT_TRUE(w.waitForImports(1));
    ASSERT_EQ(w.library->recordings().size(), 1);
    const library::RecordingMeta take = w.library->recordings().first();
    EXPECT_EQ(take.hostedShareToken, kToken);
    EXPECT_TRUE(take.hasCursor);
    EXPECT_TRUE(QFileInfo::exists(w.library->takeFolder(take.id) + QStringLiteral("/sidecar.json")));
    ASSERT_TRUE(w.selection.selectedRecording());
    EXPECT_EQ(w.selection.selectedRecording()->id, take.id);
    // The take's record, written with its share's fields, then once more with its track:
    // the list is not read again to open the take.
    EXPECT_EQ(published, 2);
}

TEST(MainWindowImports, TheImportQuestionNamesEveryAddressItFetchesAndATakeItReplaces)
{
    const struct {
        const char *url;
        const char *origin;
    } origins[] = {
        { "https://cdn.example.org/a/b.mp4?x=1", "https://cdn.example.org:443" },
        { "http://cdn.example.org/b.mp4", "http://cdn.example.org:80" },
        { "HTTPS://CDN.example.org:8443/b.mp4", "https://cdn.example.org:8443" },
        { "http://[::1]:9/b.mp4", "http://[::1]:9" },
        { "https://user:secret@cdn.example.org/b.mp4", "https://cdn.example.org:443" },
    };
    for (const auto &c : origins)
        EXPECT_EQ(MainWindowImports::addressOrigin(QUrl(QString::fromUtf8(c.url))), QString::fromUtf8(c.origin))
            << c.url;

    agent::KovaDeepLink::ImportRequest hosted;
    hosted.videoURL = QUrl(QStringLiteral("https://cdn.example.org/v.mp4"));
    hosted.shareToken = QStringLiteral("abcdefghijklmnop");
    hosted.apiBaseURL = QUrl(QStringLiteral("https://api.example.com/v1"));
    library::RecordingMeta untitled;
    untitled.createdAt = QDateTime(QDate(2025, 3, 4), QTime(9, 30));
    EXPECT_EQ(MainWindowImports::importQuestion(hosted, std::nullopt),
        QStringLiteral("Another program asks Ombrix to import a video. It will download:\n"
                       "\u2022 the shared take abcdefgh\u2026 and the files it lists, through the Ombrix service at "
                       "https://api.example.com:443\n"
                       "\u2022 the video from https://cdn.example.org:443"));
    EXPECT_TRUE(MainWindowImports::importQuestion(hosted, untitled)
                    .endsWith(QStringLiteral("This replaces the video of your take of ")
                        + QLocale().toString(untitled.createdAt, QLocale::ShortFormat) + QStringLiteral(".")));
}

TEST(MainWindowImports, TwoImportsOfOneShareRunOneAfterTheOther)
{
    Window w;
    w.count();
    w.peer.route("GET", QStringLiteral("/files/take.mp4"),
        PeerReply::text(200, w.movie, "video/mp4").after(std::chrono::milliseconds(300)));
    const QString base = QStringLiteral("ombrix://import?v=") + QUrl::toPercentEncoding(w.fileURL())
        + QStringLiteral("&share=") + kToken + QStringLiteral("&api=")
        + QUrl::toPercentEncoding(w.peer.baseURL().toString());
    QList<QUuid> editorKeys;
    QObject::connect(&w.state, &mainwindow::MainWindowState::editorReloadKeyChanged,
        [&] { editorKeys.append(w.state.editorReloadKey()); });
    w.open(base + QStringLiteral("&title=one"), w.tool());
    w.open(base + QStringLiteral("&title=two"), w.tool());
    QCoreApplication::processEvents();
    EXPECT_EQ(w.imports->importsInProgress(), 2);
    ASSERT_TRUE(w.waitForImports(1));
    const qsizetype editorsAfterFirst = editorKeys.size();
    EXPECT_TRUE(w.state.isImporting()) << "the second still waits or runs";
    ASSERT_TRUE(w.waitForImports(2));
    EXPECT_FALSE(w.state.isImporting());
    QStringList paths;
    for (const test::PeerRequest &request : w.peer.requests())
        paths << QString::fromUtf8(request.path);
    const QString media = QStringLiteral("/shares/") + kToken;
    const QString video = QStringLiteral("/files/take.mp4");
    EXPECT_EQ(paths, (QStringList { media, video, media, video })) << "the second began after the first";
    EXPECT_EQ(w.library->recordings().size(), 1) << "both wrote one take";
    ASSERT_TRUE(w.selection.selectedRecording());
    EXPECT_EQ(w.selection.selectedRecording()->hostedShareToken, kToken);
    EXPECT_GT(editorKeys.size(), editorsAfterFirst) << "the take shown gets a fresh editor with its update";
}

TEST(MainWindowImports, AnAppendFallsBackToTheShareTableAndWaitsForItsEditor)
{
    Window w;
    w.count();
    w.shareOnlyInTheTable();
    w.open(QStringLiteral("ombrix://record?append=") + kToken + QStringLiteral("&api=")
            + QUrl::toPercentEncoding(w.peer.baseURL().toString()),
        w.tool());
    ASSERT_TRUE(w.waitForImports(1));
    ASSERT_EQ(w.library->recordings().size(), 1);
    const library::RecordingMeta take = w.library->recordings().first();
    ASSERT_TRUE(w.selection.selectedRecording());
    EXPECT_EQ(w.selection.selectedRecording()->id, take.id);
    EXPECT_EQ(w.router.recentlyImportedRecordingID(), take.id);
    ASSERT_TRUE(w.recording->activeRecording());
    EXPECT_EQ(w.recording->activeRecording()->pendingAppendForRecordingID, take.id);
    EXPECT_TRUE(w.sheets.isEmpty()) << "the sheet waits for the take's editor";

    struct Case {
        const char *name;
        std::function<void(Window &)> script;
        QString title;
        QString detail;
    };
    const QList<Case> cases {
        { "no share anywhere",
            [](Window &x) {
                x.peer.route("GET", QStringLiteral("/rest/v1/kova_exports"), PeerReply::json(200, QJsonArray {}));
            },
            QStringLiteral("Share not found"), QStringLiteral("Couldn't fetch share abcdefgh…") },
        { "a video that does not come",
            [](Window &x) { x.peer.route("GET", QStringLiteral("/files/take.mp4"), PeerReply::text(500, "<html>")); },
            QStringLiteral("Couldn't download share"), QStringLiteral("Network failure fetching the share's video") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Window x;
        x.count();
        x.shareOnlyInTheTable();
        c.script(x);
        x.open(QStringLiteral("ombrix://record?append=") + kToken, x.tool());
        ASSERT_TRUE(x.waitForImports(1));
        const app::ToastCenter::Toast *failed = x.toast(c.title);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->detail, c.detail);
        EXPECT_TRUE(x.library->recordings().isEmpty());
        EXPECT_FALSE(x.state.isImporting());
    }
}

TEST(MainWindowImports, RecordRequestsOpenTheSheetAndPermissionRequestsTheWalkthrough)
{
    Window w;
    w.open(QStringLiteral("ombrix://record?source=window"), w.tool());
    ASSERT_EQ(w.sheets.size(), 1);
    EXPECT_EQ(w.sheets.last(), recording::RecordingSourceKind::window);
    EXPECT_FALSE(w.recording->activeRecording()) << "no reply rides on nothing";

    w.open(QStringLiteral("ombrix://record?source=app&reply=share12345678"), w.tool());
    ASSERT_EQ(w.sheets.size(), 2);
    EXPECT_EQ(w.sheets.last(), recording::RecordingSourceKind::application);
    ASSERT_TRUE(w.recording->activeRecording());
    ASSERT_TRUE(w.recording->activeRecording()->deepLinkReply);
    EXPECT_EQ(w.recording->activeRecording()->deepLinkReply->replyShareID, QStringLiteral("share12345678"));
    library::RecordingMeta finished;
    finished.id = QUuid::createUuid();
    finished.createdAt = QDateTime::currentDateTimeUtc();
    w.library->saveMeta(finished);
    const library::RecordingMeta replied = w.recording->applyReplyMetadata(finished);
    EXPECT_EQ(replied.replyToShareToken, QStringLiteral("share12345678"));
    EXPECT_EQ(replied.sourceTitle, QStringLiteral("Reply to share123"));

    struct Step {
        const char *query;
        settings::PermissionsWalkthroughStep step;
    };
    for (const Step &s : { Step { "?step=CAMERA", settings::PermissionsWalkthroughStep::camera },
             Step { "?step=nothing", settings::PermissionsWalkthroughStep::screen },
             Step { "", settings::PermissionsWalkthroughStep::screen },
             Step { "?step=startup", settings::PermissionsWalkthroughStep::startup } }) {
        SCOPED_TRACE(s.query);
        w.state.setShowPermissionsWalkthrough(false);
        w.state.setPermissionsWalkthroughStep(settings::PermissionsWalkthroughStep::sharing);
        w.clock.advance(std::chrono::seconds(3)); // past the router's repeat filter
        w.open(QStringLiteral("ombrix://permissions") + QString::fromLatin1(s.query), w.tool());
        EXPECT_TRUE(w.state.showPermissionsWalkthrough());
        EXPECT_EQ(w.state.permissionsWalkthroughStep(), s.step);
    }
}

TEST(UiMainWindowImports, TheQuestionsAndTheBusyImport)
{
    Window w;
    w.window.resize(900, 560);
    new app::ToastOverlay(w.toasts, &w.window);
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));

    struct Question {
        QString text;
        QString accept;
        const char *shot;
    };
    agent::KovaDeepLink::ImportRequest shown;
    shown.videoURL = QUrl(QStringLiteral("https://cdn.example.org/<b>tour</b>.mp4"));
    shown.sidecarURL = QUrl(QStringLiteral("http://example.org:8080/s.json"));
    library::RecordingMeta replaced;
    replaced.sourceTitle = QStringLiteral("<b>Launch</b> demo");
    for (const Question &q :
        { Question { MainWindowImports::importQuestion(shown, replaced), QStringLiteral("Import"), "import-question" },
            Question { MainWindowImports::appendQuestion(kToken), QStringLiteral("Continue"), "append-question" } }) {
        SCOPED_TRACE(q.shot);
        std::optional<bool> answered;
        auto *box = qobject_cast<QMessageBox *>(
            MainWindowImports::askWithDialog(&w.window, q.text, q.accept, [&](bool yes) { answered = yes; }));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), q.text);
        auto *accept = box->findChild<QPushButton *>(QStringLiteral("import.accept"));
        auto *cancel = box->findChild<QPushButton *>(QStringLiteral("import.cancel"));
        ASSERT_TRUE(accept && cancel);
        EXPECT_EQ(accept->text(), q.accept);
        EXPECT_EQ(box->defaultButton(), cancel) << "a stray Enter imports nothing";
        QTest::qWait(200);
        test::saveScreenshot(box, QString::fromLatin1(q.shot));
        accept->click();
        ASSERT_TRUE(test::waitUntil([&] { return answered.has_value(); }));
        EXPECT_TRUE(*answered);
    }

    // The busy import: the received size, and Cancel stops it without a failure toast.
    w.count();
    w.peer.route("GET", QStringLiteral("/files/take.mp4"), PeerReply::stalled());
    w.open(QStringLiteral("ombrix://import?v=") + QUrl::toPercentEncoding(w.peer.url("/files/take.mp4").toString())
            + QStringLiteral("&title=Product%20tour"),
        w.tool());
    ASSERT_TRUE(test::waitUntil([&] { return w.imports->busyToast().has_value(); }));
    const app::ToastCenter::Toast *busy = w.toast(QStringLiteral("Importing"));
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->detail, QStringLiteral("“Product tour” · connecting…"));
    const QString received = MainWindowImports::progressText(
        { agent::ShareImportProgress::Phase::downloading, 412'300'000, 1'000'000'000, 0 });
    EXPECT_EQ(received, QStringLiteral("412.3 MB of 1.0 GB received"));
    w.toasts.updateDetail(*w.imports->busyToast(), QStringLiteral("“Product tour” · ") + received);
    QTest::qWait(400);
    test::saveScreenshot(&w.window, QStringLiteral("import-busy"));
    QPushButton *cancel = nullptr;
    for (QPushButton *b : w.window.findChildren<QPushButton *>())
        if (b->isVisible() && b->text() == QStringLiteral("Cancel"))
            cancel = b;
    ASSERT_TRUE(cancel);
    cancel->click();
    ASSERT_TRUE(w.waitForImports(1));
    EXPECT_FALSE(w.toast(QStringLiteral("Couldn't import recording"))) << "a cancel is no failure";
    EXPECT_FALSE(w.state.isImporting());
    EXPECT_TRUE(w.library->recordings().isEmpty());
}

TEST(MainWindowImports, AWindowThatGoesMidImportStopsItAndLeavesNoTake)
{
    Window w;
    w.peer.route("GET", QStringLiteral("/files/take.mp4"), PeerReply::stalled());
    w.open(QStringLiteral("ombrix://import?v=") + QUrl::toPercentEncoding(w.peer.url("/files/take.mp4").toString()),
        w.tool());
    ASSERT_TRUE(w.peer.waitForRequests(1));
    w.imports.reset();
    ASSERT_TRUE(w.peer.waitForClosedConnections(1)) << "the download was stopped";
    QTest::qWait(200);
    w.library->reload();
    EXPECT_TRUE(w.library->recordings().isEmpty());
    EXPECT_FALSE(QDir(QFileInfo(w.library->rootPath()).absolutePath() + QStringLiteral("/Importing")).exists());
}
