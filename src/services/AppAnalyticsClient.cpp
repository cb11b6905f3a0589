/*
 * Sends product events and sign-in changes as JSON to an HTTP capture endpoint, and keeps the
 * stored identity they are attributed to. captureDetached and identify check the setting and the
 * token, then queue a coroutine on the application's thread; that coroutine builds each body,
 * makeRequest wraps it and the transport posts it. An ordinary failure ends as a Delivery value,
 * which the queued paths drop. The user id, e-mail and installation id live in user defaults, so
 * writes to them go through one process-wide mutex, whichever client copy makes them.
 */
#include "services/AppAnalyticsClient.h"

#include "api/Configuration.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "platform/BundleInfo.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

#include <functional>

namespace ombrix::app {

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

QString plistText(const char *key, const QString &fallback)
{
    const auto value = platform::BundleInfo::main().value(s(key));
    // The type is tested before converting, so a number in the plist gives the fallback rather
    // than its digits. An empty string is still a string and is returned as it is.
    if (value && value->typeId() == QMetaType::QString)
        return value->toString();
    return fallback;
}

// Work of the client runs on the main thread, where the network transport lives.
// Always queued, so that the caller returns at once even on the main thread. With
// no application object there is no event loop, and nothing is sent.
void runOnMainThread(std::function<void()> work)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    // The application object is the context: the work runs in its thread, and Qt drops the queued
    // call if the object is destroyed first.
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

// The coroutines own their copy of the client; the returned task is dropped, and
// the frame goes away when the last request ends.
QCoro::Task<void> runCapture(AppAnalyticsClient client, QString event, AppAnalytics::Properties properties)
{
    try {
        co_await client.capture(std::move(event), std::move(properties));
    } catch (...) {
        // A capture never fails towards anyone.
    }
}

// The parameters are taken by value because the coroutine suspends at each request, long after the
// queued lambda that started it has returned.
QCoro::Task<void> runIdentify(AppAnalyticsClient client, QString userID, std::optional<QString> email,
    std::optional<QString> name, qint64 teamCount, QString installID)
{
    try {
        co_await client.deliverIdentify(
            std::move(userID), std::move(email), std::move(name), teamCount, std::move(installID));
    } catch (...) {
    }
}

// Recursive: user-defaults writes announce themselves synchronously, and a listener
// may call back into analytics.
QRecursiveMutex &identityMutex()
{
    // One mutex for the whole process rather than one per client: clients are copied freely, yet
    // their copies write the same stored identity. A function-local static is initialised once
    // even when several threads arrive together.
    static QRecursiveMutex mutex;
    return mutex;
}

// The mutex guards both clients. While an override is set it wins, and the live client stays in
// place underneath, so ending the override does not build a second one.
struct SharedClient {
    QMutex mutex;
    std::optional<AppAnalyticsClient> live;
    std::optional<AppAnalyticsClient> override;
};

SharedClient &sharedClient()
{
    static SharedClient value;
    return value;
}

// Only makes the text; installID and resetIdentity store it, both while holding the identity
// mutex.
QString newInstallID()
{
    return QStringLiteral("install:") + json::uuidString(QUuid::createUuid());
}

} // namespace

AppAnalyticsClient::AppInfo AppAnalyticsClient::AppInfo::current()
{
    AppInfo info;
    info.version = plistText("CFBundleShortVersionString", QStringLiteral("unknown"));
    info.build = plistText("CFBundleVersion", QStringLiteral("unknown"));
    info.bundleIdentifier = plistText("CFBundleIdentifier", s(kBuiltInBundleIdentifier));
    // plistText falls back only when the entry is missing or not a string, so an empty identifier
    // has to be caught here.
    if (info.bundleIdentifier.isEmpty())
        info.bundleIdentifier = s(kBuiltInBundleIdentifier);
    info.osVersion = QSysInfo::prettyProductName();
    return info;
}

