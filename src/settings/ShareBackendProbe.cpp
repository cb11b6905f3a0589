/*
 * Tests the stored share backend and reduces the result to one verdict line. run() reads the mode
 * and passes the stop token to one of three tests. Each test checks its configuration first and
 * returns a fixed verdict when something needed is absent. It then awaits its requests inside a
 * try block, where failure() turns an exception into a verdict, and finally judges the reply. The
 * tests are const and share just the environment, so a run leaves nothing behind in the probe.
 */
#include "settings/ShareBackendProbe.h"

#include "api/Configuration.h"
#include "api/HttpTransfer.h"
#include "api/ShareBackendConfig.h"
#include "foundation/Error.h"
#include "foundation/UserDefaults.h"
#include "share/clients/BYOBackendShareClient.h"
#include "share/clients/ShareClientSupport.h"

namespace ombrix::settings {

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

ShareBackendProbe::ShareBackendProbe(Environment environment)
    : m_env(std::move(environment))
{
    // The pointer is checked in debug builds only; the tests later use it without another check.
    Q_ASSERT(m_env.network);
}

// Rethrowing recovers the type held by the pointer, which must not be null. An Error supplies its
// user-facing sentence, another standard exception its what() text, and anything else the fixed
// sentence.
ShareBackendVerdict ShareBackendProbe::failure(std::exception_ptr error)
{
    QString sentence;
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        sentence = e.userMessage();
    } catch (const std::exception &e) {
        sentence = QString::fromUtf8(e.what());
    } catch (...) {
        sentence = s("The request failed.");
    }
    return ShareBackendVerdict::failed(s("Failed · ") + sentence);
}

QCoro::Task<ShareBackendVerdict> ShareBackendProbe::run(std::stop_token stop) const
{
    // The mode in force when the test starts; a change while it runs belongs to the
    // next test.
    const std::optional<api::ShareBackendMode> mode = api::shareBackendModeFromName(
        UserDefaults::standard().string(api::ShareSettingsKeys::kBackendMode).value_or(QString()));
    switch (mode.value_or(api::ShareBackendMode::hosted)) {
    case api::ShareBackendMode::customSupabase: {
        QCoro::Task<ShareBackendVerdict> testing = testSupabase(std::move(stop));
        co_return co_await std::move(testing);
    }
    case api::ShareBackendMode::byoHTTP: {
        QCoro::Task<ShareBackendVerdict> testing = testBYO(std::move(stop));
        co_return co_await std::move(testing);
    }
    // Hosted leaves the switch for the code after it, which also gives the coroutine a result on
    // every path.
    case api::ShareBackendMode::hosted:
        break;
    }
    QCoro::Task<ShareBackendVerdict> testing = testHosted(std::move(stop));
    co_return co_await std::move(testing);
}

QCoro::Task<ShareBackendVerdict> ShareBackendProbe::testHosted(std::stop_token stop) const
{
    const std::optional<QUrl> url = api::validURL(api::withoutSlashes(api::apiBaseURLString()) + s("/health"));
    if (!url)
        co_return ShareBackendVerdict::failed(kHostedInvalidURL);
    api::HttpRequest request;
    request.url = *url;
    request.transferTimeout = m_env.timeout;
    request.headersOnly = true;
    api::HttpResponse response;
    try {
        QCoro::Task<api::HttpResponse> sending = api::sendHttp(*m_env.network, std::move(request), stop);
        response = co_await std::move(sending);
    } catch (...) {
        co_return failure(std::current_exception());
    }
    // A status such as 404 or 503 gives the same fixed sentence here, while the Supabase test
    // shows the number.
    if (!response.isSuccess())
        co_return ShareBackendVerdict::failed(kHostedFailed);
    // The callback is optional, and calling an empty std::function would throw outside the try
    // block. Without one the user counts as signed out, which is still a successful verdict.
    const bool signedIn = m_env.isSignedIn && m_env.isSignedIn();
    co_return ShareBackendVerdict::ok(signedIn ? kHostedSignedIn : kHostedSignedOut);
}

