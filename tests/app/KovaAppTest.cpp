/*
 * Runs the whole application object on traced or stubbed factories and checks its launch, windows,
 * menus, links, settings, shortcuts and quitting. The main fixture wraps the standard store
 * factories so that each call leaves its name in a shared trace, and replaces the start-up steps
 * with coroutines that wait on a virtual clock. A test sets the fixture's switches first, then
 * calls makeApp, then start(), and moves time on by hand with runSteps. Windows and notices are
 * deleted late, so a test flushes deferred deletions before it checks that one is gone. The last
 * test uses the capture engine's fixture instead, to quit in the middle of a real take.
 */
#include "app/ui/KovaApp.h"
#include "agent/KovaDeepLink.h"
#include "api/Configuration.h"
#include "app/AppStores.h"
#include "app/KovaAppDelegate.h"
#include "app/ui/AppCommands.h"
#include "capture/ScreenCapturePermission.h"
#include "export/ExportController.h"
#include "export/ExportEntry.h"
#include "foundation/AppEvents.h"
#include "foundation/Async.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowRecording.h"
#include "mainwindow/MainWindowState.h"
#include "platform/BundleInfo.h"
#include "recording/RecordingCommandRouter.h"
#include "settings/ui/PermissionsWalkthroughView.h"
#include "settings/ui/window/SettingsWindow.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include "../engine/EngineFixture.h"
#include "HostedAPIPeer.h"
#include "TempHome.h"

// GoogleTest finds this printer by argument-dependent lookup, so it stands in the global
// namespace, where QString lives. Failed comparisons then show the text rather than raw bytes.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace ombrix;
using namespace std::chrono_literals;
using app::AppServices;
using app::AppStoreFactories;
using app::KovaApp;
using app::StartupSteps;

namespace {

// A start-up step that finishes late: it begins, waits on the virtual clock, ends.
QCoro::Task<void> lateStep(QStringList *trace, Clock *clock, QString name)
{
    // A QCoro task runs at once up to its first suspension, so "begin" is logged by the call
    // itself, while "end" needs the clock to advance 100 ms. The name is taken by value because a
    // reference might not outlive the wait.
    trace->append(QStringLiteral("begin ") + name);
    co_await sleepFor(*clock, 100ms);
    trace->append(QStringLiteral("end ") + name);
}

// The order matters: makeApp pairs these names by index with the step slots, and completeSequence
// expects them to run in this order.
const QStringList kStepNames { QStringLiteral("launchAtLogin"), QStringLiteral("permission"),
    QStringLiteral("accessibility"), QStringLiteral("sources"), QStringLiteral("backend"), QStringLiteral("updates") };

// Gives twelve entries, a begin and its end for each of the six steps. Two steps that overlapped
// would log "begin, begin" and fail the comparison.
QStringList completeSequence()
{
    QStringList expected;
    for (const QString &name : kStepNames)
        expected << QStringLiteral("begin ") + name << QStringLiteral("end ") + name;
    return expected;
}

// Closed windows are destroyed through deferred deletion, which processEvents alone does not
// deliver outside a running event loop. Call this before checking that a window or notice is gone.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Searches the items directly under each top-level menu, not those of nested submenus, and returns
// the first whose text matches exactly. Null means no such item. The action belongs to its menu,
// so the pointer is good only while that window lives.
QAction *menuItem(QMenuBar *bar, const QString &text)
{
    for (QAction *top : bar->actions()) {
        if (!top->menu())
            continue;
        for (QAction *item : top->menu()->actions()) {
            if (item->text() == text)
                return item;
        }
    }
    return nullptr;
}

class UiKovaApp : public ::testing::Test {
protected:
    ~UiKovaApp() override
    {
        // The application holds callbacks into the trace, the clock and the router of this
        // fixture, so it is destroyed, and its late deletions run, while those members still
        // exist.
        kova.reset();
        flushDeletes();
    }

