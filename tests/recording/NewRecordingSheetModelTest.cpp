#include "recording/NewRecordingSheetModel.h"

#include "capture/ScreenCapturePermission.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingCursorMode.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "TempHome.h"

using namespace ombrix;
using namespace std::chrono_literals;
using capture::AccessibilityPermission;
using capture::ScreenCapturePermission;
using library::RecordingCursorMode;
using recording::ApplicationSource;
using recording::DisplaySource;
using recording::NewRecordingSheetModel;
using recording::RecordingOptions;
using recording::RecordingSource;
using recording::RecordingSourceKind;
using recording::WindowSource;
using Snapshot = recording::SourceCatalog::Snapshot;

namespace {

// The number is also the end of the source ID: display(2) is selected as "display:2".
DisplaySource display(quint32 id)
{
    DisplaySource d;
    d.id = id;
    d.name = QStringLiteral("Display %1").arg(id);
    d.width = 1512;
    d.height = 982;
    return d;
}

// Selected as "window:" and the number. The process ID is 1000 plus that number, so window 10
// belongs to process 1010 and does not share a process with the applications 501 and 502 in
// catalog(), even where the names agree.
WindowSource window(quint32 id, QString title, QString appName, std::optional<QString> bundle = std::nullopt)
{
    WindowSource w;
    w.id = id;
    w.title = std::move(title);
    w.appName = std::move(appName);
    w.bundleIdentifier = std::move(bundle);
    w.processID = qint32(1000 + id);
    w.width = 800;
    w.height = 600;
    return w;
}

// The source ID joins the process and the display: process 501 on display 1 is selected as
// "app:501:1".
ApplicationSource application(qint32 pid, QString name, quint32 displayID = 1)
{
    ApplicationSource a;
    a.id = pid;
    a.name = std::move(name);
    a.displayID = displayID;
    return a;
}

// Tests rely on the details of this catalog. Window 10 is an ordinary window, 11 belongs to a
// browser and 12 to a simulator, and 13 has no title and stands last so that removeLast takes it
// away. Editor and Firefox appear both as window owners and as applications.
Snapshot catalog()
{
    Snapshot s;
    s.displays = { display(1), display(2) };
    s.windows = { window(10, "Notes", "Editor"), window(11, "Docs — Reader", "Firefox", QStringLiteral("firefox")),
        window(12, "iPhone 15", "Simulator", QStringLiteral("com.apple.iphonesimulator")),
        window(13, QString(), "Terminal") };
    s.applications = { application(501, "Editor"), application(502, "Firefox") };
    return s;
}

// A catalog load that finishes after `delay` of virtual time, with `result` or an error.
QCoro::Task<Snapshot> delayedLoad(VirtualClock &clock, Milliseconds delay, std::optional<Snapshot> result,
    std::optional<platform::CaptureError> error = std::nullopt)
{
    // The delay, result and error are taken by value because they must live in the coroutine
    // across this suspension. The clock is a reference and has to outlive the task. An error wins
    // over a result; without an error, the result must hold a snapshot.
    co_await sleepFor(clock, delay);
    if (error)
        throw *error;
    co_return *result;
}

class NewRecordingSheetModelTest : public ::testing::Test {
protected:
    NewRecordingSheetModelTest()
        : permission(ScreenCapturePermission::Hooks { [this]() -> QCoro::Task<bool> { co_return probeGrants; } })
        , accessibility([this] { return trusted; }, [this] { ++accessibilitySettingsOpened; })
    {
        QCoreApplication::processEvents();
    }

