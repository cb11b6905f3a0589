// The editor's export settings: the take's aspect (one undo step per change) and the
// frame rate and quality the user defaults keep, read afresh at every use; the three
// submenus of the share menu's "Settings:" entry and the aspect pill of the bar.
#include "ScreenFixture.h"

#include "editor/screen/EditorScreen.h"
#include "editor/screen/ExportAspectMenu.h"
#include "editor/screen/ExportSettingsMenu.h"
#include "editor/screen/ShareMenu.h"
#include "editor/screen/TransportBar.h"
#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;
using exporting::ExportFPSOption;
using exporting::ExportQuality;
using model::ExportAspectRatio;

namespace {

// The rows that carry the check mark.
QStringList checkedIDs(const ExportOptionList &list)
{
    // The ids keep the order of the rows. Returning a list rather than a single id lets a test
    // tell no checked row, as for an unknown stored value, from two checked at once.
    QStringList ids;
    for (const ExportOptionRow &row : list.rows) {
        if (row.checked)
            ids.append(row.id);
    }
    return ids;
}

// Finds the menu by its object name, not by its title, because the titles change with the chosen
// values. The search goes through all levels below `menu` and gives null when nothing matches.
QMenu *submenu(QMenu &menu, const QString &name)
{
    return menu.findChild<QMenu *>(name);
}

// Looks only at the menu's own actions, not at those of its submenus, and compares the full
// visible text. Callers dereference the result directly, so a title passed here has to match the
// menu's wording exactly.
QAction *row(QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

} // namespace

// Follows a stored value along two paths: through the raw getters into the option lists a menu
// shows, and through currentExportSettings into what an export uses. For 45 fps both fall back to
// the default, yet no row is checked, since the raw value matches none of them.
TEST(ExportSettings, TheStoredRateAndQualityCountOnlyWhenTheyNameAnOption)
{
    const struct {
        const char *name;
        // Without a value the key is never written, which is a different start from storing the
        // default explicitly.
        std::optional<int> fps;
        std::optional<QString> quality;
        const char *fpsTitle;
        // Kept apart from usedFPS because the two can differ: with 45 stored the list is empty
        // while the rate used is automatic.
        QStringList fpsChecked;
        const char *qualityTitle;
        QStringList qualityChecked;
        ExportFPSOption usedFPS;
        ExportQuality usedQuality;
    } cases[] = {
        { "nothing stored", std::nullopt, std::nullopt, "FPS: Default", { "0" }, "Quality: Default", { "automatic" },
            ExportFPSOption::automatic, ExportQuality::automatic },
        { "chosen values", 60, QStringLiteral("high"), "FPS: 60 fps", { "60" }, "Quality: High", { "high" },
            ExportFPSOption::fps60, ExportQuality::high },
        { "no such option", 45, QStringLiteral("HIGH"), "FPS: Default", {}, "Quality: Default", {},
            ExportFPSOption::automatic, ExportQuality::automatic },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case keeps the values stored by one case out of the next, which
        // matters for any case that writes nothing.
        ScreenFixture take;
        if (c.fps)
            take.defaults.setInteger(QStringLiteral("kovaExportFPS"), *c.fps);
        if (c.quality)
            take.defaults.setString(QStringLiteral("kovaExportQuality"), *c.quality);
        auto screen = take.makeScreen();

        const ExportOptionList fps = exportFPSOptions(screen->exportFPSRaw());
        EXPECT_EQ(fps.title, QString::fromLatin1(c.fpsTitle));
        EXPECT_EQ(checkedIDs(fps), c.fpsChecked);
        const ExportOptionList quality = exportQualityOptions(screen->exportQualityRaw());
        EXPECT_EQ(quality.title, QString::fromLatin1(c.qualityTitle));
        EXPECT_EQ(checkedIDs(quality), c.qualityChecked);

        // The same stored values, now as an export receives them: the unknown ones have become
        // automatic here, so code that exports needs no check of its own.
        const exporting::ExportSettings used = currentExportSettings(*screen);
        EXPECT_EQ(used.fps, c.usedFPS);
        EXPECT_EQ(used.quality, c.usedQuality);
        EXPECT_EQ(used.aspect, ExportAspectRatio::automatic);
        // The editor's settings put no limit on size or bytes; both optionals have to stay empty
        // whatever rate and quality are stored.
        EXPECT_FALSE(used.maxLongEdge);
        EXPECT_FALSE(used.targetBytes);
        // An unknown value stays stored.
        EXPECT_EQ(screen->exportFPSRaw(), c.fps.value_or(0));
        // With nothing stored the raw getters give the ids of the default rows, 0 and "automatic",
        // which is why the default row is checked in the first case. The match is case-sensitive:
        // "HIGH" comes back unchanged and is not taken for "high".
        EXPECT_EQ(screen->exportQualityRaw(), c.quality.value_or(QStringLiteral("automatic")));
    }

    // Every option in declaration order, labelled.
    const ExportOptionList fps = exportFPSOptions(0);
    // The titles are compared as a whole list, so a missing, added or moved option fails as well
    // as a changed label.
    QStringList titles;
    for (const ExportOptionRow &r : fps.rows)
        titles.append(r.title);
    EXPECT_EQ(titles, QStringList({ "Default", "24 fps", "30 fps", "60 fps" }));
    titles.clear();
    for (const ExportOptionRow &r : exportQualityOptions(QStringLiteral("automatic")).rows)
        titles.append(r.title);
    EXPECT_EQ(titles, QStringList({ "Default", "Compact", "Standard", "High", "Maximum" }));
    const ExportOptionList aspects = exportAspectOptions(ExportAspectRatio::vertical);
    EXPECT_EQ(aspects.title, QStringLiteral("Aspect Ratio: 9:16"));
    // Whole rows are compared, id, title and check mark together. With vertical as the current
    // aspect only the third row may be checked, and the list's title carries the same 9:16.
    EXPECT_EQ(aspects.rows,
        QList<ExportOptionRow>({ { "automatic", "Default", false }, { "widescreen", "16:9", false },
            { "vertical", "9:16", true }, { "square", "1:1", false } }));
}

// The aspect belongs to the take's state and can be undone, unlike rate and quality, which go to
// the user defaults. The return value tells whether anything changed.
TEST(ExportSettings, AnotherAspectIsOneUndoStepAndTheCurrentOneNone)
{
    ScreenFixture take;
    auto screen = take.makeScreen();
    EditorState &state = screen->state();
    // Counts are compared with this starting size rather than with zero, so the test does not
    // depend on what opening a take puts on the stack.
    const qsizetype steps = state.undoStack().size();

    // A new take is at automatic already, so choosing it again has to return false and leave the
    // stack as it was; otherwise the next undo would seem to do nothing.
    EXPECT_FALSE(selectExportAspect(state, ExportAspectRatio::automatic));
    EXPECT_EQ(state.undoStack().size(), steps);
    EXPECT_TRUE(selectExportAspect(state, ExportAspectRatio::square));
    EXPECT_EQ(state.exportAspect(), ExportAspectRatio::square);
    EXPECT_EQ(state.undoStack().size(), steps + 1);
    EXPECT_EQ(checkedIDs(exportAspectOptions(state.exportAspect())), QStringList({ "square" }));

    // One undo is enough to get back to automatic, which shows that the step holds the whole
    // change. The list is built anew from the state, so its check mark follows.
    state.undo();
    EXPECT_EQ(state.exportAspect(), ExportAspectRatio::automatic);
    EXPECT_EQ(checkedIDs(exportAspectOptions(state.exportAspect())), QStringList({ "automatic" }));
}

TEST(UiExportSettings, TheSubmenusWriteEveryChoiceAndShowWhatWasWrittenElsewhere)
{
    ScreenFixture take;
    // An unknown rate is stored first, so the menu starts without a checked rate and the first
    // choice below is a real change from 45 to 30.
    take.defaults.setInteger(QStringLiteral("kovaExportFPS"), 45);
    auto screen = take.makeScreen();
    QMenu settings;
    fillExportSettingsMenu(settings, *screen);
    // The three submenus are fetched once and used to the end of the test, so a refresh has to
    // update these same objects instead of replacing them.
    QMenu *aspect = submenu(settings, QStringLiteral("exportSettings.aspect"));
    QMenu *fps = submenu(settings, QStringLiteral("exportSettings.fps"));
    QMenu *quality = submenu(settings, QStringLiteral("exportSettings.quality"));
    ASSERT_TRUE(aspect && fps && quality);
    // The summary lists aspect, rate and quality in this order. The stored 45 appears as Default,
    // just as in the submenu's own title.
    EXPECT_EQ(settings.title(), QStringLiteral("Settings: Default / Default / Default"));
    EXPECT_EQ(fps->title(), QStringLiteral("FPS: Default"));
    for (QAction *action : fps->actions())
        EXPECT_FALSE(action->isChecked()) << action->text().toStdString();

    // A chosen row is written, also when the same value is stored already.
    QSignalSpy writes(&take.defaults, &UserDefaults::changed);
    row(*fps, QStringLiteral("30 fps"))->trigger();
    EXPECT_EQ(take.defaults.integer(QStringLiteral("kovaExportFPS"), -1), 30);
    // Emitting the signal stands in for opening the menu, which would need a popup on a screen. It
    // brings the check marks up to date, so the second trigger hits a row that is already the
    // current one.
    Q_EMIT settings.aboutToShow();
    row(*fps, QStringLiteral("30 fps"))->trigger();
    int fpsWrites = 0;
    // The first argument of the signal is the key. Each comparison adds 1 or 0, so writes to other
    // keys are not counted; two triggers of 30 fps have to give exactly 2.
    for (const QList<QVariant> &write : writes)
        fpsWrites += write.at(0).toString() == QLatin1String("kovaExportFPS");
    EXPECT_EQ(fpsWrites, 2);
    row(*quality, QStringLiteral("High"))->trigger();
    EXPECT_EQ(take.defaults.string(QStringLiteral("kovaExportQuality")), std::optional<QString>("high"));
    row(*aspect, QStringLiteral("16:9"))->trigger();
    // This choice lands in the take's state, while the two before it landed in the user defaults.
    EXPECT_EQ(screen->state().exportAspect(), ExportAspectRatio::widescreen);

    // Written elsewhere: the next opening shows it.
    take.defaults.setInteger(QStringLiteral("kovaExportFPS"), 24);
    // The menu is not told about the write; it reads the values again when it is about to show.
    // One signal on the parent menu has to refresh its title as well as the titles and check marks
    // of all three submenus.
    Q_EMIT settings.aboutToShow();
    EXPECT_EQ(settings.title(), QStringLiteral("Settings: 16:9 / 24 fps / High"));
    EXPECT_EQ(fps->title(), QStringLiteral("FPS: 24 fps"));
    EXPECT_TRUE(row(*fps, QStringLiteral("24 fps"))->isChecked());
    // The row chosen earlier has to lose its mark, or two rates would be checked at once.
    EXPECT_FALSE(row(*fps, QStringLiteral("30 fps"))->isChecked());
    EXPECT_EQ(quality->title(), QStringLiteral("Quality: High"));
    EXPECT_EQ(aspect->title(), QStringLiteral("Aspect Ratio: 16:9"));
    EXPECT_TRUE(row(*aspect, QStringLiteral("16:9"))->isChecked());
}

TEST(UiExportSettings, TheShareMenuAndTheBarCarryTheSettingsAndTheAspectPill)
{
    ScreenFixture take;
    take.defaults.setInteger(QStringLiteral("kovaExportFPS"), 30);
    take.defaults.setString(QStringLiteral("kovaExportQuality"), QStringLiteral("high"));
    // The whole editor is built here, because the share button and the pill have to be found at
    // their places in the real bar.
    EditorScreen editor(take.inputs(), take.screenServices());
    editor.state().setExportAspect(ExportAspectRatio::widescreen);

    TransportBar *bar = editor.transportBar();
    ASSERT_TRUE(bar);
    auto *share = bar->shareMenuPlace()->findChild<ShareMenuButton *>();
    ASSERT_TRUE(share);
    // Builds the menu's contents without opening it; the settings entry is looked up only after
    // this.
    share->rebuildMenu();
    QMenu *settings = share->shareMenu()->findChild<QMenu *>(QStringLiteral("share.settings"));
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->title(), QStringLiteral("Settings: 16:9 / 30 fps / High"));
    EXPECT_TRUE(settings->isEnabled());

