/*
 * Renders a take again and posts the result under the link of an existing hosted share.
 * updateShare gathers the inputs and queues a closure; runShareUpdate later samples the snapshot
 * on a worker and loops over the export attempts, rendering, measuring and sending each until one
 * is accepted. The loop ends with a link or an exception, and only the code after it touches the
 * clipboard, the last hosted share and the task's outcome. The two functions share one job record,
 * which keeps the inputs alive, while the controller is held weakly and tested again after awaits.
 */
#include "share/flows/ShareJobs.h"

#include "api/RemoteAPIClient.h"
#include "api/ShareBackendConfig.h"
#include "editor/state/EditorState.h"
#include "export/ExportAnalytics.h"
#include "export/ExportEntry.h"
#include "export/ExportSnapshot.h"
#include "export/ShareAssets.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "render/ExportError.h"
#include "render/ExportSidecarWriter.h"
#include "share/clients/HostedAPIShareClient.h"
#include "share/flows/HostedShareRevision.h"
#include "share/flows/ShareJobSupport.h"
#include "share/transport/HostedShareUpload.h"

#include <QFileInfo>

#include <memory>

namespace ombrix::share {

namespace {

using app::AppAnalytics;
using exporting::ExportController;
using exporting::ExportError;
using exporting::ExportProgressReporter;
using exporting::ExportSettings;
using exporting::ExportTask;

// What the queued work needs. updateShare fills it completely before queuing the task, and the
// coroutine only reads it.
struct ShareUpdateJob {
    // Weak, because the controller may be destroyed while a render or an upload is awaited; each
    // use after an await has to test it again.
    QPointer<ExportController> controller;
    // Shared ownership, so that the services object outlives a controller that goes away in the
    // middle of a render.
    std::shared_ptr<const exporting::ExportServices> services;
    exporting::SnapshotInputs inputs;
    ShareUpdate request;
    // The take whose share is updated.
    QUuid recordingID;
    ShareClientOptions options;
    AppAnalytics::Properties properties;
};

QStringList localPaths(const QList<QUrl> &urls)
{
    // The order is kept. QUrl::toLocalFile gives an empty string for a URL that is not a local
    // file, so the list should hold file URLs.
    QStringList paths;
    for (const QUrl &url : urls)
        paths << url.toLocalFile();
    return paths;
}

// The shared pointer is taken by value, so the coroutine frame itself keeps the job alive over its
// suspensions. Failures are collected in `error` and turned into an outcome at the end.
QCoro::Task<void> runShareUpdate(
    std::shared_ptr<ShareUpdateJob> job, QUuid taskId, std::stop_token stop, ExportProgressReporter reporter)
{
    // Nothing has been rendered at this point, so leaving needs no clean-up.
    if (!job->controller)
        co_return;
    const exporting::ExportServices &services = *job->services;
    const exporting::ExportKind kind = exporting::ExportKind::web1080;
    QNetworkAccessManager &network = flows::networkOf(job->options);
    // Maps an upload's 0...1 onto what rendering left of the bar: 0 gives 0.74, 0.5 gives 0.86 and
    // 1 gives 0.98.
    const auto uploadProgress = [reporter](double p) { reporter.report(std::nullopt, flows::kRenderBand + 0.24 * p); };

    QString lastRendered;
    std::optional<QUrl> shareURL;
    // Starts as the requested permission and gives way to the one the API client's reply names;
    // the revision protocol yields only a link.
    std::optional<QString> recordedPermission = job->request.permission;
    // Carries a failure out of the catch block, so that the removal of the last render and the
    // test for cancellation are written once for success, failure and stop.
    std::exception_ptr error;
    try {
        auto sampling = runOnWorker([inputs = job->inputs] { return exporting::sampleSnapshot(inputs); });
        const render::SceneRenderSnapshot snapshot = co_await std::move(sampling);
        exporting::throwIfCancelled(stop);

        const std::int64_t limit = hostedMaxUploadBytes(job->options.defaultsInUse());
        const QList<ExportSettings> attempts = shareExportAttempts(job->request.settings, limit);
        const qsizetype n = attempts.size();
        // Unset until a render is about to be sent, then kept for the later attempts, so a
        // successful look-up of the share's asset names is not repeated.
        std::optional<QSet<QString>> reusable;
        for (qsizetype i = 0; i < n; ++i) {
            const ExportSettings &settings = attempts.at(i);
            const QString label = QStringLiteral("Update Share %1/%2").arg(i + 1).arg(n);
            const exporting::ExportProfile profile = flows::attemptProfile(snapshot, kind, settings);
            auto rendering = services.render(
                snapshot, kind, settings, flows::attemptProgress(reporter, label, profile.summary()), stop);
            const QString rendered = co_await std::move(rendering);
            // The previous render goes once the new one exists; on the first pass the path is
            // empty and nothing is removed. The new path is stored before the stop check below, so
            // a cancelled job still removes this file at the end.
            flows::removeRender(lastRendered);
            lastRendered = rendered;
            exporting::throwIfCancelled(stop);

            const bool attemptsRemain = i < n - 1;
            const std::int64_t size = localFileSize(rendered);
            // Only an attempt with a successor is given up for its size. Of 4 attempts, the first
            // 3 can be skipped here, while the fourth is sent even above the limit and the service
            // decides.
            if (attemptsRemain && size > limit) {
                reporter.report(QStringLiteral("Updated file is ") + flows::fileSizeText(size)
                        + QStringLiteral("; retrying smaller for share"),
                    flows::kRenderBand);
                continue;
            }

            // The companion is optional. Without one, uploadShareRevision ends up sending the
            // multipart form, and that form then carries the video alone.
            const QString sidecarPath = render::exportSidecarPath(rendered);
            const std::optional<QString> sidecar
                = QFileInfo(sidecarPath).isFile() ? std::optional<QString>(sidecarPath) : std::nullopt;
            const QList<QUrl> assets = exporting::collectShareAssets(snapshot);
            if (!reusable) {
                auto fetching
                    = fetchReusableShareAssetNames(network, job->request.apiBaseURL, job->request.shareToken, stop);
                reusable = co_await std::move(fetching);
                exporting::throwIfCancelled(stop);
            }
            const QList<QUrl> uploads = exporting::shareAssetsExcludingNames(assets, *reusable);
            if (uploads.size() < assets.size()) {
                // With 5 assets collected and 2 left to upload, k is 3 and the line reads "Reusing
                // 3 existing edit assets".
                const qsizetype k = assets.size() - uploads.size();
                // Repeats the controller's present progress, so that only the text changes.
                reporter.report(QStringLiteral("Reusing %1 existing edit asset%2")
                                    .arg(k)
                                    .arg(k == 1 ? QString() : QStringLiteral("s")),
                    job->controller ? job->controller->progress() : 0.0);
            }

            const double duration = flows::trimmedDuration(snapshot);
            try {
                // Read anew for each attempt: a client destroyed since the job was queued reads as
                // null, and the revision then goes by the hosted revision protocol.
                if (api::RemoteAPIClient *client = job->request.api.data()) {
                    ShareRevisionUpload revision;
                    revision.shareToken = job->request.shareToken;
                    revision.title = job->request.title;
                    revision.durationSeconds = duration;
                    revision.width = qint64(profile.size.width());
                    revision.height = qint64(profile.size.height());
                    revision.frameRate = double(profile.fps);
                    revision.exportKind = model::rawValue(kind);
                    revision.videoPath = rendered;
                    revision.sidecarPath = sidecar;
                    revision.assetPaths = localPaths(uploads);
                    revision.permission = job->request.permission;
                    revision.progress = uploadProgress;
                    auto uploading = uploadShareRevision(*client, std::move(revision), stop);
                    const HostedShareResponse response = co_await std::move(uploading);
                    const std::optional<QUrl> page = api::validURL(response.url);
                    // The clipboard, the record and the task's outcome are all made from the link,
                    // so a reply without a usable one counts as a failure.
                    if (!page)
                        throw ExportError::shareFailed(QStringLiteral("Share update did not complete."));
                    shareURL = page;
                    if (response.permission && !response.permission->isEmpty())
                        recordedPermission = response.permission;
                } else {
                    HostedRevision revision;
                    revision.apiBaseURL = job->request.apiBaseURL;
                    revision.shareToken = job->request.shareToken;
                    revision.title = job->request.title;
                    revision.videoPath = rendered;
                    revision.sidecarPath = sidecar;
                    revision.assetPaths = localPaths(uploads);
                    revision.kind = kind;
                    revision.profile = profile;
                    revision.duration = duration;
                    revision.progress = uploadProgress;
                    auto uploading = uploadHostedShareRevision(network, std::move(revision), stop);
                    shareURL = co_await std::move(uploading);
                }
            } catch (...) {
                std::exception_ptr failure = std::current_exception();
                // A refusal for size leads to the next attempt only while one remains and no stop
                // is requested. Any other failure leaves the loop through the outer handler.
                if (!stop.stop_requested() && attemptsRemain && exporting::isShareSizeLimitError(failure)) {
                    reporter.report(
                        QStringLiteral("Share update was too large; retrying compact export"), flows::kRenderBand);
                    continue;
                }
                std::rethrow_exception(failure);
            }
            exporting::throwIfCancelled(stop);
            break;
        }
        // Guards the dereferences of the link further down; an empty list of attempts, for
        // example, gets here with neither a link nor an exception.
        if (!shareURL)
            throw ExportError::shareFailed(QStringLiteral("Share update did not complete."));
    } catch (...) {
        error = std::current_exception();
    }

    // Comes before the controller is looked up, so the file is also removed when the controller
    // has gone or the task was cancelled.
    flows::removeRender(lastRendered);
    // No await follows, so this plain pointer is not carried over a suspension.
    ExportController *controller = job->controller.data();
    if (!controller || stop.stop_requested() || exporting::isCancellation(error))
        co_return;
    if (error) {
        controller->failTask(taskId, exporting::exportErrorMessage(error));
        AppAnalytics::capture(
            AppAnalytics::Event::shareUpdateFailed, exporting::withErrorProperties(job->properties, error));
        co_return;
    }
    services.clipboard->putText(shareURL->toString());
    ExportController::LastHostedShare &last = controller->lastHostedShare;
    // The video id of another take's share is not this one's.
    if (last.recordingID != job->recordingID)
        last.videoID.reset();
    last.recordingID = job->recordingID;
    // The token is the last piece of the link's path: "/s/abc" records "abc".
    last.token = shareURL->fileName();
    last.url = *shareURL;
    // Null after an update without an API client, so none is kept for a later deleteShare.
    last.api = job->request.api;
    if (recordedPermission)
        last.permission = recordedPermission;
    controller->completeTask(taskId, ExportTask::SuccessOutcome::shared(*shareURL));
    AppAnalytics::capture(AppAnalytics::Event::shareUpdateCompleted, job->properties);
}

} // namespace

// All reading of the editor happens here, before the task is queued, so later edits do not reach
// the render.
void updateShare(exporting::ExportController &controller, const editor::EditorState &editor,
    std::optional<QUrl> voiceoverAudio, ShareUpdate request, ShareClientOptions options)
{
    auto job = std::make_shared<ShareUpdateJob>();
    job->controller = &controller;
    job->services = controller.services();
    job->inputs = exporting::readSnapshotInputs(editor, voiceoverAudio, job->services->appearance());
    job->options = options;
    job->recordingID = editor.recordingID();
    // Settled now, on the GUI thread, because networkOf may fall back on the manager of the
    // process; the job then has one in its own options.
    if (!job->options.network)
        job->options.network = &flows::networkOf(options);
    exporting::ExportAnalyticsExtras extras;
    extras.backendMode = api::shareBackendModeName(api::ShareBackendMode::hosted);
    // Worked out once from the frozen snapshot, so the started, completed and failed events
    // describe the same take and settings.
    job->properties = exporting::analyticsProperties(
        job->inputs.snapshot, exporting::ExportKind::web1080, request.settings, extras);
    AppAnalytics::capture(AppAnalytics::Event::shareUpdateStarted, job->properties);

    // The title and the permission are copied out before the request is moved into the job, as the
    // task needs both. Only the task's name is trimmed; the upload sends the title as given.
    const QString title = request.title.trimmed();
    const std::optional<QString> permission = request.permission;
    job->request = std::move(request);
    controller.enqueue(
        title.isEmpty() ? QStringLiteral("Update Share") : title,
        QStringLiteral("Updating share · ") + permission.value_or(QString()), ExportTask::Kind::shareUpdate(permission),
        [job](QUuid taskId, std::stop_token stop, ExportProgressReporter reporter) {
            return runShareUpdate(job, taskId, std::move(stop), std::move(reporter));
        },
        job->recordingID);
}

} // namespace ombrix::share
