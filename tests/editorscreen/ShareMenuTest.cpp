// The share menu's decisions: which link the take has, the preset export's panel, the
// agent row, and the menu built from them.
#include "ScreenFixture.h"

#include "api/ShareBackendConfig.h"
#include "editor/screen/EditorScreenState.h"
#include "editor/screen/EditorVoiceover.h"
#include "editor/screen/ShareMenu.h"
#include "export/ExportController.h"
#include "export/ExportEntry.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "platform/BundleInfo.h"
#include "platform/fake/FakeFileChooser.h"
#include "services/KovaTheme.h"
#include "TempHome.h"
#include "voice/VoiceoverState.h"

#include <QAction>
#include <QCoroTimer>
#include <QDir>
#include <QHBoxLayout>
#include <QMenu>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using exporting::ExportController;

namespace {

// A take shown in a screen over an export controller of its own.
struct SharedTake {
    // Static because it runs inside the initializer of screen, before the struct is complete. It
    // takes the fixture's inputs and points them at this struct's controller, so a test can act on
    // the very controller the screen reads.
    static EditorScreenInputs inputsOn(ScreenFixture &take, ExportController &exporter)
    {
        EditorScreenInputs inputs = take.inputs();
        inputs.exporter = &exporter;
        return inputs;
    }
    // The order of these members matters. They are constructed from top to bottom, so the
    // temporary home exists before the rest, and screen comes last because its initializer uses
    // both take and exporter. Destruction runs in reverse, so the screen goes before the
    // controller it points to.
    ombrix::test::TempHome home;
    ScreenFixture take;
    ExportController exporter { take.clock };
    EditorScreenState screen { inputsOn(take, exporter), take.screenServices() };
};

} // namespace

TEST(ShareLinks, TheFirstRuleThatYieldsALinkWins)
{
    const QUrl shared(QStringLiteral("https://share.example/s/state"));
    const QUrl remembered(QStringLiteral("https://share.example/s/remembered"));
    const QUrl last(QStringLiteral("https://share.example/s/last"));
    const QString stored = QStringLiteral("https://share.example/s/stored");
    // Each row fills ShareLinkInputs by position: shared state link, remembered token, remembered
    // link, cleared tokens, last hosted link, record token, record link, and a last field left
    // empty throughout. Reordering the struct's fields would silently change what the rows mean.
    const struct {
        const char *name;
        ShareLinkInputs in;
        // At most one of link and pageToken is set in a row. A page token means the address still
        // has to be built from the backend's settings; both empty means there is nothing to copy.
        std::optional<QUrl> link;
        std::optional<QString> pageToken;
    } cases[] = {
        { "the controller's shared state, even for a cleared token",
            { shared, {}, {}, { QStringLiteral("tok") }, {}, QStringLiteral("tok"), stored, {} }, shared, {} },
        { "a remembered share", { {}, QStringLiteral("r"), remembered, {}, last, {}, {}, {} }, remembered, {} },
        { "a cleared remembered share gives way to the last hosted link",
            { {}, QStringLiteral("r"), remembered, { QStringLiteral("r") }, last, {}, {}, {} }, last, {} },
        { "the record's link, its token trimmed", { {}, {}, {}, {}, {}, QStringLiteral("  tok\n"), stored, {} },
            QUrl(stored), {} },
        { "the record's cleared token",
            { {}, {}, {}, { QStringLiteral("tok") }, {}, QStringLiteral(" tok "), stored, {} }, {}, {} },
        { "a blank token", { {}, {}, {}, {}, {}, QStringLiteral("   "), stored, {} }, {}, {} },
        { "a token without a link: the backend's page", { {}, {}, {}, {}, {}, QStringLiteral(" tok "), {}, {} }, {},
            QStringLiteral("tok") },
        { "nothing", {}, {}, {} },
    };
    for (const auto &c : cases) {
        // The rows pin the precedence: shared state, then the remembered share, then the last
        // hosted link, then the record. Clearing "r" in the third row skips the remembered link
        // and yields last, while clearing "tok" in the first row does not hide the shared state.
        const ShareLinkAnswer answer = shareLinkRules(c.in);
        EXPECT_EQ(answer.link, c.link) << c.name;
        EXPECT_EQ(answer.pageToken, c.pageToken) << c.name;
    }

    // A blank token is no hosted share; a token with a base that parses is one.
    EXPECT_FALSE(hasHostedShare(QStringLiteral("  "), QStringLiteral("https://api.example")));
    EXPECT_FALSE(hasHostedShare(QStringLiteral("tok"), QStringLiteral("not a url")));
    EXPECT_TRUE(hasHostedShare(QStringLiteral("tok"), QStringLiteral("https://api.example")));
    ShareLinkInputs linkOnly;
    linkOnly.recordToken = QStringLiteral("tok");
    linkOnly.recordURL = stored;
    // hasShare asks for less than hasHostedShare: a record token with its link is enough here,
    // though no API base is set.
    EXPECT_TRUE(hasShare(linkOnly));
    EXPECT_FALSE(hasShare({}));
}

