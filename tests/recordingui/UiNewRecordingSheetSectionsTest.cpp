/*
 * Checks the lower part of the recording sheet: the input cards and their pickers, the level
 * meter, the options row and the footer. The fixture hands the sections services that read its own
 * fields, so a test changes a device list or a flag and sees the sheet follow. Most tests load the
 * sheet with openLoaded(), act through clicks, keys or the sheet's model, and compare the widgets
 * with the stored defaults. The scripted sound server has to outlast the streams of the sheet's
 * monitors, which the destructor waits for.
 */
#include "SheetFixture.h"

#include "capture/MicLevelMonitor.h"
#include "platform/fake/FakeAudioCapture.h"
#include "recording/TeleprompterController.h"
#include "recording/ui/NewRecordingSheetSections.h"
#include "recording/ui/SourceGridView.h"

#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include <algorithm>

using namespace ombrix;
using namespace ombrix::test;
using library::RecordingCursorMode;
using recording::CaptureInputsSection;
using recording::CaptureOptionsRow;
using recording::NewRecordingSheet;
using recording::NewRecordingSheetModel;
using recording::RecordingSourceKind;
using recording::SourceCard;
using recording::StartFooter;

namespace {

capture::CaptureDevice device(capture::CaptureDevice::Kind kind, QString id, QString name)
{
    return { kind, std::move(id), std::move(name) };
}

// A panel that shows nothing and only remembers its frame. The counting is done by the factory
// that makes it, not in here.
class CountedPanel final : public recording::TeleprompterPanel {
public:
    explicit CountedPanel(QRectF frame)
        : m_frame(frame)
    {
    }
    void orderFront() override { }
    void orderOut() override { }
    QRectF frame() const override { return m_frame; }

private:
    QRectF m_frame;
};

class UiNewRecordingSheetSections : public SheetFixture {
protected:
    // Called while the member `teleprompter` is being built, so it may only use what is ready by
    // then: the base class and panelsMade, which is declared earlier. The functions keep `this`
    // and look at the fields later.
    recording::TeleprompterEnvironment teleprompterEnvironment()
    {
        recording::TeleprompterEnvironment environment;
        environment.clock = &clock;
        environment.availableAreas = [] { return QList<QRectF> { QRectF(0, 0, 1440, 875) }; };
        environment.mainAvailableArea = [] { return std::optional<QRectF>(QRectF(0, 0, 1440, 875)); };
        environment.makePanel = [this](recording::TeleprompterController &, const QRectF &frame) {
            // Counts how many panels were made, so that a test can tell a panel shown again from a
            // second one.
            ++panelsMade;
            return std::make_unique<CountedPanel>(frame);
        };
        return environment;
    }

    // The device lists are filled after the sections are made. That works because the services
    // read the fields at each call, which also lets a test plug in a device later.
    UiNewRecordingSheetSections()
    {
        recording::SheetSectionServices services;
        services.teleprompter = &teleprompter;
        services.cameras = [this] {
            // Lets a test check how often the sheet asks for the cameras.
            ++cameraQueries;
            return cameras;
        };
        services.microphones = [this] { return microphones; };
        services.monitors = [this] {
            auto monitor = std::make_unique<capture::MicLevelMonitor>(audio, clock);
            // Only a look at the monitor, which goes to the caller. The pointer is good as long as
            // the sheet keeps its meter, so don't use it after the sheet is deleted.
            monitors << monitor.get();
            return monitor;
        };
        // Read at each call: a test that sets `composite` to false plays a desktop that can't keep
        // panels out of a recording.
        services.panelsLeftOut = [this] { return composite; };
        sections = recording::standardSheetSections(services);
        cameras = { device(capture::CaptureDevice::Kind::camera, "/dev/video0", "Desk Camera"),
            device(capture::CaptureDevice::Kind::camera, "/dev/video2", "Room Camera") };
        microphones = { device(capture::CaptureDevice::Kind::microphone, "alsa_input.usb", "USB Microphone") };
    }
    // The sheet's level monitors close their streams on threads of their own once gone:
    // the scripted sound server stays until every stream is closed.
    ~UiNewRecordingSheetSections() override
    {
        // TearDown() has already deleted the sheet, and the member `audio` is destroyed only after
        // this body, so this is the place to wait. Ten seconds bound the wait if a stream never
        // closes.
        EXPECT_TRUE(capture::MicLevelMonitor::waitForClosedStreams(std::chrono::seconds(10)));
    }

