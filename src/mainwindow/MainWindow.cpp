/*
 * Builds the main window around the content it is given and turns its first paint and its closing
 * into signals.
 */
#include "mainwindow/MainWindow.h"

#include "api/Configuration.h"
#include "mainwindow/ContentView.h"
#include "services/ui/ToastOverlay.h"

#include <QCloseEvent>

namespace ombrix::mainwindow {

MainWindow::MainWindow(QWidget *content, QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(api::bundleDisplayName());
    setMinimumSize(kMinimumSize);
    resize(1180, 760);
    setCentralWidget(content ? content : new ContentView(std::nullopt, this));
}

app::ToastOverlay *MainWindow::toastOverlay() const
{
    return findChild<app::ToastOverlay *>();
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    QMainWindow::paintEvent(event);
    // exchange() returns the old flag, so only the first paint emits, after the base class has
    // painted.
    if (!std::exchange(m_painted, true))
        Q_EMIT firstFrame();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Emitted before the base handler, so listeners still find the window and its content.
    Q_EMIT closing();
    QMainWindow::closeEvent(event);
}

} // namespace ombrix::mainwindow
