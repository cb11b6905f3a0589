/*
 * Turns the service's description of a share into addresses and file names the import can use. The
 * video's address is the one required part; a sidecar or asset that cannot be used is left out and
 * the rest still resolves. Asset keys are cut to their last component and checked before they
 * become file names.
 */
#include "agent/HostedShareMedia.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>

namespace ombrix::agent {

namespace {

Q_LOGGING_CATEGORY(lcShareMedia, "Ombrix.ShareImport")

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

bool isSafeAssetFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(u'\0')))
        return false;
    // Counted in UTF-8 bytes, not characters: 200 letters "é" take 400 bytes and are refused.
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
    // QMap iterates in key order, so of "a/x.png" and "b/x.png" the first keeps the name "x.png".
    // An asset with an unusable address is skipped before its name is taken, so it cannot displace
    // a later one.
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