    // Shows the sheet, ends the catalog load in virtual time and gives real time for what follows
    // from it. Fields that shape the catalog or the options have to be set before this call.
    NewRecordingSheet *openLoaded(RecordingSourceKind kind = RecordingSourceKind::display)
    {
        openSheet(kind);
        finishLoads();
        settle(50);
        return sheet;
    }
    // Looks in the current sheet on each call. After a sheet is deleted and another opened, ask
    // again and keep no earlier result.
    CaptureInputsSection *inputs() const { return sheet->findChild<CaptureInputsSection *>(); }
    CaptureOptionsRow *options() const { return sheet->findChild<CaptureOptionsRow *>(); }
    StartFooter *footer() const { return sheet->findChild<StartFooter *>(); }

    int panelsMade = 0;
    recording::TeleprompterController teleprompter { teleprompterEnvironment() };
    platform::FakeAudioCapture audio;
    QList<capture::CaptureDevice> cameras;
    QList<capture::CaptureDevice> microphones;
    int cameraQueries = 0;
    bool composite = true;
    QList<capture::MicLevelMonitor *> monitors;
};

} // namespace

TEST(MicLevelMeterRules, WordsTintsAndWidths)
{
    struct Case {
        bool active;
        float level;
        QString word;
        recording::MicBarTint tint;
        qreal width; // of 70
    };
    using recording::MicBarTint;
    // The expected width is the level times 70, held between 2 and 70: 0.69 gives 48.3, 0 gives
    // the least width of 2, and 1.6 stops at 70. Two limits are tried from both sides: the word
    // changes only above 0.04, and the bar turns red at 0.7 itself. The first row shows that being
    // off changes the word but neither the tint nor the width.
    const QList<Case> cases = {
        { false, 0.5f, "Mic off", MicBarTint::green, 35 },
        { true, 0.0f, "Mic test", MicBarTint::tertiary, 2 },
        { true, 0.04f, "Mic test", MicBarTint::green, 2.8 }, // green already, still "Mic test"
        { true, 0.0401f, "Mic OK", MicBarTint::green, 2.807 },
        { true, 0.69f, "Mic OK", MicBarTint::green, 48.3 },
        { true, 0.7f, "Mic OK", MicBarTint::red, 49 },
        { true, 1.6f, "Mic OK", MicBarTint::red, 70 },
        { true, -0.3f, "Mic test", MicBarTint::tertiary, 2 },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(recording::micStatusWord(c.active, c.level), c.word) << c.level;
        EXPECT_EQ(recording::micBarTint(c.level), c.tint) << c.level;
        // The levels are floats and the widths doubles, so the comparison allows for rounding.
        EXPECT_NEAR(recording::micBarWidth(c.level, 70), c.width, 0.01) << c.level;
    }
}

