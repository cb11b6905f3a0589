/*
 * Builds the main window's content and connects its parts: a sidebar column beside a stack holding
 * the home screen, the recording pane and the editor. The constructor creates the state, the
 * columns and then the controllers for recording, agent requests, imports and sheets, so closures
 * made early look up later members when they are called. Selection, recorder state and the editor
 * reload key all lead to refreshDetail(), which picks the visible page. Sheets follow flags of the
 * window state, which are cleared again when a sheet reports that it closed. Without stores only
 * the columns, with a blank sidebar, and the toasts exist.
 */
#include "mainwindow/ContentView.h"

#include "agent/AgentExport.h"
#include "agent/KovaDeepLink.h"
#include "agent/ui/AgentCursorOverlayController.h"
#include "capture/ScreenCapturePermission.h"
#include "capture/ScreenRecorder.h"
#include "capture/ui/ScreenshotCropperWindow.h"
#include "export/ExportController.h"
#include "foundation/Detached.h"
#include "foundation/WorkerPool.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "library/ui/LibraryBrowser.h"
#include "library/ui/LibrarySidebar.h"
#include "library/ui/RecordingListArea.h"
#include "mainwindow/MainWindowAgent.h"
#include "mainwindow/MainWindowImports.h"
#include "mainwindow/MainWindowRecording.h"
#include "mainwindow/SidebarShareActions.h"
#include "mainwindow/TeamInvitationFlow.h"
#include "platform/WindowActivation.h"
#include "recording/RecordingCommandRouter.h"
#include "recording/SourceCatalog.h"
#include "recording/TeleprompterController.h"
#include "recording/ui/NewRecordingSheet.h"
#include "recording/ui/NewRecordingSheetSections.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"
#include "services/ui/ToastOverlay.h"

#include "mainwindow/home/HomeScreen.h"
#include "mainwindow/home/RecordingPane.h"
#include "mainwindow/MainWindowStartup.h"
#include "mainwindow/MainWindowState.h"
#include "services/ui/KovaPanelSurface.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ombrix::mainwindow {

namespace {

Q_LOGGING_CATEGORY(lcMainWindow, "Ombrix.MainWindow")

// A column of the window: the sidebar colour behind a rounded card inset by the
// column padding, the content inside the card.
class PanelColumn final : public QWidget {
public:
    explicit PanelColumn(QWidget *parent)
        : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        // The card is inset by the padding alone, so the extra 4 keeps the content off the card's
        // edge and rounded corners.
        const int inset = ContentView::kColumnPadding + 4;
        layout->setContentsMargins(inset, inset, inset, inset);
        // The colours are looked up during painting, so a repaint is enough to follow a change of
        // appearance.
        connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
    }
    void setContent(QWidget *content) { layout()->addWidget(content); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), app::KovaTheme::color(app::KovaTheme::Color::windowBackground));
        app::KovaPanelSurface::paintWindowFrame(
            painter, QRectF(rect()), ContentView::kColumnCornerRadius, ContentView::kColumnPadding);
    }
};

} // namespace

