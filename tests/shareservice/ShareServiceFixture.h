/*
 * Starts a server process for the running test, signs up an account over HTTP and builds an API
 * client that sends that account's token. SetUp has to run in that order, since the sign-up needs
 * the server's address and the client needs both the address and the token. Tests then act through
 * `api` as the signed-in user or through `fetch` with just the headers they pass, and check the
 * outcome over HTTP or in the server's storage folder. The asynchronous calls are driven to their
 * end by `waitFor`, so test bodies read as plain sequential code.
 */
#pragma once

#include "account/SupabaseAuthClient.h"
#include "api/HttpTransfer.h"
#include "api/RemoteAPIClient.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "server/config/ServerConfig.h"

#include "OmbrixServerProcess.h"
#include "TempHome.h"
#include "TestDatabases.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace ombrix::test {

// One real ombrix-server (SQLite or PostgreSQL, by the parameter), a user signed up
// through the app's own auth client, and the app's hosted API client signed in as them.
class ShareServiceFixture : public ::testing::TestWithParam<TestEngine> {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, and the test body does not run after it.
        if (GetParam() == TestEngine::PostgreSQL && !OmbrixServerProcess::postgresAvailable())
            GTEST_SKIP() << TestDatabase::unavailableReason(GetParam()).toStdString();
        OmbrixServerProcess::Options options;
        options.database = GetParam() == TestEngine::SQLite ? OmbrixServerProcess::Database::SQLite
                                                            : OmbrixServerProcess::Database::PostgreSQL;
        options.arguments = serverArguments();
        // Runs after the database and arguments are filled in and before the server is built, so
        // an override can still change either.
        configure(options);
        server = std::make_unique<OmbrixServerProcess>(options);
        ASSERT_TRUE(server->start()) << server->failure().toStdString();
        // The build's hosted API is this service: revisions through an edit link go only there.
        UserDefaults::standard().setString(QStringLiteral("hollowpineAPIBaseURL"), server->baseUrl().toString());
        accessToken = signUp(QStringLiteral("owner@example.com"));
        ASSERT_FALSE(accessToken.isEmpty());
        // Not a coroutine lambda: its captures would not outlive the call that starts it.
        api = std::make_unique<api::RemoteAPIClient>(
            server->baseUrl(), &network, [this](bool) { return tokenOf(accessToken); });
    }

    virtual QStringList serverArguments() const { return {}; }
    // Any other option of the service.
    virtual void configure(OmbrixServerProcess::Options &) const { }

    // The token is taken by value, so the coroutine holds its own copy and a later change of
    // `accessToken` does not affect a call under way.
    static QCoro::Task<std::optional<QString>> tokenOf(QString token) { co_return token; }

    // A new account's access token.
    QString signUp(const QString &email)
    {
        const QString base = server->baseUrl().toString();
        const account::SupabaseAuthClient auth(
            { base, QString::fromLatin1(server::config::kDefaultAnonKey), base + QStringLiteral("/auth/confirmed") },
            &network);
        const account::SupabaseSignUpResult result
            = ombrix::waitFor(auth.signUp(email, QStringLiteral("horse-battery-1")));
        if (const auto *session = std::get_if<account::SupabaseAuthSession>(&result))
            return session->accessToken;
        // ASSERT_* needs a void function, so the failure is recorded here and the empty token
        // makes SetUp's own assertion stop the test.
        ADD_FAILURE() << "the sign-up did not sign in";
        return {};
    }

    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder.filePath(name);
        // Lets a name carry folders, as in "assets/voice.m4a".
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        return path;
    }

    // An uncredentialed request, as a browser or the import sends it.
    api::HttpResponse fetch(const QString &url, QByteArray method = "GET",
        QList<std::pair<QByteArray, QByteArray>> headers = {}, QByteArray body = {})
    {
        api::HttpRequest request;
        request.method = method;
        request.url = QUrl(url);
        // 1 GiB, so that whole videos fit in one reply.
        request.maxReplyBytes = 1024ll * 1024 * 1024;
        for (const auto &[name, value] : headers)
            request.setHeader(name, value);
        // PUT and POST carry a body even when it is empty; a GET or DELETE without bytes has none.
        if (!body.isEmpty() || method == "PUT" || method == "POST")
            request.body = api::HttpBody::bytes(std::move(body));
        return ombrix::waitFor(api::sendHttp(network, std::move(request)));
    }
    QByteArray download(const QString &url)
    {
        const api::HttpResponse response = fetch(url);
        EXPECT_EQ(response.status, 200) << url.toStdString();
        return response.body;
    }
    QJsonObject mediaDocument(const QString &token)
    {
        const api::HttpResponse response = fetch(server->baseUrl().toString() + QStringLiteral("/shares/") + token);
        EXPECT_EQ(response.status, 200) << response.body.toStdString();
        // A reply that is not JSON gives an empty object, so later lookups fail their checks
        // instead of crashing.
        return QJsonDocument::fromJson(response.body).object();
    }
    // The files of the storage folder, by their path below it.
    QStringList storedFiles() const
    {
        QStringList files;
        const QString root = server->dataFolder() + QStringLiteral("/storage");
        // The Hidden flag also brings in folders whose names start with a dot.
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(root).relativeFilePath(it.next());
        // Directory order is unspecified; sorting makes lists comparable.
        files.sort();
        return files;
    }
    QStringList publishedFiles() const { return storedFiles().filter(QRegularExpression(QStringLiteral("^m/"))); }

    // A value of the service's SQLite database: the first column of the first row.
    QVariant queryValue(const QString &sql, const QVariantList &values = {})
    {
        // The object's address keeps the connection name distinct between fixtures alive at the
        // same time.
        const QString name = QStringLiteral("share-test-%1").arg(quintptr(this));
        QVariant value;
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            database.setDatabaseName(server->databaseArgument());
            if (database.open()) {
                QSqlQuery query(database);
                query.prepare(sql);
                for (const QVariant &bound : values)
                    query.addBindValue(bound);
                if (query.exec() && query.next())
                    value = query.value(0);
            }
        }
        // Qt wants no live QSqlDatabase or QSqlQuery on a connection being removed, hence the
        // inner block that ends both first.
        QSqlDatabase::removeDatabase(name);
        return value;
    }

    // A file that cannot be opened reads as empty, the same as a file without bytes.
    static QByteArray fileBytes(const QString &path)
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    static QByteArray sha(const QByteArray &bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    }

    // Members are destroyed in reverse order: `api`, which holds a pointer to `network`, goes
    // before it.
    TempHome home;
    QTemporaryDir folder;
    QNetworkAccessManager network;
    std::unique_ptr<OmbrixServerProcess> server;
    QString accessToken;
    std::unique_ptr<api::RemoteAPIClient> api;
};

} // namespace ombrix::test
