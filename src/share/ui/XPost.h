#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

namespace ombrix::account {
class BackendStore;
}
namespace ombrix::app {
class ToastCenter;
}
namespace ombrix::platform {
class DesktopOpener;
}

namespace ombrix::share::ui {

// What a post to X carries: the hosted share's video when a share token is given and
// not empty, else `text` as the post. With an upload detail, "Uploading to X" with that
// detail is shown first.
struct XPost {
    std::optional<QString> shareToken;
    QString text;
    std::optional<QString> uploadingDetail;
};

// Where a post to X reports. The post goes through the backend's hosted API client; the
// toasts go to `toasts` (null: the shared centre); "View" opens the post's web address
// through `opener` (null: the desktop's). When `owner` is given and goes away while the
// post is in flight, the post ends without a word.
struct XPoster {
    QPointer<account::BackendStore> backend;
    app::ToastCenter *toasts = nullptr;
    platform::DesktopOpener *opener = nullptr;
    QPointer<QObject> owner;
};

// The one post to X of the application: the video of a hosted share ("/share/twitter/video"
// with the token and an empty text) or a text ("/share/twitter"). It ends in "Posted to X"
// (detail "Posted as @<name>" from the first X connection that has a user name; "View" only
// for an http or https address with a host) or in "Tweet failed" with the service's message
// and, when the sign-in is missing or was refused, "Sign in", which ends the local session
// so that the sign-in screen asks again. Each call is an independent post. GUI thread.
QCoro::Task<void> postToX(XPoster poster, XPost post);

} // namespace ombrix::share::ui