// The order matters. buildColumns() needs m_state and the sidebar exporter, and creates m_detail,
// the parent of the editor host. The agent and the imports are handed m_recording, so it exists
// before them. The page is chosen last, once the editor host is there to show a take.
ContentView::ContentView(std::optional<Stores> stores, QWidget *parent)
    : QWidget(parent)
    , m_stores(stores)
{
    setObjectName(QStringLiteral("mainContent"));
    setAutoFillBackground(true);
    // A palette holds fixed colours, so it is filled again on every change of appearance; the
    // first call below sets it for the start.
    const auto applyBackground = [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, app::KovaTheme::color(app::KovaTheme::Color::windowBackground));
        palette.setColor(QPalette::WindowText, app::KovaTheme::color(app::KovaTheme::Color::textPrimary));
        setPalette(palette);
    };
    applyBackground();
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        applyBackground);
    m_state = new MainWindowState(nullptr, this);
    if (m_stores) {
        // The library browser sends on the sidebar's exporter.
        m_sidebarExporter = m_stores->sidebarExporter;
        // An exporter that the stores do not bring is created here and owned by this view. Sidebar
        // and editor have separate ones unless the stores pass the same object twice.
        if (!m_sidebarExporter)
            m_sidebarExporter = new exporting::ExportController(Clock::system(), this);
        m_editorExporter = m_stores->editorExporter;
        if (!m_editorExporter)
            m_editorExporter = new exporting::ExportController(Clock::system(), this);
    }
    buildColumns();

    // Created after the columns, so as the later sibling it starts out stacked above them.
    m_toasts = new app::ToastOverlay(app::ToastCenter::shared(), this);

    if (m_stores) {
        MainWindowRecording::Environment recording;
        recording.library = m_stores->library;
        recording.recorder = m_stores->recorder;
        recording.router = m_stores->commandRouter;
        recording.selection = m_stores->selectionStore;
        recording.reopenForFinishedTake = m_stores->reopenForFinishedTake;
        recording.deepLink = m_stores->deepLink;
        // A function from the stores wins over the permission object. With neither, the field
        // stays as the environment initialises it.
        if (m_stores->screenCaptureGranted) {
            recording.screenCaptureGranted = m_stores->screenCaptureGranted;
        } else if (auto *permission = m_stores->permission) {
            recording.screenCaptureGranted
                = [permission] { return permission->status() == capture::ScreenCapturePermission::Status::granted; };
        }
        // Without the grant a new recording opens the walkthrough at its first page.
        if (m_stores->presentWalkthrough) {
            recording.presentPermissionsWalkthrough
                = [this] { m_state->presentPermissionsWalkthrough(settings::PermissionsWalkthroughStep::screen); };
        }
        auto *permission = m_stores->permission;
        auto *accessibility = m_stores->accessibility;
        // A presenter from the stores replaces the standard sheet. The standard one needs both
        // permission objects; if either is missing, no presenter is set. The teleprompter may be
        // null and is passed on as it is.
        if (m_stores->presentNewRecordingSheet) {
            recording.presentSheet = m_stores->presentNewRecordingSheet;
        } else if (permission && accessibility) {
            recording.presentSheet = [permission, accessibility, teleprompter = m_stores->teleprompter](QWidget *host,
                                         recording::RecordingSourceKind kind, MainWindowRecording::StartHandler onStart,
                                         MainWindowRecording::SheetOpening opening) -> QWidget * {
                recording::NewRecordingSheetModel::Environment environment;
                environment.permission = permission;
                environment.accessibility = accessibility;
                recording::SheetSectionServices services;
                services.teleprompter = teleprompter;
                recording::NewRecordingSheet::Options options;
                options.sections = recording::standardSheetSections(services);
                options.forOutsideRequest = opening == MainWindowRecording::SheetOpening::forOutsideRequest;
                return recording::NewRecordingSheet::present(host, environment, kind, std::move(onStart), options);
            };
        }
        m_recording = new MainWindowRecording(std::move(recording), this);
        connect(m_recording, &MainWindowRecording::settingsRequested, this, &ContentView::showSettings);

        // Invitations need the backend as well as the deep link. Without them m_teamInvitations
        // stays null, which its users test.
        if (m_stores->backend && m_stores->deepLink) {
            TeamInvitationFlow::Environment invitations;
            invitations.backend = m_stores->backend;
            invitations.deepLink = m_stores->deepLink;
            invitations.showSettings = m_stores->openSettings;
            invitations.host = this;
            m_teamInvitations = new TeamInvitationFlow(std::move(invitations), this);
        }
        if (m_stores->backend)
            m_shareActions = new SidebarShareActions({ m_sidebarExporter, m_stores->backend, nullptr, nullptr }, this);

        EditorHost::Environment host;
        host.library = m_stores->library;
        host.exporter = m_editorExporter;
        host.services.backend = m_stores->backend;
        host.services.library = m_stores->library;
        host.services.teleprompter = m_stores->teleprompter;
        // These closures use m_recording without a test: it was created above, before the host
        // that calls them, and both belong to this view.
        host.onClose = [this] { m_recording->closeEditor(); };
        host.onAddRecording = [this](editor::EditorState &editor) { m_recording->handleAddRecording(&editor); };
        host.onMounted = [this](editor::EditorState &editor, const library::RecordingMeta &meta) {
            // The window state learns of the editor first, so whatever the two calls below reach
            // already finds it as the visible one.
            m_state->setVisibleEditorState(&editor);
            // Tested when an editor is mounted, since the agent is created after this closure and
            // only when there are both a deep link and a recorder.
            if (m_agent)
                m_agent->completeAgentRecording(&editor, meta);
            if (m_stores->editorMounted)
                m_stores->editorMounted(editor, meta);
        };
        m_editorHost = new EditorHost(std::move(host), m_detail);
        m_detail->addWidget(m_editorHost);

        if (auto *selection = m_stores->selectionStore) {
            connect(selection, &library::RecordingSelectionStore::selectedRecordingChanged, this,
                &ContentView::onSelectedRecordingChange);
        }
        // makeAgentRecording() connects to both objects without testing them, so this condition is
        // its precondition. Imports need the deep link alone.
        if (m_stores->deepLink && m_stores->recorder)
            makeAgentRecording();
        if (m_stores->deepLink)
            makeImports();
        // Without an agent the sidebar still needs an export object to prepare a take's editor
        // state. This one has nobody to answer, so its replies do nothing.
        if (!m_agent) {
            agent::AgentExport::Environment exports;
            exports.replyError = [](const QString &) {};
            exports.replyExportURL = [](const QUrl &, const QString &, const std::optional<QString> &) {};
            exports.library = m_stores->library;
            exports.visibleEditorState = [state = QPointer<MainWindowState>(m_state)] {
                return state ? state->visibleEditorState() : nullptr;
            };
            m_ownTakeExport = std::make_unique<agent::AgentExport>(std::move(exports));
        }
        if (auto *recorder = m_stores->recorder)
            connect(recorder, &capture::ScreenRecorder::stateChanged, this, &ContentView::refreshDetail);
        connect(m_state, &MainWindowState::editorReloadKeyChanged, this, &ContentView::refreshDetail);
        wireSheets();
    }
    // Chooses the first page, since none of the signals connected above need have fired yet.
    refreshDetail();
}