    // The application's own factories and services, each traced; the start-up steps
    // are late stubs on the virtual clock.
    void makeApp(QList<QUrl> urls = {})
    {
        AppStoreFactories f = AppStoreFactories::standard();
        // Wraps a factory so that it logs its name and then forwards to the original. The inner
        // factory is captured by value, which is what allows the wrapper to be assigned back to
        // the very member it was made from.
        const auto traced = [this](const char *name, auto inner) {
            return [this, name, inner] {
                trace << QString::fromLatin1(name);
                return inner();
            };
        };
        f.library = traced("library", f.library);
        f.recorder = traced("recorder", f.recorder);
        f.appearance = traced("appearance", f.appearance);
        // This replacement comes before the tracing wrapper below, so the fixed probe is logged as
        // "permission" just like the standard factory.
        if (screenGranted) {
            // A probe that answers at once, whatever the test desktop would allow.
            f.permission = [granted = *screenGranted] {
                capture::ScreenCapturePermission::Hooks hooks;
                hooks.probe = [granted]() -> QCoro::Task<bool> { co_return granted; };
                return std::make_unique<capture::ScreenCapturePermission>(hooks);
            };
        }
        f.permission = traced("permission", f.permission);
        f.accessibility = traced("accessibility", f.accessibility);
        // Hands out the fixture's own router by pointer, so that tests can spy on it and ask it
        // about awaited shares. It runs on the virtual clock too.
        f.deepLink = traced("deepLink", [this] { return &router; });
        f.recordingMenu = traced("recordingMenu", f.recordingMenu);
        f.commandRouter = traced("commandRouter", f.commandRouter);
        f.launchAtLogin = traced("launchAtLogin", f.launchAtLogin);
        f.backend = traced("backend", f.backend);
        f.selectionStore = traced("selectionStore", f.selectionStore);
        f.teleprompter = traced("teleprompter", f.teleprompter);
        AppServices s = AppServices::standard();
        // The first two services only leave a trace entry here: no settings are migrated and no
        // event is recorded.
        s.migrateLegacyShareSettings = [this] { trace << QStringLiteral("migrate"); };
        s.recordAppOpened = [this] { trace << QStringLiteral("desktop_app_opened"); };
        s.presentOnboarding = {};
        // This answer and the next are read from the fixture at the time of the call, not copied,
        // so a test may set them at any point before the application asks.
        s.installedAppDecision = [this] { return decision; };
        s.isSystemTrayAvailable = [this] { return trayAvailable; };
        kova = std::make_unique<KovaApp>(nullptr, urls, f, s);
        StartupSteps steps;
        // Same order as kStepNames, although two names differ from their slots: "backend" stands
        // for accountBootstrap and "sources" for captureSources. A step added to one list has to
        // be added to the other, and to the loop's count.
        StartupSteps::Step *slots[] = { &steps.launchAtLoginDefault, &steps.screenCapturePermission,
            &steps.accessibility, &steps.captureSources, &steps.accountBootstrap, &steps.updateCheck };
        for (int i = 0; i < 6; ++i)
            *slots[i] = [this, name = kStepNames[i]] { return lateStep(&trace, &clock, name); };
        // Must happen before start(), which shows the content and with it begins the sequence.
        kova->setStartupSteps(steps);
    }

    // Moves virtual time on until the sequence has nothing left to do.
    void runSteps()
    {
        // Each round ends the waiting step, and the events processed after it let the next one
        // begin. Six steps need six rounds, so ten leave some to spare. One jump of 600 ms would
        // not do, since a step starts its 100 ms only when the one before has ended.
        for (int i = 0; i < 10; ++i) {
            clock.advance(100ms);
            QCoreApplication::processEvents();
        }
    }

    // Leaves out the factory and service entries, so a test can compare the start-up steps alone.
    QStringList steps() const { return trace.filter(QRegularExpression(QStringLiteral("^(begin|end) "))); }

    test::TempHome home;
    VirtualClock clock;
    // Declared after the clock it points to, so it is destroyed before it.
    agent::KovaDeepLink router { &clock };
    QStringList trace;
    std::optional<app::InstalledAppDecision> decision;
    // False by default, so closing the window counts as a close without a tray host unless a test
    // says otherwise.
    bool trayAvailable = false;
    // What the screen-capture probe answers; the machine's own check when none.
    std::optional<bool> screenGranted;
    std::unique_ptr<KovaApp> kova;
};

} // namespace

