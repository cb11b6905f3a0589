/*
 * Fetches the update manifest, decodes it and compares its release with the running version,
 * ending in a prompt, an up-to-date answer, a failure answer or silence. The decoder hands back
 * either a manifest or an error text, and that text goes straight to the failure answer. The key
 * stored in the user defaults after a prompt keeps a later automatic check from asking again about
 * the same release.
 */
#include "app/UpdateCheck.h"

#include "api/Configuration.h"
#include "app/AppLog.h"
#include "foundation/UserDefaults.h"

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>

namespace ombrix::app {

namespace {

// A key that may be text or null; nullopt in `error` marks success.
std::optional<QString> optionalText(const QJsonObject &object, const QString &key, QString &error)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString()) {
        // Written only on failure and never cleared, so one string can collect the outcome of
        // several calls.
        error = QStringLiteral("The update manifest could not be read: \"%1\" is not text.").arg(key);
        return std::nullopt;
    }
    return value.toString();
}

} // namespace

std::variant<UpdateManifest, QString> decodeUpdateManifest(const QByteArray &json)
{
    QJsonParseError parse {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError)
        return QStringLiteral("The update manifest could not be read: %1.").arg(parse.errorString());
    if (!document.isObject())
        return QStringLiteral("The update manifest could not be read: it is not a JSON object.");
    UpdateManifest manifest;
    const QJsonValue app = document.object().value(QStringLiteral("app"));
    // A manifest without a release is a success, which checkForUpdates answers as up to date.
    if (app.isUndefined() || app.isNull())
        return manifest;
    if (!app.isObject())
        return QStringLiteral("The update manifest could not be read: \"app\" is not an object.");
    const QJsonObject release = app.toObject();
    const QJsonValue version = release.value(QStringLiteral("version"));
    if (!version.isString())
        return QStringLiteral("The update manifest could not be read: \"version\" is missing or not text.");
    UpdateRelease decoded;
    decoded.version = version.toString();
    QString error;
    decoded.build = optionalText(release, QStringLiteral("build"), error);
    decoded.downloadURLString = optionalText(release, QStringLiteral("downloadUrl"), error);
    decoded.downloadPath = optionalText(release, QStringLiteral("downloadPath"), error);
    // One bad key fails the release even when the others were read; with two bad keys the text
    // names the later one.
    if (!error.isEmpty())
        return error;
    manifest.app = decoded;
    return manifest;
}

QString updatePromptKey(const UpdateRelease &release)
{
    return release.version + QLatin1Char('-') + release.build.value_or(QString());
}

QUrl standardManifestURL()
{
    return QUrl(api::infoPlistString(QStringLiteral("OmbrixShareHost"), QString::fromLatin1(api::defaults::kShareHost))
        + QStringLiteral("/downloads/manifest.json"));
}

QCoro::Task<void> checkForUpdates(bool userInitiated, UpdateCheckEnvironment env)
{
    // Lower case first, so "Production" passes too.
    const QString channel = env.buildChannel.value_or(api::buildChannel()).toLower();
    if (channel != QLatin1String("production"))
        co_return;
    const auto fail = [&](const QString &reason) {
        qCInfo(lcApp).noquote() << "update check:" << reason;
        if (userInitiated && env.showFailure)
            env.showFailure(reason);
    };
    QUrl url = env.manifestURL.isEmpty() ? standardManifestURL() : env.manifestURL;
    const qint64 now = env.nowSeconds ? env.nowSeconds() : QDateTime::currentSecsSinceEpoch();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("t"), QString::number(now));
    QUrl withQuery = url;
    // This replaces a query the address already had. The time changes each second, so a cache that
    // goes by the whole address holds no older answer for it.
    withQuery.setQuery(query);
    if (withQuery.isValid())
        url = withQuery;
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        fail(kManifestUnreachable);
        co_return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(int(env.timeout.count()));
    // The pointer turns null if the reply is deleted during the wait, for instance along with its
    // network manager; the check then ends without an answer.
    QPointer<QNetworkReply> reply = env.network->get(request);
    auto finished = qCoro(reply.data()).waitForFinished();
    co_await std::move(finished);
    if (!reply)
        co_return;
    // Deletion waits for the event loop, and nothing below suspends before the body has been read.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports a 404 as an error too, but with a status. An error without a status means that no
    // HTTP answer came, and only then is the transport's own reason shown.
    if (reply->error() != QNetworkReply::NoError && !status.isValid()) {
        fail(reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError
                ? QStringLiteral("The update server did not answer in time.")
                : reply->errorString());
        co_return;
    }
    if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299) {
        fail(kManifestUnreachable);
        co_return;
    }
    auto decoded = decodeUpdateManifest(reply->readAll());
    if (auto *error = std::get_if<QString>(&decoded)) {
        fail(*error);
        co_return;
    }
    const UpdateManifest &manifest = std::get<UpdateManifest>(decoded);
    const AppVersion current = env.current.value_or(AppVersion::current());
    if (!manifest.app) {
        if (userInitiated && env.showUpToDate)
            env.showUpToDate();
        co_return;
    }
    const AppVersion latest = AppVersion::fromRelease(manifest.app->version, manifest.app->build);
    // An equal version counts as up to date, and so does a running copy newer than the published
    // one.
    if (!(current < latest)) {
        if (userInitiated && env.showUpToDate)
            env.showUpToDate();
        co_return;
    }
    const QString key = updatePromptKey(*manifest.app);
    UserDefaults &defaults = env.defaults ? *env.defaults : UserDefaults::standard();
    // A check the user asked for skips this test and prompts again for a release already shown.
    if (!userInitiated && defaults.string(kLastPromptedUpdateKey) == key)
        co_return;
    if (env.showPrompt)
        co_await env.showPrompt(*manifest.app, latest, current);
    // Stored after the prompt has ended, so an app that quits with the prompt still open asks
    // again next time.
    defaults.setString(kLastPromptedUpdateKey, key);
}

} // namespace ombrix::app
