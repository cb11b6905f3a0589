/*
 * Checks the enhance-audio panel from two sides: its static title and enabled rules go through a
 * table, and its real widgets are driven over an editor state opened from a fixture take. The
 * panel reads that state and answers through two callbacks, which the helper below only records as
 * a list of applied settings and a count of reverts. Nothing here changes the audio, so a test
 * sets the active and busy flags itself after a press and then reads the buttons again.
 */
#include "ScreenFixture.h"

#include "editor/screen/EnhanceAudioPanel.h"
#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"
#include "TempHome.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using Option = EnhanceAudioPanel::Option;
using Preset = model::AudioEnhancerSettings::Preset;

namespace {

// Member order counts: the state is opened from the take, so the take is built first, and the
// view, which holds a reference to the state, is destroyed before it.
struct Panel {
    explicit Panel(bool active, model::AudioEnhancerSettings applied = { Preset::natural, 0.6f })
        : state(take.open(takeMeta()))
    {
        // The settings and the flag go in before the view is built, because the tests check what
        // the panel picks up on opening.
        state->setAudioEnhancementSettings(applied);
        state->setAudioEnhancementActive(active);
        view = std::make_unique<EnhanceAudioPanel>(
            *state, [this](const model::AudioEnhancerSettings &s) { applied_.append(s); }, [this] { ++reverted; });
    }
    TakeFixture take;
    std::unique_ptr<EditorState> state;
    std::unique_ptr<EnhanceAudioPanel> view;
    QList<model::AudioEnhancerSettings> applied_;
    int reverted = 0;
};

} // namespace

TEST(EnhanceAudioPanel, TitleAndEnabledTable)
{
    const model::AudioEnhancerSettings applied { Preset::punchy, 0.8765f };
    // The rules take the draft strength in per cent, the settings a fraction. Starting from the
    // float keeps its rounding, so rows with this value count as unchanged, which a plain 87.65
    // might not.
    const double same = double(0.8765f) * 100;
    // Busy wins over everything else. Off can be pressed only while active, and the applied preset
    // only when the strength differs: 50 against 87.65 enables it.
    const struct {
        bool busy;
        Option draft;
        double strength;
        bool active;
        const char *title;
        bool enabled;
    } rows[] = {
        { true, Option::punchy, same, true, "Working\u2026", false },
        { true, Option::off, same, false, "Working\u2026", false },
        { false, Option::off, same, false, "Off", false },
        { false, Option::off, same, true, "Turn off", true },
        { false, Option::natural, same, false, "Apply", true },
        { false, Option::punchy, same, true, "Re-apply", false },
        { false, Option::punchy, 50, true, "Re-apply", true },
        { false, Option::broadcast, same, true, "Re-apply", true },
    };
    for (const auto &row : rows) {
        EXPECT_EQ(EnhanceAudioPanel::primaryTitle(row.draft, row.active, row.busy), QString::fromUtf8(row.title))
            << row.title;
        EXPECT_EQ(
            EnhanceAudioPanel::primaryEnabled(row.draft, row.strength, applied, row.active, row.busy), row.enabled)
            << row.title << " " << int(row.draft);
    }
    // The figure is written with the true minus sign, U+2212; an ASCII hyphen in the text would
    // fail here.
    EXPECT_TRUE(EnhanceAudioPanel::description(Option::broadcast).contains(QStringLiteral("\u221216 LUFS")));
    EXPECT_TRUE(EnhanceAudioPanel::description(Option::punchy).contains(QStringLiteral("\u221214 LUFS")));
}

