// The main road on the harness's desktop (Xvfb with openbox, PulseAudio with a null
// sink): the Record menu asks for a new recording, the sheet starts a take of another
// program's window, the floating bar shows the clock and stops the take without taking
// the focus, and the take lands in the library.
#include "../capture/X11TestDesktop.h"
#include "TempHome.h"

#include "app/RecordingAnalyticsSink.h"
#include "capture/ScreenRecorder.h"
#include "editor/model/InteractionTimeline.h"
#include "editor/state/AutoZoomPlanner.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "library/CursorTelemetry.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/MainWindowRecording.h"
#include "media/FrameExtractor.h"
#include "platform/CapturePanelRegistry.h"
#include "recording/RecordingCommandRouter.h"
#include "recording/RecordingMenuModel.h"
#include "recording/ui/RecordingControlBar.h"
#include "recording/ui/RecordingControlPanel.h"
#include "recording/ui/RecordingMenu.h"
#include "recording/ui/SourcePickerDialog.h"
#include "services/ToastCenter.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>

using namespace ombrix;
using namespace ombrix::test;
using Kind = capture::ScreenRecorder::State::Kind;

namespace {

void xdotool(const QStringList &arguments)
{
    EXPECT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
}

bool near(QRgb a, QRgb b, int tolerance = 24)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

class IntegrationRecordingFlow : public ::testing::Test {
protected:
    IntegrationRecordingFlow()
    {
        library::RecordingLibrary::Options options;
        options.root = m_home.dataHome() + QStringLiteral("/Ombrix/Recordings");
        options.toasts = &m_toasts;
        m_library = std::make_unique<library::RecordingLibrary>(options);
        capture::ScreenRecorder::Environment environment;
        environment.toasts = &m_toasts;
        m_recorder = std::make_unique<capture::ScreenRecorder>(environment);

        m_window.setObjectName(QStringLiteral("main"));
        m_window.setWindowTitle(QStringLiteral("Ombrix"));
        m_window.setCentralWidget(new QLabel(QStringLiteral("Ombrix"), &m_window));
        m_window.setGeometry(200, 420, 700, 500);
        m_menu = new recording::RecordingMenu(
            { m_library.get(), m_recorder.get(), &m_menuModel, &m_router, nullptr, {} }, &m_window);
        m_window.menuBar()->addMenu(m_menu);
        mainwindow::MainWindowRecording::Environment env;
        env.library = m_library.get();
        env.recorder = m_recorder.get();
        env.router = &m_router;
        env.selection = &m_selection;
        env.controlPanel = &m_panel;
        env.hideFaceCameraPanel = [] {};
        env.reopenForFinishedTake = [this](const library::RecordingMeta &meta) { m_reopened << meta.id; };
        m_environment = env;
        m_recording = new mainwindow::MainWindowRecording(env, &m_window);
    }
    ~IntegrationRecordingFlow() override
    {
        if (m_recorder->state().kind == Kind::recording)
            ombrix::waitFor(m_recorder->stop());
        m_panel.hide();
    }

    recording::SourcePickerDialog *sheet() const
    {
        return qobject_cast<recording::SourcePickerDialog *>(m_recording->sheet());
    }

    // Chooses `sourceID` in the open sheet and starts; returns once the take records.
    void startFromSheet(const QString &sourceID)
    {
        ASSERT_TRUE(waitUntil([&] { return sheet() && sheet()->snapshot().has_value(); }, 10000))
            << "the sheet did not open or list its sources";
        ASSERT_TRUE(waitUntil([&] { return sheet()->select(sourceID); }, 1)) << sourceID.toStdString();
        sheet()->startButton()->click();
        ASSERT_TRUE(waitUntil([&] { return m_recorder->state().kind == Kind::recording; }, 15000))
            << m_recorder->state().message.toStdString();
    }