TEST_F(UiNewRecordingSheetSections, SwitchesWriteTheirKeysAtOnce)
{
    openLoaded();
    UserDefaults &defaults = UserDefaults::standard();
    struct Case {
        recording::InputCard *card;
        QString key;
        bool initially;
        QString onSymbol;
        QString offSymbol;
    };
    // The camera starts off while the microphone and system audio start on, so the loop covers a
    // switch in both directions.
    const QList<Case> cases = {
        { inputs()->cameraCard(), NewRecordingSheetModel::kWebcamOnKey, false, "video.fill", "video" },
        { inputs()->microphoneCard(), NewRecordingSheetModel::kMicOnKey, true, "mic.fill", "mic" },
        { inputs()->systemAudioCard(), NewRecordingSheetModel::kAudioOnKey, true, "speaker.wave.2.fill",
            "speaker.slash" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.card->isOn(), c.initially) << c.key.toStdString();
        QTest::mouseClick(c.card->toggle(), Qt::LeftButton);
        // The defaults are read right after the click, with no event loop in between: the value
        // must be written during the click itself. An unset key would give no value and fail here.
        EXPECT_EQ(defaults.optionalBool(c.key), !c.initially) << c.key.toStdString();
        EXPECT_EQ(c.card->currentSymbol(), !c.initially ? c.onSymbol : c.offSymbol);
        // The second click must store the initial value explicitly, not drop the key, and bring
        // the first symbol back.
        QTest::mouseClick(c.card->toggle(), Qt::LeftButton);
        EXPECT_EQ(defaults.optionalBool(c.key), c.initially);
        EXPECT_EQ(c.card->currentSymbol(), c.initially ? c.onSymbol : c.offSymbol);
    }
}

TEST_F(UiNewRecordingSheetSections, PickersListDevicesAndStoreTheChoice)
{
    // Stored before the sheet opens, so the sheet meets an id that none of the listed devices has.
    UserDefaults::standard().setString(NewRecordingSheetModel::kMicrophoneIDKey, QStringLiteral("gone-mic"));
    openLoaded();
    recording::DevicePicker *camera = inputs()->cameraPicker();
    recording::DevicePicker *microphone = inputs()->microphonePicker();
    // The lists arrive after opening. Three rows are the system default and two cameras; two rows
    // are the default and one microphone.
    ASSERT_TRUE(waitUntil([&] { return camera->options().size() == 3 && microphone->options().size() == 2; }));
    EXPECT_EQ(camera->options(),
        (QList<settings::DevicePickerOption> {
            { "", "System default" }, { "/dev/video0", "Desk Camera" }, { "/dev/video2", "Room Camera" } }));
    // A stored id of a missing device stays stored, and no row is chosen.
    EXPECT_EQ(microphone->selectedID(), QStringLiteral("gone-mic"));
    // No row carries the stored id, so there is no name to show. Falling back to the default here
    // would lose the choice for a microphone that is only unplugged.
    EXPECT_TRUE(microphone->text().isEmpty());
    EXPECT_EQ(UserDefaults::standard().string(NewRecordingSheetModel::kMicrophoneIDKey), QStringLiteral("gone-mic"));
    // The camera is off: its picker is dimmed and disabled.
    EXPECT_FALSE(camera->isEnabled());
    EXPECT_DOUBLE_EQ(camera->drawnOpacity(), 0.45);
    QTest::mouseClick(inputs()->cameraCard()->toggle(), Qt::LeftButton);
    EXPECT_TRUE(camera->isEnabled());
    EXPECT_DOUBLE_EQ(camera->drawnOpacity(), 1.0);
    // Row 2 is the room camera, after the system default and the desk camera.
    camera->popup()->actions()[2]->trigger();
    EXPECT_EQ(UserDefaults::standard().string(NewRecordingSheetModel::kCameraIDKey), QStringLiteral("/dev/video2"));
    EXPECT_EQ(camera->text(), QStringLiteral("Room Camera"));
    // Off again: the choice stays; on again: it is still there.
    QTest::mouseClick(inputs()->cameraCard()->toggle(), Qt::LeftButton);
    EXPECT_EQ(camera->selectedID(), QStringLiteral("/dev/video2"));
    EXPECT_EQ(camera->text(), QStringLiteral("Room Camera"));
    QTest::mouseClick(inputs()->cameraCard()->toggle(), Qt::LeftButton);
    // Row 0 is the system default, which is stored as an empty id.
    camera->popup()->actions()[0]->trigger();
    EXPECT_EQ(UserDefaults::standard().string(NewRecordingSheetModel::kCameraIDKey), QString());
    // A device plugged in shows up when the menu opens: one query per opening.
    const int before = cameraQueries;
    // Only the fixture's list changes here, and the sheet isn't told: it has to ask again by
    // itself.
    cameras << device(capture::CaptureDevice::Kind::camera, "/dev/video4", "New Camera");
    // Stands for opening the menu without putting a popup on the screen, which would take the
    // input.
    Q_EMIT camera->popup()->aboutToShow();
    // The new list comes some time after the signal. Four rows are the default and three cameras.
    ASSERT_TRUE(waitUntil([&] { return camera->options().size() == 4; }));
    EXPECT_EQ(cameraQueries, before + 1);
    // update() only schedules a paint; the wait below lets it happen before the queries are
    // counted again.
    camera->update();
    settle(30);
    EXPECT_EQ(cameraQueries, before + 1) << "painting asks nothing";
}

