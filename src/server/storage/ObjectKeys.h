#pragma once

#include <string>
#include <string_view>

// The names of stored objects. Every key is made by the service: "p/<upload id>/<file>"
// while an upload is pending, "m/<media folder>/<file>" once its share is made. A key is
// "/"-separated segments of [A-Za-z0-9._-], none empty or starting with ".", so no key
// names a place outside the storage folder, whatever a request's path held.
namespace ombrix::server::storage {

// The bucket that storage paths and resumable uploads name.
inline constexpr std::string_view kBucket = "kova-exports";

inline constexpr std::size_t kMaxKeyLength = 512;

bool isValidObjectKey(std::string_view key);
// Keys of published media: the only ones served to anyone who asks.
bool isPublishedKey(std::string_view key);

// A client's file name made fit to end a key: other characters become "_", a leading
// "." goes, at most 120 bytes are kept (the extension with them); `fallback` when
// nothing is left.
std::string keySafeFileName(std::string_view name, std::string_view fallback);

// The lower-case extension of a file name without its ".", when it is 1-10 letters or
// digits; empty otherwise.
std::string fileExtension(std::string_view name);

// The content type objects of that name are stored and served under.
std::string contentTypeForName(std::string_view name);

} // namespace ombrix::server::storage
