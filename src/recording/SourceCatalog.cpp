/*
 * Turns the desktop's raw list of displays, windows and applications into a filtered, sorted
 * snapshot, and finds a source in it by its id. load() collects the screen scales and this
 * process's identity first, lets a worker list the content, and hands the result to build().
 * build() works on its arguments alone: it matches windows to applications by process id, drops
 * small windows and, unless told otherwise, this process's own entries. Applications come last
 * because each is tied to the first display.
 */
#include "recording/SourceCatalog.h"

#include "foundation/Async.h"
#include "foundation/ListOrderings.h"
#include "platform/ScreenCapture.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>

namespace ombrix::recording::SourceCatalog {

namespace {

using orderings::plainLess;

// Returns a pointer into content.applications, valid only while that list is left unchanged. Null
// means the window names no process, or its process is not among the listed applications.
const platform::CaptureApplication *ownerOf(
    const platform::ShareableContent &content, const platform::CaptureWindow &window)
{
    if (!window.processID)
        return nullptr;
    for (const platform::CaptureApplication &app : content.applications) {
        if (app.processID == *window.processID)
            return &app;
    }
    return nullptr;
}

} // namespace

std::optional<RecordingSource> Snapshot::source(const QString &id) const
{
    if (id.isEmpty())
        return std::nullopt;
    for (const DisplaySource &d : displays) {
        // The entry is wrapped before the comparison because the text id belongs to
        // RecordingSource; the platform's own id is not what callers store.
        RecordingSource s(d);
        if (s.id() == id)
            return s;
    }
    for (const WindowSource &w : windows) {
        RecordingSource s(w);
        if (s.id() == id)
            return s;
    }
    for (const ApplicationSource &a : applications) {
        RecordingSource s(a);
        if (s.id() == id)
            return s;
    }
    return std::nullopt;
}

OwnProcess OwnProcess::current()
{
    OwnProcess own;
    own.processID = qint32(QCoreApplication::applicationPid());
    // Qt names the class half of every window's WM_CLASS after the application name.
    const QString name = QCoreApplication::applicationName();
    // Without a name the identity stays unset, which turns off the other-copy test in build();
    // this process itself is still recognised by its process id.
    if (!name.isEmpty())
        own.bundleIdentifier = name.toLower();
    return own;
}

Snapshot build(const platform::ShareableContent &content, const OwnProcess &own, bool includeOwnApp)
{
    Snapshot snapshot;

    // A display cannot be dropped from the list for showing this program, so each display source
    // carries the own application as an exclusion instead. The list stays empty when includeOwnApp
    // is true.
    QList<platform::CaptureApplication> excluded;
    if (!includeOwnApp) {
        for (const platform::CaptureApplication &app : content.applications) {
            if (app.processID == own.processID)
                excluded.append(app);
        }
    }

    const qsizetype displayCount = content.displays.size();
    for (qsizetype i = 0; i < displayCount; ++i) {
        const platform::CaptureDisplay &d = content.displays[i];
        DisplaySource source;
        source.id = d.id;
        // A single display is "Main Display"; two are "Display 1" and "Display 2", numbered from
        // one in the order of the listing.
        source.name = displayCount < 2 ? QStringLiteral("Main Display") : QStringLiteral("Display %1").arg(i + 1);
        const QSize points = d.pointSize();
        source.width = points.width();
        source.height = points.height();
        source.platformDisplay = d;
        source.excludedApplications = excluded;
        snapshot.displays.append(source);
    }

    for (const platform::CaptureWindow &w : content.windows) {
        const QSize points = w.pointSize();
        // Either side being too small is enough: 79 by 600 is dropped, while exactly 80 by 60 is
        // kept.
        if (points.width() < kMinimumWindowWidth || points.height() < kMinimumWindowHeight)
            continue;
        const platform::CaptureApplication *owner = ownerOf(content, w);
        // A window the user shared in the desktop's dialog is listed without an owner.
        if (!owner && !content.sharedByUser)
            continue;
        // A shared window without an owner passes this test, since there is no process id to
        // compare with our own.
        if (owner && !includeOwnApp && owner->processID == own.processID)
            continue;
        WindowSource source;
        source.id = w.id;
        source.title = w.title;
        if (owner) {
            source.appName = owner->name;
            source.bundleIdentifier = owner->identifier;
            source.processID = owner->processID;
        }
        source.width = points.width();
        source.height = points.height();
        source.platformWindow = w;
        snapshot.windows.append(source);
    }
    // The title decides only between windows of one application name. Windows equal in both keep
    // the desktop's order, so their rows do not swap at random.
    std::stable_sort(
        snapshot.windows.begin(), snapshot.windows.end(), [](const WindowSource &a, const WindowSource &b) {
            if (a.appName != b.appName)
                return plainLess(a.appName, b.appName);
            return plainLess(a.title, b.title);
        });

    // Each application source needs a display to refer to, and front() below requires a non-empty
    // list. Without displays the snapshot therefore holds windows at most.
    if (content.displays.isEmpty())
        return snapshot;

    // The first display listed serves every application source, whichever display the
    // application's windows are on.
    const platform::CaptureDisplay &mainDisplay = content.displays.front();
    QSet<QString> claimed;
    for (const platform::CaptureApplication &app : content.applications) {
        if (!includeOwnApp && app.processID == own.processID)
            continue;
        // Another running copy of this program shares its identity: list it by process.
        const bool otherCopy
            = own.bundleIdentifier && *own.bundleIdentifier == app.identifier && app.processID != own.processID;
        // Two processes with the identifier "editor" share one key and give at most one row.
        // Processes 41 and 42 without an identifier get "pid:41" and "pid:42" and are judged
        // separately.
        const QString key
            = app.identifier.isEmpty() || otherCopy ? QStringLiteral("pid:%1").arg(app.processID) : app.identifier;
        // Claimed before the window test: a second process of one identity is skipped
        // even when the first one showed no window.
        if (claimed.contains(key))
            continue;
        claimed.insert(key);
        // Tests the raw window list, not the filtered one: an application whose only window is 50
        // by 50 is still listed, though that window is not. A window without a process id matches
        // no application.
        const bool hasWindow = std::any_of(content.windows.begin(), content.windows.end(),
            [&](const platform::CaptureWindow &w) { return w.processID == app.processID; });
        if (!hasWindow)
            continue;
        ApplicationSource source;
        source.id = app.processID;
        source.name = app.name;
        if (!app.identifier.isEmpty())
            source.bundleIdentifier = app.identifier;
        source.displayID = mainDisplay.id;
        source.platformApplication = app;
        source.platformDisplay = mainDisplay;
        snapshot.applications.append(source);
    }
    // Lower-casing puts "alpha" before "Beta"; names that differ only in case keep the order of
    // the listing.
    std::stable_sort(snapshot.applications.begin(), snapshot.applications.end(),
        [](const ApplicationSource &a, const ApplicationSource &b) {
            return plainLess(a.name.toLower(), b.name.toLower());
        });
    return snapshot;
}

QCoro::Task<Snapshot> load(bool includeOwnApp, platform::ScreenCapture *capture)
{
    const QList<platform::ScreenScale> scales = platform::currentScreenScales();
    const OwnProcess own = OwnProcess::current();
    // `scales` lives in this frame until the worker is done; the task is named before
    // it is awaited (see runOnWorker).
    const QList<platform::ScreenScale> *screens = &scales;
    // The worker holds only the pointer to `capture`, so a caller that passes one must keep it
    // alive until the task has finished.
    auto listing = runOnWorker([capture, screens] {
        platform::ScreenCapture &source = capture ? *capture : platform::ScreenCapture::system();
        return source.shareableContent(*screens);
    });
    // An exception thrown on the worker surfaces here and leaves through this task;
    // RecordingMenuModel::refresh() turns it into its error text.
    platform::ShareableContent content = co_await std::move(listing);
    co_return build(content, own, includeOwnApp);
}

} // namespace ombrix::recording::SourceCatalog