TEST_F(UiNewRecordingSheetSections, MeterFollowsTheChosenMicrophoneAndStopsOnClose)
{
    openLoaded();
    recording::MicLevelMeter *meter = inputs()->meter();
    // The fixture's factory ran once. The test must stop here if it didn't, as the lines below
    // index the list.
    ASSERT_EQ(monitors.size(), 1);
    EXPECT_TRUE(meter->isMonitoring());
    // The sheet stores "no choice" as an empty id, but the monitor gets no id at all, and clearing
    // the choice further down has to lead back to that.
    EXPECT_EQ(monitors[0]->currentDeviceID(), std::nullopt) << "no choice: the default microphone";
    EXPECT_EQ(meter->statusWord(), QStringLiteral("Mic test"));
    sheet->model().setChosenMicrophoneID(QStringLiteral("alsa_input.usb"));
    // The same monitor moves to the other microphone while it runs; the test goes on reading entry
    // 0.
    EXPECT_EQ(monitors[0]->currentDeviceID(), QStringLiteral("alsa_input.usb"));
    sheet->model().setChosenMicrophoneID(QString());
    EXPECT_EQ(monitors[0]->currentDeviceID(), std::nullopt);
    // Either input on keeps the meter live; both off: "Mic off", the monitor still runs.
    sheet->model().setIncludeWebcam(true);
    // The camera was switched on first, so at no point are both inputs off. The meter therefore
    // goes on with the microphone itself switched off.
    sheet->model().setIncludeMicrophone(false);
    EXPECT_EQ(meter->statusWord(), QStringLiteral("Mic test"));
    sheet->model().setIncludeWebcam(false);
    EXPECT_EQ(meter->statusWord(), QStringLiteral("Mic off"));
    EXPECT_TRUE(meter->isMonitoring());
    sheet->model().setIncludeWebcam(true);
    EXPECT_EQ(meter->statusWord(), QStringLiteral("Mic test"));
    QTest::keyClick(sheet, Qt::Key_Escape);
    // The meter is read after the sheet has closed, so closing may stop it but must not delete the
    // widget at once.
    EXPECT_FALSE(meter->isMonitoring());
}