TEST(ShareLinks, ThePresetPanelSuggestsASafeNameInTheLastFolder)
{
    // A slash becomes a hyphen, so "a/b" gives "a-b", while control characters are dropped, so the
    // tab and the bell vanish from "tabandbell". A missing title, an empty one and ".." all fall
    // back to the default name. The suffix follows the kind: gif for a GIF, mp4 for the other
    // kinds listed.
    const struct {
        std::optional<QString> title;
        ExportKind kind;
        const char *name;
    } names[] = {
        { QStringLiteral("  Onboarding \n"), ExportKind::gif, "Onboarding.gif" },
        { std::nullopt, ExportKind::web1080, "Ombrix Recording.mp4" },
        { QString(), ExportKind::square, "Ombrix Recording.mp4" },
        { QStringLiteral("a/b"), ExportKind::fourK, "a-b.mp4" },
        { QStringLiteral("tab\tand\u0007bell"), ExportKind::vertical, "tabandbell.mp4" },
        { QStringLiteral(".."), ExportKind::web1080, "Ombrix Recording.mp4" },
    };
    for (const auto &n : names)
        EXPECT_EQ(suggestedExportFileName(n.title, n.kind), QString::fromUtf8(n.name)) << n.name;
    // The limit is in bytes, not characters. Each U+00E9 takes two bytes in UTF-8, so 300 of them
    // make 600, and cutting at 255 characters would still leave 510. The suffix has to survive the
    // cut.
    const QString longName = suggestedExportFileName(QString(300, QChar(0x00e9)), ExportKind::web1080);
    EXPECT_LE(longName.toUtf8().size(), 255);
    EXPECT_TRUE(longName.endsWith(QStringLiteral(".mp4")));

    ombrix::test::TempHome home;
    // The home folder exists, so the request keeps it as the starting directory.
    const platform::FileChooserRequest gif = exportPanelRequest(ExportKind::gif, QStringLiteral("Demo"), home.path());
    EXPECT_EQ(gif.title, QStringLiteral("Export GIF"));
    EXPECT_EQ(gif.nameFilters, QStringList { QStringLiteral("GIF image (*.gif)") });
    EXPECT_EQ(gif.defaultSuffix, QStringLiteral("gif"));
    EXPECT_EQ(gif.directory, home.path());
    // The "gone" folder is never created, so the request must fall back to the Movies location
    // instead of opening the panel on a path that does not exist.
    const platform::FileChooserRequest gone
        = exportPanelRequest(ExportKind::web1080, std::nullopt, home.path() + QStringLiteral("/gone"));
    EXPECT_EQ(gone.title, QStringLiteral("Export Web 1080p"));
    EXPECT_EQ(gone.directory, QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
}

TEST(ShareLinks, TheAgentRowNamesTheCommandLineTool)
{
    EXPECT_EQ(agentRowTitle(true), QStringLiteral("Copy ID for agent"));
    EXPECT_EQ(agentRowTitle(false), QStringLiteral("Upload and copy ID for agent"));
    // The tool's name is a parameter that lands inside the backticked commands, which is why the
    // second check passes a different one. Only the text for an existing ID offers the info
    // command, since the other has to explain the upload first.
    EXPECT_EQ(agentRowHelp(true, QStringLiteral("ombrix")),
        QStringLiteral("Copy the remote video ID. Paste it to your agent and ask it to run `ombrix set-edit <id> ...` "
                       "or `ombrix info <id>`."));
    EXPECT_EQ(agentRowHelp(false, QStringLiteral("ombrix-staging")),
        QStringLiteral("Ombrix will upload this project, then copy the resulting video ID to your clipboard so your "
                       "agent can run `ombrix-staging set-edit <id> …`."));
}

TEST(UiShareMenu, APresetExportAsksForAFileAndQueuesItThere)
{
    ombrix::test::TempHome home;
    ScreenFixture take;
    // Title and permission are set before inputs() reads the take, so the screen sees them. Both
    // are deliberately untidy: the slash must be replaced in the suggested name, and the spaces,
    // newline and capital must not keep the permission from matching its row.
    take.meta.sourceTitle = QStringLiteral("a/b");
    take.meta.hostedSharePermission = QStringLiteral(" Edit\n");
    ExportController exporter(take.clock);
    EditorScreenInputs inputs = take.inputs();
    inputs.exporter = &exporter;
    EditorScreenState screen(inputs, take.screenServices());
    // The fake records each request in requests and replies from answers. With answers still
    // empty, the first trigger below plays the part of a user who cancels.
    platform::FakeFileChooser chooser;
    ShareMenuButton button(screen);
    button.setFileChooser(&chooser);
    button.rebuildMenu();

    // The stored permission, trimmed and lower-cased, checks its row.
    QStringList checked;
    // Qt reads a single ampersand in an action's text as a shortcut marker, so a visible one is
    // stored doubled. Undoing that lets the expected label be written as the user sees it.
    for (QAction *action : button.shareMenu()->actions())
        if (action->isChecked())
            checked.append(action->text().replace(QStringLiteral("&&"), QStringLiteral("&"))); // as shown
    // Comparing the whole list also proves that no second row is checked.
    EXPECT_EQ(checked, QStringList { QStringLiteral("Allow edit & re-record") });

    // A cancelled panel changes nothing.
    QAction *web = button.shareMenu()->findChild<QAction *>(QStringLiteral("share.export.Web 1080p"));
    // An assert, not an expect, because the next line dereferences the pointer.
    ASSERT_NE(web, nullptr);
    web->trigger();
    ASSERT_EQ(chooser.requests.size(), 1);
    EXPECT_EQ(chooser.requests.first().suggestedName, QStringLiteral("a-b.mp4"));
    // Neither the queue nor the remembered folder may change before a file is chosen; otherwise a
    // cancelled panel would still start an export or move the next starting folder.
    EXPECT_TRUE(exporter.tasks().isEmpty());
    EXPECT_TRUE(screen.lastExportDirectoryPath().isEmpty());

    // A chosen file: its folder is remembered and the export is queued to it.
    const QString folder = home.path() + QStringLiteral("/Exports");
    QDir().mkpath(folder);
    // The answer has to be in place before the trigger, because the panel is asked during it.
    chooser.answers.append(folder + QStringLiteral("/out.mp4"));
    web->trigger();
    EXPECT_EQ(screen.lastExportDirectoryPath(), folder);
    ASSERT_EQ(exporter.tasks().size(), 1);
    EXPECT_EQ(exporter.tasks().first().kind, exporting::ExportTask::Kind::exportFile(QStringLiteral("Web 1080p")));
    // Only the queued task's kind is of interest, so the export is stopped rather than left to run
    // during the next step.
    exporter.cancelAll();
    button.rebuildMenu();
    // Rebuilding replaces the menu's contents, so the action is looked up again instead of
    // trusting the earlier pointer.
    web = button.shareMenu()->findChild<QAction *>(QStringLiteral("share.export.Web 1080p"));
    ASSERT_NE(web, nullptr);
    web->trigger();
    // This third request starts in the folder of the chosen file, which shows that the remembered
    // path is fed back into the panel.
    EXPECT_EQ(chooser.requests.last().directory, folder);
}

TEST(UiShareMenu, CopyingTheLinkCopiesItAloneOrSaysThereIsNone)
{
    ombrix::test::TempHome home;
    ScreenFixture take;
    ExportController exporter(take.clock);
    EditorScreenInputs inputs = take.inputs();
    inputs.exporter = &exporter;
    EditorScreenState screen(inputs, take.screenServices());
    ShareMenuButton button(screen);
    button.rebuildMenu();
    // Searches the menu as it stands at each call, so it stays valid across rebuilds. A null
    // result means the row is absent, which the first check relies on.
    const auto copyAction = [&]() -> QAction * {
        for (QAction *action : button.shareMenu()->actions())
            if (action->text() == QStringLiteral("Copy current share link"))
                return action;
        return nullptr;
    };
    EXPECT_EQ(copyAction(), nullptr);
    EXPECT_FALSE(button.showsUpdate());

    // Token and link are remembered as a pair: the token lets a later clearing withdraw the link.
    screen.setRememberedHostedShareToken(QStringLiteral("tok"));
    screen.setRememberedHostedShareURL(QUrl(QStringLiteral("https://share.example/s/tok")));
    // Rows are decided when the menu is built, so the newly remembered share shows up only after
    // another rebuild.
    button.rebuildMenu();
    ASSERT_NE(copyAction(), nullptr);
    EXPECT_TRUE(button.showsUpdate());
    copyAction()->trigger();
    // The list holds the bare address as its single entry, with no title or message around it.
    EXPECT_EQ(take.copied, QStringList { QStringLiteral("https://share.example/s/tok") });
    ASSERT_FALSE(take.toasts.toasts().isEmpty());
    EXPECT_EQ(take.toasts.toasts().last().title, QStringLiteral("Share link copied"));
}

TEST(UiShareMenu, EachOpeningBuildsItsSubmenusAfresh)
{
    SharedTake shared;
    ShareMenuButton button(shared.screen);
    // findChildren searches the whole tree, so submenus left over from an earlier build are
    // counted too.
    const auto submenus = [&] { return button.shareMenu()->findChildren<QMenu *>().size(); };
    button.rebuildMenu();
    const qsizetype once = submenus();
    EXPECT_GT(once, 0);
    for (int i = 0; i < 3; ++i)
        button.rebuildMenu();
    // If each rebuild left its submenus behind, one submenu would have become four by now. The
    // test does not run the event loop between builds, so submenus merely scheduled with
    // deleteLater would still be counted.
    EXPECT_EQ(submenus(), once);
}

TEST(UiShareMenu, EveryRowWithASymbolHasItsDrawing)
{
    ombrix::test::TempHome home;
    ScreenFixture take;
    ExportController exporter(take.clock);
    EditorScreenInputs inputs = take.inputs();
    inputs.exporter = &exporter;
    EditorScreenState screen(inputs, take.screenServices());
    ShareMenuButton button(screen);
    // The take is given a share first so that rows which appear only for a shared take, such as
    // the copy row, are checked as well.
    screen.setRememberedHostedShareToken(QStringLiteral("tok"));
    screen.setRememberedHostedShareURL(QUrl(QStringLiteral("https://share.example/s/tok")));
    button.rebuildMenu();
    QMenu *post = nullptr;
    for (QAction *action : button.shareMenu()->actions()) {
        // The settings entry may be a plain action or a submenu, so its name is looked for on
        // both. Skipping it also keeps its submenu from being taken for the post menu below.
        if (action->isSeparator() || action->objectName() == QStringLiteral("share.settings")
            || (action->menu() && action->menu()->objectName() == QStringLiteral("share.settings")))
            continue;
        EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        if (action->menu())
            post = action->menu();
    }
    ASSERT_NE(post, nullptr);
    for (QAction *action : post->actions()) {
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        }
    }
}

