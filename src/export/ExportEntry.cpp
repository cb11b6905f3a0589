/*
 * Turns a request to export the open take into a queued job and carries that job to its end.
 * exportTake() runs on the caller's side: it reads the editor into an ExportRequest, which holds
 * its own copies, and hands the queue a lambda around it. When the queue calls the lambda,
 * runExport() awaits sampleAndRender(), places the file if a destination was given, and then
 * reports back to the controller. The services travel as a shared pointer to a const object, so
 * replacing them never changes a job that is already queued.
 */
#include "export/ExportEntry.h"

#include "editor/state/EditorState.h"
#include "export/ExportAnalytics.h"
#include "export/ExportController.h"
#include "export/ExportSnapshot.h"
#include "foundation/Async.h"
#include "platform/DesktopOpener.h"
#include "render/ExportError.h"
#include "render/pipeline/SceneVideoExporter.h"
#include "services/AppAnalytics.h"

namespace ombrix::exporting {

namespace {

using app::AppAnalytics;

// Being a coroutine, this keeps the exporter in its own frame until the awaited render has ended.
// Returning the exporter's task directly would destroy the exporter while that task could still be
// using it.
QCoro::Task<QString> renderWithNewExporter(render::SceneRenderSnapshot snapshot, ExportKind kind,
    ExportSettings settings, render::RenderProgressCallback progress, std::stop_token stop)
{
    render::SceneVideoExporter exporter;
    auto rendering = exporter.exportVideo(std::move(snapshot), kind, std::move(settings), std::move(progress), stop);
    co_return co_await std::move(rendering);
}

// Fills only the empty members. Two may stay empty: moveExportIntoPlace() chooses its own default
// for `rename`, and `replyShareURL` has none, so whoever calls it must test it first.
ExportServices withDefaults(ExportServices services)
{
    if (!services.render)
        services.render = renderWithNewExporter;
    if (!services.clipboard)
        services.clipboard = FileClipboard::system();
    if (!services.appearance)
        services.appearance = [] { return app::KovaTheme::currentAppearance(); };
    if (!services.opener)
        services.opener = &platform::DesktopOpener::system();
    return services;
}

// What one queued export holds, captured when it was asked for.
struct ExportRequest {
    // Becomes null when the controller is destroyed, which can happen while the job is suspended.
    QPointer<ExportController> controller;
    std::shared_ptr<const ExportServices> services;
    SnapshotInputs inputs;
    ExportKind kind;
    ExportSettings settings;
    std::optional<QUrl> destination;
    bool copyToClipboard = false;
    AppAnalytics::Properties properties;
};

QCoro::Task<void> runExport(ExportRequest request, QUuid taskId, std::stop_token stop, ExportProgressReporter reporter)
{
    if (!request.controller)
        co_return;
    // The reference stays valid across the awaits because `request`, a by-value parameter, lives
    // in the coroutine frame and shares ownership of the services.
    const ExportServices &services = *request.services;

    std::optional<QString> finalFile;
    std::exception_ptr error;
    // Whatever sampling, rendering or moving throws is kept in `error`, so the code below sorts
    // cancellation, failure and success in one place.
    try {
        auto rendering = sampleAndRender(request.inputs, request.kind, request.settings, services, reporter, stop);
        QString rendered = co_await std::move(rendering);

        if (request.destination) {
            auto moving
                = runOnWorker([rendered, destination = request.destination->toLocalFile(), rename = services.rename] {
                      return moveExportIntoPlace(rendered, destination, rename);
                  });
            rendered = co_await std::move(moving);
        }
        finalFile = rendered;
    } catch (...) {
        error = std::current_exception();
    }

    // Read again after the awaits, since the check at the start may be out of date by now. Nothing
    // below suspends, so the raw pointer needs no further check for that reason.
    ExportController *controller = request.controller.data();
    // A user's cancel is no failure: nothing is placed, copied or reported.
    if (!controller || stop.stop_requested() || isCancellation(error))
        co_return;
    if (error) {
        controller->failTask(taskId, exportErrorMessage(error));
        AppAnalytics::capture(AppAnalytics::Event::exportFailed, withErrorProperties(request.properties, error));
        co_return;
    }
    // `finalFile` has a value here: the only way past its assignment without one is an exception,
    // and that has set `error`.
    const QUrl url = QUrl::fromLocalFile(*finalFile);
    if (request.copyToClipboard && services.clipboard)
        services.clipboard->putFile(url);
    controller->completeTask(taskId, ExportTask::SuccessOutcome::file(url));
    AppAnalytics::capture(AppAnalytics::Event::exportCompleted, request.properties);
}

} // namespace

// `services` is a reference held across suspension points, so the caller must keep the object
// alive until this task ends; runExport() does so through its request.
QCoro::Task<QString> sampleAndRender(SnapshotInputs inputs, ExportKind kind, ExportSettings settings,
    const ExportServices &services, ExportProgressReporter reporter, std::stop_token stop)
{
    auto sampling = runOnWorker([inputs = std::move(inputs)] { return sampleSnapshot(inputs); });
    render::SceneRenderSnapshot snapshot = co_await std::move(sampling);
    // sampleSnapshot() takes no stop token, so a stop asked for during sampling is noticed here,
    // before any rendering begins.
    throwIfCancelled(stop);
    // The callback holds its own copy of the reporter, which passes calls from render threads on
    // to the controller's thread.
    render::RenderProgressCallback progress
        = [reporter](const std::optional<QString> &message, double fraction) { reporter(message, fraction); };
    auto rendering = services.render(std::move(snapshot), kind, std::move(settings), std::move(progress), stop);
    QString rendered = co_await std::move(rendering);
    // Catches a stop that came too late for the renderer to act on: the finished file is then not
    // returned, and the caller sees a cancellation.
    throwIfCancelled(stop);
    co_return rendered;
}

QString exportKindDisplayName(ExportKind kind)
{
    switch (kind) {
    case ExportKind::web1080:
        return QStringLiteral("Web 1080p");
    case ExportKind::fourK:
        return QStringLiteral("4K 60");
    case ExportKind::vertical:
        return QStringLiteral("Vertical (9:16)");
    case ExportKind::square:
        return QStringLiteral("Square (1:1)");
    case ExportKind::gif:
        return QStringLiteral("GIF");
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new kind has no name.
    return QStringLiteral("Export");
}

void ExportController::setServices(const ExportServices &services)
{
    // Builds a new object rather than changing the current one, which queued jobs may still share.
    m_services = std::make_shared<const ExportServices>(withDefaults(services));
}

std::shared_ptr<const ExportServices> ExportController::services()
{
    if (!m_services)
        setServices({});
    return m_services;
}

void ExportController::exportTake(const editor::EditorState &editor, const std::optional<QUrl> &voiceoverAudio,
    ExportKind kind, const ExportSettings &settings, bool copyToClipboard, const std::optional<QUrl> &destination)
{
    if (!m_services)
        setServices({});
    ExportRequest request;
    request.controller = this;
    request.services = m_services;
    request.inputs = readSnapshotInputs(editor, voiceoverAudio, m_services->appearance());
    request.kind = kind;
    request.settings = settings;
    request.destination = destination;
    request.copyToClipboard = copyToClipboard;

    const render::SceneRenderSnapshot &snapshot = request.inputs.snapshot;
    // A trim from 2 to 12 gives 10; a reversed one, from 12 to 2, gives 0 instead of a negative
    // duration.
    const double duration = std::max(snapshot.trimEnd - snapshot.trimStart, 0.0);
    const ExportProfile resolved = profile(kind, settings, duration, snapshot.sourceSizeWithoutBackground());
    ExportAnalyticsExtras extras;
    extras.copyToClipboard = copyToClipboard;
    request.properties = analyticsProperties(snapshot, kind, settings, extras);
    AppAnalytics::capture(AppAnalytics::Event::exportStarted, request.properties);

    const QString name = exportKindDisplayName(kind);
    const QString summary = resolved.summary();
    // Arguments are evaluated in no fixed order and the lambda's capture moves from `request`, so
    // no other argument may read it. That is why `name` and `summary` are made beforehand.
    enqueue(
        name + QStringLiteral(" · ") + summary, summary, ExportTask::Kind::exportFile(name),
        [request = std::move(request)](QUuid taskId, std::stop_token stop, ExportProgressReporter reporter) {
            // Passes a copy, as the capture is const in this lambda; the coroutine therefore does
            // not depend on the lambda object staying alive.
            return runExport(request, taskId, std::move(stop), std::move(reporter));
        },
        editor.recordingID());
}

} // namespace ombrix::exporting