    std::unique_ptr<NewRecordingSheetModel> makeModel(RecordingSourceKind initialKind = RecordingSourceKind::display)
    {
        NewRecordingSheetModel::Environment environment;
        environment.permission = &permission;
        environment.accessibility = &accessibility;
        // The front of each queue is taken when a load starts, not when it ends, so overlapping
        // loads get their delays and results in call order. With empty queues a load has no delay
        // and gets a copy of next as it is at that moment. A load that fails still uses up its
        // queued entries.
        environment.loadCatalog = [this] {
            const Milliseconds delay = delays.empty() ? 0ms : delays.front();
            if (!delays.empty())
                delays.erase(delays.begin());
            std::optional<Snapshot> result = next;
            if (!results.empty()) {
                result = results.front();
                results.erase(results.begin());
            }
            return delayedLoad(clock, delay, result, failure);
        };
        environment.appName = QStringLiteral("Ombrix");
        return std::make_unique<NewRecordingSheetModel>(
            environment, initialKind, [this](const RecordingSource &source, const RecordingOptions &options) {
                starts.push_back({ source, options });
            });
    }

    // Runs the first task of a presentation and lets its load finish.
    void begin(NewRecordingSheetModel &model)
    {
        model.migrateCursorMode();
        model.begin();
        // Loads sleep on the virtual clock, so time has to be moved by hand. One second is longer
        // than the longest delay queued in the tests, 500 ms.
        clock.advance(1s);
    }

    UserDefaults &defaults() { return UserDefaults::standard(); }

    // Declared first, so the temporary home is in place before the other members are built and
    // goes away after them.
    test::TempHome home;
    VirtualClock clock;
    // The flags stand above permission and accessibility, whose callbacks read them, so they
    // already have their values when those two are built.
    bool probeGrants = true;
    bool trusted = true;
    int accessibilitySettingsOpened = 0;
    ScreenCapturePermission permission;
    AccessibilityPermission accessibility;
    Snapshot next = catalog();
    // Results for single loads, used from the front; they take precedence over next.
    std::vector<Snapshot> results;
    std::vector<Milliseconds> delays;
    // While this is set each load throws it, until the test resets it.
    std::optional<platform::CaptureError> failure;
    std::vector<std::pair<RecordingSource, RecordingOptions>> starts;
};

} // namespace

// On a screen of 1440 by 900 the maximum leaves 80 of the width and 60 of the height, giving 1360
// by 840. On 700 by 600 the ideal width is again 80 less, 620, but both heights are 640, more than
// the screen has, so a lower bound wins there. Without a screen the sizes are fixed values.
TEST(NewRecordingSheetSizes, FollowTheScreenWithFallbacks)
{
    const auto sizes = recording::newRecordingSheetSizes(QSize(1440, 900));
    EXPECT_EQ(sizes.minimum, QSize(560, 560));
    EXPECT_EQ(sizes.ideal, QSize(840, 760));
    EXPECT_EQ(sizes.maximum, QSize(1360, 840));
    const auto small = recording::newRecordingSheetSizes(QSize(700, 600));
    EXPECT_EQ(small.ideal, QSize(620, 640));
    EXPECT_EQ(small.maximum, QSize(700, 640));
    const auto none = recording::newRecordingSheetSizes(std::nullopt);
    EXPECT_EQ(none.ideal, QSize(840, 660));
    EXPECT_EQ(none.maximum, QSize(1120, 740));
}

// The query is trimmed, lower-cased and then looked for as one piece, not word by word. A blank
// query keeps the whole list. Windows match by title or application name, which is how "terminal"
// finds window 13 although it has no title.
TEST(SourceSearch, FiltersByTrimmedLowerCasedSubstring)
{
    const Snapshot s = catalog();
    struct Case {
        QString query;
        QList<quint32> windows;
        QList<qint32> applications;
    };
    const QList<Case> cases = {
        { "", { 10, 11, 12, 13 }, { 501, 502 } }, { "  \n ", { 10, 11, 12, 13 }, { 501, 502 } },
        { "NOTES", { 10 }, {} }, { "  firefox ", { 11 }, { 502 } }, // a window matches by its application's name
        { "docs — reader", { 11 }, {} }, // two words with the space between them
        { "docs reader", {}, {} }, { "terminal", { 13 }, {} },
        { "firefox.", {}, {} }, // bundle identifiers are not searched
    };
    for (const Case &c : cases) {
        QList<quint32> windows;
        for (const auto &w : recording::filterWindows(s.windows, c.query))
            windows << w.id;
        QList<qint32> applications;
        for (const auto &a : recording::filterApplications(s.applications, c.query))
            applications << a.id;
        // The lists are compared in order, so a filter must also keep the order of the catalog.
        EXPECT_EQ(windows, c.windows) << c.query.toStdString();
        EXPECT_EQ(applications, c.applications) << c.query.toStdString();
    }
}