TEST(UiShareMenu, Screenshots)
{
    // GTEST_SKIP returns from the test, so nothing below runs in an ordinary test run.
    if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "only with a screenshot folder";
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // Set before any widget is built, so that the buttons are created under the appearance
        // being pictured.
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark");
        ombrix::test::TempHome home;
        ScreenFixture take;
        take.meta.hostedSharePermission = QStringLiteral("comment");
        ExportController exporter(take.clock);
        EditorScreenInputs inputs = take.inputs();
        inputs.exporter = &exporter;
        EditorScreenState screen(inputs, take.screenServices());
        // The same take with a stored share, so the row shows the button's unshared and shared
        // forms side by side.
        EditorScreenInputs sharedInputs = inputs;
        sharedInputs.meta.hostedShareToken = QStringLiteral("tok");
        sharedInputs.meta.hostedShareURL = QStringLiteral("https://share.example/s/tok");
        EditorScreenState shared(sharedInputs, take.screenServices());
        ExportController busy(take.clock);
        busy.enqueue(QStringLiteral("Export"), {}, exporting::ExportTask::Kind::exportFile(QStringLiteral("GIF")),
            [](QUuid, std::stop_token stop, exporting::ExportProgressReporter) -> QCoro::Task<void> {
                // The job never finishes by itself: it checks for a stop request every 20 ms,
                // which holds the controller in its exporting state while the pictures are taken.
                // cancelAll at the end of the pass releases it.
                while (!stop.stop_requested())
                    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            });
        EditorScreenInputs busyInputs = inputs;
        busyInputs.exporter = &busy;
        EditorScreenState exporting(busyInputs, take.screenServices());
        // The third button is meant to show a running export, so it is not built until the
        // controller reports one.
        ASSERT_TRUE(
            ombrix::test::waitUntil([&] { return busy.state().kind == ExportController::State::Case::exporting; }));

        QWidget panel;
        panel.setPalette(app::KovaTheme::widgetPalette(appearance));
        panel.setAutoFillBackground(true);
        auto *row = new QHBoxLayout(&panel);
        auto *share = new ShareMenuButton(screen, &panel);
        row->addWidget(share);
        row->addWidget(new ShareMenuButton(shared, &panel));
        auto *dimmed = new ShareMenuButton(exporting, &panel);
        dimmed->setEnabled(false);
        row->addWidget(dimmed);
        panel.show();
        QCoreApplication::processEvents();
        ombrix::test::saveScreenshot(&panel, QStringLiteral("share-button-") + suffix);

        QMenu *menu = share->shareMenu();
        menu->setPalette(app::KovaTheme::widgetPalette(appearance));
        // popup returns at once, whereas exec would block here until the menu closed and no
        // picture could be taken.
        menu->popup(panel.mapToGlobal(QPoint(0, panel.height())));
        QCoreApplication::processEvents();
        ombrix::test::saveScreenshot(menu, QStringLiteral("share-menu-") + suffix);
        for (QMenu *sub : menu->findChildren<QMenu *>()) {
            sub->setPalette(app::KovaTheme::widgetPalette(appearance));
            sub->popup(menu->mapToGlobal(QPoint(menu->width(), 0)));
            QCoreApplication::processEvents();
            // The file name joins the first four letters of the submenu's title to the appearance,
            // so a title such as "Example" would give "share-submenu-Examlight".
            ombrix::test::saveScreenshot(sub, QStringLiteral("share-submenu-") + sub->title().left(4) + suffix);
            sub->hide();
        }
        menu->hide();
        // Stops the endless job before its controller goes out of scope at the end of the pass.
        busy.cancelAll();
        QCoreApplication::processEvents();
    }
    // The override outlives this test, so it is lifted for the tests that follow.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

