/*
 * Drives the background picker through its widgets and checks what reaches the editor state, the
 * undo stack, the toasts and the take's folder. A helper joins the picker to a fake file panel
 * whose answers are queued beforehand, so an import runs from the button to its finished signal
 * without a real dialog. The tests cover tile choice, the controls that write without undo steps,
 * and custom images that are imported, refused or dropped. The rest checks number texts, symbols
 * and screenshots.
 */
#include "PanelFixture.h"

#include "editor/panels/BackgroundPickerPopover.h"
#include "editor/panels/PanelParts.h"
#include "platform/fake/FakeFileChooser.h"

#include "services/ui/SymbolImage.h"
#include <QAbstractButton>
#include <QCoroSignal>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unistd.h>

using namespace ombrix;
using editor::BackgroundPickerPopover;
using model::BackgroundStyle;
using panels::test::PanelTake;

namespace {

// The chooser is declared before the view because the view is built with its address. Members are
// destroyed in reverse order, so the view also goes first.
struct Picker {
    explicit Picker(PanelTake &take)
        : view(*take.state, take.toasts, &chooser)
    {
    }
    // Picks `path` in the file panel and waits for the import to end.
    bool import(const QString &path)
    {
        // The answer must be queued before the panel is opened, since the fake takes its answer
        // from this list.
        chooser.answers.append(path);
        // The spy is connected before the import starts, so a signal sent during the call itself
        // is not lost. That case is seen by the spy being non-empty; otherwise the caller waits up
        // to 10 s. True means the import ended, not that it succeeded.
        QSignalSpy finished(&view, &BackgroundPickerPopover::importFinished);
        view.chooseCustomImage();
        return !finished.isEmpty() || finished.wait(10000);
    }
    // Finds a tile by its object name, which ends in the style's raw value. A style without such a
    // tile gives null; the custom image is one, having a tile of its own.
    QAbstractButton *tile(BackgroundStyle style) const
    {
        for (QAbstractButton *tile : view.styleTiles()) {
            if (tile->objectName() == QStringLiteral("backgroundTile.") + model::rawValue(style))
                return tile;
        }
        return nullptr;
    }
    // A property that was not set reads as false, so a tile without a ring needs no special case.
    bool ring(QAbstractButton *tile) const { return tile->property("ring").toBool(); }

    platform::FakeFileChooser chooser;
    BackgroundPickerPopover view;
};

// Writes a small one-colour picture in the format named by the path's suffix, and returns the path
// so the call can be passed straight to an import.
QString writePicture(const QString &path)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(200, 90, 40));
    EXPECT_TRUE(picture.save(path));
    return path;
}

} // namespace

// Numbers are cut, not rounded: 0.1499999 reads 14% and 12.9 reads 12px. Not-a-number and negative
// values read as 0, and values too large stop at the largest signed 64-bit number. A plain cast of
// such values to an integer would be undefined behaviour.
TEST(PanelTexts, NumbersReadWholeAndTotal)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double fraction;
        const char *text;
    } percents[]
        = { { 0.2, "20%" }, { 0, "0%" }, { 0.1499999, "14%" }, { 0.4, "40%" }, { 1, "100%" }, { 0.5499999, "54%" },
              { nan, "0%" }, { -0.3, "0%" }, { inf, "9223372036854775807%" }, { 1e300, "9223372036854775807%" } };
    for (const auto &row : percents)
        EXPECT_EQ(editor::panels::percentText(row.fraction), QString::fromLatin1(row.text)) << row.fraction;
    EXPECT_EQ(editor::panels::pixelText(12.9), QStringLiteral("12px"));
    EXPECT_EQ(editor::panels::pixelText(500), QStringLiteral("500px"));
    EXPECT_EQ(editor::panels::pixelText(nan), QStringLiteral("0px"));
    EXPECT_EQ(editor::panels::pixelText(-4), QStringLiteral("0px"));
}

