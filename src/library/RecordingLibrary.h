#pragma once

#include "foundation/Clock.h"
#include "library/Project.h"
#include "library/RecordingMeta.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <stop_token>

namespace ombrix::app {
class ToastCenter;
}

namespace ombrix::library {

// File names inside a take folder.
inline constexpr QLatin1String kMetaFileName("meta.json");
inline constexpr QLatin1String kScreenMovieFileName("screen.mp4");
inline constexpr QLatin1String kScreenAlphaMovieFileName("screen.mov");
inline constexpr QLatin1String kWebcamFileName("webcam.mp4");
inline constexpr QLatin1String kMicrophoneFileName("mic.m4a");
inline constexpr QLatin1String kCursorFileName("cursor.json");
inline constexpr QLatin1String kSidecarFileName("sidecar.json");
inline constexpr QLatin1String kCompositionFileName("composition.json");
inline constexpr QLatin1String kCaptionsFileName("captions.json");
// Only while a take is captured (and after a capture that was cut off): the take's
// record as far as the start knows it, in the form of "meta.json", and the pointer
// track's journal (CursorTrackJournal.h).
inline constexpr QLatin1String kCaptureRecordFileName("capture.json");
inline constexpr QLatin1String kCursorJournalFileName("cursor.jsonl");
// Beside the Recordings folder.
inline constexpr QLatin1String kProjectsFileName("projects.json");
inline constexpr QLatin1String kRecoveredFolderName("Recovered");
inline constexpr QLatin1String kScreenshotsProjectName("Screenshots");

// How a RecordingLibrary is set up; the application passes only `startUp`.
struct RecordingLibraryOptions {
    // How the start-up reads the takes.
    // - inPlace (tools and tests): the constructor returns with everything done.
    // - inBackground (the application, whose first frame must not wait for a big
    //   library): the constructor makes the Recordings folder and loads the projects,
    //   then returns with no takes listed; the takes' records are read on a worker (each
    //   "meta.json" once, interrupted captures without a record recovered in the same
    //   pass) and published when read. The listed takes' screen movies are then checked
    //   on a worker, newest first; a take whose movie cannot be played moves to
    //   Recovered and leaves the list.
    enum class StartUp { inPlace, inBackground };

    // The Recordings folder; none = Application Support/Ombrix/Recordings, after the
    // move of the legacy folder.
    std::optional<QString> root;
    // Stamps new takes and projects and times the start-up notices; Clock::system() when null.
    Clock *clock = nullptr;
    // Where notices go; app::ToastCenter::shared() when null.
    app::ToastCenter *toasts = nullptr;
    StartUp startUp = StartUp::inPlace;
};

// The on-disk library of takes and the one place that lists them.
//
// Layout (default root): Application Support/"Ombrix"/"Recordings"/<ID>/ holds one
// take each ("meta.json" plus its media and side files), with "projects.json" and
// "Recovered"/ beside "Recordings". With an explicit root R, R is the Recordings
// folder and the two others lie in R's parent. The folder of a take is always the
// Recordings folder joined with the upper-case UUID text of its id (takeFolder());
// a folder name is never parsed back into an id, and no path is ever built from text
// read from a file. Everything the library creates is owner-only (folders 0700,
// files 0600).
//
// A GUI-thread store: `recordings` (newest first, replaced whole by every scan) and
// `projects` are published with change signals on every assignment. Construction
// runs the library start-up, in place or with its file work on workers (see
// RecordingLibraryOptions::StartUp); the application makes one instance, first of its
// long-lived stores, and keeps it for the life of the process.
//
// Operations are best effort and absorb file-system failures, except saveMeta(),
// duplicateRecording() and importVideo(), which throw LibraryError or
// json::EncodeError (importVideo() also media::MediaError) to the caller;
// renameRecording() and deleteRecording() say whether they did it, with the system's
// reason. A failed saveProjects() is logged and reported with a warning toast.
//
// A rename, delete or duplicate publishes the list a scan would give by changing the
// one record in it, without reading every "meta.json" again; reload() stays for the
// start-up and for changes made outside the library.
class RecordingLibrary final : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QList<ombrix::library::RecordingMeta> recordings READ recordings WRITE setRecordings NOTIFY recordingsChanged)
    Q_PROPERTY(QList<ombrix::library::Project> projects READ projects WRITE setProjects NOTIFY projectsChanged)
    Q_PROPERTY(QString rootPath READ rootPath CONSTANT)
    Q_PROPERTY(QString projectsPath READ projectsPath CONSTANT)