    auto *pill = bar->aspectMenuPlace()->findChild<ExportAspectMenuButton *>();
    ASSERT_TRUE(pill);
    // Asked with isHidden because the window has not been shown yet, and isVisible would be false
    // for every widget in it.
    EXPECT_FALSE(bar->aspectMenuPlace()->isHidden());
    EXPECT_EQ(pill->toolTip(), QStringLiteral("Export aspect ratio"));
    // Widescreen was set directly on the state, not through the pill, so the highlight has to come
    // from the state.
    EXPECT_TRUE(pill->isHighlighted());

    // Through the pill's own list: back to Default in one undo step, the pill plain.
    const qsizetype steps = editor.state().undoStack().size();
    // Refreshes the list as an opening would, so the mark on 16:9 reflects the aspect set before.
    Q_EMIT pill->aspectMenu()->aboutToShow();
    EXPECT_TRUE(row(*pill->aspectMenu(), QStringLiteral("16:9"))->isChecked());
    row(*pill->aspectMenu(), QStringLiteral("Default"))->trigger();
    EXPECT_EQ(editor.state().exportAspect(), ExportAspectRatio::automatic);
    EXPECT_EQ(editor.state().undoStack().size(), steps + 1);
    EXPECT_FALSE(pill->isHighlighted());