TEST_F(UiKovaApp, MakesTheStoresInOrderThenRunsTheSequenceEachTimeTheContentShows)
{
    makeApp();
    // Everything here happens in the constructor: the migration and the opening event come before
    // the first store, and no start-up step appears because start() has not been called.
    EXPECT_EQ(trace,
        (QStringList { "migrate", "desktop_app_opened", "library", "recorder", "appearance", "permission",
            "accessibility", "deepLink", "recordingMenu", "commandRouter", "launchAtLogin", "backend", "selectionStore",
            "teleprompter" }));
    EXPECT_EQ(kova->stores().deepLink, &router);
    trace.clear();

    kova->start();
    mainwindow::MainWindow *window = kova->mainWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->objectName(), QStringLiteral("main"));
    EXPECT_EQ(window->windowTitle(), KovaApp::displayName());
    EXPECT_EQ(window->minimumSize(), QSize(920, 600));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(steps(), QStringList { "begin launchAtLogin" }) << "the next step waits for the one before";
    runSteps();
    EXPECT_EQ(steps(), completeSequence());
    test::saveScreenshot(window, QStringLiteral("main-window"));

    // Closing in the middle of the sequence ends it before its next step.
    trace.clear();
    window->close();
    flushDeletes();
    EXPECT_FALSE(kova->mainWindow()) << "closing destroys the window and its content";
    kova->openMainWindow();
    // Ends launchAtLogin and lets permission begin. The window then closes with permission still
    // waiting, which gives the four entries expected below: permission gets its end from runSteps,
    // and accessibility never begins.
    clock.advance(100ms);
    QCoreApplication::processEvents();
    kova->mainWindow()->close();
    flushDeletes();
    runSteps();
    EXPECT_EQ(
        steps(), (QStringList { "begin launchAtLogin", "end launchAtLogin", "begin permission", "end permission" }))
        << "the step under way finishes; the next never starts";

    // Reopened, the content runs the whole sequence again.
    trace.clear();
    kova->openMainWindow();
    runSteps();
    EXPECT_EQ(steps(), completeSequence());
}

TEST_F(UiKovaApp, BehindTheInstallPanelNoStepRuns)
{
    // Any decision at all puts the panel in place of the main content. The sequence belongs to the
    // content's showing, so even a full second of virtual time starts nothing.
    decision = app::InstalledAppDecision { QStringLiteral("/tmp/elsewhere/Ombrix"), false };
    makeApp();
    kova->start();
    runSteps();
    EXPECT_TRUE(steps().isEmpty());
    EXPECT_TRUE(kova->mainWindow()->findChild<QWidget *>(QStringLiteral("installedAppPanel")));
    EXPECT_FALSE(kova->mainWindow()->findChild<QWidget *>(QStringLiteral("mainContent")));
}

TEST_F(UiKovaApp, TheLaunchsURLsReachTheRouterOnceEachInOrderAfterTheStoresExist)
{
    QSignalSpy received(&router, &agent::KovaDeepLink::received);
    // These two URLs come with the launch itself and the third through the delegate after start(),
    // so the test covers both the held queue and direct delivery, and their order relative to each
    // other.
    makeApp({ QUrl(QStringLiteral("ombrix://record")), QUrl(QStringLiteral("ombrix://import?v=a")) });
    QCoreApplication::processEvents();
    EXPECT_EQ(received.count(), 0) << "held until the application starts";
    kova->start();
    kova->delegate().openURLs({ QUrl(QStringLiteral("ombrix://settings")) });
    ASSERT_TRUE(test::waitUntil([&] { return received.count() == 3; }));
    // The wait above stops as soon as the count is three; this extra turn gives a duplicate the
    // chance to arrive and be counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(received.count(), 3);
    EXPECT_EQ(received[0][0].toUrl(), QUrl(QStringLiteral("ombrix://record")));
    EXPECT_EQ(received[1][0].toUrl(), QUrl(QStringLiteral("ombrix://import?v=a")));
    EXPECT_EQ(received[2][0].toUrl(), QUrl(QStringLiteral("ombrix://settings")));
}

