#include "mainwindow/ContentView.h"

#include "agent/KovaDeepLink.h"
#include "agent/ui/AgentCursorOverlayController.h"
#include "capture/ScreenCapturePermission.h"
#include "capture/ScreenRecorder.h"
#include "export/ExportController.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/MainWindowAgent.h"
#include "mainwindow/MainWindowRecording.h"
#include "mainwindow/SidebarShareActions.h"
#include "mainwindow/TeamInvitationFlow.h"
#include "recording/RecordingCommandRouter.h"
#include "recording/SourceCatalog.h"
#include "recording/TeleprompterController.h"
#include "recording/ui/NewRecordingSheet.h"
#include "recording/ui/NewRecordingSheetSections.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"
#include "services/ui/ToastOverlay.h"

#include <QLabel>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace ombrix::mainwindow {

ContentView::ContentView(std::optional<Stores> stores, QWidget *parent)
    : QWidget(parent)
    , m_stores(stores)
{
    setObjectName(QStringLiteral("mainContent"));
    setAutoFillBackground(true);
    const auto applyBackground = [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, app::KovaTheme::color(app::KovaTheme::Color::windowBackground));
        setPalette(palette);
    };
    applyBackground();
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        applyBackground);
    auto *layout = new QVBoxLayout(this);
    auto *welcome = new QLabel(QStringLiteral("Welcome to Ombrix"), this);
    welcome->setAlignment(Qt::AlignCenter);
    QFont font = welcome->font();
    font.setPixelSize(22);
    font.setWeight(QFont::DemiBold);
    welcome->setFont(font);
    layout->addWidget(welcome);

    m_toasts = new app::ToastOverlay(app::ToastCenter::shared(), this);

    if (m_stores) {
        MainWindowRecording::Environment recording;
        recording.library = m_stores->library;
        recording.recorder = m_stores->recorder;
        recording.router = m_stores->commandRouter;
        recording.selection = m_stores->selectionStore;
        if (auto *permission = m_stores->permission) {
            recording.screenCaptureGranted
                = [permission] { return permission->status() == capture::ScreenCapturePermission::Status::granted; };
        }
        auto *permission = m_stores->permission;
        auto *accessibility = m_stores->accessibility;
        if (permission && accessibility) {
            recording.presentSheet
                = [permission, accessibility, teleprompter = m_stores->teleprompter](QWidget *host,
                      recording::RecordingSourceKind kind, MainWindowRecording::StartHandler onStart) -> QWidget * {
                recording::NewRecordingSheetModel::Environment environment;
                environment.permission = permission;
                environment.accessibility = accessibility;
                recording::SheetSectionServices services;
                services.teleprompter = teleprompter;
                recording::NewRecordingSheet::Options options;
                options.sections = recording::standardSheetSections(services);
                return recording::NewRecordingSheet::present(host, environment, kind, std::move(onStart), options);
            };
        }
        m_recording = new MainWindowRecording(std::move(recording), this);

        if (m_stores->backend && m_stores->deepLink) {
            TeamInvitationFlow::Environment invitations;
            invitations.backend = m_stores->backend;
            invitations.deepLink = m_stores->deepLink;
            invitations.showSettings = m_stores->openSettings;
            invitations.host = this;
            m_teamInvitations = new TeamInvitationFlow(std::move(invitations), this);
        }
        if (m_stores->backend) {
            m_sidebarExporter = new exporting::ExportController(Clock::system(), this);
            m_shareActions = new SidebarShareActions({ m_sidebarExporter, m_stores->backend, nullptr, nullptr }, this);
        }
        if (m_stores->deepLink && m_stores->recorder)
            makeAgentRecording();
    }
}

void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    // An invitation that waited for the window (or for a sign-in before it).
    if (m_teamInvitations)
        m_teamInvitations->handlePending();
}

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
    environment.ownBundleIdentifier = recording::SourceCatalog::OwnProcess::current().bundleIdentifier;
    QPointer<capture::ScreenRecorder> engine(recorder);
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
    environment.ensureScreenCapture = [access]() -> QCoro::Task<bool> {
        if (!access)
            co_return true;
        co_await access->refresh();
        if (access && access->status() != capture::ScreenCapturePermission::Status::granted)
            co_await access->request();
        co_return !access || access->status() == capture::ScreenCapturePermission::Status::granted;
    };
    QPointer<ContentView> self(this);
    environment.confirmOutsideRequest = [self](QString text, double) -> QCoro::Task<bool> {
        co_return co_await MainWindowAgent::askToRecord(self ? self->window() : nullptr, std::move(text));
    };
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
    connect(recorder, &capture::ScreenRecorder::stateChanged, m_agent,
        [agent = m_agent, engine] { agent->recorderStateChanged(engine->state()); });
    connect(deepLink, &agent::KovaDeepLink::pendingAgentRecordingRequestChanged, m_agent, [agent = m_agent, deepLink] {
        if (deepLink->pendingAgentRecordingRequest())
            agent->handleAgentRecordingRequest();
    });
    // A request that came while no main window was up is run once this one is.
    QTimer::singleShot(0, m_agent, [agent = m_agent] { agent->handleAgentRecordingRequest(); });
}

} // namespace ombrix::mainwindow
