/*
 * Builds the account objects on one shared network manager and runs the account flows over them. A
 * hosted API request takes its token through a provider that asks the session store, and changes
 * of the session, team and connections stores come out as one signal. Start-up, sign-in and
 * sign-up first see to the local service, then let the session store settle its status, and load
 * teams and connections only when that status is signedIn. Both ways of ending a session finish in
 * the same clean-up. The flows are coroutines that use members after their waits, so the object
 * has to outlive a running flow.
 */
#include "account/BackendStore.h"

#include "account/AccountLog.h"
#include "account/ConnectionsStore.h"
#include "account/TeamStore.h"
#include "api/Configuration.h"
#include "api/RemoteAPIClient.h"
#include "foundation/Clock.h"
#include "services/AppAnalytics.h"
#include "services/ToastCenter.h"

#include <QNetworkAccessManager>
#include <QPointer>

namespace ombrix::account {

namespace {

// A neutral placeholder; the real page ships in the bundle's "OmbrixAuthEmailConfirmationURL".
constexpr const char *kEmailConfirmationURL = "https://ombrix.invalid/auth/confirmed";

std::optional<QUrl> usableAPIURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    if (!api::isSecureOrLoopbackURL(url))
        return std::nullopt;
    return url;
}

} // namespace

QUrl BackendStore::resolvedAPIBaseURL()
{
    if (const auto url = usableAPIURL(api::apiBaseURLString()))
        return *url;
    qCWarning(lcAuth) << "the hosted API address in use is not an https (or local http) URL; using the bundled one";
    if (const auto url = usableAPIURL(
            api::infoPlistString(QStringLiteral("OmbrixAPIBaseURL"), QString::fromUtf8(api::defaults::kAPIBaseURL))))
        return *url;
    qCWarning(lcAuth) << "no usable hosted API address: hosted calls will fail";
    return {};
}

// Leaves `session`, `clock` and `sessionEnded` unset, so the constructor falls back to its own
// network manager, the system clock and no extra clean-up.
BackendStore::Setup BackendStore::configuredSetup()
{
    Setup setup;
    setup.auth.baseURL = api::authBackendURLString();
    setup.auth.anonKey = api::authBackendAnonKey();
    setup.auth.emailConfirmationRedirectURL = api::infoPlistString(
        QStringLiteral("OmbrixAuthEmailConfirmationURL"), QString::fromUtf8(kEmailConfirmationURL));
    if (!SupabaseAuthClient::isUsableBaseURL(setup.auth.baseURL))
        qCWarning(lcAuth) << "the sign-in service address is not an https (or local http) URL: sign-in is unavailable";
    setup.apiBaseURL = resolvedAPIBaseURL();
    setup.localService = api::LocalServiceSetup::configured();
    return setup;
}

BackendStore::BackendStore(QObject *parent)
    : BackendStore(configuredSetup(), parent)
{
}

// A network manager passed in stays the caller's and has to outlive the stack. One made here is a
// child of this object, so it is deleted in the QObject destructor, after the stores and the API
// client that use it.
BackendStore::BackendStore(Setup setup, QObject *parent)
    : QObject(parent)
    , m_session(setup.session ? setup.session : new QNetworkAccessManager(this))
    , m_sessionEnded(std::move(setup.sessionEnded))
    , m_localService(std::move(setup.localService))
{
    Clock &clock = setup.clock ? *setup.clock : Clock::system();
    m_auth = std::make_unique<AuthStore>(SupabaseAuthClient(std::move(setup.auth), m_session), clock);
    // The provider holds a guarded pointer, so a token request made after the session store is
    // gone gets no token instead of reaching a dead object. The lambda's captures live in the
    // closure, not in the coroutine frame, which is why `auth` is read only before the co_await.
    QPointer<AuthStore> auth(m_auth.get());
    api::TokenProvider provider = [auth](bool afterRejection) -> QCoro::Task<std::optional<QString>> {
        if (!auth)
            co_return std::nullopt;
        QCoro::Task<std::optional<QString>> asking = auth->validAccessToken(afterRejection);
        co_return co_await std::move(asking);
    };
    m_api = std::make_unique<api::RemoteAPIClient>(setup.apiBaseURL, m_session, std::move(provider));
    // Both stores are built on the API client, so it has to exist first; being declared before
    // them, it is also destroyed after them.
    m_team = std::make_unique<TeamStore>(*m_api);
    m_connections = std::make_unique<ConnectionsStore>(*m_api);

    // One flow can raise changed() many times, as status and user notify separately, so a listener
    // has to bear repeated signals.
    connect(m_auth.get(), &AuthStore::statusChanged, this, &BackendStore::changed);
    connect(m_auth.get(), &AuthStore::userChanged, this, &BackendStore::changed);
    connect(m_team.get(), &TeamStore::changed, this, &BackendStore::changed);
    connect(m_connections.get(), &ConnectionsStore::changed, this, &BackendStore::changed);
}