TEST_F(UiKovaApp, WithoutATrayHostTheFirstCloseSaysOnceHowToComeBack)
{
    makeApp();
    kova->start();
    kova->mainWindow()->close();
    flushDeletes();
    ASSERT_TRUE(kova->backgroundNotice());
    EXPECT_TRUE(kova->backgroundNotice()->isVisible());
    EXPECT_TRUE(kova->backgroundNotice()->informativeText().contains(QStringLiteral("\"Quit Ombrix\" (Ctrl+Q)")));
    test::saveScreenshot(kova->backgroundNotice(), QStringLiteral("background-notice"));
    // The first notice has to be closed and deleted, or the check after the second close would
    // find the old one.
    kova->backgroundNotice()->close();
    flushDeletes();

    kova->openMainWindow();
    kova->mainWindow()->close();
    flushDeletes();
    EXPECT_FALSE(kova->backgroundNotice()) << "shown once";
}

TEST_F(UiKovaApp, WithATrayHostClosingSaysNothing)
{
    // Set before the application is made, so that it sees a tray host from the start.
    trayAvailable = true;
    makeApp();
    kova->start();
    kova->mainWindow()->close();
    flushDeletes();
    EXPECT_FALSE(kova->backgroundNotice());
}

TEST_F(UiKovaApp, UndoAndRedoPostTheirNamesUnlessATextFieldHasTheFocus)
{
    makeApp();
    kova->start();
    QMenuBar *bar = kova->mainWindow()->menuBar();
    QAction *undo = menuItem(bar, QStringLiteral("Undo"));
    QAction *redo = menuItem(bar, QStringLiteral("Redo"));
    ASSERT_TRUE(undo && redo);
    EXPECT_EQ(undo->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(redo->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));

    // The spy watches the shared event hub. No text field has the focus yet, so both actions post
    // their names, each with an empty payload.
    QSignalSpy posted(&AppEvents::shared(), &AppEvents::posted);
    undo->trigger();
    redo->trigger();
    ASSERT_EQ(posted.count(), 2);
    EXPECT_EQ(posted[0][0].toString(), QStringLiteral("KovaEditorMenuCommand.undo"));
    EXPECT_EQ(posted[1][0].toString(), QStringLiteral("KovaEditorMenuCommand.redo"));
    EXPECT_TRUE(posted[0][1].toMap().isEmpty());
    EXPECT_TRUE(posted[1][1].toMap().isEmpty());

    // A separate top-level field, which has to be the active window before it can take the
    // keyboard focus. The menu action is still the main window's, so the routing depends on the
    // focus and not on which window owns the menu.
    QLineEdit field;
    field.show();
    QApplication::setActiveWindow(&field);
    field.setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return field.hasFocus(); }, 2000));
    QTest::keyClicks(&field, QStringLiteral("abc"));
    undo->trigger();
    // One undo takes back the three letters together, and the event count stays at two because
    // nothing was posted.
    EXPECT_EQ(field.text(), QString());
    EXPECT_EQ(posted.count(), 2) << "the text field undid its own typing";
}

