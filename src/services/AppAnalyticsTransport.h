#pragma once

#include "foundation/Clock.h"
#include "foundation/Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QUrl>

#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace ombrix::app {

// One HTTP request of the analytics client.
struct AnalyticsRequest {
    QUrl url;
    QByteArray method = "POST";
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Milliseconds timeout { 60000 };
};

// What came back. `httpStatus` is empty when the response was not an HTTP response.
struct AnalyticsResponse {
    std::optional<int> httpStatus;
    QByteArray body;
};

// A transfer that produced no response: no connection, a time-out, a refused
// certificate. `code` is a QNetworkReply::NetworkError value.
class AnalyticsTransportError : public Error {
public:
    AnalyticsTransportError(int code, QString message)
        : Error(std::move(message))
        , m_code(code)
    {
    }
    QString errorDomain() const override;
    qint64 errorCode() const override { return m_code; }

private:
    int m_code;
};

// Sends one request and returns the response, or throws AnalyticsTransportError.
// Called on the application's main thread.
class AppAnalyticsTransport {
public:
    virtual ~AppAnalyticsTransport() = default;
    virtual QCoro::Task<AnalyticsResponse> data(AnalyticsRequest request) = 0;
};

// How long a transfer may wait for response data, and how long it may take in all.
struct AnalyticsTimeouts {
    Milliseconds idle { 5000 };
    Milliseconds overall { 10000 };
};

// The transport over QNetworkAccessManager, living on the main thread. It keeps
// nothing on disk and reuses no credentials: no cookies are loaded or saved, no
// cache is read or written. A request that receives nothing for the idle time-out
// (5 s), or that is not finished after the overall time-out (10 s) or its own
// shorter one, is abandoned; both are measured on the injected clock.
class NetworkAnalyticsTransport : public QObject, public AppAnalyticsTransport {
    Q_OBJECT
public:
    using Timeouts = AnalyticsTimeouts;

    explicit NetworkAnalyticsTransport(
        Clock &clock = Clock::system(), Timeouts timeouts = {}, QObject *parent = nullptr);
    ~NetworkAnalyticsTransport() override;

    QCoro::Task<AnalyticsResponse> data(AnalyticsRequest request) override;

private:
    QNetworkAccessManager &manager();

    Clock &m_clock;
    Timeouts m_timeouts;
    QNetworkAccessManager *m_manager = nullptr;
};

} // namespace ombrix::app