TEST_F(UiNewRecordingSheetSections, CursorMenuOffersThreeModesWithTheCheckOnTheModeInForce)
{
    // Added before opening, since the load returns the catalog as it is when it finishes.
    catalog.windows << sheetWindow(30, QStringLiteral("iPhone 15"), QStringLiteral("Simulator"));
    // Replaces the "simulator" that sheetWindow() derives from the name. With this identifier the
    // window starts in touch mode.
    catalog.windows.last().bundleIdentifier = QStringLiteral("com.apple.iphonesimulator");
    openLoaded(RecordingSourceKind::window);
    recording::CursorModeCard *card = inputs()->cursorCard();
    auto titles = [&] {
        // Rebuilt before each look at the menu. An action taken from it earlier shouldn't be kept
        // across a rebuild.
        card->rebuildMenu();
        QStringList out;
        for (QAction *action : card->menu()->actions())
            out << action->text();
        return out;
    };
    EXPECT_EQ(titles(), (QStringList { "System Cursor", "Pointer", "Touch Mode" }));
    sheet->model().selectSource(QStringLiteral("window:30"));
    // Nothing has been picked yet, so the mode follows the window: touch for the simulator, and
    // pointer for the ordinary window selected next.
    EXPECT_EQ(sheet->model().effectiveCursorMode(), RecordingCursorMode::touch);
    EXPECT_EQ(recording::cursorModePresentation(RecordingCursorMode::touch).description,
        QStringLiteral("Hide pointer, render taps and swipes"));
    sheet->model().selectSource(QStringLiteral("window:10"));
    EXPECT_EQ(sheet->model().effectiveCursorMode(), RecordingCursorMode::pointer);
    card->rebuildMenu();
    // Action 0 is the system cursor. Picking it writes two keys: the mode, and false for touch on
    // mobile windows.
    card->menu()->actions()[0]->trigger();
    EXPECT_EQ(UserDefaults::standard().string(library::kDefaultRecordingCursorModeKey), QStringLiteral("system"));
    EXPECT_EQ(UserDefaults::standard().optionalBool(library::kDefaultMobileTouchModeKey), false);
    // The simulator again, which gave touch before the pick. Now the stored mode wins over the
    // window's own default.
    sheet->model().selectSource(QStringLiteral("window:30"));
    EXPECT_EQ(sheet->model().effectiveCursorMode(), RecordingCursorMode::system) << "the pick holds";
    card->rebuildMenu();
    // Action 2 is touch mode, which sets the second key back to true along with the mode.
    card->menu()->actions()[2]->trigger();
    EXPECT_EQ(UserDefaults::standard().string(library::kDefaultRecordingCursorModeKey), QStringLiteral("touch"));
    EXPECT_EQ(UserDefaults::standard().optionalBool(library::kDefaultMobileTouchModeKey), true);
    EXPECT_EQ(titles(), (QStringList { "System Cursor", "Pointer", "Touch Mode" }));
}