TEST_F(UiKovaApp, ANewShareOfTheTakeACallerWaitsForAnswersThatCallerOnly)
{
    test::HostedAPIPeer caller;
    caller.route("GET", "/back", test::PeerReply::empty(204));
    makeApp();
    kova->start();
    // The editor and the sidebar have their own exporters, and each must be wired to the router,
    // so the whole exchange is run once for each.
    for (exporting::ExportController *exporter : { kova->editorExporter(), kova->sidebarExporter() }) {
        ASSERT_TRUE(exporter);
        const exporting::ReplyShareURL reply = exporter->services()->replyShareURL;
        ASSERT_TRUE(reply) << "shares of the editor and of the sidebar answer through the router";
        // The peer is shared by both rounds; without this the second would find the first round's
        // request and count two.
        caller.clearRequests();

        // The take a record request of the tool made awaits its share.
        const QUuid take = QUuid::createUuid();
        router.awaitShareOf(
            take, agent::KovaDeepLink::ReplyTarget(caller.url(QStringLiteral("/back")), QStringLiteral("s1")));
        // Three shares are reported in turn: one of an unrelated take, which nobody awaits, then
        // the awaited one, then the same take again. Only the second may produce a request, as the
        // first does not match and the third comes after the wait has been used up.
        reply(QUuid::createUuid(), QUrl(QStringLiteral("https://share.example/s/other")), QStringLiteral("web1080"),
            QStringLiteral("Another take"));
        reply(take, QUrl(QStringLiteral("https://share.example/s/tok")), QStringLiteral("web1080"),
            QStringLiteral("Docs"));
        reply(take, QUrl(QStringLiteral("https://share.example/s/again")), QStringLiteral("web1080"),
            QStringLiteral("Docs"));
        EXPECT_FALSE(router.awaitsShareOf(take)) << "one answer: the first share of that take";
        ASSERT_TRUE(test::waitUntil([&] { return !caller.requests("GET", "/back").isEmpty(); }));
        ASSERT_EQ(caller.requests("GET", "/back").size(), 1);
        const QUrlQuery answered = caller.requests("GET", "/back").first().queryItems();
        // The share URL travels as a query value inside another URL, so it is compared fully
        // decoded. The "tok" ending shows that it was the awaited share that answered, and neither
        // "other" nor "again".
        EXPECT_EQ(answered.queryItemValue(QStringLiteral("ombrixShareURL"), QUrl::FullyDecoded),
            QStringLiteral("https://share.example/s/tok"));
        EXPECT_EQ(answered.queryItemValue(QStringLiteral("kind")), QStringLiteral("web1080"));
        EXPECT_EQ(answered.queryItemValue(QStringLiteral("sourceTitle")), QStringLiteral("Docs"));
        EXPECT_EQ(answered.queryItemValue(QStringLiteral("session")), QStringLiteral("s1"));
    }
}

TEST_F(UiKovaApp, SettingsReopensAClosedWindowThenAsksOnce)
{
    makeApp();
    kova->start();
    QAction *settings = menuItem(kova->mainWindow()->menuBar(), QStringLiteral("Settings..."));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // The action found above goes with the window, so from here on settings are asked for through
    // the application itself.
    kova->mainWindow()->close();
    flushDeletes();

    QSignalSpy asked(kova->stores().commandRouter.get(), &recording::RecordingCommandRouter::settingsRequestIDChanged);
    const QUuid before = kova->stores().commandRouter->settingsRequestID();
    kova->openSettings();
    ASSERT_TRUE(kova->mainWindow());
    EXPECT_TRUE(kova->mainWindow()->isVisible());
    // A request sent before the new window observes the router would be missed, which is why it is
    // put off by one turn.
    EXPECT_EQ(asked.count(), 0) << "asked on the next turn, once the window observes";
    QCoreApplication::processEvents();
    EXPECT_EQ(asked.count(), 1);
    EXPECT_NE(kova->stores().commandRouter->settingsRequestID(), before);
}

TEST_F(UiKovaApp, SettingsOpensTheSettingsWindowOnceAndASecondRequestRaisesIt)
{
    makeApp();
    kova->start();
    QCoreApplication::processEvents();
    EXPECT_FALSE(settings::ui::SettingsWindow::current()) << "launching opens nothing";
    QAction *item = menuItem(kova->mainWindow()->menuBar(), QStringLiteral("Settings..."));
    ASSERT_TRUE(item);
    item->trigger();
    ASSERT_TRUE(test::waitUntil([] { return settings::ui::SettingsWindow::current() != nullptr; }));
    // A guarded pointer, so that the last check can tell that the window was really destroyed and
    // not just hidden.
    QPointer<settings::ui::SettingsWindow> window = settings::ui::SettingsWindow::current();
    auto *content = kova->mainWindow()->findChild<mainwindow::ContentView *>();
    ASSERT_TRUE(content);
    EXPECT_TRUE(content->state().showSettings());
    item->trigger();
    // Two turns: the request itself arrives on a later turn, and what it sets off may need another
    // one.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(settings::ui::SettingsWindow::current(), window.data()) << "the open one is raised";
    window->reject();
    flushDeletes();
    EXPECT_FALSE(content->state().showSettings());
    EXPECT_FALSE(window);
}

