/*
 * Keeps the user's projects, named groups of recording ids, in memory and mirrors them to one JSON
 * file. Loading happens through a size-limited read, a decode and a sort; an unreadable file is
 * set aside and the list starts empty. Edits change m_projects first, then announce the change,
 * then write the whole list again, so a failed write leaves the edit in memory and ends in a
 * toast. Loading and saving share m_keepUnreadableProjectsFile, which stops a save from replacing
 * a file that could be neither read nor moved.
 */
#include "library/RecordingLibrary.h"

#include "foundation/FileUtil.h"
#include "library/LibraryFiles.h"
#include "library/LibraryJson.h"
#include "library/LibraryLog.h"
#include "services/ToastCenter.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace ombrix::library {

namespace {

constexpr auto kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Why "projects.json" cannot be used, or an empty text when `projects` holds its content.
QString readProjects(const QString &path, QList<Project> &projects)
{
    QString readError;
    const auto data = files::readRegularFile(path, &readError, fs::kMaxProjectsBytes);
    if (!data)
        return readError;
    try {
        projects = LibraryJson::decode<QList<Project>>(*data);
    } catch (const std::exception &error) {
        projects.clear();
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

void RecordingLibrary::loadProjects()
{
    QList<Project> loaded;
    if (fs::itemExists(m_projectsPath)) {
        const QString reason = readProjects(m_projectsPath, loaded);
        if (!reason.isEmpty()) {
            // The start-up goes on with no projects, but the groupings of the unreadable
            // file are kept beside it instead of being overwritten by the next save.
            loaded.clear();
            // The result can be ignored here: a failed move is remembered in
            // m_keepUnreadableProjectsFile, which the next save consults.
            moveUnreadableProjectsAside(reason);
        }
    }
    // Oldest first; projects with equal times keep their order from the file.
    std::stable_sort(
        loaded.begin(), loaded.end(), [](const Project &a, const Project &b) { return a.createdAt < b.createdAt; });
    setProjects(std::move(loaded));
}

bool RecordingLibrary::moveUnreadableProjectsAside(const QString &reason)
{
    QString error;
    // The quoted T and Z are literal letters in the time stamp, so a clock time of 14:07:09 ends
    // it with "T140709Z".
    if (const std::optional<QString> aside = fs::moveUnreadableFileAside(
            m_projectsPath, m_clock->wallNow(), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"), &error)) {
        qCWarning(lcLibrary).noquote()
            << QStringLiteral("projects.json could not be read (%1); moved it aside to %2").arg(reason, *aside);
        m_keepUnreadableProjectsFile = false;
        return true;
    }
    qCWarning(lcLibrary).noquote() << QStringLiteral(
        "projects.json could not be read (%1) nor moved aside (%2); it will not be overwritten")
                                          .arg(reason, error);
    m_keepUnreadableProjectsFile = true;
    return false;
}

void RecordingLibrary::reportProjectsSaveFailure(const QString &reason)
{
    qCWarning(lcLibrary).noquote() << QStringLiteral("could not save projects.json: %1").arg(reason);
    m_toasts->post(app::ToastCenter::Level::warning, QStringLiteral("Couldn't save projects"),
        QStringLiteral("Your project changes are kept while Ombrix runs, but projects.json could not be "
                       "written (%1).")
            .arg(reason));
}

// Encodes all of m_projects, so callers must finish their change before calling. The edit methods
// ignore the result because a failure has already been logged and shown.
bool RecordingLibrary::saveProjects()
{
    // Each save tries the move again while the flag is set. If it still fails, nothing is written
    // and the old file stays in place.
    if (m_keepUnreadableProjectsFile && fs::itemExists(m_projectsPath)
        && !moveUnreadableProjectsAside(QStringLiteral("unreadable since start-up"))) {
        reportProjectsSaveFailure(QStringLiteral("the unreadable file in its place could not be moved aside"));
        return false;
    }
    // Reached only when no unreadable file is in the way: the flag was clear, the file has gone,
    // or it was just moved.
    m_keepUnreadableProjectsFile = false;
    QByteArray data;
    try {
        data = LibraryJson::encode(m_projects);
    } catch (const std::exception &error) {
        reportProjectsSaveFailure(QString::fromUtf8(error.what()));
        return false;
    }
    QString error;
    if (!files::writeAtomically(m_projectsPath, data, kOwnerReadWrite, &error)) {
        reportProjectsSaveFailure(error);
        return false;
    }
    return true;
}

// Only builds the value with a fresh id and no recordings; the caller must insert it into
// m_projects and save.
Project RecordingLibrary::makeProject(const QString &name) const
{
    return Project { QUuid::createUuid(), name, {}, m_clock->wallNow() };
}

// The project is recognised by name alone, ignoring case, and the first match wins. Once it is
// renamed to something else, the next request creates a new one.
std::optional<qsizetype> RecordingLibrary::screenshotsProjectIndex() const
{
    for (qsizetype i = 0; i < m_projects.size(); ++i) {
        if (m_projects[i].name.compare(kScreenshotsProjectName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return std::nullopt;
}

void RecordingLibrary::ensureScreenshotsProject()
{
    if (!screenshotsProjectIndex())
        screenshotsProject();
}

Project RecordingLibrary::screenshotsProject()
{
    if (const auto index = screenshotsProjectIndex())
        return m_projects[*index];
    const Project project = makeProject(kScreenshotsProjectName);
    m_projects.prepend(project);
    Q_EMIT projectsChanged();
    saveProjects();
    return project;
}

Project RecordingLibrary::createProject(const QString &name)
{
    const QString trimmed = name.trimmed();
    // A name of only spaces becomes "New Project", while "  Demo " becomes "Demo". Equal names are
    // accepted, since projects are told apart by id.
    const Project project = makeProject(trimmed.isEmpty() ? QStringLiteral("New Project") : trimmed);
    m_projects.append(project);
    Q_EMIT projectsChanged();
    saveProjects();
    return project;
}

// A blank name or an unknown id changes nothing, so there is no signal and no write.
void RecordingLibrary::renameProject(const QUuid &projectId, const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return;
    const auto it = std::find_if(
        m_projects.begin(), m_projects.end(), [&](const Project &project) { return project.id == projectId; });
    if (it == m_projects.end())
        return;
    it->name = trimmed;
    Q_EMIT projectsChanged();
    saveProjects();
}

// Neither signals nor saves, so that callers can combine it with further changes; they must emit
// projectsChanged themselves.
void RecordingLibrary::removeFromAllProjects(const QUuid &recordingId)
{
    for (Project &project : m_projects)
        project.recordingIDs.removeAll(recordingId);
}

void RecordingLibrary::moveRecording(const QUuid &recordingId, const QUuid &projectId)
{
    // Removing first keeps the recording in at most one project, and moving it to the project it
    // is already in puts it last instead of listing it twice.
    removeFromAllProjects(recordingId);
    const auto it = std::find_if(
        m_projects.begin(), m_projects.end(), [&](const Project &project) { return project.id == projectId; });
    if (it == m_projects.end()) {
        Q_EMIT projectsChanged();
        return;
    }
    it->recordingIDs.append(recordingId);
    Q_EMIT projectsChanged();
    saveProjects();
}

bool RecordingLibrary::deleteProject(const QUuid &projectId)
{
    // Works on a copy, so an unknown id leaves m_projects untouched. Only the grouping goes; the
    // recordings in it are not deleted.
    QList<Project> kept = m_projects;
    if (kept.removeIf([&](const Project &project) { return project.id == projectId; }) == 0)
        return false;
    setProjects(std::move(kept));
    saveProjects();
    return true;
}

void RecordingLibrary::removeFromProjects(const QUuid &recordingId)
{
    removeFromAllProjects(recordingId);
    Q_EMIT projectsChanged();
    saveProjects();
}

} // namespace ombrix::library
