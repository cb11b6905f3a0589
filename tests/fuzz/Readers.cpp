// The readers of outside or stored documents that are fuzzed, each reading a document
// the way the application does.
#include "Readers.h"

#include "agent/HostedShareMedia.h"
#include "agent/KovaDeepLink.h"
#include "app/SingleInstance.h"
#include "app/UpdateCheck.h"
#include "foundation/Clock.h"
#include "foundation/Error.h"
#include "foundation/Json.h"
#include "library/CursorTelemetry.h"
#include "library/LibraryJson.h"
#include "library/Project.h"
#include "library/ProjectSidecar.h"
#include "library/RecordingMeta.h"
#include "model/CaptionSegment.h"
#include "model/CompositionDocument.h"
#include "platform/BundleInfo.h"
#include "render/FileHashIndex.h"

#include <QLoggingCategory>

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace ombrix::fuzz {

namespace {

void readMeta(const QByteArray &data)
{
    library::LibraryJson::decode<library::RecordingMeta>(data);
}

void readProjects(const QByteArray &data)
{
    library::LibraryJson::decode<QList<library::Project>>(data);
}

// The track's reader has a fast path for the usual point; it must agree with the
// general decoders on every input, value and error alike.
void readCursorTrackBothWays(const QByteArray &data)
{
    std::optional<library::CursorTelemetry> fast;
    QString fastError;
    try {
        fast = library::decodeCursorTelemetry(data);
    } catch (const json::DecodeError &error) {
        fastError = error.userMessage();
    }
    std::optional<library::CursorTelemetry> general;
    QString generalError;
    try {
        const json::ObjectReader reader(json::parse(data));
        library::CursorTelemetry track;
        track.points = reader.required<QList<library::CursorTelemetryPoint>>(QStringLiteral("points"));
        track.sampleHz = reader.required<int>(QStringLiteral("sampleHz"));
        general = track;
    } catch (const json::DecodeError &error) {
        generalError = error.userMessage();
    }
    if (fast.has_value() != general.has_value() || fastError != generalError
        || (fast && (fast->points != general->points || fast->sampleHz != general->sampleHz)))
        throw std::logic_error("the fast and the general reading of a pointer track differ: " + fastError.toStdString()
            + " / " + generalError.toStdString());
    if (!fast)
        throw json::DecodeError(json::DecodeError::Kind::DataCorrupted, {}, fastError);
}

// The export companion is a sidecar document too.
void readSidecar(const QByteArray &data)
{
    library::decodeProjectSidecar(data);
}

void readComposition(const QByteArray &data)
{
    json::decode<model::CompositionDocument>(json::parse(data));
}

void readCaptions(const QByteArray &data)
{
    json::decode<QList<model::CaptionSegment>>(json::parse(data));
}

// Answers of the update server come from outside.
void readUpdateManifest(const QByteArray &data)
{
    const auto manifest = app::decodeUpdateManifest(data);
    if (const auto *error = std::get_if<QString>(&manifest))
        throw Error(*error);
}

// A line of the single-instance channel, written by another process.
void readInstanceMessage(const QByteArray &data)
{
    if (!app::decodeInstanceMessage(data))
        throw Error(QStringLiteral("not an instance message"));
}

// URLs of the application's scheme, one a line, from any caller; the router never throws.
void readDeepLinks(const QByteArray &data)
{
    static VirtualClock clock;
    static agent::KovaDeepLink router(&clock);
    // The router notes every URL it gets; a million of them say nothing here.
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("Ombrix.DeepLink.info=false"));
        return true;
    }();
    Q_UNUSED(quiet);
    for (const QByteArray &line : data.split('\n')) {
        clock.advance(std::chrono::milliseconds(2500));
        router.handle(
            QUrl(QString::fromUtf8(line), QUrl::StrictMode), agent::RequestOrigin::tool(QStringLiteral("/tmp")));
    }
    router.consumeRecordRequest();
    router.consumeImportRequest();
    if (const auto request = router.consumeAgentRecordingRequest())
        agent::KovaDeepLink::replyURL(
            request->reply, { { QStringLiteral("error"), QString::fromUtf8(data.left(64)) } }, {});
    router.clearPendingRequests();
}

// The file-hash index is stored beside the render caches.
void readFileHashes(const QByteArray &data)
{
    if (!exporting::decodeFileHashIndex(data))
        throw Error(QStringLiteral("not a file-hash index"));
}

// The hosted API's share media come from outside; the resolved names must stay plain
// file names whatever the document holds.
void readShareMedia(const QByteArray &data)
{
    const auto response = agent::HostedShareMediaResponse::decode(data);
    if (const auto media = agent::HostedShareMedia::resolve(response, QStringLiteral("token"))) {
        for (const QString &name : media->assetURLs.keys())
            if (!agent::isSafeAssetFileName(name))
                throw std::logic_error("an unsafe asset name was resolved: " + name.toStdString());
    }
}

void readInfoPlist(const QByteArray &data)
{
    if (!platform::BundleInfo::parse(data))
        throw Error(QStringLiteral("not a property list"));
}

} // namespace

const std::vector<Reader> &desktopReaders()
{
    // A new reader of outside or stored documents joins with one line here (its name,
    // the syntax of its documents, the function that reads one as the application
    // does), or in ServiceReaders.cpp for a reader of the service, and at least one
    // valid document in tests/fuzz/seeds/<name>/. The build makes its libFuzzer
    // target fuzz_<name> from this line, so keep each entry on one line of this shape.
    static const std::vector<Reader> table {
        { "meta", Syntax::Json, readMeta },
        { "projects", Syntax::Json, readProjects },
        { "cursor", Syntax::Json, readCursorTrackBothWays },
        { "sidecar", Syntax::Json, readSidecar },
        { "composition", Syntax::Json, readComposition },
        { "captions", Syntax::Json, readCaptions },
        { "updateManifest", Syntax::Json, readUpdateManifest },
        { "instanceMessage", Syntax::Json, readInstanceMessage },
        { "deepLink", Syntax::Json, readDeepLinks },
        { "fileHashes", Syntax::Json, readFileHashes },
        { "infoPlist", Syntax::Xml, readInfoPlist },
        { "shareMedia", Syntax::Json, readShareMedia },
    };
    return table;
}

} // namespace ombrix::fuzz
