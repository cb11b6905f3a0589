// The real ombrix-server program, started by the test on a free loopback port: its
// HTTP behaviour as the app's own transport and raw clients see it.
#include "api/HttpTransfer.h"
#include "foundation/Async.h"
#include "OmbrixServerProcess.h"
#include "RawHttp.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace ombrix;
using test::OmbrixServerProcess;
using test::RawConnection;

namespace {

api::HttpResponse get(QNetworkAccessManager &network, const QUrl &url)
{
    api::HttpRequest request;
    request.url = url;
    return ombrix::waitFor(api::sendHttp(network, request));
}

} // namespace

TEST(ServerProcess, HealthAnswersOkToTheAppsTransport)
{
    OmbrixServerProcess server;
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    QNetworkAccessManager network;
    const api::HttpResponse reply = get(network, server.baseUrl().resolved(QUrl(QStringLiteral("/health"))));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(reply.body).object(),
        (QJsonObject { { QStringLiteral("status"), QStringLiteral("ok") } }));
    EXPECT_EQ(reply.header("Content-Type"), QByteArray("application/json"));
}
