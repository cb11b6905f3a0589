// The new-recording sheet on a Wayland session: the desktop's own dialog picks what is
// shared, the sheet shows it, keeps the desktop's choice, and says what this desktop
// cannot do.
#include "SheetFixture.h"

#include "platform/fake/FakeDesktopSourceChooser.h"
#include "recording/DesktopShare.h"
#include "recording/ui/DesktopSharePanel.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

using namespace ombrix;
using namespace ombrix::test;
namespace DesktopShare = recording::DesktopShare;
using recording::DesktopSharePanel;
using recording::RecordingSourceKind;

namespace {

class UiNewRecordingSheetWayland : public SheetFixture {
protected:
    UiNewRecordingSheetWayland()
    {
        desktop.offered.screens = true;
        desktopChooser = &desktop;
        // Nothing is listed until something is shared.
        catalog = {};
    }

    platform::DesktopChoice sharedScreen(quint32 id, QString token = QStringLiteral("token-1"))
    {
        platform::DesktopChoice choice;
        choice.kind = platform::DesktopSourceKind::screen;
        choice.id = id;
        choice.restoreToken = std::move(token);
        choice.size = QSize(1920, 1080);
        choice.preview = QImage(192, 108, QImage::Format_ARGB32);
        choice.preview.fill(QColor(200, 30, 50));
        return choice;
    }
    // Clicks the panel's button and lets the catalog load that follows finish (until
    // `selected` is the selection, when given).
    void chooseFromPanel(const QString &selected = QString())
    {
        QTest::mouseClick(sheet->sharePanel()->chooseButton(), Qt::LeftButton);
        EXPECT_TRUE(waitUntil(
            [&] {
                finishLoads();
                return !sheet->sharePanel()->isChoosing()
                    && (selected.isEmpty() || sheet->model().selectedID() == selected);
            },
            10000));
        settle();
    }

    platform::FakeDesktopSourceChooser desktop;
};

} // namespace

TEST_F(UiNewRecordingSheetWayland, TheScreenIsChosenInTheDesktopsDialogAndShownWithWhatItOffers)
{
    openSheet(RecordingSourceKind::application);
    finishLoads();
    settle();
    DesktopSharePanel *panel = sheet->sharePanel();
    ASSERT_NE(panel, nullptr);
    // No grid of other programs' windows, and no application kind.
    EXPECT_EQ(sheet->findChild<QStackedWidget *>()->currentWidget(), panel);
    EXPECT_EQ(sheet->model().kind(), RecordingSourceKind::display);
    for (const auto *pill : sheet->kindPills())
        EXPECT_EQ(pill->isVisible(), pill->kind() != RecordingSourceKind::application);
    EXPECT_EQ(panel->chooseButton()->text(), QStringLiteral("Choose Screen…"));
    EXPECT_TRUE(desktop.calls.isEmpty()) << "nothing is asked before the user says so";
    EXPECT_FALSE(panel->pointerNote().isEmpty()) << "this desktop reports no pointer";

    desktop.answers = { sharedScreen(7) };
    catalog.displays = { sheetDisplay(7, QStringLiteral("Main Display")) };
    chooseFromPanel(QStringLiteral("display:7"));
    ASSERT_EQ(desktop.calls.size(), 1);
    EXPECT_EQ(desktop.calls[0].kind, platform::DesktopSourceKind::screen);
    EXPECT_EQ(desktop.calls[0].restoreToken, QString());
    EXPECT_EQ(sheet->model().selectedID(), QStringLiteral("display:7"));
    EXPECT_EQ(panel->cardTitle(), QStringLiteral("Shared screen"));
    EXPECT_EQ(panel->chooseButton()->text(), QStringLiteral("Choose Another Screen…"));
    EXPECT_EQ(UserDefaults::standard().string(DesktopShare::kScreenTokenKey), QStringLiteral("token-1"));
    // The card shows the share's last picture.
    QLabel *preview = panel->findChild<QLabel *>(QStringLiteral("sharePreview"));
    ASSERT_NE(preview, nullptr);
    const QImage shown = preview->grab().toImage();
    const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    EXPECT_GT(middle.red(), 150) << middle.name().toStdString();
    EXPECT_LT(middle.green(), 80) << middle.name().toStdString();
    saveScreenshot(sheet, QStringLiteral("new-recording-sheet-wayland"));

    // A desktop that shares no single windows says so where the user looks for one.
    sheet->model().selectKind(RecordingSourceKind::window);
    settle();
    EXPECT_TRUE(panel->statusText().contains(QStringLiteral("whole screens only")));
    EXPECT_FALSE(panel->chooseButton()->isEnabled());
    saveScreenshot(sheet, QStringLiteral("new-recording-sheet-wayland-window"));

    // The take records the pointer the desktop draws in, without a track of it.
    sheet->model().selectKind(RecordingSourceKind::display);
    sheet->model().selectSource(QStringLiteral("display:7"));
    sheet->model().start();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].first.id(), QStringLiteral("display:7"));
    EXPECT_FALSE(starts[0].second.captureCursorTelemetry);
    EXPECT_TRUE(starts[0].second.showSystemCursor);
    EXPECT_EQ(desktop.releases, 0) << "the take owns the share";
}

TEST_F(UiNewRecordingSheetWayland, AKeptChoiceComesBackUnaskedAndAClosedDialogIsSaid)
{
    UserDefaults::standard().setString(DesktopShare::kScreenTokenKey, QStringLiteral("kept"));
    desktop.offered.pointerPositions = true;
    desktop.answers = { sharedScreen(9, QStringLiteral("kept-2")) };
    catalog.displays = { sheetDisplay(9, QStringLiteral("Main Display")) };
    openSheet();
    finishLoads();
    settle();
    finishLoads();
    settle();
    ASSERT_EQ(desktop.calls.size(), 1);
    EXPECT_EQ(desktop.calls[0].restoreToken, QStringLiteral("kept"));
    EXPECT_EQ(sheet->model().selectedID(), QStringLiteral("display:9"));
    EXPECT_EQ(UserDefaults::standard().string(DesktopShare::kScreenTokenKey), QStringLiteral("kept-2"));

    // The user closes the desktop's dialog: the sheet says nothing was shared.
    desktop.answers = { platform::DesktopChooserError(platform::DesktopChooserError::Kind::Cancelled,
        QStringLiteral("Nothing was shared: the desktop's dialog was closed.")) };
    chooseFromPanel();
    EXPECT_TRUE(sheet->sharePanel()->statusText().contains(QStringLiteral("dialog was closed")));
    EXPECT_EQ(sheet->sharePanel()->chooseButton()->text(), QStringLiteral("Choose Screen…"));

    // Closed without a take: the share ends with the sheet.
    sheet->model().close();
    EXPECT_EQ(desktop.releases, 1);
}

TEST(DesktopSharePanel, SaysWhatThePointerTrackLacksOnThisDesktop)
{
    struct Case {
        bool positions;
        bool clicks;
        const char *says;
    };
    for (const Case &c : { Case { false, true, "no pointer track" }, Case { false, false, "no pointer track" },
             Case { true, false, "\"input\" group" }, Case { true, true, "" } }) {
        platform::DesktopChooserOffer offer;
        offer.pointerPositions = c.positions;
        const QString note = DesktopSharePanel::pointerNote(offer, c.clicks);
        if (*c.says)
            EXPECT_TRUE(note.contains(QLatin1String(c.says))) << note.toStdString();
        else
            EXPECT_TRUE(note.isEmpty()) << note.toStdString();
    }
}
