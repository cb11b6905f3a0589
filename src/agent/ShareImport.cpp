/*
 * Brings a shared or handed-over recording into the library as a take. An import resolves the
 * share's media, waits for the library to finish reading its takes, fetches the sidecar, video and
 * other assets into a staging folder, lets the library import the video, and then places the side
 * files beside it. Addresses from the request may be local files, which pass checkRequestFile(); a
 * server's addresses must pass isSecureOrLoopbackURL(). The library may go away during an await,
 * so `alive` is tested before it is used again. Problems are logged and mostly end as an empty
 * result.
 */
#include "agent/ShareImport.h"

#include "agent/RequestFile.h"
#include "api/TransportError.h"
#include "foundation/Async.h"
#include "foundation/FileUtil.h"
#include "library/CursorTelemetry.h"
#include "library/LibraryFiles.h"
#include "library/RecordingLibrary.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>

namespace ombrix::agent {

namespace {

Q_LOGGING_CATEGORY(lcShareImport, "Ombrix.ShareImport")

using library::ProjectSidecar;
using library::RecordingMeta;

QString lastComponent(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Where a log line names an address: its scheme and host, never its path or query
// (a share's path holds its token, a signed address its signature).
QString described(const QUrl &url)
{
    return url.scheme() + QStringLiteral("://") + url.host();
}

// Ties a sidecar's cursor style to the two values kept in a take's record, the visual and the
// click animation. The import's last step reads it.
struct CursorStyleRow {
    const char *sidecar;
    const char *visual;
    const char *click;
};

// Several sidecar styles may share a visual: "largePointer" is recorded as "pointer" with "pulse".
// A style missing from this table is treated like no style at all.
constexpr CursorStyleRow kCursorStyles[] = {
    { "pointer", "pointer", "pulse" },
    { "ring", "ring", "pulse" },
    { "largePointer", "pointer", "pulse" },
    { "touch", "touch", "ripple" },
    { "icon", "icon", "pulse" },
};

// The staging folder of one run, beside the library's folder so that its files rename
// into a take's folder; removed with everything in it when the run ends.
class StagingFolder {
public:
    // A library at /data/Library stages under /data/Importing/ in a folder with a fresh UUID, so
    // two runs at once do not meet in the same folder.
    explicit StagingFolder(const QString &libraryRoot)
    {
        QDir parent = QFileInfo(libraryRoot).absoluteDir();
        m_path = parent.absoluteFilePath(
            QStringLiteral("Importing/") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        QString error;
        // The common parent has to exist before the run's own folder can be made in it; the &&
        // stops at the first failure, so `error` tells of that one.
        m_ok = library::fs::createPrivateFolder(QFileInfo(m_path).absolutePath(), &error)
            && library::fs::createPrivateFolder(m_path, &error);
        if (!m_ok)
            qCWarning(lcShareImport).noquote() << QStringLiteral("no staging folder: %1").arg(error);
    }
    // Runs on every way out of the import, early returns included, so the steps need no clean-up
    // of their own. While another run still has its folder in the parent, the rmdir fails and the
    // parent stays.
    ~StagingFolder()
    {
        library::fs::removeTree(m_path);
        QDir().rmdir(QFileInfo(m_path).absolutePath()); // only when empty
    }
    // A copy's destructor would remove the folder while the first object still uses it.
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    bool ok() const { return m_ok; }
    QString file(const QString &name) const { return m_path + QLatin1Char('/') + name; }

private:
    QString m_path;
    bool m_ok = false;
};

// An asset fetched into the staging folder, waiting to be renamed into the take.
struct StagedAsset {
    // The name the file gets in the take's folder, which for a cursor track is the library's fixed
    // name and not the one the share used.
    QString destinationName;
    QString stagedPath;
    bool isCursor = false;
};

// Renames `staged` over `name` in `folder`, only when the destination is a file (or
// nothing) whose folder really is `folder`.
bool moveIntoTake(const QString &staged, const QString &folder, const QString &name)
{
    const QString destination = folder + QLatin1Char('/') + name;
    const QFileInfo target(destination);
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    // Comparing resolved folders catches a name that leads elsewhere: "../x.png" has the take's
    // parent as its folder and is refused. A take folder that does not exist resolves to an empty
    // path and is refused too.
    if (canonicalFolder.isEmpty() || QFileInfo(target.absolutePath()).canonicalFilePath() != canonicalFolder) {
        qCWarning(lcShareImport).noquote() << QStringLiteral("left out %1: not inside the take's folder").arg(name);
        return false;
    }
    // A folder or other special entry of that name stops the move. A symbolic link is let through
    // whatever it points to, since it is the name itself that gets replaced.
    if (target.exists() && !target.isSymLink() && !target.isFile()) {
        qCWarning(lcShareImport).noquote() << QStringLiteral("left out %1: not a file in the take").arg(name);
        return false;
    }
    QString error;
    if (!files::replaceFile(staged, destination, &error)) {
        qCWarning(lcShareImport).noquote() << QStringLiteral("could not place %1: %2").arg(name, error);
        return false;
    }
    return true;
}

std::optional<QByteArray> readLocalDocument(const QString &path, qint64 maxBytes)
{
    // The size is looked at before reading, so an oversized file is not loaded into memory. A file
    // of exactly `maxBytes` still passes; a folder or a missing file gives nothing.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxBytes)
        return std::nullopt;
    return files::readRegularFile(path);
}

} // namespace

ShareImport::ShareImport(Environment environment)
    : m_env(std::move(environment))
{
}

ShareImport::~ShareImport()
{
    // Only the manager made by network() is deleted; one that came with the environment is left to
    // its owner. When none was made the pointer is null and delete does nothing.
    delete m_ownNetwork.data();
}

// The environment's manager takes precedence. Without one, a manager is made at the first request
// and reused by later ones, so the destructor has a single object to delete.
QNetworkAccessManager &ShareImport::network()
{
    if (m_env.network)
        return *m_env.network;
    if (!m_ownNetwork)
        m_ownNetwork = new QNetworkAccessManager();
    return *m_ownNetwork;
}

// The id becomes a path segment in fetchHostedShareMedia() and a filter value in
// fetchAppendShareMedia(). Keeping out characters such as "/", "?", "&" and "." means it cannot
// change the shape of either address.
bool ShareImport::isValidShareID(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return pattern.match(id).hasMatch();
}

// Names that belong to the take's own files. isAllowedAssetName() refuses them for assets, since a
// share listing "meta.json" as an asset would otherwise replace the take's record.
const QStringList &ShareImport::takeFileNames()
{
    static const QStringList names { QStringLiteral("meta.json"), QStringLiteral("screen.mp4"),
        QStringLiteral("composition.json"), QStringLiteral("captions.json"), QStringLiteral("sidecar.json"),
        QStringLiteral("webcam.mp4"), QStringLiteral("mic.m4a") };
    return names;
}

// The telemetry file name is reserved for the asset handled as the cursor track, because that one
// is decoded before it is stored. An asset with this name that is not handled so is refused, as
// are names that start with a dot.
bool ShareImport::isAllowedAssetName(const QString &name, bool asCursor)
{
    if (!isSafeAssetFileName(name) || name.startsWith(QLatin1Char('.')) || takeFileNames().contains(name))
        return false;
    return asCursor || name != QLatin1String(library::kCursorTelemetryFileName);
}

// Both sides are trimmed, so a stored " abc " matches "abc". A missing or blank token matches
// nothing, which keeps takes without a share from being picked, and with duplicates the first in
// the list wins.
std::optional<RecordingMeta> ShareImport::recordingForHostedShareToken(
    const QList<RecordingMeta> &recordings, const std::optional<QString> &token)
{
    if (!token)
        return std::nullopt;
    const QString wanted = token->trimmed();
    if (wanted.isEmpty())
        return std::nullopt;
    for (const RecordingMeta &meta : recordings)
        if (meta.hostedShareToken && meta.hostedShareToken->trimmed() == wanted)
            return meta;
    return std::nullopt;
}

// Rewrites a received sidecar so that its references name files of the take, and drops those that
// neither the screen movie nor a key of `assets` can satisfy. It works on its own copy and touches
// no files.
ProjectSidecar ShareImport::localizedImportSidecar(ProjectSidecar sidecar, const AssetMap &assets)
{
    const QString screen = QString::fromLatin1(library::kScreenMovieFileName);
    // The screen movie counts as available even when no asset lists it, because the library's
    // import supplies it.
    QSet<QString> available { screen };
    for (auto it = assets.cbegin(); it != assets.cend(); ++it)
        available.insert(lastComponent(it.key()));
    // Only the last path component is compared, so a reference to "media/logo.png" is met by an
    // asset listed as "logo.png".
    const auto has = [&](const QString &path) { return available.contains(lastComponent(path)); };

    // The old name must be saved before it is overwritten, as the clips below are compared with
    // it. With a source video "final.mp4", a clip on "final.mp4" is pointed at the screen movie;
    // without the saved name it would be dropped as unknown.
    const QString receivedVideo = sidecar.sourceVideo;
    sidecar.sourceVideo = screen;
    // The track is stored under the library's fixed name whatever the share called it, so the
    // reference is changed to that name and not just shortened.
    if (sidecar.cursorTrackFile) {
        sidecar.cursorTrackFile = has(*sidecar.cursorTrackFile)
            ? std::optional(QString::fromLatin1(library::kCursorTelemetryFileName))
            : std::nullopt;
    }
    sidecar.voiceClips.removeIf([&](const ProjectSidecar::VoiceClip &clip) { return !has(clip.file); });
    sidecar.videoOverlays.removeIf([&](const ProjectSidecar::VideoOverlay &overlay) { return !has(overlay.file); });
    if (sidecar.clips) {
        QList<ProjectSidecar::TimelineClip> kept;
        for (ProjectSidecar::TimelineClip clip : *sidecar.clips) {
            if (clip.sourceFile == receivedVideo)
                clip.sourceFile = screen;
            if (has(clip.sourceFile))
                kept.append(clip);
        }
        // When no clip is left, the field is cleared instead of holding an empty list, the same
        // state as a sidecar that came without clips.
        sidecar.clips = kept.isEmpty() ? std::nullopt : std::optional(kept);
    }
    if (sidecar.backgroundImageFile && has(*sidecar.backgroundImageFile))
        sidecar.backgroundImageFile = lastComponent(*sidecar.backgroundImageFile);
    else
        sidecar.backgroundImageFile.reset();
    // A "custom" background needs its image. Once the image is gone, the style falls back to the
    // built-in "bone"; other styles are left as they are.
    if (!sidecar.backgroundImageFile && sidecar.background == QLatin1String("custom"))
        sidecar.background = QStringLiteral("bone");
    return sidecar;
}

// Applies the address rule to a server's answer. A bad video or sidecar address refuses the whole
// answer, while a bad asset address costs only that asset. The log lines give just the scheme,
// since the rest of an address may hold a token or signature.
std::optional<HostedShareMedia> ShareImport::checkedMedia(HostedShareMedia media)
{
    if (!api::isSecureOrLoopbackURL(media.video)) {
        qCWarning(lcShareImport).noquote() << QStringLiteral("refused a share answer: its video is at %1")
                                                  .arg(media.video.scheme() + QLatin1Char(':'));
        return std::nullopt;
    }
    if (media.sidecar && !api::isSecureOrLoopbackURL(*media.sidecar)) {
        qCWarning(lcShareImport).noquote() << QStringLiteral("refused a share answer: its sidecar is at %1")
                                                  .arg(media.sidecar->scheme() + QLatin1Char(':'));
        return std::nullopt;
    }
    for (auto it = media.assetURLs.begin(); it != media.assetURLs.end();) {
        if (api::isSecureOrLoopbackURL(it.value())) {
            ++it;
            continue;
        }
        qCWarning(lcShareImport).noquote()
            << QStringLiteral("left out asset %1: at %2").arg(it.key(), it.value().scheme() + QLatin1Char(':'));
        // erase() returns the following entry, so the iterator is advanced by hand only for
        // entries that are kept.
        it = media.assetURLs.erase(it);
    }
    return media;
}

// Fetches a small document into memory, with `maxBytes` as the request's reply limit. An
// unsuccessful status and a transport error both end as nothing, so callers cannot tell them
// apart. The parameters are values because the coroutine may outlive the caller's arguments.
QCoro::Task<std::optional<QByteArray>> ShareImport::fetchDocument(QUrl url, qint64 maxBytes, std::stop_token stop)
{
    api::HttpRequest request;
    request.url = url;
    request.transferTimeout = m_env.transferTimeout;
    request.maxReplyBytes = maxBytes;
    try {
        auto sending = api::sendHttp(network(), std::move(request), stop);
        const api::HttpResponse response = co_await std::move(sending);
        if (!response.isSuccess()) {
            qCInfo(lcShareImport).noquote()
                << QStringLiteral("%1 answered %2").arg(described(url)).arg(response.status);
            co_return std::nullopt;
        }
        co_return response.body;
    } catch (const api::TransportError &error) {
        qCInfo(lcShareImport).noquote() << QStringLiteral("%1: %2").arg(described(url), error.userMessage());
        co_return std::nullopt;
    }
}

QCoro::Task<bool> ShareImport::download(
    QUrl url, QString path, std::function<void(qint64, qint64)> progress, std::stop_token stop)
{
    api::HttpRequest request;
    request.url = url;
    request.transferTimeout = m_env.transferTimeout;
    request.saveBodyTo = path;
    request.downloadProgress = std::move(progress);
    try {
        auto sending = api::sendHttp(network(), std::move(request), stop);
        const api::HttpResponse response = co_await std::move(sending);
        if (response.isSuccess())
            co_return true;
        qCInfo(lcShareImport).noquote() << QStringLiteral("%1 answered %2").arg(described(url)).arg(response.status);
    } catch (const api::TransportError &error) {
        qCInfo(lcShareImport).noquote() << QStringLiteral("%1: %2").arg(described(url), error.userMessage());
    }
    // Reached after an unsuccessful status as well as a transport error. The file may hold an
    // error page or half a body, so a false result leaves nothing at `path`.
    QFile::remove(path);
    co_return false;
}

QCoro::Task<std::optional<HostedShareMedia>> ShareImport::fetchHostedShareMedia(
    QString token, QUrl apiBaseURL, std::stop_token stop)
{
    if (!isValidShareID(token)) {
        qCWarning(lcShareImport) << "refused a share token that is not 1 to 128 letters, digits, \"_\" or \"-\"";
        co_return std::nullopt;
    }
    QUrl url = apiBaseURL;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("shares/") + token);
    auto fetching = fetchDocument(url, kMaxDocumentBytes, stop);
    const std::optional<QByteArray> body = co_await std::move(fetching);
    if (!body)
        co_return std::nullopt;
    // Decoding a server's answer may throw; that is caught here so that a malformed answer looks
    // to the caller like a share that was not found.
    try {
        const auto media = HostedShareMedia::resolve(HostedShareMediaResponse::decode(*body), token);
        if (!media)
            co_return std::nullopt;
        co_return checkedMedia(*media);
    } catch (const std::exception &error) {
        qCInfo(lcShareImport).noquote()
            << QStringLiteral("the share's media do not decode: %1").arg(QString::fromUtf8(error.what()));
        co_return std::nullopt;
    }
}

// Asks the hosted API first, when there is one, and the share table only if that gives no media.
// Both routes end in checkedMedia(), so the same address rule holds whichever one answers.
QCoro::Task<std::optional<HostedShareMedia>> ShareImport::fetchAppendShareMedia(
    QString shareID, std::optional<QUrl> apiBaseURL, api::SupabaseShareConfig config, std::stop_token stop)
{
    if (!isValidShareID(shareID)) {
        qCWarning(lcShareImport) << "refused a share id that is not 1 to 128 letters, digits, \"_\" or \"-\"";
        co_return std::nullopt;
    }
    if (apiBaseURL) {
        auto hosted = fetchHostedShareMedia(shareID, *apiBaseURL, stop);
        if (std::optional<HostedShareMedia> media = co_await std::move(hosted))
            co_return media;
    }
    const QString base = config.trimmedBaseURL();
    // The hosted lookup may have come back empty because the run was stopped, so the stop is
    // tested before a second request goes out. An incomplete configuration ends here as well.
    if (base.isEmpty() || config.anonKey.isEmpty() || stop.stop_requested())
        co_return std::nullopt;
    // Strict parsing makes a malformed base or table name fail the validity test below instead of
    // being quietly corrected into another address.
    QUrl url(base + QStringLiteral("/rest/v1/") + config.metadataTable, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        co_return std::nullopt;
    QUrlQuery query;
    // For the id "abc" the query asks for id=eq.abc, with only the two address columns selected.
    query.addQueryItem(QStringLiteral("id"), QStringLiteral("eq.") + shareID);
    query.addQueryItem(QStringLiteral("select"), QStringLiteral("video_url,sidecar_url"));
    url.setQuery(query);

    api::HttpRequest request;
    request.url = url;
    // The table lookup waits at most 60 seconds: a configured limit of 300000 ms becomes 60000 ms,
    // while one of 20000 ms stays.
    request.transferTimeout = std::min(m_env.transferTimeout, std::chrono::milliseconds(60000));
    request.maxReplyBytes = kMaxDocumentBytes;
    request.setHeader("Authorization", "Bearer " + config.anonKey.toUtf8());
    request.setHeader("apikey", config.anonKey.toUtf8());
    request.credentialed = true; // the anonymous key goes only over https or to loopback
    QJsonValue document;
    try {
        auto sending = api::sendHttp(network(), std::move(request), stop);
        const api::HttpResponse response = co_await std::move(sending);
        if (!response.isSuccess()) {
            qCInfo(lcShareImport).noquote() << QStringLiteral("the share table answered %1").arg(response.status);
            co_return std::nullopt;
        }
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(response.body, &error);
        if (error.error != QJsonParseError::NoError || !parsed.isArray() || parsed.array().isEmpty())
            co_return std::nullopt;
        document = parsed.array().first(); // only the first row counts
    } catch (const api::TransportError &error) {
        qCInfo(lcShareImport).noquote() << QStringLiteral("the share table: %1").arg(error.userMessage());
        co_return std::nullopt;
    }
    // A first element that is not an object turns into an empty one here, so it is refused by the
    // same test as an empty row.
    const QJsonObject row = document.toObject();
    if (row.isEmpty() || !row.value(QStringLiteral("video_url")).isString())
        co_return std::nullopt;
    HostedShareMedia media;
    media.token = shareID;
    const QString video = row.value(QStringLiteral("video_url")).toString();
    media.video = QUrl(video, QUrl::StrictMode);
    if (video.isEmpty() || !media.video.isValid())
        co_return std::nullopt;
    // An empty or unparsable sidecar address is ignored and the video can still be imported. One
    // that parses but breaks the address rule refuses the whole answer in checkedMedia().
    if (const QJsonValue sidecar = row.value(QStringLiteral("sidecar_url")); sidecar.isString()) {
        const QUrl parsed(sidecar.toString(), QUrl::StrictMode);
        if (!sidecar.toString().isEmpty() && parsed.isValid())
            media.sidecar = parsed;
    }
    co_return checkedMedia(std::move(media));
}

// Gives the take's record, or nothing when a step up to the library's import fails. After that,
// trouble with the side files is only logged and the record is still returned, unless the library
// has gone. A non-empty `assets` from the caller is used in place of the share's own list.
QCoro::Task<std::optional<RecordingMeta>> ShareImport::importDeepLinkRecording(
    KovaDeepLink::ImportRequest request, std::optional<AssetMap> assets, Progress progress, std::stop_token stop)
{
    library::RecordingLibrary *library = m_env.library;
    if (!library)
        co_return std::nullopt;
    const QPointer<library::RecordingLibrary> alive(library);

    QUrl videoAddress = request.videoURL;
    std::optional<QUrl> sidecarAddress = request.sidecarURL;
    std::optional<QString> title = request.title;
    std::optional<QString> permission = request.permission;
    std::optional<QString> shareToken = request.shareToken;
    std::optional<QString> videoID;
    AssetMap assetMap = assets.value_or(AssetMap());
    // Addresses of the request itself may be local files of the tool; a server's may not.
    bool videoFromRequest = true;
    bool sidecarFromRequest = true;

    // An empty token counts as no share and passes. A malformed one ends the import before
    // anything is requested, as it would otherwise be written into the take's record.
    if (shareToken && !shareToken->isEmpty() && !isValidShareID(*shareToken)) {
        qCWarning(lcShareImport)
            << "refused an import whose share token is not 1 to 128 letters, digits, \"_\" or \"-\"";
        co_return std::nullopt;
    }

    // 1. The share's media, when the request names a hosted share.
    if (shareToken && !shareToken->isEmpty() && request.apiBaseURL) {
        // A failed lookup does not end the import: the request's own addresses stay in use and
        // both "from request" flags stay true.
        auto fetching = fetchHostedShareMedia(*shareToken, *request.apiBaseURL, stop);
        if (const std::optional<HostedShareMedia> media = co_await std::move(fetching)) {
            videoAddress = media->video;
            videoFromRequest = false;
            if (media->sidecar) {
                // The flag changes only together with the address. If the share has no sidecar,
                // the request's own remains, and may still be a local file of the tool.
                sidecarAddress = media->sidecar;
                sidecarFromRequest = false;
            }
            if (media->title)
                title = media->title;
            if (media->permission)
                permission = media->permission;
            if (media->token)
                shareToken = media->token;
            videoID = media->videoID;
            if (assetMap.isEmpty())
                assetMap = media->assetURLs;
        }
    }
    if (stop.stop_requested() || !alive)
        co_return std::nullopt;

    // A share already in the library is imported into its own take; at launch the takes
    // may still be being read: their reading is waited for, never done again here.
    while (alive && library->isLoadingTakes()) {
        // The signal may also announce other changes, so the loop tests the loading state again
        // after each one.
        auto reading = qCoro(library, &library::RecordingLibrary::recordingsChanged);
        co_await std::move(reading);
    }
    if (stop.stop_requested() || !alive)
        co_return std::nullopt;
    // Looked up only once the takes are read; earlier, a share already in the library would be
    // missed and get a second take. The token may by now be the one the server answered with.
    const std::optional<RecordingMeta> existing = recordingForHostedShareToken(library->recordings(), shareToken);
    // Has to live until the files are placed in step 6, because `staged` holds paths inside it.
    StagingFolder staging(library->rootPath());
    if (!staging.ok())
        co_return std::nullopt;

    // A request's own address: a file of the tool, or a web address; anything else is refused.
    const auto localPath = [&](const QUrl &url) -> std::optional<QString> {
        // Turns the check's exception into an empty result. Callers use the returned path, not the
        // URL's, and ask just before the file is read or imported.
        try {
            return checkRequestFile(url, request.origin, m_env.agentFolder);
        } catch (const RequestFileError &error) {
            qCWarning(lcShareImport).noquote() << error.userMessage();
            return std::nullopt;
        }
    };
    // Plain http passes here, which is enough for an address in the request itself. A video
    // address that came from elsewhere must also pass isSecureOrLoopbackURL() in step 3.
    const auto isWebAddress = [](const QUrl &url) {
        return (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
            && !url.host().isEmpty();
    };

    // 2. The sidecar.
    std::optional<QByteArray> sidecarBytes;
    std::optional<ProjectSidecar> sidecar;
    if (sidecarAddress) {
        if (sidecarFromRequest && sidecarAddress->isLocalFile()) {
            const std::optional<QString> path = localPath(*sidecarAddress);
            if (!path)
                co_return std::nullopt;
            auto reading = runOnWorker([path = *path] { return readLocalDocument(path, kMaxDocumentBytes); });
            sidecarBytes = co_await std::move(reading);
        } else if (isWebAddress(*sidecarAddress)) {
            auto fetching = fetchDocument(*sidecarAddress, kMaxDocumentBytes, stop);
            sidecarBytes = co_await std::move(fetching);
        }
        // A sidecar that was named but could not be read ends the import, including one whose
        // address is neither a local file nor a web address. One that was read but does not decode
        // lets the import go on with `sidecar` empty.
        if (!sidecarBytes || !alive)
            co_return std::nullopt;
        // Up to 8 MiB of JSON: decoded on a worker.
        auto decoding = runOnWorker([bytes = *sidecarBytes]() -> std::optional<ProjectSidecar> {
            try {
                return library::decodeProjectSidecar(bytes);
            } catch (const std::exception &error) {
                qCInfo(lcShareImport).noquote()
                    << QStringLiteral("the sidecar does not decode: %1").arg(QString::fromUtf8(error.what()));
                return std::nullopt;
            }
        });
        sidecar = co_await std::move(decoding);
        if (!alive)
            co_return std::nullopt;
        // When the sidecar's source video is among the assets, that asset replaces the video
        // address. For example, a source video "media/raw.mp4" with an asset "raw.mp4" downloads
        // the asset. Clearing the flag means this address is not accepted as a local file.
        if (sidecar && !assetMap.isEmpty()) {
            const QString source = lastComponent(sidecar->sourceVideo);
            if (assetMap.contains(source)) {
                videoAddress = assetMap.value(source);
                videoFromRequest = false;
            }
        }
    }

    // 3. The video.
    QString videoPath;
    bool downloaded = false;
    // A local file is imported from where it lies, and `downloaded` stays false so the library
    // knows it is not the import's own to move. A web video is staged first.
    if (videoFromRequest && videoAddress.isLocalFile()) {
        const std::optional<QString> path = localPath(videoAddress);
        if (!path)
            co_return std::nullopt;
        videoPath = *path;
    } else if (isWebAddress(videoAddress) && (videoFromRequest || api::isSecureOrLoopbackURL(videoAddress))) {
        const QString partial = staging.file(QStringLiteral("video.partial"));
        const auto received = [progress](qint64 bytes, qint64 total) {
            if (progress)
                progress({ ShareImportProgress::Phase::downloading, bytes, total, 0 });
        };
        auto downloading = download(videoAddress, partial, received, stop);
        if (!co_await std::move(downloading) || !alive)
            co_return std::nullopt;
        // The .mp4 name is given only after the download has succeeded, so a partial file does not
        // carry it.
        videoPath = staging.file(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4"));
        if (!files::replaceFile(partial, videoPath))
            co_return std::nullopt;
        downloaded = true;
    } else {
        qCWarning(lcShareImport).noquote()
            << QStringLiteral("refused to import a video at %1").arg(videoAddress.scheme() + QLatin1Char(':'));
        co_return std::nullopt;
    }

    // 4. The share's other files, into the staging folder.
    QList<StagedAsset> staged;
    bool cursorFound = false;
    const QString cursorFile = QString::fromLatin1(library::kCursorTelemetryFileName);
    // The sidecar may call its track by another name, such as "track-1.json". An asset with that
    // name or the library's fixed one is taken as the cursor track, and both are stored under the
    // fixed name.
    const std::optional<QString> cursorName
        = sidecar && sidecar->cursorTrackFile ? std::optional(lastComponent(*sidecar->cursorTrackFile)) : std::nullopt;
    // Side files are fetched only when a sidecar was read, whether or not it decoded; a video
    // without one is imported alone.
    if (sidecarBytes) {
        int index = 0;
        for (auto it = assetMap.cbegin(); it != assetMap.cend(); ++it) {
            const QString name = lastComponent(it.key());
            if (name.isEmpty())
                continue;
            // The source video has already been dealt with as the take's video, so fetching it
            // again as an asset would only repeat the download.
            if (sidecar && name == lastComponent(sidecar->sourceVideo))
                continue;
            const bool isCursor = name == cursorName || name == cursorFile;
            const QString destination = isCursor ? cursorFile : name;
            if (!isAllowedAssetName(name, isCursor) || !api::isSecureOrLoopbackURL(it.value())) {
                qCWarning(lcShareImport).noquote() << QStringLiteral("left out asset %1").arg(name);
                continue;
            }
            // Staged files are numbered, so a share's names play no part in the staging paths, and
            // two keys ending in the same name do not overwrite each other here.
            const QString path = staging.file(QStringLiteral("asset-%1.partial").arg(index++));
            if (isCursor) {
                auto fetching = fetchDocument(it.value(), kMaxCursorTrackBytes, stop);
                const std::optional<QByteArray> bytes = co_await std::move(fetching);
                if (!alive)
                    co_return std::nullopt;
                if (!bytes)
                    continue;
                // Up to 64 MiB: decoded, checked and written again on a worker.
                auto writing = runOnWorker([bytes = *bytes, path] {
                    try {
                        // Decoding and encoding again means that only data which reads as a cursor
                        // track reaches the take, in the library's own form. Data that does not
                        // decode is left out and the import goes on.
                        const QByteArray track = library::encodeCursorTelemetry(library::decodeCursorTelemetry(bytes));
                        return files::writeAtomically(path, track);
                    } catch (const std::exception &error) {
                        qCInfo(lcShareImport).noquote() << QStringLiteral("the cursor track does not decode: %1")
                                                               .arg(QString::fromUtf8(error.what()));
                        return false;
                    }
                });
                const bool written = co_await std::move(writing);
                if (!alive)
                    co_return std::nullopt;
                if (written)
                    staged.append({ destination, path, true });
            } else {
                auto downloading = download(it.value(), path, {}, stop);
                const bool fetched = co_await std::move(downloading);
                if (!alive)
                    co_return std::nullopt;
                if (fetched)
                    staged.append({ destination, path, false });
            }
            // A stopped fetch looks like a failed one, and a failed asset is merely skipped, so
            // the stop has to be asked for separately in each round.
            if (stop.stop_requested())
                co_return std::nullopt;
        }
    }
    if (stop.stop_requested())
        co_return std::nullopt;

    // 5. The take: made, or its video replaced, by the library, with the share's fields
    // (written once, with its record).
    RecordingMeta prepared;
    // Starting from the existing record keeps its id, and with it the take's folder, as well as
    // the fields not set below. A new take gets its creation time from the library's clock.
    if (existing) {
        prepared = *existing;
    } else {
        prepared.id = QUuid::createUuid();
        prepared.createdAt = library->clock().wallNow();
        prepared.hasMicrophone = false;
    }
    // A blank title does not wipe one that an existing take already has.
    if (title && !title->trimmed().isEmpty())
        prepared.sourceTitle = title->trimmed();
    else if (!existing)
        prepared.sourceTitle.reset();
    // Without a token, an existing take's share fields are left alone. With one, all three are set
    // together, so an API base or permission from an earlier import does not linger beside the new
    // token.
    if (shareToken && !shareToken->isEmpty()) {
        prepared.hostedShareToken = shareToken;
        prepared.hostedShareAPIBaseURL
            = request.apiBaseURL ? std::optional(request.apiBaseURL->toString()) : std::nullopt;
        prepared.hostedSharePermission = permission;
    }
    if (videoID && !videoID->isEmpty())
        prepared.remoteVideoID = videoID;
    RecordingMeta meta;
    try {
        // In this phase the byte counts carry no news, 0 and -1, and the last value holds the
        // fraction done. While downloading it is the other way round.
        const auto fraction = [progress](double done) {
            if (progress)
                progress({ ShareImportProgress::Phase::importing, 0, -1, done });
        };
        // A download is the import's own file: renamed into the take when it can be taken as it is.
        auto importing = library->importVideo(videoPath, prepared, fraction, stop, downloaded);
        meta = co_await std::move(importing);
    } catch (const std::exception &error) {
        qCInfo(lcShareImport).noquote()
            << QStringLiteral("the library import failed: %1").arg(QString::fromUtf8(error.what()));
        co_return std::nullopt;
    }
    if (!alive)
        co_return std::nullopt;
    if (!sidecarBytes)
        co_return meta;

    // 6. The side files, renamed into the take's folder, and the sidecar written, on a worker.
    const QString folder = library->takeFolder(meta.id);
    // Tells whether this import speaks of a cursor track at all. If it does not, a telemetry file
    // left in the folder by an earlier import is not counted as found.
    const bool cursorListed = std::any_of(assetMap.keyBegin(), assetMap.keyEnd(), [&](const QString &key) {
        const QString name = lastComponent(key);
        return name == cursorName || name == cursorFile;
    }) || (sidecar && sidecar->cursorTrackFile == cursorFile);
    std::optional<ProjectSidecar> localized;
    if (sidecar)
        localized = localizedImportSidecar(*sidecar, assetMap);
    // Everything is captured by value because the work runs on another thread; the library itself
    // is not touched there.
    auto placing = runOnWorker([staged, folder, cursorFile, cursorListed, localized] {
        bool found = false;
        for (const StagedAsset &asset : staged) {
            if (moveIntoTake(asset.stagedPath, folder, asset.destinationName) && asset.isCursor)
                found = true;
        }
        // A track of an earlier import stays the take's when it still reads as one.
        if (!found)
            found = cursorListed && library::readCursorTelemetry(folder + QLatin1Char('/') + cursorFile).has_value();
        // If the sidecar did not decode, nothing is written here.
        if (localized) {
            QString error;
            if (!library::writeProjectSidecar(
                    *localized, folder + QStringLiteral("/sidecar.json"), library::SidecarLayout::compact, &error))
                qCWarning(lcShareImport).noquote() << QStringLiteral("could not write the sidecar: %1").arg(error);
        }
        return found;
    });
    cursorFound = co_await std::move(placing);
    if (!alive)
        co_return std::nullopt;

    // Only a track that is really in the take's folder changes the record; otherwise the record is
    // returned as the library's import left it.
    if (cursorFound) {
        meta.hasCursor = true;
        meta.clickCaptureActive = true;
        meta.capturedSystemCursor = false;
        const CursorStyleRow *row = nullptr;
        if (sidecar && sidecar->cursorVisualStyle) {
            for (const CursorStyleRow &candidate : kCursorStyles)
                if (*sidecar->cursorVisualStyle == QLatin1String(candidate.sidecar))
                    row = &candidate;
        }
        // A known style overwrites the recorded visual but keeps a click animation already chosen:
        // "touch" on a record with "ring" and "pulse" gives "touch" and "pulse". Without a known
        // style, only empty fields are filled.
        if (row) {
            meta.preferredCursorVisualStyle = QString::fromLatin1(row->visual);
            if (!meta.preferredCursorClickAnimationStyle)
                meta.preferredCursorClickAnimationStyle = QString::fromLatin1(row->click);
        } else {
            if (!meta.preferredCursorVisualStyle)
                meta.preferredCursorVisualStyle = QStringLiteral("pointer");
            if (!meta.preferredCursorClickAnimationStyle)
                meta.preferredCursorClickAnimationStyle = QStringLiteral("pulse");
        }
        // The video is already in the library by now, so a failed save is logged and does not turn
        // the import into a failure.
        try {
            library->saveMeta(meta);
        } catch (const std::exception &error) {
            qCWarning(lcShareImport).noquote()
                << QStringLiteral("could not save the take's record: %1").arg(QString::fromUtf8(error.what()));
        }
    }
    co_return meta;
}

} // namespace ombrix::agent
