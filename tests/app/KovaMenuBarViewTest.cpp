// The tray menu as a value: its rows, titles and enabling over the recorder states,
// and the settings and requests its rows carry.
#include "app/KovaMenuBarView.h"

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::recording;
using app::KovaMenuBarView::Input;
using State = capture::ScreenRecorder::State::Kind;
using Kind = RecordingMenuItem::Kind;
using Type = RecordingMenuAction::Type;

// Stays in the global namespace, outside the anonymous one below: GoogleTest finds PrintTo by
// argument-dependent lookup, and QString belongs to the global namespace. A failed comparison then
// prints the quoted text of each string.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Fills only the id and the name; the other fields keep their defaults.
DisplaySource display(quint32 id, QString name)
{
    DisplaySource d;
    d.id = id;
    d.name = std::move(name);
    return d;
}

capture::CaptureDevice device(capture::CaptureDevice::Kind kind, QString id, QString name)
{
    return { kind, std::move(id), std::move(name) };
}

// Common starting point for the tests: two displays, one camera and one microphone, with Display 1
// as the default source and the settings left at their defaults. Only the recorder state varies,
// so a difference between two menus built from it comes from the state or from what the test
// changed afterwards.
Input withDevices(State state)
{
    Input in;
    in.recording.state = state;
    SourceCatalog::Snapshot snapshot;
    snapshot.displays = { display(1, QStringLiteral("Display 1")), display(2, QStringLiteral("Display 2")) };
    in.recording.snapshot = snapshot;
    // A default source is what puts a name in the titles, here "Start Recording: Display 1". The
    // snapshot on its own only lists what can be chosen.
    in.recording.defaultSource = RecordingSource(snapshot.displays.front());
    in.recording.cameras = { device(capture::CaptureDevice::Kind::camera, "/dev/video0", "Front Camera") };
    in.recording.microphones = { device(capture::CaptureDevice::Kind::microphone, "alsa_input.usb", "USB Mic") };
    return in;
}

// Depth-first search through the submenus, a row before its children. The result points into the
// given list, so it lives no longer than that list; where a test passes a temporary menu, it reads
// the row within the same expression. An unknown id gives nullptr, and the tests dereference
// without checking, so an id renamed in the menu must be renamed here too.
const RecordingMenuItem *find(const QList<RecordingMenuItem> &items, const QString &id)
{
    for (const auto &item : items) {
        if (item.id == id)
            return &item;
        if (const auto *child = find(item.children, id))
            return child;
    }
    return nullptr;
}

// One level only: submenu rows are left out and a separator becomes "-", which lets a single
// string list pin down order, text and grouping together.
QStringList titles(const QList<RecordingMenuItem> &items)
{
    QStringList out;
    for (const auto &item : items)
        out << (item.kind == Kind::separator ? QStringLiteral("-") : item.title);
    return out;
}

} // namespace

TEST(KovaMenuBarView, RowsInOrderWithoutShortcuts)
{
    const auto items = app::KovaMenuBarView::build(withDevices(State::idle));
    // Seventeen entries, separators included. The display, camera and microphone choices don't
    // appear because titles() doesn't descend. The parentheses round the expected list keep the
    // macro from splitting it at its commas.
    EXPECT_EQ(titles(items),
        (QStringList { "New Recording...", "Start Recording: Display 1", "Stop Recording", "-", "Capture: Display 1",
            "Face Camera Off", "Microphone: Default", "Record System Audio", "-", "Open Ombrix at Login", "-",
            "Open Ombrix", "Check for Updates...", "Settings...", "Refresh Sources", "-", "Quit Ombrix" }));
    // A std::function rather than a plain auto lambda, because the body calls itself by name to
    // walk the submenus.
    std::function<void(const QList<RecordingMenuItem> &)> noShortcuts = [&](const QList<RecordingMenuItem> &rows) {
        for (const auto &row : rows) {
            EXPECT_TRUE(row.shortcuts.isEmpty()) << row.id.toStdString();
            noShortcuts(row.children);
        }
    };
    noShortcuts(items);
    EXPECT_EQ(find(items, "quit")->symbol, QStringLiteral("xmark.circle"));
    EXPECT_EQ(find(items, "openMain")->action.type, Type::openMainWindow);
    EXPECT_EQ(find(items, "launchAtLogin")->kind, Kind::toggle);
}