// Defined here, where AgentExport is a complete type, as the unique_ptr in m_ownTakeExport needs
// to destroy it.
ContentView::~ContentView() = default;

// The agent's exporter when there is an agent, else the view's own. Null in a window without
// stores and until the constructor has reached that point, so callers test the result.
agent::AgentExport *ContentView::takeExport() const
{
    if (m_agent)
        return &m_agent->exporter();
    return m_ownTakeExport.get();
}

namespace {

// The next emission of `signal`, awaited through a relay of this thread. The grants
// announce their changes from a worker, so the signal arrives queued, and two of them
// may be queued at once: awaited directly, the second would call into the awaiter the
// first one had already ended (a crash at start-up). Queued calls to the relay go with it.
template <typename Sender, typename Signal> QCoro::Task<void> nextEmission(QPointer<Sender> sender, Signal signal)
{
    // The relay is a local of the coroutine. When the coroutine ends the relay is destroyed, and
    // its connections and any calls still queued to it go too.
    QTimer relay;
    relay.setSingleShot(true);
    relay.setInterval(0);
    // Starting a single-shot timer that is already running only restarts it, so two emissions
    // close together still give one timeout.
    QObject::connect(sender.data(), signal, &relay, [&relay] { relay.start(); });
    // Gone meanwhile: nothing more will come.
    QObject::connect(sender.data(), &QObject::destroyed, &relay, [&relay] { relay.start(); });
    co_await qCoro(&relay, &QTimer::timeout);
}

// The start-up sequence refreshes both grants; a grant that has left `unknown` has
// been refreshed, so the window waits for that rather than asking a second time.
QCoro::Task<void> waitForGrants(
    QPointer<capture::ScreenCapturePermission> screen, QPointer<capture::AccessibilityPermission> accessibility)
{
    using Status = capture::ScreenCapturePermission::Status;
    // A loop and not a single wait, because a change signal does not promise that the status has
    // left unknown. The guarded pointer is tested on each turn, so a permission object destroyed
    // meanwhile ends the wait.
    while (screen && screen->status() == Status::unknown)
        co_await nextEmission(screen, &capture::ScreenCapturePermission::statusChanged);
    while (accessibility && accessibility->status() == Status::unknown)
        co_await nextEmission(accessibility, &capture::AccessibilityPermission::statusChanged);
}

} // namespace

