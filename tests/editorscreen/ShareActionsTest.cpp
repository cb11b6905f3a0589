// The share menu's actions with the real export controller and account stores against
// local peers: a new share, an access update, the agent's upload, forgetting a deleted
// share and sending the export by email.
#include "ScreenFixture.h"

#include "account/TeamStore.h"
#include "AccountTestSupport.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/ShareActions.h"
#include "editor/screen/ShareMenu.h"
#include "export/ExportController.h"
#include "export/ExportEntry.h"
#include "library/RecordingLibrary.h"
#include "platform/DesktopOpener.h"
#include "share/flows/ShareJobs.h"

#include <QAction>
#include <QFile>
#include <QJsonArray>
#include <QMenu>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using app::AppAnalytics;
using exporting::ExportController;
using exporting::ExportTask;
using ombrix::test::HostedAPIPeer;
using ombrix::test::PeerReply;
using ombrix::test::waitUntil;
using Event = AppAnalytics::Event;
using Properties = AppAnalytics::Properties;

namespace {

// Wraps the texts as analytics values, so that a refusal's properties can be compared as a whole
// and an extra or missing key fails the test.
Properties props(std::initializer_list<std::pair<const char *, const char *>> items)
{
    Properties out;
    for (const auto &[key, value] : items)
        out.insert(QString::fromLatin1(key), AppAnalytics::Value(QString::fromUtf8(value)));
    return out;
}

// These texts are compared word for word with what the decisions and the export controller return,
// so a change of wording has to be made in both places.
const QString kSignInToShare
    = QStringLiteral("Sign in to use Ombrix Hosted sharing, or switch to a BYO backend in Settings.");
const QString kSignInToUpdate = QStringLiteral("Sign in to update this share URL. Public edit links can update "
                                               "without signing in; view and comment links require the owner account.");
const QString kNotLinked = QStringLiteral("This recording is not linked to a hosted share.");

} // namespace

