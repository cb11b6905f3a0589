// The two opt-in sheets offscreen: the hotkey sheet's buttons and switches, the
// onboarding walkthrough's pages, outcomes and stored flags, and how both look.
#include "app/ui/OnboardingSheet.h"
#include "app/RecordingAnalyticsSink.h"
#include "app/ui/GlobalHotkeyWiring.h"
#include "app/ui/HotkeyOnboardingSheet.h"
#include "app/ui/OnboardingWidgets.h"
#include "foundation/AppEvents.h"
#include "foundation/UserDefaults.h"
#include "services/AppAnalytics.h"
#include "services/KovaTheme.h"

#include <gtest/gtest.h>
#include <QCloseEvent>
#include <QTest>

#include "TempHome.h"

using namespace ombrix;
using app::AppAnalytics;
using app::HotkeyOnboardingSheet;
using app::OnboardingSheet;

namespace {

// Cards are numbered from 0, so skipping on the first one reports 0 and finishing the last one
// reports 3.
std::optional<qint64> step(const app::RecordingAnalyticsSink::Captured &c)
{
    return c.properties.value(QStringLiteral("onboarding_step")).integer();
}

} // namespace

TEST(UiHotkeyOnboardingSheet, TheButtonsReportTheSwitchesOnceThenClose)
{
    QWidget window;
    window.resize(900, 600);
    window.show();
    for (int scenario = 0; scenario < 4; ++scenario) {
        SCOPED_TRACE(scenario);
        int calls = 0;
        // Starts as a pair that no scenario expects, so a callback that never ran can't pass for a
        // right answer.
        std::pair<bool, bool> got { true, true };
        bool openWhenCalled = false;
        // Declared before the sheet is created, because the callback captures the variable by
        // reference and reads it only when a button is pressed.
        HotkeyOnboardingSheet *sheet = nullptr;
        sheet = new HotkeyOnboardingSheet(
            [&](bool a, bool b) {
                ++calls;
                got = { a, b };
                // The answer must arrive while the sheet is still open; closing comes after the
                // callback.
                openWhenCalled = sheet->isVisible();
            },
            &window);
        sheet->open();
        // The switches start on every time.
        EXPECT_TRUE(sheet->newRecordingRow()->toggle()->isChecked());
        EXPECT_TRUE(sheet->screenshotRow()->toggle()->isChecked());
        EXPECT_EQ(sheet->primaryButton()->text(), QStringLiteral("Enable"));
        switch (scenario) {
        case 0: // "Not now"
            sheet->notNowButton()->click();
            EXPECT_EQ(got, std::make_pair(false, false));
            break;
        case 1: // both off: "Continue", then one back on: "Enable"
            sheet->newRecordingRow()->toggle()->click();
            sheet->screenshotRow()->toggle()->click();
            EXPECT_EQ(sheet->primaryButton()->text(), QStringLiteral("Continue"));
            // "Continue" appears only with both switches off. A single one that is on brings
            // "Enable" back.
            sheet->screenshotRow()->toggle()->click();
            EXPECT_EQ(sheet->primaryButton()->text(), QStringLiteral("Enable"));
            sheet->primaryButton()->click();
            EXPECT_EQ(got, std::make_pair(false, true));
            break;
        case 2: // Return presses the primary with the switches as they are
            sheet->newRecordingRow()->toggle()->click();
            QTest::keyClick(sheet, Qt::Key_Return);
            EXPECT_EQ(got, std::make_pair(false, true));
            break;
        case 3: // Escape does nothing; the window manager's close stores nothing
            QTest::keyClick(sheet, Qt::Key_Escape);
            EXPECT_TRUE(sheet->isVisible());
            sheet->close();
            EXPECT_EQ(calls, 0);
            break;
        }
        // The three answering scenarios report exactly once and close the sheet. Closing it from
        // outside gives no answer.
        if (scenario < 3) {
            EXPECT_EQ(calls, 1);
            EXPECT_TRUE(openWhenCalled);
            EXPECT_FALSE(sheet->isVisible());
        }
        // Deleted by hand: visibility is still read after the close, and the next scenario needs a
        // new sheet whose switches start on.
        delete sheet;
    }
}

