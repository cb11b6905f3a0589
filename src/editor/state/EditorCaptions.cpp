/*
 * Turns the speech of a take into captions in the background and reports the result by toast.
 * generateCaptions freezes its inputs and hands them to transcribe on the worker pool; the outcome
 * comes back with the toast centre as context. Failures of the service travel as fields of
 * CaptionOutcome, from which the continuation picks its toasts. The take generation decides
 * whether the captions are applied, while the generating flag is reset whenever the state still
 * exists.
 */
#include "editor/state/EditorLog.h"
#include "editor/state/EditorState.h"
#include "foundation/FutureResult.h"

#include "foundation/WorkerPool.h"
#include "render/AutoCaptioner.h"
#include "services/ToastCenter.h"

#include <QFuture>
#include <QLocale>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace ombrix::editor {

namespace {

struct CaptionOutcome {
    // Nothing means the run failed; an empty list means it finished without finding words.
    std::optional<QList<model::CaptionSegment>> captions;
    QString error; // the sentence of the error toast when there are no captions
    bool saved = false;
};

// Steps that run off the GUI thread: the timeline mix, or the recording's own audio
// when the mix has none, then "captions.json".
CaptionOutcome transcribe(const std::shared_ptr<CaptionService> &service, const CaptionService::TimelineJob &job,
    const QString &recordingPath, const QLocale &locale) noexcept
{
    CaptionOutcome outcome;
    try {
        try {
            outcome.captions = job(locale);
        } catch (const render::CaptionError &error) {
            // Only a missing audio track leads to the recording's own audio. Other kinds go on to
            // the outer handlers and end the run.
            if (error.kind() != render::CaptionErrorKind::noAudioTrack)
                throw;
            const render::AutoCaptioner::PreparedAudio audio = service->prepareAudio(recordingPath);
            try {
                outcome.captions = service->transcribePreparedAudio(audio, locale);
            } catch (...) {
                // The temporary audio is removed on failure too, before the error travels on.
                service->removeTemporaryAudio(audio);
                throw;
            }
            service->removeTemporaryAudio(audio);
        }
    } catch (const Error &error) {
        outcome.error = error.userMessage();
        return outcome;
    } catch (const std::exception &error) {
        outcome.error = QString::fromUtf8(error.what());
        return outcome;
    }
    try {
        // The captions are set here, as the handlers above return. A failed write does not discard
        // them: saved stays false and the outcome still carries them.
        service->saveCaptions(*outcome.captions, recordingPath);
        outcome.saved = true;
    } catch (const std::exception &error) {
        qCWarning(lcEditor).noquote()
            << QStringLiteral("captions.json was not written: %1").arg(QString::fromUtf8(error.what()));
    }
    return outcome;
}

} // namespace

void EditorState::generateCaptions()
{
    // One run at a time: a second request is dropped, not queued.
    if (m_isGeneratingCaptions)
        return;
    setGeneratingCaptions(true);
    const std::shared_ptr<CaptionService> service = m_services.captions ? m_services.captions : defaultCaptionService();
    const QString recordingPath = m_videoURL.isLocalFile() ? m_videoURL.toLocalFile() : m_videoURL.path();
    // Frozen now: later edits do not reach this run.
    CaptionService::TimelineJob job = service->prepareTimeline(*this);
    // The continuation's context is the toast centre, so it also runs after the state is
    // destroyed; the pointer is null by then.
    QPointer<EditorState> self(this);
    const quint64 take = m_takeGeneration;
    app::ToastCenter *toastCenter = &toasts();
    QFuture<CaptionOutcome> running = QtConcurrent::run(
        workerPool(), [service, job = std::move(job), recordingPath, locale = QLocale()]() noexcept {
            return transcribe(service, job, recordingPath, locale);
        });
    // The toasts go out also when the take has closed meantime: the centre outlives it.
    onFutureResult(std::move(running), toastCenter, [self, take, toastCenter](const CaptionOutcome &outcome) {
        // False for a destroyed state as well, so the code under it may use self without another
        // check.
        const bool sameTake = self && self->m_takeGeneration == take;
        if (!outcome.captions) {
            // Reset even when another take is open by now, or the check at the top of
            // generateCaptions would refuse later runs.
            if (self)
                self->setGeneratingCaptions(false);
            toastCenter->post(
                app::ToastCenter::Level::error, QStringLiteral("Couldn't generate captions"), outcome.error);
            return;
        }
        const QList<model::CaptionSegment> &captions = *outcome.captions;
        if (sameTake) {
            // The replaced captions come back with Undo.
            self->pushUndo();
            // Set only after a successful write. Otherwise save() sees that the captions differ
            // from those on disk and writes them with the next save.
            if (outcome.saved)
                self->m_captionsOnDisk = captions;
            self->setCaptions(captions);
            // An empty result also replaces the old captions, and hides them.
            self->setShowCaptions(!captions.isEmpty());
        }
        if (self)
            self->setGeneratingCaptions(false);
        const qsizetype n = captions.size();
        // The plural depends on the count: "1 caption segment ready." but "3 caption segments
        // ready."
        if (n > 0)
            toastCenter->post(app::ToastCenter::Level::success, QStringLiteral("Captions generated"),
                QString::number(n) + QStringLiteral(" caption segment") + (n == 1 ? QString() : QStringLiteral("s"))
                    + QStringLiteral(" ready."));
        else
            toastCenter->post(app::ToastCenter::Level::warning, QStringLiteral("No captions found"),
                QStringLiteral("Speech recognition finished but did not find words in this recording."));
        // Independent of the count, so this toast can follow either of the two above.
        if (!outcome.saved)
            toastCenter->post(app::ToastCenter::Level::warning, QStringLiteral("Caption edits didn't save to disk"),
                QStringLiteral("They'll stick for this session — check disk space and try again."));
    });
}

} // namespace ombrix::editor
