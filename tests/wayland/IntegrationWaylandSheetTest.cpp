// The new-recording sheet on the Wayland test desktop with the real portal: Screen
// opens the desktop's dialog (here its chooser shares the one output without asking)
// and the sheet shows the share with the desktop's picture.
#include "WaylandTestDesktop.h"

#include "capture/ScreenCapturePermission.h"
#include "platform/DesktopSourceChooser.h"
#include "platform/ScreenCapture.h"
#include "recording/SourceCatalog.h"
#include "recording/ui/DesktopSharePanel.h"
#include "recording/ui/NewRecordingSheet.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::test::wayland;

TEST(IntegrationWaylandSheet, ScreenSharesTheOutputThroughThePortalAndShowsIt)
{
    OMBRIX_REQUIRE_WAYLAND_DESKTOP();
    test::TempHome home;
    WaylandWindow window(QStringLiteral("ombrix-sheet-window"), 0x2060d0, QRect(700, 300, 600, 400));
    ASSERT_TRUE(window.isPlaced());
    auto capture = platform::ScreenCapture::createPortal();
    capture::ScreenCapturePermission permission(
        capture::ScreenCapturePermission::Hooks { []() -> QCoro::Task<bool> { co_return true; }, {}, [] {}, [] {} });
    capture::AccessibilityPermission accessibility([] { return true; }, {});
    recording::NewRecordingSheetModel::Environment environment;
    environment.permission = &permission;
    environment.accessibility = &accessibility;
    platform::ScreenCapture *listing = capture.get();
    environment.loadCatalog = [listing] { return recording::SourceCatalog::load(false, listing); };
    recording::NewRecordingSheet::Options options;
    options.desktopChooser = capture->desktopChooser();
    int starts = 0;
    recording::NewRecordingSheet sheet(
        environment, recording::RecordingSourceKind::display,
        [&](const recording::RecordingSource &, const recording::RecordingOptions &) { ++starts; }, nullptr, options);
    sheet.resize(840, 700);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    recording::DesktopSharePanel *panel = sheet.sharePanel();
    ASSERT_NE(panel, nullptr);
    // Clicked once the user could: enabled, shown and laid out (the panel comes up after
    // the sheet's window does).
    QPushButton *choose = panel->chooseButton();
    ASSERT_TRUE(test::waitUntil(
        [&] { return choose->isEnabled() && choose->isVisible() && !choose->size().isEmpty(); }, 10000));
    test::saveScreenshot(&sheet, QStringLiteral("wayland-sheet-before"));

    QTest::mouseClick(choose, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return sheet.model().selectedID().has_value() && !panel->isChoosing(); }, 20000))
        << panel->statusText().toStdString();
    EXPECT_TRUE(sheet.model().selectedID()->startsWith(QStringLiteral("display:")));
    EXPECT_EQ(panel->cardTitle(), QStringLiteral("Shared screen"));
    // The card shows the desktop's own picture: its background, and the window on it.
    QLabel *preview = panel->findChild<QLabel *>(QStringLiteral("sharePreview"));
    ASSERT_NE(preview, nullptr);
    const QImage shown = preview->grab().toImage();
    EXPECT_TRUE(near(colourAt(shown, QPoint(shown.width() / 10, shown.height() / 2)), background(), 40));
    test::saveScreenshot(&sheet, QStringLiteral("wayland-sheet-shared"));
    sheet.model().close();
    EXPECT_EQ(starts, 0);
}