TEST(KovaMenuBarView, EnablingAndStopTextFollowTheRecorder)
{
    // newRecording stands for the "newRecording" and "picker" rows, start for "start" and
    // "startScreen", and choices for every row that changes a recording setting. The failed state
    // is the uneven one: a new take may start again, but the choices stay locked.
    const struct {
        State state;
        bool newRecording, start, stop, choices;
        const char *stopText;
    } table[] = {
        // A new recording only while no take is starting, running or being saved.
        { State::idle, true, true, false, true, "Stop Recording" },
        { State::starting, false, false, true, false, "Cancel Starting Recording" },
        { State::recording, false, false, true, false, "Stop Recording" },
        { State::stopping, false, false, false, false, "Finalizing Recording" },
        { State::finished, false, false, false, false, "Finalizing Recording" },
        { State::failed, true, true, false, false, "Stop Recording" },
    };
    for (const auto &row : table) {
        SCOPED_TRACE(int(row.state));
        const auto items = app::KovaMenuBarView::build(withDevices(row.state));
        EXPECT_EQ(find(items, "newRecording")->enabled, row.newRecording);
        EXPECT_EQ(find(items, "picker")->enabled, row.newRecording);
        EXPECT_EQ(find(items, "start")->enabled, row.start);
        EXPECT_EQ(find(items, "startScreen")->enabled, row.start);
        EXPECT_EQ(find(items, "stop")->enabled, row.stop);
        EXPECT_EQ(find(items, "stop")->title, QString::fromLatin1(row.stopText));
        // These rows sit at different depths, and find() reaches them all the same. Device and
        // display rows build their ids from a prefix and the source's own id, as in
        // "camera:/dev/video0".
        for (const char *choice : { "display:1", "display:2", "cameraToggle", "cameraDefault", "camera:/dev/video0",
                 "microphoneToggle", "microphoneDefault", "microphone:alsa_input.usb", "systemAudio" })
            EXPECT_EQ(find(items, choice)->enabled, row.choices) << choice;
        // Rows that ignore the recorder state. "faceCamera" is the parent of the camera choices
        // and stays enabled while they are locked, so its submenu can still be opened. "refresh"
        // belongs here only because withDevices() leaves isLoading alone; a running load disables
        // it.
        for (const char *always : { "sources", "faceCamera", "microphone", "launchAtLogin", "openMain", "updates",
                 "settings", "refresh", "quit" })
            EXPECT_TRUE(find(items, always)->enabled) << always;
    }
}

TEST(KovaMenuBarView, CaptureTitlesAndTheSourcesStatus)
{
    // Neither a default source nor a snapshot: the titles fall back to the generic "Capture
    // Source". A missing snapshot asks for a refresh, while the empty one further down reads "No
    // screens found", so the two must not be merged.
    Input none;
    auto items = app::KovaMenuBarView::build(none);
    EXPECT_EQ(find(items, "sources")->title, QStringLiteral("Capture Source"));
    EXPECT_EQ(find(items, "start")->title, QStringLiteral("Start Recording: Capture Source"));
    EXPECT_EQ(find(items, "sourcesStatus")->title, QStringLiteral("Sources need refresh"));
    EXPECT_EQ(find(items, "sourcesStatus")->kind, Kind::text);
    // The picker asks for a new recording without a source kind; "startScreen" passes display
    // along, so that kind is already chosen.
    EXPECT_EQ(find(items, "picker")->action, RecordingMenuAction::newRecording());
    EXPECT_EQ(find(items, "startScreen")->action, RecordingMenuAction::newRecording(RecordingSourceKind::display));

    Input loading;
    loading.recording.isLoading = true;
    items = app::KovaMenuBarView::build(loading);
    EXPECT_EQ(find(items, "sourcesStatus")->title, QStringLiteral("Loading sources..."));
    EXPECT_EQ(find(items, "refresh")->title, QStringLiteral("Refreshing Sources..."));
    EXPECT_FALSE(find(items, "refresh")->enabled);

    Input failed;
    failed.recording.errorMessage = QStringLiteral("Could not load sources: no display");
    // The error text is shown word for word, in the row that otherwise holds the loading or
    // refresh hint.
    EXPECT_EQ(find(app::KovaMenuBarView::build(failed), "sourcesStatus")->title, *failed.recording.errorMessage);

    Input empty;
    empty.recording.snapshot = SourceCatalog::Snapshot {};
    EXPECT_EQ(find(app::KovaMenuBarView::build(empty), "sourcesStatus")->title, QStringLiteral("No screens found"));

    Input untitled;
    // Only the id and the application name are set, so the title has to fall back to the
    // application: "Capture: Notes".
    WindowSource window;
    window.id = 9;
    window.appName = QStringLiteral("Notes");
    untitled.recording.defaultSource = RecordingSource(window);
    items = app::KovaMenuBarView::build(untitled);
    EXPECT_EQ(find(items, "sources")->title, QStringLiteral("Capture: Notes"));
    EXPECT_EQ(find(items, "start")->title, QStringLiteral("Start Recording: Notes"));
}

