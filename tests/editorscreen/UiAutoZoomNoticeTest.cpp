/*
 * Checks the notice that reports the result of auto-zoom, first as pure data and then in a live
 * editor screen. A status goes into autoZoomToastInfo, which yields either an icon, a message and
 * a colour, or nothing. In the screen the same status is set on EditorState, and the capsule is
 * expected to follow it without further calls. Time moves through the fixture's advance(), so the
 * four-second limit is tested without waiting for it. The last test writes images and runs only
 * when its environment variable is set.
 */
#include "ScreenFixture.h"

#include "editor/screen/AutoZoomNotice.h"
#include "editor/screen/EditorScreen.h"
#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"
#include "services/ui/SymbolImage.h"
#include "TempHome.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using namespace std::chrono_literals;
using Color = app::KovaTheme::Color;

// The count decides both the wording and whether there is a notice at all: 1 gives "cluster", 2
// gives "clusters", and 0 or -3 give nothing, like the states that are still unresolved.
TEST(AutoZoomNotice, ContentByStatus)
{
    const struct {
        AutoZoomStatus status;
        std::optional<AutoZoomToastInfo> info;
    } rows[] = {
        { AutoZoomStatus::ready(1),
            AutoZoomToastInfo { QStringLiteral("plus.magnifyingglass"),
                QStringLiteral("Auto-zoomed 1 click cluster \u00b7 right-click to delete"), Color::blue } },
        { AutoZoomStatus::ready(2),
            AutoZoomToastInfo { QStringLiteral("plus.magnifyingglass"),
                QStringLiteral("Auto-zoomed 2 click clusters \u00b7 right-click to delete"), Color::blue } },
        { AutoZoomStatus::ready(0), std::nullopt },
        { AutoZoomStatus::ready(-3), std::nullopt },
        { AutoZoomStatus::unknown(), std::nullopt },
        { AutoZoomStatus::computing(), std::nullopt },
        { AutoZoomStatus::pendingDuration(), std::nullopt },
        { AutoZoomStatus::noClicks(),
            AutoZoomToastInfo { QStringLiteral("hand.tap"),
                QStringLiteral("No clicks detected \u2014 add zooms manually with the toolbar"),
                Color::textSecondary } },
        { AutoZoomStatus::noCursorTrack(),
            AutoZoomToastInfo { QStringLiteral("cursorarrow.slash"),
                QStringLiteral("Imported video \u2014 no cursor data, auto-zoom unavailable"), Color::textSecondary } },
        { AutoZoomStatus::clickCaptureDisabled(),
            AutoZoomToastInfo { QStringLiteral("hand.raised.slash.fill"),
                QStringLiteral("Click capture disabled \u2014 clicks are recorded only in an X11 session"),
                Color::orange } },
    };
    for (const auto &row : rows) {
        EXPECT_EQ(autoZoomToastInfo(row.status), row.info) << int(row.status.kind) << " " << row.status.count;
        // The icon is looked up by a string, so a misspelt name would compile and still match the
        // table. This checks that the name resolves to a real symbol.
        if (row.info) {
            EXPECT_TRUE(app::SymbolImage::exists(row.info->systemImage)) << row.info->systemImage.toStdString();
        }
    }
}

// One screen goes through a chain of statuses, so each step depends on what the one before it left
// visible or hidden.
TEST(UiAutoZoomNotice, ShowsForEachNewStatusAndHidesAfterFourSecondsOrTheCloseButton)
{
    ScreenFixture take;
    QMainWindow window;
    // The window takes ownership through setCentralWidget. The fixture is declared before the
    // window and so outlives the screen that uses its services.
    auto *screen = new EditorScreen(take.inputs(), take.screenServices());
    window.setCentralWidget(screen);
    window.resize(1000, 700);
    window.show();
    EditorState &state = screen->state();
    auto *row = screen->findChild<AutoZoomNoticeRow *>();
    ASSERT_TRUE(row);
    QWidget *capsule = screen->findChild<QWidget *>(QStringLiteral("editorAutoZoomNotice"));
    ASSERT_TRUE(capsule);

    state.setAutoZoomStatus(AutoZoomStatus::ready(3));
    EXPECT_TRUE(capsule->isVisible());
    EXPECT_EQ(row->messageLabel()->text(), QStringLiteral("Auto-zoomed 3 click clusters \u00b7 right-click to delete"));
    take.advance(3900ms);
    EXPECT_TRUE(capsule->isVisible());
    // A new count shows again with a fresh four seconds.
    state.setAutoZoomStatus(AutoZoomStatus::ready(4));
    EXPECT_EQ(row->messageLabel()->text(), QStringLiteral("Auto-zoomed 4 click clusters \u00b7 right-click to delete"));
    // By now 7.8 s have passed since the first status. A timer still running from ready(3) would
    // have hidden the capsule 0.1 s into this step.
    take.advance(3900ms);
    EXPECT_TRUE(capsule->isVisible());
    // 3900 + 100 ms reaches the full four seconds since ready(4), so the limit itself already
    // hides the notice.
    take.advance(100ms);
    EXPECT_FALSE(capsule->isVisible());
    // The same status again stays hidden.
    state.setAutoZoomStatus(AutoZoomStatus::ready(4));
    EXPECT_FALSE(capsule->isVisible());

    // Nothing to say: hidden; a status with a notice shows it.
    state.setAutoZoomStatus(AutoZoomStatus::computing());
    EXPECT_FALSE(capsule->isVisible());
    state.setAutoZoomStatus(AutoZoomStatus::noClicks());
    EXPECT_TRUE(capsule->isVisible());
    // The close button hides it at once; the timer then changes nothing.
    QSignalSpy dismissed(&screen->screenState(), &EditorScreenState::autoZoomToastDismissedChanged);
    // The spy is created just before the click, so the earlier dismissal by timeout is not in its
    // count.
    row->closeButton()->click();
    EXPECT_FALSE(capsule->isVisible());
    EXPECT_EQ(dismissed.size(), 1);
    take.advance(5000ms);
    // 5 s is past the notice's lifetime. A timer left running after the close would show up here
    // as a second signal.
    EXPECT_EQ(dismissed.size(), 1);
}

TEST(UiAutoZoomNotice, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "screenshots only with OMBRIX_SCREENSHOT_DIR";
    const struct {
        AutoZoomStatus status;
        const char *name;
    } statuses[] = { { AutoZoomStatus::ready(1), "ready-1" }, { AutoZoomStatus::ready(5), "ready-5" },
        { AutoZoomStatus::noClicks(), "no-clicks" }, { AutoZoomStatus::noCursorTrack(), "no-cursor" },
        { AutoZoomStatus::clickCaptureDisabled(), "capture-disabled" } };
    for (const app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // The appearance is set before the screen is built, so the widgets are created under the
        // colours they are saved in.
        app::KovaTheme::setAppearanceOverride(appearance);
        ScreenFixture take;
        QMainWindow window;
        auto *screen = new EditorScreen(take.inputs(), take.screenServices());
        window.setCentralWidget(screen);
        window.resize(900, 400);
        window.show();
        QWidget *capsule = screen->findChild<QWidget *>(QStringLiteral("editorAutoZoomNotice"));
        for (const auto &row : statuses) {
            screen->state().setAutoZoomStatus(row.status);
            QCoreApplication::processEvents();
            ombrix::test::saveScreenshot(capsule,
                QStringLiteral("notice-%1-%2")
                    .arg(QString::fromLatin1(row.name),
                        appearance == app::Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
    }
    // The override is static and would carry over into later tests in the same process, so it is
    // cleared here.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
