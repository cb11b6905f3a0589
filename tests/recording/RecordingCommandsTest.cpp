// The Record menu as a value: titles, enabling by recorder state, check marks and the
// settings its rows write.
#include "recording/RecordingCommands.h"
#include "recording/RecordingMenuModel.h"

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::recording;
using State = capture::ScreenRecorder::State::Kind;
using Kind = RecordingMenuItem::Kind;

// GoogleTest finds this through argument-dependent lookup, which searches the namespace of
// QString, the global one. It therefore stands outside the unnamed namespace below; there it would
// not be found and failures would not show the text in this form.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Sets just the fields that IDs and titles are made from; the others keep their defaults.
DisplaySource display(quint32 id, QString name)
{
    DisplaySource d;
    d.id = id;
    d.name = std::move(name);
    return d;
}

WindowSource window(quint32 id, QString title, QString appName)
{
    WindowSource w;
    w.id = id;
    w.title = std::move(title);
    w.appName = std::move(appName);
    return w;
}

capture::CaptureDevice camera(QString id, QString name)
{
    return { capture::CaptureDevice::Kind::camera, std::move(id), std::move(name) };
}

capture::CaptureDevice microphone(QString id, QString name)
{
    return { capture::CaptureDevice::Kind::microphone, std::move(id), std::move(name) };
}

// The window has no title on purpose, so that a test can see it named by its program, Notes.
// Display 1 comes first and so is the source taken when no usable one is saved.
SourceCatalog::Snapshot twoDisplaysAndAWindow()
{
    SourceCatalog::Snapshot s;
    s.displays = { display(1, QStringLiteral("Display 1")), display(2, QStringLiteral("Display 2")) };
    s.windows = { window(77, QString(), QStringLiteral("Notes")) };
    return s;
}

// An input as the menu gathers it, the default source by the menu model's rule.
RecordingMenuInput input(
    State state, std::optional<SourceCatalog::Snapshot> snapshot = std::nullopt, RecordingMenuSettings settings = {})
{
    RecordingMenuInput in;
    in.state = state;
    in.snapshot = snapshot;
    in.settings = settings;
    // Without a snapshot there is nothing to choose from and defaultSource keeps its initial
    // value. The menu then says "Capture Source" in place of a name.
    if (snapshot)
        in.defaultSource = RecordingMenuModel::defaultSource(*snapshot, settings.lastUsedSourceID, std::nullopt);
    return in;
}

// Searches depth first, a row before its children, so the first match in menu order wins and an
// unknown ID gives null. The pointer leads into the list that was passed in, so that list must
// stay alive and unchanged while it is used.
const RecordingMenuItem *find(const QList<RecordingMenuItem> &items, const QString &id)
{
    for (const auto &item : items) {
        if (item.id == id)
            return &item;
        if (const auto *inner = find(item.children, id))
            return inner;
    }
    return nullptr;
}

// An unknown ID fails the test but does not stop it: the caller gets an empty item and the
// remaining checks still run. That item is static because a reference to it leaves the function.
// As with find, pass a list that outlives the result, not a temporary.
const RecordingMenuItem &at(const QList<RecordingMenuItem> &items, const QString &id)
{
    const auto *item = find(items, id);
    EXPECT_NE(item, nullptr) << id.toStdString();
    static const RecordingMenuItem none;
    return item ? *item : none;
}

// Separators become "---", so their places are compared along with the titles. Children are left
// out; a submenu is checked by passing its own children.
QStringList titles(const QList<RecordingMenuItem> &items)
{
    QStringList out;
    for (const auto &item : items)
        out << (item.kind == Kind::separator ? QStringLiteral("---") : item.title);
    return out;
}

} // namespace

