/*
 * Gives tests a recording sheet whose surroundings they control. A test sets the fixture's fields,
 * then openSheet() copies them into the sheet's environment and options and shows it. The catalog
 * load waits on a virtual clock until finishLoads() moves it on, and settle() then runs the real
 * event loop for results from worker threads. Starts, loads and permission calls are recorded in
 * fields that the test reads afterwards. Options changed after openSheet() no longer reach the
 * open sheet, whereas the catalog and failure are read when a load ends.
 */
#pragma once

// A new-recording sheet over fakes: a catalog load that finishes in virtual time,
// permission objects with injected checks, thumbnails grabbed as solid colours and
// icons from a fake capture layer, in a temporary home.

#include "capture/ScreenCapturePermission.h"
#include "capture/SourceThumbnails.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "platform/fake/FakeScreenCapture.h"
#include "recording/ui/NewRecordingSheet.h"
#include "services/KovaTheme.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "TempHome.h"

namespace ombrix::test {

using namespace std::chrono_literals;

inline recording::DisplaySource sheetDisplay(quint32 id, QString name)
{
    recording::DisplaySource d;
    d.id = id;
    d.name = std::move(name);
    d.width = 1920;
    d.height = 1080;
    d.platformDisplay.id = id;
    d.platformDisplay.nativeGeometry = QRect(0, 0, 1920, 1080);
    return d;
}

// The process id is 2000 plus the window id, so window 10 gets 2010. That keeps it apart from the
// application ids 501 to 503 in sheetCatalog(): no window there belongs to a listed application by
// process.
inline recording::WindowSource sheetWindow(
    quint32 id, QString title, QString appName, int width = 1280, int height = 800)
{
    recording::WindowSource w;
    w.id = id;
    w.title = std::move(title);
    w.appName = std::move(appName);
    // Taken from the member, as the parameter has been moved from by now. "Writer" gives "writer";
    // tests that need a particular application overwrite it.
    w.bundleIdentifier = w.appName.toLower();
    w.processID = qint32(2000 + id);
    w.width = width;
    w.height = height;
    w.platformWindow.id = id;
    w.platformWindow.nativeGeometry = QRect(0, 0, width, height);
    return w;
}

inline recording::ApplicationSource sheetApplication(qint32 pid, QString name)
{
    recording::ApplicationSource a;
    a.id = pid;
    a.name = std::move(name);
    a.displayID = 1;
    a.platformApplication.processID = pid;
    a.platformApplication.name = a.name;
    a.platformDisplay.nativeGeometry = QRect(0, 0, 1920, 1080);
    return a;
}

// Tests rely on these ids and values. Window 13 has no title, so its application's name has to
// stand in; window 12 is the one given an icon; Writer and Terminal own two windows each.
inline recording::SourceCatalog::Snapshot sheetCatalog()
{
    recording::SourceCatalog::Snapshot s;
    s.displays = { sheetDisplay(1, QStringLiteral("Main Display")) };
    s.windows = { sheetWindow(10, QStringLiteral("Quarterly plan"), QStringLiteral("Writer")),
        sheetWindow(11, QStringLiteral("Release notes — draft"), QStringLiteral("Writer")),
        sheetWindow(12, QStringLiteral("Inbox"), QStringLiteral("Mail"), 1024, 768),
        sheetWindow(13, QString(), QStringLiteral("Terminal"), 800, 500),
        sheetWindow(14, QStringLiteral("Design review"), QStringLiteral("Browser")),
        sheetWindow(15, QStringLiteral("Build log"), QStringLiteral("Terminal")),
        sheetWindow(16, QStringLiteral("Photos"), QStringLiteral("Viewer")) };
    s.applications = { sheetApplication(501, QStringLiteral("Browser")), sheetApplication(502, QStringLiteral("Mail")),
        sheetApplication(503, QStringLiteral("Writer")) };
    return s;
}

// Members are built in the order of their declaration, and that order counts: the home comes
// first, the clock before the permission object that points to it, and the cache before its
// loader. Destruction runs the other way round, so what is pointed to outlives its users.
class SheetFixture : public ::testing::Test {
protected:
    // The hooks read the fields when they are called, so a test can change probeGrants or trusted
    // at any time before the call.
    SheetFixture()
        : permission(capture::ScreenCapturePermission::Hooks { [this]() -> QCoro::Task<bool> { co_return probeGrants; },
            {}, [this] { ++settingsOpened; }, [this] { ++relaunches; }, &clock })
        , accessibility([this] { return trusted; }, {})
        , thumbnails(
              [](const recording::RecordingSource &source, qreal) -> std::optional<QImage> {
                  QImage image(320, 180, QImage::Format_RGB32);
                  // The hue comes from the source id, so a source keeps one colour for the whole
                  // run. Two sources may still share a hue.
                  image.fill(QColor::fromHsv(int(qHash(source.id()) % 360), 120, 200));
                  return image;
              },
              thumbnailCache)
    {
        QCoreApplication::processEvents();
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(QColor(40, 140, 230));
        iconCapture->setWindowIcon(12, icon);
    }
    ~SheetFixture() override { app::KovaTheme::setAppearanceOverride(std::nullopt); }

