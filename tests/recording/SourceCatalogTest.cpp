/*
 * The cases hand made-up ShareableContent to SourceCatalog::build and compare the snapshot that
 * comes back, mostly as a flat list of identifiers or titles. Together they fix which displays,
 * windows and applications are listed, how they are named, in what order they appear and how
 * duplicates fall away. The last case goes through SourceCatalog::load with a fake capture layer,
 * to show that content and failures both reach the caller. Since order is part of the result, the
 * expected lists are compared element by element.
 */
#include "recording/SourceCatalog.h"
#include "foundation/Async.h"
#include "platform/fake/FakeScreenCapture.h"

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::recording;
using platform::CaptureApplication;
using platform::CaptureDisplay;
using platform::CaptureWindow;
using platform::ShareableContent;

// Readable failure output.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

constexpr qint32 kOwnPid = 4242;
// The two parts do different work: the process ID picks out this running program, while the
// identifier also recognises other running copies of it, as the identity test below shows.
const SourceCatalog::OwnProcess kOwn { kOwnPid, QStringLiteral("ombrix") };

// The geometry is in native pixels. At the default scale of 1 pixels and points are equal, so only
// tests that pass a scale see a conversion.
CaptureDisplay monitor(quint32 id, QRect geometry, qreal scale = 1.0)
{
    CaptureDisplay d;
    d.id = id;
    d.monitorName = QStringLiteral("M%1").arg(id);
    d.nativeGeometry = geometry;
    d.devicePixelRatio = scale;
    return d;
}

CaptureApplication app(qint32 pid, QString name, QString identifier)
{
    CaptureApplication a;
    a.processID = pid;
    a.name = std::move(name);
    a.identifier = std::move(identifier);
    // Reads the member, not the parameter, which has already been moved from.
    a.wmClass = a.name;
    return a;
}

// An empty process ID stands for a window whose owner is unknown.
CaptureWindow win(quint32 id, std::optional<qint32> pid, QString title, QSize size = { 800, 600 }, qreal scale = 1.0)
{
    CaptureWindow w;
    w.id = id;
    w.processID = pid;
    w.title = std::move(title);
    w.nativeGeometry = QRect(QPoint(10, 20), size);
    // Holds the same numbers as the native geometry, not divided by the scale. A test at scale 2
    // that expects halved sizes therefore shows that points are worked out from native pixels and
    // the scale.
    w.logicalGeometry = QRectF(w.nativeGeometry);
    w.devicePixelRatio = scale;
    w.onScreen = true;
    return w;
}

// Flattens a snapshot in a fixed order: displays, windows, applications. Within each group the
// snapshot's own order is kept, so one comparison checks both content and sorting.
QStringList ids(const SourceCatalog::Snapshot &s)
{
    QStringList out;
    for (const auto &d : s.displays)
        out << RecordingSource(d).id();
    for (const auto &w : s.windows)
        out << RecordingSource(w).id();
    for (const auto &a : s.applications)
        out << RecordingSource(a).id();
    return out;
}

QStringList titles(const QList<WindowSource> &windows)
{
    QStringList out;
    for (const auto &w : windows)
        out << RecordingSource(w).title();
    return out;
}

} // namespace

TEST(SourceCatalog, DisplayNamesFollowTheCount)
{
    ShareableContent one;
    // A single display is called "Main Display" whatever its ID. Its size is 3024 / 2 = 1512 by
    // 1964 / 2 = 982.
    one.displays = { monitor(7, { 0, 0, 3024, 1964 }, 2.0) };
    const auto single = SourceCatalog::build(one, kOwn, false);
    ASSERT_EQ(single.displays.size(), 1);
    EXPECT_EQ(single.displays[0].name, "Main Display");
    // Points are native pixels over the display's scale.
    EXPECT_EQ(single.displays[0].width, 1512);
    EXPECT_EQ(single.displays[0].height, 982);

    ShareableContent two;
    // With two displays the number in the name is the position in the list, not the ID: display 3
    // comes second and becomes "Display 2".
    two.displays = { monitor(9, { 0, 0, 1920, 1080 }), monitor(3, { 1920, 0, 1280, 1024 }) };
    const auto pair = SourceCatalog::build(two, kOwn, false);
    ASSERT_EQ(pair.displays.size(), 2);
    EXPECT_EQ(pair.displays[0].name, "Display 1");
    EXPECT_EQ(pair.displays[1].name, "Display 2");
    EXPECT_EQ(pair.displays[1].id, 3u);
}