// Checks the order of the tiles and how the current choice is shown, first with no background and
// then after picking one. The window controls change along with it, in state, opacity and tooltip.
TEST(UiBackgroundPicker, FourteenTilesNoneFirstAuroraLastAndTheChoiceIsMarked)
{
    PanelTake take;
    take.state->setBackground(BackgroundStyle::none);
    Picker picker(take);
    const QList<QAbstractButton *> tiles = picker.view.styleTiles();
    ASSERT_EQ(tiles.size(), 14);
    EXPECT_EQ(tiles.first()->toolTip(), QStringLiteral("None"));
    EXPECT_EQ(tiles.last()->toolTip(), QStringLiteral("Aurora"));
    // The custom image must stay out of this list, as its tile is separate and marked differently.
    for (QAbstractButton *tile : tiles)
        EXPECT_NE(tile->objectName(), QStringLiteral("backgroundTile.customImage"));
    EXPECT_TRUE(picker.ring(tiles.first()));
    EXPECT_TRUE(tiles.first()->property("badge").toBool());
    EXPECT_FALSE(picker.ring(tiles.last()));

    // "None" dims and switches off the window controls, and says why.
    QWidget *controls = picker.view.windowControls();
    EXPECT_FALSE(controls->isEnabled());
    // The dimming is a graphics effect on the controls. Once they are enabled it has to be gone
    // altogether, not merely set to full opacity.
    auto *fade = qobject_cast<QGraphicsOpacityEffect *>(controls->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_DOUBLE_EQ(fade->opacity(), 0.45);
    EXPECT_EQ(controls->toolTip(), QStringLiteral("Window controls apply when a background is enabled"));

    picker.tile(BackgroundStyle::venturaBlue)->click();
    EXPECT_EQ(take.state->background(), BackgroundStyle::venturaBlue);
    EXPECT_TRUE(picker.ring(picker.tile(BackgroundStyle::venturaBlue)));
    EXPECT_FALSE(picker.ring(tiles.first()));
    EXPECT_TRUE(controls->isEnabled());
    EXPECT_EQ(controls->graphicsEffect(), nullptr);
    EXPECT_EQ(controls->toolTip(), QStringLiteral("Window controls"));
}

// A click first records the state as it was, unless the newest step already equals it, and then
// applies the tile. Clicking the current tile can therefore add a step without changing the
// background.
TEST(UiBackgroundPicker, EachTileClickIsAnUndoStepUnlessTheStateAlreadyIsTheNewest)
{
    PanelTake take;
    take.state->setBackground(BackgroundStyle::obsidian);
    Picker picker(take);
    // Counted after the background is set, so whatever that call left on the stack does not
    // matter.
    const qsizetype before = take.state->undoStack().size();
    picker.tile(BackgroundStyle::obsidian)->click();
    EXPECT_EQ(take.state->undoStack().size(), before + 1);
    EXPECT_EQ(take.state->background(), BackgroundStyle::obsidian);
    picker.tile(BackgroundStyle::obsidian)->click(); // the same state again: no second step
    EXPECT_EQ(take.state->undoStack().size(), before + 1);
    picker.tile(BackgroundStyle::chalk)->click(); // the step before it is that same state
    EXPECT_EQ(take.state->background(), BackgroundStyle::chalk);
    // The state before this click is chalk, which differs from the recorded obsidian, so a second
    // step is added. The two undos then walk back through chalk to obsidian.
    picker.tile(BackgroundStyle::bone)->click();
    EXPECT_EQ(take.state->undoStack().size(), before + 2);
    take.state->undo();
    EXPECT_EQ(take.state->background(), BackgroundStyle::chalk);
    take.state->undo();
    EXPECT_EQ(take.state->background(), BackgroundStyle::obsidian);
}

// Checks both directions between the controls and the state: a moved slider is in the state at
// once, and a changed state shows in the texts. The stack size taken at the start must still hold
// after all of it.
TEST(UiBackgroundPicker, ControlsWriteAtOnceWithoutUndoSteps)
{
    PanelTake take;
    take.state->setBackground(BackgroundStyle::bone);
    Picker picker(take);
    const qsizetype steps = take.state->undoStack().size();

    // The slider counts whole percent while the state keeps a fraction, so 20 becomes 0.2.
    picker.view.paddingSlider()->setValue(20);
    EXPECT_DOUBLE_EQ(take.state->inset(), 0.2);
    EXPECT_EQ(picker.view.paddingText()->text(), QStringLiteral("20%"));
    // This value falls between two slider steps. Were the slider's new position written back, the
    // inset would turn into a whole percent, so the exact value is checked after the text.
    take.state->setInset(0.1499999);
    EXPECT_EQ(picker.view.paddingText()->text(), QStringLiteral("14%"));
    EXPECT_DOUBLE_EQ(take.state->inset(), 0.1499999); // the sync never writes back
    // Not-a-number may reach the label and has to read as 0% there.
    take.state->setInset(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(picker.view.paddingText()->text(), QStringLiteral("0%"));
    take.state->setInset(0);
    EXPECT_EQ(picker.view.paddingText()->text(), QStringLiteral("0%"));

    picker.view.cornersSlider()->setValue(500);
    EXPECT_DOUBLE_EQ(take.state->cornerRadius(), 500);
    take.state->setCornerRadius(12.9);
    EXPECT_EQ(picker.view.cornersText()->text(), QStringLiteral("12px"));

    // The title bar swaps the corners row for the title row; each keeps its value.
    EXPECT_FALSE(picker.view.cornersRow()->isHidden());
    EXPECT_TRUE(picker.view.titleRow()->isHidden());
    // From here the corner radius set above is out of sight. It must come back unchanged when the
    // title bar is switched off again.
    picker.view.titleBarSwitch()->click();
    EXPECT_TRUE(take.state->showWindowChrome());
    EXPECT_TRUE(picker.view.cornersRow()->isHidden());
    EXPECT_FALSE(picker.view.titleRow()->isHidden());
    EXPECT_EQ(picker.view.titleField()->placeholderText(), QStringLiteral("Optional title"));
    picker.view.titleField()->setFocus();
    // The keys arrive one by one, and even so the typing may not add an undo step.
    QTest::keyClicks(picker.view.titleField(), QStringLiteral("Demo"));
    EXPECT_EQ(take.state->windowTitle(), QStringLiteral("Demo"));
    picker.view.titleBarSwitch()->click();
    EXPECT_FALSE(take.state->showWindowChrome());
    EXPECT_DOUBLE_EQ(take.state->cornerRadius(), 12.9);
    EXPECT_EQ(take.state->windowTitle(), QStringLiteral("Demo"));
    EXPECT_EQ(take.state->undoStack().size(), steps);

    // An undo of the next step keeps the values set without one.
    picker.tile(BackgroundStyle::chalk)->click();
    // The step was recorded by the click on chalk, when the title and the radius were already set,
    // so going back to it restores only the background.
    take.state->undo();
    EXPECT_EQ(take.state->background(), BackgroundStyle::bone);
    EXPECT_EQ(take.state->windowTitle(), QStringLiteral("Demo"));
    EXPECT_DOUBLE_EQ(take.state->cornerRadius(), 12.9);
}

// Follows one custom image through its life: a cancelled panel, the import, a change to a
// wallpaper and back, and removal with and without the image in use.
TEST(UiBackgroundPicker, TheCustomImageIsChosenShownUsedAndRemoved)
{
    PanelTake take;
    take.state->setBackground(BackgroundStyle::sequoiaTeal);
    Picker picker(take);
    QAbstractButton *custom = picker.view.customTile();
    EXPECT_EQ(picker.view.customNameLabel()->text(), QStringLiteral("Add your own image"));
    EXPECT_EQ(picker.view.chooseButton()->text(), QStringLiteral("Choose"));
    EXPECT_TRUE(picker.view.removeButton()->isHidden());
    EXPECT_EQ(custom->toolTip(), QStringLiteral("Choose a custom background image"));

    // The tile without an image opens the panel; a cancelled panel changes nothing.
    const qsizetype steps = take.state->undoStack().size();
    // Connected before the click for the same reason as in the import helper. No answer is queued,
    // so the panel counts as cancelled, and the finished signal has to come all the same.
    QSignalSpy finished(&picker.view, &BackgroundPickerPopover::importFinished);
    custom->click();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(5000));
    ASSERT_EQ(picker.chooser.requests.size(), 1);
    EXPECT_TRUE(picker.chooser.requests.first().mimeTypes.contains(QStringLiteral("image/png")));
    EXPECT_EQ(take.state->background(), BackgroundStyle::sequoiaTeal);
    // Cancelling must leave no undo step and no toast.
    EXPECT_EQ(take.state->undoStack().size(), steps);
    EXPECT_TRUE(take.toasts.toasts().isEmpty());

    // A picture joins the take under a name of its own.
    const QString picked = writePicture(take.dir.filePath(QStringLiteral("Holiday Photo.png")));
    ASSERT_TRUE(picker.import(picked));
    ASSERT_EQ(take.toasts.toasts().size(), 1);
    EXPECT_EQ(take.toasts.toasts().first().title, QStringLiteral("Background added"));
    EXPECT_EQ(take.toasts.toasts().first().detail, QStringLiteral("Holiday Photo.png"));
    ASSERT_TRUE(take.state->customBackgroundURL());
    // The take refers to a copy named background-…, while the toast shows the name of the file
    // that was picked.
    const QString copy = QFileInfo(take.state->customBackgroundURL()->toLocalFile()).fileName();
    EXPECT_TRUE(copy.startsWith(QStringLiteral("background-"))) << copy.toStdString();
    EXPECT_EQ(picker.view.customNameLabel()->toolTip(), copy);
    EXPECT_EQ(take.state->background(), BackgroundStyle::customImage);
    EXPECT_EQ(picker.view.chooseButton()->text(), QStringLiteral("Replace"));
    EXPECT_FALSE(picker.view.removeButton()->isHidden());
    // The custom tile shows that it is in use by its badge alone; the ring belongs to the style
    // tiles.
    EXPECT_TRUE(custom->property("badge").toBool());
    EXPECT_FALSE(picker.ring(custom));
    EXPECT_EQ(custom->toolTip(), QStringLiteral("Use custom background image"));
    // The whole import, copying the file and switching the background, counts as one step.
    EXPECT_EQ(take.state->undoStack().size(), steps + 1);

    // A wallpaper keeps the image; the custom tile goes back to it without the panel.
    picker.tile(BackgroundStyle::chalk)->click();
    EXPECT_FALSE(custom->property("badge").toBool());
    custom->click();
    EXPECT_EQ(take.state->background(), BackgroundStyle::customImage);
    // Two requests so far, the cancelled one and the import. The click on the custom tile must not
    // have added a third.
    EXPECT_EQ(picker.chooser.requests.size(), 2);

    // Removing it while it is the background falls back to bone, the file stays.
    picker.view.removeButton()->click();
    EXPECT_EQ(take.state->background(), BackgroundStyle::bone);
    EXPECT_FALSE(take.state->customBackgroundURL());
    // Removing takes the image out of the state only; the copied file stays in the take's folder.
    EXPECT_TRUE(take.exists(copy));
    EXPECT_TRUE(picker.view.removeButton()->isHidden());

    // Removing it under a wallpaper keeps the wallpaper.
    ASSERT_TRUE(picker.import(picked));
    // With a wallpaper chosen, removing the image must not trigger the fall back to bone seen
    // above.
    picker.tile(BackgroundStyle::venturaRed)->click();
    picker.view.removeButton()->click();
    EXPECT_EQ(take.state->background(), BackgroundStyle::venturaRed);
}

// Runs imports that have to fail for different reasons and asks the same of each: one toast with a
// detail, and the state, the undo stack and the folder's files as before.
TEST(UiBackgroundPicker, AFileThatCannotBecomeTheBackgroundChangesNothing)
{
    PanelTake take;
    take.state->setBackground(BackgroundStyle::obsidian);
    Picker picker(take);
    const QString picture = writePicture(take.dir.filePath(QStringLiteral("ok.png")));
    // The name says picture but the content is text, so the import has to judge the file by what
    // is in it.
    const QString text = take.dir.filePath(QStringLiteral("x.png"));
    {
        // The inner scope closes the file, which writes out its buffered content before an import
        // reads it.
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture at all\n");
    }
    // Each case breaks something in arrange and repairs it in restore. The cases share one take
    // and one picker, so a case that did not repair its folder would spoil the next.
    struct Case {
        const char *name;
        QString path;
        std::function<void()> arrange;
        std::function<void()> restore;
    };
    std::vector<Case> cases;
    cases.push_back({ "a text file named x.png", text, [] {}, [] {} });
    // The folder is renamed rather than deleted, so restore can bring it back with its files.
    cases.push_back({ "a take folder that is gone", picture,
        [&take] { QDir(take.folder).rename(take.folder, take.folder + QStringLiteral(".away")); },
        [&take] { QDir(take.folder).rename(take.folder + QStringLiteral(".away"), take.folder); } });
    // Root may write regardless of permission bits, so as root this import would succeed and the
    // case would prove nothing.
    if (geteuid() != 0) {
        cases.push_back({ "a read-only take folder", picture,
            [&take] { QFile::setPermissions(take.folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner); },
            [&take] {
                QFile::setPermissions(
                    take.folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            } });
    }
    for (const Case &c : cases) {
        // Clears the toast left by the case before, so the count of one below belongs to this
        // case. The list is read anew on each pass because dismissing changes it.
        while (!take.toasts.toasts().isEmpty())
            take.toasts.dismiss(take.toasts.toasts().first().id);
        const qsizetype steps = take.state->undoStack().size();
        // Listed while the folder is still intact. The comparison at the end would reveal a partly
        // written copy left behind by a failed import.
        const QStringList before = QDir(take.folder).entryList(QDir::Files);
        c.arrange();
        // True here only says that the import came to an end; its failure shows in the toast.
        ASSERT_TRUE(picker.import(c.path)) << c.name;
        // The folder has to be back and readable before its files are listed again.
        c.restore();
        ASSERT_EQ(take.toasts.toasts().size(), 1) << c.name;
        EXPECT_EQ(take.toasts.toasts().first().title, QStringLiteral("Couldn't add background")) << c.name;
        EXPECT_FALSE(take.toasts.toasts().first().detail.value_or(QString()).isEmpty()) << c.name;
        EXPECT_EQ(take.state->background(), BackgroundStyle::obsidian) << c.name;
        EXPECT_FALSE(take.state->customBackgroundURL()) << c.name;
        EXPECT_EQ(take.state->undoStack().size(), steps) << c.name;
        EXPECT_EQ(QDir(take.folder).entryList(QDir::Files), before) << c.name;
        // A failed import must release the button as well, or no other picture could be chosen.
        EXPECT_TRUE(picker.view.chooseButton()->isEnabled()) << c.name;
    }
}

// Holds the file panel open to look at the time in between: a second import is refused, another
// picker is blocked too, and a change of take makes the late answer worthless.
TEST(UiBackgroundPicker, OneImportAtATimeAndATakeSwitchDropsItsResult)
{
    PanelTake take;
    take.state->setBackground(BackgroundStyle::obsidian);
    const QString picture = writePicture(take.dir.filePath(QStringLiteral("big.png")));
    // A panel that answers only when told.
    class HeldChooser final : public platform::FileChooser {
    public:
        QCoro::Task<std::optional<QString>> choose(platform::FileChooserRequest) override
        {
            ++asked;
            // Suspends until the name of release changes, which the test does by hand. The request
            // is counted before this point, so asked is already 1 while the panel is open.
            co_await qCoro(&release, &QObject::objectNameChanged);
            co_return answer;
        }
        QObject release;
        QString answer;
        int asked = 0;
    } chooser;
    chooser.answer = picture;
    // The chooser is declared before the pickers that point to it, so it outlives them.
    BackgroundPickerPopover view(*take.state, take.toasts, &chooser);
    view.chooseCustomImage();
    EXPECT_TRUE(view.isImporting());
    EXPECT_FALSE(view.chooseButton()->isEnabled());
    EXPECT_FALSE(view.customTile()->isEnabled());
    // Asking again during the import must return without opening another panel, which is why the
    // count stays at 1.
    view.chooseCustomImage();
    EXPECT_EQ(chooser.asked, 1);
    // A panel opened meanwhile waits for the import too.
    BackgroundPickerPopover second(*take.state, take.toasts, &chooser);
    // The second picker shares only the state, the toasts and the chooser with the first, so the
    // block cannot be something the first view keeps to itself.
    EXPECT_FALSE(second.chooseButton()->isEnabled());

    // The take changes while the panel is open: its answer lands nowhere.
    take.state->setRecordingID(QUuid::createUuid());
    // The spy starts only after the take has its new ID and before the panel answers, so it
    // catches the end of this very import.
    QSignalSpy finished(&view, &BackgroundPickerPopover::importFinished);
    // Changing the name resumes the waiting panel, which then returns the picture's path.
    chooser.release.setObjectName(QStringLiteral("go"));
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(5000));
    editor::test::TakeFixture::settle();
    EXPECT_FALSE(take.state->customBackgroundURL());
    EXPECT_EQ(take.state->background(), BackgroundStyle::obsidian);
    // The dropped result is silent: neither a success nor a failure is reported for a take that is
    // no longer open.
    EXPECT_TRUE(take.toasts.toasts().isEmpty());
    // Both pickers become usable again, although the import led to nothing.
    EXPECT_TRUE(view.chooseButton()->isEnabled());
    EXPECT_TRUE(second.chooseButton()->isEnabled());
}

// The first picker renders its pictures and is destroyed before the second is built. What it
// rendered has to outlast it, so that the second can show every tile at once.
TEST(UiBackgroundPicker, AReopenedPickerShowsEveryTileWithoutRendering)
{
    PanelTake take;
    {
        Picker first(take);
        first.view.show();
        ASSERT_TRUE(panels::test::waitForPictures(first.view));
    }
    Picker again(take);
    again.view.show();
    // No events are processed between showing and checking, so a rendering that had been started
    // would still be reported here.
    for (auto *view : again.view.findChildren<editor::DesktopBackgroundView *>())
        EXPECT_FALSE(view->isRendering()) << model::rawValue(view->style()).toStdString();
}

TEST(UiBackgroundPicker, Screenshots)
{
    // The skip leaves the test at once, before a take is made.
    if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
        GTEST_SKIP() << "screenshots only with OMBRIX_SCREENSHOT_DIR";
    for (const app::Appearance appearance : { app::Appearance::Light, app::Appearance::Dark }) {
        // Declared before the take and the pickers, so the forced appearance lasts until they are
        // gone and is lifted before the next round.
        panels::test::AppearanceScope scope(appearance);
        PanelTake take;
        take.state->setBackground(BackgroundStyle::none);
        {
            // Each background gets a picker of its own, built after the state was set, so the
            // picture shows how it opens and not how it changes.
            Picker picker(take);
            panels::test::screenshot(picker.view, QStringLiteral("picker-none"), appearance);
        }
        take.state->setBackground(BackgroundStyle::sonomaPurple);
        {
            Picker picker(take);
            panels::test::screenshot(picker.view, QStringLiteral("picker-wallpaper"), appearance);
        }
        {
            Picker picker(take);
            ASSERT_TRUE(picker.import(writePicture(take.dir.filePath(QStringLiteral("mine.png")))));
            panels::test::screenshot(picker.view, QStringLiteral("picker-custom"), appearance);
            // The title bar is switched on through the state while the picker is open, so this
            // picture also relies on the picker following the state.
            take.state->setShowWindowChrome(true);
            take.state->setWindowTitle(QStringLiteral("Product tour"));
            panels::test::screenshot(picker.view, QStringLiteral("picker-titlebar"), appearance);
        }
    }
}

// Checks the symbols of the panels by name and paints them side by side on one sheet.
TEST(UiPanelSymbols, EveryPanelSymbolExistsAndDraws)
{
    const QStringList names { QStringLiteral("photo"), QStringLiteral("photo.badge.plus"),
        QStringLiteral("person.crop.circle.badge.minus"), QStringLiteral("forward.fill"), QStringLiteral("trash"),
        QStringLiteral("hourglass"), QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("captions.bubble"),
        QStringLiteral("hand.raised.slash.fill"), QStringLiteral("cursorarrow.slash"), QStringLiteral("xmark") };
    // One cell of 72 pixels per symbol, so eleven names give a width of 792. A symbol of 64 sits
    // in its cell with a margin of 4 on each side.
    QImage sheet(names.size() * 72, 72, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < names.size(); ++i) {
        // The name is looked up first, so an unknown symbol is told apart from one that exists but
        // gives no picture.
        ASSERT_TRUE(app::SymbolImage::exists(names.at(i))) << names.at(i).toStdString();
        const QPixmap symbol = app::SymbolImage::pixmap(names.at(i), QSize(64, 64), Qt::black);
        ASSERT_FALSE(symbol.isNull()) << names.at(i).toStdString();
        painter.drawPixmap(i * 72 + 4, 4, symbol);
    }
    // Painting has to be finished before the sheet is saved.
    painter.end();
    if (const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR"); !dir.isEmpty())
        sheet.save(dir + QStringLiteral("/panel-symbols.png"));
}