TEST(UiShareMenu, ATokenAloneLinksToTheShareBackendsPageOrToNothing)
{
    const struct {
        const char *plistHost;
        const char *shareHost;
        const char *pattern;
        std::optional<QString> link; // none: "No share link yet"
    } cases[] = {
        { "https://share.ombrix.example", "https://mine.example/",
            "/watch?id=", QStringLiteral("https://mine.example/watch?id=tok") },
        { "https://share.ombrix.example", "https://mine.example",
            "?id=", QStringLiteral("https://mine.example?id=tok") },
        { "https://share.ombrix.example", "https://mine.example",
            "v.php?id=", QStringLiteral("https://mine.example/v.php?id=tok") },
        { "https://share.ombrix.example", "https://mine.example/", "/p/",
            QStringLiteral("https://mine.example/p/tok") },
        { "https://share.ombrix.example", "", "", QStringLiteral("https://share.ombrix.example/s/tok") },
        { "not a web address", "", "", std::nullopt },
    };
    // Replaces the secret reader with one that finds nothing, so the result depends only on the
    // settings given here and not on the machine's stored secrets.
    api::setShareSecretReader([](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    for (const auto &c : cases) {
        ombrix::test::TempHome home;
        // The override lasts for one pass of the loop, so each row sees only its own bundle host.
        platform::BundleInfo::ScopedOverride bundle { QVariantMap {
            { QStringLiteral("OmbrixShareHost"), QString::fromLatin1(c.plistHost) } } };
        UserDefaults &defaults = UserDefaults::standard();
        defaults.setString(QStringLiteral("kovaShareBackendMode"), QStringLiteral("customSupabase"));
        defaults.setString(QStringLiteral("kovaCustomShareHost"), QString::fromLatin1(c.shareHost));
        defaults.setString(QStringLiteral("kovaCustomShareURLPattern"), QString::fromLatin1(c.pattern));
        ScreenFixture take;
        // The spaces must not reach the address: every expected link ends in plain "tok". No link
        // is stored beside the token, which forces the address to be built.
        take.meta.hostedShareToken = QStringLiteral(" tok ");
        ExportController exporter(take.clock);
        EditorScreenInputs inputs = take.inputs();
        inputs.exporter = &exporter;
        EditorScreenState screen(inputs, take.screenServices());
        ShareMenuButton button(screen);
        button.copyCurrentShareLink();
        // Building the address may involve asynchronous reads, so the outcome is awaited. Both
        // success and failure end in a toast, which makes it the one signal that fits every row.
        ASSERT_TRUE(ombrix::test::waitUntil([&] { return !take.toasts.toasts().isEmpty(); })) << c.plistHost;
        const auto &toast = take.toasts.toasts().last();
        if (c.link) {
            EXPECT_EQ(toast.title, QStringLiteral("Share link copied"));
            EXPECT_EQ(take.copied, QStringList { *c.link }) << c.shareHost;
        } else {
            EXPECT_EQ(toast.title, QStringLiteral("No share link yet"));
            EXPECT_EQ(toast.detail, QStringLiteral("Generate a share link first."));
            EXPECT_TRUE(take.copied.isEmpty()) << "never a local path";
        }
    }
    // The stub is shared by the whole process, so it is taken out again once the rows are done.
    api::setShareSecretReader({});
}

TEST(UiShareMenu, ABlankTokenIsNoShareSoAnAccessRowStartsANewOne)
{
    ombrix::test::TempHome home;
    ScreenFixture take;
    // The base address below is a good one, so the blank token alone must decide that there is no
    // share.
    take.meta.hostedShareToken = QStringLiteral("  ");
    take.meta.hostedShareAPIBaseURL = QStringLiteral("https://api.example");
    ExportController exporter(take.clock);
    EditorScreenInputs inputs = take.inputs();
    inputs.exporter = &exporter;
    EditorScreenState screen(inputs, take.screenServices());
    ShareMenuButton button(screen);
    EXPECT_FALSE(hasHostedShare(take.meta.hostedShareToken, take.meta.hostedShareAPIBaseURL));
    EXPECT_FALSE(button.showsUpdate());
    // Hosted and signed out: the new share's refusal, not the update's "not linked".
    button.setShareAccess(QStringLiteral("view"));
    // The refusal arrives through the controller's state, not as a return value, so the test waits
    // for the failed state before reading its text.
    ASSERT_TRUE(
        ombrix::test::waitUntil([&] { return exporter.state().kind == ExportController::State::Case::failed; }));
    EXPECT_EQ(exporter.state().text,
        QStringLiteral("Sign in to use Ombrix Hosted sharing, or switch to a BYO backend in Settings."));
}

// The window's one export controller serves every take: what it keeps of a share is the
// take's only when it was made of that take.
TEST(UiShareMenu, AnotherTakesShareIsNotThisTakesAndANewTakeForgetsTheOld)
{
    SharedTake shared;
    ScreenFixture &take = shared.take;
    ExportController &exporter = shared.exporter;
    EditorScreenState &screen = shared.screen;
    ShareMenuButton button(screen);
    screen.setRememberedHostedShareToken(QStringLiteral("tok-a"));
    screen.setRememberedHostedShareURL(QUrl(QStringLiteral("https://share.example/s/tok-a")));
    screen.setClearedHostedShareTokens({ QStringLiteral("old") });
    screen.setPendingClaudeIDCopy(true);
    // Kept because the screen moves on to another take, while the late share at the end still has
    // to be filed under this one.
    const QUuid takeA = take.meta.id;
    // The recording's id is what ties the controller's last share to a take. The other fields are
    // filled in fully so that any of them leaking into the next take would show.
    exporter.lastHostedShare.recordingID = takeA;
    exporter.lastHostedShare.token = QStringLiteral("tok-a");
    exporter.lastHostedShare.url = QUrl(QStringLiteral("https://share.example/s/tok-a"));
    exporter.lastHostedShare.permission = QStringLiteral("edit");
    exporter.lastHostedShare.videoID = QStringLiteral("vid-a");
    // The starting point: without a true here, the false after the switch would prove nothing.
    EXPECT_TRUE(button.showsUpdate());

    // Take B, never shared, opens in the same screen.
    library::RecordingMeta other = take.meta;
    // The copy gets a new id and loses its share fields, so anything that still looks shared
    // afterwards can only come from the screen or the controller.
    other.id = QUuid::createUuid();
    other.hostedShareToken.reset();
    other.hostedShareURL.reset();
    other.hostedSharePermission.reset();
    other.remoteVideoID.reset();
    screen.showTake(other, take.videoURL(), std::nullopt);
    EXPECT_FALSE(screen.rememberedHostedShareToken());
    EXPECT_FALSE(screen.rememberedHostedShareURL());
    EXPECT_TRUE(screen.clearedHostedShareTokens().isEmpty());
    EXPECT_FALSE(screen.pendingClaudeIDCopy());
    // The controller's lastHostedShare still describes the first take here. Only the differing
    // recording id keeps it from counting for the one now shown.
    EXPECT_FALSE(button.showsUpdate());
    EXPECT_FALSE(screen.hostedVideoID());
    EXPECT_FALSE(hasShare(ShareLinkInputs::read(screen)));
    button.rebuildMenu();
    QStringList checked;
    bool copyRow = false;
    for (QAction *action : button.shareMenu()->actions()) {
        // Collects object names because the check is simply that no access row is marked; the old
        // share's "edit" would otherwise have marked one.
        if (action->isChecked())
            checked.append(action->objectName());
        copyRow = copyRow || action->text() == QStringLiteral("Copy current share link");
    }
    EXPECT_TRUE(checked.isEmpty()) << "A's access level on B";
    EXPECT_FALSE(copyRow);
    auto *agent = button.shareMenu()->findChild<QAction *>(QStringLiteral("share.agentID"));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->text(), agentRowTitle(false));

    // A's share finishing while B shows: the controller's shared state is A's, not B's.
    exporter.enqueue(
        QStringLiteral("Share"), {}, exporting::ExportTask::Kind::share(QStringLiteral("view")),
        [&exporter](QUuid id, std::stop_token, exporting::ExportProgressReporter) -> QCoro::Task<void> {
            // The job reports success by itself, without uploading, which moves the controller
            // into its shared state. The take's id given to enqueue is what stateRecordingID
            // returns afterwards.
            exporter.completeTask(
                id, exporting::ExportTask::SuccessOutcome::shared(QUrl(QStringLiteral("https://share.example/s/a2"))));
            co_return;
        },
        takeA);
    ASSERT_TRUE(
        ombrix::test::waitUntil([&] { return exporter.state().kind == ExportController::State::Case::shared; }));
    EXPECT_EQ(exporter.stateRecordingID(), takeA);
    EXPECT_FALSE(button.showsUpdate());
}

TEST(UiShareMenu, AShareMadeInThisSessionIsTheTakesShare)
{
    SharedTake shared;
    ScreenFixture &take = shared.take;
    ExportController &exporter = shared.exporter;
    EditorScreenState &screen = shared.screen;
    ShareMenuButton button(screen);
    // "Upload and copy ID for agent" finished: the controller holds the share; the take's
    // record has not come back from the library yet.
    exporter.lastHostedShare.recordingID = take.meta.id;
    exporter.lastHostedShare.token = QStringLiteral("tok-1");
    exporter.lastHostedShare.url = QUrl(QStringLiteral("https://share.example/s/tok-1"));
    exporter.lastHostedShare.permission = QStringLiteral("view");
    exporter.lastHostedShare.videoID = QStringLiteral(" vid-1 ");
    // The video ID is trimmed on the way out: " vid-1 " is stored and "vid-1" is what gets copied.
    EXPECT_EQ(screen.hostedVideoID(), QStringLiteral("vid-1"));
    button.rebuildMenu();
    auto *agent = button.shareMenu()->findChild<QAction *>(QStringLiteral("share.agentID"));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->text(), agentRowTitle(true));
    // A second press copies the id; nothing is uploaded again.
    button.copyOrUploadVideoIDForAgent();
    EXPECT_EQ(take.copied, QStringList { QStringLiteral("vid-1") });
    // An empty queue shows that no upload was started, and the pending flag checked next shows
    // that no copy is waiting for one.
    EXPECT_TRUE(exporter.tasks().isEmpty());
    EXPECT_FALSE(screen.pendingClaudeIDCopy());

    // Another access level updates that share rather than making a second one.
    button.setShareAccess(QStringLiteral("edit"));
    ASSERT_EQ(exporter.tasks().size(), 1);
    // The kind tells the two paths apart: shareUpdate changes the existing share, while share
    // would create another.
    EXPECT_EQ(exporter.tasks().first().kind, exporting::ExportTask::Kind::shareUpdate(QStringLiteral("edit")));
    exporter.cancelAll();

    // Once removed (its token cleared), it is no longer the take's.
    screen.setClearedHostedShareTokens({ QStringLiteral("tok-1") });
    EXPECT_FALSE(hasHostedShare(screen.shareRecord().hostedShareToken, screen.shareRecord().hostedShareAPIBaseURL));
}