TEST(SourceCatalog, WindowSizeFilterInPoints)
{
    ShareableContent c;
    c.displays = { monitor(1, { 0, 0, 1920, 1080 }) };
    c.applications = { app(10, "Notes", "notes") };
    // The smallest window listed is 80 × 60 points, limits included. One side too small is enough
    // to drop it: 79 × 200 and 200 × 59 both go.
    c.windows = { win(1, 10, "exact", { 80, 60 }), win(2, 10, "narrow", { 79, 200 }), win(3, 10, "low", { 200, 59 }),
        // 160 × 120 pixels at scale 2 are 80 × 60 points; 159 pixels are 79.5 points, truncated to 79.
        win(4, 10, "retina", { 160, 120 }, 2.0), win(5, 10, "retina narrow", { 159, 120 }, 2.0) };
    const auto s = SourceCatalog::build(c, kOwn, false);
    EXPECT_EQ(titles(s.windows), QStringList({ "exact", "retina" }));
    EXPECT_EQ(s.windows[1].width, 80);
    EXPECT_EQ(s.windows[1].height, 60);
}

TEST(SourceCatalog, OwnApplicationIsLeftOutUnlessIncluded)
{
    ShareableContent c;
    c.displays = { monitor(1, { 0, 0, 1920, 1080 }), monitor(2, { 1920, 0, 1920, 1080 }) };
    // Only the first of these two carries the own process ID, so only it is affected by the last
    // argument of build.
    c.applications = { app(kOwnPid, "Ombrix", "ombrix"), app(10, "Notes", "notes") };
    c.windows = { win(1, kOwnPid, "Ombrix"), win(2, 10, "List") };

    const auto without = SourceCatalog::build(c, kOwn, false);
    EXPECT_EQ(ids(without), QStringList({ "display:1", "display:2", "window:2", "app:10:1" }));
    // Dropping the program from the window and application lists isn't enough, since its windows
    // could still be seen in a display recording. Each display therefore names it as an
    // application to exclude.
    for (const auto &d : without.displays) {
        ASSERT_EQ(d.excludedApplications.size(), 1);
        EXPECT_EQ(d.excludedApplications[0].processID, kOwnPid);
    }

    const auto with = SourceCatalog::build(c, kOwn, true);
    // Window 2 comes before window 1 because "Notes" sorts before "Ombrix". Applications carry the
    // first display's ID, here 1, even with two displays present.
    EXPECT_EQ(ids(with), QStringList({ "display:1", "display:2", "window:2", "window:1", "app:10:1", "app:4242:1" }));
    for (const auto &d : with.displays)
        EXPECT_TRUE(d.excludedApplications.isEmpty());
}

TEST(SourceCatalog, AWindowOfNoKnownProgramIsListedOnlyWhereTheUserSharedIt)
{
    // On X11 a window whose program is unknown is left out; a window the user shared
    // in the desktop's dialog (Wayland) has no program the desktop names.
    ShareableContent c;
    c.windows = { win(31, std::nullopt, "Shared window") };
    EXPECT_TRUE(SourceCatalog::build(c, kOwn, false).windows.isEmpty());

    // The same content with only this flag changed: the window is now listed, with its own title
    // and an empty application name.
    c.sharedByUser = true;
    const auto shared = SourceCatalog::build(c, kOwn, false);
    EXPECT_EQ(ids(shared), QStringList({ "window:31" }));
    EXPECT_EQ(shared.windows.value(0).title, "Shared window");
    EXPECT_TRUE(shared.windows.value(0).appName.isEmpty());
}

