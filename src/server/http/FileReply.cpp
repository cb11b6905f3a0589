/*
 * Turns a file on disk and the request's conditional and range headers into a reply. fileReply
 * opens and examines the file on the pool, derives the ETag, settles 304 and 416, and hands the
 * chosen stretch to a FileSource that delivers the bytes afterwards. Both use one shared
 * FileHandle, so size, tag and bytes come from the same open file even if the path is replaced
 * meanwhile.
 */
#include "server/http/FileReply.h"

#include "server/http/BlockingPool.h"
#include "server/http/HttpError.h"
#include "server/http/Request.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ombrix::server::http {

namespace {

// The whole text must be digits: from_chars stops at the first other character, so "12x" fails the
// end check, and a value past 64 bits reports an error. Signs and spaces are refused too, so
// callers trim first.
std::optional<std::uint64_t> readNumber(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// An open file, closed with its last owner.
struct FileHandle {
    explicit FileHandle(int descriptor)
        : fd(descriptor)
    {
    }
    ~FileHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor twice, perhaps after its number has gone to another
    // file.
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    int fd;
};

// Reads onward from m_offset, one read after the other. It holds no end of the range; fileReply
// passes that on separately as sourceLength.
class FileSource final : public ReplySource {
public:
    FileSource(BlockingPool &pool, std::shared_ptr<FileHandle> file, std::uint64_t offset)
        : m_pool(pool)
        , m_file(std::move(file))
        , m_offset(offset)
    {
    }

    asio::awaitable<std::size_t> read(std::span<char> into) override
    {
        // Bytes the page cache holds are copied here on the I/O thread: a read that asks
        // not to wait (RWF_NOWAIT) never touches the disk, it answers EAGAIN instead, and
        // only then does the read go to the pool. This spares a reply of a file read
        // often two thread hops per piece.
        if (m_tryCached) {
            iovec piece { into.data(), into.size() };
            const ssize_t got = ::preadv2(m_file->fd, &piece, 1, static_cast<off_t>(m_offset), RWF_NOWAIT);
            // Zero falls through as well, so the end of the file is reported by the pool's read.
            if (got > 0) {
                m_offset += static_cast<std::uint64_t>(got);
                co_return static_cast<std::size_t>(got);
            }
            // A file system or kernel without it: every read goes to the pool.
            if (got < 0 && errno != EAGAIN && errno != EINTR)
                m_tryCached = false;
        }
        // Copies, so the work uses nothing of this object on the pool thread; the shared handle
        // keeps the descriptor open until the read ends. `into` is only a view: the caller's
        // buffer must stay in place until then.
        const std::uint64_t offset = m_offset;
        auto file = m_file;
        // Named, not made in the co_await (see BlockingPool).
        auto work = [file, offset, into]() -> std::size_t {
            for (;;) {
                const ssize_t got = ::pread(file->fd, into.data(), into.size(), static_cast<off_t>(offset));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    throw std::runtime_error(std::string("a file could not be read: ") + std::strerror(errno));
                return static_cast<std::size_t>(got);
            }
        };
        const std::size_t n = co_await m_pool.run(std::move(work));
        m_offset += n;
        co_return n;
    }

    // Lends the descriptor and the next position; ownership stays here. Whoever sends bytes
    // straight from it reports them through skip, or the next read would deliver them again.
    std::optional<FileSpan> fileSpan() const override { return FileSpan { m_file->fd, m_offset }; }
    void skip(std::uint64_t bytes) override { m_offset += bytes; }

private:
    BlockingPool &m_pool;
    std::shared_ptr<FileHandle> m_file;
    std::uint64_t m_offset;
    bool m_tryCached = true;
};

std::string httpTime(std::time_t time)
{
    std::tm parts {};
    gmtime_r(&time, &parts);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return std::string(buffer, n);
}

// A W/ prefix in the list is dropped before comparing, so a weak form of the tag matches too.
// Splitting at commas works because fileReply's tags hold only hex digits, a dash and quotes.
bool etagListMatches(std::string_view list, std::string_view etag)
{
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view item = trimmed(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (item == "*")
            return true;
        if (item.substr(0, 2) == "W/")
            item.remove_prefix(2);
        if (item == etag)
            return true;
    }
    return false;
}

} // namespace

// Unsatisfiable is kept for a well-formed range that selects no byte. With size 200, bytes=0-499
// gives 0 to 199, bytes=-50 gives 150 to 199, and bytes=200- is unsatisfiable.
ByteRange parseRange(std::string_view header, std::uint64_t size)
{
    ByteRange whole;
    header = trimmed(header);
    if (header.substr(0, 6) != "bytes=")
        return whole;
    const std::string_view spec = trimmed(header.substr(6));
    if (spec.find(',') != std::string_view::npos)
        return whole;
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos)
        return whole;
    const std::string_view from = trimmed(spec.substr(0, dash));
    const std::string_view to = trimmed(spec.substr(dash + 1));
    ByteRange range;
    range.kind = ByteRange::Kind::Part;
    if (from.empty()) {
        const auto suffix = readNumber(to);
        if (!suffix)
            return whole;
        // Must precede the size - 1 below, which would wrap around for an empty file.
        if (*suffix == 0 || size == 0)
            return { ByteRange::Kind::Unsatisfiable, 0, 0 };
        range.first = *suffix >= size ? 0 : size - *suffix;
        range.last = size - 1;
        return range;
    }
    const auto first = readNumber(from);
    if (!first)
        return whole;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!to.empty()) {
        const auto given = readNumber(to);
        // Reversed ends are malformed, so this precedes the check against the size: bytes=900-5 of
        // a 100-byte file asks for the whole, not for a 416.
        if (!given || *given < *first)
            return whole;
        last = std::min(last, *given);
    }
    if (*first >= size)
        return { ByteRange::Kind::Unsatisfiable, 0, 0 };
    range.first = *first;
    range.last = last;
    return range;
}

