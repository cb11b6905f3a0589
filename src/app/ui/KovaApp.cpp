/*
 * Carries the application from launch to exit: the constructor builds the stores, start() connects
 * router, menu and shortcuts and opens the window, and quit() stops a running capture before it
 * ends the event loop. The stores live here and not in the window, so the window can be closed and
 * built again with new content that borrows them by pointer. Requests that need the window open it
 * first and run on a later turn of the event loop. start() is for a single call after
 * construction, since another would add a second shortcut wiring.
 */
#include "app/ui/KovaApp.h"

#include "account/BackendStore.h"
#include "account/ui/AuthGate.h"
#include "agent/KovaDeepLink.h"
#include "api/Configuration.h"
#include "app/AppLog.h"
#include "app/KovaAppDelegate.h"
#include "app/SingleInstance.h"
#include "app/ui/AppCommands.h"
#include "app/ui/GlobalHotkeyWiring.h"
#include "app/ui/InstalledAppGate.h"
#include "app/ui/KovaMenuBarExtra.h"
#include "app/ui/KovaMenuBarMenu.h"
#include "app/ui/SettingsWiring.h"
#include "app/ui/UpdateInstallFlow.h"
#include "capture/ScreenRecorder.h"
#include "export/ExportController.h"
#include "export/ExportEntry.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowRecording.h"
#include "mainwindow/MainWindowState.h"
#include "recording/RecordingCommandRouter.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"
#include "settings/ui/PermissionsWalkthroughView.h"
#include "settings/ui/window/SettingsWindow.h"

#include <QApplication>
#include <QCoroSignal>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>

#include <stop_token>