TEST_F(UiNewRecordingSheetSections, OptionsRowFollowsKindSourceAndTeleprompter)
{
    // Has to happen before the load. The helper would give window 14 the identifier "browser";
    // "firefox" makes the sheet treat it as a browser window.
    for (recording::WindowSource &window : catalog.windows) {
        if (window.id == 14)
            window.bundleIdentifier = QStringLiteral("firefox");
    }
    openLoaded(RecordingSourceKind::window);
    recording::OptionControl *topBar = options()->topBar();
    sheet->model().selectKind(RecordingSourceKind::application);
    // Dimmed and disabled for an application, and back at full strength as soon as the kind is a
    // window again.
    EXPECT_DOUBLE_EQ(topBar->drawnOpacity(), 0.7);
    EXPECT_FALSE(topBar->toggle()->isEnabled());
    EXPECT_EQ(topBar->toolTip(), QStringLiteral("Window capture only — display & app captures aren't cropped."));
    sheet->model().selectKind(RecordingSourceKind::window);
    EXPECT_DOUBLE_EQ(topBar->drawnOpacity(), 1.0);
    // A browser window: the crop by default.
    sheet->model().selectSource(QStringLiteral("window:14"));
    // Nothing is stored yet, so the window decides: unchecked for the browser, checked for the
    // mail window after it.
    EXPECT_FALSE(topBar->toggle()->isChecked());
    EXPECT_EQ(topBar->symbol(), QStringLiteral("rectangle.split.1x2"));
    sheet->model().selectSource(QStringLiteral("window:12"));
    EXPECT_TRUE(topBar->toggle()->isChecked());
    // The mail window's switch was on, so this click turns it off and stores that as the choice
    // for all windows.
    QTest::mouseClick(topBar->toggle(), Qt::LeftButton);
    // The fallback passed here is true, so reading false proves that a value was really stored.
    EXPECT_FALSE(UserDefaults::standard().boolValue(NewRecordingSheetModel::kIncludeWindowChromeKey, true));
    // Window 10 would be on by default and window 14 off. Both being off shows that the stored
    // value replaced the default for each kind of window.
    for (const QString &id : { QStringLiteral("window:10"), QStringLiteral("window:14") }) {
        sheet->model().selectSource(id);
        EXPECT_FALSE(topBar->toggle()->isChecked()) << "after one touch the stored value holds";
    }

    recording::OptionControl *prompter = options()->teleprompterControl();
    QTest::mouseClick(prompter->toggle(), Qt::LeftButton);
    EXPECT_TRUE(teleprompter.isVisible());
    // Already visible through the click, so this second call must reuse the panel: the count stays
    // at 1.
    teleprompter.show();
    EXPECT_EQ(panelsMade, 1);
    EXPECT_EQ(prompter->toolTip(), QStringLiteral("Floating script visible — won't appear in the recording."));
    // Hidden through the controller, not the switch; the switch has to follow.
    teleprompter.hide();
    EXPECT_FALSE(prompter->toggle()->isChecked());
    // Switched off while hidden: the scroll stops anyway.
    teleprompter.setAutoScrolling(true);
    teleprompter.startScrollTimer();
    // Checks the switch while the prompter is hidden, so that the click below is one that turns it
    // off. Otherwise the click would show the panel.
    prompter->toggle()->setChecked(true);
    QTest::mouseClick(prompter->toggle(), Qt::LeftButton);
    // Both are checked, since the flag and the timer that does the scrolling are separate and each
    // has to be stopped.
    EXPECT_FALSE(teleprompter.isAutoScrolling());
    EXPECT_FALSE(teleprompter.hasScrollTimer());
}

TEST_F(UiNewRecordingSheetSections, TeleprompterTooltipPromisesNothingWithoutComposite)
{
    // Both the flag and the visible prompter are in place before the sheet opens, so the text has
    // to be right without a click on the switch.
    composite = false;
    teleprompter.show();
    openLoaded();
    // Waits instead of reading once, as the text may be settled only some time after the sheet has
    // loaded.
    ASSERT_TRUE(waitUntil([&] { return options()->teleprompterControl()->toolTip().contains("can't keep it out"); }));
}

TEST_F(UiNewRecordingSheetSections, FooterStartsOnlyWithASelection)
{
    // With no display in the catalog and the sheet opened on windows, nothing is selected by
    // itself.
    catalog.displays.clear();
    openLoaded(RecordingSourceKind::window);
    QPushButton *start = footer()->startButton();
    EXPECT_FALSE(sheet->model().selectedID());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_DOUBLE_EQ(footer()->startOpacity(), 0.5);
    QTest::mouseClick(start, Qt::LeftButton);
    // Return is tried on the sheet and in the search field, because a line edit handles the key
    // before its parents do.
    QTest::keyClick(sheet, Qt::Key_Return);
    QTest::keyClick(sheet->searchField()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(sheet->isVisible()) << "Return must not press Cancel";

    // The same Start button becomes usable through the selection alone, without reopening the
    // sheet.
    sheet->model().selectSource(QStringLiteral("window:12"));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_DOUBLE_EQ(footer()->startOpacity(), 1.0);
    saveScreenshot(sheet, QStringLiteral("new-recording-full-light"));
    // The fixture's destructor takes the override back, so the dark look doesn't carry over to the
    // next test.
    app::KovaTheme::setAppearanceOverride(app::Appearance::Dark);
    settle(50);
    saveScreenshot(sheet, QStringLiteral("new-recording-full-dark"));
    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].first.id(), QStringLiteral("window:12"));
    // No switch was touched, so these are the options of a fresh sheet: camera off, microphone and
    // system audio on, and the pointer as cursor.
    EXPECT_EQ(starts[0].second,
        recording::RecordingOptions::forCapture(false, true, true, QStringLiteral("pointer"), true, std::nullopt));
    EXPECT_FALSE(sheet->isVisible());

    // The closed sheet still exists and is deleted before the next is opened, since openSheet()
    // overwrites the pointer. From here on `start` dangles, which is why footer() is asked again
    // below.
    delete sheet.data();
    openLoaded(RecordingSourceKind::window);
    QTest::mouseClick(footer()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    // Still the one start from before: Cancel closes the sheet without starting anything.
    EXPECT_EQ(starts.size(), 1u);
}

