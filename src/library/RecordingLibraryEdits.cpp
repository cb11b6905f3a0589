#include "library/RecordingLibrary.h"

#include "foundation/Async.h"
#include "foundation/FileUtil.h"
#include "library/LibraryError.h"
#include "library/LibraryFiles.h"
#include "library/LibraryJson.h"
#include "library/LibraryLog.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace ombrix::library {

namespace {

constexpr auto kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Copies every entry of a take folder except its "meta.json", which the duplicate
// writes itself as the very last step: until then the new folder holds no record, so
// no scan can list it under the source's id. Returns the names that could not be copied.
QStringList copyTakeContent(const QString &source, const QString &destination)
{
    QStringList failed;
    const QStringList names
        = QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (name == kMetaFileName)
            continue;
        if (!fs::copyEntry(source + QLatin1Char('/') + name, destination + QLatin1Char('/') + name))
            failed.append(name);
    }
    return failed;
}

} // namespace

bool RecordingLibrary::renameRecording(const RecordingMeta &meta, const QString &title, QString *error)
{
    RecordingMeta renamed = meta;
    const QString trimmed = title.trimmed();
    renamed.sourceTitle = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    const auto fail
        = [&](const QString &reason) {
              qCWarning(lcLibrary).noquote()
                  << QStringLiteral("could not rename %1: %2").arg(json::uuidString(meta.id), reason);
              if (error)
                  *error = reason;
              return false;
          };
    QByteArray data;
    try {
        data = LibraryJson::encode(renamed);
    } catch (const std::exception &failure) {
        return fail(QString::fromUtf8(failure.what()));
    }
    // The folder is not created: a take that vanished stays gone.
    QString reason;
    if (!files::writeAtomically(metaPath(renamed.id), data, kOwnerReadWrite, &reason))
        return fail(reason);
    publishRecord(renamed);
    return true;
}

bool RecordingLibrary::deleteRecording(const RecordingMeta &meta, QString *error)
{
    const QString folder = takeFolder(meta.id);
    QString reason;
    if (fs::itemExists(folder) && !fs::removeTree(folder, &reason)) {
        qCWarning(lcLibrary).noquote()
            << QStringLiteral("could not remove every file of %1: %2").arg(QFileInfo(folder).fileName(), reason);
        if (error)
            *error = reason;
        // What is left decides: a take whose record survived is still listed, filed
        // where it was.
        if (!fs::itemExists(metaPath(meta.id))) {
            removeFromAllProjects(meta.id);
            Q_EMIT projectsChanged();
            saveProjects();
        }
        reload();
        return false;
    }
    removeFromAllProjects(meta.id);
    Q_EMIT projectsChanged();
    saveProjects();
    forgetRecord(meta.id);
    return true;
}

void RecordingLibrary::publishRecord(const RecordingMeta &meta)
{
    QList<RecordingMeta> list = m_recordings;
    list.removeIf([&](const RecordingMeta &listed) { return listed.id == meta.id; });
    // Newest first; among equal times the new record goes first, as a new take would.
    const auto at = std::find_if(
        list.begin(), list.end(), [&](const RecordingMeta &listed) { return !(listed.createdAt > meta.createdAt); });
    list.insert(at, meta);
    // As a scan would note it (a duplicate copies a link as a link).
    if (const std::optional<QString> damage = fs::takeFolderDamage(takeFolder(meta.id)))
        m_damage.insert(meta.id, *damage);
    else
        m_damage.remove(meta.id);
    setRecordings(std::move(list));
}

void RecordingLibrary::forgetRecord(const QUuid &id)
{
    QList<RecordingMeta> list = m_recordings;
    list.removeIf([&](const RecordingMeta &listed) { return listed.id == id; });
    m_damage.remove(id);
    setRecordings(std::move(list));
}

QCoro::Task<RecordingMeta> RecordingLibrary::duplicateRecording(RecordingMeta meta)
{
    const QUuid newId = QUuid::createUuid();
    const QString source = takeFolder(meta.id);
    const QString destination = takeFolder(newId);
    QString error;
    if (!fs::createPrivateFolder(destination, &error))
        throw LibraryError(LibraryError::Kind::folderCreationFailed, destination, error);

    QPointer<RecordingLibrary> self(this);
    try {
        // Movies can be large: the copy runs on a worker while the window stays live.
        // (The task is a named local: GCC 12 destroys a temporary lambda inside a
        // co_await expression twice.)
        auto copying = runOnWorker([source, destination] { return copyTakeContent(source, destination); });
        const QStringList failed = co_await std::move(copying);
        if (!self)
            throw LibraryError(LibraryError::Kind::notAvailable, destination, {});
        if (!failed.isEmpty())
            qCInfo(lcLibrary).noquote() << QStringLiteral("duplicate of %1 is missing %2")
                                               .arg(json::uuidString(meta.id), failed.join(QStringLiteral(", ")));

        RecordingMeta copy = meta;
        copy.id = newId;
        copy.createdAt = m_clock->wallNow();
        if (meta.sourceTitle)
            copy.sourceTitle = *meta.sourceTitle + QStringLiteral(" copy");
        const QByteArray data = LibraryJson::encode(copy);
        const QString path = destination + QLatin1Char('/') + kMetaFileName;
        if (!files::writeAtomically(path, data, kOwnerReadWrite, &error))
            throw LibraryError(LibraryError::Kind::writeFailed, path, error);
        publishRecord(copy);
        co_return copy;
    } catch (const std::exception &failure) {
        // Leave no half-made take behind.
        fs::removeTree(destination);
        qCWarning(lcLibrary).noquote() << QStringLiteral("duplicate of %1 failed and was removed: %2")
                                              .arg(json::uuidString(meta.id), QString::fromUtf8(failure.what()));
        throw;
    }
}

} // namespace ombrix::library
