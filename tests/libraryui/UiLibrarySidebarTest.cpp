/*
 * Checks the parts of the sidebar that work without a library: the app name, the search field, the
 * New Recording button, the permission banner, the appearance toggle and the tabs. Each test
 * builds a sidebar on a permission and an appearance manager owned by the fixture, changes one of
 * those or sends real key and mouse events, and reads the widgets back. Preferences go to a file
 * in a temporary home, and the permission's waiting runs on a virtual clock that the test moves by
 * hand. Tests that need keyboard focus first make the window active.
 */
#include "library/ui/LibrarySidebar.h"
#include "library/ui/LibrarySidebarParts.h"

#include "capture/ScreenCapturePermission.h"
#include "foundation/UserDefaults.h"
#include "platform/BundleInfo.h"
#include "services/AppearanceManager.h"
#include "services/KovaTheme.h"

#include "TempHome.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace ombrix::library::test {

namespace {

using Kind = capture::ScreenRecorder::State::Kind;
using Status = capture::ScreenCapturePermission::Status;

// Sets only the kind and leaves the rest of the state at its defaults.
capture::ScreenRecorder::State stateOf(Kind kind)
{
    capture::ScreenRecorder::State state;
    state.kind = kind;
    return state;
}

QImage render(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves the window's background out. On the
    // transparent image the alpha read back is then that of the widget's own painting, not of what
    // lies behind it.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The second pass picks up work that handlers queued during the first.
void pump()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

class UiLibrarySidebarTest : public ::testing::Test {
protected:
    // The order counts: the permission points to the clock, the defaults file lies in the home,
    // and the appearance manager points to the defaults.
    ombrix::test::TempHome home;
    VirtualClock clock;
    // A permission whose silent check never grants, waiting on the virtual clock.
    capture::ScreenCapturePermission permission { capture::ScreenCapturePermission::Hooks {
        []() -> QCoro::Task<bool> { co_return false; }, [] { return false; }, [] {}, [] {}, &clock } };
    UserDefaults defaults { home.path() + QStringLiteral("/defaults.conf") };
    app::AppearanceManager appearance { &defaults };

    std::unique_ptr<LibrarySidebar> makeSidebar()
    {
        // The library and the other stores stay unset, so the sidebar has to cope without them.
        LibrarySidebar::Stores stores;
        stores.permission = &permission;
        stores.appearance = &appearance;
        auto sidebar = std::make_unique<LibrarySidebar>(stores);
        sidebar->resize(260, 520);
        return sidebar;
    }
};

TEST_F(UiLibrarySidebarTest, DisplayNameFallsBackToTheProductName)
{
    // No value, an empty one, blanks and an unreplaced build variable fall back to the product
    // name. A real name loses its outer blanks but keeps the inner one: "  Ombrix Beta " is shown
    // as "Ombrix Beta".
    const struct {
        std::optional<QString> configured;
        QString shown;
    } cases[] = {
        { std::nullopt, QStringLiteral("Ombrix") },
        { QString(), QStringLiteral("Ombrix") },
        { QStringLiteral("   "), QStringLiteral("Ombrix") },
        { QStringLiteral("$(PRODUCT_NAME)"), QStringLiteral("Ombrix") },
        { QStringLiteral("  Ombrix Beta "), QStringLiteral("Ombrix Beta") },
    };
    for (const auto &c : cases) {
        QVariantMap values;
        // Without a configured value the key is left out altogether, which is a different case
        // from an empty string.
        if (c.configured)
            values.insert(QStringLiteral("CFBundleDisplayName"), *c.configured);
        // Set before the sidebar is built and in force until the end of this round, so the cases
        // don't mix.
        const platform::BundleInfo::ScopedOverride bundle(values);
        const auto sidebar = makeSidebar();
        const auto *name = sidebar->findChild<QLabel *>(QStringLiteral("library.appName"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), c.shown) << c.configured.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST_F(UiLibrarySidebarTest, FindFocusesTheFieldAndReturnOrEscapeOnlyDropTheFocus)
{
    const auto sidebar = makeSidebar();
    sidebar->show();
    // Qt gives keyboard focus only within the active window; without this step the focus checks
    // below would fail for reasons outside the sidebar.
    QApplication::setActiveWindow(sidebar.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(sidebar.get()));
    QSignalSpy focused(sidebar.get(), &LibrarySidebar::searchFocusedChanged);

    for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Escape }) {
        QTest::keySequence(sidebar.get(), QKeySequence::Find);
        pump();
        ASSERT_TRUE(sidebar->isSearchFocused());
        // The keys go to whichever widget has the focus, so the typing also proves that Find moved
        // it to the field.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("demo"));
        QTest::keyClick(QApplication::focusWidget(), key);
        pump();
        EXPECT_FALSE(sidebar->isSearchFocused()) << key;
        // The text stays (focusing selects it, so the second typing replaced it).
        EXPECT_EQ(sidebar->searchText(), QStringLiteral("demo"));
    }
    // Two rounds with one gain and one loss of focus each make four changes.
    EXPECT_EQ(focused.count(), 4);
}

TEST_F(UiLibrarySidebarTest, NewRecordingIsDimmedAndInertWhileTheRecorderIsBusy)
{
    const auto sidebar = makeSidebar();
    sidebar->show();
    auto *button = sidebar->findChild<NewRecordingButton *>(QStringLiteral("library.newRecording"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), QStringLiteral("New Recording"));
    QSignalSpy requests(sidebar.get(), &LibrarySidebar::newRecordingRequested);
    QSignalSpy enabledChanges(sidebar.get(), &LibrarySidebar::newRecordingEnabledChanged);

    // The pill's fill at a point left of its text: opaque when enabled, 55 % dimmed when not.
    const auto fillAlpha = [&] {
        const QImage image = render(*button);
        // Samples near the left edge at half height, where no text covers the fill. A full fill
        // gives alpha 255; 55 % of that is about 140, and the shadow beneath lifts it to the 145
        // expected below.
        return qAlpha(image.pixel(6, image.height() / 2));
    };
    // A finished recording still counts as busy, while a failed one frees the button again.
    const struct {
        Kind kind;
        bool busy;
    } cases[] = {
        { Kind::idle, false },
        { Kind::starting, true },
        { Kind::recording, true },
        { Kind::stopping, true },
        { Kind::finished, true },
        { Kind::failed, false },
    };
    int expectedRequests = 0;
    for (const auto &c : cases) {
        sidebar->setRecorderState(stateOf(c.kind));
        EXPECT_EQ(sidebar->isNewRecordingEnabled(), !c.busy) << int(c.kind);
        EXPECT_EQ(button->isEnabled(), !c.busy);
        // 55 % of the fill over the pill's own faint shadow.
        EXPECT_NEAR(fillAlpha(), c.busy ? 145 : 255, 8) << int(c.kind);
        // The click is sent in the busy states too and must then do nothing. The expected count is
        // 1 after idle, stays 1 through the four busy kinds and becomes 2 after failed.
        QTest::mouseClick(button, Qt::LeftButton);
        expectedRequests += c.busy ? 0 : 1;
        EXPECT_EQ(requests.count(), expectedRequests) << int(c.kind);
    }
    // idle → busy → failed: two changes.
    EXPECT_EQ(enabledChanges.count(), 2);
}

TEST_F(UiLibrarySidebarTest, BannerFollowsThePermissionAndDropsTheSearchFocusFirst)
{
    const auto sidebar = makeSidebar();
    sidebar->show();
    QApplication::setActiveWindow(sidebar.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(sidebar.get()));
    auto *banner = sidebar->findChild<SidebarPermissionBanner *>();
    ASSERT_NE(banner, nullptr);

    // The banner also shows while the status is unknown; only granted hides it.
    const struct {
        Status status;
        bool shown;
    } cases[] = { { Status::unknown, true }, { Status::denied, true }, { Status::granted, false } };
    for (const auto &c : cases) {
        permission.setStatus(c.status);
        EXPECT_EQ(banner->isVisible(), c.shown) << int(c.status);
        EXPECT_FALSE(banner->isRequesting());
    }

    // The table ended with granted, so the status is put back before a request is made.
    permission.setStatus(Status::unknown);
    // The silent check does not grant, so the request stays pending on the virtual clock until the
    // test advances it.
    auto request = permission.request();
    pump();
    ASSERT_TRUE(permission.isRequesting());
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(banner->waitingRow()->isVisible());
    EXPECT_FALSE(banner->finishSetupButton()->isVisible());
    // One interval more than the number of attempts, so that the last recheck has passed too and
    // the request gives up.
    clock.advance(
        capture::ScreenCapturePermission::kRecheckInterval * (capture::ScreenCapturePermission::kRecheckAttempts + 1));
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return !permission.isRequesting(); }));
    EXPECT_TRUE(banner->finishSetupButton()->isVisible());

    sidebar->setSearchFocused(true);
    pump();
    ASSERT_TRUE(sidebar->isSearchFocused());
    // Starts as true, so the last check fails if the slot is not called as well as if the focus is
    // still there.
    bool focusedWhenAsked = true;
    // The slot reads the focus at the moment of the signal. A check after the click could not tell
    // whether the focus went before the signal or after it.
    QObject::connect(sidebar.get(), &LibrarySidebar::finishSetupRequested, sidebar.get(),
        [&] { focusedWhenAsked = sidebar->isSearchFocused(); });
    QSignalSpy asked(sidebar.get(), &LibrarySidebar::finishSetupRequested);
    QTest::mouseClick(banner->finishSetupButton(), Qt::LeftButton);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_FALSE(focusedWhenAsked);
}