TEST_F(UiNewRecordingSheetSections, ASheetAnotherProgramAskedForStartsOnlyOnAClickOnStart)
{
    QWidget mainWindow;
    mainWindow.resize(900, 700);
    mainWindow.show();
    // All three are read by openSheet(), so they have to be set first. With `presented` the sheet
    // is opened by present() over the main window, the way an outside request would bring it up.
    forOutsideRequest = true;
    presented = true;
    presentedOver = &mainWindow;
    openLoaded(RecordingSourceKind::window);
    sheet->model().selectSource(QStringLiteral("window:12"));
    QPushButton *start = footer()->startButton();
    ASSERT_TRUE(start->isEnabled());
    EXPECT_TRUE(sheet->testAttribute(Qt::WA_ShowWithoutActivating)) << "it takes no focus from the application in use";
    EXPECT_EQ(sheet->windowModality(), Qt::NonModal) << "a modal window would be activated as it is shown";
    // In a dialog a default or auto-default button is pressed by Return, so none of the buttons
    // may be one, Cancel included.
    for (QPushButton *button : sheet->findChildren<QPushButton *>())
        EXPECT_FALSE(button->isDefault() || button->autoDefault()) << button->text().toStdString();
    // Without a focus policy the button can't be reached with Tab or take focus from a click, and
    // so Space can't press it either.
    EXPECT_EQ(start->focusPolicy(), Qt::NoFocus);
    const QList<QLabel *> labels = sheet->findChildren<QLabel *>();
    // Only the beginning of the text is compared, so the rest of the sentence may change freely.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel *label) {
        return label->text().startsWith(QStringLiteral("Another program asks for a recording."));
    })) << "the sheet says who asked";
    saveScreenshot(sheet, QStringLiteral("new-recording-outside-request"));

    // A stray Return records nothing, and the keyboard never reaches Start.
    QTest::keyClick(sheet, Qt::Key_Return);
    QTest::keyClick(sheet->searchField()->lineEdit(), Qt::Key_Return);
    // Forty steps are meant to go round all the controls that take focus. The check runs after
    // each step, as Start could hold the focus for just one of them.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(sheet, Qt::Key_Tab);
        EXPECT_FALSE(start->hasFocus());
    }
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(sheet->isVisible());

    // The click is the one way left: it must still work on a button that never takes focus.
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].first.id(), QStringLiteral("window:12"));
}

namespace {

// Returns what a screen reader would be told. A widget without an accessible interface gives an
// empty string, which the checks below then report as a missing name.
QString accessibleText(QWidget *widget, QAccessible::Text kind)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(kind) : QString();
}

} // namespace