namespace ombrix::app {

namespace {

// Starting and stopping count as running, because the recorder is still busy in both. The
// updater's hook and quit() share this test.
bool captureRuns(const capture::ScreenRecorder &recorder)
{
    using Kind = capture::ScreenRecorder::State::Kind;
    const Kind kind = recorder.state().kind;
    return kind == Kind::starting || kind == Kind::recording || kind == Kind::stopping;
}

QCoro::Task<void> stopAndAwait(capture::ScreenRecorder *recorder)
{
    using Kind = capture::ScreenRecorder::State::Kind;
    auto stopping = recorder->stop();
    co_await std::move(stopping);
    // A stop that was already under way when quit came: wait for it to end.
    while (recorder->state().kind == Kind::stopping || recorder->state().kind == Kind::starting) {
        // The state is tested again after each change, so a step from starting to stopping goes
        // round once more. Nothing suspends between the test and this wait, so a change on this
        // thread cannot slip in between.
        auto changed = qCoro(recorder, &capture::ScreenRecorder::stateChanged);
        co_await std::move(changed);
    }
}

} // namespace

QString KovaApp::displayName()
{
    return api::bundleDisplayName();
}

// The channel passes to the delegate. The services are moved into their member first, since the
// body and the later hooks read them from there.
KovaApp::KovaApp(std::unique_ptr<SingleInstanceServer> channel, QList<QUrl> launchURLs,
    const AppStoreFactories &factories, AppServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // The first-frame log entry in openMainWindow() counts from here.
    m_sinceStart.start();
    // Before any store exists.
    if (m_services.migrateLegacyShareSettings)
        m_services.migrateLegacyShareSettings();
    if (m_services.recordAppOpened)
        m_services.recordAppOpened();

    // The delegate holds this launch's URLs until the router exists.
    m_delegate = std::make_unique<KovaAppDelegate>(std::move(channel));
    m_delegate->openURLs(launchURLs);

    // The start-up steps are made from the stores, so the stores come first. The steps only run
    // later, when buildAppContent() has built the content.
    m_stores = factories.make();
    m_steps = StartupSteps::standard(m_stores, m_services.checkForUpdates);

    // The message's bytes are ignored here: the request does no more than open the window or bring
    // it forward.
    connect(m_delegate.get(), &KovaAppDelegate::activationRequested, this,
        [this](const QByteArray &) { openMainWindow(); });
    // Covers the ways out that do not pass through quit(). That method closes the channel itself,
    // so on its path closeChannel() is called twice.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_delegate->closeChannel(); });

    // The updater hands over only when no capture runs, and quits through the quit path.
    UpdateInstallFlow::Host updateHost = UpdateInstallFlow::shared().host();
    // The update flow is a shared object that can outlive this one, so its hooks hold a guarded
    // pointer. Once this object is gone they report no capture, and quitting falls back to Qt's
    // own quit.
    const QPointer<KovaApp> self(this);
    updateHost.isCaptureRunning
        = [self] { return self && self->m_stores.recorder && captureRuns(*self->m_stores.recorder); };
    updateHost.quit = [self] {
        if (self)
            self->requestQuit();
        else
            QCoreApplication::quit();
    };
    // The host was copied, two of its members were replaced and it is now put back, so its other
    // members keep what they held.
    UpdateInstallFlow::shared().setHost(std::move(updateHost));
}

KovaApp::~KovaApp()
{
    // The window goes first, while the stores that its content borrows still exist. The pointer
    // may be null by now, because a closed window deletes itself; deleting null does nothing.
    delete m_window.data();
    m_menuBarExtra.reset();
    delete m_backgroundNotice.data();
}

void KovaApp::start()
{
    agent::KovaDeepLink *router = m_stores.deepLink;
    m_delegate->attachRouter([router](const QUrl &url, const agent::RequestOrigin &origin) {
        if (router)
            router->handle(url, origin);
    });
    // The menu-bar extra: its menu reaches the main window only through the routine
    // that opens it first.
    KovaMenuBarMenu::Hooks hooks;
    // The kind is captured by value, since the follow-up runs after this hook has returned.
    hooks.requestNewRecording = [this](std::optional<recording::RecordingSourceKind> kind) {
        openMainWindowThen([this, kind] { m_stores.commandRouter->requestNewRecording(kind); });
    };
    hooks.openMainWindow = [this] { openMainWindow(); };
    hooks.openSettings = [this] { openSettings(); };
    hooks.checkForUpdates = [this] {
        if (m_services.checkForUpdates)
            m_services.checkForUpdates(true);
    };
    hooks.quit = [this] { requestQuit(); };
    hooks.queryDevices = m_services.queryDevices;
    m_menuBarExtra = std::make_unique<KovaMenuBarExtra>(std::make_unique<KovaMenuBarMenu>(m_stores, hooks));
    // The global shortcuts live with the application, not one window: a press while
    // the window is closed opens it. The stored flags are registered now, later
    // changes through the wiring.
    GlobalHotkeyWiring::Handlers handlers;
    handlers.onSync
        = [this](GlobalHotkeyManager::Action action, bool enabled) { setGlobalHotkeyEnabled(action, enabled); };
    handlers.onDispatch = [this](const QVariantMap &userInfo) { handleHotkeyAction(userInfo); };
    m_hotkeys = new GlobalHotkeyWiring(this, handlers);
    for (auto [key, action] :
        { std::pair { GlobalHotkeyWiring::kNewRecordingKey, GlobalHotkeyManager::Action::newRecording },
            std::pair { GlobalHotkeyWiring::kScreenshotKey, GlobalHotkeyManager::Action::screenshot } }) {
        // Only a flag that is on needs a call, as nothing has been registered yet. The wiring does
        // not report these values, because it took them as its starting point.
        if (UserDefaults::standard().boolValue(key))
            setGlobalHotkeyEnabled(action, true);
    }
    // Comes last because the window draws on the objects made above: the shortcut wiring for the
    // onboarding sheet and the menu-bar extra for the corner button.
    openMainWindow();
}

// Does nothing without a manager, whether the service is unset or returns null. When registering
// fails the user gets a toast, and the stored flag is left as it is.
void KovaApp::setGlobalHotkeyEnabled(GlobalHotkeyManager::Action action, bool enabled)
{
    GlobalHotkeyManager *manager = m_services.hotkeyManager ? m_services.hotkeyManager() : nullptr;
    if (!manager)
        return;
    if (!enabled) {
        manager->unregisterHotkey(action);
        return;
    }
    if (!manager->registerHotkey(action)) {
        ToastCenter::shared().post(ToastCenter::Level::warning, QStringLiteral("Couldn't bind the shortcut"),
            QStringLiteral("Another app may already use this chord. Pick a different shortcut from Ombrix → Settings "
                           "→ Shortcuts."));
    }
}

void KovaApp::handleHotkeyAction(const QVariantMap &userInfo)
{
    const QVariant value = userInfo.value(QStringLiteral("action"));
    // A missing key gives an invalid QVariant, which is dropped here together with values of other
    // types.
    if (value.typeId() != QMetaType::QString)
        return;
    const auto action = GlobalHotkeyManager::actionFromRawValue(value.toString());
    if (action == GlobalHotkeyManager::Action::newRecording) {
        // The window comes forward; the sheet opens unless it is up already, on the
        // run's flow and preselected kind as they stand.
        openMainWindowThen([this] {
            // The window is looked up inside the follow-up, since it may have closed in the
            // meantime. While the install panel shows there is no ContentView to find, and the
            // press does nothing more than bring the window forward.
            auto *content = m_window ? m_window->findChild<mainwindow::ContentView *>() : nullptr;
            mainwindow::MainWindowRecording *recording = content ? content->recording() : nullptr;
            if (recording && !recording->isSheetShown())
                recording->startNewRecording();
        });
    } else if (action == GlobalHotkeyManager::Action::screenshot && m_services.takeScreenshot)
        m_services.takeScreenshot(m_stores);
}

// Runs once for each window that shows the application and not the install panel. The content gets
// plain pointers; m_stores stays the owner and must outlive the content.
QWidget *KovaApp::buildAppContent()
{
    mainwindow::ContentView::Stores stores;
    stores.library = m_stores.library.get();
    stores.recorder = m_stores.recorder.get();
    stores.commandRouter = m_stores.commandRouter.get();
    stores.selectionStore = m_stores.selectionStore.get();
    stores.permission = m_stores.permission.get();
    stores.accessibility = m_stores.accessibility.get();
    stores.teleprompter = m_stores.teleprompter.get();
    stores.backend = m_stores.backend.get();
    stores.deepLink = m_stores.deepLink;
    stores.openSettings = [this] { openSettings(); };
    stores.appearance = m_stores.appearance.get();
    // The selection is set without waiting a turn of the event loop: it goes to a store that
    // exists whether or not the window was just built.
    stores.reopenForFinishedTake = [this](const library::RecordingMeta &meta) {
        openMainWindow();
        m_stores.selectionStore->setSelectedRecording(meta);
    };
    // The caller waits for closed(), so each path has to call it: at once when no settings window
    // came up, otherwise when that window finishes. The window is also the connection's context,
    // so the connection ends with it.
    stores.presentSettings = [this](QWidget *host, std::function<void()> closed) {
        presentSettings(m_stores, host->window(), &m_services);
        auto *settingsWindow = settings::ui::SettingsWindow::current();
        if (!settingsWindow) {
            closed();
            return;
        }
        connect(settingsWindow, &QDialog::finished, settingsWindow, [closed = std::move(closed)] { closed(); });
    };
    stores.presentWalkthrough
        = [this](QWidget *host, mainwindow::MainWindowState &state, std::function<void()> closed) {
              settings::ui::PermissionsWalkthroughServices services;
              services.screen = m_stores.permission.get();
              services.accessibility = m_stores.accessibility.get();
              services.launchAtLogin = settingsServices(m_stores).launchAtLogin;
              // All three are needed. If one is missing the walkthrough is skipped, and closed()
              // lets the caller go on.
              if (!services.screen || !services.accessibility || !services.launchAtLogin) {
                  closed();
                  return;
              }
              auto *walkthrough = settings::ui::PermissionsWalkthroughView::present(
                  host->window(), std::move(services), state.permissionsWalkthroughStep());
              // The state is only borrowed and may be gone before the walkthrough answers; the
              // guarded pointer then turns the answer into nothing.
              QPointer<mainwindow::MainWindowState> owner(&state);
              connect(walkthrough, &settings::ui::PermissionsWalkthroughView::completionRecorded, walkthrough,
                  [owner](bool completed) {
                      if (owner)
                          owner->setPermissionsWalkthroughCompleted(completed);
                  });
              connect(walkthrough, &QDialog::finished, walkthrough, [closed = std::move(closed)] { closed(); });
          };
    // The exporters are made with the first content and kept for later ones, so closing the window
    // does not destroy them. Both are created together, so testing one is enough.
    if (!m_sidebarExporter) {
        m_sidebarExporter = std::make_unique<exporting::ExportController>(Clock::system());
        m_editorExporter = std::make_unique<exporting::ExportController>(Clock::system());
        // A new share of a take that a record request of the tool made answers that caller.
        exporting::ExportServices shareServices;
        // The router is not owned here, so the hook holds a guarded pointer and drops the reply if
        // the router is gone.
        shareServices.replyShareURL
            = [router = QPointer<agent::KovaDeepLink>(m_stores.deepLink)](
                  const QUuid &take, const QUrl &link, const QString &kind, const std::optional<QString> &sourceTitle) {
                  if (router)
                      router->replyShareURL(take, link, kind, sourceTitle);
              };
        m_editorExporter->setServices(shareServices);
        m_sidebarExporter->setServices(shareServices);
    }
    // The window's first-run sheets, in the order its start-up asks for them.
    stores.presentOnboarding = m_services.presentOnboarding;
    stores.presentHotkeyOnboarding = [this](QWidget *host, std::function<void()> closed) {
        // Without a sheet closed() runs at once, so the caller does not wait for a dialog that
        // never opens.
        HotkeyOnboardingSheet *sheet = m_hotkeys ? m_hotkeys->presentHotkeyOnboarding(host) : nullptr;
        if (!sheet) {
            closed();
            return;
        }
        // The sheet may be one that was already open; it then gets a further finished handler, and
        // the earlier callers are still told.
        connect(sheet, &QDialog::finished, sheet, [closed = std::move(closed)] { closed(); });
    };
    stores.isSignedIn = [backend = m_stores.backend.get()] {
        return backend->auth().status().kind == account::AuthStore::Status::Kind::signedIn;
    };
    stores.sidebarExporter = m_sidebarExporter.get();
    stores.editorExporter = m_editorExporter.get();
    // The nesting from the inside out is ContentView, AuthGate, InstalledAppGate and MainWindow.
    auto *content = new mainwindow::ContentView(stores);
    auto *gated = new account::ui::AuthGate(*m_stores.backend, *m_stores.deepLink, content);
    // The start-up sequence belongs to this content: taking it down stops the sequence
    // before its next step, and a new content runs it again.
    auto stop = std::make_shared<std::stop_source>();
    // The lambda shares ownership of the stop source, which keeps it alive until the content is
    // destroyed; the running steps get a token only.
    connect(gated, &QObject::destroyed, [stop] { stop->request_stop(); });
    runStartupTasks(m_steps, stop->get_token());
    return gated;
}

QWidget *KovaApp::buildWindowContent()
{
    std::optional<InstalledAppDecision> decision;
    // Asked again for each new window. Without the service the decision stays empty and the
    // content is shown.
    if (m_services.installedAppDecision)
        decision = m_services.installedAppDecision();
    InstalledAppGateActions actions;
    actions.quit = [this] { requestQuit(); };
    actions.performPrimaryAction = [this](const InstalledAppDecision &chosen, QWidget *panel) {
        if (!m_services.installedAppPrimaryAction)
            return;
        // Closing the channel and quitting are handed over as two hooks because they belong to
        // different moments: the channel closes before the installed copy starts, and this process
        // quits after it.
        m_services.installedAppPrimaryAction(
            chosen, panel, [this] { m_delegate->closeChannel(); }, [this] { requestQuit(); });
    };
    return new InstalledAppGate(
        decision, [this] { return buildAppContent(); }, std::move(actions));
}

// Returns the existing window, or builds one if there is none. Closing deletes the window, which
// clears the guarded m_window, so the next call starts from new content.
mainwindow::MainWindow *KovaApp::openMainWindow()
{
    if (!m_window) {
        // m_window is still unset while the content is being built, so code that runs from there
        // must not call this method directly.
        auto *window = new mainwindow::MainWindow(buildWindowContent());
        window->setAttribute(Qt::WA_DeleteOnClose);
        // The appearance preference's colour scheme: the theme's palette when one is
        // forced, the desktop's otherwise; set before the first frame.
        const auto applyColorScheme = [window] {
            if (const auto forced = KovaTheme::appearanceOverride())
                window->setPalette(KovaTheme::widgetPalette(*forced));
            else
                window->setPalette(QPalette());
        };
        // Called once by hand, since the notifier reports later changes only. The window is the
        // connection's context, so no call arrives after its deletion.
        applyColorScheme();
        connect(&KovaTheme::appearanceNotifier(), &KovaTheme::AppearanceNotifier::appearanceChanged, window,
            applyColorScheme);
        AppCommandActions actions;
        actions.about = [this] {
            auto *about = new QMessageBox(QMessageBox::Information, QStringLiteral("About ") + displayName(),
                displayName() + QStringLiteral(" ") + QCoreApplication::applicationVersion(), QMessageBox::Ok,
                m_window);
            about->setAttribute(Qt::WA_DeleteOnClose);
            about->open();
        };
        actions.checkForUpdates = [this] {
            if (m_services.checkForUpdates)
                m_services.checkForUpdates(true);
        };
        actions.installCLI = [this] {
            if (m_services.installCLIWithAlert)
                m_services.installCLIWithAlert(m_window);
        };
        actions.removeCLI = [this] {
            if (m_services.removeCLIWithAlert)
                m_services.removeCLIWithAlert(m_window);
        };
        actions.cliInstallCommand = m_services.cliInstallCommand;
        actions.cliRemoveCommand = m_services.cliRemoveCommand;
        actions.openSettings = [this] { openSettings(); };
        actions.quit = [this] { requestQuit(); };
        actions.openCLIDocumentation = m_services.openCLIDocumentation;
        actions.openCLIQuickStart = m_services.openCLIQuickStart;
        // Wrapped only when the service is set: a lambda around an empty function would look like
        // a usable action and throw when called.
        if (m_services.recordMenu)
            actions.recordMenu = [this](QWidget *parent) { return m_services.recordMenu(m_stores, parent); };
        installAppCommands(window->menuBar(), actions, displayName());
        // No status area shows the tray icon: the same menu from the menu bar's corner.
        if (m_menuBarExtra && !(m_services.isSystemTrayAvailable && m_services.isSystemTrayAvailable()))
            window->menuBar()->setCornerWidget(m_menuBarExtra->makeCornerButton(window->menuBar()), Qt::TopRightCorner);
        connect(window, &mainwindow::MainWindow::closing, this, &KovaApp::windowClosing);
        connect(window, &mainwindow::MainWindow::firstFrame, this, [this] {
            // The time counts from the application's start for later windows too: one opened a
            // minute after launch logs about 60000 ms.
            qCInfo(lcApp).noquote()
                << QStringLiteral("main window's first frame %1 ms after start").arg(m_sinceStart.elapsed());
        });
        m_window = window;
        // Emitted after m_window is set, so a listener that calls openMainWindow() gets this
        // window back and not a second one.
        Q_EMIT mainWindowOpened(window);
    }
    // show() alone would leave a minimised window minimised.
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    // Raising changes the stacking order, activating asks for the keyboard focus; a window that
    // was already visible needs both to come forward.
    m_window->raise();
    m_window->activateWindow();
    return m_window;
}

void KovaApp::openMainWindowThen(std::function<void()> followUp)
{
    openMainWindow();
    // A zero timer runs the follow-up once control is back in the event loop, when the window has
    // been built and shown. With this object as context, the follow-up is dropped if the object is
    // destroyed first.
    QTimer::singleShot(0, this, std::move(followUp));
}

void KovaApp::openSettings()
{
    // The request goes through the router and not to the window directly, so this method needs to
    // know nothing of the content.
    openMainWindowThen([this] { m_stores.commandRouter->requestSettings(); });
}

void KovaApp::windowClosing()
{
    // Says nothing when the window closes as part of quitting, or when the notice has already been
    // shown in this run.
    if (m_quitting || m_backgroundNoticeShown)
        return;
    if (m_services.isSystemTrayAvailable && m_services.isSystemTrayAvailable())
        return;
    // No status area shows the icon: say once how to get back and how to end.
    m_backgroundNoticeShown = true;
    // Has no parent, because the window is closing and would take a child dialog with it. The box
    // deletes itself on close, and the destructor removes one that is still open.
    auto *notice = new QMessageBox(QMessageBox::Information, displayName() + QStringLiteral(" keeps running"),
        displayName() + QStringLiteral(" keeps running after its window closes."), QMessageBox::Ok);
    notice->setObjectName(QStringLiteral("backgroundNotice"));
    notice->setInformativeText(QStringLiteral("Start ") + displayName()
        + QStringLiteral(" again to open its window. To end it, choose \"Quit Ombrix\" (Ctrl+Q) in the window."));
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->show();
    m_backgroundNotice = notice;
}

void KovaApp::requestQuit()
{
    // The coroutine runs at once up to its first wait, and the returned task is dropped on
    // purpose: it finishes on its own from the event loop.
    quit();
}

QCoro::Task<void> KovaApp::quit()
{
    if (m_quitting)
        co_return;
    // Never reset here: further requests return at once while the capture stops, and
    // windowClosing() reads it to hold back its notice.
    m_quitting = true;
    capture::ScreenRecorder *recorder = m_stores.recorder.get();
    if (recorder && captureRuns(*recorder)) {
        qCInfo(lcApp) << "quit: stopping the capture first";
        // kQuitStopLimit bounds the wait, so a recorder that takes too long does not hold up the
        // exit. The result is not examined: the steps below follow either way.
        auto stopping = capture::ScreenRecorder::withTimeout(
            Clock::system(), kQuitStopLimit, [recorder] { return stopAndAwait(recorder); });
        co_await std::move(stopping);
    }
    m_delegate->closeChannel();
    QCoreApplication::quit();
}

} // namespace ombrix::app
