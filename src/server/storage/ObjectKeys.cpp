/*
 * Checks and builds the text of object keys without touching the file system. isKeyCharacter is
 * the one rule for characters, shared by the key check and the file name cleaner, so the two
 * cannot drift apart. fileExtension serves both the cleaner, which keeps the extension when it
 * cuts a name, and the content type lookup.
 */
#include "server/storage/ObjectKeys.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ombrix::server::storage {

namespace {

bool isKeyCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-';
}

} // namespace

bool isValidObjectKey(std::string_view key)
{
    if (key.empty() || key.size() > kMaxKeyLength)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = key.find('/', start);
        const std::string_view segment = key.substr(start, slash == std::string_view::npos ? key.npos : slash - start);
        // An empty segment means a leading, doubled or trailing "/": "m/a/" fails on what follows
        // its last slash. Refusing a leading "." rules out "..", and also the store's own working
        // folders, whose names begin with a dot.
        if (segment.empty() || segment.front() == '.')
            return false;
        if (!std::all_of(segment.begin(), segment.end(), isKeyCharacter))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

bool isPublishedKey(std::string_view key)
{
    return key.starts_with("m/") && isValidObjectKey(key);
}

std::string keySafeFileName(std::string_view name, std::string_view fallback)
{
    std::string safe;
    for (char c : name)
        safe.push_back(isKeyCharacter(c) ? c : '_');
    while (!safe.empty() && safe.front() == '.')
        safe.erase(safe.begin());
    constexpr std::size_t kMaxName = 120;
    if (safe.size() > kMaxName) {
        const std::string extension = fileExtension(safe);
        // A 130-byte name ending in ".MP4" keeps its first 116 bytes and gets ".mp4" back, 120 in
        // all. The extension comes from fileExtension, so a cut name ends in lower case.
        const std::size_t keep = kMaxName - (extension.empty() ? 0 : extension.size() + 1);
        safe = safe.substr(0, keep) + (extension.empty() ? std::string() : "." + extension);
    }
    // `fallback` is returned as given, so the caller must pass one that is itself fit for a key.
    if (safe.empty() || std::all_of(safe.begin(), safe.end(), [](char c) { return c == '_'; }))
        return std::string(fallback);
    return safe;
}

std::string fileExtension(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    // "clip" and "clip." both have no extension, nor does a name with more than 10 bytes after its
    // last dot.
    if (dot == std::string_view::npos || dot + 1 >= name.size() || name.size() - dot - 1 > 10)
        return {};
    std::string extension;
    for (char c : name.substr(dot + 1)) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return {};
        extension.push_back(c);
    }
    return extension;
}

std::string contentTypeForName(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes { {
        { "mp4", "video/mp4" },
        { "m4v", "video/x-m4v" },
        { "mov", "video/quicktime" },
        { "webm", "video/webm" },
        { "gif", "image/gif" },
        { "json", "application/json" },
        { "m4a", "audio/mp4" },
        { "mp3", "audio/mpeg" },
        { "wav", "audio/wav" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "svg", "image/svg+xml" },
        { "txt", "text/plain; charset=utf-8" },
    } };
    // A name without a usable extension gives an empty string, which matches no entry and falls
    // through to the general type.
    const std::string extension = fileExtension(name);
    for (const auto &[known, type] : kTypes) {
        if (extension == known)
            return std::string(type);
    }
    return "application/octet-stream";
}

} // namespace ombrix::server::storage
