/*
 * Posts a recording to a social platform by rendering a file in the background and handing it to
 * the mail composer or to the platform's web page. postToSocial captures the editor's state,
 * reports the start and queues a job that carries its own inputs. When that job runs, runPost
 * renders, checks for cancellation, settles the task and then hands the file over. The lookup
 * functions give both steps the same export kind for a platform.
 */
#include "editor/state/EditorState.h"
#include "export/ExportAnalytics.h"
#include "export/ExportController.h"
#include "export/ExportEntry.h"
#include "export/ExportSnapshot.h"
#include "foundation/Async.h"
#include "platform/DesktopOpener.h"
#include "render/ExportError.h"
#include "services/AppAnalytics.h"

namespace ombrix::exporting {

namespace {

using app::AppAnalytics;

// What one queued post holds, captured when it was asked for.
struct PostRequest {
    // Guarded pointer: it reads as null once the controller is destroyed, which may happen while
    // the post waits or renders.
    QPointer<ExportController> controller;
    // Shared ownership keeps the services alive across the suspension in runPost, which holds a
    // plain reference to them.
    std::shared_ptr<const ExportServices> services;
    SnapshotInputs inputs;
    SocialPlatform platform = SocialPlatform::messages;
    ExportSettings settings;
    AppAnalytics::Properties properties;
};

// The file goes to the platform: the mail composer for Messages (its folder when no
// composer answers), else the file shown in its folder and the compose page opened.
void handOver(platform::DesktopOpener &opener, const QString &file, SocialPlatform platform)
{
    if (platform == SocialPlatform::messages) {
        opener.composeMail(file, [&opener, file](bool answered) {
            if (!answered)
                opener.revealFile(file);
        });
        return;
    }
    opener.revealFile(file);
    if (const std::optional<QUrl> page = socialPlatformComposeURL(platform))
        opener.openURL(*page);
}

// The request is taken by value because a coroutine can outlive the call that starts it; the copy
// lives in the coroutine's frame until it ends.
QCoro::Task<void> runPost(PostRequest request, QUuid taskId, std::stop_token stop, ExportProgressReporter reporter)
{
    if (!request.controller)
        co_return;
    const ExportServices &services = *request.services;
    QString rendered;
    std::exception_ptr error;
    try {
        // Named rather than a temporary inside the co_await expression, because GCC 12 destroys
        // such temporaries twice (see runOnWorker).
        auto rendering = sampleAndRender(
            request.inputs, socialPlatformExportKind(request.platform), request.settings, services, reporter, stop);
        rendered = co_await std::move(rendering);
    } catch (...) {
        error = std::current_exception();
    }

    // The controller is read again after the suspension, since it may have gone during the render.
    // Cancellation is tested before failure, so a stop request ends the post here without a task
    // update or an event, whether the render succeeded or threw.
    ExportController *controller = request.controller.data();
    if (!controller || stop.stop_requested() || isCancellation(error))
        co_return;
    if (error) {
        controller->failTask(taskId, exportErrorMessage(error));
        AppAnalytics::capture(AppAnalytics::Event::socialExportFailed, withErrorProperties(request.properties, error));
        co_return;
    }
    // The task is done before the hand-over, whose outcome is not awaited.
    controller->completeTask(taskId, ExportTask::SuccessOutcome::file(QUrl::fromLocalFile(rendered)));
    handOver(*services.opener, rendered, request.platform);
    AppAnalytics::capture(AppAnalytics::Event::socialExportCompleted, request.properties);
}

} // namespace

QString socialPlatformDisplayName(SocialPlatform platform)
{
    switch (platform) {
    case SocialPlatform::x:
        return QStringLiteral("X (Twitter)");
    case SocialPlatform::linkedin:
        return QStringLiteral("LinkedIn");
    case SocialPlatform::youtube:
        return QStringLiteral("YouTube");
    case SocialPlatform::notion:
        return QStringLiteral("Notion");
    case SocialPlatform::messages:
        return QStringLiteral("Messages");
    }
    return QString();
}

QString socialPlatformRawValue(SocialPlatform platform)
{
    switch (platform) {
    case SocialPlatform::x:
        return QStringLiteral("x");
    case SocialPlatform::linkedin:
        return QStringLiteral("linkedin");
    case SocialPlatform::youtube:
        return QStringLiteral("youtube");
    case SocialPlatform::notion:
        return QStringLiteral("notion");
    case SocialPlatform::messages:
        return QStringLiteral("messages");
    }
    return QString();
}

ExportKind socialPlatformExportKind(SocialPlatform platform)
{
    // postToSocial uses this for the task title and analytics and runPost for the render, so the
    // announced profile and the rendered file come from one choice.
    return platform == SocialPlatform::youtube ? ExportKind::web1080 : ExportKind::vertical;
}

std::optional<QUrl> socialPlatformComposeURL(SocialPlatform platform)
{
    switch (platform) {
    case SocialPlatform::x:
        return QUrl(QStringLiteral("https://x.com/compose/post"));
    case SocialPlatform::linkedin:
        return QUrl(QStringLiteral("https://www.linkedin.com/feed/"));
    case SocialPlatform::youtube:
        return QUrl(QStringLiteral("https://studio.youtube.com/channel/upload"));
    case SocialPlatform::notion:
        return QUrl(QStringLiteral("https://www.notion.so/new"));
    case SocialPlatform::messages:
        // Messages has no compose page; handOver uses the mail composer for it and returns before
        // asking for one.
        break;
    }
    return std::nullopt;
}

void ExportController::postToSocial(const editor::EditorState &editor, const std::optional<QUrl> &voiceoverAudio,
    SocialPlatform platform, const ExportSettings &settings)
{
    PostRequest request;
    request.controller = this;
    request.services = services();
    request.inputs = readSnapshotInputs(editor, voiceoverAudio, request.services->appearance());
    request.platform = platform;
    request.settings = settings;

    // This refers into request, so its uses must come before request is moved into the job below.
    const render::SceneRenderSnapshot &snapshot = request.inputs.snapshot;
    const ExportKind kind = socialPlatformExportKind(platform);
    // A trim that ends before it starts counts as empty: 3 to 5 gives 2, while 5 to 3 gives 0.
    const double duration = std::max(snapshot.trimEnd - snapshot.trimStart, 0.0);
    const ExportProfile resolved = profile(kind, settings, duration, snapshot.sourceSizeWithoutBackground());
    ExportAnalyticsExtras extras;
    extras.socialPlatform = socialPlatformRawValue(platform);
    request.properties = analyticsProperties(snapshot, kind, settings, extras);
    AppAnalytics::capture(AppAnalytics::Event::socialExportStarted, request.properties);

    const QString name = socialPlatformDisplayName(platform);
    enqueue(
        name + QStringLiteral(" · ") + resolved.summary(), name, ExportTask::Kind::post(name),
        [request = std::move(request)](QUuid taskId, std::stop_token stop, ExportProgressReporter reporter) {
            // The captured request is const here, so it is copied into the coroutine, which then
            // does not depend on the lambda staying alive.
            return runPost(request, taskId, std::move(stop), std::move(reporter));
        },
        editor.recordingID());
}

} // namespace ombrix::exporting
