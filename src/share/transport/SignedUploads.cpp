/*
 * Sends files to signed storage addresses, one at a time or as a list. uploadSignedItem tries the
 * resumable protocol for large files and falls back to a single multipart PUT. uploadSignedItems
 * keeps a few such uploads running at once: each child records its bytes and its outcome in a
 * shared UploadGroup, and the list's coroutine wakes on the outcomes, starts the next items and
 * reports progress. The first failure stops the remaining children, and the list returns only
 * after each started child has reported.
 */
#include "share/transport/SignedUploads.h"

#include "api/HttpTransfer.h"
#include "api/RemoteAPIError.h"
#include "api/TransportError.h"
#include "foundation/Async.h"
#include "foundation/Logging.h"
#include "render/ExportError.h"
#include "share/transport/MultipartFileBody.h"
#include "share/transport/ShareTemporaryFiles.h"
#include "share/transport/StorageRequestSupport.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>
#include <numeric>
#include <vector>

OMBRIX_LOG_AREA(lcShare, "Ombrix.Share")

namespace ombrix::share {

using api::RemoteAPIError;

namespace {

constexpr int kMaxUploadsInFlight = 3;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

QString localPath(const QUrl &fileURL)
{
    return fileURL.isLocalFile() ? fileURL.toLocalFile() : fileURL.path();
}

// Why a resumable attempt gave way to a single request, for the log: no server text,
// which might echo what was signed.
QString failureSummary(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RemoteAPIError &api) {
        return api.kind() == RemoteAPIError::Kind::Http ? QStringLiteral("status %1").arg(api.status())
                                                        : api.userMessage();
    } catch (const api::TransportError &transport) {
        return transport.userMessage();
    } catch (const Error &other) {
        return other.userMessage();
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The uploads of one list: the children report here, the list's coroutine waits here.
struct UploadGroup {
    struct Outcome {
        int index = 0;
        std::exception_ptr error;
    };

    // Separate from the caller's stop, so that one failed child can end its siblings without
    // touching the caller's token.
    std::stop_source stop;
    std::deque<Outcome> outcomes;
    std::coroutine_handle<> waiter;
    // Lives on the list's thread, where every child runs: resumes go through it so that
    // a child has ended before the list's coroutine goes on.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();

    std::vector<std::int64_t> sizes;
    std::vector<std::int64_t> sent;
    std::int64_t totalBytes = 0;
    // -1 differs from every real sum, so the first report goes out even when it is 0.
    std::int64_t lastReported = -1;
    std::chrono::steady_clock::time_point lastReportTime;
    SignedUploadByteProgress byteProgress;

    // Sums the bytes of all items and passes them on. An unchanged sum is dropped even when
    // forced; otherwise a report needs force, the full total, or 100 ms since the last one.
    void report(bool force)
    {
        if (!byteProgress)
            return;
        const std::int64_t now = std::accumulate(sent.begin(), sent.end(), std::int64_t(0));
        const auto time = std::chrono::steady_clock::now();
        if (now == lastReported)
            return;
        if (!force && now != totalBytes && lastReported >= 0 && time - lastReportTime < kProgressInterval)
            return;
        lastReported = now;
        lastReportTime = time;
        byteProgress(now, totalBytes);
    }

    // Stores the outcome first, then wakes the list if it is waiting. With no waiter the outcome
    // stays queued until the list looks again.
    void finish(Outcome outcome)
    {
        outcomes.push_back(std::move(outcome));
        if (!waiter)
            return;
        // The handle is cleared before the wake-up is queued, so a second child that finishes
        // meanwhile only adds its outcome; resuming the same coroutine twice would be undefined.
        const std::coroutine_handle<> handle = std::exchange(waiter, {});
        QMetaObject::invokeMethod(
            context.get(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
};

// Awaiting this suspends the list only while no outcome is queued. It hands over no value: the
// list takes the outcomes from the queue itself, as several may have gathered by then.
struct NextOutcome {
    UploadGroup &group;
    bool await_ready() const noexcept { return !group.outcomes.empty(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { group.waiter = handle; }
    void await_resume() const noexcept { }
};

// Runs one item and turns success or an exception into exactly one outcome, which the list's count
// of running children relies on. The shared pointer keeps the group alive while the child runs.
QCoro::Task<void> runGroupItem(std::shared_ptr<UploadGroup> group, int index, QNetworkAccessManager &network,
    HostedSignedUploadItem item, StorageUploadOptions options)
{
    std::exception_ptr error;
    try {
        auto uploading = uploadSignedItem(
            network, item.fileURL, item.target, options, group->stop.get_token(), [group, index](std::int64_t sent) {
                // The sizes were measured when the list began; clamping keeps a file that has
                // changed since from pushing the sum past the total.
                group->sent[index] = std::clamp<std::int64_t>(sent, 0, group->sizes[index]);
                group->report(false);
            });
        co_await std::move(uploading);
        // Progress may stop short of the end, so success sets the full size; otherwise the sum
        // could not reach the total.
        group->sent[index] = group->sizes[index];
    } catch (...) {
        error = std::current_exception();
    }
    group->finish({ index, error });
}

} // namespace

QCoro::Task<void> uploadSignedItem(QNetworkAccessManager &network, QUrl fileURL, HostedSignedUploadTarget target,
    StorageUploadOptions options, std::stop_token stop, std::function<void(std::int64_t sent)> sentBytes)
{
    exporting::throwIfCancelled(stop);
    const QUrl signedURL = QUrl(target.signedUrl, QUrl::StrictMode);
    // The signed URL is the upload's key: https only, or plain http to this machine.
    if (!detail::isAllowedUploadAddress(signedURL))
        throw RemoteAPIError::invalidURL();
    const QString path = localPath(fileURL);
    const std::int64_t size = localFileSize(path);

    // A file of 6,291,455 bytes goes straight to the single request, one of 6,291,456 tries the
    // resumable way first. An unreadable file counts as 0 bytes.
    if (size >= kResumableChunkBytes) {
        std::exception_ptr failure;
        try {
            auto resuming = uploadFileResumable(network, fileURL, signedURL, target, options, stop, sentBytes);
            co_await std::move(resuming);
        } catch (...) {
            // The error is kept for later because co_await is not allowed inside a catch block,
            // and the fallback below has to await.
            failure = std::current_exception();
        }
        if (!failure)
            co_return;
        // A stop must not start the fallback; any other error does.
        if (detail::isStopError(failure, stop))
            throw exporting::ExportError(exporting::ExportError::Kind::cancelled);
        qCInfo(lcShare).noquote() << QStringLiteral("resumable upload failed (%1); sending the file in one request")
                                         .arg(failureSummary(failure));
        // The single request begins again from the first byte, so the progress steps back to 0.
        if (sentBytes)
            sentBytes(0);
    }

    // The form's bytes go straight from the file: nothing is copied first.
    auto describing = MultipartFileBody::stream(
        { MultipartFileBody::Part::file(QStringLiteral("file"), path, target.contentType) }, stop);
    MultipartFileBody::Streamed body = co_await std::move(describing);

    api::HttpRequest request;
    request.method = "PUT";
    request.url = signedURL;
    request.headers = {
        { "Accept", "application/json" },
        { "Content-Type", body.contentTypeHeader },
    };
    request.body = std::move(body.body);
    request.transferTimeout = options.requestTimeout;
    request.credentialed = true;
    if (sentBytes) {
        // At least 1, as it is the divisor below. With a file of 1000 bytes in a body of 1250, 625
        // sent bytes are reported as 500.
        const std::int64_t bodySize = std::max<std::int64_t>(body.size, 1);
        request.uploadProgress = [sentBytes, size, bodySize](qint64 sent, qint64) {
            // The body's bytes counted as the file's: its part headers are a few bytes.
            sentBytes(std::min<std::int64_t>(size, static_cast<std::int64_t>(double(sent) / bodySize * size)));
        };
    }
    api::HttpResponse response;
    std::exception_ptr failure;
    try {
        auto sending = api::sendHttp(network, std::move(request), stop);
        response = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        detail::rethrowStopAware(failure, stop);
    if (!response.isHttp())
        throw RemoteAPIError::invalidResponse();
    // The server's text becomes the error's message; the fixed sentence stands in when there is no
    // text to use.
    if (!response.isSuccess())
        throw RemoteAPIError::http(
            response.status, detail::utf8Text(response.body).value_or(QStringLiteral("Direct storage upload failed.")));
}

QCoro::Task<void> uploadSignedItems(QNetworkAccessManager &network, QList<HostedSignedUploadItem> items,
    SignedUploadFileProgress fileProgress, SignedUploadByteProgress byteProgress, std::stop_token stop,
    StorageUploadOptions options)
{
    const int count = int(items.size());
    // An empty list succeeds before the stop is checked, even if a stop was already requested.
    if (count == 0) {
        if (fileProgress)
            fileProgress(0, 0);
        co_return;
    }
    exporting::throwIfCancelled(stop);

    auto group = std::make_shared<UploadGroup>();
    group->byteProgress = std::move(byteProgress);
    for (const HostedSignedUploadItem &item : items)
        group->sizes.push_back(localFileSize(localPath(item.fileURL)));
    group->sent.assign(group->sizes.size(), 0);
    group->totalBytes = std::accumulate(group->sizes.begin(), group->sizes.end(), std::int64_t(0));
    group->report(true);
    // If the stop was already requested, the callback runs at once, here in the constructor.
    const std::stop_callback forwardStop(stop, [group] { group->stop.request_stop(); });

    std::vector<QCoro::Task<void>> children;
    int next = 0;
    int running = 0;
    int finished = 0;
    std::exception_ptr firstError;
    for (;;) {
        // Fills the free places in list order. After the first error nothing new starts, and the
        // loop goes on only to collect the children still running.
        while (!firstError && running < kMaxUploadsInFlight && next < count) {
            children.push_back(runGroupItem(group, next, network, items[next], options));
            ++next;
            ++running;
        }
        // Leaving only at zero means no child is still using the network or the callbacks when
        // this coroutine ends, even after a failure.
        if (running == 0)
            break;
        NextOutcome outcome { *group };
        co_await outcome;
        while (!group->outcomes.empty()) {
            const UploadGroup::Outcome done = group->outcomes.front();
            group->outcomes.pop_front();
            --running;
            if (done.error) {
                // Later errors are dropped, since they may be just the result of the stop
                // requested here.
                if (!firstError) {
                    firstError = done.error;
                    group->stop.request_stop();
                }
            } else if (!firstError) {
                // Counts finished uploads, not positions: if the third item ends first, it is
                // reported as 1. Successes after an error are not reported.
                ++finished;
                if (fileProgress)
                    fileProgress(finished, count);
            }
        }
    }
    // This takes the caller's token, not the group's: the group's is stopped by any failure, which
    // would make a real error look like a cancellation.
    if (firstError)
        detail::rethrowStopAware(firstError, stop);
    group->report(true);
}

} // namespace ombrix::share