// `request` is used after the co_await, so it must outlive this coroutine.
asio::awaitable<Reply> fileReply(BlockingPool &pool, const Request &request, std::string path, std::string contentType)
{
    struct Opened {
        std::shared_ptr<FileHandle> file;
        std::uint64_t size = 0;
        std::time_t modified = 0;
        long modifiedNanoseconds = 0;
    };
    auto open = [path]() -> Opened {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw HttpError(404, "Not found.");
        // Owned before fstat, so the throw below closes the descriptor.
        auto file = std::make_shared<FileHandle>(fd);
        struct stat info { };
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            throw HttpError(404, "Not found.");
        return { file, static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec };
    };
    const Opened opened = co_await pool.run(std::move(open));

    char tag[80];
    // Hex size, then seconds directly followed by nanoseconds padded to nine digits, so the two
    // cannot blur. 1024 bytes changed at second 1700000000 plus 255 ns give
    // "400-6553f1000000000ff", quotes included.
    std::snprintf(tag, sizeof tag, "\"%llx-%llx%09lx\"", static_cast<unsigned long long>(opened.size),
        static_cast<unsigned long long>(opened.modified), opened.modifiedNanoseconds);
    const std::string etag = tag;

    Reply reply;
    reply.headers.set("Accept-Ranges", "bytes");
    reply.headers.set("ETag", etag);
    reply.headers.set("Last-Modified", httpTime(opened.modified));
    if (const auto match = request.headers.get("If-None-Match"); match && etagListMatches(*match, etag)) {
        reply.status = 304;
        co_return reply;
    }
    reply.headers.set("Content-Type", contentType);

    ByteRange range;
    if (const auto header = request.headers.get("Range")) {
        const auto ifRange = request.headers.get("If-Range");
        // Only this exact tag lets the range through; a date or a W/ tag in If-Range compares
        // unequal and gets the whole file.
        if (!ifRange || trimmed(*ifRange) == etag)
            range = parseRange(*header, opened.size);
    }
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        // Replaces the reply built so far, headers included, so Content-Range has to be set after
        // it.
        reply = Reply::detail(416, "The range asked for lies past the end of the file.");
        reply.headers.set("Content-Range", "bytes */" + std::to_string(opened.size));
        co_return reply;
    }
    std::uint64_t first = 0;
    std::uint64_t length = opened.size;
    if (range.kind == ByteRange::Kind::Part) {
        reply.status = 206;
        first = range.first;
        length = range.last - range.first + 1;
        reply.headers.set("Content-Range",
            "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/"
                + std::to_string(opened.size));
    }
    if (length > 0) {
        reply.source = std::make_shared<FileSource>(pool, opened.file, first);
        reply.sourceLength = length;
    }
    co_return reply;
}

} // namespace ombrix::server::http
