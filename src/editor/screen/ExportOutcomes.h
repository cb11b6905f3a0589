#pragma once

#include "export/ExportController.h"
#include "services/ToastCenter.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

namespace ombrix::platform {
class DesktopOpener;
}
namespace ombrix::share::ui {
struct XPoster;
}
namespace ombrix::library {
class RecordingLibrary;
}

namespace ombrix::editor {

class EditorScreenState;

// Only web addresses are opened from a toast or a card: http and https.
bool isWebURL(const QUrl &url);

// Records each finished hosted share of an export controller in the "meta.json" of the
// take it was made of (token, API base, link, permission, video id), whether that take
// is open or not; the other backends' links are not recorded. One per controller: the
// first editor that follows the controller attaches it, and it lives as long as the
// controller. A record that cannot be written is announced ("Share link saved for this
// session").
class HostedShareRecorder final : public QObject {
    Q_OBJECT
public:
    // The controller's recorder, made on first use; later calls give it the library
    // and toasts of the newest editor.
    static HostedShareRecorder &attach(
        exporting::ExportController &exporter, library::RecordingLibrary *library, app::ToastCenter &toasts);

    // Writes `share` into its take's record with `link`. Ends once saved (or announced).
    QCoro::Task<void> record(exporting::ExportController::LastHostedShare share, QUrl link);

private:
    explicit HostedShareRecorder(exporting::ExportController &exporter);
    void stateChanged();

    exporting::ExportController &m_exporter;
    QPointer<library::RecordingLibrary> m_library;
    QPointer<app::ToastCenter> m_toasts;
    std::optional<exporting::ExportController::State> m_lastState;
};

// What the editor does when its export controller reports, and its X and sign-in
// actions. A finished export or share is announced with a toast ("Export complete",
// "Share link copied" with Open and Tweet or Connect X); a new hosted share link is
// kept with the take, in the screen's state and in its "meta.json"; a failure is
// announced ("Export failed", with Sign in when the message says the service needs
// it) and drops a pending video-id copy.
//
// Both X posts go through the application's one post to X (share::ui::postToX): the
// link as text (the toast's Tweet), or the hosted share's video when the controller
// holds its token (the card's Tweet, "Uploading to X" first while X reports no error).
// The actions run as detached tasks on the GUI thread; none outlives what it reaches
// (the screen, the backend) unnoticed.
class EditorExportOutcomes final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        platform::DesktopOpener *opener = nullptr; // null: the desktop's
    };

    explicit EditorExportOutcomes(EditorScreenState &screen, QObject *parent = nullptr);
    EditorExportOutcomes(EditorScreenState &screen, Environment environment, QObject *parent = nullptr);
    ~EditorExportOutcomes() override;

    // The controller's new state (the screen calls it on every real change).
    void handleExportStateChange(const exporting::ExportController::State &state);
    // Keeps a new hosted share of the take shown in the screen's state: nothing for the
    // other backends, without a token, or for a share of another take. (The take's
    // record is written by the controller's HostedShareRecorder.)
    QCoro::Task<void> rememberHostedShare(QUrl link);
    // The buttons of "Share link copied": Open (web addresses only), then Tweet when X
    // is connected, else Connect X.
    QList<app::ToastCenter::ToastAction> shareToastActions(const QUrl &link);

    // The link posted to X as text.
    QCoro::Task<void> postShareLinkToX(QUrl link);
    // The share pushed to X: the video of the last hosted share when the controller
    // holds its token, else the link as text; "Uploading to X" first for a video.
    QCoro::Task<void> pushShareToX(QUrl link);
    QCoro::Task<void> connectX();
    // Deletes the share of `link` on its backend: "Share deleted", the share forgotten and
    // its card closed, other work left to run; or "Couldn't unshare", nothing changed.
    // Gives whether it was deleted.
    QCoro::Task<bool> unshare(QUrl link);
    // Drops the local session so that the sign-in screen can run.
    QCoro::Task<void> resetSession();
    // Opens a web address in the browser; anything else is dropped (false).
    bool openWebURL(const QUrl &url);
    platform::DesktopOpener &opener() const { return *m_opener; }

    // Starts one of the tasks above and lets it run on.
    void spawn(QCoro::Task<void> task, const QString &what);

private:
    share::ui::XPoster poster();

    EditorScreenState &m_screen;
    platform::DesktopOpener *m_opener;
    std::optional<exporting::ExportController::State> m_lastState;
};

} // namespace ombrix::editor