// Connects the window state's flags to the sheets and creates the start-up controller. The
// controller receives functions instead of the permission objects, so it can be given other
// answers through the stores. Called only with stores present, which the closures here rely on.
void ContentView::wireSheets()
{
    MainWindowStartup::Environment env;
    env.state = m_state;
    env.deepLink = m_stores->deepLink;
    QPointer<capture::ScreenCapturePermission> permission = m_stores->permission;
    QPointer<capture::AccessibilityPermission> accessibility = m_stores->accessibility;
    env.refreshPermissions = [permission, accessibility] { return waitForGrants(permission, accessibility); };
    using Status = capture::ScreenCapturePermission::Status;
    // A missing or destroyed permission object counts as not granted here, whereas the agent's own
    // check in makeAgentRecording() lets a missing one pass.
    if (m_stores->screenCaptureGranted)
        env.screenCaptureGranted = m_stores->screenCaptureGranted;
    else
        env.screenCaptureGranted = [permission] { return permission && permission->status() == Status::granted; };
    env.accessibilityGranted = [accessibility] { return accessibility && accessibility->status() == Status::granted; };
    env.isSignedIn = m_stores->isSignedIn;
    env.handlePendingTeamInvitation = [this] {
        if (m_teamInvitations)
            m_teamInvitations->handlePending();
    };
    m_startup = new MainWindowStartup(std::move(env), this);
    // Either permission may be absent. Each one present reports its changes to the start-up
    // controller, and the connection ends with whichever of the two objects goes first.
    if (permission) {
        connect(permission, &capture::ScreenCapturePermission::statusChanged, m_startup,
            &MainWindowStartup::permissionsChanged);
    }
    if (accessibility) {
        connect(accessibility, &capture::AccessibilityPermission::statusChanged, m_startup,
            &MainWindowStartup::permissionsChanged);
    }
    // The flag is the single switch: code that wants a sheet sets it, this handler presents, and
    // the setter passed along lets presentSheet() clear the flag on closing.
    connect(m_state, &MainWindowState::showOnboardingChanged, this, [this] {
        presentSheet(m_state->showOnboarding(), m_stores->presentOnboarding, &MainWindowState::setShowOnboarding);
    });
    connect(m_state, &MainWindowState::showSettingsChanged, this, [this] {
        presentSheet(m_state->showSettings(), m_stores->presentSettings, &MainWindowState::setShowSettings);
    });
    connect(m_state, &MainWindowState::showHotkeyOnboardingChanged, this, [this] {
        presentSheet(m_state->showHotkeyOnboarding(), m_stores->presentHotkeyOnboarding,
            &MainWindowState::setShowHotkeyOnboarding);
    });
    // A page asked for while the walkthrough is up: the open walkthrough moves there.
    connect(m_state, &MainWindowState::permissionsWalkthroughStepChanged, this, [this] {
        // While the walkthrough is not up, a change of page needs nothing here: the flag's own
        // handler below presents it, and the presenter reads the page from the state.
        if (!m_state->showPermissionsWalkthrough() || !m_stores->presentWalkthrough)
            return;
        m_stores->presentWalkthrough(this, *m_state, [state = QPointer<MainWindowState>(m_state)] {
            if (state)
                state->setShowPermissionsWalkthrough(false);
        });
    });
    // The walkthrough's presenter also takes the window state, so it is wrapped to fit the common
    // signature. The wrapper stays empty when the stores have no presenter, which presentSheet()
    // treats as closed at once.
    connect(m_state, &MainWindowState::showPermissionsWalkthroughChanged, this, [this] {
        Stores::SheetPresenter walkthrough;
        if (m_stores->presentWalkthrough) {
            walkthrough = [this](QWidget *host, std::function<void()> closed) {
                m_stores->presentWalkthrough(host, *m_state, std::move(closed));
            };
        }
        presentSheet(
            m_state->showPermissionsWalkthrough(), walkthrough, &MainWindowState::setShowPermissionsWalkthrough);
    });
}

// Shows a sheet when its flag turns on and hands it a callback that turns the flag off. A flag
// turning off needs nothing here, since that is what the sheet's own closing does. `clear` is the
// setter of the same flag; another one would leave this flag on after the sheet has gone.
void ContentView::presentSheet(bool shown, const Stores::SheetPresenter &present, void (MainWindowState::*clear)(bool))
{
    if (!shown)
        return;
    QPointer<MainWindowState> state = m_state;
    // The sheet may report its closing after the window state has gone, so the callback holds a
    // guarded pointer to it and nothing of this view.
    auto closed = [state, clear] {
        if (state)
            (state->*clear)(false);
    };
    if (!present) {
        // Nothing to show it with yet: the sheet counts as closed at once.
        QTimer::singleShot(0, this, closed);
        // The timer leaves the flag alone until control is back in the event loop, so it is not
        // changed again from within the handling of its own change.
        return;
    }
    present(this, closed);
}