TEST(UiHotkeyOnboardingSheet, TheWiringStoresTheAnswerAndSyncsOnlyChanges)
{
    test::TempHome home;
    UserDefaults &defaults = UserDefaults::standard();
    // Set before the wiring exists, so it belongs to the starting state. The answer given below,
    // new recording off and screenshot on, then matches what the flags already read, and nothing
    // should be synced.
    defaults.setBool(app::GlobalHotkeyWiring::kScreenshotKey, true);
    QObject owner;
    QList<std::pair<app::GlobalHotkeyManager::Action, bool>> synced;
    QList<QVariantMap> dispatched;
    // Two hooks: the first receives a shortcut's action with its new on or off state, the second
    // the details of a triggered shortcut.
    app::GlobalHotkeyWiring wiring(&owner,
        { [&](app::GlobalHotkeyManager::Action a, bool on) {
             synced.append({ a, on });
         },
            [&](const QVariantMap &info) { dispatched.append(info); } });
    QWidget window;
    window.show();
    HotkeyOnboardingSheet *sheet = wiring.presentHotkeyOnboarding(&window);
    ASSERT_TRUE(sheet);
    // Asking again while the sheet is open returns the same sheet instead of stacking a second
    // one.
    EXPECT_EQ(wiring.presentHotkeyOnboarding(&window), sheet);
    sheet->newRecordingRow()->toggle()->click(); // off
    sheet->primaryButton()->click();
    // Gives pending change notices the chance to arrive. Without this, the empty list below would
    // prove nothing.
    QCoreApplication::processEvents();
    EXPECT_FALSE(defaults.boolValue(app::GlobalHotkeyWiring::kNewRecordingKey));
    EXPECT_TRUE(defaults.boolValue(app::GlobalHotkeyWiring::kScreenshotKey));
    EXPECT_TRUE(defaults.boolValue(app::GlobalHotkeyWiring::kOnboardingShownKey));
    // Neither flag changed its value: nothing to sync.
    EXPECT_TRUE(synced.isEmpty());
    // Now both flags really change, and each change is synced once, in the order of the writes.
    defaults.setBool(app::GlobalHotkeyWiring::kNewRecordingKey, true);
    defaults.setBool(app::GlobalHotkeyWiring::kScreenshotKey, false);
    QCoreApplication::processEvents();
    using A = app::GlobalHotkeyManager::Action;
    EXPECT_EQ(synced, (QList<std::pair<A, bool>> { { A::newRecording, true }, { A::screenshot, false } }));
    AppEvents::shared().post(app::GlobalHotkeyManager::kTriggeredNotification,
        { { QStringLiteral("action"), QStringLiteral("screenshot") } });
    // An event with another name must not reach the dispatch hook, so the count below stays at
    // one.
    AppEvents::shared().post(QStringLiteral("something.else"));
    ASSERT_EQ(dispatched.size(), 1);
    EXPECT_EQ(dispatched[0].value(QStringLiteral("action")).toString(), QStringLiteral("screenshot"));
}

// Opens walkthrough sheets over a shown window, with the flags in a temporary home and the
// analytics events captured. The order of the members matters, because they are destroyed from the
// last to the first.
class UiOnboardingSheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(900, 600);
        window.show();
    }
    OnboardingSheet *open()
    {
        auto *sheet = new OnboardingSheet(&window);
        // Without this the sheet would delete itself on closing, while the tests still read it and
        // the vector below still owns it.
        sheet->setAttribute(Qt::WA_DeleteOnClose, false);
        sheet->open();
        sheets.emplace_back(sheet);
        return sheet;
    }
    test::TempHome home;
    app::RecordingAnalyticsSink analytics;
    // Declared after the sink it redirects to, so the redirection ends before the sink is gone.
    AppAnalytics::ScopedSink scoped { analytics };
    QWidget window;
    // Last, so the sheets are destroyed before their parent window. The other way round, the
    // window would delete its children and the pointers here would delete them a second time.
    std::vector<std::unique_ptr<OnboardingSheet>> sheets;
};

TEST_F(UiOnboardingSheet, SkipOnTheFirstCardLeavesTheShortcutFlags)
{
    UserDefaults &defaults = UserDefaults::standard();
    OnboardingSheet *sheet = open();
    EXPECT_FALSE(sheet->backButton()->isVisible());
    sheet->skipButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    // Two events in all: one for showing the sheet, one for the way it ended.
    ASSERT_EQ(analytics.events().size(), 2);
    EXPECT_EQ(analytics.events()[0].event, AppAnalytics::Event::onboardingShown);
    EXPECT_EQ(analytics.events()[1].event, AppAnalytics::Event::onboardingSkipped);
    EXPECT_EQ(step(analytics.events()[1]), 0);
    EXPECT_TRUE(defaults.boolValue(OnboardingSheet::kCompletedKey));
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("kovaHotkeyOnboardingShown")));
    // Asks whether the keys exist and not for their value, because a missing flag also reads as
    // false. Skipping must not write an answer that the user never gave.
    EXPECT_FALSE(defaults.contains(QStringLiteral("kovaHotkeyNewRecordingEnabled")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("kovaHotkeyScreenshotEnabled")));
}

