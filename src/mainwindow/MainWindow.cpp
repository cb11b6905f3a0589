#include "mainwindow/MainWindow.h"

#include "app/KovaTheme.h"
#include "app/ToastCenter.h"
#include "app/ui/ToastOverlay.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QVBoxLayout>

namespace ombrix::mainwindow {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Ombrix"));
    resize(1180, 760);
    setMinimumSize(720, 480);

    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("mainContent"));
    content->setAutoFillBackground(true);
    const auto applyBackground = [content] {
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, app::KovaTheme::color(app::KovaTheme::Color::windowBackground));
        content->setPalette(palette);
    };
    applyBackground();
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, content,
        applyBackground);
    auto *layout = new QVBoxLayout(content);
    auto *welcome = new QLabel(QStringLiteral("Welcome to Ombrix"), content);
    welcome->setAlignment(Qt::AlignCenter);
    QFont font = welcome->font();
    font.setPixelSize(22);
    font.setWeight(QFont::DemiBold);
    welcome->setFont(font);
    layout->addWidget(welcome);
    setCentralWidget(content);

    m_toasts = new app::ToastOverlay(app::ToastCenter::shared(), content);

    auto *fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    auto *quit = fileMenu->addAction(QStringLiteral("Quit Ombrix"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, qApp, &QApplication::quit);
}

} // namespace ombrix::mainwindow