// The migration reduces the stored text to system, pointer or touch, and leaves the touch flag on
// just when the result is touch. A stored "touch" survives with the flag off but becomes pointer
// with the flag on. " system\n" is trimmed and kept whatever the flag says, and unknown or absent
// values become pointer.
TEST_F(NewRecordingSheetModelTest, MigratesTheStoredCursorModeOnce)
{
    struct Case {
        std::optional<QString> stored;
        bool legacy;
        QString value;
        bool flag;
    };
    const QList<Case> cases = {
        { QStringLiteral(" system\n"), true, "system", false },
        { QStringLiteral("pointer"), false, "pointer", false },
        { QStringLiteral("touch"), false, "touch", true },
        { QStringLiteral("touch"), true, "pointer", false },
        { QStringLiteral("largePointer"), false, "pointer", false },
        { QStringLiteral("icon"), true, "pointer", false },
        { QStringLiteral("whatever"), false, "pointer", false },
        { std::nullopt, false, "pointer", false },
    };
    for (const Case &c : cases) {
        // The cases share one store, so the mark left by the case before has to go or the
        // migration would not run again.
        defaults().remove(library::kDefaultRecordingCursorModeMigratedKey);
        if (c.stored)
            defaults().setString(library::kDefaultRecordingCursorModeKey, *c.stored);
        else
            defaults().remove(library::kDefaultRecordingCursorModeKey);
        defaults().setBool(library::kDefaultMobileTouchModeKey, c.legacy);
        auto model = makeModel();
        model->migrateCursorMode();
        EXPECT_EQ(model->recordingCursorModeRaw(), c.value) << c.stored.value_or("<none>").toStdString();
        EXPECT_EQ(model->legacyMobileTouchMode(), c.flag) << c.stored.value_or("<none>").toStdString();
        EXPECT_TRUE(defaults().boolValue(library::kDefaultRecordingCursorModeMigratedKey));
    }
    // Already migrated: nothing changes.
    defaults().setString(library::kDefaultRecordingCursorModeKey, QStringLiteral("icon"));
    // The mark set by the last case is still there, so "icon" stays, though the table above turns
    // it into pointer.
    makeModel()->migrateCursorMode();
    EXPECT_EQ(defaults().string(library::kDefaultRecordingCursorModeKey), QStringLiteral("icon"));
}

