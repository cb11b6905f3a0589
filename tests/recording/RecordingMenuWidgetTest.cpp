// The "Recording" menu as rendered, and the main window following the engine's states.
#include "TempHome.h"

#include "foundation/UserDefaults.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/MainWindowRecording.h"
#include "recording/RecordingCommandRouter.h"
#include "recording/RecordingMenuModel.h"
#include "recording/ui/RecordingControlBar.h"
#include "recording/ui/RecordingControlPanel.h"
#include "recording/ui/RecordingMenu.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::recording;
using State = capture::ScreenRecorder::State;

// Exercises the Recording menu and the main window's recording controller with real widgets and
// temporary settings. The menu tests feed RecordingMenu a model, a router and made-up devices,
// trigger actions by id, and read back labels, stored settings and router requests. Menu contents
// can arrive late, so they wait for them first. The window tests give MainWindowRecording stub
// callbacks and pass it recorder states by hand, from starting to finished or failed, checking the
// bar, windows, selection and active recording along the way.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Holds the snapshot by value, so each refresh returns the same content. The load has nothing to
// wait for and finishes as soon as it runs.
RecordingMenuModel::Loader loaderOf(SourceCatalog::Snapshot snapshot)
{
    return [snapshot]() -> QCoro::Task<SourceCatalog::Snapshot> { co_return snapshot; };
}

SourceCatalog::Snapshot twoDisplays()
{
    SourceCatalog::Snapshot s;
    for (quint32 id : { 1u, 2u }) {
        DisplaySource d;
        d.id = id;
        d.name = QStringLiteral("Display %1").arg(id);
        s.displays << d;
    }
    return s;
}

// Two microphones, so that choosing mic.b can be told apart from falling back to mic.a. The
// fallbacks are taken after the lists are filled, since front() needs a list that is not empty.
RecordingMenuDevices someDevices()
{
    RecordingMenuDevices devices;
    devices.cameras = { { capture::CaptureDevice::Kind::camera, "/dev/video0", "Integrated Camera" } };
    devices.microphones = { { capture::CaptureDevice::Kind::microphone, "mic.a", "Built-in Microphone" },
        { capture::CaptureDevice::Kind::microphone, "mic.b", "USB Headset" } };
    devices.fallbackCamera = devices.cameras.front();
    devices.fallbackMicrophone = devices.microphones.front();
    return devices;
}

class UiRecordingMenu : public ::testing::Test {
protected:
    // The order of these members matters: the settings file lies in this directory, and the model
    // keeps a pointer to the settings.
    QTemporaryDir dir;
    UserDefaults defaults { dir.filePath(QStringLiteral("Ombrix.conf")) };
    RecordingMenuModel model { loaderOf(twoDisplays()), &defaults };
    RecordingCommandRouter router;
};

} // namespace

TEST_F(UiRecordingMenu, RendersTheBuilderAndRunsItsRows)
{
    RecordingMenu menu({ nullptr, nullptr, &model, &router, &defaults, [] { return someDevices(); } });
    EXPECT_EQ(menu.title(), "Recording");
    // The device list reaches the menu's input some time after construction, so the rows are not
    // checked until the cameras are there.
    ASSERT_TRUE(test::waitUntil([&] { return !menu.currentInput().cameras.isEmpty(); }));
    // The model has no snapshot yet, so the status row asks for a refresh instead of listing
    // sources.
    EXPECT_EQ(menu.actionFor("sourcesStatus")->text(), "Sources need refresh");
    EXPECT_FALSE(menu.actionFor("stop")->isEnabled());
    EXPECT_EQ(menu.actionFor("newRecording")->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));

    // Refreshing lists the displays; the menu is rebuilt for its new shape.
    menu.actionFor("refresh")->trigger();
    // The refresh result comes in later. Rows are looked up by id again after it, because a
    // rebuild may replace the action objects.
    ASSERT_TRUE(test::waitUntil([&] { return menu.actionFor("display:2") != nullptr; }));
    // With no source saved, the default is the first display.
    EXPECT_EQ(menu.actionFor("sources")->text(), "Capture: Display 1");

    // Choosing a display stores it; the rows update in place.
    QAction *displayTwo = menu.actionFor("display:2");
    displayTwo->trigger();
    EXPECT_EQ(defaults.string(RecordingMenuSettings::kLastUsedSourceIDKey), QStringLiteral("display:2"));
    EXPECT_EQ(menu.actionFor("display:2"), displayTwo);
    EXPECT_EQ(menu.actionFor("start")->text(), "Start Recording: Display 2");

    // A microphone choice switches the microphone on; a toggle flips its setting.
    defaults.setBool(RecordingMenuSettings::kIncludeMicrophoneKey, false);
    EXPECT_EQ(menu.actionFor("microphone")->text(), "Microphone Off");
    menu.actionFor("microphone:mic.b")->trigger();
    EXPECT_TRUE(defaults.boolValue(RecordingMenuSettings::kIncludeMicrophoneKey));
    EXPECT_EQ(menu.actionFor("microphone")->text(), "Microphone: USB Headset");
    menu.actionFor("systemAudio")->trigger();
    // The setting was not written before, and one toggle stores false, so an unset value counts as
    // on. optionalBool tells a stored false from no value at all.
    EXPECT_EQ(defaults.optionalBool(RecordingMenuSettings::kIncludeSystemAudioKey), false);
    EXPECT_FALSE(menu.actionFor("systemAudio")->isChecked());

    // Requests go to the router.
    QList<NewRecordingCommandRequest> requests;
    QObject window;
    router.observeNewRecordingRequests(&window, [&](const NewRecordingCommandRequest &r) { requests << r; });
    // The picker row asks for a display, while newRecording leaves the kind open for the receiver
    // to choose.
    menu.actionFor("picker")->trigger();
    menu.actionFor("newRecording")->trigger();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].kind, RecordingSourceKind::display);
    EXPECT_FALSE(requests[1].kind.has_value());
    // A settings request shows only as a new id, so the test compares the ids before and after.
    const QUuid settingsBefore = router.settingsRequestID();
    menu.actionFor("settings")->trigger();
    EXPECT_NE(router.settingsRequestID(), settingsBefore);
}

