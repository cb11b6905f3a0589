/*
 * Shared pieces for the analytics tests: printers for failure messages, a transport that replays
 * scripted replies, and a fixed client configuration. A client given the fake transport hands it
 * each request; the fake stores the request, takes the next reply and either returns it or throws.
 * Tests then read the stored bodies back as JSON.
 */
#pragma once

#include "foundation/Json.h"
#include "services/AppAnalyticsClient.h"
#include "services/AppAnalyticsTransport.h"

#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QStringList>

#include <optional>
#include <ostream>

// Readable failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace ombrix::app {
// GoogleTest finds PrintTo through the namespace of the argument's type, so this one must stay in
// ombrix::app to be used.
inline void PrintTo(const AppAnalytics::Value &value, std::ostream *out)
{
    // Only the accessor that matches the kind is dereferenced.
    switch (value.kind()) {
    case AppAnalytics::Value::Kind::string:
        *out << '"' << value.string()->toStdString() << '"';
        break;
    case AppAnalytics::Value::Kind::integer:
        *out << *value.integer();
        break;
    case AppAnalytics::Value::Kind::real:
        *out << *value.real();
        break;
    case AppAnalytics::Value::Kind::boolean:
        *out << (*value.boolean() ? "true" : "false");
        break;
    }
}
} // namespace ombrix::app

namespace ombrix::test {

inline QString str(const char *text)
{
    return QString::fromUtf8(text);
}

// A transport that answers from a script and keeps every request.
class FakeAnalyticsTransport : public app::AppAnalyticsTransport {
public:
    struct Reply {
        std::optional<int> status = 200; // nullopt: a response that is not HTTP
        bool fail = false; // throw instead of answering
    };

    QCoro::Task<app::AnalyticsResponse> data(app::AnalyticsRequest request) override
    {
        // Stored before the reply is chosen, so requests that end in an exception are counted too.
        requests.append(request);
        // Replies are used up from the front; once the script is empty, the fallback answers, a
        // plain 200 unless a test changes it.
        const Reply reply = script.isEmpty() ? fallback : script.takeFirst();
        if (reply.fail)
            throw app::AnalyticsTransportError(QNetworkReply::ConnectionRefusedError, str("Connection refused"));
        co_return app::AnalyticsResponse { reply.status, QByteArray("{}") };
    }

    // The index must be below requests.size(), so tests check or wait for the count first.
    QJsonObject body(qsizetype index) const { return json::parse(requests.at(index).body).toObject(); }
    QStringList events() const
    {
        QStringList names;
        for (qsizetype i = 0; i < requests.size(); ++i)
            names.append(body(i).value(QStringLiteral("event")).toString());
        return names;
    }

    QList<app::AnalyticsRequest> requests;
    QList<Reply> script;
    Reply fallback;
};

// The expected JSON in the tests repeats these values, so a change here has to be made there as
// well.
inline app::AppAnalyticsClient::Configuration analyticsConfiguration(
    const QUrl &host, const QString &token = str("phc_test"))
{
    app::AppAnalyticsClient::Configuration configuration;
    configuration.projectToken = token;
    configuration.host = host;
    configuration.buildChannel = str("production");
    configuration.appInfo = { str("1.2.3"), str("45"), str("app.ombrix.test"), str("Debian GNU/Linux 12") };
    return configuration;
}

inline QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

} // namespace ombrix::test
