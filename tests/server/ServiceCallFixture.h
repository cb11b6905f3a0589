#pragma once

// Calls of the service's routes as a test makes them by hand: the request bodies the
// app sends, uploads made ready to complete and shares made through them.
#include "../shareservice/ShareServiceFixture.h"

#include "api/records/ShareRecords.h"

namespace ombrix::test {

inline QJsonObject startBody(const QString &permission, bool withSidecar = false, qint64 videoBytes = 64)
{
    QJsonObject body { { QStringLiteral("title"), QStringLiteral("Walkthrough") },
        { QStringLiteral("duration_seconds"), 1 }, { QStringLiteral("width"), 16 }, { QStringLiteral("height"), 16 },
        { QStringLiteral("frame_rate"), 30 }, { QStringLiteral("export_kind"), QStringLiteral("web1080") },
        { QStringLiteral("source_kind"), QStringLiteral("import") },
        { QStringLiteral("filename"), QStringLiteral("Ombrix-share.mp4") },
        { QStringLiteral("content_type"), QStringLiteral("video/mp4") }, { QStringLiteral("size_bytes"), videoBytes } };
    if (!permission.isEmpty())
        body.insert(QStringLiteral("permission"), permission);
    if (withSidecar) {
        body.insert(QStringLiteral("sidecar_filename"), QStringLiteral("Walkthrough.kova.json"));
        body.insert(QStringLiteral("sidecar_content_type"), QStringLiteral("application/json"));
        body.insert(QStringLiteral("sidecar_size_bytes"), 2);
        body.insert(QStringLiteral("assets"), QJsonArray());
    }
    return body;
}

inline QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A share form as the app writes it, with a sidecar part for revisions.
inline QByteArray form(const QString &title, bool withSidecar)
{
    QByteArray body;
    const auto field = [&](const char *name, const QByteArray &value) {
        body += "--KovaBoundary-X\r\nContent-Disposition: form-data; name=\"" + QByteArray(name) + "\"\r\n\r\n" + value
            + "\r\n";
    };
    field("title", title.toUtf8());
    for (const auto &[name, value] :
        { std::pair { "duration_seconds", "1.0" }, { "width", "16" }, { "height", "16" }, { "frame_rate", "30.0" },
            { "export_kind", "web1080" }, { "source_kind", "import" }, { "permission", "view" } })
        field(name, value);
    body += "--KovaBoundary-X\r\nContent-Disposition: form-data; name=\"file\"; filename=\"v.mp4\"\r\n"
            "Content-Type: video/mp4\r\n\r\n"
        + QByteArray(64, 'v') + "\r\n";
    if (withSidecar)
        body += "--KovaBoundary-X\r\nContent-Disposition: form-data; name=\"sidecar\"; filename=\"v.kova.json\"\r\n"
                "Content-Type: application/json\r\n\r\n{}\r\n";
    return body + "--KovaBoundary-X--\r\n";
}

inline const QByteArray kFormType = "multipart/form-data; boundary=KovaBoundary-X";

class ServiceCallFixture : public ShareServiceFixture {
protected:
    api::HttpResponse call(const QByteArray &method, const QString &path, const QByteArray &bearer = {},
        const QByteArray &body = {}, const QByteArray &type = "application/json")
    {
        QList<std::pair<QByteArray, QByteArray>> headers { { "apikey", server::config::kDefaultAnonKey } };
        if (!bearer.isEmpty())
            headers.append({ "Authorization", "Bearer " + bearer });
        if (!body.isEmpty())
            headers.append({ "Content-Type", type });
        return fetch(server->baseUrl().toString() + path, method, headers, body);
    }

    // The targets of a direct upload started by `bearer` with `body` (a revision of
    // `token` when given); nothing, with a failure, when it was refused.
    std::optional<records::HostedDirectUploadResponse> startUpload(
        const QByteArray &bearer, const QJsonObject &body, const QString &token = {})
    {
        const QString path = token.isEmpty() ? QStringLiteral("/videos/hosted-share/direct-upload")
                                             : QStringLiteral("/shares/%1/revision/direct-upload").arg(token);
        const api::HttpResponse started = call("POST", path, bearer, json(body));
        EXPECT_EQ(started.status, 200) << started.body.toStdString();
        try {
            return json::JsonCodec<records::HostedDirectUploadResponse>::decode(
                QJsonDocument::fromJson(started.body).object(), QStringLiteral("$"));
        } catch (const std::exception &) {
            ADD_FAILURE() << "no targets: " << started.body.toStdString();
            return std::nullopt;
        }
    }

    // A file stored through its signed target in one request.
    api::HttpResponse putFile(const QString &signedUrl, const QByteArray &bytes)
    {
        const QByteArray part = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n"
                                "Content-Type: video/mp4\r\n\r\n"
            + bytes + "\r\n--B--\r\n";
        return fetch(signedUrl, "PUT", { { "Content-Type", "multipart/form-data; boundary=B" } }, part);
    }

    // A direct upload started by `bearer` (a revision of `token` when given) whose files
    // are all stored: ready to complete.
    QString readyUpload(const QByteArray &bearer, const QString &permission, const QString &token = {})
    {
        const auto targets = startUpload(bearer, startBody(permission, !token.isEmpty()), token);
        if (!targets)
            return {};
        EXPECT_EQ(putFile(targets->video.signedUrl, QByteArray(64, 'v')).status, 200);
        if (targets->sidecar) {
            EXPECT_EQ(putFile(targets->sidecar->signedUrl, "{}").status, 200);
        }
        return targets->uploadId;
    }

    // A share of the owner's, made through the direct upload: its token.
    QString ownersShare(const QString &permission)
    {
        const QString upload = readyUpload(accessToken.toUtf8(), permission);
        const api::HttpResponse made = call("POST",
            QStringLiteral("/videos/hosted-share/direct-upload/%1/complete").arg(upload), accessToken.toUtf8(), "{}");
        EXPECT_EQ(made.status, 200) << made.body.toStdString();
        return QJsonDocument::fromJson(made.body).object().value(QStringLiteral("token")).toString();
    }
};

} // namespace ombrix::test
