/*
 * Splits a multipart/form-data body into parts while it streams in, so that a large file never has
 * to be held whole. The reader is a state machine over one buffer: the caller asks for room,
 * writes bytes into it, then parses them into begin, data and end events. Data events are views
 * into that buffer, so they must be used up before room is asked for again. The coroutine at the
 * end drives this loop from a request's body, hands the events to a sink in order and turns
 * malformed input into a 400.
 */
#include "server/storage/MultipartReader.h"

#include "server/http/HttpError.h"
#include "server/http/Message.h"
#include "server/http/Request.h"
#include "server/storage/HeaderText.h"

#include <algorithm>
#include <cstring>

namespace ombrix::server::storage {

namespace {

constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// The 1000th part is still accepted; the next one is refused.
constexpr int kMaxParts = 1000;
// A longer boundary counts as none, so the request is refused before its body is read.
constexpr std::size_t kMaxBoundary = 200;

// The escapes the app writes into names.
std::string decodeName(std::string_view text)
{
    // Only these three escapes are undone, in one pass: "a%22b" becomes a"b, while "%41" and a
    // "%2" cut off at the end stay as they are.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string_view code = text.substr(i + 1, 2);
            const char *replacement = nullptr;
            if (http::equalsIgnoringCase(code, "22"))
                replacement = "\"";
            else if (http::equalsIgnoringCase(code, "0D"))
                replacement = "\r";
            else if (http::equalsIgnoringCase(code, "0A"))
                replacement = "\n";
            if (replacement) {
                out += replacement;
                // Two here and one from the loop step over the whole three-character escape.
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The parameters of a header value: `first; key=value; key="value"`.
std::vector<std::pair<std::string, std::string>> parameters(std::string_view value)
{
    std::vector<std::pair<std::string, std::string>> out;
    // What stands before the first semicolon is the value itself, not a parameter; without a
    // semicolon the result is empty.
    std::size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        const std::size_t equals = value.find('=', i);
        if (equals == std::string_view::npos)
            break;
        std::string key(trimSpaces(value.substr(i, equals - i)));
        // Lower-cased here so that callers can compare keys exactly: "Boundary=x" is found as
        // "boundary".
        std::transform(key.begin(), key.end(), key.begin(), [](char c) { return char(std::tolower(c)); });
        std::size_t j = equals + 1;
        std::string text;
        if (j < value.size() && value[j] == '"') {
            ++j;
            while (j < value.size() && value[j] != '"') {
                // A backslash is dropped and the character after it taken literally, so an escaped
                // quote does not end the value.
                if (value[j] == '\\' && j + 1 < value.size())
                    ++j;
                text.push_back(value[j]);
                ++j;
            }
            // Searched from the closing quote on, so a semicolon inside the quotes stays part of
            // the value.
            i = value.find(';', j);
        } else {
            const std::size_t semicolon = value.find(';', j);
            text = std::string(
                trimSpaces(value.substr(j, semicolon == std::string_view::npos ? value.npos : semicolon - j)));
            i = semicolon;
        }
        out.emplace_back(std::move(key), std::move(text));
    }
    return out;
}

} // namespace

// The first boundary may open the body with no line break before it, so it is looked for without
// one. Later ones are matched with their CRLF, which belongs to the delimiter and must not end up
// in the part's data.
MultipartReader::MultipartReader(std::string boundary)
    : m_dashBoundary("--" + boundary)
    , m_delimiter("\r\n--" + boundary)
{
}

std::optional<std::string> MultipartReader::boundaryOf(std::string_view contentType)
{
    const std::size_t semicolon = contentType.find(';');
    if (!http::equalsIgnoringCase(trimSpaces(contentType.substr(0, semicolon)), "multipart/form-data"))
        return std::nullopt;
    for (auto &[key, value] : parameters(contentType)) {
        if (key == "boundary" && !value.empty() && value.size() <= kMaxBoundary)
            return value;
    }
    return std::nullopt;
}

std::span<char> MultipartReader::space(std::size_t want)
{
    // Moves the unread bytes to the front, which overwrites what earlier data events point at;
    // growing the buffer may move it altogether. The span returned can be larger than `want`.
    if (m_start > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    if (m_buffer.size() < m_end + want)
        m_buffer.resize(m_end + want);
    return std::span<char>(m_buffer.data() + m_end, m_buffer.size() - m_end);
}

void MultipartReader::parse(std::size_t received, std::vector<Event> &events)
{
    // `received` counts bytes already written at the start of the span that space() returned last,
    // and must not exceed it.
    m_end += received;
    while (step(events)) { }
}

// True means the state moved on and another step may get further with the bytes held; false means
// more bytes are needed or the form is over.
bool MultipartReader::step(std::vector<Event> &events)
{
    const char *base = m_buffer.data();
    const std::string_view held(base + m_start, m_end - m_start);
    switch (m_state) {
    case State::Preamble: {
        const std::size_t at = held.find(m_dashBoundary);
        if (at == std::string_view::npos) {
            // Keeps a tail as long as the boundary, since the boundary may be split between two
            // reads.
            if (held.size() > m_dashBoundary.size())
                m_start = m_end - m_dashBoundary.size();
            return false;
        }
        m_start += at + m_dashBoundary.size();
        m_state = State::AfterDelimiter;
        return true;
    }
    case State::AfterDelimiter: {
        // Two bytes are needed to tell the closing "--" from the end of an ordinary boundary line.
        if (held.size() < 2)
            return false;
        if (held.substr(0, 2) == "--") {
            m_state = State::Done;
            // Whatever follows the closing boundary is dropped.
            m_start = m_end;
            return false;
        }
        std::size_t i = 0;
        while (i < held.size() && (held[i] == ' ' || held[i] == '\t'))
            ++i;
        if (held.size() - i < 2) {
            // Padding may still be arriving, but it cannot go on without end.
            if (i > 256)
                throw MultipartError("a boundary line of the form is malformed");
            return false;
        }
        // With boundary "B", a line starting "--Bx" is refused here rather than taken back as
        // data.
        if (held.substr(i, 2) != "\r\n")
            throw MultipartError("a boundary line of the form is malformed");
        m_start += i + 2;
        m_state = State::Headers;
        return true;
    }
    case State::Headers: {
        std::size_t headEnd = 0;
        std::size_t skip = 0;
        // A part without headers: searching for a blank line would run on into its body. The empty
        // head is then refused for lacking a name.
        if (held.substr(0, 2) == "\r\n") {
            headEnd = 0;
            skip = 2;
        } else {
            const std::size_t at = held.find("\r\n\r\n");
            if (at == std::string_view::npos) {
                // Limits what is buffered while the blank line has yet to arrive.
                if (held.size() > kMaxHeadBytes)
                    throw MultipartError("a part of the form has headers that are too large");
                return false;
            }
            headEnd = at;
            skip = at + 4;
        }
        if (++m_parts > kMaxParts)
            throw MultipartError("the form has too many parts");
        Event begin { Event::Kind::Begin, parseHead(held.substr(0, headEnd)), {} };
        events.push_back(std::move(begin));
        m_start += skip;
        m_state = State::Body;
        return true;
    }
    case State::Body: {
        const void *found = ::memmem(held.data(), held.size(), m_delimiter.data(), m_delimiter.size());
        if (found) {
            const std::size_t at = static_cast<const char *>(found) - held.data();
            if (at > 0)
                events.push_back({ Event::Kind::Data, {}, held.substr(0, at) });
            events.push_back({ Event::Kind::End, {}, {} });
            m_start += at + m_delimiter.size();
            m_state = State::AfterDelimiter;
            return true;
        }
        // Keep what could be the beginning of the delimiter.
        if (held.size() >= m_delimiter.size()) {
            // One byte less than the delimiter is held back, the most that can be its unfinished
            // beginning. With a 6-byte delimiter and 100 bytes held, 95 go out and 5 wait. A
            // part's content can therefore come as several data events.
            const std::size_t safe = held.size() - (m_delimiter.size() - 1);
            events.push_back({ Event::Kind::Data, {}, held.substr(0, safe) });
            m_start += safe;
        }
        return false;
    }
    case State::Done:
        m_start = m_end;
        return false;
    }
    return false;
}

PartHead MultipartReader::parseHead(std::string_view block) const
{
    PartHead head;
    bool disposition = false;
    while (!block.empty()) {
        const std::size_t lineEnd = block.find("\r\n");
        const std::string_view line = block.substr(0, lineEnd);
        // The last header has no CRLF, as the head is cut before the blank line; the empty rest
        // then ends the loop.
        block = lineEnd == std::string_view::npos ? std::string_view() : block.substr(lineEnd + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            throw MultipartError("a part of the form has a malformed header");
        const std::string_view name = trimSpaces(line.substr(0, colon));
        const std::string_view value = trimSpaces(line.substr(colon + 1));
        if (http::equalsIgnoringCase(name, "Content-Disposition")) {
            const std::size_t semicolon = value.find(';');
            if (!http::equalsIgnoringCase(trimSpaces(value.substr(0, semicolon)), "form-data"))
                throw MultipartError("a part of the form is not form-data");
            disposition = true;
            for (auto &[key, text] : parameters(value)) {
                if (key == "name")
                    head.name = decodeName(text);
                else if (key == "filename")
                    head.fileName = decodeName(text);
            }
        } else if (http::equalsIgnoringCase(name, "Content-Type")) {
            head.contentType = std::string(value);
        }
    }
    // The file name and content type may be missing, the field name may not.
    if (!disposition || head.name.empty())
        throw MultipartError("a part of the form has no name");
    return head;
}

asio::awaitable<void> readMultipart(http::Request &request, PartSink &sink, std::size_t piece)
{
    const auto contentType = request.headers.get("Content-Type");
    const std::optional<std::string> boundary = contentType ? MultipartReader::boundaryOf(*contentType) : std::nullopt;
    if (!boundary)
        throw http::HttpError(400, "The body must be multipart/form-data with a boundary.");
    MultipartReader reader(*boundary);
    std::vector<MultipartReader::Event> events;
    bool ended = false;
    while (!ended) {
        std::size_t got = 0;
        // Gather about a piece before handing it on: the sinks write to files.
        const std::span<char> room = reader.space(piece);
        while (got < piece) {
            const std::size_t n = co_await request.readBody(room.subspan(got, piece - got));
            if (n == 0) {
                ended = true;
                break;
            }
            got += n;
            // Ends without another read once the body is known to be complete.
            if (request.bodyFinished()) {
                ended = true;
                break;
            }
        }
        events.clear();
        try {
            reader.parse(got, events);
        } catch (const MultipartError &error) {
            // Events gathered in this round are not delivered, while those of earlier rounds were:
            // a sink can be left with a part begun and never ended.
            throw http::HttpError(400, std::string("The form is malformed: ") + error.what() + ".");
        }
        // Each call is awaited before the next, so the views stay valid: the buffer is not touched
        // until the next round asks for space.
        for (const auto &event : events) {
            switch (event.kind) {
            case MultipartReader::Event::Kind::Begin:
                co_await sink.begin(event.head);
                break;
            case MultipartReader::Event::Kind::Data:
                co_await sink.data(event.data);
                break;
            case MultipartReader::Event::Kind::End:
                co_await sink.end();
                break;
            }
        }
        // Stops at the closing boundary, even if the body has more bytes to read.
        if (reader.complete())
            break;
    }
    if (!reader.complete())
        throw http::HttpError(400, "The form ended before its closing boundary.");
}

} // namespace ombrix::server::storage
