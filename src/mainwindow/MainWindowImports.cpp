/*
 * Turns the router's pending requests into work for the main window: record and permission
 * requests are acted on at once, while imports and appends are first admitted and then run from
 * one queue, one after another. An outside import or append needs the person's consent; one from
 * the command-line tool is queued without a question. The running job owns the stop source and the
 * busy toast, and every admitted request holds a share of the importing count until it ends.
 * Coroutines that use this object keep a QPointer to it and check it after waiting, since the
 * window can close meanwhile.
 */
#include "mainwindow/MainWindowImports.h"

#include "foundation/Detached.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/MainWindowRecording.h"
#include "mainwindow/MainWindowState.h"
#include "services/ToastCenter.h"
#include "settings/PermissionsWalkthroughStep.h"

#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <QCoroSignal>

namespace ombrix::mainwindow {

namespace {

Q_LOGGING_CATEGORY(lcImports, "Ombrix.ShareImport")

const QString kImportFailedTitle = QStringLiteral("Couldn't import recording");
const QString kRecorderBusyMessage
    = QStringLiteral("Ombrix is busy with a recording; ask again once it has been saved.");

// Sizes below a million bytes get no decimals and larger ones get one, in SI units: 640,000 bytes
// reads as 640 kB and 1,500,000 as 1.5 MB, written in the person's locale.
QString sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, bytes < 1000 * 1000 ? 0 : 1, QLocale::DataSizeSIFormat);
}

// The request's address as the failure toast names it: its host, or the whole address
// when it has none (a file).
QString failedAddress(const QUrl &url)
{
    return url.host().isEmpty() ? url.toString(QUrl::FullyEncoded) : url.host();
}

} // namespace

// One admitted request waiting in the queue. The handlers fill exactly one of the two fields, and
// runQueue picks the run by which one is set.
struct MainWindowImports::Job {
    std::optional<agent::KovaDeepLink::ImportRequest> import;
    std::optional<agent::KovaDeepLink::AppendShareRequest> append;
};