TEST(UiShareMenu, ExportsAndPostsCarryTheVoiceoverTheUserHears)
{
    SharedTake shared;
    ExportController &exporter = shared.exporter;
    QList<std::optional<QUrl>> rendered;
    exporting::ExportServices services;
    // Stands in for the renderer: it notes the voiceover address in the snapshot and then throws,
    // so no file is rendered. The co_return after the throw is never reached but must stay,
    // because it is what makes the lambda a coroutine and lets the exception surface through the
    // task.
    services.render = [&rendered](render::SceneRenderSnapshot snapshot, ExportKind, exporting::ExportSettings,
                          render::RenderProgressCallback, std::stop_token) -> QCoro::Task<QString> {
        rendered.append(snapshot.aiVoiceoverURL);
        throw std::runtime_error("not rendered here");
        co_return QString();
    };
    exporter.setServices(services);
    EditorScreenState &screen = shared.screen;
    EditorVoiceover voiceover(screen);
    const QString generated = shared.home.path() + QStringLiteral("/generated.mp3");
    // The audio file is never created; only its path is followed into the snapshots.
    voiceover.voiceover().setAudioURL(generated);
    platform::FakeFileChooser chooser;
    // One answer is enough: the preset export asks for a file, while the email post reaches the
    // renderer without another.
    chooser.answers.append(shared.home.path() + QStringLiteral("/out.mp4"));
    ShareMenuButton button(screen);
    button.setFileChooser(&chooser);
    button.rebuildMenu();
    button.shareMenu()->findChild<QAction *>(QStringLiteral("share.export.Web 1080p"))->trigger();
    button.sendViaEmail();
    // Two entries mean that both jobs got as far as rendering, so the first one's failure did not
    // hold up the second. Both must carry the same address, so their order does not matter.
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return rendered.size() == 2; }));
    EXPECT_EQ(rendered[0], QUrl::fromLocalFile(generated));
    EXPECT_EQ(rendered[1], QUrl::fromLocalFile(generated));
}