// Until pickCursorMode is called the source decides the mode, and the stored "system" has no say.
// Window 12, the simulator, gives touch; displays, ordinary windows and an ID that is not in the
// catalog give pointer. A pick then holds when the selection changes.
TEST_F(NewRecordingSheetModelTest, CursorModeFollowsTheSourceUntilTheUserPicks)
{
    defaults().setString(library::kDefaultRecordingCursorModeKey, QStringLiteral("system"));
    // Marked as migrated so that the migration in begin leaves the stored mode as it was just set.
    defaults().setBool(library::kDefaultRecordingCursorModeMigratedKey, true);
    auto model = makeModel();
    begin(*model);
    struct Case {
        QString selected;
        RecordingCursorMode mode;
        bool showSystemCursor;
        std::optional<QString> style;
    };
    const QList<Case> untouched = {
        { "display:1", RecordingCursorMode::pointer, false, QStringLiteral("pointer") },
        { "window:12", RecordingCursorMode::touch, false, QStringLiteral("touch") },
        { "window:10", RecordingCursorMode::pointer, false, QStringLiteral("pointer") },
        { "window:999", RecordingCursorMode::pointer, false, QStringLiteral("pointer") },
    };
    for (const Case &c : untouched) {
        model->selectSource(c.selected);
        EXPECT_EQ(model->effectiveCursorMode(), c.mode) << c.selected.toStdString();
        // Pointer and touch both keep the system cursor out of the capture and name a visual style
        // and a click animation instead. The system mode further down does the reverse and leaves
        // both styles unset.
        const RecordingOptions options = model->buildOptions();
        EXPECT_EQ(options.showSystemCursor, c.showSystemCursor);
        EXPECT_EQ(options.preferredCursorVisualStyle, c.style);
        EXPECT_EQ(options.preferredCursorClickAnimationStyle, QStringLiteral("pulse"));
        EXPECT_TRUE(options.captureCursorTelemetry);
        EXPECT_FALSE(options.preferredCursorIconSymbol);
    }
    model->pickCursorMode(RecordingCursorMode::system);
    EXPECT_EQ(defaults().string(library::kDefaultRecordingCursorModeKey), QStringLiteral("system"));
    // The second argument is the value for an absent key. With true there, the check passes only
    // if the pick really stored false.
    EXPECT_FALSE(defaults().boolValue(library::kDefaultMobileTouchModeKey, true));
    model->selectSource(QStringLiteral("window:12"));
    EXPECT_EQ(model->effectiveCursorMode(), RecordingCursorMode::system);
    const RecordingOptions options = model->buildOptions();
    EXPECT_TRUE(options.showSystemCursor);
    EXPECT_FALSE(options.preferredCursorVisualStyle);
    EXPECT_FALSE(options.preferredCursorClickAnimationStyle);
    model->pickCursorMode(RecordingCursorMode::touch);
    EXPECT_TRUE(defaults().boolValue(library::kDefaultMobileTouchModeKey));
    // A new presentation starts from the source again.
    auto fresh = makeModel();
    // The last pick stored was touch, yet window 10 gives pointer here: a pick counts for the
    // model it was made on, and the stored value alone does not count as one.
    begin(*fresh);
    fresh->selectSource(QStringLiteral("window:10"));
    EXPECT_EQ(fresh->effectiveCursorMode(), RecordingCursorMode::pointer);
}

// The stored value is true, but until the user sets the top bar, browser windows, simulator
// windows and displays turn it to false. Other windows, applications and IDs not in the catalog
// use the stored value. After setIncludeWindowChrome the user's choice holds for whichever source
// is selected next.
TEST_F(NewRecordingSheetModelTest, TopBarFollowsTheSourceUntilTouched)
{
    defaults().setBool(NewRecordingSheetModel::kIncludeWindowChromeKey, true);
    auto model = makeModel();
    begin(*model);
    struct Case {
        std::optional<QString> selected;
        bool include;
    };
    const QList<Case> cases = {
        { QStringLiteral("window:11"), false }, // a browser
        { QStringLiteral("window:12"), false }, // a simulator
        { QStringLiteral("display:2"), false }, { QStringLiteral("window:10"), true },
        { QStringLiteral("app:501:1"), true },
        { QStringLiteral("window:404"), true }, // not in the catalog: the stored value
    };
    for (const Case &c : cases) {
        model->selectSource(*c.selected);
        EXPECT_EQ(model->effectiveIncludeWindowChrome(), c.include) << c.selected->toStdString();
        EXPECT_EQ(model->buildOptions().includeWindowChrome, c.include);
    }
    model->selectSource(QStringLiteral("window:10"));
    model->setIncludeWindowChrome(false);
    EXPECT_FALSE(defaults().boolValue(NewRecordingSheetModel::kIncludeWindowChromeKey, true));
    // Window 10 and app:501:1 gave true in the table, so their false now comes from the user's
    // choice. Window 12 was false before as well.
    for (const QString &id :
        { QStringLiteral("window:10"), QStringLiteral("app:501:1"), QStringLiteral("window:12") }) {
        model->selectSource(id);
        EXPECT_FALSE(model->effectiveIncludeWindowChrome()) << id.toStdString();
    }
}