AppAnalyticsClient::AppAnalyticsClient(
    Configuration configuration, std::shared_ptr<AppAnalyticsTransport> transport, Clock &clock, UserDefaults *defaults)
    : m_configuration(std::move(configuration))
    , m_transport(std::move(transport))
    , m_clock(&clock)
    , m_defaults(defaults)
{
    // Read from the member, since the parameter has been moved from by now. environment(), used
    // below, also relies on m_configuration being set already. The context is built once because
    // nothing in it changes during the client's life.
    const AppInfo &app = m_configuration.appInfo;
    m_context = QJsonObject {
        { QStringLiteral("analytics_source"), s(kAnalyticsSource) },
        { QStringLiteral("analytics_schema"), kAnalyticsSchema },
        { QStringLiteral("platform"), s(kPlatform) },
        { QStringLiteral("environment"), environment() },
        { QStringLiteral("build_channel"), m_configuration.buildChannel },
        { QStringLiteral("os_version"), app.osVersion },
        { QStringLiteral("app_version"), app.version },
        { QStringLiteral("app_build"), app.build },
        { QStringLiteral("app_bundle_id"), app.bundleIdentifier },
    };
}

QUrl AppAnalyticsClient::hostFromText(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The scheme test also catches a host written without one: "localhost:8000" parses with
    // "localhost" as its scheme and so gives the built-in host. The host test turns away text that
    // has a scheme but names no server.
    if (url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty())
        return url;
    return QUrl(s(kBuiltInHost));
}

AppAnalyticsClient AppAnalyticsClient::live()
{
    Configuration configuration;
    configuration.projectToken = api::analyticsProjectToken();
    configuration.host = hostFromText(api::infoPlistString(QStringLiteral("PostHogHost"), s(kBuiltInHost)));
    configuration.buildChannel = api::buildChannel();
    configuration.appInfo = AppInfo::current();

    // The process-wide transport lives until the process ends: it is never deleted,
    // so no network object outlives the application object in a static destructor.
    auto *transport = new NetworkAnalyticsTransport(Clock::system());
    // Whichever thread asks first creates the transport, but its network objects must belong to
    // the thread that runs the requests. moveToThread works here because the object has no parent
    // and is still owned by the calling thread. Without an application object it stays where it
    // was made.
    if (QCoreApplication *application = QCoreApplication::instance();
        application && transport->thread() != application->thread())
        transport->moveToThread(application->thread());
    return AppAnalyticsClient(
        std::move(configuration), std::shared_ptr<AppAnalyticsTransport>(transport, [](AppAnalyticsTransport *) {}));
}

AppAnalyticsClient AppAnalyticsClient::shared()
{
    SharedClient &shared = sharedClient();
    // Held while live() builds the client, so two threads arriving first cannot create two
    // transports. The mutex is not recursive: nothing that live() calls may call shared(). The
    // result is a copy, usable after the lock is released.
    QMutexLocker lock(&shared.mutex);
    if (shared.override)
        return *shared.override;
    if (!shared.live)
        shared.live.emplace(live());
    return *shared.live;
}

AppAnalyticsClient::ScopedSharedOverride::ScopedSharedOverride(AppAnalyticsClient client)
{
    SharedClient &shared = sharedClient();
    QMutexLocker lock(&shared.mutex);
    // The earlier override is kept so that scopes can nest: with A and then B set, ending B brings
    // A back, and ending A returns to the live client. The scopes must therefore end in reverse
    // order of their creation.
    if (shared.override)
        m_previous = std::make_unique<AppAnalyticsClient>(*shared.override);
    shared.override.emplace(std::move(client));
}

AppAnalyticsClient::ScopedSharedOverride::~ScopedSharedOverride()
{
    SharedClient &shared = sharedClient();
    QMutexLocker lock(&shared.mutex);
    if (m_previous)
        shared.override.emplace(*m_previous);
    else
        shared.override.reset();
}

UserDefaults &AppAnalyticsClient::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

QString AppAnalyticsClient::environment() const
{
    return m_configuration.buildChannel == QLatin1String("production") ? QStringLiteral("production")
                                                                       : QStringLiteral("staging");
}

bool AppAnalyticsClient::isEnabled() const
{
    const UserDefaults &store = defaults();
    const QString key = s(kEnabledKey);
    // Presence is tested separately, because optionalBool alone would not tell a setting that was
    // never made, which means on, from an unusable value, which means off.
    if (!store.contains(key))
        return true;
    // A value that is not a boolean counts as off.
    return store.optionalBool(key).value_or(false);
}

// The quick test before queuing work. send and capture repeat its two halves separately so that
// they can report which one stopped them.
bool AppAnalyticsClient::canSend() const
{
    return isEnabled() && !m_configuration.projectToken.trimmed().isEmpty();
}

