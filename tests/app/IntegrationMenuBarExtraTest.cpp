// The tray icon on a real status area (trayer, started for this suite only and
// stopped by its PID so that the other suites' window lists stay as they are), and
// the corner button that stands in for it without one.
#include "app/ui/KovaApp.h"
#include "app/ui/KovaMenuBarExtra.h"
#include "app/ui/KovaMenuBarMenu.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QMenuBar>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "TempHome.h"

using namespace ombrix;
using app::KovaApp;

namespace {

// Moves the real pointer with xdotool and presses the left button, so the click goes through the
// window system as a user's would. The call blocks until xdotool exits, but the application
// handles the click only when its own event loop runs next, which is why the tests follow a click
// with a wait.
void click(QPoint global)
{
    QProcess::execute(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
            QStringLiteral("click"), QStringLiteral("1") });
}

// Deferred deletions are sent explicitly because processEvents on its own does not deliver them
// here; without this a closed window would linger as an object.
void flush()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

class IntegrationMenuBarExtra : public ::testing::Test {
protected:
    // The application goes first, and its pending deletions with it, so that its icon is gone
    // before the process holding the status area is stopped.
    void TearDown() override
    {
        kova.reset();
        flush();
        stopTray();
    }
    void startTray()
    {
        tray.start(QStringLiteral("trayer"),
            { QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                QStringLiteral("120"), QStringLiteral("--heighttype"), QStringLiteral("pixel"),
                QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--SetDockType"),
                QStringLiteral("true") });
        ASSERT_TRUE(tray.waitForStarted());
        // A started process has not yet claimed the status area, so this polls for up to ten
        // seconds.
        ASSERT_TRUE(test::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
            << "trayer holds the status area";
    }
    void stopTray()
    {
        // Tests that never started trayer end here.
        if (tray.state() == QProcess::NotRunning)
            return;
        // Asks politely for up to five seconds, then kills; the last wait collects the process in
        // the second case.
        tray.terminate();
        if (!tray.waitForFinished(5000))
            tray.kill();
        tray.waitForFinished();
    }
    void makeApp()
    {
        app::AppServices services = app::AppServices::standard();
        services.recordAppOpened = [] {};
        services.presentOnboarding = {};
        kova = std::make_unique<KovaApp>(nullptr, QList<QUrl> {}, app::AppStoreFactories::standard(), services);
        // Empty steps keep the launch sequence from doing work of its own; they must be set before
        // start().
        kova->setStartupSteps({});
        kova->start();
    }

    test::TempHome home;
    QProcess tray;
    std::unique_ptr<KovaApp> kova;
};

} // namespace

TEST_F(IntegrationMenuBarExtra, TheIconSitsInTheStatusAreaAndItsMenuOpensTheWindow)
{
    startTray();
    makeApp();
    QSystemTrayIcon *icon = kova->menuBarExtra()->trayIcon();
    // Docked: the status area (at the bottom right) has taken the icon's window in.
    ASSERT_TRUE(test::waitUntil([&] { return icon->geometry().top() > 540 && !icon->geometry().isEmpty(); }, 10000))
        << "embedded";
    EXPECT_FALSE(kova->mainWindow()->menuBar()->cornerWidget(Qt::TopRightCorner)) << "the icon is enough";
    // With the window closed, the menu row has to bring one back rather than find it open.
    kova->mainWindow()->close();
    flush();

    app::KovaMenuBarMenu *menu = kova->menuBarExtra()->menu();
    click(icon->geometry().center());
    ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); })) << "a click opens the menu";
    QAction *open = menu->actionFor(QStringLiteral("openMain"));
    ASSERT_TRUE(open);
    // actionGeometry is relative to the menu, while xdotool needs screen coordinates.
    click(menu->mapToGlobal(menu->actionGeometry(open).center()));
    ASSERT_TRUE(test::waitUntil([&] { return kova->mainWindow() && kova->mainWindow()->isVisible(); }));
    EXPECT_TRUE(test::waitUntil([&] { return kova->mainWindow()->isActiveWindow(); })) << "and activates it";
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(IntegrationMenuBarExtra, WithoutAStatusAreaTheCornerButtonOpensTheSameMenu)
{
    // A tray from the test before may take a moment to disappear, and the application must start
    // without one.
    ASSERT_TRUE(test::waitUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
    makeApp();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(kova->mainWindow()));
    auto *button = qobject_cast<QToolButton *>(kova->mainWindow()->menuBar()->cornerWidget(Qt::TopRightCorner));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->menu(), kova->menuBarExtra()->menu());
    // The button runs the menu in a nested event loop: it is closed from inside it.
    QMenu *menu = kova->menuBarExtra()->menu();
    bool shown = false;
    // aboutToShow comes before the menu is on screen, so visibility is read 100 ms later and
    // stored before hide() ends the nested loop.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [&shown, menu] {
        QTimer::singleShot(100, menu, [&shown, menu] {
            shown = menu->isVisible();
            menu->hide();
        });
    });
    click(button->mapToGlobal(button->rect().center()));
    EXPECT_TRUE(test::waitUntil([&] { return shown; })) << "the button opened the menu";
}
