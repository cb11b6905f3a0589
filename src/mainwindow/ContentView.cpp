#include "mainwindow/ContentView.h"

#include "capture/ScreenCapturePermission.h"
#include "capture/ScreenRecorder.h"
#include "export/ExportController.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/MainWindowRecording.h"
#include "mainwindow/SidebarShareActions.h"
#include "mainwindow/TeamInvitationFlow.h"
#include "recording/RecordingCommandRouter.h"
#include "recording/TeleprompterController.h"
#include "recording/ui/NewRecordingSheet.h"
#include "recording/ui/NewRecordingSheetSections.h"
#include "services/KovaTheme.h"
#include "services/ToastCenter.h"
#include "services/ui/ToastOverlay.h"

#include <QLabel>
#include <QShowEvent>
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

} // namespace ombrix::mainwindow
