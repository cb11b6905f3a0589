#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <stop_token>

class QNetworkAccessManager;

namespace ombrix::settings {

// The outcome of a connection test: the one line the sharing settings show, and
// whether it reports a failure (drawn in the danger colour) or a success.
struct ShareBackendVerdict {
    QString message;
    bool isError = false;

    static ShareBackendVerdict ok(QString message) { return { std::move(message), false }; }
    static ShareBackendVerdict failed(QString message) { return { std::move(message), true }; }
    bool operator==(const ShareBackendVerdict &) const = default;
};

// Checks with one or two read-only requests that the share backend in force answers,
// as the next share would find it: the stored mode ("hosted" when absent or unknown),
// the stored addresses and the secrets saved in the keyring (text typed and not saved
// plays no part). Nothing is created or changed on any backend.
//
// - hosted: GET <API base>/health, no credentials; 2xx is reachable, and the verdict
//   says whether a user is signed in when the reply arrives.
// - customSupabase: GET <base>/rest/v1/<table>?select=id&limit=1 with the anonymous key
//   ("apikey" and a bearer "Authorization"); only the status is read, the body is
//   never waited for. Without a saved key or a URL nothing is sent.
// - byoHTTP: the backend's health check, then its capabilities (uploads and shares
//   must both be offered), through the bring-your-own share client.
//
// Requests carrying a key go only over https or to a loopback host (else nothing is
// sent) and follow no redirect to another origin; TLS is always verified. Every
// request ends after `timeout` without progress. Every failure ends as a verdict;
// nothing throws. A stop ends the test with "Failed · " and the cancel's sentence.
// The mode is read once, when the test starts. GUI thread.
class ShareBackendProbe {
public:
    struct Environment {
        QNetworkAccessManager *network = nullptr; // required
        // Whether a user is signed in, asked when the hosted reply arrives.
        std::function<bool()> isSignedIn;
        std::chrono::milliseconds timeout { std::chrono::seconds(60) };
    };

    explicit ShareBackendProbe(Environment environment);

    QCoro::Task<ShareBackendVerdict> run(std::stop_token stop = {}) const;

    // The fixed verdicts.
    static inline const QString kTesting = QStringLiteral("Testing…");
    static inline const QString kHostedInvalidURL = QStringLiteral("Failed · invalid Ombrix API URL.");
    static inline const QString kHostedSignedIn = QStringLiteral("OK · Ombrix Hosted sharing enabled.");
    static inline const QString kHostedSignedOut
        = QStringLiteral("OK · Ombrix API reachable; sign in required to share.");
    static inline const QString kHostedFailed = QStringLiteral("Failed · Ombrix API health check failed.");
    static inline const QString kSupabaseMissing = QStringLiteral("Missing URL or anon key.");
    static inline const QString kSupabaseOK = QStringLiteral("OK · backend reachable.");
    static inline const QString kSupabaseUnknown = QStringLiteral("Failed · unknown response");
    static inline const QString kBYOMissing = QStringLiteral("Missing BYO backend URL.");
    static inline const QString kBYONoCapabilities = QStringLiteral("Failed · missing uploads/shares capabilities.");
    static inline const QString kBYOOK = QStringLiteral("OK · BYO backend reachable.");

    // "Failed · " + the sentence of whatever was thrown.
    static ShareBackendVerdict failure(std::exception_ptr error);

private:
    QCoro::Task<ShareBackendVerdict> testHosted(std::stop_token stop) const;
    QCoro::Task<ShareBackendVerdict> testSupabase(std::stop_token stop) const;
    QCoro::Task<ShareBackendVerdict> testBYO(std::stop_token stop) const;

    Environment m_env;
};

} // namespace ombrix::settings