MainWindowImports::MainWindowImports(Environment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_self(this)
{
    agent::ShareImport::Environment importing;
    importing.library = m_env.library;
    importing.network = m_env.network;
    importing.transferTimeout = m_env.transferTimeout;
    importing.agentFolder = m_env.agentFolder;
    m_import = std::make_shared<agent::ShareImport>(std::move(importing));

    // Each subscriber runs for a published value that is not none.
    using Router = agent::KovaDeepLink;
    Router *router = &deepLink();
    // The getters return different optional types, so `published` is a template parameter; it only
    // has to convert to bool. A change back to none therefore calls no handler.
    const auto follow = [this, router](void (Router::*changed)(), auto published, void (MainWindowImports::*handle)()) {
        connect(router, changed, this, [this, router, published, handle] {
            if ((router->*published)())
                (this->*handle)();
        });
    };
    follow(&Router::pendingRequestChanged, &Router::pendingRequest, &MainWindowImports::handleRecordRequest);
    follow(&Router::pendingPermissionSetupRequestIDChanged, &Router::pendingPermissionSetupRequestID,
        &MainWindowImports::handlePermissionSetupRequest);
    follow(&Router::pendingImportURLChanged, &Router::pendingImportURL, &MainWindowImports::handleImportRequest);
    follow(&Router::pendingAppendShareIDChanged, &Router::pendingAppendShareID,
        &MainWindowImports::handleAppendShareRequest);
    follow(&Router::recentlyImportedRecordingIDChanged, &Router::recentlyImportedRecordingID,
        &MainWindowImports::openRecentlyImportedRecording);
    // Requests that came before this window: taken once the window's first turn is done
    // (a permission setup waiting at start-up is the start-up's own).
    QTimer::singleShot(0, this, [this] {
        // Each of these returns at once when the router has nothing pending, so calling them
        // without a check is harmless.
        handleRecordRequest();
        handleImportRequest();
        handleAppendShareRequest();
    });
}

MainWindowImports::~MainWindowImports()
{
    // Only the running job has a stop source. Its coroutine keeps its own reference to that
    // source, so it can still see the stop after this object is gone; it then finds its QPointer
    // null and returns without touching a member.
    if (m_stop)
        m_stop->request_stop();
}

agent::KovaDeepLink &MainWindowImports::deepLink() const
{
    return m_env.deepLink ? *m_env.deepLink : agent::KovaDeepLink::shared();
}

app::ToastCenter &MainWindowImports::toasts() const
{
    return m_env.toasts ? *m_env.toasts : app::ToastCenter::shared();
}

QString MainWindowImports::addressOrigin(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // The port is written out even when the address leaves it to the scheme: https gives 443 and
    // http gives 80. For another scheme without a port the value is -1, which QUrl takes as no
    // port.
    const int port = url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(port);
    return origin.toString(QUrl::FullyDecoded);
}

// Builds the text from what the request will fetch, one bullet per source, and names addresses by
// origin only, leaving out path and query. `replaced` is the take already in the library for the
// same share token, or none.
QString MainWindowImports::importQuestion(
    const agent::KovaDeepLink::ImportRequest &request, const std::optional<library::RecordingMeta> &replaced)
{
    QStringList sources;
    // Both a non-empty token and a service address are needed before the question speaks of a
    // shared take; with only one of them, just the video and the project file are listed.
    const bool hosted = request.shareToken && !request.shareToken->isEmpty() && request.apiBaseURL;
    if (hosted)
        sources << QStringLiteral("the shared take %1… and the files it lists, through the Ombrix service at %2")
                       .arg(request.shareToken->left(8), addressOrigin(*request.apiBaseURL));
    sources << QStringLiteral("the video from %1").arg(addressOrigin(request.videoURL));
    if (request.sidecarURL)
        sources << QStringLiteral("its project file from %1").arg(addressOrigin(*request.sidecarURL));
    QString text = QStringLiteral("Another program asks Ombrix to import a video. It will download:");
    for (const QString &source : sources)
        text += QStringLiteral("\n\u2022 ") + source;
    // A take with a title is named by it in quotes; one whose title is missing or only spaces is
    // named by its creation date and time.
    if (replaced) {
        const QString title = replaced->sourceTitle.value_or(QString()).trimmed();
        text += QStringLiteral("\n\nThis replaces the video of your take %1.")
                    .arg(title.isEmpty()
                            ? QStringLiteral("of %1").arg(QLocale().toString(replaced->createdAt, QLocale::ShortFormat))
                            : QStringLiteral("\u201c%1\u201d").arg(title));
    }
    return text;
}

QString MainWindowImports::appendQuestion(const QString &shareID)
{
    return QStringLiteral("Add a new recording to the share %1…?").arg(shareID.left(8));
}

QString MainWindowImports::progressText(const agent::ShareImportProgress &progress)
{
    // The import phase shows a percentage cut to a whole number, so a fraction of 0.459 reads 45%.
    // The other phase counts bytes.
    if (progress.phase == agent::ShareImportProgress::Phase::importing)
        return QStringLiteral("Adding to the library… %1%").arg(int(progress.fraction * 100));
    // A total of zero or less means the size is not known, and then only the received amount is
    // shown.
    if (progress.totalBytes > 0)
        return QStringLiteral("%1 of %2 received").arg(sizeText(progress.receivedBytes), sizeText(progress.totalBytes));
    return QStringLiteral("%1 received").arg(sizeText(progress.receivedBytes));
}

// Opens the question without blocking and returns the box. `answered` is called exactly once,
// whichever way the box ends: a button, a close, or its destruction together with the parent
// window.
QWidget *MainWindowImports::askWithDialog(
    QWidget *window, const QString &question, const QString &accept, std::function<void(bool)> answered)
{
    auto *box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("import.confirmation"));
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QStringLiteral("Import"));
    // The question carries titles and host names from elsewhere; as plain text, any markup in them
    // is shown literally and not rendered.
    box->setTextFormat(Qt::PlainText);
    box->setText(question);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QPushButton *yes = box->addButton(accept, QMessageBox::AcceptRole);
    yes->setObjectName(QStringLiteral("import.accept"));
    QPushButton *no = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    no->setObjectName(QStringLiteral("import.cancel"));
    // Return and Escape both lead to Cancel, so accepting takes a deliberate choice.
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    // The callback is shared by the three connections below and emptied before it is called. After
    // a click on the accept button, the later finished and destroyed signals also try to give
    // false, find it empty and change nothing.
    auto once = std::make_shared<std::function<void(bool)>>(std::move(answered));
    const auto give = [once](bool value) {
        if (auto call = std::exchange(*once, {}))
            call(value);
    };
    QObject::connect(
        box, &QMessageBox::buttonClicked, box, [give, yes](QAbstractButton *button) { give(button == yes); });
    // Covers a box closed without a button, and frees the box. After a button click the answer has
    // already been given, so only the deletion matters here.
    QObject::connect(box, &QDialog::finished, box, [give, box] {
        give(false);
        box->deleteLater();
    });
    // The window closed under the box: no answer is a refusal.
    QObject::connect(box, &QObject::destroyed, [give] { give(false); });
    // The box belongs to this window, so a hidden or covered window is brought up first; otherwise
    // the question could wait unseen.
    if (window) {
        window->window()->show();
        window->window()->raise();
    }
    box->open();
    return box;
}