TEST_F(UiNewRecordingSheetSections, EveryControlAndTileHasTheNameAPersonReads)
{
    openLoaded(RecordingSourceKind::window);
    // The tiles come with the loaded catalog; a longer wait lets the grid and its pictures settle
    // before they are looked up.
    settle();
    // Gives null for a card that isn't there, which the loop below turns into a failure with the
    // row's name.
    const auto card = [&](const char *id) -> QWidget * { return sheet->grid()->cardFor(QString::fromLatin1(id)); };
    // The expected descriptions come from the tooltip or the mode's presentation where there is
    // one, so the spoken text has to agree with the text on the screen.
    const struct {
        QWidget *widget;
        QString name;
        QString description; // none: not checked
    } named[] = {
        { sheet->refreshButton(), QStringLiteral("Refresh"), {} },
        { sheet->closeButton(), QStringLiteral("Close"), {} },
        { inputs()->cameraCard()->toggle(), QStringLiteral("Face Camera"), {} },
        { inputs()->microphoneCard()->toggle(), QStringLiteral("Microphone"), {} },
        { inputs()->systemAudioCard()->toggle(), QStringLiteral("System Audio"), {} },
        { options()->topBar()->toggle(), QStringLiteral("Include top bar"), options()->topBar()->toolTip() },
        { options()->teleprompterControl()->toggle(), QStringLiteral("Teleprompter"),
            options()->teleprompterControl()->toolTip() },
        { inputs()->cursorCard(),
            QStringLiteral("Cursor: ") + recording::cursorModePresentation(sheet->model().effectiveCursorMode()).title,
            recording::cursorModePresentation(sheet->model().effectiveCursorMode()).description },
        { sheet->searchField()->findChild<QToolButton *>(), QStringLiteral("Clear search"), {} },
        { card("window:10"), QStringLiteral("Quarterly plan"), QStringLiteral("Writer · 1280 × 800") },
        { card("window:13"), QStringLiteral("Terminal"), QStringLiteral("800 × 500") }, // no title: the app's
    };
    for (const auto &row : named) {
        // Stops at a missing widget, naming the row, before anything is asked of it.
        ASSERT_TRUE(row.widget) << row.name.toStdString();
        EXPECT_EQ(accessibleText(row.widget, QAccessible::Name), row.name);
        if (!row.description.isEmpty()) {
            EXPECT_EQ(accessibleText(row.widget, QAccessible::Description), row.description) << row.name.toStdString();
        }
    }

    // Every button, switch and tile of the sheet reads a name of words, never its
    // object name or an identifier.
    QList<QWidget *> controls;
    // Covers push buttons, tool buttons and switches alike, as they share this base class. A new
    // button without a name is thus caught without being added to the table above.
    for (QAbstractButton *button : sheet->findChildren<QAbstractButton *>())
        controls << button;
    for (SourceCard *tile : sheet->findChildren<SourceCard *>())
        controls << tile;
    // Without this the loop would pass for tiles even if the grid had made none.
    ASSERT_FALSE(sheet->findChildren<SourceCard *>().isEmpty());
    // Matches runs of letters and digits joined by a dot, underscore or colon, such as
    // "video.fill" or "window:10". A single word like "Refresh" has no joint, and "Quarterly plan"
    // has a space, so neither matches.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z0-9]+([._:][A-Za-z0-9]+)+$"));
    for (QWidget *control : std::as_const(controls)) {
        const QString name = accessibleText(control, QAccessible::Name);
        // Names the widget's class in the failure message, which helps most when the name itself
        // is empty.
        const std::string what = control->metaObject()->className() + std::string(" ") + name.toStdString();
        EXPECT_FALSE(name.trimmed().isEmpty()) << what;
        EXPECT_NE(name, control->objectName()) << what;
        EXPECT_FALSE(identifier.match(name).hasMatch()) << what;
    }

    // The cursor card's name follows the mode in force.
    sheet->model().pickCursorMode(RecordingCursorMode::touch);
    // Read without reopening the sheet: the name has to change together with the mode, or a screen
    // reader would go on announcing the old one.
    EXPECT_EQ(accessibleText(inputs()->cursorCard(), QAccessible::Name),
        QStringLiteral("Cursor: ") + recording::cursorModePresentation(RecordingCursorMode::touch).title);
}
