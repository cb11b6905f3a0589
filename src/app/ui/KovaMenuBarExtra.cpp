/*
 * Puts one menu behind two entry points, the tray icon and a button in a window's corner, and
 * redraws both icons when the appearance changes. The constructor takes ownership of the menu and
 * lends it to the tray icon; makeCornerButton() lends the same menu to a button that belongs to
 * its parent widget. That button is held through a QPointer, so tint() skips it once its window
 * has gone.
 */
#include "app/ui/KovaMenuBarExtra.h"

#include "api/Configuration.h"
#include "app/ui/KovaMenuBarMenu.h"
#include "services/KovaTheme.h"
#include "services/ui/SymbolImage.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QToolButton>

namespace ombrix::app {

namespace {

QIcon menuBarIcon(QSize size)
{
    const QColor text = QGuiApplication::palette().color(QPalette::WindowText);
    return SymbolImage::icon(QString::fromLatin1(KovaMenuBarExtra::kIconName), size, text);
}

} // namespace

KovaMenuBarExtra::KovaMenuBarExtra(std::unique_ptr<KovaMenuBarMenu> menu, QObject *parent)
    : QObject(parent)
    , m_menu(std::move(menu))
    , m_tray(new QSystemTrayIcon(this))
{
    m_tray->setToolTip(api::bundleDisplayName());
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A click opens the menu, as a menu-bar extra does.
        if (reason == QSystemTrayIcon::Trigger)
            m_menu->popup(QCursor::pos());
    });
    connect(&KovaTheme::appearanceNotifier(), &KovaTheme::AppearanceNotifier::appearanceChanged, this,
        &KovaMenuBarExtra::tint);
    // The icon is set before show(), since a tray icon without one is not visible.
    tint();
    m_tray->show();
}

KovaMenuBarExtra::~KovaMenuBarExtra()
{
    // A button that is still alive goes before the menu it points to; if its window already
    // deleted it, the pointer is null and this does nothing.
    delete m_corner.data();
}

void KovaMenuBarExtra::tint()
{
    m_tray->setIcon(menuBarIcon(QSize(22, 22)));
    if (m_corner)
        m_corner->setIcon(menuBarIcon(QSize(16, 16)));
}

QToolButton *KovaMenuBarExtra::makeCornerButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("menuBarExtraButton"));
    button->setIcon(menuBarIcon(QSize(16, 16)));
    button->setToolTip(api::bundleDisplayName());
    button->setAccessibleName(api::bundleDisplayName());
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(m_menu.get());
    // The button made last is the one that tint() and the destructor reach.
    m_corner = button;
    return button;
}

} // namespace ombrix::app