QString AppAnalyticsClient::installID() const
{
    // The lock covers both the look-up and the store; otherwise two threads on a first run could
    // each create an id, and one would report under an id that is then overwritten.
    QMutexLocker lock(&identityMutex());
    UserDefaults &store = defaults();
    const QString key = s(kInstallIDKey);
    if (const auto stored = store.string(key); stored && !stored->isEmpty())
        return *stored;
    const QString id = newInstallID();
    store.setString(key, id);
    return id;
}

// Has a side effect: with nobody signed in, installID may create an id and write it to user
// defaults.
QString AppAnalyticsClient::currentDistinctID() const
{
    if (const auto user = defaults().string(s(kAuthenticatedUserIDKey)); user && !user->isEmpty())
        return *user;
    return installID();
}

QJsonObject AppAnalyticsClient::eventProperties(const AppAnalytics::Properties &properties) const
{
    // A copy, so the inserts below leave the shared context untouched for the next event.
    QJsonObject object = m_context;
    const UserDefaults &store = defaults();
    const auto user = store.string(s(kAuthenticatedUserIDKey));
    const bool signedIn = user && !user->isEmpty();
    object.insert(QStringLiteral("$process_person_profile"), signedIn);
    object.insert(QStringLiteral("authenticated"), signedIn);
    if (signedIn) {
        object.insert(QStringLiteral("authenticated_user_id"), *user);
        if (const auto email = store.string(s(kAuthenticatedEmailKey)); email && !email->isEmpty())
            object.insert(QStringLiteral("email"), *email);
    }
    const QSet<QString> &vocabulary = AppAnalytics::propertyVocabulary();
    // Properties whose key is outside the vocabulary are dropped without notice, so a new property
    // must be added there before it can be sent. They are inserted last, and a key equal to one
    // already in the object would replace that entry.
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        if (!vocabulary.contains(it.key()))
            continue;
        const AppAnalytics::Value &value = it.value();
        QJsonValue converted;
        switch (value.kind()) {
        case AppAnalytics::Value::Kind::string:
            // The text goes through safeText first and is shortened afterwards, so the
            // 120-character limit applies to what is actually sent.
            converted = AppAnalytics::prefixCharacters(AppAnalytics::safeText(*value.string()), kMaxTextCharacters);
            break;
        case AppAnalytics::Value::Kind::integer:
            converted = *value.integer();
            break;
        case AppAnalytics::Value::Kind::real:
            converted = *value.real();
            break;
        case AppAnalytics::Value::Kind::boolean:
            converted = *value.boolean();
            break;
        }
        object.insert(it.key(), converted);
    }
    return object;
}

QJsonObject AppAnalyticsClient::capturePayload(const QString &event, const AppAnalytics::Properties &properties) const
{
    return QJsonObject {
        { QStringLiteral("api_key"), m_configuration.projectToken },
        { QStringLiteral("event"), event },
        { QStringLiteral("distinct_id"), currentDistinctID() },
        { QStringLiteral("properties"), eventProperties(properties) },
        { QStringLiteral("timestamp"), json::isoDateString(m_clock->wallNow()) },
    };
}

// Entries under "$set" describe the latest state and are overwritten by each identify; those under
// "$set_once" keep the value the service received first. The user id appears here without the
// "user:" prefix that the distinct id carries.
QJsonObject AppAnalyticsClient::personProperties(const QString &userID, const std::optional<QString> &email,
    const std::optional<QString> &name, qint64 teamCount) const
{
    const AppInfo &app = m_configuration.appInfo;
    QJsonObject set {
        { QStringLiteral("supabase_user_id"), userID },
        { QStringLiteral("environment"), environment() },
        { QStringLiteral("last_build_channel"), m_configuration.buildChannel },
        { QStringLiteral("last_app_version"), app.version },
        { QStringLiteral("last_app_build"), app.build },
        { QStringLiteral("last_os_version"), app.osVersion },
        { QStringLiteral("last_platform"), s(kPlatform) },
        { QStringLiteral("last_analytics_source"), s(kAnalyticsSource) },
        { QStringLiteral("team_count"), teamCount },
    };
    const auto normalized = normalizedEmail(email);
    if (normalized)
        set.insert(QStringLiteral("email"), *normalized);
    // The name falls back to the normalised e-mail: a name of only spaces with the e-mail " A@B "
    // gives "a@b" for both entries. With neither, no name is sent, so one the service already
    // holds is not blanked.
    if (const auto cleaned = cleanedText(name, kMaxNameCharacters))
        set.insert(QStringLiteral("name"), *cleaned);
    else if (normalized)
        set.insert(QStringLiteral("name"), *normalized);

    const QJsonObject setOnce {
        { QStringLiteral("first_seen_source"), s(kAnalyticsSource) },
        { QStringLiteral("first_platform"), s(kPlatform) },
        { QStringLiteral("first_app_version"), app.version },
        { QStringLiteral("first_app_build"), app.build },
    };
    return QJsonObject { { QStringLiteral("$set"), set }, { QStringLiteral("$set_once"), setOnce } };
}

