#include "editor/state/BackgroundPreRender.h"
#include "editor/state/EditorLog.h"
#include "editor/state/EditorSidecarFile.h"
#include "editor/state/EditorState.h"

#include "foundation/Detached.h"
#include "foundation/FileUtil.h"
#include "foundation/FutureResult.h"
#include "foundation/UserDefaults.h"
#include "library/LibraryFiles.h"
#include "library/RecordingLibrary.h"
#include "model/CompositionAudit.h"
#include "model/CompositionDocument.h"
#include "services/ToastCenter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>

#include <exception>

namespace ombrix::editor {

namespace {

using namespace std::chrono_literals;

constexpr Milliseconds kAutosaveQuietPeriod = 350ms;
// A burst that never pauses (a long drag) is still saved this long after its first
// change.
constexpr Milliseconds kAutosaveLongestWait = 2000ms;
constexpr Milliseconds kSavingIndicatorTime = 600ms;
constexpr Milliseconds kPreRenderDelay = 4000ms;

constexpr auto kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QString kUnreadableStampFormat = QStringLiteral("yyyyMMdd-HHmmss");

// The one writer of every take's files: saves reach the disk in the order they were
// made, and the GUI thread never waits for them. Destroyed at exit after every
// queued write is done.
QThreadPool &saveWriter()
{
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(1);
        pool.setObjectName(QStringLiteral("take-file-writer"));
        return true;
    }();
    static_cast<void>(configured);
    return pool;
}

// What one save puts on disk, all encoded on the GUI thread.
struct SaveFiles {
    QString folder;
    std::optional<QByteArray> sidecar; // nothing: it could not be encoded
    QString encodeError;
    std::optional<QByteArray> captions;
    std::optional<QByteArray> composition;
    QStringList unreadableToKeep;
    QDateTime now;
};

struct SaveOutcome {
    bool succeeded = false;
    QString error;
    QStringList keptNames;
};

SaveOutcome writeSaveFiles(const SaveFiles &files) noexcept
{
    SaveOutcome outcome;
    try {
        // An undecodable file that is still in place is moved aside before anything
        // may replace it; while it cannot be, nothing is written over it.
        for (const QString &path : files.unreadableToKeep) {
            if (!library::fs::itemExists(path))
                continue;
            QString error;
            const std::optional<QString> kept
                = library::fs::moveUnreadableFileAside(path, files.now, kUnreadableStampFormat, &error);
            if (!kept) {
                outcome.error
                    = QStringLiteral("%1 could not be moved aside (%2)").arg(QFileInfo(path).fileName(), error);
                return outcome;
            }
            outcome.keptNames.append(*kept);
        }
        if (!files.sidecar) {
            outcome.error = files.encodeError;
            return outcome;
        }
        QString error;
        if (!ombrix::files::writeAtomically(
                files.folder + QLatin1Char('/') + library::kSidecarFileName, *files.sidecar, kOwnerReadWrite, &error)) {
            outcome.error = error;
            return outcome;
        }
        if (files.captions
            && !ombrix::files::writeAtomically(files.folder + QLatin1Char('/') + library::kCaptionsFileName,
                *files.captions, kOwnerReadWrite, &error)) {
            outcome.error = error;
            return outcome;
        }
        // The layer document is a by-product: its failure is no failure of the save.
        if (files.composition)
            ombrix::files::writeAtomically(
                files.folder + QLatin1Char('/') + library::kCompositionFileName, *files.composition, kOwnerReadWrite);
        outcome.succeeded = true;
    } catch (...) {
        outcome.error = exceptionText(std::current_exception());
    }
    return outcome;
}

} // namespace

void EditorState::startAutosave()
{
    stopAutosave();
    m_autosave = std::make_unique<Debouncer>(
        clock(), kAutosaveQuietPeriod, [this] { save(); }, this);
    m_autosaveConnection = connect(this, &EditorState::watchedSettingChanged, this, [this] {
        m_autosave->trigger();
        if (!m_saveDeadline.isActive())
            m_saveDeadline = clock().schedule(
                kAutosaveLongestWait, [this] { save(); }, this);
    });
    // As a freshly opened take: one save once the quiet period has passed.
    m_autosave->trigger();
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &EditorState::flushPendingSave, Qt::UniqueConnection);
}