TEST(KovaMenuBarView, DisplayAndDeviceRowsCarryTheirSettings)
{
    Input in = withDevices(State::idle);
    // The stored id names display 2 while defaultSource is still display 1. The checkmark
    // therefore proves that it follows the stored id and not the default source.
    in.recording.settings.lastUsedSourceID = QStringLiteral("display:2");
    auto items = app::KovaMenuBarView::build(in);
    EXPECT_EQ(find(items, "display:2")->symbol, QStringLiteral("checkmark.display"));
    EXPECT_EQ(find(items, "display:1")->symbol, QStringLiteral("display"));
    EXPECT_EQ(find(items, "display:1")->action,
        RecordingMenuAction::write({ { RecordingMenuSettings::kLastUsedSourceIDKey, QStringLiteral("display:1") } }))
        << "a display row only stores the choice";
    // Picking a device writes its id and turns its recording on in one action. The default row
    // writes the id key alone, so it leaves the include flag as it was.
    EXPECT_EQ(find(items, "camera:/dev/video0")->action,
        RecordingMenuAction::write({ { RecordingMenuSettings::kCameraIDKey, QStringLiteral("/dev/video0") },
            { RecordingMenuSettings::kIncludeWebcamKey, true } }));
    EXPECT_EQ(find(items, "cameraDefault")->action,
        RecordingMenuAction::write({ { RecordingMenuSettings::kCameraIDKey, QString() } }));
    EXPECT_EQ(find(items, "microphone:alsa_input.usb")->action,
        RecordingMenuAction::write({ { RecordingMenuSettings::kMicrophoneIDKey, QStringLiteral("alsa_input.usb") },
            { RecordingMenuSettings::kIncludeMicrophoneKey, true } }));
    EXPECT_EQ(find(items, "microphoneDefault")->action,
        RecordingMenuAction::write({ { RecordingMenuSettings::kMicrophoneIDKey, QString() } }));

    // No camera: the toggle, a separator and the text only.
    Input noCamera = withDevices(State::idle);
    noCamera.recording.cameras.clear();
    EXPECT_EQ(titles(find(app::KovaMenuBarView::build(noCamera), "faceCamera")->children),
        (QStringList { "Record Face Camera", "-", "No cameras found" }));

    // A stored camera that is gone: the title names the fallback, nothing is checked.
    Input gone = withDevices(State::idle);
    // With the webcam included, the title names a camera instead of reading "Face Camera Off".
    gone.recording.settings.includeWebcam = true;
    gone.recording.settings.cameraID = QStringLiteral("/dev/video7");
    gone.recording.fallbackCamera = gone.recording.cameras.front();
    items = app::KovaMenuBarView::build(gone);
    EXPECT_EQ(find(items, "faceCamera")->title, QStringLiteral("Face Camera: Front Camera"));
    // The fallback camera is named in the title but not checked, since its id differs from the
    // stored /dev/video7. The default row isn't checked either, because an id is stored.
    EXPECT_FALSE(find(items, "camera:/dev/video0")->checked);
    EXPECT_FALSE(find(items, "cameraDefault")->checked);
    EXPECT_EQ(find(items, "cameraDefault")->symbol, QStringLiteral("video"));
}

TEST(KovaMenuBarView, LaunchAtLoginRows)
{
    Input in;
    in.launchAtLoginEnabled = true;
    in.launchAtLoginStatus = QStringLiteral("Opens when you log in");
    in.launchAtLoginError = QStringLiteral("Could not write the autostart entry");
    const auto items = app::KovaMenuBarView::build(in);
    // An index instead of find(), because the next checks depend on position: the status row comes
    // directly after the toggle and the error row after that. In RowsInOrderWithoutShortcuts,
    // where neither text is set, a separator follows the toggle at once.
    const qsizetype toggle = std::find_if(items.begin(), items.end(), [](const auto &i) {
        return i.id == "launchAtLogin";
    }) - items.begin();
    EXPECT_TRUE(items[toggle].checked);
    EXPECT_EQ(items[toggle].action.type, Type::toggleLaunchAtLogin);
    EXPECT_EQ(items[toggle + 1].title, in.launchAtLoginStatus);
    EXPECT_EQ(items[toggle + 2].title, *in.launchAtLoginError);
    EXPECT_EQ(items[toggle + 2].kind, Kind::text);
    EXPECT_FALSE(items[toggle + 2].enabled);
}
