/*
 * Keeps the browser state's list of screenshot paths in step with a folder on disk, and deletes
 * files from it. A refresh lists the folder on a worker, then publishes the paths from the
 * coroutine that awaited it, unless a later refresh has begun. Deleting also runs on a worker;
 * success takes the path out of the list and posts the change event that this class itself listens
 * to, so the folder is read again. Failure leaves the list alone and posts a toast.
 */
#include "library/ui/ScreenshotShelf.h"

#include "capture/ScreenshotService.h"
#include "foundation/AppEvents.h"
#include "foundation/Async.h"
#include "foundation/Detached.h"
#include "foundation/FileUtil.h"
#include "foundation/ListOrderings.h"
#include "foundation/Logging.h"
#include "library/ui/LibraryBrowserState.h"
#include "services/ToastCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace ombrix::library {

OMBRIX_LOG_AREA(lcScreenshots, "Ombrix.Screenshots")

ScreenshotShelf::ScreenshotShelf(LibraryBrowserState &state, app::ToastCenter &toasts, QString folder, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_toasts(toasts)
    , m_folder(folder.isEmpty() ? screenshotsFolder() : std::move(folder))
{
    // Events are told apart by name alone. forget() posts this same name, so a deletion made here
    // leads to a new listing as well.
    connect(&AppEvents::shared(), &AppEvents::posted, this, [this](const QString &name) {
        if (name == capture::ScreenshotService::kScreenshotsDidChangeNotification)
            refresh();
    });
    // The cast gives null when the application object is not a QGuiApplication; the shelf then
    // works without the refresh on activation.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState now) {
            if (now == Qt::ApplicationActive)
                refresh();
        });
    refresh();
}

QString ScreenshotShelf::screenshotsFolder()
{
    return capture::ScreenshotService::destinationFolder(
        capture::ScreenshotService::Destination::project, QStringLiteral("Screenshots"));
}

std::optional<QDateTime> ScreenshotShelf::modificationDate(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    const QDateTime date = info.lastModified();
    return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
}

QStringList ScreenshotShelf::listScreenshots(const QString &folder, const DateReader &modified)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    struct Entry {
        QString path;
        std::optional<QDateTime> date;
    };
    std::vector<Entry> kept;
    kept.reserve(size_t(entries.size()));
    for (const QFileInfo &entry : entries) {
        // Only files: a folder named "x.png" never reaches the cropper.
        if (!entry.isFile() || entry.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) != 0)
            continue;
        const QString path = entry.absoluteFilePath();
        // The date is read here and not in the comparison, which runs many times per file: a date
        // that changed during the sort would make the order inconsistent.
        kept.push_back({ path, modified ? modified(path) : modificationDate(path) });
    }
    std::stable_sort(
        kept.begin(), kept.end(), [](const Entry &a, const Entry &b) { return orderings::fileNewer(a.date, b.date); });
    QStringList paths;
    paths.reserve(qsizetype(kept.size()));
    for (const Entry &entry : kept)
        paths.append(entry.path);
    return paths;
}

void ScreenshotShelf::refresh()
{
    // Each refresh takes the next number. If 1 and 2 are both under way, 1 finds the number at 2
    // when it ends and drops its list, whichever of them finishes first.
    const quint64 generation = ++m_generation;
    ++m_pending;
    QPointer<ScreenshotShelf> self(this);
    const QString folder = m_folder;
    // The lambda captures nothing and takes its data as parameters: parameters live in the
    // coroutine's frame, while captures would go with the temporary lambda at the first
    // suspension.
    [](QPointer<ScreenshotShelf> shelf, quint64 started, QString listed) -> QCoro::Task<void> {
        auto listing = runOnWorker([listed] { return listScreenshots(listed); });
        const QStringList paths = co_await std::move(listing);
        if (!shelf)
            co_return;
        // Counted down before the generation is compared, so that a superseded refresh is counted
        // off too; otherwise isRefreshing() would stay true for good.
        --shelf->m_pending;
        // A later refresh started meanwhile: its list is the newer one.
        if (started != shelf->m_generation)
            co_return;
        shelf->m_state.setScreenshotPaths(paths);
        Q_EMIT shelf->refreshed();
    }(self, generation, folder);
}

QCoro::Task<bool> ScreenshotShelf::deleteScreenshot(QString path)
{
    // The shelf or the toast centre may be destroyed while the worker runs, so both are tested
    // again after the await.
    QPointer<ScreenshotShelf> self(this);
    QPointer<app::ToastCenter> toasts(&m_toasts);
    auto trashing = runOnWorker([path]() -> std::optional<QString> {
        QString reason;
        if (files::moveToTrash(path, &reason))
            return std::nullopt;
        return reason;
    });
    const std::optional<QString> failure = co_await std::move(trashing);
    if (failure) {
        // A volume without a usable Trash (a removable drive, a network share): the
        // user may delete the file for good instead.
        if (toasts)
            toasts->post(app::ToastCenter::Level::error, QStringLiteral("Couldn't delete screenshot"), *failure,
                { { QStringLiteral("Delete for Good"), [self, path] {
                       if (self)
                           startDetached(self->deleteScreenshotForGood(path), lcScreenshots(),
                               QStringLiteral("deleting a screenshot for good"));
                   } } });
        co_return false;
    }
    // The file has already been moved, so the result is true even when the shelf has gone and no
    // list is left to update.
    if (self)
        self->forget(path);
    co_return true;
}

QCoro::Task<bool> ScreenshotShelf::deleteScreenshotForGood(QString path)
{
    QPointer<ScreenshotShelf> self(this);
    QPointer<app::ToastCenter> toasts(&m_toasts);
    auto removing = runOnWorker([path]() -> std::optional<QString> {
        QFile file(path);
        if (file.remove())
            return std::nullopt;
        // A toast with an empty reason would explain nothing, so a fixed sentence stands in when
        // the file reports no error text.
        return file.errorString().isEmpty() ? QStringLiteral("The file could not be deleted.") : file.errorString();
    });
    const std::optional<QString> failure = co_await std::move(removing);
    if (failure) {
        if (toasts)
            toasts->post(app::ToastCenter::Level::error, QStringLiteral("Couldn't delete screenshot"), *failure);
        co_return false;
    }
    if (self)
        self->forget(path);
    co_return true;
}

void ScreenshotShelf::forget(const QString &path)
{
    // The path leaves the list at once, without waiting for the folder to be read. The event comes
    // last, so its listeners find a list without the file.
    QStringList paths = m_state.screenshotPaths();
    paths.removeAll(path);
    m_state.setScreenshotPaths(paths);
    AppEvents::shared().post(capture::ScreenshotService::kScreenshotsDidChangeNotification);
}

} // namespace ombrix::library
