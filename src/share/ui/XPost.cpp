/*
 * Runs one post to X as a coroutine: it picks the video or the text request, awaits it, and turns
 * the outcome into a toast. Errors are caught and held until after the await, so a single check
 * for a vanished backend or owner covers success and failure alike. Only then is a failure toast
 * or a success toast shown.
 */
#include "share/ui/XPost.h"

#include "account/BackendStore.h"
#include "account/ConnectionsStore.h"
#include "api/RemoteAPIClient.h"
#include "api/RemoteAPIError.h"
#include "foundation/Detached.h"
#include "foundation/Logging.h"
#include "library/ui/OpenLinks.h"
#include "services/ToastCenter.h"

#include <QUrl>

namespace ombrix::share::ui {

OMBRIX_LOG_AREA(lcXPost, "Ombrix.Share")

namespace {

using app::ToastCenter;

ToastCenter &centre(const XPoster &poster)
{
    return poster.toasts ? *poster.toasts : ToastCenter::shared();
}

} // namespace

QCoro::Task<void> postToX(XPoster poster, XPost post)
{
    // Recorded before the first wait, because a QPointer whose object has died reads as null just
    // like one that was never set; without it a post with no owner would count as abandoned.
    const bool owned = !poster.owner.isNull();
    const auto gone = [&poster, owned] { return !poster.backend || (owned && !poster.owner); };
    if (gone())
        co_return;
    ToastCenter *toasts = &centre(poster);
    const bool video = post.shareToken && !post.shareToken->isEmpty();
    if (post.uploadingDetail)
        toasts->post(ToastCenter::Level::info, QStringLiteral("Uploading to X"), *post.uploadingDetail);

    std::exception_ptr failure;
    api::KovaTweetResult result;
    try {
        api::RemoteAPIClient &client = poster.backend->api();
        if (video) {
            auto posting = client.postTwitterVideo(*post.shareToken, QString());
            result = co_await std::move(posting);
        } else {
            auto posting = client.postTweet(post.text);
            result = co_await std::move(posting);
        }
    } catch (const api::RemoteAPIError &error) {
        // A refusal that outlived the token's renewal is a session that ended: it gets
        // the sign-in action like a missing one.
        failure = error.kind() == api::RemoteAPIError::Kind::Http && error.status() == 401
            ? std::make_exception_ptr(api::RemoteAPIError::missingAuth())
            : std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Either object may have been destroyed during the await, and the code below uses the backend
    // again.
    if (gone())
        co_return;

    if (failure) {
        // The action can run long after this coroutine has ended, so it holds its own QPointer and
        // does nothing once the backend is gone.
        toasts->postError(QStringLiteral("Tweet failed"), failure, QStringLiteral("post"), [backend = poster.backend] {
            if (backend)
                startDetached(backend->resetSessionLocally(), lcXPost(), QStringLiteral("the session reset"));
        });
        co_return;
    }

    std::optional<QString> detail;
    for (const api::KovaConnection &connection : poster.backend->connections().connections()) {
        if (connection.provider != QLatin1String("twitter"))
            continue;
        if (connection.providerUsername)
            detail = QStringLiteral("Posted as @") + *connection.providerUsername;
        break;
    }
    QList<ToastCenter::ToastAction> actions;
    const QUrl url(result.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
        platform::DesktopOpener *opener = poster.opener;
        actions.append({ QStringLiteral("View"), [url, opener] { library::ui::openURLOnMainActor(url, opener); } });
    }
    toasts->post(ToastCenter::Level::success, QStringLiteral("Posted to X"), detail, actions);
}

} // namespace ombrix::share::ui