TEST(ShareDecisions, ANewShareNeedsAnAccountOnlyOnTheHostedService)
{
    using Mode = api::ShareBackendMode;
    // An empty decision lets the share start at once, as on a backend of the user's own. Signed in
    // without a team, it also carries no refusal but asks for the teams to be loaded first. In the
    // last row a known team does not help, because the missing sign-in is what counts.
    const struct {
        Mode mode;
        bool signedIn;
        bool hasTeam;
        NewShareDecision decision;
    } cases[] = {
        { Mode::customSupabase, false, false, {} },
        { Mode::byoHTTP, false, false, {} },
        { Mode::hosted, true, true, {} },
        { Mode::hosted, true, false, { std::nullopt, true } },
        { Mode::hosted, false, true,
            { ShareRefusal { Event::shareFailed,
                  props({ { "backend_mode", "hosted" }, { "share_permission", "comment" }, { "error_kind", "auth" } }),
                  kSignInToShare, true },
                false } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(newShareDecision(c.mode, c.signedIn, c.hasTeam, QStringLiteral("comment")), c.decision)
            << int(c.mode) << c.signedIn << c.hasTeam;
}

TEST(ShareDecisions, AnAccessUpdateNeedsTheShareAndForAnythingButEditTheOwner)
{
    // Fills in just the three share fields. A missing value and a blank one are different inputs
    // here, and the table tries both for the token.
    const auto meta = [](std::optional<QString> token, std::optional<QString> base, std::optional<QString> stored) {
        library::RecordingMeta m;
        m.hostedShareToken = std::move(token);
        m.hostedShareAPIBaseURL = std::move(base);
        m.hostedSharePermission = std::move(stored);
        return m;
    };
    const QString base = QStringLiteral("https://api.example");
    // The final false means that no sign-in is asked for: an account would not supply the missing
    // token or address.
    const ShareRefusal notLinked { Event::shareUpdateFailed,
        props({ { "backend_mode", "hosted" }, { "error_kind", "missing_share_context" } }), kNotLinked, false };
    // The level in the properties is the chosen one, else the stored one, else "unknown".
    const auto signIn = [](const char *level) {
        return ShareRefusal { Event::shareUpdateFailed,
            props({ { "backend_mode", "hosted" }, { "error_kind", "auth" }, { "share_permission", level } }),
            kSignInToUpdate, true };
    };
    // The title is the fallback used for a record that has none. The level is passed on as chosen,
    // so no choice stays no choice.
    const auto queued = [&](std::optional<QString> level) {
        return ShareAccessDecision { std::nullopt, QStringLiteral("tok"), QUrl(base),
            QStringLiteral("Ombrix recording"), std::move(level) };
    };
    // The link to a share is checked before the account: "not a url" is refused as not linked even
    // for the public "edit" level. After that, a signed-out user gets through with "edit" alone,
    // whether chosen or stored; the stored " Edit\n" counts too, since blanks and case are
    // ignored.
    const struct {
        library::RecordingMeta meta;
        std::optional<QString> level;
        bool signedIn;
        ShareAccessDecision decision;
    } cases[] = {
        { meta(std::nullopt, base, {}), QStringLiteral("view"), true, { notLinked } },
        { meta(QStringLiteral("  "), base, {}), QStringLiteral("view"), true, { notLinked } },
        { meta(QStringLiteral("tok"), QStringLiteral("not a url"), {}), QStringLiteral("edit"), false, { notLinked } },
        { meta(QStringLiteral("tok"), base, {}), QStringLiteral("comment"), false, { signIn("comment") } },
        { meta(QStringLiteral("tok"), base, {}), std::nullopt, false, { signIn("unknown") } },
        { meta(QStringLiteral("tok"), base, QStringLiteral("view")), std::nullopt, false, { signIn("view") } },
        { meta(QStringLiteral(" tok "), base, {}), QStringLiteral("edit"), false, queued(QStringLiteral("edit")) },
        // The stored level decides about the account but is not sent.
        { meta(QStringLiteral("tok"), base, QStringLiteral(" Edit\n")), std::nullopt, false, queued(std::nullopt) },
        { meta(QStringLiteral("tok"), base, QStringLiteral("view")), QStringLiteral("comment"), true,
            queued(QStringLiteral("comment")) },
    };
    for (const auto &c : cases)
        EXPECT_EQ(shareAccessDecision(c.meta, c.level, c.signedIn), c.decision)
            << c.meta.hostedShareToken.value_or(QStringLiteral("-")).toStdString() << " "
            << c.level.value_or(QStringLiteral("-")).toStdString();

    library::RecordingMeta titled = meta(QStringLiteral("tok"), base, {});
    // This sets a title that is present but empty, unlike a record without one. The fallback title
    // is for the missing case, so the empty text is kept.
    titled.sourceTitle = QString();
    EXPECT_EQ(shareAccessDecision(titled, QStringLiteral("view"), true).title, QString()) << "an empty title stays";
}

TEST(ShareDecisions, TheTokenALinkNames)
{
    // The path is looked at with or without a closing slash. Without a path, the first "id" of the
    // query is used, so "id=xyz&id=other" gives "xyz". An empty id counts as no token and not as
    // an empty one.
    const struct {
        const char *link;
        std::optional<QString> token;
    } cases[] = {
        { "https://share.example/s/abc/", QStringLiteral("abc") },
        { "https://share.example/s/abc", QStringLiteral("abc") },
        { "https://share.example/?id=xyz&id=other", QStringLiteral("xyz") },
        { "https://share.example/?id=", std::nullopt },
        { "https://share.example/?other=1", std::nullopt },
        { "https://share.example", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(share::shareTokenFromURL(QUrl(QString::fromLatin1(c.link))), c.token) << c.link;
}

namespace {

// Stands in for the desktop and notes what it was asked to open, show or send, so that no browser,
// file manager or mail program starts during a test.
class RecordingOpener final : public platform::DesktopOpener {
public:
    bool openURL(const QUrl &url) override
    {
        opened << url;
        return true;
    }
    void revealFile(const QString &path) override { revealed << path; }
    void composeMail(const QString &path, std::function<void(bool)> answered) override
    {
        composed << path;
        // The answer is given before this call returns. Whatever the controller does in reply has
        // therefore happened by the time `composed` is seen to be filled.
        answered(composerAnswers);
    }
    bool composerAnswers = true;
    QList<QUrl> opened;
    QStringList revealed;
    QStringList composed;
};

// Files and texts go into one list in the order they come, a file as its URL.
class TextClipboard final : public exporting::FileClipboard {
public:
    void putFile(const QUrl &file) override { texts << file.toString(); }
    void putText(const QString &text) override { texts << text; }
    QStringList texts;
};

// A take in a library of its own, the account stack over local peers, and the editor's
// export controller with a renderer that writes a small file.
class ShareActionsTest : public ::testing::Test {
protected:
    // The order matters here: the creation time is set before the record is saved, so the library
    // and the screen start from the same record, and the backend is put into the fixture before a
    // screen takes its services from it.
    ShareActionsTest()
    {
        library::RecordingLibraryOptions options;
        options.root = stack.home.path() + QStringLiteral("/Recordings");
        options.clock = &take.clock;
        options.toasts = &take.toasts;
        library = std::make_unique<library::RecordingLibrary>(options);
        take.meta.createdAt = QDateTime(QDate(2026, 12, 1), QTime(9, 30), QTimeZone::utc());
        library->saveMeta(take.meta);
        take.backend = stack.backend.get();

        exporting::ExportServices services;
        services.render = [this](render::SceneRenderSnapshot, exporting::ExportKind kind, exporting::ExportSettings,
                              render::RenderProgressCallback, std::stop_token) -> QCoro::Task<QString> {
            kinds << kind;
            // The kind was added to the list just above, so the numbering starts at render-1.mp4
            // and a second render does not overwrite the first.
            const QString file = stack.home.path() + QStringLiteral("/render-%1.mp4").arg(kinds.size());
            QFile out(file);
            if (out.open(QIODevice::WriteOnly))
                out.write(QByteArray(2048, 'v'));
            co_return file;
        };
        services.clipboard = clipboard;
        // The controller gets a bare pointer, so the opener is declared above it and outlives it.
        // The clipboard is shared instead.
        services.opener = &opener;
        services.appearance = [] { return app::Appearance::Light; };
        exporter.setServices(services);
    }

    // Builds the screen and its share button from the record as it is now. Changes to `take.meta`
    // have to be made before this call to be seen by them.
    EditorScreenState &makeScreen()
    {
        EditorScreenServices services = take.screenServices();
        services.library = library.get();
        EditorScreenInputs inputs = take.inputs();
        inputs.meta = take.meta;
        inputs.exporter = &exporter;
        screen = std::make_unique<EditorScreenState>(inputs, services);
        button = std::make_unique<ShareMenuButton>(*screen);
        button->rebuildMenu();
        return *screen;
    }
    // The teams and the stored session must be in place before bootstrap, which restores the
    // session and asks for the teams. An empty list gives a signed-in user without a current team.
    void signIn(QJsonArray teams = { HostedAPIPeer::sampleTeam() })
    {
        stack.hosted.route("GET", QStringLiteral("/teams"), PeerReply::json(200, teams));
        stack.storeSession(QStringLiteral("ada@example.com"), 3600);
        ombrix::waitFor(stack.backend->bootstrap());
        ASSERT_TRUE(stack.backend->auth().status().is(account::AuthStore::Status::Kind::signedIn));
    }
    // Gives null when no row has the name. Tests that use the result directly rely on the row
    // being there; `choose` checks it first.
    QAction *menuAction(const QString &name) const
    {
        QAction *found = button->shareMenu()->findChild<QAction *>(name);
        if (!found)
            for (QMenu *sub : button->shareMenu()->findChildren<QMenu *>())
                if ((found = sub->findChild<QAction *>(name)))
                    break;
        return found;
    }
    void choose(const QString &name)
    {
        // Rebuilt so that the rows match the present account, settings and share. The checks below
        // matter because triggering a disabled action does nothing, and the test would then wait
        // for a result that never comes.
        button->rebuildMenu();
        QAction *action = menuAction(name);
        ASSERT_NE(action, nullptr) << name.toStdString();
        ASSERT_TRUE(action->isEnabled()) << name.toStdString();
        action->trigger();
    }
    // Gives unwanted late work a chance to show itself before a test asserts that nothing
    // happened. Thirty turns of at most 5 ms keep it short.
    static void settle(int turns = 30)
    {
        for (int i = 0; i < turns; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Picks the four share events in the order they were sent, so that sign-in and export events
    // do not disturb an exact comparison.
    QList<Event> shareEvents() const
    {
        QList<Event> out;
        for (const Event e : stack.analytics.eventKinds())
            if (e == Event::shareFailed || e == Event::shareStarted || e == Event::shareUpdateFailed
                || e == Event::shareUpdateStarted)
                out << e;
        return out;
    }
    // Reads the record back from the library and not from `take.meta`, which shows what was really
    // saved. The record has to exist.
    library::RecordingMeta stored() const { return library->recording(take.meta.id).value(); }

    // The order of the members is also the order of their lifetimes. The library and the
    // controller use the take's clock, and the button refers to the screen, so the button goes
    // first and the stack last.
    ombrix::test::Stack stack;
    ScreenFixture take;
    std::unique_ptr<library::RecordingLibrary> library;
    std::shared_ptr<TextClipboard> clipboard = std::make_shared<TextClipboard>();
    RecordingOpener opener;
    QList<exporting::ExportKind> kinds;
    ExportController exporter { take.clock };
    std::unique_ptr<EditorScreenState> screen;
    std::unique_ptr<ShareMenuButton> button;
};

} // namespace

TEST_F(ShareActionsTest, AnAccessRowSharesAnewSignedInOrOnTheUsersOwnBackend)
{
    EditorScreenState &s = makeScreen();
    choose(QStringLiteral("share.access.comment"));
    // Nobody has signed in, and the test starts on the hosted service, so the choice ends in the
    // refusal and no task is queued.
    ASSERT_TRUE(waitUntil([&] { return exporter.state().kind == ExportController::State::Case::failed; }));
    EXPECT_EQ(exporter.state().text, kSignInToShare);
    EXPECT_EQ(s.presented(), EditorModal::hostedSignIn);
    EXPECT_TRUE(exporter.tasks().isEmpty());
    // Exactly one event, so the refusal is reported once and no start is reported before it.
    ASSERT_EQ(stack.analytics.events().size(), 1);
    EXPECT_EQ(stack.analytics.events().first().event, Event::shareFailed);
    EXPECT_EQ(stack.analytics.events().first().properties.value(QStringLiteral("error_kind")).string(),
        QStringLiteral("auth"));

    // The user's own backend needs no account.
    s.setPresented(std::nullopt);
    // The setting is changed after the screen was made. The next choice must already follow it, so
    // the mode is read when a row is chosen.
    UserDefaults::standard().setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("byoHTTP"));
    UserDefaults::standard().setString(
        QStringLiteral("kovaBYOBackendURL"), stack.hosted.url(QStringLiteral("/byo/")).toString());
    // A share on this kind of backend takes two requests: the first answers with where the upload
    // can be reached, the second with the link to share. The hosted peer plays this backend too,
    // under a path of its own.
    stack.hosted.route("POST", QStringLiteral("/byo/uploads"),
        PeerReply::json(
            200, QJsonObject { { QStringLiteral("public_url"), QStringLiteral("https://cdn.example/v") } }));
    stack.hosted.route("POST", QStringLiteral("/byo/shares"),
        PeerReply::json(
            200, QJsonObject { { QStringLiteral("share_url"), QStringLiteral("https://mine.example/1") } }));
    choose(QStringLiteral("share.access.view"));
    ASSERT_TRUE(waitUntil([&] { return exporter.state().kind == ExportController::State::Case::shared; }));
    EXPECT_EQ(exporter.tasks().last().subtitle, QStringLiteral("Sharing · view"));
    // The refusal from before is still first in the list; the second choice added a start and no
    // further failure.
    EXPECT_EQ(shareEvents(), (QList<Event> { Event::shareFailed, Event::shareStarted }));
    EXPECT_FALSE(s.presented());
}

TEST_F(ShareActionsTest, SignedInTheWorkspacesLoadFirstAndOneShareStartsAtATime)
{
    // Signed in but without a team, the share cannot be queued at once. It first has to wait for
    // the teams, and that wait is what this test stretches.
    signIn(QJsonArray {});
    ASSERT_FALSE(stack.backend->team().currentTeamID());
    // The workspaces come slowly: a second choice meanwhile is ignored.
    stack.hosted.route("GET", QStringLiteral("/teams"),
        PeerReply::json(200, QJsonArray { HostedAPIPeer::sampleTeam(QStringLiteral("team-7")) })
            .after(std::chrono::milliseconds(200)));
    // Without a title of its own the task must use the fallback title checked below.
    take.meta.sourceTitle.reset();
    take.meta.replyToShareToken = QStringLiteral("reply-tok");
    makeScreen();
    // The answer with the teams takes 200 ms, so the next choice falls into that wait. The first
    // one wins: one task results, and it says "edit".
    choose(QStringLiteral("share.access.edit"));
    choose(QStringLiteral("share.access.view"));
    ASSERT_TRUE(waitUntil([&] { return exporter.state().kind == ExportController::State::Case::shared; }, 20000))
        << exporter.state().text.toStdString();
    // A second share that was merely delayed would turn up in these turns, before the tasks are
    // counted.
    settle();
    ASSERT_EQ(exporter.tasks().size(), 1);
    EXPECT_EQ(exporter.tasks().first().title, QStringLiteral("Ombrix recording"));
    EXPECT_EQ(exporter.tasks().first().subtitle, QStringLiteral("Sharing · edit"));
    EXPECT_EQ(kinds, QList<exporting::ExportKind> { exporting::ExportKind::web1080 });
    // An absent request gives an empty object here, so the comparison fails with a message instead
    // of reading past the end of the list.
    const QJsonObject upload
        = stack.hosted.requests("POST", QStringLiteral("/videos/hosted-share/direct-upload")).value(0).jsonObject();
    // The id "team-7" is known only from the slow answer, so the upload did wait for it.
    EXPECT_EQ(upload.value(QStringLiteral("team_id")).toString(), QStringLiteral("team-7"))
        << QJsonDocument(upload).toJson().toStdString();
    // The share remembers the very client it was made with, and later requests for the same video
    // can go through it.
    EXPECT_EQ(exporter.lastHostedShare.api.data(), &stack.backend->api());
}

TEST_F(ShareActionsTest, AnEditorClosedWhileTheWorkspacesLoadQueuesNothing)
{
    signIn(QJsonArray {});
    stack.hosted.route("GET", QStringLiteral("/teams"),
        PeerReply::json(200, QJsonArray { HostedAPIPeer::sampleTeam() }).after(std::chrono::milliseconds(200)));
    makeScreen();
    choose(QStringLiteral("share.access.view"));
    // The button goes before the screen it refers to. The loading belongs to the backend, which
    // stays, so its answer arrives when the editor is already gone.
    button.reset();
    screen.reset();
    // Waiting for the team shows that the loading finished. Checking earlier would pass even if
    // the share were queued a moment later.
    ASSERT_TRUE(waitUntil([&] { return stack.backend->team().currentTeamID().has_value(); }));
    settle();
    EXPECT_TRUE(exporter.tasks().isEmpty());
    EXPECT_FALSE(shareEvents().contains(Event::shareStarted));
}

TEST_F(ShareActionsTest, TheHostedShareIsUpdatedOrTheOwnerAskedToSignIn)
{
    // The blanks around the token are deliberate; the request at the end of the test must be made
    // with "tok-1".
    take.meta.hostedShareToken = QStringLiteral(" tok-1 ");
    take.meta.hostedShareAPIBaseURL = stack.hosted.baseURL().toString();
    take.meta.hostedSharePermission = QStringLiteral("comment");
    EditorScreenState &s = makeScreen();
    EXPECT_TRUE(menuAction(QStringLiteral("share.access.comment"))->isChecked());

    choose(QStringLiteral("share.access.view"));
    // The stored and the chosen level both need the owner, so the update stops before it is
    // queued, with the sign-in shown as for a new share.
    EXPECT_EQ(exporter.state(), ExportController::State::failed(kSignInToUpdate));
    EXPECT_EQ(s.presented(), EditorModal::hostedSignIn);
    EXPECT_TRUE(exporter.tasks().isEmpty());
    EXPECT_EQ(shareEvents(), QList<Event> { Event::shareUpdateFailed });

    // The public edit link needs no account.
    choose(QStringLiteral("share.access.edit"));
    // The first task in the list is this one, as the refused update left none.
    ASSERT_EQ(exporter.tasks().size(), 1);
    EXPECT_EQ(exporter.tasks().first().kind, ExportTask::Kind::shareUpdate(QStringLiteral("edit")));

    // Signed in, through the account.
    signIn();
    // The same row that was refused above now goes through, without making a new screen after the
    // sign-in.
    choose(QStringLiteral("share.access.view"));
    ASSERT_EQ(exporter.tasks().size(), 2);
    EXPECT_EQ(exporter.tasks().last().kind, ExportTask::Kind::shareUpdate(QStringLiteral("view")));
    ASSERT_TRUE(waitUntil([&] { return exporter.tasks().last().stage.isFinished(); }, 20000));
    EXPECT_EQ(exporter.tasks().last().stage.kind, ExportTask::Stage::Case::succeeded)
        << exporter.tasks().last().stage.message.value_or(QString()).toStdString();
    // Two updates were queued, but this path received one: the owner's path belongs to the "view"
    // update and the public "edit" update does not use it.
    const QList<ombrix::test::PeerRequest> revisions
        = stack.hosted.requests("POST", QStringLiteral("/shares/tok-1/revision/owner"));
    ASSERT_EQ(revisions.size(), 1) << "the stored token, trimmed";
    EXPECT_FALSE(revisions.first().bearer().isEmpty()) << "the owner's account";
}

TEST_F(ShareActionsTest, TheAgentRowUploadsAViewShareAndCopiesItsVideoID)
{
    signIn();
    EditorScreenState &s = makeScreen();
    choose(QStringLiteral("share.agentID"));
    // The flag goes up at once and stays up during the upload. It falls when the id has been
    // copied, so waiting for it also waits for the clipboard.
    EXPECT_TRUE(s.pendingClaudeIDCopy());
    EXPECT_TRUE(take.toastTitles().contains(QStringLiteral("Uploading for your agent…")));
    ASSERT_TRUE(waitUntil([&] { return !s.pendingClaudeIDCopy(); }, 20000));
    EXPECT_EQ(exporter.tasks().first().subtitle, QStringLiteral("Sharing · view"));
    EXPECT_EQ(take.copied.last(), QStringLiteral("video-1"));
}

TEST_F(ShareActionsTest, ForgettingADeletedShareRewritesTheRecordOnlyWhenItIsThatShare)
{
    take.meta.hostedShareToken = QStringLiteral("tok-1");
    take.meta.hostedShareAPIBaseURL = QStringLiteral("https://api.example");
    take.meta.hostedShareURL = QStringLiteral("https://share.example/s/tok-1");
    take.meta.hostedSharePermission = QStringLiteral("view");
    // Saved again because the fixture stored the record before it had any share fields.
    library->saveMeta(take.meta);
    EditorScreenState &s = makeScreen();
    // The screen remembers "tok-2" while the record holds "tok-1", so the two can be told apart
    // when one of them is forgotten.
    s.setRememberedHostedShareToken(QStringLiteral("tok-2"));
    s.setRememberedHostedShareURL(QUrl(QStringLiteral("https://share.example/s/tok-2")));

    forgetHostedShare(s, QUrl(QStringLiteral("https://share.example/")));
    EXPECT_TRUE(s.clearedHostedShareTokens().isEmpty()) << "a link without a token changes nothing";

    // The closing slash does not hide the token. It matches what the screen remembers, so that is
    // cleared, while the record names another share and is left as it is.
    forgetHostedShare(s, QUrl(QStringLiteral("https://share.example/s/tok-2/")));
    EXPECT_EQ(s.clearedHostedShareTokens(), QSet<QString> { QStringLiteral("tok-2") });
    EXPECT_FALSE(s.rememberedHostedShareToken());
    EXPECT_FALSE(s.rememberedHostedShareURL());
    EXPECT_EQ(stored().hostedShareToken, QStringLiteral("tok-1")) << "another share's record stays";

    // Another token, but the record's link.
    forgetHostedShare(s, QUrl(QStringLiteral("https://share.example/s/tok-1")));
    // Read anew after the change. The four share fields are gone together, and the record itself
    // remains under its id.
    const library::RecordingMeta after = stored();
    EXPECT_FALSE(after.hostedShareToken);
    EXPECT_FALSE(after.hostedShareAPIBaseURL);
    EXPECT_FALSE(after.hostedShareURL);
    EXPECT_FALSE(after.hostedSharePermission);
    EXPECT_EQ(after.id, take.meta.id);
}

TEST_F(ShareActionsTest, EmailHandsTheRenderToTheComposerOrShowsItsFolder)
{
    makeScreen();
    button->rebuildMenu();
    for (const bool answers : { true, false }) {
        opener.composerAnswers = answers;
        // Both rounds use the same opener. With the first round's entry left in the list, the wait
        // below would end before the second render was handed over.
        opener.composed.clear();
        opener.revealed.clear();
        choose(QStringLiteral("share.email"));
        ASSERT_TRUE(waitUntil([&] { return !opener.composed.isEmpty(); }));
        const QString rendered = opener.composed.first();
        EXPECT_TRUE(QFile::exists(rendered));
        // The part before the first " · " is the target's name; whatever follows it is not
        // compared.
        EXPECT_EQ(exporter.tasks().last().title.section(QStringLiteral(" · "), 0, 0), QStringLiteral("Messages"));
        EXPECT_EQ(exporter.tasks().last().kind, ExportTask::Kind::post(QStringLiteral("Messages")));
        EXPECT_EQ(exporter.state(), ExportController::State::done(QUrl::fromLocalFile(rendered)));
        // The file is shown in its folder only when the composer answers no; a composer that took
        // it leaves nothing more to do.
        EXPECT_EQ(opener.revealed, answers ? QStringList {} : QStringList { rendered });
        EXPECT_TRUE(opener.opened.isEmpty()) << "no web page for a message";
    }
    // This list is not cleared between the rounds, so it holds two vertical renders: the second
    // message did not reuse the first file.
    EXPECT_EQ(
        kinds, (QList<exporting::ExportKind> { exporting::ExportKind::vertical, exporting::ExportKind::vertical }));
    EXPECT_TRUE(stack.analytics.eventKinds().contains(Event::socialExportCompleted));
}

TEST_F(ShareActionsTest, TheStoredAccessIsCheckedWhateverItsCase)
{
    // The stored text is trimmed and compared without regard to case, so " Edit\n" checks the
    // "edit" row. A level such as "owner", for which there is no row, leaves the three unchecked.
    const struct {
        const char *stored;
        const char *checked; // none: no row
    } cases[] = { { " Edit\n", "edit" }, { "VIEW", "view" }, { "owner", nullptr } };
    for (const auto &c : cases) {
        // Set before the screen is made again, because the menu takes the level from the record
        // the screen was given.
        take.meta.hostedSharePermission = QString::fromLatin1(c.stored);
        makeScreen();
        for (const char *value : { "view", "comment", "edit" })
            EXPECT_EQ(menuAction(QStringLiteral("share.access.") + QString::fromLatin1(value))->isChecked(),
                c.checked && qstrcmp(c.checked, value) == 0)
                << c.stored << " " << value;
    }
}
