#include "foundation/FileUtil.h"
#include "library/RecordingLibrary.h"

#include "library/LibraryFiles.h"
#include "library/LibraryJson.h"
#include "library/LibraryLog.h"
#include "library/TakeRecovery.h"
#include "media/MediaProbe.h"
#include "services/ToastCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ombrix::library {

namespace {

constexpr Milliseconds kNoticeDelay { 1000 };

// The take's record when its "meta.json" is a readable file that decodes.
std::optional<RecordingMeta> readTakeRecord(const QString &folder)
{
    const QString path = folder + QLatin1Char('/') + kMetaFileName;
    const auto data = files::readRegularFile(path);
    if (!data)
        return std::nullopt;
    try {
        return LibraryJson::decode<RecordingMeta>(*data);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// What the probe says of the take's screen movie: the one its record names (the other
// variant when that one is missing), or every variant present when there is no record,
// so that a take recorded with alpha ("screen.mov") is examined as closely as one
// without.
TakeFolderState examineTake(const QString &folder)
{
    TakeFolderState state;
    const QString metaPath = folder + QLatin1Char('/') + kMetaFileName;
    state.hasRecordFile = fs::itemExists(metaPath);
    state.record = readTakeRecord(folder);
    const bool alpha = state.record && state.record->recordedWithAlpha.value_or(false);
    const QLatin1String first = alpha ? kScreenAlphaMovieFileName : kScreenMovieFileName;
    const QLatin1String second = alpha ? kScreenMovieFileName : kScreenAlphaMovieFileName;
    for (const QLatin1String name : { first, second }) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!fs::itemExists(path))
            continue;
        state.movies.append({ QString(name), media::MediaProbe::probe(path) });
        if (state.record)
            break;
    }
    return state;
}

} // namespace

void RecordingLibrary::recoverInterruptedCaptures()
{
    const QDir root(m_rootPath);
    if (!root.exists())
        return;
    const QFileInfoList entries
        = root.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    const QString recovered = recoveredPath();
    int moved = 0;
    for (const QFileInfo &entry : entries) {
        // Only real folders: a link is never followed out of the library.
        if (entry.isSymLink() || !entry.isDir())
            continue;
        if (entry.fileName() == kRecoveredFolderName)
            continue;
        const TakeFolderState state = examineTake(entry.filePath());
        const std::optional<QString> reason = interruptionReason(state);
        if (!reason)
            continue;

        QString error;
        if (!fs::createPrivateFolder(recovered, &error))
            qCWarning(lcLibrary).noquote() << QStringLiteral("could not create %1: %2").arg(recovered, error);
        const QString destination = recovered + QLatin1Char('/') + entry.fileName();
        // An earlier recovered folder of the same name gives way to the new one.
        if (fs::itemExists(destination) && !fs::removeTree(destination))
            qCWarning(lcLibrary).noquote() << QStringLiteral("could not remove the earlier %1").arg(destination);
        if (QDir().rename(entry.filePath(), destination)) {
            ++moved;
            qCInfo(lcLibrary).noquote()
                << QStringLiteral("moved interrupted capture %1 to Recovered (%2)").arg(entry.fileName(), *reason);
        } else {
            qCWarning(lcLibrary).noquote()
                << QStringLiteral("could not move interrupted capture %1 to Recovered").arg(entry.fileName());
        }
    }
    if (moved == 0)
        return;

    // The notice follows start-up by a second, so that it lands in a window that is up.
    // It belongs to the toast centre, not to the library: it is posted even when the
    // library is gone by then.
    app::ToastCenter *toasts = m_toasts;
    const QString detail = recoveredCapturesDetail(recoveredPath());
    m_clock->schedule(
        kNoticeDelay,
        [toasts, moved, detail] {
            toasts->post(app::ToastCenter::Level::warning, recoveredCapturesTitle(moved), detail);
        },
        toasts);
}

} // namespace ombrix::library