// Defined here because the unique_ptr members need the complete store and client types, which the
// header only forward-declares.
BackendStore::~BackendStore() = default;

QString BackendStore::authFailureKind(const AuthStore::Status &status)
{
    switch (status.kind) {
    case AuthStore::Status::Kind::error:
        return app::AppAnalytics::errorKindFromMessage(status.text);
    case AuthStore::Status::Kind::awaitingEmailConfirmation:
        return QStringLiteral("email_confirmation");
    // signedOut and signingIn end up here too, as neither carries a message to classify.
    default:
        return QStringLiteral("unknown");
    }
}

// An empty result means either that no local service is configured or that it answers; a value is
// the message to show.
QCoro::Task<std::optional<QString>> BackendStore::prepareLocalService()
{
    if (!m_localService)
        co_return std::nullopt;
    QCoro::Task<api::LocalServiceOutcome> ensuring = api::ensureLocalService(*m_session, *m_localService);
    const api::LocalServiceOutcome outcome = co_await std::move(ensuring);
    if (outcome.answers())
        co_return std::nullopt;
    qCWarning(lcAuth).noquote() << QStringLiteral("the service on this machine cannot be had: %1").arg(outcome.message);
    co_return outcome.message;
}

QCoro::Task<void> BackendStore::bootstrap()
{
    QCoro::Task<std::optional<QString>> preparing = prepareLocalService();
    const std::optional<QString> serviceProblem = co_await std::move(preparing);
    QCoro::Task<void> restoring = m_auth->bootstrap();
    co_await std::move(restoring);
    // The problem is reported only now because restoring the session settles the status and would
    // overwrite an error set earlier. For a signed-in user it goes to a toast, since an error
    // status would replace signedIn and end the flow at the check below.
    if (serviceProblem) {
        if (m_auth->status().is(AuthStore::Status::Kind::signedIn))
            app::ToastCenter::shared().post(app::ToastCenter::Level::error,
                QStringLiteral("Ombrix's service is not running"), *serviceProblem, {}, true);
        else
            m_auth->setStatus(AuthStore::Status::error(*serviceProblem));
    }
    if (!m_auth->status().is(AuthStore::Status::Kind::signedIn)) {
        app::AppAnalytics::resetIdentity();
        co_return;
    }
    QCoro::Task<void> teams = m_team->loadTeams();
    co_await std::move(teams);
    QCoro::Task<void> connections = m_connections->load();
    co_await std::move(connections);
    // Taken after the last wait, so the reference is not held across a suspension in which the
    // user could change. The team count below likewise needs the teams loaded first.
    const std::optional<SupabaseAuthUser> &user = m_auth->user();
    app::AppAnalytics::identify(user ? std::optional<QString>(user->id) : std::nullopt,
        user ? user->email : std::nullopt, std::nullopt, m_team->teamCount());
    app::AppAnalytics::capture(app::AppAnalytics::Event::userSignedIn,
        { { QStringLiteral("authenticated"), true }, { QStringLiteral("team_count"), m_team->teamCount() } });
}

