#pragma once

#include "server/crypto/SecretKey.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Signed upload targets. A target lets its holder store one object: at one key, under
// one content type, of at most a number of bytes, until a time. The service's key signs
// those four (HMAC-SHA-256), so any instance holding the key checks a target without
// asking the database, and a target whose key, type, bound or expiry was changed does
// not pass.
//
// Two forms carry the same signature: the signed URL of a single-request upload
//   /storage/v1/object/kova-exports/<key>?expires=<unix s>&max=<bytes>&type=<type>&signature=<mac>
// and the target's token "<expires>.<max>.<mac>", which a resumable upload presents as
// "x-signature" beside the key and type of its metadata.
namespace ombrix::server::storage {

struct UploadGrant {
    std::string key;
    std::string contentType;
    std::uint64_t maxBytes = 0;
    std::int64_t expiresAt = 0; // seconds since the epoch

    bool operator==(const UploadGrant &) const = default;
};

enum class GrantCheck { Valid, Forged, Expired };

class UploadSigner {
public:
    explicit UploadSigner(crypto::SecretKey key);

    std::string mac(const UploadGrant &grant) const;
    std::string token(const UploadGrant &grant) const;
    // The path and query of the single-request upload (no origin).
    std::string signedPath(const UploadGrant &grant) const;

    GrantCheck check(const UploadGrant &grant, std::string_view mac, std::int64_t now) const;
    // A grant read back from a token with the key and type that come beside it;
    // nothing when the token is not of that shape.
    static std::optional<std::pair<UploadGrant, std::string>> fromToken(
        std::string_view token, std::string key, std::string contentType);

private:
    crypto::SecretKey m_key;
};

// The path prefix of single-request uploads, and of the published objects anyone may
// read, each followed by the object's key.
inline constexpr std::string_view kUploadPathPrefix = "/storage/v1/object/kova-exports/";
inline constexpr std::string_view kPublicPathPrefix = "/storage/v1/object/public/kova-exports/";
inline constexpr std::string_view kResumablePath = "/storage/v1/upload/resumable";

} // namespace ombrix::server::storage
