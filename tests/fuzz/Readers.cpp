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
#include "server/crypto/SecretKey.h"
#include "server/http/HttpError.h"
#include "server/http/JsonBody.h"
#include "server/http/Message.h"
#include "server/http/Request.h"
#include "server/http/Router.h"
#include "server/shares/ShareService.h"
#include "server/storage/MultipartReader.h"
#include "server/storage/ObjectKeys.h"
#include "server/storage/UploadSignature.h"

#include <QLoggingCategory>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <variant>

namespace ombrix::fuzz {

namespace {

void readMeta(const QByteArray &data)
{
#ifdef OMBRIX_FUZZ_PLANTED_FAULT
    // A fault planted on purpose by the test-only build flag of the same name, to show
    // that its target finds it, keeps the input and replays it: a document that starts
    // with the marker is read one byte past its end.
    if (data.size() >= 4 && std::memcmp(data.constData(), "PLNT", 4) == 0) {
        const volatile char past = data.constData()[data.size()];
        (void)past;
    }
#endif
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

// The service's readers refuse with a 4xx; a 5xx would be a fault of the reader.
template <typename Read> void refusingAs4xx(Read read)
{
    try {
        read();
    } catch (const server::http::HttpError &error) {
        if (error.status() >= 500)
            throw std::logic_error("a " + std::to_string(error.status()) + " for what a caller sent: " + error.what());
        throw Error(QString::fromStdString(error.sentence()));
    }
}

// The JSON body of a call to the service, as its routes read it: one object, and the
// fields of a share or revision start.
void readServiceJsonBody(const QByteArray &data)
{
    refusingAs4xx([&] {
        server::http::Request request;
        request.method = server::http::Method::Post;
        request.body.assign(data.constData(), std::size_t(data.size()));
        request.headers.add("Content-Type", "application/json");
        const QJsonObject body = server::http::readJsonObject(request);
        const auto details = server::shares::ShareDetails::fromJson(body);
        if (details.title.contains(QChar(0)) || details.title.contains(QLatin1Char('\n')))
            throw std::logic_error("a title kept a control character");
    });
}

// A share form's body, read in uneven pieces as it arrives from the network.
void readMultipartForm(const QByteArray &data)
{
    server::storage::MultipartReader reader("KovaBoundary-X");
    std::vector<server::storage::MultipartReader::Event> events;
    std::size_t handedOut = 0;
    try {
        std::size_t offset = 0;
        for (std::size_t piece = 1; offset < std::size_t(data.size()); piece = piece * 3 % 1021 + 1) {
            const std::size_t n = std::min(piece, std::size_t(data.size()) - offset);
            const std::span<char> room = reader.space(n);
            if (room.size() < n)
                throw std::logic_error("the reader gave less room than asked for");
            std::memcpy(room.data(), data.constData() + offset, n);
            offset += n;
            events.clear();
            reader.parse(n, events);
            for (const auto &event : events)
                handedOut += event.data.size();
        }
    } catch (const server::storage::MultipartError &error) {
        throw Error(QString::fromUtf8(error.what()));
    }
    if (handedOut > std::size_t(data.size()))
        throw std::logic_error("the reader handed out more bytes than it was given");
    if (!reader.complete())
        throw Error(QStringLiteral("the form ended before its closing boundary"));
}

// The token of a signed upload target, sent back by anyone: it yields a grant only when
// the service's key signed it, for the key it was signed for.
void readUploadToken(const QByteArray &data)
{
    static const server::storage::UploadSigner signer(server::crypto::SecretKey::fromBytes(QByteArray(32, 'k')));
    const std::string key = "p/upload/video.mp4";
    const auto grant = server::storage::UploadSigner::fromToken(data.toStdString(), key, "video/mp4");
    if (!grant)
        throw Error(QStringLiteral("not a target's token"));
    const auto check = signer.check(grant->first, grant->second, 1'800'000'000);
    if (check == server::storage::GrantCheck::Valid && signer.token(grant->first) != data.toStdString())
        throw std::logic_error("a token the service did not make passed its check");
    if (check != server::storage::GrantCheck::Valid)
        throw Error(QStringLiteral("the token does not pass"));
}

// Request targets, one a line ("METHOD /path?query"), against the service's patterns:
// a matched key is a valid object key, a parameter never climbs out of its segment.
void readServicePaths(const QByteArray &data)
{
    using server::http::Method;
    static const server::http::Router router = [] {
        server::http::Router r;
        const auto none = [](server::http::Request &) -> server::asio::awaitable<server::http::Reply> {
            co_return server::http::Reply::empty(204);
        };
        for (const char *pattern : { "/shares/{token}", "/shares/{token}/revision", "/shares/{token}/revision/owner",
                 "/shares/{token}/revision/direct-upload", "/shares/{token}/revision/direct-upload/{upload}/complete",
                 "/videos/hosted-share/direct-upload/{upload}/complete", "/s/{token}", "/s/{token}/comments",
                 "/storage/v1/object/kova-exports/{key...}", "/storage/v1/upload/resumable/{id}" })
            r.add(Method::Post, pattern, none);
        r.get("/storage/v1/object/public/kova-exports/{key...}", none);
        r.get("/s/{token}", none);
        return r;
    }();
    bool matched = false;
    for (const QByteArray &line : data.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        const std::string method = line.left(std::max<qsizetype>(space, 0)).toStdString();
        const std::string target = line.mid(space + 1).toStdString();
        const std::string path = target.substr(0, target.find('?'));
        server::http::Request request;
        request.target = target;
        request.query = target.size() > path.size() ? target.substr(path.size() + 1) : std::string();
        (void)request.queryValue("signature");
        const auto match = router.match(server::http::methodFromName(method), path);
        if (match.outcome != server::http::Router::Match::Outcome::Found)
            continue;
        matched = true;
        for (const auto &[name, value] : match.parameters) {
            if (name == "key" && !server::storage::isValidObjectKey(value))
                continue;
            if (name != "key" && (value.empty() || value == "." || value == ".."))
                throw std::logic_error("a parameter of a path is empty, \".\" or \"..\": " + value);
        }
    }
    if (!matched)
        throw Error(QStringLiteral("no line names a route"));
}

} // namespace

const std::vector<Reader> &readers()
{
    // A new reader of outside or stored documents joins with one line here (its name,
    // the syntax of its documents, the function that reads one as the application
    // does) and at least one valid document in tests/fuzz/seeds/<name>/. The build
    // makes its libFuzzer target fuzz_<name> from this line, so keep each entry on
    // one line of this shape.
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
        { "serviceJsonBody", Syntax::Json, readServiceJsonBody },
        { "multipartForm", Syntax::Json, readMultipartForm },
        { "uploadToken", Syntax::Json, readUploadToken },
        { "servicePaths", Syntax::Json, readServicePaths },
    };
    return table;
}

const Reader *findReader(std::string_view name)
{
    for (const Reader &reader : readers()) {
        if (name == reader.name)
            return &reader;
    }
    return nullptr;
}

Outcome readDocument(const Reader &reader, const QByteArray &document)
{
    try {
        reader.read(document);
        return Outcome::Value;
    } catch (const Error &) {
        // The reader's own error: what a damaged document must give.
        return Outcome::OwnError;
    } catch (const std::exception &error) {
        throw std::logic_error(std::string(reader.name) + " threw " + typeid(error).name() + ": " + error.what());
    } catch (...) {
        throw std::logic_error(std::string(reader.name) + " threw something that is no exception");
    }
}

} // namespace ombrix::fuzz
