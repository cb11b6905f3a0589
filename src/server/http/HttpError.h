#pragma once

#include <stdexcept>
#include <string>

namespace ombrix::server::http {

// Thrown by a handler (or the helpers it calls) to end the request with an error
// reply: `status` and the one sentence the client shows. The router writes it in the
// route's error style ({"detail"} or {"error", "error_description"}); `code` is the
// auth style's "error" (empty: derived from the status).
class HttpError : public std::runtime_error {
public:
    HttpError(int status, std::string sentence, std::string code = {})
        : std::runtime_error(sentence)
        , m_status(status)
        , m_code(std::move(code))
    {
    }

    int status() const { return m_status; }
    std::string sentence() const { return what(); }
    const std::string &code() const { return m_code; }

private:
    int m_status;
    std::string m_code;
};

// Thrown while a streamed body is read when the client went away, stalled past the
// body timeout or sent a malformed body: no reply can be sent, the connection ends.
class ConnectionLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace ombrix::server::http
