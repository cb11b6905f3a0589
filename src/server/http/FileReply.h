#pragma once

#include "server/http/Asio.h"
#include "server/http/Reply.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix::server::http {

class BlockingPool;
struct Request;

// What a "Range" header asks of a body of `size` bytes. Only single ranges are
// served ("bytes=a-b", "bytes=a-", "bytes=-n"); several ranges, another unit or a
// malformed header ask for the whole body, as HTTP allows.
struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0; // inclusive
};
ByteRange parseRange(std::string_view header, std::uint64_t size);

// A reply that streams the regular file at `path`: 200 with the whole file, 206 with
// the range asked for (416 when it lies past the end), 304 when "If-None-Match" names
// its ETag (made from size and modification time); "If-Range" with another ETag gets
// the whole file. Sends Accept-Ranges, ETag and Last-Modified; the caller adds its own
// Cache-Control. The file is opened, examined and read on `pool`, a piece at a time,
// so nothing blocks an I/O thread and a large file never sits in memory. Throws
// HttpError 404 when no regular file is there.
asio::awaitable<Reply> fileReply(BlockingPool &pool, const Request &request, std::string path, std::string contentType);

} // namespace ombrix::server::http