TEST(UiEnhanceAudioPanel, OpensFromWhatIsInEffect)
{
    {
        // Punchy is stored but not active, so the draft is broadcast and not the stored preset.
        Panel off(false, { Preset::punchy, 0.6f });
        EXPECT_EQ(off.view->draftOption(), Option::broadcast);
        EXPECT_TRUE(off.view->optionButton(Option::broadcast)->isChecked());
        EXPECT_EQ(off.view->strengthText()->text(), QStringLiteral("60%"));
        EXPECT_EQ(off.view->primaryButton()->text(), QStringLiteral("Apply"));
        EXPECT_TRUE(off.view->primaryButton()->isEnabled());
        // The panel is never shown in this test, so isVisible() would be false either way;
        // isHidden() tells an explicit hide apart.
        EXPECT_TRUE(off.view->revertButton()->isHidden());
    }
    // Active with an applied strength that is no whole per cent: untouched, unchanged.
    Panel on(true, { Preset::punchy, 0.8765f });
    EXPECT_EQ(on.view->draftOption(), Option::punchy);
    EXPECT_EQ(on.view->primaryButton()->text(), QStringLiteral("Re-apply"));
    // 0.8765 lies between the slider's steps 876 and 877. A draft strength read back from the
    // slider would differ from the applied one and enable the button.
    EXPECT_FALSE(on.view->primaryButton()->isEnabled());
    EXPECT_FALSE(on.view->revertButton()->isHidden());
    on.view->optionButton(Option::natural)->click();
    EXPECT_TRUE(on.view->primaryButton()->isEnabled());
    // Going back to the applied preset disables the button again, so the values are compared, not
    // whether something was touched.
    on.view->optionButton(Option::punchy)->click();
    EXPECT_FALSE(on.view->primaryButton()->isEnabled());
    // The slider counts in thousandths: 500 is 50%.
    on.view->strengthSlider()->setValue(500);
    EXPECT_TRUE(on.view->primaryButton()->isEnabled());
}

TEST(UiEnhanceAudioPanel, OffBusyAndTheStrengthThatIsApplied)
{
    Panel panel(true, { Preset::broadcast, 1.0f });
    EnhanceAudioPanel &view = *panel.view;
    view.optionButton(Option::off)->click();
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Turn off"));
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    // With Off drafted the main button already turns the effect off, so the separate revert button
    // goes away.
    EXPECT_TRUE(view.revertButton()->isHidden());
    EXPECT_FALSE(view.strengthSlider()->isEnabled());
    // Turning off runs the revert callback, not the apply one.
    view.primaryButton()->click();
    EXPECT_EQ(panel.reverted, 1);
    // The callback only counted the press, so the flag is cleared by hand. The view must follow
    // the state on its own.
    panel.state->setAudioEnhancementActive(false);
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Off"));
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    QTest::keyClick(&view, Qt::Key_Return); // Return presses only an enabled button
    EXPECT_EQ(panel.reverted, 1);

    // The slider kept its value for the preset chosen again; 87.9 reads 87 and applies 0.879.
    view.optionButton(Option::broadcast)->click();
    EXPECT_TRUE(view.strengthSlider()->isEnabled());
    EXPECT_EQ(view.strengthText()->text(), QStringLiteral("100%"));
    view.strengthSlider()->setValue(879);
    EXPECT_EQ(view.strengthText()->text(), QStringLiteral("87%"));
    QTest::keyClick(&view, Qt::Key_Return);
    // Fatal on purpose, since first() needs a list that is not empty.
    ASSERT_EQ(panel.applied_.size(), 1);
    EXPECT_EQ(panel.applied_.first().preset, Preset::broadcast);
    // Compared exactly: 879 thousandths must give the same float as the literal.
    EXPECT_EQ(panel.applied_.first().strength, 0.879f);

    // A running pass disables both buttons.
    panel.state->setAudioEnhancementActive(true);
    panel.state->setAudioEnhancementBusy(true);
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Working\u2026"));
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    EXPECT_FALSE(view.revertButton()->isHidden());
    EXPECT_FALSE(view.revertButton()->isEnabled());
}

TEST(UiEnhanceAudioPanel, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "screenshots only with OMBRIX_SCREENSHOT_DIR";
    for (const app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // The override outlives each panel, so it is cleared after the loop; otherwise later tests
        // would run in the dark appearance.
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        Panel off(false);
        // The panel has no parent here to paint behind it, so it takes the palette and fills its
        // own background.
        off.view->setPalette(app::KovaTheme::widgetPalette(appearance));
        off.view->setAutoFillBackground(true);
        off.view->adjustSize();
        off.view->show();
        ombrix::test::saveScreenshot(off.view.get(), QStringLiteral("polish-off-") + suffix);
        Panel active(true, { Preset::punchy, 0.8f });
        active.view->setPalette(app::KovaTheme::widgetPalette(appearance));
        active.view->setAutoFillBackground(true);
        active.view->adjustSize();
        active.view->show();
        ombrix::test::saveScreenshot(active.view.get(), QStringLiteral("polish-active-") + suffix);
        // The same view is taken again, so this picture differs from the last one by the busy flag
        // alone.
        active.state->setAudioEnhancementBusy(true);
        ombrix::test::saveScreenshot(active.view.get(), QStringLiteral("polish-busy-") + suffix);
    }
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
