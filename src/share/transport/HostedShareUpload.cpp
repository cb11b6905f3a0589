/*
 * Sends a rendered share, or a revision of one, to the hosted API. Both have two transports: the
 * direct one asks for signed targets, stores the files there and then reports completion, while
 * the multipart one posts everything as a single form. uploadHostedShare and uploadShareRevision
 * try the direct one first and turn to the form only after a 404 or 405 with no stop requested.
 * The direct transports meet in sendDirect, which takes over the poster being made meanwhile, and
 * the multipart ones in sendMultipart.
 */
#include "share/transport/HostedShareUpload.h"

#include "api/RemoteAPIClient.h"
#include "api/UploadFiles.h"
#include "foundation/Logging.h"
#include "media/AssetHasher.h"
#include "render/ExportError.h"
#include "share/transport/MultipartFileBody.h"
#include "share/transport/SharePosterMaker.h"
#include "share/transport/SignedUploads.h"
#include "share/transport/StorageRequestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

OMBRIX_LOG_AREA(lcHostedShare, "Ombrix.HostedShare")

namespace ombrix::share {

using api::HttpRequest;
using api::RemoteAPIError;

namespace {

using Progress = std::function<void(double)>;
using BytesSent = std::function<void(qint64 sent, qint64 total)>;
using Part = MultipartFileBody::Part;

// For ASCII literals such as keys and paths; text beyond ASCII in a UTF-8 literal would come out
// garbled.
QString s(const char *text)
{
    return QString::fromLatin1(text);
}
QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Removes a temporary file on every way out of a scope.
class RemovedOnExit {
public:
    // An empty path makes a guard that removes nothing, which is how a missing poster is passed
    // in.
    explicit RemovedOnExit(QString path = {})
        : m_path(std::move(path))
    {
    }
    ~RemovedOnExit()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    // Not copyable: the end of a copy would remove the file while the scope of the other guard may
    // still need it.
    RemovedOnExit(const RemovedOnExit &) = delete;
    RemovedOnExit &operator=(const RemovedOnExit &) = delete;

private:
    QString m_path;
};

void report(const Progress &progress, double fraction)
{
    // Progress is optional, and calling an empty std::function would throw.
    if (progress)
        progress(fraction);
}

// Decides whether the multipart form is tried after the direct transport. A 404 or 405 says yes; a
// 413, a 500 or an error of another kind stays a failure.
bool isNotFoundOrNotAllowed(const RemoteAPIError &error)
{
    return error.kind() == RemoteAPIError::Kind::Http && (error.status() == 404 || error.status() == 405);
}

// The start body's keys of the video and of a sidecar.
void addVideoKeys(QJsonObject &body, const QString &videoPath)
{
    body.insert(s("filename"), fileName(videoPath));
    body.insert(s("content_type"), api::mimeType(videoPath));
    // The size is read from the disk and announced before any bytes are sent, so the file must be
    // finished by now.
    body.insert(s("size_bytes"), api::fileSize(videoPath));
}
void addSidecarKeys(QJsonObject &body, const QString &sidecarPath)
{
    body.insert(s("sidecar_filename"), fileName(sidecarPath));
    body.insert(s("sidecar_content_type"), s("application/json"));
    body.insert(s("sidecar_size_bytes"), api::fileSize(sidecarPath));
}

// The start body's "assets": one entry per asset in list order, with its SHA-256 when
// hashing gave one (the hashes are computed on workers).
QCoro::Task<QJsonArray> assetEntries(QStringList assetPaths)
{
    QJsonArray assets;
    if (assetPaths.isEmpty())
        co_return assets;
    QCoro::Task<QHash<QString, QString>> hashing = media::AssetHasher::hashes(assetPaths);
    const QHash<QString, QString> hashes = co_await std::move(hashing);
    for (const QString &asset : std::as_const(assetPaths)) {
        QJsonObject entry { { s("filename"), fileName(asset) }, { s("content_type"), api::mimeType(asset) },
            { s("size_bytes"), api::fileSize(asset) } };
        // Looked up by full path, not by file name. A file without a hash is still announced, only
        // without this key.
        if (hashes.contains(asset))
            entry.insert(s("sha256"), hashes.value(asset));
        assets.append(entry);
    }
    co_return assets;
}

// The assets paired with their targets: by the reply's results and file name when it
// lists results (a result without a target is skipped; a name that is none of the
// assets is invalidResponse), else by position for as many as both lists hold.
QList<HostedSignedUploadItem> assetItems(const QStringList &assetPaths, const HostedDirectUploadResponse &targets)
{
    QList<HostedSignedUploadItem> items;
    if (!targets.assetResults.isEmpty()) {
        QHash<QString, QString> byName;
        for (const QString &asset : assetPaths)
            byName.insert(fileName(asset), asset);
        for (const HostedDirectUploadAssetResult &result : targets.assetResults) {
            // Tested before the name, so a result without a target is passed over whatever name it
            // carries. For a.png without a target and b.wav with one, only b.wav is sent.
            if (!result.upload)
                continue;
            // Without this test, an unknown name would yield an empty path and so an item with no
            // file behind it.
            if (!byName.contains(result.filename))
                throw RemoteAPIError::invalidResponse();
            items.append({ QUrl::fromLocalFile(byName.value(result.filename)), *result.upload });
        }
        return items;
    }
    // With 3 assets and 2 targets, the first two assets are paired in order.
    for (qsizetype i = 0; i < std::min(assetPaths.size(), targets.assets.size()); ++i)
        items.append({ QUrl::fromLocalFile(assetPaths[i]), targets.assets[i] });
    return items;
}

// What the direct transport sends besides the start body's fields.
struct DirectFiles {
    QString videoPath;
    std::optional<QString> sidecarPath; // sent when the reply has a sidecar target
    bool sidecarTargetRequired = false; // a reply without one is invalidResponse
    // False for a share that is not editable; asset targets in the reply are then ignored.
    bool sendsAssets = false;
    QStringList assetPaths;
};

using PosterMaking = QCoro::Task<std::optional<SharePosterMaker::Poster>>;

// The start body's "assets" of an editable share or a revision, hashed while
// `posterMaking` goes on; when the hashing fails, the poster is awaited and its file
// removed before the failure goes on.
QCoro::Task<QJsonArray> assetEntriesBesidePoster(QStringList assetPaths, PosterMaking &posterMaking)
{
    // The failure is carried out of the handler because C++ does not allow co_await inside a catch
    // block.
    std::exception_ptr failure;
    try {
        QCoro::Task<QJsonArray> hashing = assetEntries(std::move(assetPaths));
        // Success leaves `posterMaking` unawaited, for sendDirect to take over.
        co_return co_await std::move(hashing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The worker may still be making the poster, so its file can be removed only once the task has
    // ended.
    const std::optional<SharePosterMaker::Poster> poster = co_await std::move(posterMaking);
    RemovedOnExit posterFile(poster ? poster->filePath : QString());
    std::rethrow_exception(failure);
}

// The direct transport of a share or a revision: the start call at `startPath` with the
// poster `posterMaking` makes, the files to their signed targets and the completion
// under `startPath` + "/" + upload id + "/complete".
QCoro::Task<HostedShareResponse> sendDirect(api::RemoteAPIClient &client, QString startPath, QJsonObject body,
    DirectFiles files, PosterMaking posterMaking, Progress progress, BytesSent bytesSent, std::stop_token stop)
{
    // The poster is made on a worker (since before the assets were hashed) while the
    // start request is made (its token may come from the keyring); the start body holds
    // the poster's size, so it goes after both.
    HttpRequest start;
    // Kept until the poster has been awaited. Leaving at once would abandon a poster file that
    // nothing removes.
    std::exception_ptr makingFailure;
    try {
        // Inside the try, so that a stop request also waits for the poster before it goes on.
        exporting::throwIfCancelled(stop);
        QCoro::Task<HttpRequest> making = client.makeRequest(startPath, "POST");
        start = co_await std::move(making);
    } catch (...) {
        makingFailure = std::current_exception();
    }
    const std::optional<SharePosterMaker::Poster> poster = co_await std::move(posterMaking);
    // Declared outside the try below, so the file stays on disk through the uploads that read it
    // and is removed on success and failure alike.
    RemovedOnExit posterFile(poster ? poster->filePath : QString());
    if (poster) {
        body.insert(s("thumbnail_filename"), fileName(poster->filePath));
        body.insert(s("thumbnail_content_type"), s("image/jpeg"));
        body.insert(s("thumbnail_size_bytes"), qint64(poster->sizeBytes));
    }

    try {
        // Raised here, not earlier, so that it passes through the same stop-aware handler as the
        // failures of the calls below.
        if (makingFailure)
            std::rethrow_exception(makingFailure);
        api::RemoteAPIClient::setJSONBody(start, body);
        QCoro::Task<HostedDirectUploadResponse> starting
            = client.send<HostedDirectUploadResponse>(std::move(start), stop);
        const HostedDirectUploadResponse targets = co_await std::move(starting);
        // The same value that reportUploadProgress gives for no finished files, so the bar goes on
        // from here without a jump.
        report(progress, 0.03);

        QList<HostedSignedUploadItem> items { { QUrl::fromLocalFile(files.videoPath), targets.video } };
        // Checked before anything is stored, so a reply that cannot serve the revision costs no
        // upload.
        if (files.sidecarTargetRequired && !targets.sidecar)
            throw RemoteAPIError::invalidResponse();
        if (files.sidecarPath && targets.sidecar)
            items.append({ QUrl::fromLocalFile(*files.sidecarPath), *targets.sidecar });
        // The thumbnail goes out only when a poster was made and the reply has a target for it;
        // otherwise the upload goes on without one.
        if (poster && targets.thumbnail)
            items.append({ QUrl::fromLocalFile(poster->filePath), *targets.thumbnail });
        if (files.sendsAssets)
            items.append(assetItems(files.assetPaths, targets));

        // Progress counts finished files, not bytes: with 4 items, the second one brings it to
        // 0.03 + 0.9 x 2/4 = 0.48. Bytes are passed on separately through `bytesSent`.
        QCoro::Task<void> storing = uploadSignedItems(
            *client.session(), items,
            [progress](int finished, int total) { reportUploadProgress(finished, total, progress); }, bytesSent, stop);
        co_await std::move(storing);

        // Must follow the awaited uploads: a failed one throws above, and the completion is then
        // not sent.
        QCoro::Task<HttpRequest> completing = client.makeRequest(
            startPath + QLatin1Char('/') + api::RemoteAPIClient::pathSegment(targets.uploadId) + s("/complete"),
            "POST");
        HttpRequest complete = co_await std::move(completing);
        // The body is an empty JSON object; the upload id in the path tells which upload is meant.
        api::RemoteAPIClient::setJSONBody(complete, QJsonObject());
        QCoro::Task<HostedShareResponse> finishing = client.send<HostedShareResponse>(std::move(complete), stop);
        HostedShareResponse response = co_await std::move(finishing);
        report(progress, 1.0);
        co_return response;
    } catch (...) {
        detail::rethrowStopAware(std::current_exception(), stop);
    }
}

// The multipart transport: one form posted to `path` with a one-hour inactivity
// time-out, its bytes sent straight from the files (no temporary copy).
QCoro::Task<HostedShareResponse> sendMultipart(
    api::RemoteAPIClient &client, QString path, QList<Part> parts, Progress progress, std::stop_token stop)
{
    QCoro::Task<MultipartFileBody::Streamed> describing = MultipartFileBody::stream(std::move(parts), stop);
    MultipartFileBody::Streamed body = co_await std::move(describing);
    try {
        QCoro::Task<HttpRequest> making = client.makeRequest(path, "POST");
        HttpRequest request = co_await std::move(making);
        // This header carries the boundary that separates the form's parts, so it has to come from
        // the same description as the body.
        request.setHeader("Content-Type", body.contentTypeHeader);
        request.body = std::move(body.body);
        request.transferTimeout = std::chrono::hours(1);
        // The form reports no steps in between: progress stands at 0.15 until the reply has
        // arrived and then goes to 1.0.
        report(progress, 0.15);
        QCoro::Task<HostedShareResponse> sending = client.send<HostedShareResponse>(std::move(request), stop);
        HostedShareResponse response = co_await std::move(sending);
        report(progress, 1.0);
        co_return response;
    } catch (...) {
        detail::rethrowStopAware(std::current_exception(), stop);
    }
}

// Token "abc" with the tail "/revision/owner" gives "/shares/abc/revision/owner". The tail is
// appended as it is, so it must bring its own leading slash.
QString revisionPath(const QString &shareToken, const char *tail)
{
    return s("/shares/") + api::RemoteAPIClient::pathSegment(shareToken) + s(tail);
}

} // namespace

// The shortest text that reads back as the same double, with ".0" added to whole numbers: 30
// becomes "30.0", 29.97 stays "29.97". The tests for "e", "n" and "i" leave exponents, "nan" and
// "inf" as they are.
QString multipartNumber(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n'))
        && !text.contains(QLatin1Char('i')))
        text += QStringLiteral(".0");
    return text;
}

// Maps done/total onto 0.03...0.93, leaving the last part for the completion call: 1 of 4 gives
// 0.255. A total of 0 is taken as 1, so there is no division by zero.
void reportUploadProgress(qint64 done, qint64 total, const std::function<void(double)> &progress)
{
    if (progress)
        progress(0.03 + 0.9 * double(done) / double(std::max<qint64>(total, 1)));
}

QCoro::Task<HostedShareResponse> uploadHostedShare(
    api::RemoteAPIClient &client, HostedShareUpload upload, std::stop_token stop)
{
    try {
        // The upload is passed as a copy, because the multipart form needs it whole if this
        // attempt is turned down.
        QCoro::Task<HostedShareResponse> direct = uploadHostedShareDirect(client, upload, stop);
        HostedShareResponse response = co_await std::move(direct);
        qCInfo(lcHostedShare) << "hosted share stored by direct upload";
        co_return response;
    } catch (const RemoteAPIError &error) {
        // The stop is tested first, so that a cancelled upload does not start over as a form.
        if (stop.stop_requested() || !isNotFoundOrNotAllowed(error))
            throw;
        qCInfo(lcHostedShare) << "direct upload answered" << error.status() << "- sending the multipart form";
    }
    // Stands after the handler, which falls through to it, because a catch block cannot await.
    QCoro::Task<HostedShareResponse> multipart = uploadHostedShareMultipart(client, std::move(upload), stop);
    HostedShareResponse response = co_await std::move(multipart);
    qCInfo(lcHostedShare) << "hosted share stored by the multipart form";
    co_return response;
}

QCoro::Task<HostedShareResponse> uploadHostedShareDirect(
    api::RemoteAPIClient &client, HostedShareUpload upload, std::stop_token stop)
{
    const bool editable = upload.isEditable();
    QJsonObject body {
        { s("title"), upload.title },
        { s("duration_seconds"), upload.durationSeconds },
        { s("width"), upload.width },
        { s("height"), upload.height },
        { s("source_kind"), upload.sourceKind },
        { s("export_kind"), upload.exportKind },
        { s("permission"), upload.permission },
    };
    addVideoKeys(body, upload.videoPath);
    if (upload.frameRate)
        body.insert(s("frame_rate"), *upload.frameRate);
    // A blank team or reply token counts as absent: its key is left out rather than sent empty.
    if (!isBlank(upload.teamID))
        body.insert(s("team_id"), *upload.teamID);
    if (!isBlank(upload.replyToShareToken))
        body.insert(s("reply_to_share_token"), *upload.replyToShareToken);
    DirectFiles files;
    files.videoPath = upload.videoPath;
    // Checked before the poster is begun, so a share already cancelled starts no such work.
    exporting::throwIfCancelled(stop);
    // The poster is made while the assets are hashed: neither needs the other.
    PosterMaking posterMaking = SharePosterMaker::makePoster(upload.videoPath);
    // A share that is not editable sends neither sidecar nor assets, even when the upload lists
    // some.
    if (editable) {
        if (upload.sidecarPath)
            addSidecarKeys(body, *upload.sidecarPath);
        // The poster task is lent by reference. If hashing fails, it is used up there and the
        // exception skips sendDirect; otherwise it is still whole for the move below.
        QCoro::Task<QJsonArray> hashing = assetEntriesBesidePoster(upload.assetPaths, posterMaking);
        body.insert(s("assets"), co_await std::move(hashing));
        files.sidecarPath = upload.sidecarPath;
        files.sendsAssets = true;
        files.assetPaths = upload.assetPaths;
    }
    QCoro::Task<HostedShareResponse> sending = sendDirect(client, s("/videos/hosted-share/direct-upload"),
        std::move(body), std::move(files), std::move(posterMaking), upload.progress, upload.bytesSent, std::move(stop));
    co_return co_await std::move(sending);
}

// Carries the same details as the direct start body, but as text fields, and sends no poster and
// no hashes.
QCoro::Task<HostedShareResponse> uploadHostedShareMultipart(
    api::RemoteAPIClient &client, HostedShareUpload upload, std::stop_token stop)
{
    QList<Part> parts {
        Part::field(s("title"), upload.title),
        Part::field(s("duration_seconds"), multipartNumber(upload.durationSeconds)),
        Part::field(s("width"), QString::number(upload.width)),
        Part::field(s("height"), QString::number(upload.height)),
        Part::field(s("source_kind"), upload.sourceKind),
        Part::field(s("export_kind"), upload.exportKind),
        Part::field(s("permission"), upload.permission),
    };
    if (upload.frameRate)
        parts.append(Part::field(s("frame_rate"), multipartNumber(*upload.frameRate)));
    if (!isBlank(upload.teamID))
        parts.append(Part::field(s("team_id"), *upload.teamID));
    if (!isBlank(upload.replyToShareToken))
        parts.append(Part::field(s("reply_to_share_token"), *upload.replyToShareToken));
    parts.append(Part::file(s("file"), upload.videoPath, api::mimeType(upload.videoPath)));
    if (upload.isEditable()) {
        if (upload.sidecarPath)
            parts.append(Part::file(s("sidecar"), *upload.sidecarPath, s("application/json")));
        // Every asset goes under the same field name, repeated once per file in list order.
        for (const QString &asset : std::as_const(upload.assetPaths))
            parts.append(Part::file(s("assets"), asset, api::mimeType(asset)));
    }
    QCoro::Task<HostedShareResponse> sending
        = sendMultipart(client, s("/videos/hosted-share"), std::move(parts), upload.progress, std::move(stop));
    co_return co_await std::move(sending);
}

QCoro::Task<HostedShareResponse> uploadShareRevision(
    api::RemoteAPIClient &client, ShareRevisionUpload revision, std::stop_token stop)
{
    try {
        // Passed as a copy for the same reason as in uploadHostedShare: the form below is built
        // from the revision afterwards.
        QCoro::Task<HostedShareResponse> direct = uploadShareRevisionDirect(client, revision, stop);
        HostedShareResponse response = co_await std::move(direct);
        qCInfo(lcHostedShare) << "share revision stored by direct upload";
        co_return response;
    } catch (const RemoteAPIError &error) {
        if (stop.stop_requested() || !isNotFoundOrNotAllowed(error))
            throw;
        qCInfo(lcHostedShare) << "direct revision answered" << error.status() << "- sending the multipart form";
    }
    QList<Part> parts {
        Part::field(s("title"), revision.title),
        Part::field(s("duration_seconds"), multipartNumber(revision.durationSeconds)),
        Part::field(s("width"), QString::number(revision.width)),
        Part::field(s("height"), QString::number(revision.height)),
        Part::field(s("export_kind"), revision.exportKind),
    };
    if (revision.frameRate)
        parts.append(Part::field(s("frame_rate"), multipartNumber(*revision.frameRate)));
    parts.append(Part::file(s("file"), revision.videoPath, api::mimeType(revision.videoPath)));
    // Assets travel only together with a sidecar; without one, the form holds the fields and the
    // video.
    if (revision.sidecarPath) {
        parts.append(Part::file(s("sidecar"), *revision.sidecarPath, s("application/json")));
        for (const QString &asset : std::as_const(revision.assetPaths))
            parts.append(Part::file(s("assets"), asset, api::mimeType(asset)));
    }
    QCoro::Task<HostedShareResponse> sending = sendMultipart(
        client, revisionPath(revision.shareToken, "/revision/owner"), std::move(parts), revision.progress, stop);
    HostedShareResponse response = co_await std::move(sending);
    qCInfo(lcHostedShare) << "share revision stored by the multipart form";
    co_return response;
}

QCoro::Task<HostedShareResponse> uploadShareRevisionDirect(
    api::RemoteAPIClient &client, ShareRevisionUpload revision, std::stop_token stop)
{
    // This 404 is made here and does not come from the service. uploadShareRevision takes it like
    // a missing direct route and sends the form, which can do without a sidecar.
    if (!revision.sidecarPath)
        throw RemoteAPIError::http(404, s("Direct revision upload requires a sidecar."));
    QJsonObject body {
        { s("title"), revision.title },
        { s("duration_seconds"), revision.durationSeconds },
        { s("width"), revision.width },
        { s("height"), revision.height },
        { s("export_kind"), revision.exportKind },
    };
    addVideoKeys(body, revision.videoPath);
    addSidecarKeys(body, *revision.sidecarPath);
    if (revision.frameRate)
        body.insert(s("frame_rate"), *revision.frameRate);
    if (!isBlank(revision.permission))
        body.insert(s("permission"), *revision.permission);
    exporting::throwIfCancelled(stop);
    PosterMaking posterMaking = SharePosterMaker::makePoster(revision.videoPath);
    // From here to sendDirect the poster task has one owner at a time: a failure while hashing
    // uses it up inside this call, and success leaves it to be moved on.
    QCoro::Task<QJsonArray> hashing = assetEntriesBesidePoster(revision.assetPaths, posterMaking);
    body.insert(s("assets"), co_await std::move(hashing));
    DirectFiles files;
    files.videoPath = revision.videoPath;
    files.sidecarPath = revision.sidecarPath;
    // Stricter than for a new share, where a reply without a sidecar target merely leaves the
    // sidecar unsent.
    files.sidecarTargetRequired = true;
    files.sendsAssets = true;
    files.assetPaths = revision.assetPaths;
    QCoro::Task<HostedShareResponse> sending
        = sendDirect(client, revisionPath(revision.shareToken, "/revision/direct-upload"), std::move(body),
            std::move(files), std::move(posterMaking), revision.progress, revision.bytesSent, std::move(stop));
    co_return co_await std::move(sending);
}

} // namespace ombrix::share