// The distinct id has the same form that identify stores: user id "42" becomes "user:42", so later
// captures land on the same person.
QJsonObject AppAnalyticsClient::identifyPayload(const QString &userID, const std::optional<QString> &email,
    const std::optional<QString> &name, qint64 teamCount) const
{
    return QJsonObject {
        { QStringLiteral("api_key"), m_configuration.projectToken },
        { QStringLiteral("event"), QStringLiteral("$identify") },
        { QStringLiteral("distinct_id"), QStringLiteral("user:") + userID },
        { QStringLiteral("properties"), personProperties(userID, email, name, teamCount) },
        { QStringLiteral("timestamp"), json::isoDateString(m_clock->wallNow()) },
    };
}

QJsonObject AppAnalyticsClient::aliasPayload(const QString &distinctID, const QString &alias) const
{
    return QJsonObject {
        { QStringLiteral("api_key"), m_configuration.projectToken },
        { QStringLiteral("event"), QStringLiteral("$create_alias") },
        { QStringLiteral("distinct_id"), distinctID },
        { QStringLiteral("properties"), QJsonObject { { QStringLiteral("alias"), alias } } },
        { QStringLiteral("timestamp"), json::isoDateString(m_clock->wallNow()) },
    };
}

std::optional<AnalyticsRequest> AppAnalyticsClient::makeRequest(const QJsonObject &body) const
{
    // Relative resolution replaces whatever follows the last slash of the host's path: a path of
    // "/v1/" gives "/v1/capture/", but "/v1" gives "/capture/". A host kept under a sub-path needs
    // its trailing slash.
    const QUrl url = m_configuration.host.resolved(QUrl(QStringLiteral("capture/")));
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    AnalyticsRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = { { "Content-Type", "application/json" }, { "Accept", "application/json" } };
    // An upper bound only. The network transport takes the smaller of this and its own limits, so
    // with its defaults of 5 s idle and 10 s overall, these 60 s never decide.
    request.timeout = Milliseconds(60000);
    try {
        request.body = json::encode(body);
    } catch (const json::EncodeError &) {
        return std::nullopt;
    }
    return request;
}

QCoro::Task<AppAnalyticsClient::Delivery> AppAnalyticsClient::deliver(QJsonObject body) const
{
    const auto request = makeRequest(body);
    if (!request)
        co_return Delivery::invalidRequest;
    std::optional<AnalyticsResponse> response;
    try {
        // Whatever the transport throws becomes an outcome here, which lets deliverIdentify go on
        // to its next request.
        response = co_await m_transport->data(*request);
    } catch (...) {
        co_return Delivery::transportFailed;
    }
    // A missing status counts as rejected, as does any status outside 200 to 299: 204 is
    // delivered, 302 is not.
    if (!response->httpStatus || *response->httpStatus < 200 || *response->httpStatus > 299)
        co_return Delivery::rejected;
    co_return Delivery::delivered;
}

QCoro::Task<AppAnalyticsClient::Delivery> AppAnalyticsClient::send(QJsonObject body) const
{
    if (!isEnabled())
        co_return Delivery::disabled;
    if (m_configuration.projectToken.trimmed().isEmpty())
        co_return Delivery::noToken;
    co_return co_await deliver(std::move(body));
}