void EditorState::stopAutosave()
{
    disconnect(m_autosaveConnection);
    m_autosave.reset();
    m_saveDeadline.cancel();
}

void EditorState::flushPendingSave()
{
    const bool pending = (m_autosave && m_autosave->isPending()) || m_saveDeadline.isActive();
    if (!pending)
        return;
    if (m_autosave)
        m_autosave->cancel();
    save();
}

void EditorState::waitForPendingWrites()
{
    saveWriter().waitForDone();
}

void EditorState::save()
{
    m_saveDeadline.cancel();
    if (!(m_duration > 0))
        return;

    SaveFiles files;
    files.folder = takeFolderPath(m_videoURL);
    files.now = clock().wallNow();
    files.unreadableToKeep = m_unreadableFilesToKeep;
    try {
        files.sidecar = library::encodeProjectSidecar(makeSidecar(), library::SidecarLayout::compact);
    } catch (const std::exception &error) {
        files.encodeError = QString::fromUtf8(error.what());
    }
    // Captions edited here (shifted, generated, changed remotely) also go to the file
    // that wins over the sidecar's captions at the next opening.
    const bool writesCaptions = m_captions != m_captionsOnDisk;
    const QList<model::CaptionSegment> savedCaptions = m_captions;
    if (writesCaptions && files.sidecar) {
        try {
            files.captions = model::encodeCaptionsFile(savedCaptions);
        } catch (const std::exception &error) {
            files.sidecar.reset();
            files.encodeError = QString::fromUtf8(error.what());
        }
    }
    if (defaults().optionalBool(QString::fromLatin1(model::kUnifiedLayerModelEnabledKey)).value_or(false)) {
        try {
            files.composition = compositionDocument(m_recordingID).encoded();
        } catch (const std::exception &) {
            // Ignored like a failed write of the document.
        }
    }

    setSaving(true);
    const quint64 take = m_takeGeneration;
    QFuture<SaveOutcome> writing
        = QtConcurrent::run(&saveWriter(), [files = std::move(files)]() noexcept { return writeSaveFiles(files); });
    onFutureResult(std::move(writing), this, [this, take, writesCaptions, savedCaptions](const SaveOutcome &outcome) {
        for (const QString &kept : outcome.keptNames)
            qCWarning(lcEditor).noquote() << QStringLiteral("an unreadable side file was kept as %1").arg(kept);
        if (!outcome.succeeded) {
            qCWarning(lcEditor).noquote() << QStringLiteral("could not save the take's edits: %1").arg(outcome.error);
            toasts().post(app::ToastCenter::Level::warning, QStringLiteral("Couldn't save edits"),
                QStringLiteral("Ombrix will keep them in memory but you may lose them on restart."));
            Q_EMIT saveFinished(false);
            return;
        }
        if (take == m_takeGeneration) {
            m_unreadableFilesToKeep.clear();
            if (writesCaptions)
                m_captionsOnDisk = savedCaptions;
            setLastSavedAt(clock().wallNow());
            model::CompositionAudit::run(
                m_recordingID, m_clips, [this](const QUuid &id) { return compositionDocument(id); });
            if (!m_suppressesBackgroundPreRender)
                startBackgroundPreRender();
            else if (m_preRenderTask)
                m_preRenderTask->cancel();
        }
        Q_EMIT saveFinished(true);
    });
    clock().schedule(
        kSavingIndicatorTime, [this] { setSaving(false); }, this);
}

void EditorState::startBackgroundPreRender()
{
    if (m_preRenderTask)
        m_preRenderTask->cancel();
    const std::shared_ptr<PreRenderService> service
        = m_services.preRender ? m_services.preRender : defaultPreRenderService();
    if (!service) {
        m_preRenderTask.reset();
        return;
    }
    PreRenderService::Job job = service->prepare(*this);
    m_preRenderTask = BackgroundPreRenderer::shared().schedule(clock(), kPreRenderDelay, std::move(job));
}

} // namespace ombrix::editor