// A last used source that is still in the catalog wins and brings its kind with it. Otherwise the
// initial kind stays and the first display is selected, so "window:77", which is gone, leaves the
// kind at application and selects display:1. The imported kind becomes display, and without
// displays nothing is selected.
TEST_F(NewRecordingSheetModelTest, FirstLoadPicksKindAndSelection)
{
    struct Case {
        RecordingSourceKind initial;
        QString lastUsed;
        bool displays;
        RecordingSourceKind kind;
        std::optional<QString> selected;
    };
    const QList<Case> cases = {
        { RecordingSourceKind::window, "", true, RecordingSourceKind::window, QStringLiteral("display:1") },
        { RecordingSourceKind::display, "window:11", true, RecordingSourceKind::window, QStringLiteral("window:11") },
        { RecordingSourceKind::display, "app:502:1", true, RecordingSourceKind::application,
            QStringLiteral("app:502:1") },
        { RecordingSourceKind::window, "display:2", true, RecordingSourceKind::display, QStringLiteral("display:2") },
        { RecordingSourceKind::application, "window:77", true, RecordingSourceKind::application,
            QStringLiteral("display:1") },
        { RecordingSourceKind::imported, "", true, RecordingSourceKind::display, QStringLiteral("display:1") },
        { RecordingSourceKind::window, "window:77", false, RecordingSourceKind::window, std::nullopt },
    };
    for (const Case &c : cases) {
        defaults().setString(NewRecordingSheetModel::kLastUsedSourceIDKey, c.lastUsed);
        // Each case starts from a full catalog, whatever the case before took out.
        next = catalog();
        if (!c.displays)
            next.displays.clear();
        auto model = makeModel(c.initial);
        // The constructor does not apply the initial kind. The model reports display until begin
        // has run.
        EXPECT_EQ(model->kind(), RecordingSourceKind::display);
        begin(*model);
        EXPECT_EQ(model->kind(), c.kind) << c.lastUsed.toStdString();
        EXPECT_EQ(model->selectedID(), c.selected) << c.lastUsed.toStdString();
    }
}

// selectKind drops the selection on each call, even for the kind that is already chosen. A reload
// leaves the selected ID alone, so the ID can outlive its source.
TEST_F(NewRecordingSheetModelTest, KindChangeClearsTheSelectionAndReloadsKeepIt)
{
    auto model = makeModel(RecordingSourceKind::window);
    begin(*model);
    model->selectSource(QStringLiteral("window:10"));
    model->selectKind(RecordingSourceKind::application);
    EXPECT_FALSE(model->selectedID());
    EXPECT_FALSE(model->selectedSource());
    model->selectKind(RecordingSourceKind::window);
    EXPECT_FALSE(model->selectedID()) << "switching back does not restore it";
    model->selectSource(QStringLiteral("window:10"));
    model->selectKind(RecordingSourceKind::window);
    EXPECT_FALSE(model->selectedID()) << "the selected pill clears it too";

    model->selectSource(QStringLiteral("window:13"));
    // Takes window 13 out of the next load. The ID then still reads "window:13" while
    // selectedSource finds nothing, and start must do nothing in that state.
    next.windows.removeLast();
    model->loadSources();
    clock.advance(1s);
    EXPECT_EQ(model->selectedID(), QStringLiteral("window:13")) << "a stale selection stays";
    EXPECT_FALSE(model->selectedSource());
    model->start();
    EXPECT_TRUE(starts.empty());
}