// Makes the dialog's callback awaitable: the callback stores the answer and starts a zero timer,
// and the coroutine waits for its timeout. With a null window the box simply has no parent.
QCoro::Task<bool> MainWindowImports::ask(QPointer<QWidget> window, QString question, QString accept)
{
    // The answer arrives through a signal of a helper object, on a later turn.
    auto answer = std::make_shared<std::optional<bool>>();
    auto *relay = new QTimer();
    relay->setSingleShot(true);
    relay->setInterval(0);
    askWithDialog(window.data(), question, accept, [answer, relay](bool value) {
        *answer = value;
        // Starting the timer instead of resuming directly lets the box finish its signal or
        // destruction before the waiting coroutine goes on.
        relay->start();
    });
    // If the callback has already run by now, the answer is there and no wait is needed.
    if (!*answer)
        co_await qCoro(relay, &QTimer::timeout);
    // The callback cannot touch the deleted timer later, because askWithDialog gives one answer
    // only.
    relay->deleteLater();
    co_return answer->value_or(false);
}

// Counts the reasons for showing an import in progress, and the state is importing while the count
// is above zero. With two requests admitted the count is 2; when the first ends it is 1 and the
// display stays on. It never drops below zero.
void MainWindowImports::setImporting(int delta)
{
    m_importing = std::max(0, m_importing + delta);
    if (m_env.state)
        m_env.state->setImporting(m_importing > 0);
}

// The sidebar reports a level, not a step, so only real changes are counted: two reports of true
// in a row add 1, and the next false takes that 1 away.
void MainWindowImports::sidebarImportingChanged(bool importing)
{
    if (importing == m_sidebarImporting)
        return;
    m_sidebarImporting = importing;
    setImporting(importing ? 1 : -1);
}

// Only asks the running job to stop. Its coroutine ends by itself, and runQueue then goes on with
// the next job.
void MainWindowImports::cancelRunningImport()
{
    if (m_stop)
        m_stop->request_stop();
}

void MainWindowImports::postError(const QString &title, const QString &detail)
{
    toasts().post(app::ToastCenter::Level::error, title, detail);
}

// --- record and permission requests ------------------------------------------------

