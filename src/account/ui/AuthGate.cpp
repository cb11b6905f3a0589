/*
 * Switches a stack of three pages according to the session status and the deep link's bypass
 * flags. Changes of either signal update(), which asks decide() for the page and shows it if it
 * differs from the present one. decide() is static and reads only its arguments, so the choice of
 * page does not depend on what was shown before.
 */
#include "account/ui/AuthGate.h"

#include "account/BackendStore.h"
#include "account/ui/SignInView.h"
#include "agent/KovaDeepLink.h"
#include "services/ui/BusySpinner.h"

#include <QPainter>
#include <QVBoxLayout>

namespace ombrix::account::ui {

namespace {

// A spinner on the screen's dark background.
class LoadingView final : public QWidget {
public:
    explicit LoadingView(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("authGate.loading"));
        // Qt does not clear the background of an opaque widget, so paintEvent() has to fill the
        // whole rectangle.
        setAttribute(Qt::WA_OpaquePaintEvent);
        auto *layout = new QVBoxLayout(this);
        auto *spinner = new app::BusySpinner(20, this);
        spinner->setColor(QColor::fromRgbF(1, 1, 1, 0.5f));
        layout->addWidget(spinner, 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgbF(0.06f, 0.06f, 0.07f));
    }
};

} // namespace

AuthGate::AuthGate(BackendStore &backend, QWidget *content, QWidget *parent)
    : AuthGate(backend, agent::KovaDeepLink::shared(), content, parent)
{
}

AuthGate::AuthGate(BackendStore &backend, agent::KovaDeepLink &deepLink, QWidget *content, QWidget *parent)
    : QStackedWidget(parent)
    , m_backend(backend)
    , m_deepLink(deepLink)
    , m_content(content)
{
    setObjectName(QStringLiteral("authGate"));
    m_loading = new LoadingView(this);
    m_signIn = new SignInView(backend, deepLink, this);
    // The order of these three calls must match the Page enum, because update() uses the enum
    // value as the stack index.
    addWidget(m_loading);
    addWidget(m_signIn);
    addWidget(m_content);
    setCurrentWidget(m_loading);

    connect(&m_backend.auth(), &AuthStore::statusChanged, this, &AuthGate::update);
    for (auto signal : { &agent::KovaDeepLink::agentRecordingBypassesAuthChanged,
             &agent::KovaDeepLink::shareEditingBypassesAuthChanged,
             &agent::KovaDeepLink::permissionSetupBypassesAuthChanged })
        connect(&m_deepLink, signal, this, &AuthGate::update);
    update();
}

AuthGate::Page AuthGate::decide(const AuthStore &auth, const agent::KovaDeepLink &deepLink)
{
    // The flags are tested before the status, so a single one shows the content even while the
    // status is unknown.
    if (deepLink.agentRecordingBypassesAuth() || deepLink.shareEditingBypassesAuth()
        || deepLink.permissionSetupBypassesAuth())
        return Page::content;
    switch (auth.status().kind) {
    case AuthStore::Status::Kind::signedIn:
        return Page::content;
    case AuthStore::Status::Kind::unknown:
        return Page::loading;
    default:
        return Page::signIn;
    }
    return Page::signIn;
}

void AuthGate::update()
{
    const Page next = decide(m_backend.auth(), m_deepLink);
    if (next == m_page && currentIndex() == int(next))
        return;
    const Page previous = m_page;
    m_page = next;
    // Only leaving the sign-in page clears the typed values; a status change that stays on it
    // returns above and keeps them.
    if (previous == Page::signIn && next != Page::signIn)
        m_signIn->resetTypedValues();
    setCurrentIndex(int(next));
}

} // namespace ombrix::account::ui