TEST_F(UiLibrarySidebarTest, AppearanceSegmentsSaveThePreferenceAndTabsSwitchOnce)
{
    const auto sidebar = makeSidebar();
    sidebar->show();
    auto *bar = sidebar->findChild<SidebarBottomBar *>();
    ASSERT_NE(bar, nullptr);
    AppearanceToggle *toggle = bar->appearanceToggle();
    EXPECT_EQ(toggle->lightButton()->toolTip(), QStringLiteral("Light theme"));
    EXPECT_EQ(toggle->darkButton()->toolTip(), QStringLiteral("Dark theme"));

    QTest::mouseClick(toggle->darkButton(), Qt::LeftButton);
    EXPECT_EQ(defaults.string(app::AppearanceManager::kKey), QStringLiteral("dark"));
    EXPECT_TRUE(toggle->darkButton()->isChecked());
    EXPECT_FALSE(toggle->lightButton()->isChecked());
    QTest::mouseClick(toggle->lightButton(), Qt::LeftButton);
    // A second click on the chosen segment must leave it checked and not toggle it off.
    QTest::mouseClick(toggle->lightButton(), Qt::LeftButton);
    EXPECT_EQ(defaults.string(app::AppearanceManager::kKey), QStringLiteral("light"));
    EXPECT_TRUE(toggle->lightButton()->isChecked());
    // Following the system has no segment of its own, so neither button is checked.
    appearance.setPreference(app::AppearancePreference::system);
    EXPECT_FALSE(toggle->lightButton()->isChecked());
    EXPECT_FALSE(toggle->darkButton()->isChecked());

    auto *tabs = sidebar->findChild<SidebarTabPicker *>();
    ASSERT_NE(tabs, nullptr);
    QSignalSpy tabChanges(sidebar.get(), &LibrarySidebar::sidebarTabChanged);
    const QPoint projects = tabs->tabRect(SidebarTab::projects).center().toPoint();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, projects);
    // The tab is already current by now, so this click must not emit a second change.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, projects);
    EXPECT_EQ(sidebar->sidebarTab(), SidebarTab::projects);
    EXPECT_EQ(tabChanges.count(), 1);
    // The highlight slides to the new tab and has arrived when its position is 1.0.
    ASSERT_TRUE(ombrix::test::waitUntil([&] { return tabs->highlightPosition() == 1.0; }, 1000));
    appearance.setPreference(app::AppearancePreference::light);
}

TEST_F(UiLibrarySidebarTest, Screenshots)
{
    for (const auto look : { app::Appearance::Light, app::Appearance::Dark }) {
        app::KovaTheme::setAppearanceOverride(look);
        const QString suffix = look == app::Appearance::Light ? QStringLiteral("light") : QStringLiteral("dark");
        const auto sidebar = makeSidebar();
        sidebar->setPalette(app::KovaTheme::widgetPalette(look));
        sidebar->setAutoFillBackground(true);
        sidebar->show();
        // The round before ended with granted, so the status is reset to bring the banner back.
        permission.setStatus(Status::unknown);
        ombrix::test::saveScreenshot(sidebar.get(), QStringLiteral("library-sidebar-banner-") + suffix);
        sidebar->setRecorderState(stateOf(Kind::recording));
        // The second picture shows the busy button and a filled search field, with the banner
        // gone.
        permission.setStatus(Status::granted);
        sidebar->setSearchText(QStringLiteral("onboarding"));
        ombrix::test::saveScreenshot(sidebar.get(), QStringLiteral("library-sidebar-busy-") + suffix);
    }
    // The override is global, so later tests would otherwise inherit the dark look.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}

} // namespace ombrix::library::test