    // Stands in for the catalog load. A test can count the calls, hold the result back or make it
    // fail.
    QCoro::Task<recording::SourceCatalog::Snapshot> load()
    {
        ++loads;
        // Copied before the wait, so the delay is settled at the call. The failure and the catalog
        // are looked at after the wait, and a test may still change them while a load is pending.
        const Milliseconds delay = loadDelay;
        co_await sleepFor(clock, delay);
        if (failure)
            throw *failure;
        co_return catalog;
    }

    // Fills `sheet` and leaves the catalog load pending; the caller goes on with finishLoads(). A
    // sheet already held must be deleted first, since the pointer is simply overwritten.
    recording::NewRecordingSheet *openSheet(
        recording::RecordingSourceKind kind = recording::RecordingSourceKind::display)
    {
        recording::NewRecordingSheetModel::Environment environment;
        environment.permission = &permission;
        environment.accessibility = &accessibility;
        // The task is tied to this fixture, so the sheet must not outlive it.
        environment.loadCatalog = [this] { return load(); };
        environment.appName = QStringLiteral("Ombrix");
        recording::NewRecordingSheet::Options options;
        options.thumbnails = &thumbnails;
        options.capture = iconCapture;
        options.sections = sections;
        options.forOutsideRequest = forOutsideRequest;
        options.desktopChooser = desktopChooser;
        const auto started = [this](const recording::RecordingSource &source, const recording::RecordingOptions &how) {
            starts.push_back({ source, how });
        };
        if (presented) {
            sheet = recording::NewRecordingSheet::present(presentedOver, environment, kind, started, options);
        } else {
            sheet = new recording::NewRecordingSheet(environment, kind, started, nullptr, options);
            sheet->show();
        }
        sheet->resize(840, 760);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        return sheet;
    }

    // One second of virtual time, well past the default delay of 100 ms. A test that sets
    // loadDelay above a second has to advance the clock itself.
    void finishLoads() { clock.advance(1s); }

    // Lets the workers' results (thumbnails, icons) reach the GUI thread.
    void settle(int ms = 150) { QTest::qWait(ms); }

    TempHome home;
    VirtualClock clock;
    bool probeGrants = false;
    bool trusted = true;
    int settingsOpened = 0;
    int relaunches = 0;
    int loads = 0;
    Milliseconds loadDelay { 100 };
    std::optional<platform::CaptureError> failure;
    recording::SourceCatalog::Snapshot catalog = sheetCatalog();
    capture::ScreenCapturePermission permission;
    capture::AccessibilityPermission accessibility;
    capture::SourceThumbnailCache thumbnailCache;
    capture::SourceThumbnailLoader thumbnails;
    std::shared_ptr<platform::FakeScreenCapture> iconCapture = std::make_shared<platform::FakeScreenCapture>();
    recording::NewRecordingSheet::SectionFactory sections;
    bool forOutsideRequest = false;
    // None: the sheet of an X11 session, whatever this one is.
    std::optional<platform::DesktopSourceChooser *> desktopChooser
        = std::optional<platform::DesktopSourceChooser *>(nullptr);
    // Opened as the main window opens it (present()), over `presentedOver`.
    bool presented = false;
    QWidget *presentedOver = nullptr;
    // Turns null by itself when the sheet is deleted elsewhere, so a test may delete its sheet
    // early and TearDown() still works.
    QPointer<recording::NewRecordingSheet> sheet;
    std::vector<std::pair<recording::RecordingSource, recording::RecordingOptions>> starts;

public:
    // Runs before any destructor of the fixture. The sheet is thus gone while the services of
    // derived fixtures, which it uses, are still there.
    void TearDown() override { delete sheet.data(); }
};

} // namespace ombrix::test