    // Shows the window, asks for a display take and starts one of the first display
    // from the sheet; that display is in m_display once the take records.
    void startDisplayTake()
    {
        m_window.show();
        ASSERT_TRUE(waitUntil([&] { return m_window.windowHandle() && m_window.windowHandle()->isExposed(); }));
        m_router.requestNewRecording(recording::RecordingSourceKind::display);
        ASSERT_TRUE(waitUntil([&] { return m_recording->isSheetShown(); }));
        ASSERT_TRUE(waitUntil([&] { return sheet()->snapshot().has_value(); }, 10000));
        ASSERT_FALSE(sheet()->snapshot()->displays.isEmpty());
        m_display = sheet()->snapshot()->displays.front();
        startFromSheet(recording::RecordingSource(*m_display).id());
    }

    // Clicks the bar's button where the X server shows it.
    void clickStop()
    {
        auto *button = m_panel.panel()->button();
        const QPoint centre = button->mapToGlobal(button->rect().center());
        xdotool({ "mousemove", QString::number(centre.x()), QString::number(centre.y()) });
        xdotool({ "click", "1" });
    }

    TempHome m_home;
    app::ToastCenter m_toasts;
    app::RecordingAnalyticsSink m_analytics;
    app::AppAnalytics::ScopedSink m_scoped { m_analytics };
    std::unique_ptr<library::RecordingLibrary> m_library;
    std::unique_ptr<capture::ScreenRecorder> m_recorder;
    recording::RecordingMenuModel m_menuModel;
    recording::RecordingCommandRouter m_router;
    library::RecordingSelectionStore m_selection;
    recording::RecordingControlPanel m_panel;
    QMainWindow m_window;
    recording::RecordingMenu *m_menu = nullptr;
    mainwindow::MainWindowRecording *m_recording = nullptr;
    mainwindow::MainWindowRecording::Environment m_environment;
    QList<QUuid> m_reopened;
    std::optional<recording::DisplaySource> m_display;
};

} // namespace

TEST_F(IntegrationRecordingFlow, MenuSheetBarStopAndTheTakeInTheLibrary)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY")) << "run under scripts/test-session";
    TestWindowProcess notes(QStringLiteral("notes"), QStringLiteral("Notes"), QStringLiteral("Meeting notes"),
        0xff3060c0, QRect(960, 420, 640, 400));
    ASSERT_TRUE(notes.isRunning());

    m_window.show();
    ASSERT_TRUE(waitUntil([&] { return m_window.windowHandle() && m_window.windowHandle()->isExposed(); }));
    m_window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return m_window.isActiveWindow(); })) << "the main window never got the focus";

    // Recording > "New Recording..." by its shortcut, as the keyboard types it.
    xdotool({ "key", "--clearmodifiers", "ctrl+r" });
    ASSERT_TRUE(waitUntil([&] { return m_recording->isSheetShown(); })) << "Ctrl+R did not open the sheet";

    // What the bar shows in each state of the engine.
    QStringList faces;
    QObject watcher;
    QObject::connect(m_recorder.get(), &capture::ScreenRecorder::stateChanged, &watcher, [&] {
        if (m_panel.panel() && m_panel.panel()->isVisible())
            faces << m_panel.panel()->faceText();
    });
    startFromSheet(QStringLiteral("window:%1").arg(notes.window()));
    EXPECT_TRUE(faces.contains(QStringLiteral("Starting…"))) << faces.join(", ").toStdString();
    ASSERT_TRUE(waitUntil([&] { return m_panel.elapsed() >= 1.2; }, 10000));
    EXPECT_EQ(m_panel.panel()->faceText().left(4), "00:0");
    EXPECT_FALSE(m_panel.isStarting());
    EXPECT_TRUE(m_panel.panel()->isVisible());
    EXPECT_FALSE(m_window.isVisible()) << "the main window stays out of the way while recording";

    // The bar stays on screen on another workspace.
    const QString bar = QString::number(m_panel.panel()->winId());
    xdotool({ "set_desktop", "1" });
    EXPECT_TRUE(
        waitUntil([&] { return programOutput(QStringLiteral("xdotool"), { "get_desktop" }) == QStringLiteral("1"); }));
    EXPECT_TRUE(programOutput(QStringLiteral("xwininfo"), { "-id", bar }).contains(QStringLiteral("IsViewable")))
        << programOutput(QStringLiteral("xprop"), { "-id", bar }).toStdString();
    xdotool({ "set_desktop", "0" });

    // The recorded program has the focus, and keeps it through the click on Stop.
    xdotool({ "windowactivate", "--sync", QString::number(notes.window()) });
    ASSERT_TRUE(waitUntil([&] { return focusedWindow() == notes.window(); })) << focusedWindow();
    clickStop();
    // The window manager gives the focus on the press, before the bar sees the click.
    ASSERT_TRUE(waitUntil([&] { return m_recorder->state().kind != Kind::recording; }, 5000));
    EXPECT_EQ(focusedWindow(), notes.window()) << "clicking the bar took the focus";
    ASSERT_TRUE(waitUntil([&] { return m_selection.selectedRecording().has_value(); }, 20000))
        << "the take was not finished: " << m_recorder->state().message.toStdString();

    const library::RecordingMeta meta = *m_selection.selectedRecording();
    const QString folder = m_library->takeFolder(meta.id);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/screen.mp4")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/meta.json")));
    EXPECT_EQ(meta.sourceKind, QStringLiteral("window"));
    EXPECT_TRUE(waitUntil([&] { return m_window.isVisible(); })) << "the main window did not come back";
    EXPECT_FALSE(m_panel.panel()->isVisible());
    EXPECT_FALSE(m_recording->activeRecording().has_value());
}