void MainWindowImports::handleRecordRequest()
{
    const std::optional<agent::KovaDeepLink::RecordRequest> request = deepLink().consumeRecordRequest();
    if (!request || !m_env.recording)
        return;
    MainWindowRecording &recording = *m_env.recording;
    // A take in progress keeps its flow; the caller hears that Ombrix is busy.
    if (recording.isRecorderBusy()) {
        qCInfo(lcImports) << "a record request while a take is in progress was refused";
        deepLink().replyError(request->reply, kRecorderBusyMessage, false);
        return;
    }
    // The flow is cleared before the reply target is stored in it; the other way round the
    // caller's reply would be lost.
    recording.clearRecordingFlow();
    if (request->replyShareID || request->reply)
        recording.updateRecordingFlow([&](RecordingFlow &flow) { flow.replyTo(*request); });
    // Set before the start below, so the requested kind is already in place when the new recording
    // begins.
    recording.deepLinkPreferredKind = request->preferredKind;
    recording.startNewRecording(request->origin.isTool() ? MainWindowRecording::SheetOpening::forPerson
                                                         : MainWindowRecording::SheetOpening::forOutsideRequest);
}

// Until this is switched on, a permission request stays pending in the router. Switching it on
// takes a waiting one at once.
void MainWindowImports::setHandlesPermissionRequests(bool handles)
{
    m_handlesPermissionRequests = handles;
    if (handles)
        handlePermissionSetupRequest();
}

void MainWindowImports::handlePermissionSetupRequest()
{
    // Looks at the pending ID without consuming the request, so that one arriving too early is
    // kept for later.
    if (!m_handlesPermissionRequests || !deepLink().pendingPermissionSetupRequestID())
        return;
    const auto request = deepLink().consumePermissionSetupRequest();
    std::optional<settings::PermissionsWalkthroughStep> step;
    if (request && request->step)
        step = settings::PermissionsWalkthroughSteps::fromRawValue(*request->step);
    // A request that names no step opens the walkthrough at the screen permission.
    if (m_env.state)
        m_env.state->presentPermissionsWalkthrough(step.value_or(settings::PermissionsWalkthroughStep::screen));
}

// --- imports and appends -------------------------------------------------------------

bool MainWindowImports::refusesWhileAsking(const agent::RequestOrigin &origin) const
{
    // One flag serves imports and appends alike, so an open question about either refuses further
    // outside requests of both kinds. The tool's requests are never refused here. The callers have
    // consumed the request by then, so a refused one is dropped, not postponed.
    if (origin.isTool() || !m_asking)
        return false;
    qCInfo(lcImports) << "refused an outside import request while another one is asked about";
    return true;
}

void MainWindowImports::handleImportRequest()
{
    std::optional<agent::KovaDeepLink::ImportRequest> request = deepLink().consumeImportRequest();
    if (!request)
        return;
    // Either address is enough for a refusal: a web video with a local project file is turned away
    // just like a local video.
    if (!request->origin.isTool()
        && (request->videoURL.isLocalFile() || (request->sidecarURL && request->sidecarURL->isLocalFile()))) {
        qCWarning(lcImports) << "refused an import of a local file from outside";
        postError(kImportFailedTitle, QStringLiteral("Local files can only be imported with the command-line tool."));
        return;
    }
    if (refusesWhileAsking(request->origin))
        return;
    // The request counts as importing from here on, even while the question is open. Every way out
    // must give this 1 back: a refusal does so below, and a queued job does so at the end of its
    // turn in runQueue.
    setImporting(1);
    // The lambda captures nothing and takes everything as parameters, because a coroutine keeps
    // its parameters in its own frame, while captures would die with this local lambda when the
    // handler returns.
    auto admitting
        = [](QPointer<MainWindowImports> self, agent::KovaDeepLink::ImportRequest asked) -> QCoro::Task<void> {
        if (!asked.origin.isTool()) {
            // The take a share token names is imported over: the question says so.
            std::optional<library::RecordingMeta> replaced;
            if (self->m_env.library)
                replaced = agent::ShareImport::recordingForHostedShareToken(
                    self->m_env.library->recordings(), asked.shareToken);
            // Stays false when the environment has no way to ask, so an outside import without a
            // confirmer is refused.
            bool allowed = false;
            if (self->m_env.confirm) {
                self->m_asking = true;
                auto asking = self->m_env.confirm(importQuestion(asked, replaced), QStringLiteral("Import"));
                allowed = co_await std::move(asking);
            }
            // The person may take any time to answer, and the window can be gone by then; no
            // member may be used before this check.
            if (!self)
                co_return;
            self->m_asking = false;
            if (!allowed) {
                self->setImporting(-1);
                co_return;
            }
        }
        self->enqueue(std::make_shared<Job>(Job { std::move(asked), std::nullopt }));
    };
    startDetached(admitting(this, std::move(*request)), lcImports(), QStringLiteral("import request"));
}

