#include "mainwindow/ContentView.h"

#include "app/AppStores.h"
#include "app/KovaTheme.h"
#include "app/ToastCenter.h"
#include "app/ui/ToastOverlay.h"
#include "capture/ScreenCapturePermission.h"
#include "mainwindow/MainWindowRecording.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ombrix::mainwindow {

ContentView::ContentView(app::AppStores *stores, QWidget *parent)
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
        recording.library = m_stores->library.get();
        recording.recorder = m_stores->recorder.get();
        recording.router = m_stores->commandRouter.get();
        recording.selection = m_stores->selectionStore.get();
        if (auto *permission = m_stores->permission.get()) {
            recording.screenCaptureGranted
                = [permission] { return permission->status() == capture::ScreenCapturePermission::Status::granted; };
        }
        m_recording = new MainWindowRecording(std::move(recording), this);
    }
}

} // namespace ombrix::mainwindow