QCoro::Task<ShareBackendVerdict> ShareBackendProbe::testSupabase(std::stop_token stop) const
{
    QCoro::Task<api::SupabaseShareConfig> reading = api::SupabaseShareConfig::current();
    const api::SupabaseShareConfig config = co_await std::move(reading);
    if (config.anonKey.isEmpty())
        co_return ShareBackendVerdict::failed(kSupabaseMissing);
    const QString base = config.trimmedBaseURL();
    // An empty base is caught before joining, since the result would otherwise be a bare path.
    // With the table "kova_exports" the path and query are
    // "/rest/v1/kova_exports?select=id&limit=1", which asks for one id at most.
    const std::optional<QUrl> url = base.isEmpty()
        ? std::nullopt
        : api::validURL(base + s("/rest/v1/") + config.metadataTable + s("?select=id&limit=1"));
    if (!url)
        co_return ShareBackendVerdict::failed(kSupabaseMissing);

    api::HttpRequest request;
    request.url = *url;
    request.transferTimeout = m_env.timeout;
    request.credentialed = true;
    request.redirects = api::HttpRedirects::SameOrigin;
    request.headersOnly = true;
    request.setHeader("apikey", config.anonKey.toUtf8());
    request.setHeader("Authorization", "Bearer " + config.anonKey.toUtf8());
    api::HttpResponse response;
    try {
        // This check has to come before the request is moved into sendHttp, and inside the try
        // block so that a refusal becomes a verdict.
        share::requireSecureForSecret(request.url);
        QCoro::Task<api::HttpResponse> sending = api::sendHttp(*m_env.network, std::move(request), stop);
        response = co_await std::move(sending);
    } catch (...) {
        co_return failure(std::current_exception());
    }
    // Tested before success so that a reply without HTTP is not reported with a meaningless status
    // number. A 401 goes on to the next check and reads "Failed · HTTP 401".
    if (!response.isHttp())
        co_return ShareBackendVerdict::failed(kSupabaseUnknown);
    if (!response.isSuccess())
        co_return ShareBackendVerdict::failed(s("Failed · HTTP %1").arg(response.status));
    co_return ShareBackendVerdict::ok(kSupabaseOK);
}

QCoro::Task<ShareBackendVerdict> ShareBackendProbe::testBYO(std::stop_token stop) const
{
    QCoro::Task<api::BYOBackendConfig> reading = api::BYOBackendConfig::current();
    api::BYOBackendConfig config = co_await std::move(reading);
    // A URL with nothing left after withoutSlashes counts as missing. This must be checked before
    // the configuration is moved into the client.
    if (api::withoutSlashes(config.baseURL).isEmpty())
        co_return ShareBackendVerdict::failed(kBYOMissing);

    share::ShareClientOptions options;
    options.network = m_env.network;
    options.checkTimeout = m_env.timeout;
    share::BYOBackendShareClient client(std::move(config), options);
    share::BYOBackendCapabilities capabilities;
    // Capabilities are requested only after the health check completes without throwing. Both
    // calls share one handler, so the verdict carries the sentence of whichever failed first.
    try {
        QCoro::Task<void> health = client.checkHealth(stop);
        co_await std::move(health);
        QCoro::Task<share::BYOBackendCapabilities> fetching = client.fetchCapabilities(stop);
        capabilities = co_await std::move(fetching);
    } catch (...) {
        co_return failure(std::current_exception());
    }
    if (!capabilities.supportsUploads || !capabilities.supportsShares)
        co_return ShareBackendVerdict::failed(kBYONoCapabilities);
    // A backend that states no limit is still a success, with the size left out of the line.
    if (!capabilities.maxUploadBytes)
        co_return ShareBackendVerdict::ok(kBYOOK);
    // Whole megabytes, truncated toward zero.
    const std::int64_t megabytes = *capabilities.maxUploadBytes / 1048576;
    // A limit of 52,428,800 bytes shows as 50 MB, and one of 1,000,000 bytes as 0 MB.
    co_return ShareBackendVerdict::ok(s("OK · BYO backend reachable · %1 MB max.").arg(megabytes));
}

} // namespace ombrix::settings