void MainWindowImports::handleAppendShareRequest()
{
    std::optional<agent::KovaDeepLink::AppendShareRequest> request = deepLink().consumeAppendShareRequest();
    if (!request)
        return;
    // Its new recording would start onto the take in progress.
    if (m_env.recording && m_env.recording->isRecorderBusy()) {
        // The tool's request ends here without reaching the queue, so the editing bypass is ended
        // here as well, as runAppend does for those that get there.
        if (request->origin.isTool())
            deepLink().endShareEditingBypass();
        postError(QStringLiteral("Couldn't add to the share"), kRecorderBusyMessage);
        return;
    }
    if (refusesWhileAsking(request->origin))
        return;
    setImporting(1);
    // Works like the admission of an import: parameters instead of captures, refusal without a
    // confirmer, and a check of the object after the question.
    auto admitting
        = [](QPointer<MainWindowImports> self, agent::KovaDeepLink::AppendShareRequest asked) -> QCoro::Task<void> {
        if (!asked.origin.isTool()) {
            bool allowed = false;
            if (self->m_env.confirm) {
                self->m_asking = true;
                auto asking = self->m_env.confirm(appendQuestion(asked.shareID), QStringLiteral("Continue"));
                allowed = co_await std::move(asking);
            }
            if (!self)
                co_return;
            self->m_asking = false;
            if (!allowed) {
                self->setImporting(-1);
                co_return;
            }
        }
        self->enqueue(std::make_shared<Job>(Job { std::nullopt, std::move(asked) }));
    };
    startDetached(admitting(this, std::move(*request)), lcImports(), QStringLiteral("append request"));
}

// At most one runQueue is active. A job added while it runs is picked up by its loop, so a second
// runner is started only when none is left.
void MainWindowImports::enqueue(std::shared_ptr<Job> job)
{
    m_queue.push_back(std::move(job));
    if (!m_running)
        startDetached(runQueue(), lcImports(), QStringLiteral("imports"));
}

// Runs the jobs in order of arrival, each to its end before the next begins, which lets m_stop,
// m_busyName and m_busyToast belong to a single job.
QCoro::Task<void> MainWindowImports::runQueue()
{
    QPointer<MainWindowImports> self(this);
    m_running = true;
    while (self && !m_queue.empty()) {
        const std::shared_ptr<Job> job = m_queue.front();
        m_queue.pop_front();
        // A fresh source per job keeps a cancelled import from stopping the ones behind it.
        m_stop = std::make_shared<std::stop_source>();
        if (job->import) {
            auto running = runImport(*job->import);
            co_await std::move(running);
        } else if (job->append) {
            auto running = runAppend(*job->append);
            co_await std::move(running);
        }
        if (!self)
            co_return;
        // With no source set, a cancel that comes between jobs does nothing.
        m_stop.reset();
        // Removes the toast for the endings that leave it up, such as a cancelled import or a
        // successful one.
        finishBusy();
        setImporting(-1);
    }
    if (self)
        m_running = false;
}

void MainWindowImports::showBusy(const QString &name)
{
    finishBusy();
    QPointer<MainWindowImports> self(this);
    // The name has to be set before busyDetail builds the first text from it.
    m_busyName = name;
    m_busyToast = toasts().post(app::ToastCenter::Level::info, QStringLiteral("Importing"),
        busyDetail(QStringLiteral("connecting…")),
        { { QStringLiteral("Cancel"),
            [self] {
                if (self)
                    self->cancelRunningImport();
            } } },
        true);
}

