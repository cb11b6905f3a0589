#pragma once

#include "agent/KovaDeepLink.h"
#include "agent/ShareImport.h"
#include "api/ShareBackendConfig.h"
#include "library/RecordingMeta.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace ombrix::app {
class ToastCenter;
}
namespace ombrix::library {
class RecordingLibrary;
class RecordingSelectionStore;
} // namespace ombrix::library

namespace ombrix::mainwindow {

class MainWindowRecording;
class MainWindowState;

// The main window's side of the router's record, permission-setup, import and append
// requests. A record request opens the new-recording sheet on the caller's kind of
// source (its reply share rides on the flow); a permission setup opens the walkthrough
// at its page; an import brings a file, a web address or a hosted share into the
// library (agent::ShareImport) and, when asked or for a share, opens it in the editor;
// an append imports the share and starts a new recording onto it once its editor is
// mounted.
//
// Imports and appends run one at a time, in the order they came: two of one share
// would otherwise write into one take. While any waits or runs the window counts as
// importing, and a sticky toast "Importing" names it and shows the received size with a
// "Cancel" that stops the running one. A request from outside the command-line tool is
// asked about first ("Import a video from <host>?", "Add a new recording to the share
// <id>…?"), and may name no local file. GUI thread.
class MainWindowImports final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        // The shared router when null.
        agent::KovaDeepLink *deepLink = nullptr;
        library::RecordingLibrary *library = nullptr;
        library::RecordingSelectionStore *selection = nullptr;
        MainWindowState *state = nullptr;
        // The sheet and the flow of record requests and appends; optional.
        MainWindowRecording *recording = nullptr;
        // ToastCenter::shared() when null.
        app::ToastCenter *toasts = nullptr;
        // The import's requests (one of its own when null) and their inactivity time-out.
        QNetworkAccessManager *network = nullptr;
        std::chrono::milliseconds transferTimeout = api::kDefaultTransferTimeout;
        QString agentFolder;
        // Asks the person `question`; true for `accept`. Without it an outside request
        // is refused.
        std::function<QCoro::Task<bool>(QString question, QString accept)> confirm;
        // Brings the application to the front.
        std::function<void()> activateApplication;
        // The share backend settings in force (SupabaseShareConfig::current() when unset).
        std::function<QCoro::Task<api::SupabaseShareConfig>()> shareConfig;
    };

    explicit MainWindowImports(Environment environment, QObject *parent = nullptr);
    ~MainWindowImports() override;

    // The subscribers to the router; each takes its request from the router itself.
    void handleRecordRequest();
    void handlePermissionSetupRequest();
    void handleImportRequest();
    void handleAppendShareRequest();
    // Permission setups are taken only once the window's start-up has run (it takes one
    // that waited for the window itself); until then they stay with the router.
    void setHandlesPermissionRequests(bool handles);
    // The router's published just-imported take: selected again, with a fresh editor.
    void openRecentlyImportedRecording();

    // Selects the take (`fallback` when the library does not list it): a take already
    // selected gets a fresh editor; the search is cleared and the application raised.
    void selectImportedRecording(const QUuid &id, const std::optional<library::RecordingMeta> &fallback);

    // Imports waiting or running (the sidebar's own import counts as one).
    int importsInProgress() const { return m_importing; }
    // The sidebar's own import started or ended.
    void sidebarImportingChanged(bool importing);
    // Stops the running import (its take is left as it was before).
    void cancelRunningImport();
    // The id of the busy toast of the running import, when one shows.
    std::optional<QUuid> busyToast() const { return m_busyToast; }

    // The busy toast's detail: "<size> received" (of the total when known), then the
    // library's percentage.
    static QString progressText(const agent::ShareImportProgress &progress);
    // The window-modal question over `window` ("import.confirmation", its buttons
    // "import.accept" and "import.cancel", Cancel the default); true for `accept`. The
    // question is plain text: it holds a host or an id from outside.
    static QCoro::Task<bool> ask(QPointer<QWidget> window, QString question, QString accept);
    // The box ask() shows, open already; `answered` hears the answer once.
    static QWidget *askWithDialog(
        QWidget *window, const QString &question, const QString &accept, std::function<void(bool)> answered);
    // The texts of the confirmations. An import names the scheme, host and port of every
    // address it will download from (the video's and the project file's, or the hosted
    // service a share is fetched through) and the take whose video it replaces, if any.
    static QString importQuestion(
        const agent::KovaDeepLink::ImportRequest &request, const std::optional<library::RecordingMeta> &replaced);
    static QString appendQuestion(const QString &shareID);
    // "https://cdn.example.org:443": what of an address the question names.
    static QString addressOrigin(const QUrl &url);

Q_SIGNALS:
    // An import or append ended: with its take, or none.
    void importFinished(std::optional<ombrix::library::RecordingMeta> take);

private:
    struct Job;
    agent::KovaDeepLink &deepLink() const;
    app::ToastCenter &toasts() const;
    void setImporting(int delta);
    void enqueue(std::shared_ptr<Job> job);
    QCoro::Task<void> runQueue();
    QCoro::Task<void> runImport(agent::KovaDeepLink::ImportRequest request);
    QCoro::Task<void> runAppend(agent::KovaDeepLink::AppendShareRequest request);
    void showBusy(const QString &name);
    void finishBusy();
    QString busyDetail(const QString &progress) const;
    void finishImport(
        const agent::KovaDeepLink::ImportRequest &request, const std::optional<library::RecordingMeta> &take);
    void finishAppend(const library::RecordingMeta &take);
    void postError(const QString &title, const QString &detail);
    // One question to another program at a time: while an import or append question is
    // open, a further outside request is refused (logged) and asks nothing.
    bool refusesWhileAsking(const agent::RequestOrigin &origin) const;

    Environment m_env;
    // Shared with each running import, which it outlives when the window goes mid-import.
    std::shared_ptr<agent::ShareImport> m_import;
    std::deque<std::shared_ptr<Job>> m_queue;
    bool m_running = false;
    // An outside request's question is open.
    bool m_asking = false;
    bool m_handlesPermissionRequests = false;
    int m_importing = 0;
    bool m_sidebarImporting = false;
    std::shared_ptr<std::stop_source> m_stop;
    std::optional<QUuid> m_busyToast;
    QString m_busyName;
    QPointer<QObject> m_self;
};

} // namespace ombrix::mainwindow
