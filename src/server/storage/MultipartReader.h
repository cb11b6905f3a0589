#pragma once

#include "server/http/Asio.h"

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::server::http {
struct Request;
}

// A multipart/form-data body read as it arrives: the parts' heads and their bytes,
// never the whole body in memory. The app's forms write `"`, CR and LF inside names as
// %22, %0D and %0A; they are decoded here.
namespace ombrix::server::storage {

class MultipartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PartHead {
    std::string name;
    std::optional<std::string> fileName;
    std::string contentType;
};

class MultipartReader {
public:
    explicit MultipartReader(std::string boundary);

    // The boundary of a "multipart/form-data; boundary=…" header value.
    static std::optional<std::string> boundaryOf(std::string_view contentType);

    struct Event {
        enum class Kind { Begin, Data, End };
        Kind kind;
        PartHead head; // Begin
        std::string_view data; // Data: valid until the next space()
    };

    // Room for at least `want` more bytes of the body.
    std::span<char> space(std::size_t want);
    // Reads the `received` bytes just written into space(); appends what they complete.
    // Throws MultipartError for a malformed body.
    void parse(std::size_t received, std::vector<Event> &events);
    // The closing delimiter has been read.
    bool complete() const { return m_state == State::Done; }
    // Bytes held but not handed out yet.
    std::size_t buffered() const { return m_end - m_start; }

private:
    enum class State { Preamble, AfterDelimiter, Headers, Body, Done };
    bool step(std::vector<Event> &events);
    PartHead parseHead(std::string_view block) const;

    std::string m_dashBoundary; // "--" boundary
    std::string m_delimiter; // CRLF "--" boundary
    std::vector<char> m_buffer;
    std::size_t m_start = 0;
    std::size_t m_end = 0;
    State m_state = State::Preamble;
    int m_parts = 0;
};

// What reading a multipart body hands its parts to.
class PartSink {
public:
    virtual ~PartSink() = default;
    virtual asio::awaitable<void> begin(const PartHead &head) = 0;
    virtual asio::awaitable<void> data(std::string_view bytes) = 0;
    virtual asio::awaitable<void> end() = 0;
};

// Reads the request's multipart body to its end, in pieces of about `piece` bytes,
// handing every part to `sink`. Throws http::HttpError 400 for a body that is not
// multipart/form-data, is malformed or ends before its closing delimiter; lets the
// connection's ConnectionLost through.
asio::awaitable<void> readMultipart(http::Request &request, PartSink &sink, std::size_t piece = 1024 * 1024);

} // namespace ombrix::server::storage