// Creates the splitter, the sidebar column and the first two pages of the detail stack; the
// constructor adds the editor page later. Each part comes from a factory in the stores if one is
// set and returns a widget, else from the standard one. It runs before m_recording and the editor
// host exist, so closures made here must test them when called.
void ContentView::buildColumns()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setObjectName(QStringLiteral("mainSplit"));
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(1);
    layout->addWidget(m_split);

    // Gives null both for a factory that is not set and for one that returns nothing, so a single
    // test by the caller covers the two cases.
    const auto build = [this](const std::function<QWidget *(MainWindowState &, QWidget *)> &make,
                           QWidget *parent) -> QWidget * { return make ? make(*m_state, parent) : nullptr; };
    const bool hasStores = m_stores.has_value();

    // The sidebar column: the sidebar on the window frame, the sidebar colour behind.
    auto *sidebarColumn = new PanelColumn(this);
    sidebarColumn->setObjectName(QStringLiteral("sidebarColumn"));
    m_sidebar = hasStores ? build(m_stores->makeSidebar, sidebarColumn) : nullptr;
    // The standard sidebar reads the stores, so a window without them falls through to the blank
    // widget below, which keeps the column in place.
    if (!m_sidebar && hasStores)
        m_sidebar = makeLibrarySidebar(sidebarColumn);
    if (!m_sidebar)
        m_sidebar = new QWidget(sidebarColumn);
    // A sidebar that brings its own object name keeps it; only an unnamed one gets the default.
    m_sidebar->setObjectName(
        m_sidebar->objectName().isEmpty() ? QStringLiteral("librarySidebar") : m_sidebar->objectName());
    sidebarColumn->setContent(m_sidebar);
    sidebarColumn->setMinimumWidth(kSidebarMinimumWidth);
    sidebarColumn->setMaximumWidth(kSidebarMaximumWidth);
    m_split->addWidget(sidebarColumn);

    m_detail = new QStackedWidget(this);
    m_detail->setObjectName(QStringLiteral("detailColumn"));
    m_split->addWidget(m_detail);
    // Stretch 0 against 1 gives the width gained by a growing window to the detail column, while
    // the sidebar stays within its minimum and maximum.
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({ kSidebarIdealWidth, 10000 });

    // The home screen, as it comes.
    m_home = hasStores ? build(m_stores->makeHome, m_detail) : nullptr;
    if (!m_home) {
        HomeScreen::Environment env;
        // Without stores the home screen is still created, with these fields left as the
        // environment initialises them.
        if (hasStores) {
            env.library = m_stores->library;
            env.recorder = m_stores->recorder;
            env.selection = m_stores->selectionStore;
        }
        env.startQuickAction = [this](recording::RecordingSourceKind kind) { startQuickAction(kind); };
        m_home = makeHomeScreen(*m_state, std::move(env), m_detail);
    }
    m_home->setObjectName(QStringLiteral("homeScreen"));
    m_detail->addWidget(m_home);

    // The recording pane on the detail-panel surface, the sidebar colour behind.
    auto *paneColumn = new PanelColumn(m_detail);
    paneColumn->setObjectName(QStringLiteral("recordingPaneColumn"));
    QWidget *pane = hasStores ? build(m_stores->makeRecordingPane, paneColumn) : nullptr;
    if (!pane) {
        RecordingPane::Environment env;
        env.recorder = hasStores ? m_stores->recorder : nullptr;
        // Looked up on every call, because m_recording is created after the columns and the active
        // recording changes. There is no source before that, nor while nothing is being recorded.
        env.source = [this]() -> std::optional<recording::RecordingSource> {
            if (!m_recording || !m_recording->activeRecording())
                return std::nullopt;
            return m_recording->activeRecording()->source;
        };
        // The callback is an ordinary function and cannot await the stop, so the task is detached,
        // with a name for the log.
        env.stop = [this] {
            if (m_recording)
                startDetached(m_recording->stopRecordingTask(), lcMainWindow(), QStringLiteral("stop recording"));
        };
        pane = new RecordingPane(std::move(env), paneColumn);
    }
    paneColumn->setContent(pane);
    // The member holds the column and not the pane inside it: the column is the page of the stack,
    // and setCurrentWidget() accepts only such pages.
    m_recordingPane = paneColumn;
    m_detail->addWidget(m_recordingPane);
}

// Gives the home screen its search text and layout from the window state, replacing those four
// functions in the environment passed in; its other fields are kept. Edits go to the state through
// the setters and come back through the two signals, so the state holds the only lasting copy.
HomeScreen *makeHomeScreen(MainWindowState &state, HomeScreen::Environment environment, QWidget *parent)
{
    QPointer<MainWindowState> owner(&state);
    // The functions live in the home screen and may outlast the state, so they hold a guarded
    // pointer: reads then give an empty string and writes are dropped.
    environment.searchQuery = [owner] { return owner ? owner->welcomeSearchQuery() : QString(); };
    environment.setSearchQuery = [owner](const QString &query) {
        if (owner)
            owner->setWelcomeSearchQuery(query);
    };
    environment.recentLayout = [owner] { return owner ? owner->welcomeRecentLayoutRaw() : QString(); };
    environment.setRecentLayout = [owner](const QString &layout) {
        if (owner)
            owner->setWelcomeRecentLayoutRaw(layout);
    };
    auto *home = new HomeScreen(std::move(environment), parent);
    QObject::connect(&state, &MainWindowState::welcomeSearchQueryChanged, home, &HomeScreen::searchQueryChanged);
    QObject::connect(&state, &MainWindowState::welcomeRecentLayoutRawChanged, home, &HomeScreen::rebuild);
    return home;
}

void ContentView::startQuickAction(recording::RecordingSourceKind kind)
{
    // The home screen is also there in a window without stores, where nothing can be recorded and
    // a quick action does nothing.
    if (!m_recording)
        return;
    // The sheet opens on the kind, or the walkthrough when capture is not allowed yet;
    // the kind stays for the next sheet either way.
    m_recording->deepLinkPreferredKind = kind;
    m_recording->startNewRecording();
}