TEST_F(NewRecordingSheetModelTest, OnlyTheNewestStartedLoadApplies)
{
    Snapshot older = catalog();
    older.windows = { window(40, "Old", "Old") };
    Snapshot newer = catalog();
    newer.windows = { window(41, "New", "New") };
    // Handed out in call order: the first load gets window 40 after 500 ms, the second gets window
    // 41 after 100 ms.
    results = { older, newer };
    delays = { 500ms, 100ms };
    auto model = makeModel();
    model->loadSources();
    model->loadSources();
    // At 200 ms only the second load has ended. At 1200 ms the first has too, and its result is
    // dropped because a newer load was started after it.
    clock.advance(200ms);
    ASSERT_TRUE(model->snapshot());
    EXPECT_EQ(model->snapshot()->windows.first().id, 41u);
    clock.advance(1s);
    EXPECT_EQ(model->snapshot()->windows.first().id, 41u) << "the slow older load must not replace it";
}

TEST_F(NewRecordingSheetModelTest, FailedLoadKeepsSnapshotAndSelection)
{
    auto model = makeModel();
    begin(*model);
    model->selectSource(QStringLiteral("display:2"));
    // Set to denied by hand, so the granted status at the end has to come from a later load and
    // cannot be left over from begin.
    permission.setStatus(ScreenCapturePermission::Status::denied);
    failure = platform::CaptureError(platform::CaptureError::Kind::Unavailable, QStringLiteral("No X display."));
    model->loadSources();
    clock.advance(1s);
    EXPECT_EQ(model->loadError(), QStringLiteral("Could not load sources: No X display."));
    EXPECT_TRUE(model->loadErrorIsNoDisplay());
    EXPECT_TRUE(model->snapshot());
    EXPECT_EQ(model->selectedID(), QStringLiteral("display:2"));
    // Also a failed load, but of a kind that does not count as having no display. The flag has to
    // follow the newest error rather than stay on from the one before.
    failure = platform::CaptureError(platform::CaptureError::Kind::ConnectionLost, QStringLiteral("Lost."));
    model->loadSources();
    clock.advance(1s);
    EXPECT_FALSE(model->loadErrorIsNoDisplay());
    // Failures last until they are reset, so this is the first load since begin that can succeed.
    // It must clear the error as well.
    failure.reset();
    model->loadSources();
    clock.advance(1s);
    EXPECT_FALSE(model->loadError());
    EXPECT_EQ(permission.status(), ScreenCapturePermission::Status::granted) << "a load proves access";
}

TEST_F(NewRecordingSheetModelTest, NothingResumesAfterClose)
{
    delays = { 500ms };
    auto model = makeModel();
    model->begin();
    // Closes while the load still has its 500 ms to wait. Advancing the clock afterwards ends that
    // wait, and the result must not reach the closed model.
    model->close();
    clock.advance(1s);
    EXPECT_FALSE(model->snapshot());
    // A model destroyed mid-load leaves nothing behind to crash on.
    delays = { 500ms };
    auto doomed = makeModel();
    doomed->loadSources();
    // The clock outlives the model, so the advance below is the moment at which a waiting load
    // would come back to a model that is gone.
    doomed.reset();
    clock.advance(1s);
    EXPECT_TRUE(starts.empty());
}

// A start passes the source and options on, stores the source ID for the next presentation and
// closes the model. After that a further start does nothing.
TEST_F(NewRecordingSheetModelTest, StartsOnceAndStoresTheSource)
{
    auto model = makeModel();
    begin(*model);
    bool closed = false;
    // Connected before start, because the signal has already been sent when start returns.
    QObject::connect(model.get(), &NewRecordingSheetModel::closed, [&] { closed = true; });
    model->selectSource(QStringLiteral("app:501:1"));
    model->start();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].first.id(), QStringLiteral("app:501:1"));
    EXPECT_EQ(starts[0].second,
        RecordingOptions::forCapture(false, true, true, QStringLiteral("pointer"), true, std::nullopt));
    EXPECT_EQ(defaults().string(NewRecordingSheetModel::kLastUsedSourceIDKey), QStringLiteral("app:501:1"));
    EXPECT_TRUE(closed);
    model->start();
    EXPECT_EQ(starts.size(), 1u);
}