TEST_F(IntegrationRecordingFlow, TheBarFollowsATakeWhoseWindowContentWentAway)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY")) << "run under scripts/test-session";
    ASSERT_NO_FATAL_FAILURE(startDisplayTake());
    // The window's content is taken down mid-take (its window closed).
    delete m_recording;
    m_recording = nullptr;
    ASSERT_TRUE(m_panel.panel()->isVisible());
    clickStop();
    EXPECT_TRUE(waitUntil([&] { return m_recorder->state().kind == Kind::idle; }, 20000));
    EXPECT_TRUE(waitUntil([&] { return !m_panel.panel()->isVisible(); })) << "the bar stayed after the take";
    EXPECT_FALSE(m_panel.isTimerRunning());

    // The take ended with no window: the application is asked once to reopen on it.
    ASSERT_TRUE(waitUntil([&] { return m_library->recordings().size() == 1; }));
    EXPECT_EQ(m_reopened, QList<QUuid> { m_library->recordings().first().id });
    // A window built afterwards does not handle that take again.
    m_selection.clearSelection();
    m_recording = new mainwindow::MainWindowRecording(m_environment, &m_window);
    m_recording->handleRecorderStateChange(capture::ScreenRecorder::State::finished(m_library->recordings().first()));
    EXPECT_FALSE(m_selection.selectedRecording()) << "closing and reopening selects nothing anew";
    EXPECT_EQ(m_reopened.size(), 1);
}

TEST_F(IntegrationRecordingFlow, ADisplayTakeDoesNotShowTheBar)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY")) << "run under scripts/test-session";
    // A solid backdrop under the place where the bar appears.
    constexpr QRgb kBackdrop = 0xff20a050;
    TestWindowProcess backdrop(QStringLiteral("backdrop"), QStringLiteral("Backdrop"), QStringLiteral("Backdrop"),
        kBackdrop, QRect(560, 0, 800, 200));
    ASSERT_TRUE(backdrop.isRunning());
    m_window.show();
    ASSERT_TRUE(waitUntil([&] { return m_window.windowHandle() && m_window.windowHandle()->isExposed(); }));

    // The pointer, drawn into display takes, away from the bar.
    xdotool({ "mousemove", "1900", "1060" });
    m_router.requestNewRecording(recording::RecordingSourceKind::display);
    ASSERT_TRUE(waitUntil([&] { return m_recording->isSheetShown(); }));
    ASSERT_TRUE(waitUntil([&] { return sheet()->snapshot().has_value(); }, 10000));
    ASSERT_FALSE(sheet()->snapshot()->displays.isEmpty());
    const auto display = sheet()->snapshot()->displays.front();
    startFromSheet(recording::RecordingSource(display).id());
    ASSERT_TRUE(waitUntil([&] { return m_panel.elapsed() >= 1.5; }, 10000));
    const QRect bar = m_panel.panel()->frameGeometry();
    xdotool({ "windowactivate", "--sync", QString::number(backdrop.window()) });
    clickStop();
    ASSERT_TRUE(waitUntil([&] { return m_selection.selectedRecording().has_value(); }, 20000))
        << m_recorder->state().message.toStdString();

    const library::RecordingMeta meta = *m_selection.selectedRecording();
    const QImage frame
        = media::FrameExtractor::extract(m_library->takeFolder(meta.id) + QStringLiteral("/screen.mp4"), 1.0);
    ASSERT_FALSE(frame.isNull());
    // The frame may be cropped at the top (the display's top bar): measure from its bottom.
    const QPoint origin = display.platformDisplay.nativeGeometry.topLeft();
    const int cropTop = display.platformDisplay.nativeGeometry.height() - frame.height();
    for (const QPoint p : { bar.center(), bar.topLeft() + QPoint(20, 22), bar.topRight() + QPoint(-40, 22) }) {
        const QPoint inFrame = p - origin - QPoint(0, cropTop);
        ASSERT_TRUE(frame.rect().contains(inFrame));
        EXPECT_TRUE(near(frame.pixel(inFrame), kBackdrop))
            << "the bar shows in the take at " << p.x() << "," << p.y() << ": " << std::hex << frame.pixel(inFrame);
    }
}

