// The sidebar's list over a library of 5,000 takes.
//
// Scrolling: the list is scrolled through in steps of 150 points and each frame is
// painted; "longest_ms" is the slowest frame (target: 4 ms on two cores) and
// "ratio_to_plain" the slowest frame over the slowest frame of a plain Qt list of the
// same titles with its standard delegate, scrolled the same way in the same run.
//
// Renaming: the GUI thread's time for one rename, from the call until the list and
// the search have the new title (target: 16 ms on two cores). The reference is the
// full rescan of every "meta.json" that a rename used to cost; "ratio_to_rescan" is
// the rename's time over it.
//
// Screenshots: refreshing a folder of 5,000 screenshot files with the Screenshots
// project open. The folder is read on a worker; the GUI thread only starts the read
// and publishes its result, and the list lays its lines out again. "gui_ms" is that
// GUI-thread time (target: 4 ms on two cores): the longest start plus the longest
// publication with its relayout ("publish_ms" and "layout_ms" are their longest
// parts). "ratio_to_listing" is it over reading and sorting the folder in place,
// which a refresh on the GUI thread would cost.
#include "foundation/Clock.h"
#include "library/LibraryJson.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "library/RecordingThumbnailCache.h"
#include "library/ui/LibraryBrowser.h"
#include "library/ui/LibrarySidebar.h"
#include "library/ui/RecordingListArea.h"
#include "library/ui/RecordingListView.h"
#include "library/ui/ScreenshotShelf.h"
#include "services/ToastCenter.h"

#include "../common/BenchMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace ombrix;
using namespace ombrix::library;

namespace {

constexpr int kTakes = 5'000;

double millisecondsOf(const std::function<void()> &work)
{
    const auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// A library folder of `count` takes, written directly (a save per take would rescan
// every time).
struct Library {
    QTemporaryDir dir;
    app::ToastCenter toasts;
    std::unique_ptr<RecordingLibrary> library;
    QStringList titles;

    explicit Library(int count)
    {
        const QString root = dir.path() + QStringLiteral("/Recordings");
        QDir().mkpath(root);
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-400);
        const QStringList words { QStringLiteral("Onboarding"), QStringLiteral("Checkout"), QStringLiteral("Settings"),
            QStringLiteral("Pricing"), QStringLiteral("Dashboard") };
        for (int i = 0; i < count; ++i) {
            RecordingMeta meta;
            meta.id = QUuid::createUuid();
            meta.createdAt = start.addSecs(qint64(i) * 6911);
            meta.durationMs = 4'000 + qint64(i % 300) * 1000;
            meta.displayWidth = 1920;
            meta.displayHeight = 1080;
            meta.fps = 60;
            meta.sourceKind = i % 2 ? QStringLiteral("window") : QStringLiteral("display");
            if (i % 9 != 0)
                meta.sourceTitle = QStringLiteral("%1 walkthrough %2").arg(words[i % words.size()]).arg(i);
            const QString folder = root + QLatin1Char('/') + json::uuidString(meta.id);
            QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/meta.json"));
            file.open(QIODevice::WriteOnly);
            file.write(LibraryJson::encode(meta));
            titles.append(meta.sourceTitle.value_or(QStringLiteral("Untitled")));
        }
        library = std::make_unique<RecordingLibrary>(RecordingLibraryOptions { root, nullptr, &toasts });
    }
};

// The sidebar with its list, posters made at once on a private pool.
struct Sidebar {
    explicit Sidebar(RecordingLibrary &library, const QString &screenshots = {})
        : posters({ [](const QString &) {
                       QImage image(320, 180, QImage::Format_RGB32);
                       image.fill(QColor(60, 110, 170));
                       return image;
                   },
            &pool })
        , browser([&] {
            LibraryBrowser::Stores stores { &library, &selection };
            // A folder of the benchmark's own, never the user's Pictures.
            stores.screenshotsFolder
                = screenshots.isEmpty() ? library.rootPath() + QStringLiteral("/none") : screenshots;
            return stores;
        }())
        , sidebar(LibrarySidebar::Stores { &library, &selection })
    {
        pool.setMaxThreadCount(1);
        area = new RecordingListArea(browser, sidebar, nullptr, posters);
        sidebar.setListArea(area);
        sidebar.resize(280, 900);
        sidebar.show();
        QCoreApplication::processEvents();
    }
    ~Sidebar() { pool.waitForDone(); }

