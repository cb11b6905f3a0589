/*
 * Keeps an in-memory list of takes in step with their folders on disk. The constructor settles the
 * paths, makes the Recordings folder, then reads takes and projects either in place or with the
 * takes following in the background. A scan builds its results in locals and publishes them
 * through setRecordings(), which also advances the generation count. Damage found by a scan is
 * cached by take id, and checkTake() refreshes single entries between scans. Saving a record
 * writes it to disk first and then rescans, so the list reflects what was stored.
 */
#include "library/RecordingLibrary.h"

#include "foundation/Detached.h"
#include "foundation/FileUtil.h"
#include "foundation/Paths.h"
#include "library/LibraryError.h"
#include "library/LibraryFiles.h"
#include "library/LibraryJson.h"
#include "library/LibraryLog.h"
#include "services/ToastCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace ombrix::library {

OMBRIX_LOG_AREA(lcLibrary, "Ombrix.Library")

namespace {

constexpr auto kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString applicationSupportFolder()
{
    const QString support = Paths::applicationSupport();
    if (!support.isEmpty())
        return support;
    // No data location at all (no HOME): fall back to the XDG default under the home folder.
    const QString fallback = QDir::homePath() + QStringLiteral("/.local/share");
    qCWarning(lcLibrary).noquote() << QStringLiteral("no Application Support folder; using %1").arg(fallback);
    return fallback;
}

} // namespace

// The clock and toast centre are borrowed, not owned: whoever passes them must keep them alive as
// long as the library.
RecordingLibrary::RecordingLibrary(Options options, QObject *parent)
    : QObject(parent)
    , m_clock(options.clock ? options.clock : &Clock::system())
    , m_toasts(options.toasts ? options.toasts : &app::ToastCenter::shared())
{
    // The folders: the one given, else the application's own.
    if (options.root) {
        // The path is made absolute so a later change of working directory cannot move the
        // library. Cleaning drops a trailing slash, which would make path() return the folder
        // itself instead of its parent: "/a/Recordings/" has to give "/a/projects.json".
        m_rootPath = QDir::cleanPath(QFileInfo(*options.root).absoluteFilePath());
        m_projectsPath = QFileInfo(m_rootPath).path() + QLatin1Char('/') + kProjectsFileName;
    } else {
        // Has to come before the Recordings folder is created: once the application's folder
        // exists, supportFolder() no longer moves the legacy one.
        const QString appFolder = supportFolder(applicationSupportFolder());
        m_rootPath = appFolder + QStringLiteral("/Recordings");
        m_projectsPath = appFolder + QLatin1Char('/') + kProjectsFileName;
    }
    // The Recordings folder (and any missing parent), owner-only.
    QString error;
    // A failure is only logged, and construction carries on with the same paths.
    if (!fs::createPrivateFolder(m_rootPath, &error))
        qCWarning(lcLibrary).noquote() << QStringLiteral("could not create the Recordings folder: %1").arg(error);
    if (options.startUp == Options::StartUp::inBackground) {
        // The projects now (a small file, and edits made before the takes arrive need
        // them), the takes when read.
        m_loadingTakes = true;
        // Both flags are raised before the task starts, so nobody can take the still empty list
        // for an empty library.
        m_startingUp = true;
        loadProjects();
        ensureScreenshotsProject();
        startDetached(startUpInBackground(), lcLibrary(), QStringLiteral("library start-up"));
        return;
    }
    // Captures cut off by a forced quit leave the Recordings folder before it is listed.
    startUpInPlace();
    // The projects, with the Screenshots project.
    loadProjects();
    // Needs the loaded list, because only that shows whether a Screenshots project already exists.
    ensureScreenshotsProject();
}

RecordingLibrary::~RecordingLibrary() = default;

QString RecordingLibrary::supportFolder(const QString &applicationSupport)
{
    // An existing application folder wins, and a legacy folder beside it is then left untouched.
    const QString appFolder = applicationSupport + QStringLiteral("/Ombrix");
    if (fs::itemExists(appFolder))
        return appFolder;
    const QString legacyFolder = applicationSupport + QStringLiteral("/Kova");
    if (fs::itemExists(legacyFolder)) {
        QString error;
        if (files::replaceFile(legacyFolder, appFolder, &error))
            qCInfo(lcLibrary).noquote()
                << QStringLiteral("moved the legacy library folder %1 to %2").arg(legacyFolder, appFolder);
        else
            qCWarning(lcLibrary).noquote() << QStringLiteral("could not move the legacy library folder %1 to %2: %3")
                                                  .arg(legacyFolder, appFolder, error);
    }
    // Returned even when nothing exists at this path; the constructor creates it along with the
    // Recordings folder.
    return appFolder;
}

void RecordingLibrary::setRecordings(QList<RecordingMeta> recordings)
{
    // Counted before the signal, so slots already see the new number. Assigning an equal list
    // counts and signals too.
    ++m_listGeneration;
    m_recordings = std::move(recordings);
    Q_EMIT recordingsChanged();
}

void RecordingLibrary::setProjects(QList<Project> projects)
{
    m_projects = std::move(projects);
    Q_EMIT projectsChanged();
}

// Returns a copy, which stays valid when a later scan replaces the list, unlike a reference taken
// from recordings().
std::optional<RecordingMeta> RecordingLibrary::recording(const QUuid &id) const
{
    const auto it = std::find_if(
        m_recordings.cbegin(), m_recordings.cend(), [&](const RecordingMeta &meta) { return meta.id == id; });
    if (it == m_recordings.cend())
        return std::nullopt;
    return *it;
}