// With nothing saved the source is Display 1, and its name appears in both the start row and the
// capture row.
TEST(RecordingCommands, TopLevelItemsInOrderWithTheirShortcuts)
{
    const auto items = RecordingCommands::build(input(State::idle, twoDisplaysAndAWindow()));
    EXPECT_EQ(titles(items),
        (QStringList { "Start Recording: Display 1", "New Recording...", "Stop Recording", "---", "Capture: Display 1",
            "Face Camera Off", "Microphone: Default", "Record System Audio", "---", "Refresh Capture Sources",
            "Recording Settings..." }));
    // value(0) gives an empty key sequence when a row has no shortcut, so a lost shortcut fails
    // the comparison instead of reading past the list. The stop row compares the whole list and so
    // must have exactly one.
    EXPECT_EQ(at(items, "start").shortcuts.value(0), QKeySequence(QStringLiteral("Ctrl+Shift+R")));
    EXPECT_EQ(at(items, "newRecording").shortcuts.value(0), QKeySequence(QStringLiteral("Ctrl+R")));
    EXPECT_EQ(at(items, "stop").shortcuts, QList<QKeySequence> { QKeySequence(QStringLiteral("Ctrl+Shift+.")) });
    // The start row does not record at once: it carries the same action as the "New Recording..."
    // row, and the two differ in title and shortcut. The picker and startScreen rows add the
    // display kind to that action.
    EXPECT_EQ(at(items, "start").action, RecordingMenuAction::newRecording());
    EXPECT_EQ(at(items, "newRecording").action, RecordingMenuAction::newRecording());
    EXPECT_EQ(at(items, "picker").action, RecordingMenuAction::newRecording(RecordingSourceKind::display));
    EXPECT_EQ(at(items, "startScreen").action, RecordingMenuAction::newRecording(RecordingSourceKind::display));
    EXPECT_EQ(at(items, "settings").action, RecordingMenuAction::of(RecordingMenuAction::Type::requestSettings));
}

// The columns stand for three groups of rows: ready for those that begin a recording, capturing
// for the stop row, and idleOnly for those that change the source or a device. The failed state
// tells the groups apart, as a new recording is allowed there while the source and device rows
// stay disabled.
TEST(RecordingCommands, EnablingAndStopTitleFollowTheRecorderState)
{
    const struct {
        State state;
        bool ready, capturing, idleOnly;
        const char *stopTitle;
    } rows[] = {
        { State::idle, true, false, true, "Stop Recording" },
        { State::starting, false, true, false, "Cancel Starting Recording" },
        { State::recording, false, true, false, "Stop Recording" },
        { State::stopping, false, false, false, "Finalizing Recording" },
        { State::finished, false, false, false, "Finalizing Recording" },
        { State::failed, true, false, false, "Stop Recording" },
    };
    // One device of each sort, so that the rows "camera:/dev/video0" and "microphone:mic.a" exist;
    // looking up a row that is not there fails the test.
    const QList<capture::CaptureDevice> cams { camera("/dev/video0", "Cam") };
    const QList<capture::CaptureDevice> mics { microphone("mic.a", "Mic A") };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.state));
        auto in = input(row.state, twoDisplaysAndAWindow());
        in.cameras = cams;
        in.microphones = mics;
        const auto items = RecordingCommands::build(in);
        EXPECT_EQ(at(items, "start").enabled, row.ready);
        EXPECT_EQ(at(items, "startScreen").enabled, row.ready);
        // A new recording only while no take is starting, running or being saved.
        EXPECT_EQ(at(items, "newRecording").enabled, row.ready);
        EXPECT_EQ(at(items, "picker").enabled, row.ready);
        EXPECT_EQ(at(items, "stop").enabled, row.capturing);
        EXPECT_EQ(at(items, "stop").title, QString::fromUtf8(row.stopTitle));
        for (const char *id : { "display:1", "display:2", "systemAudio", "cameraToggle", "cameraDefault",
                 "camera:/dev/video0", "microphoneToggle", "microphoneDefault", "microphone:mic.a" })
            EXPECT_EQ(at(items, id).enabled, row.idleOnly) << id;
        // These two do not depend on the recorder state. Refresh depends on whether a load is
        // running, and none is here.
        EXPECT_TRUE(at(items, "settings").enabled);
        EXPECT_TRUE(at(items, "refresh").enabled);
    }
}

