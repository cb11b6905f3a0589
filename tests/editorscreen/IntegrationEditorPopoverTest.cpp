// The More menu's Wallpaper picker in an editor that fills the desktop's screen: it
// opens where the whole picker is on the screen, above its chip when there is no room
// below it.
#include "ScreenFixture.h"

#include "editor/panels/BackgroundPickerPopover.h"
#include "editor/screen/EditorScreen.h"
#include "editor/screen/ToolbarMoreMenu.h"
#include "editor/state/EditorState.h"
#include "TempHome.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

TEST(IntegrationEditorPopover, TheWallpaperPickerOpensWhereItFitsOnTheScreen)
{
    ombrix::test::TempHome home;
    ScreenFixture take;
    take.setDuration(QStringLiteral("screen.mp4"), 30);
    EditorScreen screen(take.inputs(), take.screenServices());
    screen.state().setDuration(30);
    screen.state().setTrimEnd(30);
    QScreen *display = QGuiApplication::primaryScreen();
    ASSERT_TRUE(display);
    const QRect available = display->availableGeometry();
    screen.setGeometry(available);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));

    auto *more = screen.findChild<ToolbarMoreButton *>();
    ASSERT_TRUE(more);
    screen.screenState().toggleModal(EditorModal::bgPicker);
    QWidget *popover = more->popover();
    ASSERT_TRUE(popover && popover->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    const QRect shown(popover->mapToGlobal(QPoint(0, 0)), popover->size());
    const QRect chip(more->mapToGlobal(QPoint(0, 0)), more->size());
    EXPECT_TRUE(available.contains(shown)) << shown.y() << "+" << shown.height() << " on " << available.height();
    // Beside the chip, not over it.
    EXPECT_FALSE(shown.intersects(chip));

    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        // The editor and the picker as they lie on the screen.
        QImage picture(available.size(), QImage::Format_RGB32);
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, screen.grab());
        painter.drawPixmap(shown.topLeft() - available.topLeft(), popover->grab());
        painter.end();
        QDir().mkpath(dir);
        picture.save(dir + QStringLiteral("/editor-wallpaper-popover-fullscreen.png"));
    }
    screen.screenState().setPresented(std::nullopt);
}