public:
    using Options = RecordingLibraryOptions;

    // Runs start-up: the Recordings folder is made (the legacy folder is moved into
    // place first), interrupted captures are moved aside, the takes are scanned (each
    // "meta.json" read once), "projects.json" is loaded and the Screenshots project is
    // ensured. In the background form the projects come first and the takes follow.
    explicit RecordingLibrary(Options options = {}, QObject *parent = nullptr);
    ~RecordingLibrary() override;

    // The application's folder inside the Application Support folder `applicationSupport`:
    // its "Ombrix" folder. When nothing is at that path and a legacy "Kova" folder is
    // there, the legacy folder is moved to it as a whole first (at most once, since the
    // application's folder exists afterwards). A failed move leaves an empty start.
    static QString supportFolder(const QString &applicationSupport);

    // --- published state -------------------------------------------------------
    const QList<RecordingMeta> &recordings() const { return m_recordings; }
    void setRecordings(QList<RecordingMeta> recordings);
    const QList<Project> &projects() const { return m_projects; }
    // Views that edit the list themselves call saveProjects() afterwards.
    void setProjects(QList<Project> projects);

    // The clock that stamps the library's new records (recording sessions and imports
    // use it too, so that tests run in virtual time).
    Clock &clock() const { return *m_clock; }

    // The take with this id in the last scan.
    std::optional<RecordingMeta> recording(const QUuid &id) const;

    // Why a listed take is damaged, as the last scan found it: one of its own files
    // ("meta.json", the movies, "webcam.mp4", "mic.m4a", "cursor.json", "sidecar.json")
    // is a symbolic link or no regular file. Such a take is listed, so the user sees it,
    // but nothing of it is read through the link: it is not probed, and it is neither
    // opened, exported nor shared. A take whose "meta.json" is the link is left out.
    std::optional<QString> damage(const QUuid &id) const;
    // The same, looked at now (the folder may have changed since the scan); the answer
    // is kept for damage(). Callers about to open, export or share a take ask this.
    std::optional<QString> checkTake(const QUuid &id);
    // checkTake(), and when the take is damaged, a warning toast through `toasts` (the
    // library's own when null) that says Ombrix does not open it and why. Whether it was
    // refused.
    bool refuseDamagedTake(const QUuid &id, app::ToastCenter *toasts = nullptr);

    // The background start-up has not published the takes yet: an empty list means
    // "not read yet", not "no takes" (views show no empty-library message meanwhile).
    bool isLoadingTakes() const { return m_loadingTakes; }
    // The background start-up's checks are still running (false for an in-place start).
    bool isStartingUp() const { return m_startingUp; }

    // --- locations (fixed at start-up) -----------------------------------------
    QString rootPath() const { return m_rootPath; }
    QString projectsPath() const { return m_projectsPath; }
    // Parent of the Recordings folder + "Recovered"; made only when a take is moved there.
    QString recoveredPath() const;
    // Recordings folder + upper-case UUID text of `id`.
    QString takeFolder(const QUuid &id) const;
    QString metaPath(const QUuid &id) const;
    // "screen.mov" when the take was recorded with alpha, else "screen.mp4".
    QString screenMoviePath(const RecordingMeta &meta) const;

    // --- takes -----------------------------------------------------------------
    // Rescans the Recordings folder and publishes `recordings` in one assignment. An
    // entry is listed when it is a real folder (not a link) holding a "meta.json" that
    // is a regular file (no link) of at most 1 MiB and decodes; anything else is left out
    // and left alone on disk. A listed take's damage is noted (damage()).
    void reload();
    // Creates the take's folder when missing, writes its "meta.json" and rescans.
    // Throws LibraryError (folder, write) or json::EncodeError; nothing is rescanned then.
    void saveMeta(const RecordingMeta &meta);
    // Stores the trimmed title (blank = no title) in the take's "meta.json" (the given
    // record whole) and publishes it. The folder is not created: for a vanished take
    // nothing is written or published. Returns whether the record was written; when
    // not, `error` (when given) gets the reason. Never throws.
    bool renameRecording(const RecordingMeta &meta, const QString &title, QString *error = nullptr);
    // Removes the take's folder for good, takes its id out of every project, saves the
    // projects and publishes the list without it. Only `meta.id` is used. A folder that
    // cannot be removed whole returns false with the reason in `error`; the library is
    // then rescanned, and a take whose "meta.json" is still there stays listed and
    // keeps its projects. A take whose folder is already gone counts as deleted.
    // Never throws.
    bool deleteRecording(const RecordingMeta &meta, QString *error = nullptr);
    // Copies the take's folder under a new id (the copy runs off the GUI thread) and
    // writes the new record: new id, created now, title + " copy". The copy is in no
    // project. Throws LibraryError or json::EncodeError; a duplicate that fails after
    // its folder was made removes that folder again, so no partial copy is left that
    // could share the source's id.
    QCoro::Task<RecordingMeta> duplicateRecording(RecordingMeta meta);

    // Makes a take of an outside media file (a movie, or a sound file) and returns its
    // saved record; by then "meta.json" is written and `recordings` reloaded. The file
    // becomes the take's "screen.mp4": copied as it is when it is an MPEG-4/QuickTime
    // file with H.264/HEVC video and AAC sound, otherwise remuxed or transcoded to
    // H.264/AAC MP4. Size, frame rate, duration and sound are measured on the result
    // (importMeasurement()); the record follows importedRecordingMeta(). With a
    // `prepared` record the take keeps its id, creation time, title and share fields,
    // and its earlier "screen.mp4" is replaced only once the new one is complete, by
    // one rename. The copying, transcoding and measuring run off the GUI thread.
    // Throws LibraryError (folder, copy, record), media::MediaError (not media, no
    // duration, a failed transcode) or json::EncodeError. On any failure the half-made
    // take folder is removed again; a prepared take's existing folder keeps its earlier
    // files. `progress`, when given, hears the fraction done on the GUI thread (rising,
    // about once per percent); a request on `stop` ends the import with LibraryError
    // of kind `cancelled`, the half-made take removed as on any failure. With
    // `moveSource` the caller gives the file up (a download made for the import, on the
    // library's volume): a file taken as it is is renamed into the take, not copied.
    QCoro::Task<RecordingMeta> importVideo(QString sourcePath, std::optional<RecordingMeta> prepared = std::nullopt,
        std::function<void(double)> progress = {}, std::stop_token stop = {}, bool moveSource = false);

    // --- projects --------------------------------------------------------------
    // Appends a project named by the trimmed name ("New Project" when blank) and saves.
    Project createProject(const QString &name);
    // Renames the first project with `projectId` to the trimmed name and saves; a blank
    // name or an unknown id changes and writes nothing.
    void renameProject(const QUuid &projectId, const QString &name);
    // Takes the take out of every project, then appends it to the first project with
    // `projectId` and saves. With an unknown project id only the removals happen
    // (published, not written).
    void moveRecording(const QUuid &recordingId, const QUuid &projectId);
    // Takes the take out of every project and saves, also when it was in none.
    void removeFromProjects(const QUuid &recordingId);
    // Removes every project with `projectId` and saves (a failed save is reported like
    // any other). The takes stay in the library, unfiled. An unknown id changes and
    // writes nothing. Returns whether a project was removed.
    bool deleteProject(const QUuid &projectId);
    // The first project named "Screenshots" in any letter case; when there is none, a
    // new one is put at the front of `projects` and saved.
    Project screenshotsProject();
    // Writes `projects` whole to "projects.json". A failure is logged and reported with
    // a warning toast; the in-memory list keeps its changes. Returns whether it was written.
    bool saveProjects();