TEST(SourceCatalog, WindowsSortByApplicationThenTitleWithCase)
{
    ShareableContent c;
    c.displays = { monitor(1, { 0, 0, 1920, 1080 }) };
    c.applications = { app(1, "Safari", "com.apple.safari"), app(2, "Notes", "com.apple.notes"),
        app(3, "safari", "org.lowercase"), app(4, "Zed", "dev.zed") };
    // Sorting is by application, then title, with capitals before small letters, so "Zed" comes
    // before "safari". Windows 3 and 6 are equal in both keys and must stay in input order, which
    // needs a stable sort.
    c.windows = { win(1, 1, "b"), win(2, 1, "a"), win(3, 2, "n"), win(4, 3, "lower"), win(5, 4, "z"),
        // Equal application and title keep their order.
        win(6, 2, "n") };
    const auto s = SourceCatalog::build(c, kOwn, false);
    QStringList order;
    for (const auto &w : s.windows)
        order << w.appName + "/" + w.title + "/" + QString::number(w.id);
    EXPECT_EQ(
        order, QStringList({ "Notes/n/3", "Notes/n/6", "Safari/a/2", "Safari/b/1", "Zed/z/5", "safari/lower/4" }));
    EXPECT_EQ(s.windows[0].bundleIdentifier, QStringLiteral("com.apple.notes"));
    EXPECT_EQ(s.windows[0].processID, 2);
}

TEST(SourceCatalog, ApplicationsSortIgnoringCase)
{
    ShareableContent c;
    c.displays = { monitor(1, { 0, 0, 1920, 1080 }) };
    // Given in reverse, so the expected order can only come from sorting. The rule differs from
    // the windows' one: here case is ignored.
    c.applications = { app(1, "zoom", "us.zoom"), app(2, "Arc", "company.thebrowser.browser") };
    c.windows = { win(1, 1, "z"), win(2, 2, "a") };
    const auto s = SourceCatalog::build(c, kOwn, false);
    ASSERT_EQ(s.applications.size(), 2);
    EXPECT_EQ(s.applications[0].name, "Arc");
    EXPECT_EQ(s.applications[1].name, "zoom");
}

TEST(SourceCatalog, ApplicationIdentityKeys)
{
    ShareableContent c;
    c.displays = { monitor(5, { 0, 0, 1920, 1080 }), monitor(6, { 1920, 0, 1920, 1080 }) };
    // An identity is claimed by the first application that has it, before windows are looked at.
    // Process 20 claims "editor" and has no window, and 21 is skipped as a duplicate, so no Editor
    // is listed although 21 owns one. The key changes to the process where the identity can't tell
    // programs apart: other copies of this program, and applications without an identifier.
    c.applications = {
        app(20, "Editor", "editor"), // owns no window, yet claims "editor"
        app(21, "Editor", "editor"), // same identity: skipped
        app(30, "Terminal", "xterm"), //
        app(31, "Terminal", "xterm"), // same identity: skipped
        app(40, "Ombrix", "ombrix"), // another copy of this program: its own key
        app(41, "Ombrix", "ombrix"), // and another
        app(50, "Unnamed", ""), // no identity: keyed by process
        app(51, "Unnamed", ""), //
        app(60, "Hidden", "hidden"), // no on-screen window
    };
    c.windows = { win(1, 21, "e"), win(2, 30, "t1"), win(3, 31, "t2"), win(4, 40, "o1"), win(5, 41, "o2"),
        win(6, 50, "u1"), win(7, 51, "u2") };
    const auto s = SourceCatalog::build(c, kOwn, false);
    QStringList apps;
    for (const auto &a : s.applications)
        apps << RecordingSource(a).id();
    // By name: Ombrix, Terminal, Unnamed. Entries with equal names keep their input order, and all
    // carry the first display's ID, 5.
    EXPECT_EQ(apps, QStringList({ "app:40:5", "app:41:5", "app:30:5", "app:50:5", "app:51:5" }));
    for (const auto &a : s.applications)
        EXPECT_EQ(a.platformDisplay.id, 5u);
    // Index 3 is process 50: an empty identifier is passed on as no value, not as an empty string.
    EXPECT_EQ(s.applications[3].bundleIdentifier, std::nullopt);
}

