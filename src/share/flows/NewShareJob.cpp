/*
 * Turns a take into a share link through a task queued on the export controller. startShare
 * captures the editor's state and makes the client, then enqueues runShare. That coroutine samples
 * the snapshot on a worker, renders and uploads one attempt after another until one is accepted,
 * and asks the client to create the share. On success the link goes to the clipboard and, in
 * hosted mode, into the controller's lastHostedShare, which deleteShare reads. After a failure or
 * a stop, what a Supabase share stored is deleted again. The controller may be destroyed during a
 * wait, so it is held by QPointer and checked again afterwards.
 */
#include "share/flows/ShareJobs.h"

#include "api/HttpTransfer.h"
#include "editor/state/EditorState.h"
#include "export/ExportAnalytics.h"
#include "export/ExportEntry.h"
#include "export/ExportSnapshot.h"
#include "export/ShareAssets.h"
#include "foundation/Async.h"
#include "render/ExportError.h"
#include "render/ExportLog.h"
#include "render/ExportSidecarWriter.h"
#include "share/clients/ShareClient.h"
#include "share/flows/ShareJobSupport.h"

#include <QFileInfo>
#include <QUuid>

#include <memory>

namespace ombrix::share {

namespace {

using app::AppAnalytics;
using exporting::ExportController;
using exporting::ExportError;
using exporting::ExportProgressReporter;
using exporting::ExportSettings;
using exporting::ExportTask;
using exporting::lcExport;

// What one queued share holds, captured when it was asked for. The client lives as long
// as the job and never moves.
struct NewShareJob {
    // Becomes null when the controller is destroyed; the task then ends without reporting.
    QPointer<ExportController> controller;
    // Shared ownership, because runShare uses the services across its waits and must not depend on
    // the controller to keep them alive.
    std::shared_ptr<const exporting::ExportServices> services;
    exporting::SnapshotInputs inputs;
    NewShare request;
    // The take shared (its waiting caller, if any, hears the link).
    QUuid recordingID;
    QString permission;
    // runShare keeps a reference to this object across its waits, and its cleanup a pointer to the
    // backend inside it.
    std::unique_ptr<ShareClient> client;
    // startShare fills in the network when the caller gave none, so the cleanup requests use the
    // same manager the client was made with.
    ShareClientOptions options;
    // Built from the inputs at request time for the started and failed events. The completed event
    // builds its own from the sampled snapshot and the settings that succeeded.
    AppAnalytics::Properties properties;
};

// A missing and a blank title both come out empty, which callers replace with the file's base name
// or "Share Link".
QString trimmedTitle(const std::optional<QString> &title)
{
    return title ? title->trimmed() : QString();
}

// Removes, best effort, what a Supabase share stored before it failed or was
// cancelled, with the project's anonymous key (the setup's policies allow it).
QCoro::Task<void> deleteStoredObjects(
    QNetworkAccessManager &network, api::SupabaseShareConfig config, QStringList objectPaths)
{
    // One request at a time; an error status or a standard exception is only logged, so the
    // remaining paths still get their turn.
    for (const QString &path : objectPaths) {
        const std::optional<QUrl> url = config.storageObjectURL(path);
        // Checked before authorize puts the key on the request: a path without a URL, or with one
        // that fails the check, is skipped and nothing is sent for it.
        if (!url || !api::isSecureOrLoopbackURL(*url))
            continue;
        api::HttpRequest request;
        request.method = "DELETE";
        request.url = *url;
        SupabaseShareClient::authorize(request, config.anonKey);
        try {
            QCoro::Task<api::HttpResponse> sending = api::sendHttp(network, std::move(request));
            const api::HttpResponse response = co_await std::move(sending);
            if (!response.isSuccess())
                qCWarning(lcExport) << "a stored share object was not deleted: status" << response.status;
        } catch (const std::exception &error) {
            qCWarning(lcExport) << "a stored share object was not deleted:" << error.what();
        }
    }
}

// Removes, best effort, the record a Supabase share inserted (or may have inserted when
// the stop came while the insert was in flight).
QCoro::Task<void> deleteStoredRecord(QNetworkAccessManager &network, api::SupabaseShareConfig config, QString shareID)
{
    std::optional<api::HttpRequest> request = SupabaseShareClient::recordDeletionRequest(config, shareID);
    // Without a deletion request for this configuration there is nothing to send.
    if (!request)
        co_return;
    try {
        QCoro::Task<api::HttpResponse> sending = api::sendHttp(network, std::move(*request));
        const api::HttpResponse response = co_await std::move(sending);
        if (!response.isSuccess())
            qCWarning(lcExport) << "a stored share record was not deleted: status" << response.status;
    } catch (const std::exception &error) {
        qCWarning(lcExport) << "a stored share record was not deleted:" << error.what();
    }
}

// The body of the queued task. Taking `job` by value keeps the client, the services and the
// request alive in the coroutine frame for as long as the references below are used.
QCoro::Task<void> runShare(
    std::shared_ptr<NewShareJob> job, QUuid taskId, std::stop_token stop, ExportProgressReporter reporter)
{
    if (!job->controller)
        co_return;
    const exporting::ExportServices &services = *job->services;
    ShareClient &client = *job->client;
    const exporting::ExportKind kind = job->request.kind;

    QString lastRendered;
    QStringList storedObjects;
    std::optional<QString> storedRecord; // the share id of a record sent to the metadata table
    std::optional<QUrl> shareURL;
    std::optional<QString> hostedVideoID;
    std::optional<QString> hostedToken;
    ExportSettings succeeded = job->request.settings;
    render::SceneRenderSnapshot snapshot;
    // Kept for after the handler, because C++ does not allow co_await inside a catch block and the
    // cleanup has to wait for its requests.
    std::exception_ptr error;
    try {
        // The inputs are copied into the lambda, so the worker shares no snapshot data with this
        // coroutine while it samples.
        auto sampling = runOnWorker([inputs = job->inputs] { return exporting::sampleSnapshot(inputs); });
        snapshot = co_await std::move(sampling);
        exporting::throwIfCancelled(stop);

        // One id for the whole task: the attempts' uploads, the sidecar and the created share all
        // carry it.
        const QString shareID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const std::int64_t limit = client.maxUploadBytes();
        const QList<ExportSettings> attempts = shareExportAttempts(job->request.settings, limit);
        const qsizetype n = attempts.size();

        std::optional<ShareUploadResult> video;
        // With three attempts, the first two (i = 0 and 1) may give way to the next one, either
        // for their size on disk or for a size refusal by the server. The third is uploaded
        // whatever its size, and its failure ends the task.
        for (qsizetype i = 0; i < n; ++i) {
            const ExportSettings &settings = attempts.at(i);
            const QString label = QStringLiteral("Share Link %1/%2").arg(i + 1).arg(n);
            const QString summary = flows::attemptProfile(snapshot, kind, settings).summary();
            auto rendering
                = services.render(snapshot, kind, settings, flows::attemptProgress(reporter, label, summary), stop);
            const QString rendered = co_await std::move(rendering);
            // The attempt this one replaces is of no further use.
            flows::removeRender(lastRendered);
            // Recorded before the stop check, so a cancelled task still removes this file. If a
            // later render throws, the name still points at the previous attempt, which is then
            // removed instead.
            lastRendered = rendered;
            exporting::throwIfCancelled(stop);
            succeeded = settings;

            const bool attemptsRemain = i < n - 1;
            if (attemptsRemain) {
                const std::int64_t size = localFileSize(rendered);
                // A file of exactly `limit` bytes is still uploaded; only a larger one skips to
                // the next attempt.
                if (size > limit) {
                    reporter.report(QStringLiteral("Rendered file is ") + flows::fileSizeText(size)
                            + QStringLiteral("; retrying smaller for share"),
                        flows::kRenderBand);
                    continue;
                }
            }
            try {
                auto uploading = client.upload(
                    rendered, shareID,
                    [reporter](double p) { reporter.report(std::nullopt, flows::kRenderBand + 0.20 * p); }, stop);
                video = co_await std::move(uploading);
            } catch (...) {
                std::exception_ptr failure = std::current_exception();
                // Only a size refusal is worth another render. Other errors, a stop, or a refusal
                // of the last attempt go on to the outer handler.
                if (!stop.stop_requested() && attemptsRemain && exporting::isShareSizeLimitError(failure)) {
                    reporter.report(
                        QStringLiteral("Share upload was too large; retrying compact export"), flows::kRenderBand);
                    continue;
                }
                std::rethrow_exception(failure);
            }
            // Recorded only once the upload has returned, for the Supabase cleanup below; a hosted
            // upload is not listed.
            if (client.mode() != api::ShareBackendMode::hosted)
                storedObjects << video->path;
            break;
        }
        // The last attempt cannot `continue`, so the loop ends without a video only when the list
        // of attempts was empty.
        if (lastRendered.isEmpty() || !video)
            throw ExportError::shareFailed(QStringLiteral("Share upload did not complete."));

        const bool editable = job->permission == QLatin1String("edit");
        std::optional<QUrl> sidecarURL;
        const QString sidecar = render::exportSidecarPath(lastRendered);
        if (editable && QFileInfo(sidecar).isFile()) {
            if (client.mode() == api::ShareBackendMode::hosted) {
                // Hosted mode passes the local file on instead of uploading it here, so the
                // sidecar has to stay on disk until createShare has finished.
                sidecarURL = QUrl::fromLocalFile(sidecar);
            } else {
                try {
                    auto uploading = client.upload(sidecar, shareID, {}, stop);
                    const ShareUploadResult result = co_await std::move(uploading);
                    storedObjects << result.path;
                    sidecarURL = result.publicURL;
                } catch (...) {
                    // A share without its project is still a share; a stop is not.
                    exporting::throwIfCancelled(stop);
                    qCWarning(lcExport) << "the share goes without its project: the sidecar upload failed";
                }
            }
        }

        ShareRequest create;
        create.shareID = shareID;
        const QString title = trimmedTitle(job->request.title);
        // completeBaseName drops only the last suffix: "demo.v2.mp4" gives "demo.v2".
        create.title = title.isEmpty() ? QFileInfo(lastRendered).completeBaseName() : title;
        create.video = *video;
        create.sidecarURL = editable ? sidecarURL : std::nullopt;
        create.kind = kind;
        create.profile = flows::attemptProfile(snapshot, kind, succeeded);
        create.permission = job->permission;
        create.replyToShareToken = job->request.replyToShareToken;
        if (editable)
            create.assetURLs = exporting::collectShareAssets(snapshot);
        if (client.mode() == api::ShareBackendMode::hosted)
            create.progress = [reporter](double p) { reporter.report(std::nullopt, flows::kRenderBand + 0.24 * p); };
        // Set before the insert is sent. If createShare throws after the server has stored the
        // record, the cleanup still knows which id to delete.
        if (std::holds_alternative<SupabaseShareClient>(client.backend()))
            storedRecord = shareID;
        auto creating = client.createShare(create, snapshot, stop);
        shareURL = co_await std::move(creating);
        exporting::throwIfCancelled(stop);

        if (const auto *hosted = std::get_if<HostedAPIShareClient>(&client.backend())) {
            if (const std::optional<HostedShareResponse> &reply = hosted->lastResponse()) {
                hostedVideoID = reply->videoId;
                // A blank token leaves hostedToken unset, and the link's last path part is used
                // further down.
                if (!reply->token.trimmed().isEmpty())
                    hostedToken = reply->token;
            }
        }
    } catch (...) {
        error = std::current_exception();
    }

    // Runs on success and failure alike, and only after createShare, which may still need the
    // local files.
    flows::removeRender(lastRendered);
    ExportController *controller = job->controller.data();
    // A stop counts even if no error was thrown, and a cancellation error counts even if this
    // token was not stopped.
    const bool cancelled = stop.stop_requested() || exporting::isCancellation(error);
    // A controller that has gone away is treated like a failure here: a Supabase share that was
    // just created is withdrawn, since nobody is left to receive its link.
    if (error || cancelled || !controller) {
        if (const auto *supabase = std::get_if<SupabaseShareClient>(&client.backend())) {
            if (storedRecord) {
                auto deleting = deleteStoredRecord(flows::networkOf(job->options), supabase->config(), *storedRecord);
                co_await std::move(deleting);
            }
            if (!storedObjects.isEmpty()) {
                auto deleting = deleteStoredObjects(flows::networkOf(job->options), supabase->config(), storedObjects);
                co_await std::move(deleting);
            }
        }
        // Read again because the deletions above may have waited. A cancelled task returns without
        // a failure message or a failed event.
        controller = job->controller.data();
        if (!controller || cancelled)
            co_return;
        controller->failTask(taskId, exporting::exportErrorMessage(error));
        AppAnalytics::capture(AppAnalytics::Event::shareFailed, exporting::withErrorProperties(job->properties, error));
        co_return;
    }

    services.clipboard->putText(shareURL->toString());
    // The mode in force now decides whether this link is the one a later update revises.
    auto reading = api::SupabaseShareConfig::current();
    const api::SupabaseShareConfig config = co_await std::move(reading);
    // Reading the configuration may have waited too, so the earlier raw pointer can no longer be
    // relied on.
    controller = job->controller.data();
    if (!controller || stop.stop_requested())
        co_return;
    if (config.mode == api::ShareBackendMode::hosted && job->request.api) {
        ExportController::LastHostedShare &last = controller->lastHostedShare;
        last.recordingID = job->recordingID;
        last.api = job->request.api;
        // Without a token in the reply, a link ending in "/s/abc" yields "abc".
        last.token = hostedToken ? *hostedToken : shareURL->fileName();
        last.url = *shareURL;
        last.permission = job->permission;
        last.videoID = hostedVideoID;
    }
    controller->completeTask(taskId, ExportTask::SuccessOutcome::shared(*shareURL));
    if (services.replyShareURL) {
        // An empty window title is passed as no title rather than as an empty string.
        services.replyShareURL(job->recordingID, *shareURL, model::rawValue(kind),
            snapshot.windowTitle.isEmpty() ? std::nullopt : std::optional<QString>(snapshot.windowTitle));
    }
    exporting::ExportAnalyticsExtras extras;
    extras.sharePermission = job->permission;
    extras.teamScope = job->request.teamID.has_value();
    extras.backendMode = api::shareBackendModeName(config.mode);
    AppAnalytics::capture(
        AppAnalytics::Event::shareCompleted, exporting::analyticsProperties(snapshot, kind, succeeded, extras));
}

} // namespace

QCoro::Task<void> startShare(exporting::ExportController &controllerRef, const editor::EditorState &editor,
    std::optional<QUrl> voiceoverAudio, NewShare request, ShareClientOptions options)
{
    // `controllerRef` may dangle after the first co_await, so the code beyond it goes through this
    // pointer.
    QPointer<ExportController> controller = &controllerRef;
    auto job = std::make_shared<NewShareJob>();
    job->controller = controller;
    job->services = controllerRef.services();
    // Read before the first co_await, while the editor reference is still valid; later edits do
    // not change what is shared.
    job->inputs = exporting::readSnapshotInputs(editor, voiceoverAudio, job->services->appearance());
    job->options = options;
    job->recordingID = editor.recordingID();
    if (!job->options.network)
        job->options.network = &flows::networkOf(options);

    auto making = ShareClient::make(request.api.data(), request.teamID, job->options);
    job->client = std::make_unique<ShareClient>(co_await std::move(making));
    if (!controller)
        co_return;

    job->permission = resolvedSharePermission(request.permission);
    exporting::ExportAnalyticsExtras extras;
    extras.sharePermission = job->permission;
    extras.teamScope = request.teamID.has_value();
    extras.backendMode = api::shareBackendModeName(job->client->mode());
    job->properties = exporting::analyticsProperties(job->inputs.snapshot, request.kind, request.settings, extras);

    // Refused before enqueue, so no task appears, no started event is sent and the previous
    // lastHostedShare stays as it was.
    if (job->client->mode() == api::ShareBackendMode::hosted && !request.api) {
        const std::exception_ptr refusal = std::make_exception_ptr(ExportError::shareFailed(
            QStringLiteral("Sign in to use Ombrix Hosted sharing, or switch to a BYO backend in Settings.")));
        controller->fail(exporting::exportErrorMessage(refusal));
        AppAnalytics::capture(
            AppAnalytics::Event::shareFailed, exporting::withErrorProperties(job->properties, refusal));
        co_return;
    }

    // The previous share's client and token are dropped as soon as a new one is started, so if
    // this one fails they are not taken for its own.
    ExportController::LastHostedShare &last = controller->lastHostedShare;
    last.token.reset();
    last.permission.reset();
    last.videoID.reset();
    last.api.clear();
    AppAnalytics::capture(AppAnalytics::Event::shareStarted, job->properties);

    const QString title = trimmedTitle(request.title);
    const QString permission = job->permission;
    // The title and the checks above need `request`, so it is moved only now; `request` must not
    // be read after this line.
    job->request = std::move(request);
    controller->enqueue(
        title.isEmpty() ? QStringLiteral("Share Link") : title, QStringLiteral("Sharing · ") + permission,
        ExportTask::Kind::share(permission),
        [job](QUuid taskId, std::stop_token stop, ExportProgressReporter reporter) {
            return runShare(job, taskId, std::move(stop), std::move(reporter));
        },
        job->recordingID);
}

} // namespace ombrix::share