TEST(RecordingCommands, SourcesBeforeTheFirstLoadAndWithoutScreens)
{
    // No catalogue yet: nothing to name.
    auto loading = input(State::idle);
    // Set by hand, as the input helper leaves it alone. It picks the loading text and also renames
    // and disables the refresh row, so a second load cannot be asked for from the menu while one
    // runs.
    loading.isLoading = true;
    auto items = RecordingCommands::build(loading);
    EXPECT_EQ(at(items, "sources").title, "Capture Source");
    EXPECT_EQ(at(items, "start").title, "Start Recording: Capture Source");
    EXPECT_EQ(at(items, "sourcesStatus").title, "Loading screens...");
    EXPECT_EQ(at(items, "sourcesStatus").kind, Kind::text);
    EXPECT_EQ(at(items, "refresh").title, "Refreshing Sources...");
    EXPECT_FALSE(at(items, "refresh").enabled);

    // No load running (a failed one): the menu asks for a refresh and shows no error text.
    auto failed = input(State::idle);
    failed.errorMessage = QStringLiteral("The X display is not reachable.");
    // The message is set and still does not appear in this menu. The tray submenu, tested at the
    // end, shows it.
    items = RecordingCommands::build(failed);
    EXPECT_EQ(at(items, "sourcesStatus").title, "Sources need refresh");
    EXPECT_EQ(at(items, "refresh").title, "Refresh Capture Sources");

    // Loaded, but only windows.
    SourceCatalog::Snapshot windowsOnly;
    windowsOnly.windows = { window(5, QStringLiteral("Inbox"), QStringLiteral("Mail")) };
    // A catalog with only windows counts as having no screens. Its window is not taken as the
    // source either, so the title stays the general one.
    items = RecordingCommands::build(input(State::idle, windowsOnly));
    EXPECT_EQ(at(items, "sourcesStatus").title, "No screens found");
    EXPECT_EQ(at(items, "sources").title, "Capture Source");
}

// The input helper sends the saved ID through RecordingMenuModel::defaultSource, so each row tests
// that choice together with the two titles made from it. An empty ID ends at the first display,
// just like one that is gone.
TEST(RecordingCommands, CaptureTitlesNameTheSavedSource)
{
    const auto snapshot = twoDisplaysAndAWindow();
    const struct {
        const char *saved;
        const char *capture;
        const char *start;
    } rows[] = {
        { "", "Capture: Display 1", "Start Recording: Display 1" },
        { "display:2", "Capture: Display 2", "Start Recording: Display 2" },
        // A window without a title is named by its program.
        { "window:77", "Capture: Notes", "Start Recording: Notes" },
        // A display that is gone: the first display.
        { "display:9", "Capture: Display 1", "Start Recording: Display 1" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.saved);
        RecordingMenuSettings settings;
        settings.lastUsedSourceID = QString::fromUtf8(row.saved);
        const auto items = RecordingCommands::build(input(State::idle, snapshot, settings));
        EXPECT_EQ(at(items, "sources").title, QString::fromUtf8(row.capture));
        EXPECT_EQ(at(items, "start").title, QString::fromUtf8(row.start));
    }
    // A source with an empty name leaves the bare title.
    EXPECT_EQ(RecordingCommands::startRecordingTitle(QStringLiteral("Capture: ")), "Start Recording");
}

// The mark shows twice, in the checked flag and in the symbol, and the two must change together.
// It follows the saved ID, display:2 here, and not the order of the displays.
TEST(RecordingCommands, DisplayRowsCarryTheCheckMarkAndStoreTheChoice)
{
    RecordingMenuSettings settings;
    settings.lastUsedSourceID = QStringLiteral("display:2");
    auto items = RecordingCommands::build(input(State::idle, twoDisplaysAndAWindow(), settings));
    EXPECT_EQ(at(items, "display:1").symbol, "display");
    EXPECT_FALSE(at(items, "display:1").checked);
    EXPECT_EQ(at(items, "display:2").symbol, "checkmark.display");
    EXPECT_TRUE(at(items, "display:2").checked);
    // Choosing a display writes its id and opens nothing.
    EXPECT_EQ(at(items, "display:1").action,
        RecordingMenuAction::write({ { RecordingMenuSettings::kLastUsedSourceIDKey, QStringLiteral("display:1") } }));

    // A saved window: no display row is checked.
    settings.lastUsedSourceID = QStringLiteral("window:77");
    // The source is now the window, and the menu does not fall back to marking a display in its
    // place.
    items = RecordingCommands::build(input(State::idle, twoDisplaysAndAWindow(), settings));
    EXPECT_FALSE(at(items, "display:1").checked);
    EXPECT_FALSE(at(items, "display:2").checked);
}