TEST_F(UiRecordingMenu, ScreenshotsOfTheMenuAndItsSubmenus)
{
    defaults.setBool(RecordingMenuSettings::kIncludeWebcamKey, true);
    defaults.setString(RecordingMenuSettings::kLastUsedSourceIDKey, QStringLiteral("display:1"));
    // Loaded before the menu is built, so the displays are there to list from the start.
    model.startRefresh();
    ASSERT_TRUE(test::waitUntil([&] { return model.snapshot().has_value(); }));
    RecordingMenu menu({ nullptr, nullptr, &model, &router, &defaults, [] { return someDevices(); } });
    ASSERT_TRUE(test::waitUntil([&] { return !menu.currentInput().cameras.isEmpty(); }));
    // An empty id stands for the menu itself; the others name rows whose submenu is shown.
    for (const auto &[id, name] : { std::pair { QString(), QStringLiteral("recording-menu") },
             std::pair { QStringLiteral("sources"), QStringLiteral("recording-menu-sources") },
             std::pair { QStringLiteral("faceCamera"), QStringLiteral("recording-menu-face-camera") },
             std::pair { QStringLiteral("microphone"), QStringLiteral("recording-menu-microphone") } }) {
        QMenu *shown = id.isEmpty() ? &menu : menu.actionFor(id)->menu();
        ASSERT_NE(shown, nullptr);
        shown->popup(QPoint(40, 40));
        ASSERT_TRUE(test::waitUntil([&] { return shown->isVisible(); }));
        test::saveScreenshot(shown, name);
        // Closed before the next one opens, so only one popup is up at a time.
        shown->hide();
    }
}

namespace {

class UiMainWindowRecording : public ::testing::Test {
protected:
    // The environment holds plain pointers to the fixture's members, all of them built before this
    // body runs. The controller is a child of the window, which is declared after the router,
    // selection and panel and so is destroyed before them, taking the controller along.
    UiMainWindowRecording()
    {
        window.setCentralWidget(new QLabel(QStringLiteral("Ombrix"), &window));
        mainwindow::MainWindowRecording::Environment env;
        env.router = &router;
        env.selection = &selection;
        env.controlPanel = &panel;
        env.defaults = &defaults;
        env.hideFaceCameraPanel = [this] { ++faceCameraHides; };
        // Notes the requested kind instead of opening a sheet, and returns null because there is
        // no widget.
        env.presentSheet = [this](QWidget *, RecordingSourceKind kind, mainwindow::MainWindowRecording::StartHandler,
                               mainwindow::MainWindowRecording::SheetOpening) {
            sheetKinds << kind;
            return static_cast<QWidget *>(nullptr);
        };
        recording = new mainwindow::MainWindowRecording(env, &window);
    }
    // Takes the bar down while the clock still exists, even when a test ended early on a failed
    // assertion.
    ~UiMainWindowRecording() override { panel.hide(); }

    // Comes first because the settings path below is built from it.
    test::TempHome home;
    UserDefaults defaults { home.path() + QStringLiteral("/Ombrix.conf") };
    RecordingCommandRouter router;
    library::RecordingSelectionStore selection;
    VirtualClock clock;
    RecordingControlPanel panel { &clock };
    QMainWindow window;
    mainwindow::MainWindowRecording *recording = nullptr;
    QList<RecordingSourceKind> sheetKinds;
    int faceCameraHides = 0;
};

} // namespace