// Creates the library browser and the sidebar that shows it, and ties the sidebar's search, focus
// and tab to the window state. It needs the stores and the sidebar exporter. As it runs from
// buildColumns(), the recording flow, editor host, imports and export object do not exist yet, so
// its closures test them when called.
QWidget *ContentView::makeLibrarySidebar(QWidget *parent)
{
    library::LibraryBrowser::Stores browserStores;
    browserStores.library = m_stores->library;
    browserStores.selectionStore = m_stores->selectionStore;
    // A deleted take's editor goes without writing into the folder that goes.
    browserStores.discardOpenEditor = [this] {
        // Discarding comes before clearing the selection. The cleared selection leads through
        // refreshDetail() to release(), which would write the last edit into the folder being
        // deleted.
        if (m_editorHost)
            m_editorHost->discard();
        if (m_stores->selectionStore)
            m_stores->selectionStore->clearSelection();
    };
    // "Send via Email" renders on the library's exporter from the open editor's state
    // for the take it shows, else from the take's folder.
    browserStores.exporter = m_sidebarExporter;
    browserStores.editorStateForExport
        = [self = QPointer<ContentView>(this)](
              library::RecordingMeta meta) -> QCoro::Task<agent::AgentExport::PreparedState> {
        // Asked for on each export, since the export object is created after the sidebar. If the
        // view or the export object is missing, the caller gets a default prepared state.
        agent::AgentExport *exports = self ? self->takeExport() : nullptr;
        if (!exports)
            co_return agent::AgentExport::PreparedState {};
        co_return co_await exports->editorStateForExport(std::move(meta));
    };
    browserStores.openScreenshotCropper = m_stores->openScreenshotCropper;
    // Used only when the stores bring no function of their own; the cropper window is then the one
    // shared by the application.
    if (!browserStores.openScreenshotCropper)
        browserStores.openScreenshotCropper
            = [](const QString &path) { capture::ui::ScreenshotCropperWindow::shared().show(path); };
    browserStores.opener = m_stores->opener;
    // The browser's per-window fields are the window state's.
    browserStores.state = &m_state->libraryBrowser();
    m_browser = new library::LibraryBrowser(std::move(browserStores), this);

    library::LibrarySidebar::Stores stores;
    stores.library = m_stores->library;
    stores.selectionStore = m_stores->selectionStore;
    stores.recorder = m_stores->recorder;
    stores.permission = m_stores->permission;
    stores.appearance = m_stores->appearance;
    stores.fileChooser = m_stores->fileChooser;
    auto *sidebar = new library::LibrarySidebar(stores, parent);
    m_librarySidebar = sidebar;
    // Without a library there are no takes to list, so the sidebar keeps whatever it shows without
    // a list area.
    if (m_stores->library)
        sidebar->setListArea(new library::RecordingListArea(*m_browser, *sidebar, m_stores->recorder, sidebar));
    addAction(sidebar->findAction());

    connect(sidebar, &library::LibrarySidebar::newRecordingRequested, this, [this] {
        // A fresh capture: nothing of an earlier run carries over.
        if (!m_recording)
            return;
        m_recording->clearRecordingFlow();
        m_recording->startNewRecording();
    });
    connect(sidebar, &library::LibrarySidebar::finishSetupRequested, this,
        [this] { m_state->presentPermissionsWalkthrough(settings::PermissionsWalkthroughStep::screen); });
    connect(sidebar, &library::LibrarySidebar::settingsRequested, this, &ContentView::showSettings);
    // With imports present, the sidebar's report goes through them, as they work on the same
    // window state. Only without them is the flag set here directly.
    connect(sidebar, &library::LibrarySidebar::importingChanged, this, [this](bool importing) {
        if (m_imports)
            m_imports->sidebarImportingChanged(importing);
        else
            m_state->setImporting(importing);
    });

    // The sidebar's search, its focus and its tab are the window state's, both ways.
    connect(sidebar, &library::LibrarySidebar::searchTextChanged, m_state, &MainWindowState::setSearchText);
    // The comparison ends the round trip: text typed in the sidebar goes to the state, whose
    // signal comes back here, finds the same text and stops. It also spares the field from being
    // set again while the user types.
    connect(m_state, &MainWindowState::searchTextChanged, sidebar, [this, sidebar] {
        if (sidebar->searchText() != m_state->searchText())
            sidebar->setSearchText(m_state->searchText());
    });
    connect(sidebar, &library::LibrarySidebar::searchFocusedChanged, m_state, &MainWindowState::setSearchFocused);
    // The same guard as for the text: a focus change that began in the sidebar is not applied to
    // it a second time.
    connect(m_state, &MainWindowState::searchFocusedChanged, sidebar, [this, sidebar] {
        if (sidebar->isSearchFocused() != m_state->searchFocused())
            sidebar->setSearchFocused(m_state->searchFocused());
    });
    // The library and the window state each have a tab type of their own, so the value is
    // translated in both directions. A third tab would need a case here and in the handler below,
    // where anything but projects now becomes recordings.
    connect(sidebar, &library::LibrarySidebar::sidebarTabChanged, m_state, [this](library::SidebarTab tab) {
        m_state->setSidebarTab(tab == library::SidebarTab::projects ? MainWindowState::SidebarTab::projects
                                                                    : MainWindowState::SidebarTab::recordings);
    });
    connect(m_state, &MainWindowState::sidebarTabChanged, sidebar, [this, sidebar] {
        const auto tab = m_state->sidebarTab() == MainWindowState::SidebarTab::projects
            ? library::SidebarTab::projects
            : library::SidebarTab::recordings;
        if (sidebar->sidebarTab() != tab)
            sidebar->selectSidebarTab(tab);
    });
    return sidebar;
}