QString MainWindowImports::busyDetail(const QString &progress) const
{
    // Both values go in through one call, so a file name that itself contains %2 is not mistaken
    // for the progress marker.
    return QStringLiteral("“%1” · %2").arg(m_busyName, progress);
}

void MainWindowImports::finishBusy()
{
    // The ID is forgotten after the dismissal, so a second call does nothing; job endings and
    // runQueue may both call this.
    if (m_busyToast)
        toasts().dismiss(*m_busyToast);
    m_busyToast.reset();
}

QCoro::Task<void> MainWindowImports::runImport(agent::KovaDeepLink::ImportRequest request)
{
    QPointer<MainWindowImports> self(this);
    // Held locally because m_stop goes away with this object, while the transfer still uses the
    // token.
    const std::shared_ptr<std::stop_source> stop = m_stop;
    // The toast shows the title, else the file name of the video's path (/a/talk.mp4 gives
    // talk.mp4), else the host.
    QString name = request.title.value_or(QString()).trimmed();
    if (name.isEmpty())
        name = QFileInfo(request.videoURL.path()).fileName();
    if (name.isEmpty())
        name = request.videoURL.host();
    showBusy(name);
    const auto progress = [self](const agent::ShareImportProgress &step) {
        if (self && self->m_busyToast)
            self->toasts().updateDetail(*self->m_busyToast, self->busyDetail(progressText(step)));
    };
    // This reference keeps the importer alive until the transfer has ended, even if the window
    // closes first.
    const std::shared_ptr<agent::ShareImport> importer = m_import;
    auto importing = importer->importDeepLinkRecording(request, std::nullopt, progress, stop->get_token());
    const std::optional<library::RecordingMeta> take = co_await std::move(importing);
    if (!self)
        co_return;
    // Done before the outcome is looked at, so success, failure and cancellation all end the
    // bypass.
    if (request.origin.isTool() && (request.shareToken || request.apiBaseURL))
        deepLink().endShareEditingBypass();
    // A cancellation is the person's own choice and posts no error. A take that was completed
    // despite the stop is still kept and finished normally.
    if (!take && stop->stop_requested()) {
        qCInfo(lcImports) << "an import was cancelled";
        Q_EMIT importFinished(std::nullopt);
        co_return;
    }
    finishImport(request, take);
}

void MainWindowImports::finishImport(
    const agent::KovaDeepLink::ImportRequest &request, const std::optional<library::RecordingMeta> &take)
{
    if (!take) {
        finishBusy();
        postError(kImportFailedTitle, QStringLiteral("Network or 404 fetching ") + failedAddress(request.videoURL));
        Q_EMIT importFinished(std::nullopt);
        return;
    }
    // Any one of the three opens the take: the request asks for it, it carries a non-empty share
    // token, or it names a service address. Otherwise the take is imported without changing the
    // selection.
    const bool opens = request.opensEditor || (request.shareToken && !request.shareToken->isEmpty())
        || request.apiBaseURL.has_value();
    // The library has listed the take already: nothing is read again.
    if (opens) {
        selectImportedRecording(take->id, take);
        deepLink().setRecentlyImportedRecordingID(take->id);
    }
    Q_EMIT importFinished(take);
}

