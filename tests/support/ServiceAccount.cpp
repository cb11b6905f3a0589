/*
 * Signs a user up at a running server and builds an API client that presents the access token it
 * got. The constructor blocks until the sign-up is answered, so the server must be serving
 * already.
 */
#include "ServiceAccount.h"

#include "account/SupabaseAuthClient.h"
#include "foundation/Async.h"
#include "OmbrixServerProcess.h"
#include "server/config/ServerConfig.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace ombrix::test {

namespace {

// Takes the token by value, so the coroutine frame owns its copy however late it is resumed.
QCoro::Task<std::optional<QString>> tokenOf(QString token)
{
    co_return token;
}

} // namespace

ServiceAccount::ServiceAccount(const OmbrixServerProcess &server, QNetworkAccessManager &network, const QString &email)
{
    const QString base = server.baseUrl().toString();
    const account::SupabaseAuthClient auth(
        { base, QString::fromLatin1(server::config::kDefaultAnonKey), base + QStringLiteral("/auth/confirmed") },
        &network);
    const account::SupabaseSignUpResult result = ombrix::waitFor(auth.signUp(email, QStringLiteral("horse-battery-1")));
    if (const auto *session = std::get_if<account::SupabaseAuthSession>(&result))
        m_accessToken = session->accessToken;
    else
        ADD_FAILURE() << "the sign-up of " << email.toStdString() << " did not sign in";
    // Not a coroutine lambda: its captures would not outlive the call that starts it.
    const QString token = m_accessToken;
    // Built even after a failed sign-up, with an empty token, so that api() has an object to
    // return. The provider ignores its flag and gives the same token each time.
    m_api
        = std::make_unique<api::RemoteAPIClient>(server.baseUrl(), &network, [token](bool) { return tokenOf(token); });
}

ServiceAccount::~ServiceAccount() = default;

} // namespace ombrix::test