// Opens the settings by setting the flag, whose change signal leads to presentSheet(). Does
// nothing in a window without stores, where no sheets are connected.
void ContentView::showSettings()
{
    if (!m_stores)
        return;
    if (m_state->showSettings()) {
        // Up already: it comes to the front.
        if (m_stores->presentSettings) {
            // The flag is already on, so the presenter is called directly instead of through a
            // change of the flag. It gets a closing callback again, as every call to a presenter
            // does.
            m_stores->presentSettings(this, [state = QPointer<MainWindowState>(m_state)] {
                if (state)
                    state->setShowSettings(false);
            });
        }
        return;
    }
    m_state->setShowSettings(true);
}

// Connected only when there is a selection store, so the store is used without a test. The window
// state is brought up to date before the page changes, and a newly mounted editor then registers
// itself through the host's onMounted.
void ContentView::onSelectedRecordingChange()
{
    // No editor is mounted for an empty selection; a new one takes the search focus.
    if (!m_stores->selectionStore->selectedRecording())
        m_state->setVisibleEditorState(nullptr);
    else
        m_state->setSearchFocused(false);
    refreshDetail();
}

// Works out the visible page afresh from the selection, the existence of its video and the
// recorder's state, keeping nothing from the last run but the page itself. Being free of history,
// it can be connected to several signals and called in any order.
void ContentView::refreshDetail()
{
    std::optional<library::RecordingMeta> selected;
    bool videoExists = false;
    capture::ScreenRecorder::State::Kind recorder = capture::ScreenRecorder::State::Kind::idle;
    if (m_stores) {
        if (m_stores->selectionStore)
            selected = m_stores->selectionStore->selectedRecording();
        // Looked up only for a selected take with a library to ask; otherwise it stays false, so a
        // selection without a library counts as having no video.
        if (selected && m_stores->library)
            videoExists = hasRecordingVideo(*m_stores->library, *selected);
        if (m_stores->recorder)
            recorder = m_stores->recorder->state().kind;
    }
    m_page = mainwindow::detailPage(selected.has_value(), videoExists, recorder);
    // No editor host means no editor page to switch to, so that answer becomes the home screen.
    // This also protects the uses of m_editorHost in the editor case below.
    if (!m_editorHost)
        m_page = m_page == DetailPage::editor ? DetailPage::home : m_page;
    switch (m_page) {
    case DetailPage::editor:
        // Reached on every refresh, a change of the recorder's state included, so the host can be
        // handed the take and key it is already showing.
        m_editorHost->show(*selected, m_state->editorReloadKey());
        m_detail->setCurrentWidget(m_editorHost);
        // Returns instead of breaking, because the code after the switch releases the editor,
        // which must not happen to the one just shown.
        return;
    case DetailPage::recordingPane:
        m_detail->setCurrentWidget(m_recordingPane);
        break;
    case DetailPage::home:
        m_detail->setCurrentWidget(m_home);
        break;
    }
    // Nothing open any more: the editor's last edit is written before it goes.
    if (m_editorHost)
        m_editorHost->release();
}

// The first show starts the start-up sequence; later ones, such as after hiding the window, stop
// at m_shown.
void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    // Done here and not in the constructor, because window() gives the real top-level window only
    // once this view has been placed in it.
    if (m_browser)
        m_browser->setDialogParent(window());
    if (m_startup) {
        // The start-up task hands a waiting invitation on once the grants are known; later
        // permission links are the imports' to take.
        auto starting = [](QPointer<ContentView> self) -> QCoro::Task<void> {
            // The view may be destroyed during this wait, which can last until the user has dealt
            // with a sheet, so the guarded pointer is tested before the imports are touched.
            co_await self->m_startup->handleAppear();
            if (self && self->m_imports)
                self->m_imports->setHandlesPermissionRequests(true);
        };
        // The view converts to the guarded pointer that the lambda takes as its parameter, so it
        // lives in the coroutine's frame and nothing is captured.
        startDetached(starting(this), lcMainWindow(), QStringLiteral("window start-up"));
    } else if (m_teamInvitations) {
        // An invitation that waited for the window (or for a sign-in before it).
        m_teamInvitations->handlePending();
    }
}