TEST_F(UiMainWindowRecording, RequestsOpenTheSheetOnTheirTab)
{
    router.requestNewRecording(RecordingSourceKind::window);
    router.requestNewRecording();
    // Both requests arrive inside the router calls, so no wait is needed. The one without a kind
    // opens the display tab.
    EXPECT_EQ(sheetKinds, (QList<RecordingSourceKind> { RecordingSourceKind::window, RecordingSourceKind::display }));
    // Set by handling the request, even though the stub returned no sheet.
    EXPECT_TRUE(defaults.boolValue(mainwindow::MainWindowRecording::kFirstRecordingModalOpenedKey));
    int settings = 0;
    QObject::connect(recording, &mainwindow::MainWindowRecording::settingsRequested, [&] { ++settings; });
    router.requestSettings();
    EXPECT_EQ(settings, 1);
}

TEST_F(UiMainWindowRecording, TheBarAndTheWindowsFollowTheEngine)
{
    window.show();
    // A second top-level window without a parent, there to show that hiding the windows passes
    // over Qt::Tool ones.
    QWidget tool(nullptr, Qt::Tool);
    tool.show();
    // Puts something into the flow, so that the empty activeRecording after the take shows it was
    // cleared.
    recording->updateRecordingFlow([](mainwindow::RecordingFlow &flow) { flow.requestAppend(QUuid::createUuid()); });

    recording->handleRecorderStateChange(State::starting());
    ASSERT_NE(panel.panel(), nullptr);
    EXPECT_TRUE(panel.isStarting());
    EXPECT_TRUE(panel.panel()->isVisible());
    EXPECT_TRUE(window.isVisible()) << "the windows stay while the capture is set up";

    // This state, not starting, hides the main window and starts the bar's clock, so the two
    // seconds below read 00:02.
    recording->handleRecorderStateChange(State::recording());
    EXPECT_FALSE(panel.isStarting());
    EXPECT_TRUE(panel.isTimerRunning());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(tool.isVisible()) << "tool windows are not the app's windows";
    EXPECT_TRUE(panel.panel()->isVisible());
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(panel.panel()->faceText(), "00:02");

    // The bar stays up while the take is being closed and goes only with the finished state.
    recording->handleRecorderStateChange(State::stopping());
    EXPECT_TRUE(panel.panel()->isVisible());

    library::RecordingMeta meta;
    meta.id = QUuid::createUuid();
    // One state change hides the bar, selects the new recording, clears the flow and hides the
    // face camera once. The main window may come back later, hence the wait at the end.
    recording->handleRecorderStateChange(State::finished(meta));
    EXPECT_FALSE(panel.panel()->isVisible());
    EXPECT_FALSE(panel.isTimerRunning());
    ASSERT_TRUE(selection.selectedRecording().has_value());
    EXPECT_EQ(selection.selectedRecording()->id, meta.id);
    EXPECT_FALSE(recording->activeRecording().has_value());
    EXPECT_EQ(faceCameraHides, 1);
    EXPECT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
}

TEST_F(UiMainWindowRecording, AFailedTakeClearsTheFlowAndAnAgentRunKeepsItsContext)
{
    window.show();
    // With this agent attached the bar is not merely hidden but never built: panel() stays null
    // through both starting and recording.
    recording->updateRecordingFlow([](mainwindow::RecordingFlow &flow) { flow.attachAgent(false, true); });
    recording->handleRecorderStateChange(State::starting());
    EXPECT_EQ(panel.panel(), nullptr) << "a run that suppresses activation shows no bar";
    recording->handleRecorderStateChange(State::recording());
    EXPECT_EQ(panel.panel(), nullptr);
    library::RecordingMeta meta;
    meta.id = QUuid::createUuid();
    recording->handleRecorderStateChange(State::finished(meta));
    // Unlike a plain take, finishing leaves the active recording in place, with its agent and no
    // source.
    ASSERT_TRUE(recording->activeRecording().has_value());
    EXPECT_TRUE(recording->activeRecording()->agent.has_value());
    EXPECT_FALSE(recording->activeRecording()->source.has_value());

    // A failure clears the agent's context too. The face camera is hidden on both endings, once
    // for finished and once for failed, which makes 2.
    recording->handleRecorderStateChange(State::failed(QStringLiteral("capture stream stopped")));
    EXPECT_FALSE(recording->activeRecording().has_value());
    EXPECT_EQ(faceCameraHides, 2);
}