// Without trust, starting a browser window whose top bar would be cropped raises an alert and
// keeps the start pending. The alert has three answers, and each is tried on a fresh model.
// app:502:1 is the same browser taken as an application, and it starts at once.
TEST_F(NewRecordingSheetModelTest, AccessibilityGateParksABrowserCrop)
{
    trusted = false;
    struct Case {
        QString source;
        bool gated;
    };
    // Only a browser window whose top bar is cropped needs the trust.
    for (const Case &c : { Case { "window:11", true }, Case { "window:10", false }, Case { "display:1", false },
             Case { "app:502:1", false } }) {
        // The models share this vector, so it is emptied for each case before the starts are
        // counted.
        starts.clear();
        auto model = makeModel();
        begin(*model);
        int alerts = 0;
        QObject::connect(model.get(), &NewRecordingSheetModel::accessibilityAlertRequested, [&] { ++alerts; });
        model->selectSource(c.source);
        model->start();
        EXPECT_EQ(alerts, c.gated ? 1 : 0) << c.source.toStdString();
        EXPECT_EQ(starts.size(), c.gated ? 0u : 1u) << c.source.toStdString();
    }

    // "Record with Top Bar": one start with the top bar, stored as the last source.
    defaults().remove(NewRecordingSheetModel::kLastUsedSourceIDKey);
    starts.clear();
    auto model = makeModel();
    begin(*model);
    model->selectSource(QStringLiteral("window:11"));
    model->start();
    ASSERT_TRUE(model->hasPendingAccessibilityStart());
    EXPECT_FALSE(model->accessibilityAlertMessage().contains(QStringLiteral("macOS")));
    model->recordWithTopBar();
    // The first call used up the pending start, so this one must not add a second.
    model->recordWithTopBar();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts[0].second.includeWindowChrome);
    EXPECT_EQ(defaults().string(NewRecordingSheetModel::kLastUsedSourceIDKey), QStringLiteral("window:11"));
    EXPECT_TRUE(defaults().boolValue(NewRecordingSheetModel::kIncludeWindowChromeKey));

    // "Cancel": the top bar is kept from now on, nothing starts; a second start goes through.
    defaults().setBool(NewRecordingSheetModel::kIncludeWindowChromeKey, false);
    starts.clear();
    auto cancelled = makeModel();
    begin(*cancelled);
    cancelled->selectSource(QStringLiteral("window:11"));
    cancelled->start();
    // The stored value was set to false above, so the true read below was written by this call.
    // The model also treats the top bar as chosen, which is why window 11 no longer falls back to
    // false.
    cancelled->cancelAccessibilityAlert();
    EXPECT_TRUE(starts.empty());
    EXPECT_FALSE(cancelled->hasPendingAccessibilityStart());
    EXPECT_TRUE(defaults().boolValue(NewRecordingSheetModel::kIncludeWindowChromeKey));
    EXPECT_TRUE(cancelled->effectiveIncludeWindowChrome());

    // "Open Accessibility Settings": opens, starts nothing.
    auto settings = makeModel();
    begin(*settings);
    settings->selectSource(QStringLiteral("window:11"));
    // The stored value is true by now, but a fresh model goes by the source until it is touched.
    // The browser window is therefore cropped and held back again.
    settings->start();
    settings->openAccessibilitySettingsFromAlert();
    EXPECT_EQ(accessibilitySettingsOpened, 1);
    EXPECT_FALSE(settings->hasPendingAccessibilityStart());
    EXPECT_TRUE(starts.empty());

    // With trust the browser starts at once.
    trusted = true;
    auto trustedModel = makeModel();
    begin(*trustedModel);
    trustedModel->selectSource(QStringLiteral("window:11"));
    trustedModel->start();
    // The vector was still empty after the two alerts before, so the one entry is the start made
    // with trust.
    EXPECT_EQ(starts.size(), 1u);
}