// The presses a take ends with on the bar (a held press on its face, the click on
// Stop that ends the take) are not the take's clicks, nor do automatic zooms come of
// them; a click on the recorded desktop is (also under a panel of ours that lets it
// through), and the pointer's track still goes to Stop.
TEST_F(IntegrationRecordingFlow, PressesOnTheBarAreNotTheTakesClicks)
{
    using namespace std::chrono_literals;
    ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY")) << "run under scripts/test-session";
    TestWindowProcess backdrop(QStringLiteral("backdrop"), QStringLiteral("Backdrop"), QStringLiteral("Backdrop"),
        0xff2050a0, QRect(300, 400, 800, 500), { QStringLiteral("--log-input"), QStringLiteral("1") });
    ASSERT_TRUE(backdrop.isRunning());
    ASSERT_NO_FATAL_FAILURE(startDisplayTake());
    const QRect screen = m_display->platformDisplay.nativeGeometry;
    ASSERT_TRUE(waitUntil([&] { return m_panel.elapsed() >= 0.8; }, 10000));

    // A click on the desktop being recorded, through a panel of ours shaped to a small
    // mark away from the click (as the agent's pointer overlay is without a compositor).
    const QPoint desktopClick(700, 650);
    QWidget overlay(nullptr,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput
            | Qt::WindowDoesNotAcceptFocus);
    overlay.setAttribute(Qt::WA_ShowWithoutActivating);
    overlay.setGeometry(QRect(desktopClick - QPoint(100, 100), QSize(200, 200)));
    overlay.setMask(QRegion(0, 0, 20, 20));
    overlay.winId();
    platform::CapturePanelRegistry::shared().add(overlay.windowHandle());
    overlay.show();
    ASSERT_TRUE(waitUntil([&] { return overlay.windowHandle()->isExposed(); }));
    xdotool({ "mousemove", QString::number(desktopClick.x()), QString::number(desktopClick.y()) });
    std::this_thread::sleep_for(100ms);
    xdotool({ "click", "1" });
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(waitUntil([&] { return !backdrop.output().filter(QStringLiteral("press 1")).isEmpty(); }))
        << "the click did not pass the overlay";
    // A held press on the bar's face (the clock), then the click on Stop.
    auto *bar = m_panel.panel();
    const QPoint face = bar->mapToGlobal(QPoint(40, bar->height() / 2));
    xdotool({ "mousemove", QString::number(face.x()), QString::number(face.y()) });
    std::this_thread::sleep_for(100ms);
    xdotool({ "mousedown", "1" });
    std::this_thread::sleep_for(250ms);
    xdotool({ "mouseup", "1" });
    std::this_thread::sleep_for(200ms);
    auto *button = bar->button();
    const QPoint stop = button->mapToGlobal(button->rect().center());
    clickStop();
    ASSERT_TRUE(waitUntil([&] { return m_selection.selectedRecording().has_value(); }, 20000))
        << m_recorder->state().message.toStdString();

    const library::RecordingMeta meta = *m_selection.selectedRecording();
    const auto track = library::readCursorTelemetry(
        m_library->takeFolder(meta.id) + QLatin1Char('/') + QString(library::kCursorFileName));
    ASSERT_TRUE(track.has_value());
    const auto fraction = [&](QPoint p) {
        return QPointF(double(p.x() - screen.x()) / screen.width(), double(p.y() - screen.y()) / screen.height());
    };
    const auto near = [](double cx, double cy, QPointF expected) {
        return std::abs(cx - expected.x()) < 0.02 && std::abs(cy - expected.y()) < 0.04;
    };
    const QList<model::ClickAnnotation> clicks = editor::annotationsFromClicks(track->points, track->sampleHz);
    ASSERT_EQ(clicks.size(), 1) << "the presses on the bar are in the take's clicks";
    EXPECT_TRUE(near(clicks[0].cx, clicks[0].cy, fraction(desktopClick))) << clicks[0].cx << "," << clicks[0].cy;
    EXPECT_TRUE(std::any_of(track->points.cbegin(), track->points.cend(), [&](const library::CursorTelemetryPoint &p) {
        return near(p.cx, p.cy, fraction(stop));
    })) << "the pointer's track does not reach Stop";

    editor::AutoZoomPlanInputs inputs;
    inputs.clicks = clicks;
    inputs.duration = meta.durationMs / 1000.0;
    inputs.cursorPoints = track->points;
    const QList<editor::ZoomRegion> zooms = editor::planAutomaticZooms(inputs);
    ASSERT_FALSE(zooms.isEmpty());
    for (const editor::ZoomRegion &zoom : zooms) {
        EXPECT_TRUE(near(zoom.focusX, zoom.focusY, fraction(desktopClick)))
            << "a zoom aims at " << zoom.focusX << "," << zoom.focusY << " from " << zoom.start << " s";
    }
}