// The title is settled in steps: a device that is switched off gives "Off" whatever is stored, an
// empty ID gives "Default", and an ID in the device list gives that device's name. An ID not in
// the list gives the name of the fallback device, or "Default" when there is none.
TEST(RecordingCommands, DeviceSubmenusTitlesFallbacksAndCheckMarks)
{
    const QList<capture::CaptureDevice> cams { camera("/dev/video0", "Front Cam"), camera("/dev/video2", "Desk Cam") };
    const QList<capture::CaptureDevice> mics { microphone("mic.a", "Mic A"), microphone("mic.b", "Mic B") };
    const struct {
        bool include;
        const char *chosen;
        std::optional<capture::CaptureDevice> fallback;
        const char *cameraTitle;
    } rows[] = {
        { false, "/dev/video2", cams[0], "Face Camera Off" },
        { true, "", cams[0], "Face Camera: Default" },
        { true, "/dev/video2", cams[0], "Face Camera: Desk Cam" },
        // Unplugged: the fallback device names the title, the stored id stays.
        { true, "/dev/video9", cams[0], "Face Camera: Front Cam" },
        { true, "/dev/video9", std::nullopt, "Face Camera: Default" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.cameraTitle);
        EXPECT_EQ(
            RecordingCommands::faceCameraMenuTitle(row.include, QString::fromUtf8(row.chosen), cams, row.fallback),
            QString::fromUtf8(row.cameraTitle));
    }
    // Microphones follow the same steps as cameras: "gone" is not in the list, so the fallback Mic
    // A is named, and without a fallback the title is "Microphone: Default".
    EXPECT_EQ(RecordingCommands::microphoneMenuTitle(false, "mic.b", mics, mics[0]), "Microphone Off");
    EXPECT_EQ(RecordingCommands::microphoneMenuTitle(true, "", mics, mics[0]), "Microphone: Default");
    EXPECT_EQ(RecordingCommands::microphoneMenuTitle(true, "mic.b", mics, mics[0]), "Microphone: Mic B");
    EXPECT_EQ(RecordingCommands::microphoneMenuTitle(true, "gone", mics, mics[0]), "Microphone: Mic A");
    EXPECT_EQ(RecordingCommands::microphoneMenuTitle(true, "gone", mics, std::nullopt), "Microphone: Default");

    RecordingMenuSettings settings;
    settings.includeWebcam = true;
    // This camera is not among the devices while the microphone below is, so one menu shows both a
    // stored choice that is gone and one that is present.
    settings.cameraID = QStringLiteral("/dev/video9");
    settings.microphoneID = QStringLiteral("mic.b");
    auto in = input(State::idle, std::nullopt, settings);
    in.cameras = cams;
    in.microphones = mics;
    in.fallbackCamera = cams[0];
    const auto items = RecordingCommands::build(in);
    const auto &face = at(items, "faceCamera");
    EXPECT_EQ(face.symbol, "video.fill");
    EXPECT_EQ(titles(face.children),
        (QStringList { "Record Face Camera", "---", "System Default", "Front Cam", "Desk Cam" }));
    // The stored camera is unplugged: no row is checked.
    for (const auto &child : face.children)
        EXPECT_FALSE(child.kind == Kind::button && child.checked) << child.title.toStdString();
    // The toggle is checked although no camera row is. Whether a camera is recorded and which one
    // is chosen are separate settings, and losing the device does not switch the first one off.
    EXPECT_EQ(at(items, "cameraToggle").kind, Kind::toggle);
    EXPECT_TRUE(at(items, "cameraToggle").checked);
    // A camera choice switches the face camera on; "System Default" leaves the switch alone.
    EXPECT_EQ(at(items, "camera:/dev/video2").action,
        RecordingMenuAction::write({ { RecordingMenuSettings::kCameraIDKey, QStringLiteral("/dev/video2") },
            { RecordingMenuSettings::kIncludeWebcamKey, true } }));
    EXPECT_EQ(at(items, "cameraDefault").action,
        RecordingMenuAction::write({ { RecordingMenuSettings::kCameraIDKey, QString() } }));
    // A toggle row writes the opposite of the present value. The camera is on here, so choosing
    // the row stores false.
    EXPECT_EQ(at(items, "cameraToggle").action,
        RecordingMenuAction::write({ { RecordingMenuSettings::kIncludeWebcamKey, false } }));

    // includeMicrophone is not set in this test and is on by default, which gives the filled
    // symbol. With the setting off the symbol is plain "mic".
    EXPECT_EQ(at(items, "microphone").symbol, "mic.fill");
    EXPECT_EQ(at(items, "microphoneDefault").symbol, "mic");
    EXPECT_EQ(at(items, "microphone:mic.b").symbol, "checkmark");
    EXPECT_TRUE(at(items, "microphone:mic.b").checked);
    EXPECT_EQ(at(items, "microphone:mic.a").symbol, "mic");
    // As with a camera, choosing a device writes two settings, its ID and the switch. Writing the
    // ID alone would leave a switched-off microphone off after the user picked one.
    EXPECT_EQ(at(items, "microphone:mic.a").action,
        RecordingMenuAction::write({ { RecordingMenuSettings::kMicrophoneIDKey, QStringLiteral("mic.a") },
            { RecordingMenuSettings::kIncludeMicrophoneKey, true } }));
}