TEST_F(UiKovaApp, TheNewRecordingShortcutOpensTheSheetKeepingTheRunUnlessItIsUp)
{
    // Without the screen grant the walkthrough stands in for the sheet. The grant is
    // fixed for each case: the test desktop's own check answers at a time of its own,
    // and a walkthrough that sees the grant arrive finishes and closes.
    for (const bool granted : { false, true }) {
        SCOPED_TRACE(granted ? "granted" : "not granted");
        // makeApp reads this while building the permission factory, so it has to be set before the
        // call.
        screenGranted = granted;
        makeApp();
        kova->start();
        capture::ScreenCapturePermission &permission = *kova->stores().permission;
        // The probe's answer is a coroutine's result; the shortcut must not be tried while the
        // status is still unknown, since the status decides which of the two windows opens.
        ASSERT_TRUE(
            test::waitUntil([&] { return permission.status() != capture::ScreenCapturePermission::Status::unknown; }));
        auto *content = kova->mainWindow()->findChild<mainwindow::ContentView *>();
        ASSERT_TRUE(content && content->recording());
        mainwindow::MainWindowRecording *recording = content->recording();
        const QUuid take = QUuid::createUuid();
        // Marks the run as an append to a known take and sets a preferred source kind. Both are
        // state that a fresh request might reset, so finding them unchanged after the shortcut
        // proves that the run was kept.
        recording->updateRecordingFlow([&](mainwindow::RecordingFlow &flow) { flow.requestAppend(take); });
        recording->deepLinkPreferredKind = recording::RecordingSourceKind::window;
        kova->handleHotkeyAction({ { QStringLiteral("action"), QStringLiteral("newRecording") } });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ASSERT_TRUE(recording->activeRecording()) << "the shortcut keeps the run";
        EXPECT_EQ(recording->activeRecording()->pendingAppendForRecordingID, take);
        EXPECT_EQ(recording->deepLinkPreferredKind, recording::RecordingSourceKind::window);
        // Returns whichever window is up: the recording sheet when it is shown, otherwise the
        // current walkthrough, which may be null.
        const auto shown = [&]() -> QWidget * {
            if (recording->isSheetShown())
                return recording->sheet();
            return settings::ui::PermissionsWalkthroughView::current();
        };
        QPointer<QWidget> sheet = shown();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(qobject_cast<settings::ui::PermissionsWalkthroughView *>(sheet.data()) != nullptr, !granted);
        kova->handleHotkeyAction({ { QStringLiteral("action"), QStringLiteral("newRecording") } });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // The guarded pointer turns null if the second shortcut destroyed the window, and the next
        // comparison catches a replacement opened beside it.
        ASSERT_TRUE(sheet) << "the sheet first shown stays";
        EXPECT_EQ(shown(), sheet.data()) << "with the sheet up the shortcut only brings the window forward";
        EXPECT_EQ(recording->activeRecording()->pendingAppendForRecordingID, take);
        sheet->close();
        flushDeletes();
        // The old application has to go before the next round: assigning a new one in makeApp
        // would construct the second while the first still exists.
        kova.reset();
        flushDeletes();
    }
}

