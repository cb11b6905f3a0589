#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ombrix::app {
class ToastCenter;
}

namespace ombrix::library {

class LibraryBrowserState;

// The screenshot files the Screenshots project shows: the PNG files (any letter case
// of ".png", regular files only, no hidden ones) directly in the Screenshots folder,
// newest first. The folder is read on a worker, each file's date once; the newest
// refresh wins over one that started earlier. It is read when the shelf starts, when
// a screenshot is saved, renamed or deleted (screenshotsDidChange) and when the
// application becomes active. Nothing creates the folder. GUI thread only.
class ScreenshotShelf final : public QObject {
    Q_OBJECT
public:
    // Reads a file's modification date; none when it cannot be read.
    using DateReader = std::function<std::optional<QDateTime>(const QString &path)>;

    // `folder` empty: screenshotsFolder().
    ScreenshotShelf(
        LibraryBrowserState &state, app::ToastCenter &toasts, QString folder = {}, QObject *parent = nullptr);

    // Pictures/"Ombrix Screenshots"/"Screenshots", where screenshots of the
    // Screenshots project are saved.
    static QString screenshotsFolder();
    QString folder() const { return m_folder; }

    // The listing, blocking (a worker's job): the PNG files of `folder` in listing
    // order, then sorted newest first with dates read once by `modified` (a file whose
    // date cannot be read comes last); equal dates keep the listing order.
    static QStringList listScreenshots(const QString &folder, const DateReader &modified = {});
    static std::optional<QDateTime> modificationDate(const QString &path);

    // Reads the folder again on a worker and publishes the list in the browser state.
    void refresh();
    // The last refresh has published its list.
    bool isRefreshing() const { return m_pending > 0; }

    // Moves the file to the desktop's Trash (on a worker); the list drops it and
    // screenshotsDidChange is posted. A file that cannot be moved (a volume without a
    // usable Trash) stays listed, and "Couldn't delete screenshot" says why and offers
    // "Delete for Good".
    QCoro::Task<bool> deleteScreenshot(QString path);
    // Deletes the file without the Trash (on a worker), dropped from the list like a
    // trashed one; a failure stays listed and "Couldn't delete screenshot" says why.
    QCoro::Task<bool> deleteScreenshotForGood(QString path);

Q_SIGNALS:
    // A refresh published its list.
    void refreshed();

private:
    // Takes a deleted file out of the list and announces the change.
    void forget(const QString &path);

    LibraryBrowserState &m_state;
    app::ToastCenter &m_toasts;
    QString m_folder;
    quint64 m_generation = 0;
    int m_pending = 0;
};

} // namespace ombrix::library