// With no devices the "System Default" row is gone too, and a notice takes the place of the device
// rows. The toggle stays, so the setting can still be changed.
TEST(RecordingCommands, WithoutDevicesOnlyTheToggleSeparatorAndNotice)
{
    RecordingMenuSettings settings;
    // Switched off so that the symbols for the off state appear and the toggle has true left to
    // write.
    settings.includeMicrophone = false;
    settings.includeSystemAudio = false;
    const auto items = RecordingCommands::build(input(State::idle, std::nullopt, settings));
    EXPECT_EQ(
        titles(at(items, "faceCamera").children), (QStringList { "Record Face Camera", "---", "No cameras found" }));
    EXPECT_EQ(
        titles(at(items, "microphone").children), (QStringList { "Record Microphone", "---", "No microphones found" }));
    EXPECT_EQ(at(items, "microphone").symbol, "mic");
    EXPECT_EQ(at(items, "faceCamera").symbol, "video");
    EXPECT_EQ(at(items, "systemAudio").symbol, "speaker.slash");
    EXPECT_FALSE(at(items, "systemAudio").checked);
    // The row is unchecked, so choosing it stores the opposite, true.
    EXPECT_EQ(at(items, "systemAudio").action,
        RecordingMenuAction::write({ { RecordingMenuSettings::kIncludeSystemAudioKey, true } }));
}

// The tray shares the sources submenu with the Record menu but words its status differently: it
// speaks of sources rather than screens, and it shows the error of a failed load where the Record
// menu asks for a refresh.
TEST(RecordingCommands, TraySourcesSubmenuHasItsOwnTexts)
{
    auto in = input(State::idle);
    in.isLoading = true;
    auto sources = RecordingCommands::sourcesSubmenu(in, RecordingCommands::SourcesMenuStyle::trayMenu);
    EXPECT_EQ(at(sources.children, "sourcesStatus").title, "Loading sources...");
    // The tray's picker names no kind, while the one in the Record menu asks for displays.
    EXPECT_EQ(at(sources.children, "picker").action, RecordingMenuAction::newRecording());
    in.isLoading = false;
    in.errorMessage = QStringLiteral("The X display is not reachable.");
    // Built again because the submenu is a value made from the input and does not follow later
    // changes to it.
    sources = RecordingCommands::sourcesSubmenu(in, RecordingCommands::SourcesMenuStyle::trayMenu);
    EXPECT_EQ(at(sources.children, "sourcesStatus").title, "The X display is not reachable.");
}