Q_SIGNALS:
    void recordingsChanged();
    // checkTake() found a take's damage changed.
    void damageChanged();
    void projectsChanged();
    // The background start-up ended: takes listed, movies checked, Recovered filled.
    void startUpFinished();

private:
    // The start-up's takes (LibraryStartup.h): take folders holding a capture that was
    // cut off (a forced quit; see interruptionReason() in TakeRecovery.h) are moved into
    // recoveredPath() under their own name, replacing an earlier folder of that name
    // there, or restored when they can be; the rest are listed. When any was moved or
    // restored, a toast through m_toasts follows a second later on m_clock.
    // File-system failures are logged and absorbed (a take that cannot be moved stays
    // and is examined again at the next start). Never throws.
    void startUpInPlace();
    QCoro::Task<void> startUpInBackground();
    void postRecoveryNotices(int moved, int restored);
    void loadProjects();
    void ensureScreenshotsProject();
    std::optional<qsizetype> screenshotsProjectIndex() const;
    Project makeProject(const QString &name) const;
    bool moveUnreadableProjectsAside(const QString &reason);
    void reportProjectsSaveFailure(const QString &reason);
    void removeFromAllProjects(const QUuid &recordingId);
    // Puts `meta` in the published list in place of the record with its id (or where
    // its creation time sorts it, newest first), as a scan would list it.
    void publishRecord(const RecordingMeta &meta);
    // Takes the record with `id` out of the published list.
    void forgetRecord(const QUuid &id);

    Clock *m_clock;
    app::ToastCenter *m_toasts;
    QString m_rootPath;
    QString m_projectsPath;
    QList<RecordingMeta> m_recordings;
    QHash<QUuid, QString> m_damage;
    QList<Project> m_projects;
    // "projects.json" could not be read and could not be moved aside either: it is
    // never overwritten, so its groupings can still be rescued by hand.
    bool m_keepUnreadableProjectsFile = false;
    bool m_loadingTakes = false;
    bool m_startingUp = false;
    // Counts every publication of `recordings`, so that the background start-up can
    // tell whether a scan or an edit published a list after its own read began.
    quint64 m_listGeneration = 0;
};

} // namespace ombrix::library