    QThreadPool pool;
    RecordingThumbnailCache posters;
    RecordingSelectionStore selection;
    LibraryBrowser browser;
    LibrarySidebar sidebar;
    RecordingListArea *area = nullptr;
};

// Scrolls `view` from top to bottom in steps and paints each frame; the slowest one.
double longestScrolledFrame(QAbstractItemView &view, int steps)
{
    QImage frame(view.viewport()->size() * view.devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(view.devicePixelRatioF());
    QScrollBar *bar = view.verticalScrollBar();
    double longest = 0;
    for (int i = 0; i < steps; ++i) {
        bar->setValue(bar->minimum() + int(qint64(bar->maximum() - bar->minimum()) * i / std::max(1, steps - 1)));
        QCoreApplication::processEvents(); // posters arriving, layout
        longest = std::max(longest, millisecondsOf([&] { view.viewport()->render(&frame); }));
    }
    return longest;
}

void BM_ScrolledFramePaint(benchmark::State &state)
{
    Library library(kTakes);
    Sidebar sidebar(*library.library);
    RecordingListView &list = *sidebar.area->list();
    list.verticalScrollBar()->setSingleStep(150);
    QListView plain;
    QStringListModel titles(library.titles);
    plain.setModel(&titles);
    plain.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    plain.resize(list.size());
    plain.show();
    QCoreApplication::processEvents();

    const int steps = 200;
    double ours = 0;
    for (auto _ : state)
        ours = longestScrolledFrame(list, steps);
    const double reference = longestScrolledFrame(plain, steps);
    state.counters["longest_ms"] = ours;
    state.counters["plain_longest_ms"] = reference;
    state.counters["ratio_to_plain"] = ours / reference;
}
BENCHMARK(BM_ScrolledFramePaint)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RenameOnTheGuiThread(benchmark::State &state)
{
    Library library(kTakes);
    Sidebar sidebar(*library.library);
    RecordingLibrary &store = *library.library;
    int n = 0;
    double total = 0;
    double longest = 0;
    for (auto _ : state) {
        const RecordingMeta meta = store.recordings()[(n * 37) % kTakes];
        const double ms = millisecondsOf([&] { store.renameRecording(meta, QStringLiteral("Renamed %1").arg(n)); });
        total += ms;
        longest = std::max(longest, ms);
        ++n;
    }
    // Of which: the library's own part (the write and the new list), without the views.
    Library bare(kTakes);
    double bareTotal = 0;
    for (int i = 0; i < 20; ++i) {
        const RecordingMeta meta = bare.library->recordings()[(i * 37) % kTakes];
        bareTotal += millisecondsOf([&] { bare.library->renameRecording(meta, QStringLiteral("Bare %1").arg(i)); });
    }
    state.counters["library_only_ms"] = bareTotal / 20;
    const double rescan = millisecondsOf([&] { store.reload(); });
    state.counters["rename_ms"] = total / std::max(1, n);
    state.counters["longest_rename_ms"] = longest;
    state.counters["rescan_ms"] = rescan;
    state.counters["ratio_to_rescan"] = (total / std::max(1, n)) / rescan;
}
BENCHMARK(BM_RenameOnTheGuiThread)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_ScreenshotRefresh(benchmark::State &state)
{
    Library library(0);
    const QString folder = library.dir.path() + QStringLiteral("/Screenshots");
    QDir().mkpath(folder);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
    for (int i = 0; i < kTakes; ++i) {
        QFile file(folder + QStringLiteral("/Ombrix %1.png").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write("png");
        file.setFileTime(start.addSecs(i * 7), QFileDevice::FileModificationTime);
    }
    Sidebar sidebar(*library.library, folder);
    LibraryBrowser &browser = sidebar.browser;
    ScreenshotShelf &shelf = browser.screenshots();
    sidebar.sidebar.selectSidebarTab(SidebarTab::projects);
    browser.state().expandProject(library.library->screenshotsProject().id);
    const auto settle = [&] {
        while (shelf.isRefreshing())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    settle();
    double longest = 0;
    int n = 0;
    for (auto _ : state) {
        // One file more each time, so that every refresh publishes a new list.
        QFile file(folder + QStringLiteral("/Extra %1.png").arg(n));
        file.open(QIODevice::WriteOnly);
        file.write("png");
        file.close();
        const double begin = millisecondsOf([&] { shelf.refresh(); });
        settle();
        longest = std::max(longest, begin);
        ++n;
    }
    // The publication alone: what the finished read does on the GUI thread, the new
    // lines handed to the list, then the list's relayout that this posts (run here
    // directly, as the event loop would).
    const QStringList paths = ScreenshotShelf::listScreenshots(folder);
    RecordingListView &list = *sidebar.area->list();
    double publishLongest = 0;
    double layoutLongest = 0;
    double publishedLongest = 0;
    for (int i = 0; i < 10; ++i) {
        QStringList changed = paths;
        changed.removeAt(i);
        const double publish = millisecondsOf([&] { browser.state().setScreenshotPaths(changed); });
        const double layout = millisecondsOf([&] { list.doItemsLayout(); });
        publishLongest = std::max(publishLongest, publish);
        layoutLongest = std::max(layoutLongest, layout);
        publishedLongest = std::max(publishedLongest, publish + layout);
        QCoreApplication::processEvents();
    }
    // Of which: building the lines alone.
    LibraryRowsInput input;
    input.tab = SidebarTab::projects;
    input.projects = library.library->projects();
    input.expandedProjectIDs = browser.state().expandedProjectIDs();
    input.screenshotPaths = paths;
    state.counters["rows_ms"] = millisecondsOf([&] { benchmark::DoNotOptimize(buildLibraryRows(input)); });
    const double listing = millisecondsOf([&] { benchmark::DoNotOptimize(ScreenshotShelf::listScreenshots(folder)); });
    const double gui = longest + publishedLongest;
    state.counters["start_ms"] = longest;
    state.counters["publish_ms"] = publishLongest;
    state.counters["layout_ms"] = layoutLongest;
    state.counters["gui_ms"] = gui;
    state.counters["listing_ms"] = listing;
    state.counters["ratio_to_listing"] = gui / listing;
}
BENCHMARK(BM_ScreenshotRefresh)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QApplication>(argc, argv);
}
