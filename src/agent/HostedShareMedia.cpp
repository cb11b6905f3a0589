#include "agent/HostedShareMedia.h"

#include "foundation/Json.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>

#include <array>

namespace ombrix::agent {

namespace {

Q_LOGGING_CATEGORY(lcShareMedia, "Ombrix.ShareImport")

using Key = HostedShareMediaResponse::CodingKeys;

constexpr std::array<std::pair<Key, const char *>, 7> kKeys { {
    { Key::token, "token" },
    { Key::permission, "permission" },
    { Key::title, "title" },
    { Key::videoID, "video_id" },
    { Key::videoURL, "video_url" },
    { Key::sidecarURL, "sidecar_url" },
    { Key::assetURLs, "asset_urls" },
} };

QString text(Key key)
{
    return HostedShareMediaResponse::stringValue(key);
}

// A URL the way the import reads one: a non-empty text that parses strictly.
std::optional<QUrl> parsedURL(const QString &value)
{
    if (value.isEmpty())
        return std::nullopt;
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

QString HostedShareMediaResponse::stringValue(CodingKeys key)
{
    for (const auto &[candidate, name] : kKeys)
        if (candidate == key)
            return QString::fromLatin1(name);
    return {};
}

std::optional<HostedShareMediaResponse::CodingKeys> HostedShareMediaResponse::codingKey(const QString &value)
{
    for (const auto &[key, name] : kKeys)
        if (value == QLatin1String(name))
            return key;
    return std::nullopt;
}

HostedShareMediaResponse HostedShareMediaResponse::decode(const QByteArray &body)
{
    return decode(json::parse(body));
}

HostedShareMediaResponse HostedShareMediaResponse::decode(const QJsonValue &document)
{
    const json::ObjectReader reader(document);
    HostedShareMediaResponse response;
    response.token = reader.optional<QString>(text(Key::token));
    response.permission = reader.optional<QString>(text(Key::permission));
    response.title = reader.optional<QString>(text(Key::title));
    response.videoID = reader.optional<QString>(text(Key::videoID));
    response.videoURL = reader.required<QString>(text(Key::videoURL));
    response.sidecarURL = reader.optional<QString>(text(Key::sidecarURL));
    const QString assetsKey = text(Key::assetURLs);
    if (reader.hasValue(assetsKey)) {
        const QJsonValue assets = reader.object().value(assetsKey);
        const QString path = reader.pathOf(assetsKey);
        if (!assets.isObject())
            throw json::DecodeError::typeMismatch(path, QStringLiteral("Dictionary<String, String>"));
        QMap<QString, QString> urls;
        const QJsonObject members = assets.toObject();
        for (auto it = members.constBegin(); it != members.constEnd(); ++it)
            urls.insert(it.key(), json::JsonCodec<QString>::decode(it.value(), json::joinPath(path, it.key())));
        response.assetURLs = std::move(urls);
    }
    return response;
}

bool isSafeAssetFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(u'\0')))
        return false;
    return name.toUtf8().size() <= 255;
}

std::optional<HostedShareMedia> HostedShareMedia::resolve(
    const HostedShareMediaResponse &response, const QString &lookedUpToken)
{
    const std::optional<QUrl> video = parsedURL(response.videoURL);
    if (!video)
        return std::nullopt;
    HostedShareMedia media;
    media.token = response.token ? response.token : std::optional<QString>(lookedUpToken);
    media.permission = response.permission;
    media.title = response.title;
    media.videoID = response.videoID;
    media.video = *video;
    if (response.sidecarURL)
        media.sidecar = parsedURL(*response.sidecarURL);
    if (!response.assetURLs)
        return media;
    for (auto it = response.assetURLs->constBegin(); it != response.assetURLs->constEnd(); ++it) {
        const std::optional<QUrl> url = parsedURL(it.value());
        if (!url)
            continue;
        // Saved under this name in the take's folder: it must stay a plain name there.
        const QString name = QFileInfo(it.key()).fileName();
        if (!isSafeAssetFileName(name)) {
            qCWarning(lcShareMedia) << "share asset dropped, its name could leave the take's folder:" << it.key();
            continue;
        }
        if (media.assetURLs.contains(name)) {
            qCWarning(lcShareMedia) << "share asset dropped, a second file of the same name:" << it.key();
            continue;
        }
        media.assetURLs.insert(name, *url);
    }
    return media;
}

} // namespace ombrix::agent
