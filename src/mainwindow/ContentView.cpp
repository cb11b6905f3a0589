#include "mainwindow/ContentView.h"

#include "app/KovaTheme.h"
#include "app/ToastCenter.h"
#include "app/ui/ToastOverlay.h"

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
}

} // namespace ombrix::mainwindow
