#pragma once

#include "api/RemoteAPIClient.h"

#include <QString>

#include <memory>

class QNetworkAccessManager;

namespace ombrix::test {

class OmbrixServerProcess;

// A user of a real ombrix-server: signed up through the app's own auth client (the
// service confirms at once by default), and the app's hosted API client signed in
// as them. Lives on the test's thread.
class ServiceAccount {
public:
    ServiceAccount(const OmbrixServerProcess &server, QNetworkAccessManager &network,
        const QString &email = QStringLiteral("someone@example.com"));
    ~ServiceAccount();

    // False when the sign-up did not sign in (the test has been told why).
    bool signedIn() const { return !m_accessToken.isEmpty(); }
    const QString &accessToken() const { return m_accessToken; }
    api::RemoteAPIClient &api() { return *m_api; }

private:
    QString m_accessToken;
    std::unique_ptr<api::RemoteAPIClient> m_api;
};

} // namespace ombrix::test
