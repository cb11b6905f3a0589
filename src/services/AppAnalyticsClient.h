#pragma once

#include "foundation/Clock.h"
#include "services/AppAnalytics.h"
#include "services/AppAnalyticsTransport.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace ombrix {
class UserDefaults;
}

namespace ombrix::app {

// Delivers product events to the analytics service's HTTP capture API and keeps the
// identity they belong to. A small value: copies share the transport and the clock,
// their configuration is fixed when built, and the identity lives in user defaults,
// read afresh for every body. Every send first checks the user's setting
// ("ombrixProductAnalyticsEnabled", absent = on) and a non-blank project token.
// Delivery is one request per event: nothing is queued, retried, persisted or
// logged, and a failure is dropped silently.
//
// Bodies are built and sent on the application's main thread; captureDetached,
// identify and resetIdentity may be called from any thread and return at once. The
// setting is read both when an event is recorded and when its body is built, so
// that nothing recorded while switched off is sent later.
class AppAnalyticsClient {
public:
    struct AppInfo {
        QString version;
        QString build;
        QString bundleIdentifier;
        QString osVersion;
        bool operator==(const AppInfo &) const = default;

        // From the bundle's Info.plist and the running system.
        static AppInfo current();
    };

    struct Configuration {
        QString projectToken;
        QUrl host;
        QString buildChannel = QStringLiteral("production"); // lower-cased
        AppInfo appInfo;
    };

    // How one send ended (for diagnostics and tests; callers never see it).
    enum class Delivery { delivered, disabled, noToken, invalidRequest, transportFailed, rejected };

    // `defaults` null means the standard user defaults, looked up at each use.
    AppAnalyticsClient(Configuration configuration, std::shared_ptr<AppAnalyticsTransport> transport,
        Clock &clock = Clock::system(), UserDefaults *defaults = nullptr);

    // A client configured from the bundle: the project token of the build channel,
    // the host of "PostHogHost" (the built-in host when missing or not an http(s)
    // URL), the network transport on the main thread, the system clock.
    static AppAnalyticsClient live();
    // The configured host text as a URL: an absolute http(s) URL with a host, else
    // the built-in host.
    static QUrl hostFromText(const QString &text);
    // The process-wide client, built by live() on first use (thread-safe).
    static AppAnalyticsClient shared();
    // Replaces the process-wide client while the object lives (tests).
    class ScopedSharedOverride {
    public:
        explicit ScopedSharedOverride(AppAnalyticsClient client);
        ~ScopedSharedOverride();
        ScopedSharedOverride(const ScopedSharedOverride &) = delete;
        ScopedSharedOverride &operator=(const ScopedSharedOverride &) = delete;

    private:
        std::unique_ptr<AppAnalyticsClient> m_previous;
    };

    static constexpr const char *kBuiltInHost = "https://analytics.ombrix.invalid";
    static constexpr const char *kBuiltInBundleIdentifier = "app.ombrix.desktop";
    // Platform facts sent with every event and person.
    static constexpr const char *kAnalyticsSource = "linux_app";
    static constexpr const char *kPlatform = "linux";
    static constexpr int kAnalyticsSchema = 2;
    static constexpr int kMaxTextCharacters = 120;
    static constexpr int kMaxNameCharacters = 160;

    // User-defaults keys.
    static constexpr const char *kEnabledKey = "ombrixProductAnalyticsEnabled";
    static constexpr const char *kInstallIDKey = "ombrixAnalyticsInstallID";
    static constexpr const char *kAuthenticatedUserIDKey = "ombrixAnalyticsAuthenticatedUserID";
    static constexpr const char *kAuthenticatedEmailKey = "ombrixAnalyticsAuthenticatedEmail";

    const Configuration &configuration() const { return m_configuration; }
    UserDefaults &defaults() const;
    Clock &clock() const { return *m_clock; }

    bool isEnabled() const;

    // Starts the capture on the main thread and returns at once.
    void captureDetached(const QString &event, const AppAnalytics::Properties &properties) const;
    // Sends at most one request.
    QCoro::Task<Delivery> capture(QString event, AppAnalytics::Properties properties) const;

    // Stores the person at once ("user:" + userID and the normalised e-mail), then
    // sends, one after the other on the main thread, "$identify", an alias from the
    // installation id and an alias from "email:" + e-mail. A blank user id forgets
    // the person instead.
    void identify(const QString &userID, const std::optional<QString> &email, const std::optional<QString> &name,
        qint64 teamCount) const;
    // The requests of identify after the identity is stored (what identify runs).
    QCoro::Task<QList<Delivery>> deliverIdentify(QString userID, std::optional<QString> email,
        std::optional<QString> name, qint64 teamCount, QString installID) const;
    // Forgets the person; when one was stored, the installation id is replaced so
    // that later events are not joined to them.
    void resetIdentity() const;

    // --- building blocks ---------------------------------------------------------
    // "install:" + an upper-case UUID, created and stored when missing.
    QString installID() const;
    // The stored "user:" id, else the installation id.
    QString currentDistinctID() const;
    QJsonObject eventProperties(const AppAnalytics::Properties &properties) const;
    QJsonObject capturePayload(const QString &event, const AppAnalytics::Properties &properties) const;
    QJsonObject personProperties(const QString &userID, const std::optional<QString> &email,
        const std::optional<QString> &name, qint64 teamCount) const;
    QJsonObject identifyPayload(const QString &userID, const std::optional<QString> &email,
        const std::optional<QString> &name, qint64 teamCount) const;
    QJsonObject aliasPayload(const QString &distinctID, const QString &alias) const;
    // The POST of `body` to "capture/" resolved against the host; nullopt when the
    // URL cannot be made or the body cannot be written (a number that is not finite).
    std::optional<AnalyticsRequest> makeRequest(const QJsonObject &body) const;
    // Checks the setting and the token, then sends a prebuilt body.
    QCoro::Task<Delivery> send(QJsonObject body) const;

    static std::optional<QString> normalizedEmail(const std::optional<QString> &email);
    static std::optional<QString> cleanedText(const std::optional<QString> &text, qsizetype maximum);
    // "production" for the production channel, "staging" for every other.
    QString environment() const;

private:
    QCoro::Task<Delivery> deliver(QJsonObject body) const;
    bool canSend() const;

    Configuration m_configuration;
    std::shared_ptr<AppAnalyticsTransport> m_transport;
    Clock *m_clock;
    UserDefaults *m_defaults;
    QJsonObject m_context; // the fixed application entries of every event
};

} // namespace ombrix::app