TEST(SourceCatalog, WindowsWithoutAnOwnerAreNotListed)
{
    ShareableContent c;
    c.displays = { monitor(1, { 0, 0, 1920, 1080 }) };
    c.applications = { app(10, "Notes", "notes") };
    // A process ID that matches no listed application, such as 99, counts the same as having none.
    c.windows = { win(1, std::nullopt, "orphan"), win(2, 99, "unknown process"), win(3, 10, "owned") };
    EXPECT_EQ(titles(SourceCatalog::build(c, kOwn, false).windows), QStringList({ "owned" }));
}

// An application source needs a display for its identifier, so without one none can be made.
// Windows don't depend on a display and are still listed.
TEST(SourceCatalog, NoDisplayGivesNoApplications)
{
    ShareableContent c;
    c.applications = { app(10, "Notes", "notes") };
    c.windows = { win(3, 10, "owned") };
    const auto s = SourceCatalog::build(c, kOwn, false);
    EXPECT_TRUE(s.displays.isEmpty());
    EXPECT_EQ(s.windows.size(), 1);
    EXPECT_TRUE(s.applications.isEmpty());
}

TEST(SourceCatalog, SnapshotLookupByIdentifier)
{
    ShareableContent c;
    c.displays = { monitor(1, { 0, 0, 1920, 1080 }) };
    c.applications = { app(1, "Notes", "notes") };
    c.windows = { win(1, 1, "list") };
    const auto s = SourceCatalog::build(c, kOwn, false);
    // Stops the test here if the lookup fails, because the next line dereferences the result.
    ASSERT_TRUE(s.source("display:1"));
    EXPECT_EQ(s.source("display:1")->kind(), RecordingSourceKind::display);
    EXPECT_EQ(s.source("window:1")->kind(), RecordingSourceKind::window);
    EXPECT_EQ(s.source("app:1:1")->kind(), RecordingSourceKind::application);
    EXPECT_EQ(s.source(""), std::nullopt);
    EXPECT_EQ(s.source("window:2"), std::nullopt);
    // Right process, wrong display: both parts of the key must match.
    EXPECT_EQ(s.source("app:1:2"), std::nullopt);
    // Identifiers are compared as text. Parsed as a number, "01" would wrongly find display 1.
    EXPECT_EQ(s.source("display:01"), std::nullopt);
}

TEST(SourceCatalog, LoadListsThroughTheCaptureLayerAndPassesItsFailure)
{
    platform::FakeScreenCapture fake;
    ShareableContent c;
    c.displays = { monitor(1, { 0, 0, 1920, 1080 }) };
    c.applications = { app(10, "Notes", "notes") };
    c.windows = { win(1, 10, "list") };
    fake.setContent(c);
    const auto s = ombrix::waitFor(SourceCatalog::load(false, &fake));
    EXPECT_EQ(ids(s), QStringList({ "display:1", "window:1", "app:10:1" }));

    // The content set before is still in place; from here on the failure takes its place as the
    // result of a listing.
    fake.setFailure(platform::CaptureError(platform::CaptureError::Kind::Unavailable, "no display"));
    try {
        ombrix::waitFor(SourceCatalog::load(false, &fake));
        // Reached only if no exception came out; without it the test would pass when the error is
        // lost.
        FAIL() << "the failure was swallowed";
    } catch (const platform::CaptureError &e) {
        EXPECT_EQ(e.kind(), platform::CaptureError::Kind::Unavailable);
        EXPECT_EQ(e.userMessage(), "no display");
    }
    // The failed listing counts too.
    EXPECT_EQ(fake.listings(), 2);
}
