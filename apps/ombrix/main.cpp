#include "capture/ScreenRecorder.h"
#include "capture/ui/FaceCameraPanel.h"
#include "foundation/Logging.h"
#include "foundation/QuitOnSignals.h"
#include "library/RecordingLibrary.h"
#include "mainwindow/MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    ombrix::logging::install("ombrix");
    QApplication::setApplicationName(QStringLiteral("Ombrix"));
    QApplication::setOrganizationName(QStringLiteral("Ombrix"));
    QApplication::setApplicationVersion(QStringLiteral(OMBRIX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("ombrix"));
    QApplication app(argc, argv);
    ombrix::quitOnTerminationSignals();

    // The long-lived stores, first of them the library: its creation runs the library
    // start-up on the user's folder. They live until the process ends.
    ombrix::library::RecordingLibrary library;
    ombrix::capture::ScreenRecorder::Environment recorderEnvironment;
    recorderEnvironment.faceCameraPanel
        = ombrix::capture::faceCameraPanelHooks(ombrix::capture::FaceCameraPanel::shared());
    ombrix::capture::ScreenRecorder recorder(std::move(recorderEnvironment));

    ombrix::mainwindow::MainWindow window;
    window.show();
    return app.exec();
}