TEST_F(UiKovaApp, ApplicationMenuItemsAndTheCopiedCommand)
{
    // The first case uses the bundle's own values and the second overrides the display name. The
    // name shows in the menu title, the About item and the two CLI items, while "Quit Ombrix"
    // stays the same in both.
    const struct {
        QVariantMap bundle;
        QString install, remove, title;
    } cases[] = {
        { {}, "Install Ombrix CLI...", "Remove Ombrix CLI...", "Ombrix" },
        { { { "CFBundleDisplayName", "Acme Rec" } }, "Install Acme Rec CLI...", "Remove Acme Rec CLI...", "Acme Rec" },
    };
    for (const auto &c : cases) {
        // In force for one round only, and set before makeApp because the menu texts are built
        // from it.
        platform::BundleInfo::ScopedOverride bundle(c.bundle);
        makeApp();
        kova->start();
        QMenuBar *bar = kova->mainWindow()->menuBar();
        ASSERT_FALSE(bar->actions().isEmpty());
        EXPECT_EQ(bar->actions().first()->text(), c.title) << "the application menu comes first";
        QStringList items;
        for (QAction *item : bar->actions().first()->menu()->actions()) {
            if (!item->isSeparator())
                items << item->text();
            EXPECT_TRUE(item->isEnabled());
        }
        EXPECT_EQ(items,
            (QStringList { "About " + c.title, "Check for Updates...", c.install, c.remove, "Copy CLI Install Command",
                "Copy CLI Remove Command", "Settings...", "Quit Ombrix" }));
        EXPECT_EQ(menuItem(bar, "Quit Ombrix")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        EXPECT_TRUE(menuItem(bar, "Ombrix CLI Documentation"));
        EXPECT_TRUE(menuItem(bar, "Open Bundled CLI Quick Start"));
        kova.reset();
        flushDeletes();
    }

    makeApp();
    kova->start();
    // The clipboard is filled with two foreign formats first, so the test can tell replacing from
    // adding. setMimeData takes ownership of the object, so it is not deleted here.
    auto *held = new QMimeData;
    held->setHtml(QStringLiteral("<b>old</b>"));
    held->setData(QStringLiteral("application/x-old"), "x");
    QGuiApplication::clipboard()->setMimeData(held);
    menuItem(kova->mainWindow()->menuBar(), QStringLiteral("Copy CLI Install Command"))->trigger();
    const QMimeData *now = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->text(), kova->services().cliInstallCommand());
    // Only plain text may remain; a leftover HTML part could be pasted in place of the command by
    // a rich-text target.
    EXPECT_EQ(now->formats(), QStringList { QStringLiteral("text/plain") });
    EXPECT_TRUE(now->text().contains(api::cliInstallPath()));
}

// The application quits with a take running: the take is finished and saved first.
class UiKovaAppQuit : public test::EngineFixture { };

TEST_F(UiKovaAppQuit, QuitDuringACaptureLeavesTheTakeInTheLibrary)
{
    AppStoreFactories f = AppStoreFactories::standard();
    // Moves the fixture's library into the application, so this factory can serve one call only.
    // Afterwards the library is reached through the stores.
    f.library = [this] { return std::move(m_library); };
    f.recorder = [this] { return std::make_unique<capture::ScreenRecorder>(environment()); };
    AppServices s = AppServices::standard();
    s.recordAppOpened = [] {};
    s.presentOnboarding = {};
    KovaApp kova(nullptr, {}, f, s);
    // Both references point into the application's stores and hold only as long as kova does.
    capture::ScreenRecorder &recorder = *kova.stores().recorder;
    library::RecordingLibrary &library = *kova.stores().library;
    ombrix::waitFor(recorder.start(library, display(), wholeSource(), 60));
    ASSERT_EQ(recorder.state(), State::recording());
    // Waits for at least two appended frames, so that quitting has real material to finish.
    ASSERT_TRUE(test::waitUntil([&] { return recorder.captureStatistics().intake.framesAppended >= 2; }, 10000));

    // Blocks until the quit task completes, so the checks below need no polling: recording has
    // ended and the take's files must already be on disk.
    ombrix::waitFor(kova.quit());
    EXPECT_NE(recorder.state().kind, Kind::recording);
    ASSERT_EQ(library.recordings().size(), 1);
    const QString folder = library.takeFolder(library.recordings().front().id);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/meta.json")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/screen.mp4")));
    flushDeletes();
}