    // The wider label gets its room in the bar.
    editor.resize(1200, 700);
    editor.show();
    // A layout request handled in one widget can post another to its parent, so a single pass may
    // leave the outer widgets at their old size. Three passes let the new size hint travel up and
    // the new geometry come back down.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    const int defaultWidth = pill->width();
    // The width has to be exactly what the pill asks for: less would cut the label, more would
    // mean that the bar stretches it.
    EXPECT_EQ(defaultWidth, pill->sizeHint().width());
    editor.state().setExportAspect(ExportAspectRatio::square);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    EXPECT_EQ(pill->width(), pill->sizeHint().width());
    // The square label needs less room than the default one, so the bar has to shrink the pill
    // too, not just let it grow.
    EXPECT_LT(pill->width(), defaultWidth);
}

TEST(UiExportSettings, ThePillIsAccentColouredOnlyForAChosenAspect)
{
    // The label's colour as drawn: accent pixels only while an aspect is chosen.
    const auto hasAccent = [](const QImage &image) {
        const QColor accent = app::KovaTheme::color(app::KovaTheme::Color::orange);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - accent.red()) < 24 && std::abs(c.green() - accent.green()) < 24
                    && std::abs(c.blue() - accent.blue()) < 24)
                    return true;
            }
        }
        return false;
    };
    ScreenFixture take;
    auto screen = take.makeScreen();
    ExportAspectMenuButton pill(*screen);
    for (const ExportAspectRatio aspect : model::allCases<ExportAspectRatio>()) {
        SCOPED_TRACE(model::rawValue(aspect).toStdString());
        screen->state().setExportAspect(aspect);
        // This pill sits in no layout, so nothing else gives it the size its current label needs.
        pill.resize(pill.sizeHint());
        QImage image(pill.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels. Filling it first keeps leftover memory from passing
        // for accent colour where the pill paints nothing.
        image.fill(app::KovaTheme::color(app::KovaTheme::Color::paneBackground));
        pill.render(&image);
        const bool chosen = aspect != ExportAspectRatio::automatic;
        // The flag and the drawn pixels are checked separately, so a highlight that is set but
        // never painted fails too.
        EXPECT_EQ(pill.isHighlighted(), chosen);
        EXPECT_EQ(hasAccent(image), chosen);
    }
}