QCoro::Task<void> BackendStore::enter(Entry entry, QString email, QString password)
{
    // The service may have stopped since the start, or the program that held its port
    // may have gone: it is looked for (and started) again, with the button busy.
    std::optional<QString> serviceProblem;
    if (m_localService) {
        // Set before the wait, since the session store's own sign-in has not begun while the
        // service is being started.
        m_auth->setStatus(AuthStore::Status::signingIn());
        QCoro::Task<std::optional<QString>> preparing = prepareLocalService();
        serviceProblem = co_await std::move(preparing);
    }
    if (serviceProblem) {
        m_auth->setStatus(AuthStore::Status::error(*serviceProblem));
    } else {
        // The password is moved because just one branch runs and nothing needs it later; the email
        // is copied because the analytics identity below may fall back on it.
        QCoro::Task<void> asking = entry == Entry::signIn ? m_auth->signIn(email, std::move(password))
                                                          : m_auth->signUp(email, std::move(password));
        co_await std::move(asking);
    }
    // A sign-up that still awaits email confirmation also leaves here, captured as authFailed with
    // the kind "email_confirmation".
    if (!m_auth->status().is(AuthStore::Status::Kind::signedIn)) {
        app::AppAnalytics::capture(app::AppAnalytics::Event::authFailed,
            { { QStringLiteral("error_kind"), authFailureKind(m_auth->status()) } });
        co_return;
    }
    QCoro::Task<void> teams = m_team->loadTeams();
    co_await std::move(teams);
    QCoro::Task<void> connections = m_connections->load();
    co_await std::move(connections);
    const std::optional<SupabaseAuthUser> &user = m_auth->user();
    // When the user record has no email, the typed one identifies the person.
    app::AppAnalytics::identify(user ? std::optional<QString>(user->id) : std::nullopt,
        (user && user->email) ? user->email : std::optional<QString>(email), std::nullopt, m_team->teamCount());
    app::AppAnalytics::capture(app::AppAnalytics::Event::userSignedIn,
        { { QStringLiteral("authenticated"), true }, { QStringLiteral("team_count"), m_team->teamCount() } });
}

QCoro::Task<void> BackendStore::signIn(QString email, QString password)
{
    QCoro::Task<void> entering = enter(Entry::signIn, std::move(email), std::move(password));
    co_await std::move(entering);
}

QCoro::Task<void> BackendStore::signUp(QString email, QString password)
{
    QCoro::Task<void> entering = enter(Entry::signUp, std::move(email), std::move(password));
    co_await std::move(entering);
}

void BackendStore::afterSessionEnded()
{
    // Calling an empty std::function throws, hence the check.
    if (m_sessionEnded)
        m_sessionEnded();
    m_team->reset();
    m_connections->reset();
}

QCoro::Task<void> BackendStore::signOut()
{
    QCoro::Task<void> leaving = m_auth->signOut();
    co_await std::move(leaving);
    // The event is captured before the identity is reset, so it still belongs to the person who
    // signed out.
    app::AppAnalytics::capture(app::AppAnalytics::Event::userSignedOut);
    app::AppAnalytics::resetIdentity();
    afterSessionEnded();
}

QCoro::Task<void> BackendStore::resetSessionLocally()
{
    QCoro::Task<void> clearing = m_auth->clearSession();
    co_await std::move(clearing);
    // clearSession() does not touch the status, so it is set here, once the tokens and cached user
    // are gone.
    m_auth->setStatus(AuthStore::Status::signedOut());
    AuthStore::recordImplicitSignOut(QStringLiteral("user_initiated_reset_session_locally"));
    app::AppAnalytics::capture(app::AppAnalytics::Event::userSignedOut,
        { { QStringLiteral("kind"), QStringLiteral("user_recovery_button") } });
    afterSessionEnded();
}

} // namespace ombrix::account
