/*
 * Checks that a main window built under the light override has the light background, and that the
 * same live window turns dark within the setAppearanceOverride() call, since no events are
 * processed in between.
 */
#include "mainwindow/MainWindow.h"
#include "services/KovaTheme.h"

#include <gtest/gtest.h>

#include "TempHome.h"

using namespace ombrix;
using app::Appearance;
namespace theme = app::KovaTheme;

TEST(UiMainWindowAppearance, BackgroundFollowsTheAppearanceOverride)
{
    test::TempHome home;
    // Clears the process-wide override even when an ASSERT returns early.
    struct Restore {
        ~Restore() { theme::setAppearanceOverride(std::nullopt); }
    } restore;
    theme::setAppearanceOverride(Appearance::Light);
    mainwindow::MainWindow window;
    auto *content = window.findChild<QWidget *>(QStringLiteral("mainContent"));
    ASSERT_TRUE(content);
    EXPECT_EQ(
        content->palette().color(QPalette::Window), theme::resolve(theme::Color::windowBackground, Appearance::Light));
    theme::setAppearanceOverride(Appearance::Dark);
    EXPECT_EQ(
        content->palette().color(QPalette::Window), theme::resolve(theme::Color::windowBackground, Appearance::Dark));
}
