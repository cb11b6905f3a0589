#pragma once

#include "agent/HostedShareMedia.h"
#include "agent/KovaDeepLink.h"
#include "api/HttpTransfer.h"
#include "api/ShareBackendConfig.h"
#include "library/ProjectSidecar.h"
#include "library/RecordingMeta.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace ombrix::library {
class RecordingLibrary;
}

// The import of a video named by a URL request, a web address or a hosted share into a
// take of the library, with the share's project sidecar, cursor track and other files.
//
// Everything the routine fetches is downloaded before the library is touched: into a
// staging folder inside the library's folder (partial files, renamed into place), so that
// a failed or cancelled import leaves no new take and an import over an existing take
// changes that take only once its new video has been made. It is then handed to the
// library's import (which copies or converts it on a worker), and the side files are
// renamed into the take's folder one by one.
//
// What comes from outside is checked before it is used:
// - every download needs an HTTP status of 2xx; the media answer and the sidecar are
//   read up to 8 MiB, a cursor track up to 64 MiB; a transfer that moves no byte for
//   `transferTimeout` ends;
// - every address taken from a server's answer must be https, or http to a loopback
//   host: an answer naming anything else (a file: address among them) is refused whole,
//   an asset of that kind is left out;
// - share tokens and ids must be 1 to 128 of A-Z, a-z, 0-9, "_" and "-" before any
//   request is made with them;
// - an asset is saved only under a plain file name that does not start with "." and
//   names none of the take's own files ("cursor.json" only as the cursor track), into
//   the take's folder itself, replacing only a file there;
// - a sidecar is written only when it decodes (re-encoded, with its file references
//   rewritten for the take), a cursor track only when it decodes as one;
// - a local file (the request's video or sidecar) is used only when it passes
//   checkRequestFile() (RequestFile.h) for the request's origin.
//
// The routine shows nothing and never throws: every failure is a result of none, logged
// on "Ombrix.ShareImport" without tokens. GUI thread.
namespace ombrix::agent {

// How far an import has come, for its busy control.
struct ShareImportProgress {
    enum class Phase { downloading, importing };
    Phase phase = Phase::downloading;
    qint64 receivedBytes = 0; // downloading: bytes of the video received so far
    qint64 totalBytes = -1; // downloading: the video's announced size, -1 when unknown
    double fraction = 0; // importing: the library import's fraction done
};

class ShareImport {
public:
    struct Environment {
        library::RecordingLibrary *library = nullptr;
        // The network access manager of every request; one of the routine's own when null.
        QNetworkAccessManager *network = nullptr;
        // How long a transfer may move no byte before it ends.
        std::chrono::milliseconds transferTimeout = api::kDefaultTransferTimeout;
        // The agent folder that local request files may come from (agentFolder() when empty).
        QString agentFolder;
    };

    using AssetMap = QMap<QString, QUrl>;
    using Progress = std::function<void(const ShareImportProgress &)>;

    static constexpr qint64 kMaxDocumentBytes = 8ll * 1024 * 1024;
    static constexpr qint64 kMaxCursorTrackBytes = 64ll * 1024 * 1024;
    static constexpr int kMaxShareIDLength = 128;

    explicit ShareImport(Environment environment);
    ~ShareImport();
    ShareImport(const ShareImport &) = delete;
    ShareImport &operator=(const ShareImport &) = delete;

    // GET <api>/shares/<token>: the share's media, or none (any failure, a refused token
    // or an answer naming an address that is not https or loopback http).
    QCoro::Task<std::optional<HostedShareMedia>> fetchHostedShareMedia(
        QString token, QUrl apiBaseURL, std::stop_token stop = {});
    // The media of an append: the hosted API first when `apiBaseURL` is given, then the
    // share row of the Supabase table `config` names; none when neither has it.
    QCoro::Task<std::optional<HostedShareMedia>> fetchAppendShareMedia(
        QString shareID, std::optional<QUrl> apiBaseURL, api::SupabaseShareConfig config, std::stop_token stop = {});

    // The whole import; the take's saved record, or none. `assets` (the append's share
    // files) wins over the media answer's own when it is not empty.
    QCoro::Task<std::optional<library::RecordingMeta>> importDeepLinkRecording(KovaDeepLink::ImportRequest request,
        std::optional<AssetMap> assets = std::nullopt, Progress progress = {}, std::stop_token stop = {});

    // --- the pure parts ----------------------------------------------------------
    // [A-Za-z0-9_-]{1,128}
    static bool isValidShareID(const QString &id);
    // Whether an asset may be saved under `name` in a take's folder (`asCursor`: it is the
    // share's cursor track, which is saved as "cursor.json").
    static bool isAllowedAssetName(const QString &name, bool asCursor);
    // The take files no asset may replace.
    static const QStringList &takeFileNames();
    // The first take whose trimmed share token equals the trimmed `token`.
    static std::optional<library::RecordingMeta> recordingForHostedShareToken(
        const QList<library::RecordingMeta> &recordings, const std::optional<QString> &token);
    // The sidecar rewritten for the imported take: its video is "screen.mp4", its cursor
    // track "cursor.json", and it keeps only the files the take has.
    static library::ProjectSidecar localizedImportSidecar(library::ProjectSidecar sidecar, const AssetMap &assets);
    // The media with every address checked: none when the video or the sidecar is not
    // an allowed remote address; such assets are left out.
    static std::optional<HostedShareMedia> checkedMedia(HostedShareMedia media);

private:
    struct Run;
    QNetworkAccessManager &network();
    QCoro::Task<std::optional<QByteArray>> fetchDocument(QUrl url, qint64 maxBytes, std::stop_token stop);
    QCoro::Task<bool> download(
        QUrl url, QString path, std::function<void(qint64, qint64)> progress, std::stop_token stop);

    Environment m_env;
    QPointer<QNetworkAccessManager> m_ownNetwork;
};

} // namespace ombrix::agent
