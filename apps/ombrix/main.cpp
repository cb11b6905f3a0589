#include "foundation/Logging.h"
#include "foundation/QuitOnSignals.h"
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

    ombrix::mainwindow::MainWindow window;
    window.show();
    return app.exec();
}
