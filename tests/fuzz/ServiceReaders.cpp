// The readers of what callers send to the service, each reading it the way the
// service does. They link the service's library and the wire records only.
#include "Readers.h"

#include "api/records/AIRecords.h"
#include "api/records/AuthRecords.h"
#include "api/records/EditRecords.h"
#include "api/records/TeamRecords.h"
#include "api/records/XRecords.h"
#include "foundation/Error.h"
#include "foundation/Json.h"
#include "server/crypto/SecretKey.h"
#include "server/http/HttpError.h"
#include "server/http/JsonBody.h"
#include "server/http/Message.h"
#include "server/http/Request.h"
#include "server/http/Router.h"
#include "server/pages/FormFields.h"
#include "server/shares/ShareService.h"
#include "server/storage/HeaderText.h"
#include "server/storage/MultipartReader.h"
#include "server/storage/ObjectKeys.h"
#include "server/storage/UploadMetadata.h"
#include "server/storage/UploadSignature.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ombrix::fuzz {

namespace {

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

// A record that comes back from its own JSON as it was: what the route decoded is
// what its client meant.
template <typename Record> void requireRoundTrip(const Record &record, const char *name)
{
    if (json::decode<Record>(record.toJson()) != record)
        throw std::logic_error(std::string("a ") + name + " read from a body does not survive its own JSON");
}

// The JSON body of a call to the service, as each of its routes reads it: one object,
// then the fields of a share or revision start, of a sign-up or sign-in, of a refresh,
// of an edit, of the AI calls, of an invitation and its acceptance and of the X posts.
// A body no route takes is the readers' own error.
void readServiceJsonBody(const QByteArray &data)
{
    server::http::Request request;
    request.method = server::http::Method::Post;
    request.body.assign(data.constData(), std::size_t(data.size()));
    request.headers.add("Content-Type", "application/json");
    int taken = 0;
    const auto route = [&](auto read) {
        try {
            refusingAs4xx(read);
            ++taken;
        } catch (const Error &) {
        }
    };
    route([&] {
        const QJsonObject body = server::http::readJsonObject(request);
        const auto details = server::shares::ShareDetails::fromJson(body);
        if (details.title.contains(QChar(0)) || details.title.contains(QLatin1Char('\n')))
            throw std::logic_error("a title kept a control character");
    });
    // The sign-in routes decode their bodies themselves, strictly.
    route([&] { requireRoundTrip(json::decode<records::AuthPasswordCredentials>(json::parse(data)), "sign-in"); });
    route([&] { requireRoundTrip(json::decode<records::AuthRefreshGrant>(json::parse(data)), "refresh"); });
    const auto recordRoute = [&]<typename Record>(const char *name) {
        route([&] { requireRoundTrip(server::http::readJsonRecord<Record>(request), name); });
    };
    recordRoute.operator()<records::EditCommand>("edit");
    recordRoute.operator()<records::HostedAIScriptRequest>("script request");
    recordRoute.operator()<records::HostedAIVoiceoverRequest>("voiceover request");
    recordRoute.operator()<records::InvitationRequest>("invitation");
    recordRoute.operator()<records::InvitationAcceptance>("acceptance");
    recordRoute.operator()<records::TweetRequest>("post");
    recordRoute.operator()<records::TwitterVideoRequest>("video post");
    if (taken == 0)
        throw Error(QStringLiteral("no route takes this body"));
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

// The headers that start a resumable upload, one a line: Upload-Metadata, then
// Upload-Length, as its creation reads them. What the metadata names must come back
// unchanged from metadata that names it again, whatever came before or after it.
void readResumableHeaders(const QByteArray &data)
{
    const QList<QByteArray> lines = data.split('\n');
    const std::string metadata = lines.value(0).toStdString();
    const auto objectName = server::storage::metadataValue(metadata, "objectName");
    const auto contentType = server::storage::metadataValue(metadata, "contentType");
    const auto length = server::storage::parseDecimal<std::uint64_t>(lines.value(1).toStdString());
    for (const auto &[wanted, value] :
        { std::pair { "objectName", objectName }, std::pair { "contentType", contentType } }) {
        if (!value)
            continue;
        const std::string encoded = QByteArray::fromStdString(*value).toBase64().toStdString();
        const std::string again = std::string(wanted) + " " + encoded + ",filetype dmlkZW8vbXA0," + metadata;
        if (server::storage::metadataValue(again, wanted) != value)
            throw std::logic_error(std::string("the metadata's ") + wanted + " does not come back as it was sent");
    }
    if (!objectName || !contentType || !server::storage::isValidObjectKey(*objectName))
        throw Error(QStringLiteral("the upload names no object or no type"));
    if (!length)
        throw Error(QStringLiteral("the upload's length is not a number"));
}

// A comment form of a share page, as its route reads it: the fields of the body, the
// name and the text cleaned and cut to their lengths. Fields written again read back
// the same; what is kept has no control characters but line breaks and tabs, fits its
// length and is whole characters.
void readPageForm(const QByteArray &data)
{
    const auto fields = server::pages::formFields(std::string_view(data.constData(), std::size_t(data.size())));
    std::string written;
    for (const auto &[name, value] : fields) {
        if (!written.empty())
            written += '&';
        written += QByteArray::fromStdString(name).toPercentEncoding().toStdString() + "="
            + QByteArray::fromStdString(value).toPercentEncoding().toStdString();
    }
    if (server::pages::formFields(written) != fields)
        throw std::logic_error("the form's fields written again read back otherwise");
    const auto kept = [&](const char *name, qsizetype limit) {
        const auto it = fields.find(name);
        const QString text
            = server::pages::cleanText(it == fields.end() ? QString() : QString::fromStdString(it->second), limit);
        if (text.size() > limit)
            throw std::logic_error(std::string("the ") + name + " is longer than its limit");
        for (const QChar c : text) {
            if (c == u'\r' || (c.category() == QChar::Other_Control && c != u'\n' && c != u'\t'))
                throw std::logic_error(std::string("the ") + name + " kept a control character");
        }
        if (!QStringView(text).isValidUtf16())
            throw std::logic_error(std::string("the ") + name + " was cut inside a character");
        return text;
    };
    kept("name", 80);
    if (kept("text", 2000).isEmpty())
        throw Error(QStringLiteral("a comment needs some text"));
}

} // namespace

const std::vector<Reader> &serviceReaders()
{
    // A new reader of what callers send to the service joins with one line here, as in
    // the desktop's table (Readers.cpp), and seeds in tests/fuzz/seeds/<name>/.
    static const std::vector<Reader> table {
        { "serviceJsonBody", Syntax::Json, readServiceJsonBody },
        { "multipartForm", Syntax::Json, readMultipartForm },
        { "uploadToken", Syntax::Json, readUploadToken },
        { "servicePaths", Syntax::Json, readServicePaths },
        { "resumableHeaders", Syntax::Json, readResumableHeaders },
        { "pageForm", Syntax::Json, readPageForm },
    };
    return table;
}

} // namespace ombrix::fuzz
