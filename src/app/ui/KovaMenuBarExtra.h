#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QSystemTrayIcon;
class QToolButton;
class QWidget;

namespace ombrix::app {

class KovaMenuBarMenu;

// The menu-bar extra on Linux: a tray icon ("KovaMenuBarIcon", one colour tinted
// with the palette's text colour, the display name as its tooltip) whose menu is the
// tray menu; a left click opens the same menu. Where no tray host shows icons, the
// main window offers the same menu from a corner button of its menu bar; the icon
// stays asked for, so a host that appears later shows it. GUI thread.
class KovaMenuBarExtra final : public QObject {
    Q_OBJECT
public:
    explicit KovaMenuBarExtra(std::unique_ptr<KovaMenuBarMenu> menu, QObject *parent = nullptr);
    ~KovaMenuBarExtra() override;

    KovaMenuBarMenu *menu() const { return m_menu.get(); }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    // A button with the icon that opens the menu, for a window's menu-bar corner.
    QToolButton *makeCornerButton(QWidget *parent);

    static constexpr const char *kIconName = "KovaMenuBarIcon";

private:
    void tint();

    std::unique_ptr<KovaMenuBarMenu> m_menu;
    QSystemTrayIcon *m_tray = nullptr;
    QPointer<QToolButton> m_corner;
};

} // namespace ombrix::app