TEST_F(UiOnboardingSheet, ReturnWalksTheCardsAndTheLastStoresBothSwitches)
{
    UserDefaults &defaults = UserDefaults::standard();
    // Preset to the opposite of what the last card will store, so the false at the end can only
    // come from the walkthrough. The screenshot flag starts absent and has to end up true.
    defaults.setBool(QStringLiteral("kovaHotkeyNewRecordingEnabled"), true);
    OnboardingSheet *sheet = open();
    for (int card = 0; card < 4; ++card) {
        EXPECT_EQ(sheet->page(), card);
        EXPECT_EQ(sheet->backButton()->isVisible(), card > 0);
        // The switches belong to the last card, number 3.
        EXPECT_EQ(sheet->quickRecordRow()->isVisible(), card == 3);
        // The sheet stays open while the appearance changes, so the pictures also show that it
        // restyles itself in place.
        for (auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
            app::KovaTheme::setAppearanceOverride(appearance);
            test::saveScreenshot(sheet,
                QStringLiteral("onboarding-card-%1-%2")
                    .arg(card)
                    .arg(appearance == app::Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
        app::KovaTheme::setAppearanceOverride(std::nullopt);
        if (card == 3) {
            sheet->quickRecordRow()->toggle()->click(); // off
            EXPECT_EQ(sheet->primaryButton()->text(), QStringLiteral("Next"));
        }
        // Return moves on from cards 0 to 2 and finishes on card 3, which stores the switches and
        // closes the sheet.
        QTest::keyClick(sheet, Qt::Key_Return);
    }
    EXPECT_FALSE(sheet->isVisible());
    // Walking from card to card reports nothing by itself; only the start and the end are
    // recorded.
    ASSERT_EQ(analytics.events().size(), 2);
    EXPECT_EQ(analytics.events()[1].event, AppAnalytics::Event::onboardingCompleted);
    EXPECT_EQ(step(analytics.events()[1]), 3);
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("kovaHotkeyNewRecordingEnabled")));
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("kovaHotkeyScreenshotEnabled")));
    EXPECT_TRUE(defaults.boolValue(OnboardingSheet::kCompletedKey));
}

TEST_F(UiOnboardingSheet, BackEscapeAndTheWindowManagersClose)
{
    OnboardingSheet *sheet = open();
    // Forward from card 0 to 2, then back to 1. The step reported at the end is therefore 1, the
    // card in view, and not the furthest one reached.
    sheet->primaryButton()->click();
    sheet->primaryButton()->click();
    sheet->backButton()->click();
    EXPECT_EQ(sheet->page(), 1);
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    sheet->close(); // as "Skip"
    ASSERT_EQ(analytics.events().size(), 2);
    EXPECT_EQ(analytics.events()[1].event, AppAnalytics::Event::onboardingSkipped);
    EXPECT_EQ(step(analytics.events()[1]), 1);
    // A new presentation starts over and reports itself again.
    OnboardingSheet *again = open();
    EXPECT_EQ(again->page(), 0);
    EXPECT_EQ(analytics.events().size(), 3);
    EXPECT_EQ(analytics.events()[2].event, AppAnalytics::Event::onboardingShown);
}

TEST(UiHotkeyOnboardingSheetLook, LightAndDark)
{
    QWidget window;
    window.show();
    // Declared after its parent window, so it is destroyed first and the window has no child on
    // the stack left to delete. The callback is empty because no button is pressed.
    HotkeyOnboardingSheet sheet([](bool, bool) {}, &window);
    sheet.show();
    for (auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        app::KovaTheme::setAppearanceOverride(appearance);
        test::saveScreenshot(&sheet,
            appearance == app::Appearance::Dark ? QStringLiteral("hotkey-sheet-dark")
                                                : QStringLiteral("hotkey-sheet-light"));
    }
    // Resets the process-wide override for the tests that run later.
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