// Fetches the share's media addresses, puts them into an ordinary import request and runs that
// through the same importer; the resulting take is then marked in the recording flow as the one to
// append to.
QCoro::Task<void> MainWindowImports::runAppend(agent::KovaDeepLink::AppendShareRequest request)
{
    QPointer<MainWindowImports> self(this);
    const std::shared_ptr<std::stop_source> stop = m_stop;
    showBusy(QStringLiteral("share %1…").arg(request.shareID.left(8)));
    api::SupabaseShareConfig config;
    if (m_env.shareConfig) {
        auto reading = m_env.shareConfig();
        config = co_await std::move(reading);
    } else {
        auto reading = api::SupabaseShareConfig::current();
        config = co_await std::move(reading);
    }
    if (!self)
        co_return;
    const std::shared_ptr<agent::ShareImport> importer = m_import;
    auto finding = importer->fetchAppendShareMedia(request.shareID, request.apiBaseURL, config, stop->get_token());
    const std::optional<agent::HostedShareMedia> media = co_await std::move(finding);
    if (!self)
        co_return;
    // Called on both the failed and the completed path, but not when the window is gone, as it
    // needs this object.
    const auto ended = [&] {
        if (request.origin.isTool())
            deepLink().endShareEditingBypass();
    };
    if (!media) {
        ended();
        finishBusy();
        // After a cancel, missing media is expected, so no error is shown.
        if (!stop->stop_requested())
            postError(QStringLiteral("Share not found"),
                QStringLiteral("Couldn't fetch share ") + request.shareID.left(8) + QStringLiteral("…"));
        Q_EMIT importFinished(std::nullopt);
        co_return;
    }
    agent::KovaDeepLink::ImportRequest imported;
    imported.videoURL = media->video;
    imported.opensEditor = true;
    imported.sidecarURL = media->sidecar;
    // The share's ID serves as the token when the media has none, so the import always carries
    // one.
    imported.shareToken = media->token ? media->token : std::optional(request.shareID);
    imported.apiBaseURL = request.apiBaseURL;
    imported.title = media->title;
    imported.permission = media->permission;
    // The addresses came from a server's answer: they are never local files of a caller.
    imported.origin = agent::RequestOrigin::outside();
    const auto progress = [self](const agent::ShareImportProgress &step) {
        if (self && self->m_busyToast)
            self->toasts().updateDetail(*self->m_busyToast, self->busyDetail(progressText(step)));
    };
    auto importing = importer->importDeepLinkRecording(imported, media->assetURLs, progress, stop->get_token());
    const std::optional<library::RecordingMeta> take = co_await std::move(importing);
    if (!self)
        co_return;
    ended();
    finishBusy();
    if (!take) {
        if (!stop->stop_requested())
            postError(QStringLiteral("Couldn't download share"),
                QStringLiteral("Network failure fetching the share's video"));
        Q_EMIT importFinished(std::nullopt);
        co_return;
    }
    // The take is selected and the append requested before the signal goes out, so listeners see
    // both done.
    finishAppend(*take);
    Q_EMIT importFinished(take);
}

// Starts no recording itself; it leaves the take's ID in the recording flow as a pending append.
void MainWindowImports::finishAppend(const library::RecordingMeta &take)
{
    selectImportedRecording(take.id, take);
    deepLink().setRecentlyImportedRecordingID(take.id);
    if (m_env.recording)
        m_env.recording->updateRecordingFlow([&](RecordingFlow &flow) { flow.requestAppend(take.id); });
}

void MainWindowImports::openRecentlyImportedRecording()
{
    // There is no fallback on this path: an ID the library does not list selects nothing.
    if (const std::optional<QUuid> id = deepLink().recentlyImportedRecordingID())
        selectImportedRecording(*id, std::nullopt);
}

void MainWindowImports::selectImportedRecording(const QUuid &id, const std::optional<library::RecordingMeta> &fallback)
{
    // The library's own list (a take made or changed here is in it already), else the fallback.
    std::optional<library::RecordingMeta> take = m_env.library ? m_env.library->recording(id) : std::nullopt;
    if (!take)
        take = fallback;
    if (!take || !m_env.selection)
        return;
    const auto &selected = m_env.selection->selectedRecording();
    // The take may already be selected while its video has just been replaced. Selecting it again
    // need not renew the editor, so the visible editor state is dropped and the reload key renewed
    // first.
    if (selected && selected->id == id && m_env.state) {
        m_env.state->setVisibleEditorState(nullptr);
        m_env.state->renewEditorReloadKey();
    }
    m_env.selection->setSelectedRecording(*take);
    if (m_env.state) {
        // A search left in the window could hide the take from the list, so it is cleared.
        m_env.state->setSearchText(QString());
        m_env.state->setSearchFocused(false);
    }
    if (m_env.activateApplication)
        m_env.activateApplication();
}

} // namespace ombrix::mainwindow