// No value means no damage is on record, which is also the answer for an unknown id.
std::optional<QString> RecordingLibrary::damage(const QUuid &id) const
{
    if (const auto it = m_damage.constFind(id); it != m_damage.constEnd())
        return *it;
    return std::nullopt;
}

std::optional<QString> RecordingLibrary::checkTake(const QUuid &id)
{
    const std::optional<QString> found = fs::takeFolderDamage(takeFolder(id));
    // Compares the reason text as well as its presence, so a take damaged in a new way is also
    // logged and signalled, while an unchanged answer stays quiet.
    if (found != damage(id)) {
        if (found) {
            qCWarning(lcLibrary).noquote()
                << QStringLiteral("take %1 is damaged: %2").arg(json::uuidString(id), *found);
            m_damage.insert(id, *found);
        } else {
            m_damage.remove(id);
        }
        // Sent after the cache is updated, so a slot that calls damage() gets the new answer.
        Q_EMIT damageChanged();
    }
    return found;
}

bool RecordingLibrary::refuseDamagedTake(const QUuid &id, app::ToastCenter *toasts)
{
    // Looks at the disk on each call, and the toast is posted for every refusal, even when the
    // damage was already known.
    const std::optional<QString> found = checkTake(id);
    if (!found)
        return false;
    (toasts ? toasts : m_toasts)
        ->post(app::ToastCenter::Level::warning, QStringLiteral("Recording damaged"),
            QStringLiteral("Ombrix does not open this take: %1.").arg(*found));
    return true;
}

QString RecordingLibrary::recoveredPath() const
{
    return QFileInfo(m_rootPath).path() + QLatin1Char('/') + kRecoveredFolderName;
}

QString RecordingLibrary::takeFolder(const QUuid &id) const
{
    return m_rootPath + QLatin1Char('/') + json::uuidString(id);
}

QString RecordingLibrary::metaPath(const QUuid &id) const
{
    return takeFolder(id) + QLatin1Char('/') + kMetaFileName;
}

QString RecordingLibrary::screenMoviePath(const RecordingMeta &meta) const
{
    // A record that lacks the alpha flag counts as recorded without alpha.
    const bool alpha = meta.recordedWithAlpha.value_or(false);
    return takeFolder(meta.id) + QLatin1Char('/') + (alpha ? kScreenAlphaMovieFileName : kScreenMovieFileName);
}

void RecordingLibrary::reload()
{
    QList<RecordingMeta> found;
    QHash<QUuid, QString> damaged;
    // Hidden and system entries are included so that dot-named folders are examined too. Sorting
    // by name would be wasted, as the result is ordered by creation time below.
    const QFileInfoList entries
        = QDir(m_rootPath)
              .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // A take is a real folder; links are not followed out of the library.
        if (entry.isSymLink() || !entry.isDir())
            continue;
        const QString metaFile = entry.filePath() + QLatin1Char('/') + kMetaFileName;
        // Never a link, a pipe or a device, and never more than a record can be.
        QString reason;
        files::ReadFailure failure = files::ReadFailure::missing;
        const auto data = files::readOwnFile(metaFile, fs::kMaxRecordBytes, &reason, &failure);
        if (!data) {
            // A folder with no record is skipped silently; other read failures are logged with
            // their reason.
            if (failure != files::ReadFailure::missing)
                qCWarning(lcLibrary).noquote()
                    << QStringLiteral("left %1 out of the list: %2 is %3").arg(entry.fileName(), kMetaFileName, reason);
            continue;
        }
        // Decoding is guarded per entry, so one bad record costs only its own take and the scan
        // goes on.
        try {
            found.append(LibraryJson::decode<RecordingMeta>(*data));
        } catch (const std::exception &error) {
            qCWarning(lcLibrary).noquote()
                << QStringLiteral("left %1 out of the list: %2").arg(entry.fileName(), QString::fromUtf8(error.what()));
            continue;
        }
        // Must follow the append, because last() is the record just decoded. The damage is filed
        // under the id in that record, not under the folder's name.
        if (const std::optional<QString> damage = fs::takeFolderDamage(entry.filePath())) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("take %1 is damaged: %2").arg(entry.fileName(), *damage);
            damaged.insert(found.last().id, *damage);
        }
    }
    // Newest first; takes with equal creation times keep the order in which the folder listing
    // gave them.
    std::stable_sort(found.begin(), found.end(),
        [](const RecordingMeta &a, const RecordingMeta &b) { return a.createdAt > b.createdAt; });
    // Replaced before the list is published, so slots of recordingsChanged() that ask damage() get
    // this scan's answers. No damageChanged() is sent here, so views have to reread damage on
    // recordingsChanged() as well.
    m_damage = std::move(damaged);
    setRecordings(std::move(found));
}

void RecordingLibrary::saveMeta(const RecordingMeta &meta)
{
    const QString folder = takeFolder(meta.id);
    QString error;
    if (!fs::createPrivateFolder(folder, &error))
        throw LibraryError(LibraryError::Kind::folderCreationFailed, folder, error);
    // Encoded before the file is touched, so a record that cannot be encoded leaves an earlier
    // "meta.json" as it was.
    const QByteArray data = LibraryJson::encode(meta);
    const QString path = folder + QLatin1Char('/') + kMetaFileName;
    if (!files::writeAtomically(path, data, kOwnerReadWrite, &error))
        throw LibraryError(LibraryError::Kind::writeFailed, path, error);
    // Reached only after a successful write. The published record is the one decoded from disk,
    // not the argument, and the rescan also picks up other changes made in the folder.
    reload();
}

} // namespace ombrix::library
