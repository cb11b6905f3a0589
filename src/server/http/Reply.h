#pragma once

#include "server/http/Asio.h"
#include "server/http/Message.h"

#include <QJsonValue>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrix::server::http {

// How a route words its errors: the hosted API's {"detail": sentence}, or the auth
// REST's {"error": code, "error_description": sentence}.
enum class ErrorStyle { Detail, Auth };

// A reply body produced piece by piece (a file, a generated stream).
class ReplySource {
public:
    virtual ~ReplySource() = default;
    // The next bytes into `into`; 0 only at the end. May throw: the connection then
    // ends, since the status has been sent.
    virtual asio::awaitable<std::size_t> read(std::span<char> into) = 0;

    // A source that reads an open file from where it stands names the file and that
    // place, so that a plain connection can have the system send the pages (sendfile)
    // instead of copying them; `skip` moves it past the bytes sent so.
    struct FileSpan {
        int fd = -1;
        std::uint64_t offset = 0;
    };
    virtual std::optional<FileSpan> fileSpan() const { return std::nullopt; }
    virtual void skip(std::uint64_t /*bytes*/) { }
};

// One reply. A reply has either `body` in memory or a `source` of `sourceLength`
// bytes streamed after the headers. Content-Length is always sent; "Cache-Control:
// no-store" is added unless the handler sets its own.
struct Reply {
    int status = 200;
    Headers headers;
    std::string body;
    std::shared_ptr<ReplySource> source;
    std::uint64_t sourceLength = 0;

    std::uint64_t contentLength() const { return source ? sourceLength : body.size(); }

    // A JSON document (compact, keys sorted) with "Content-Type: application/json".
    static Reply json(int status, const QJsonValue &value);
    static Reply json(const QJsonValue &value) { return json(200, value); }
    static Reply empty(int status = 204);
    static Reply text(int status, std::string_view text, std::string_view contentType = "text/plain; charset=utf-8");
    // {"detail": sentence}
    static Reply detail(int status, std::string_view sentence);
    // {"error": code, "error_description": sentence}; an empty code is derived from
    // the status ("too_many_requests").
    static Reply authError(int status, std::string_view code, std::string_view sentence);
    // One of the two above, by style.
    static Reply error(ErrorStyle style, int status, std::string_view sentence, std::string_view code = {});
};

} // namespace ombrix::server::http