TEST_F(IntegrationRecordingFlow, ShortcutsAsTheKeyboardTypesThem)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY")) << "run under scripts/test-session";
    // The menu alone: requests stay in the router, and the window stays up while recording.
    delete m_recording;
    m_recording = nullptr;
    QList<recording::NewRecordingCommandRequest> requests;
    QObject observer;
    QObject::connect(&m_router, &recording::RecordingCommandRouter::newRecordingRequestChanged, &observer,
        [&](const recording::NewRecordingCommandRequest &request) { requests << request; });
    m_window.show();
    ASSERT_TRUE(waitUntil([&] { return m_window.windowHandle() && m_window.windowHandle()->isExposed(); }));
    m_window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return m_window.isActiveWindow(); }));

    xdotool({ "key", "--clearmodifiers", "ctrl+shift+r" });
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 1; })) << "Ctrl+Shift+R asked for nothing";
    EXPECT_FALSE(requests[0].kind.has_value());

    auto loading = recording::SourceCatalog::load(false);
    const auto snapshot = ombrix::waitFor(std::move(loading));
    ASSERT_FALSE(snapshot.displays.isEmpty());
    auto starting = m_recorder->start(*m_library, recording::RecordingSource(snapshot.displays.front()), {}, 30);
    ombrix::waitFor(std::move(starting));
    ASSERT_EQ(m_recorder->state().kind, Kind::recording) << m_recorder->state().message.toStdString();
    ASSERT_TRUE(waitUntil([&] { return m_menu->actionFor(QStringLiteral("stop"))->isEnabled(); }));
    m_window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return m_window.isActiveWindow(); }));
    // Shift+period types ">" here: the key that typed it is the stop's.
    xdotool({ "key", "--clearmodifiers", "ctrl+greater" });
    EXPECT_TRUE(waitUntil([&] { return m_recorder->state().kind != Kind::recording; }, 5000))
        << "Ctrl+Shift+. did not stop the take";
    EXPECT_TRUE(waitUntil([&] { return m_recorder->state().kind == Kind::idle; }, 20000));
}
