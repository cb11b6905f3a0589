/*
 * Turns the state changes of the library's exporter into toasts and starts the detached tasks that
 * follow from them. The constructor subscribes to the exporter, handleExportStateChange picks the
 * toast by state, and a shared state either starts a post to X or offers one button. The pending
 * flag ties a request to a later share: it is set from outside, spent by the share that uses it
 * and dropped by a failure. Toast buttons may be pressed much later, so their callbacks reach this
 * object through a guarded pointer.
 */
#include "mainwindow/SidebarShareActions.h"

#include "account/BackendStore.h"
#include "account/ConnectionsStore.h"
#include "api/RemoteAPIClient.h"
#include "foundation/Detached.h"
#include "library/ui/OpenLinks.h"
#include "services/ToastCenter.h"
#include "share/ui/XPost.h"

#include <QLoggingCategory>

namespace ombrix::mainwindow {

namespace {
Q_LOGGING_CATEGORY(lcSidebarShare, "Ombrix.SidebarShare")

using Level = app::ToastCenter::Level;
using Case = exporting::ExportController::State::Case;
} // namespace

SidebarShareActions::SidebarShareActions(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    // Without an exporter nothing is connected, and the later reads of its hosted share fall back
    // to no token.
    if (exporting::ExportController *exporter = m_environment.exporter) {
        connect(exporter, &exporting::ExportController::stateChanged, this,
            [this, exporter] { handleExportStateChange(exporter->state()); });
    }
}

QString SidebarShareActions::exportingDetail()
{
    return QStringLiteral("Rendering the edited timeline before handing the video to your mail program.");
}

// The library's exporter renders for "Send via Email" only: the file goes to the mail
// composer as an attachment, or, when none answers, is shown in its folder. Nothing
// is put on the clipboard.
QString SidebarShareActions::doneDetail()
{
    return QStringLiteral("Attached to a new email; without a mail program, shown in its folder.");
}

QString SidebarShareActions::uploadingDetail()
{
    return QStringLiteral("Pushing the video natively — this can take a moment for longer recordings.");
}

app::ToastCenter &SidebarShareActions::toasts() const
{
    return m_environment.toasts ? *m_environment.toasts : app::ToastCenter::shared();
}

void SidebarShareActions::openLater(const QUrl &url)
{
    // The pointer is copied out first, so the callback given to the task holds the opener itself
    // and does not need this object when the link is opened.
    platform::DesktopOpener *opener = m_environment.opener;
    library::ui::startOpenURLTask(
        url, [opener](const QUrl &link) { return library::ui::openURLOnMainActor(link, opener); });
}

void SidebarShareActions::resetSession()
{
    if (m_environment.backend)
        startDetached(m_environment.backend->resetSessionLocally(), lcSidebarShare(), QStringLiteral("session reset"));
}

void SidebarShareActions::handleExportStateChange(const exporting::ExportController::State &state)
{
    // A toast can outlive this object, so its buttons check the guarded pointer before they call
    // back.
    QPointer<SidebarShareActions> self(this);
    const auto signIn = app::ToastCenter::ToastAction { QStringLiteral("Sign in"), [self] {
                                                           if (self)
                                                               self->resetSession();
                                                       } };
    switch (state.kind) {
    case Case::idle:
        return;
    case Case::exporting:
        toasts().post(Level::info, state.text, exportingDetail());
        return;
    case Case::failed: {
        // A failed export ends the request to post it. Left set, the flag would send the next,
        // unrelated share to X.
        m_pendingPostToX = false;
        QList<app::ToastCenter::ToastAction> actions;
        if (app::ToastCenter::shouldOfferSignIn(state.text))
            actions.append(signIn);
        toasts().post(Level::error, QStringLiteral("Export failed"), state.text, actions);
        return;
    }
    case Case::done:
        toasts().post(Level::success, QStringLiteral("Edited video ready"), doneDetail());
        return;
    case Case::shared:
        break;
    }
    const std::optional<QString> token
        = m_environment.exporter ? m_environment.exporter->lastHostedShare.token : std::nullopt;
    // The flag is lowered before the upload starts, so one request posts one share. The early
    // return keeps the copied-link toast away from a share that goes to X.
    if (m_pendingPostToX && token && !token->isEmpty()) {
        m_pendingPostToX = false;
        startDetached(pushShareToX(*token), lcSidebarShare(), QStringLiteral("post to X"));
        return;
    }
    // A missing backend counts as no linked account, which leads to the button that opens the
    // link.
    const bool linked = m_environment.backend && m_environment.backend->connections().isTwitterConnected();
    app::ToastCenter::ToastAction action;
    if (linked) {
        action = { QStringLiteral("Tweet"), [self] {
                      if (self)
                          self->pushSidebarExportToX();
                  } };
    } else {
        // The address is captured by value, since the state passed in need not exist any more when
        // the button is pressed.
        action = { QStringLiteral("Open"), [self, url = state.url] {
                      if (self)
                          self->openLater(url);
                  } };
    }
    toasts().post(Level::success, QStringLiteral("Share link copied"), state.url.toString(), { action });
}

void SidebarShareActions::pushSidebarExportToX()
{
    const std::optional<QString> token
        = m_environment.exporter ? m_environment.exporter->lastHostedShare.token : std::nullopt;
    // The token is read at the time of the press, so the post takes the exporter's latest hosted
    // share, not necessarily the one the toast announced.
    if (!token || token->isEmpty())
        return;
    startDetached(pushShareToX(*token), lcSidebarShare(), QStringLiteral("post to X"));
}

QCoro::Task<void> SidebarShareActions::pushShareToX(QString shareToken)
{
    auto posting = share::ui::postToX(
        { m_environment.backend, &toasts(), m_environment.opener, this }, { shareToken, QString(), uploadingDetail() });
    co_await std::move(posting);
}

} // namespace ombrix::mainwindow