QCoro::Task<AppAnalyticsClient::Delivery> AppAnalyticsClient::capture(
    QString event, AppAnalytics::Properties properties) const
{
    // Tested before the body is built, not left to send: building it can create and store an
    // installation id, which should not happen while analytics is off.
    if (!isEnabled())
        co_return Delivery::disabled;
    if (m_configuration.projectToken.trimmed().isEmpty())
        co_return Delivery::noToken;
    co_return co_await deliver(capturePayload(event, properties));
}

void AppAnalyticsClient::captureDetached(const QString &event, const AppAnalytics::Properties &properties) const
{
    // Checked now as well as when the body is built: an event recorded while the user
    // has analytics switched off never leaves, even if they switch it on before the
    // queued send runs.
    if (!canSend())
        return;
    runOnMainThread([client = *this, event, properties] { runCapture(client, event, properties); });
}

void AppAnalyticsClient::identify(const QString &userID, const std::optional<QString> &email,
    const std::optional<QString> &name, qint64 teamCount) const
{
    if (userID.isEmpty()) {
        // "user:" alone would be a person nobody is.
        resetIdentity();
        return;
    }
    // Taken now and carried into the queued work, so the alias names the installation id in force
    // at this call even if resetIdentity replaces it before the work runs.
    const QString install = installID();
    {
        QMutexLocker lock(&identityMutex());
        UserDefaults &store = defaults();
        // Stored before anything is sent, so events captured from here on already carry the
        // person, whether or not the identify request succeeds.
        store.setString(s(kAuthenticatedUserIDKey), QStringLiteral("user:") + userID);
        if (const auto normalized = normalizedEmail(email))
            store.setString(s(kAuthenticatedEmailKey), *normalized);
        else
            store.remove(s(kAuthenticatedEmailKey));
    }
    if (!canSend()) // the identity stays stored; nothing of it leaves while switched off
        return;
    runOnMainThread([client = *this, userID, email, name, teamCount, install] {
        runIdentify(client, userID, email, name, teamCount, install);
    });
}

// Gives one outcome per request attempted, in order: three with a usable e-mail, two without. send
// checks the setting each time, so switching analytics off between two requests stops the
// remaining ones.
QCoro::Task<QList<AppAnalyticsClient::Delivery>> AppAnalyticsClient::deliverIdentify(QString userID,
    std::optional<QString> email, std::optional<QString> name, qint64 teamCount, QString installID) const
{
    QList<Delivery> outcomes;
    const QString user = QStringLiteral("user:") + userID;
    // Each request goes out whatever became of the one before.
    outcomes.append(co_await send(identifyPayload(userID, email, cleanedText(name, kMaxNameCharacters), teamCount)));
    // Skips an alias that would join an id to itself.
    if (installID != user)
        outcomes.append(co_await send(aliasPayload(installID, user)));
    if (const auto normalized = normalizedEmail(email)) {
        const QString emailID = QStringLiteral("email:") + *normalized;
        if (emailID != user)
            outcomes.append(co_await send(aliasPayload(emailID, user)));
    }
    co_return outcomes;
}

void AppAnalyticsClient::resetIdentity() const
{
    QMutexLocker lock(&identityMutex());
    UserDefaults &store = defaults();
    // Read before the keys are removed, since it decides whether the installation id changes. A
    // reset with nobody stored keeps the id, so repeated calls while signed out do not make one
    // installation look like many.
    const auto user = store.string(s(kAuthenticatedUserIDKey));
    const bool hadPerson = user && !user->isEmpty();
    store.remove(s(kAuthenticatedUserIDKey));
    store.remove(s(kAuthenticatedEmailKey));
    if (hadPerson)
        store.setString(s(kInstallIDKey), newInstallID());
}

std::optional<QString> AppAnalyticsClient::normalizedEmail(const std::optional<QString> &email)
{
    const QString normalized = email.value_or(QString()).trimmed().toLower();
    // The only check made on an address: no "@" means no e-mail. An absent value becomes an empty
    // string above and fails here too.
    if (!normalized.contains(QLatin1Char('@')))
        return std::nullopt;
    return normalized;
}

std::optional<QString> AppAnalyticsClient::cleanedText(const std::optional<QString> &text, qsizetype maximum)
{
    // Trimmed before it is shortened, so leading spaces do not use up the maximum.
    const QString trimmed = text.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return AppAnalytics::prefixCharacters(trimmed, maximum);
}

} // namespace ombrix::app