// Creates the controller that runs recordings asked for through the deep link, and gives it the
// recorder, permission and window as functions. Needs a recorder and a deep link, and m_recording
// to exist already. The functions hold guarded pointers, since a recording can outlast the objects
// it began with.
void ContentView::makeAgentRecording()
{
    capture::ScreenRecorder *recorder = m_stores->recorder;
    capture::ScreenCapturePermission *permission = m_stores->permission;
    library::RecordingLibrary *library = m_stores->library;
    agent::KovaDeepLink *deepLink = m_stores->deepLink;
    m_agentOverlay = new agent::ui::AgentCursorOverlayController(nullptr, this);

    MainWindowAgent::Environment environment;
    environment.deepLink = deepLink;
    environment.library = library;
    environment.selection = m_stores->selectionStore;
    environment.recording = m_recording;
    environment.overlay = m_agentOverlay;
    // An export of the take the editor shows renders its unsaved edits too.
    environment.visibleEditorState
        = [state = QPointer<MainWindowState>(m_state)] { return state ? state->visibleEditorState() : nullptr; };
    environment.ownBundleIdentifier = recording::SourceCatalog::OwnProcess::current().bundleIdentifier;
    environment.windowState = m_state;
    QPointer<capture::ScreenRecorder> engine(recorder);
    // A recorder that has gone reads as idle, so the agent does not take a recording to be still
    // running.
    environment.recorderState = [engine] { return engine ? engine->state() : capture::ScreenRecorder::State::idle(); };
    environment.startRecorder = [engine, library](recording::RecordingSource source,
                                    recording::RecordingOptions options) -> QCoro::Task<void> {
        if (engine && library)
            co_await engine->start(*library, std::move(source), std::move(options), 60);
    };
    environment.stopRecorder = [engine]() -> QCoro::Task<void> {
        if (engine)
            co_await engine->stop();
    };
    QPointer<capture::ScreenCapturePermission> access(permission);
    // Without a permission object there is nothing to ask and the answer is yes. Otherwise the
    // status is refreshed first and the user is asked only if it is still not granted: granted
    // after the refresh means no prompt, denied means one request, and the status after it
    // decides. The pointer is tested after each wait.
    environment.ensureScreenCapture = [access]() -> QCoro::Task<bool> {
        if (!access)
            co_return true;
        co_await access->refresh();
        if (access && access->status() != capture::ScreenCapturePermission::Status::granted)
            co_await access->request();
        co_return !access || access->status() == capture::ScreenCapturePermission::Status::granted;
    };
    QPointer<ContentView> self(this);
    environment.confirmOutsideRequest = [self](QString text) -> QCoro::Task<bool> {
        co_return co_await MainWindowAgent::askToRecord(self ? self->window() : nullptr, std::move(text));
    };
    // The window is shown and raised in either case; only `activate` also takes the keyboard focus
    // from the application in use.
    environment.activateApplication = [self](bool activate) {
        if (!self)
            return;
        QWidget *top = self->window();
        top->show();
        top->raise();
        if (activate)
            top->activateWindow();
    };
    m_agent = new MainWindowAgent(std::move(environment), this);
    // The agent is the context object, so the connection ends with it. The state is read when the
    // signal is handled rather than carried by it.
    connect(recorder, &capture::ScreenRecorder::stateChanged, m_agent,
        [agent = m_agent, engine] { agent->recorderStateChanged(engine->state()); });
    // The signal also comes when a request is taken away, so the agent is called only while one is
    // pending.
    connect(deepLink, &agent::KovaDeepLink::pendingAgentRecordingRequestChanged, m_agent, [agent = m_agent, deepLink] {
        if (deepLink->pendingAgentRecordingRequest())
            agent->handleAgentRecordingRequest();
    });
    // A request that came while no main window was up is run once this one is.
    QTimer::singleShot(0, m_agent, [agent = m_agent] { agent->handleAgentRecordingRequest(); });
}

// Creates the controller for imports, which needs only the deep link. Its confirmation and
// activation functions hold a guarded pointer to the view, because they can be called after a long
// wait; the question is then asked without a parent window.
void ContentView::makeImports()
{
    MainWindowImports::Environment environment;
    environment.deepLink = m_stores->deepLink;
    environment.library = m_stores->library;
    environment.selection = m_stores->selectionStore;
    environment.state = m_state;
    environment.recording = m_recording;
    QPointer<ContentView> self(this);
    environment.confirm = [self](QString question, QString accept) -> QCoro::Task<bool> {
        co_return co_await MainWindowImports::ask(
            self ? self->window() : nullptr, std::move(question), std::move(accept));
    };
    environment.activateApplication = [self] {
        if (!self)
            return;
        QWidget *top = self->window();
        top->show();
        top->raise();
        top->activateWindow();
        // The window manager is asked too (it may refuse a plain focus request); its round
        // trips run on a worker.
        const quint32 id = quint32(top->winId());
        // The window id is read beforehand on the GUI thread, where widgets must be used, and
        // copied into the job, so the worker touches no widget and the window may close meanwhile.
        workerPool()->start([id] { platform::WindowActivation::system().focusWindow(id); });
    };
    m_imports = new MainWindowImports(std::move(environment), this);
}

} // namespace ombrix::mainwindow