// Writes pictures for a person to look at and checks nothing itself. Without the directory
// variable it is skipped, so ordinary runs leave no files.
TEST(UiExportSettings, Screenshots)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "OMBRIX_SCREENSHOT_DIR is not set";
    for (const auto appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // The override is static and outlives this test, so it is cleared after the loop;
        // otherwise later tests would draw in the dark appearance.
        app::KovaTheme::setAppearanceOverride(appearance);
        const QString suffix = appearance == app::Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        ScreenFixture take;
        take.defaults.setInteger(QStringLiteral("kovaExportFPS"), 30);
        take.defaults.setString(QStringLiteral("kovaExportQuality"), QStringLiteral("high"));
        auto screen = take.makeScreen();
        // Saves a widget twice, at normal and at double density. The palette is set first because
        // these widgets are never shown in a window that would hand them one.
        const auto save = [&](QWidget &widget, const QString &name) {
            widget.setPalette(app::KovaTheme::widgetPalette(appearance));
            widget.adjustSize();
            widget.grab().save(dir + QLatin1Char('/') + name + QLatin1Char('-') + suffix + QStringLiteral(".png"));
            QPixmap doubled(widget.size() * 2);
            // A widget of 100 by 40 gets a pixmap of 200 by 80 pixels. With the ratio of 2 the
            // painter still works in 100 by 40 units, so the widget fills the picture with twice
            // the detail.
            doubled.setDevicePixelRatio(2);
            doubled.fill(Qt::transparent);
            widget.render(&doubled);
            doubled.save(dir + QLatin1Char('/') + name + QLatin1Char('-') + suffix + QStringLiteral("@2x.png"));
        };
        for (const ExportAspectRatio aspect : { ExportAspectRatio::automatic, ExportAspectRatio::widescreen }) {
            screen->state().setExportAspect(aspect);
            QWidget frame;
            frame.setAutoFillBackground(true);
            frame.setPalette(app::KovaTheme::widgetPalette(appearance));
            // The frame owns the pill and deletes it at the end of each round.
            auto *pill = new ExportAspectMenuButton(*screen, &frame);
            pill->move(8, 8);
            pill->resize(pill->sizeHint());
            // The offset of 8 on the left and top plus 16 extra in each direction leaves a margin
            // of 8 all round.
            frame.resize(pill->width() + 16, pill->height() + 16);
            save(frame, QStringLiteral("aspect-pill-") + model::rawValue(aspect));
            Q_EMIT pill->aspectMenu()->aboutToShow();
            if (aspect == ExportAspectRatio::widescreen)
                save(*pill->aspectMenu(), QStringLiteral("aspect-menu"));
        }
        // The loop above ended on widescreen, so these menus show 16:9 together with the stored 30
        // fps and High.
        QMenu settings;
        fillExportSettingsMenu(settings, *screen);
        save(settings, QStringLiteral("export-settings-menu"));
        save(*submenu(settings, QStringLiteral("exportSettings.aspect")), QStringLiteral("export-settings-aspect"));
        save(*submenu(settings, QStringLiteral("exportSettings.fps")), QStringLiteral("export-settings-fps"));
        save(*submenu(settings, QStringLiteral("exportSettings.quality")), QStringLiteral("export-settings-quality"));
        ShareMenuButton share(*screen);
        share.rebuildMenu();
        save(*share.shareMenu(), QStringLiteral("share-menu-with-settings"));
    }
    app::KovaTheme::setAppearanceOverride(std::nullopt);
}
