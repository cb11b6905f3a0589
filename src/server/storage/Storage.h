#pragma once

#include "server/storage/ObjectCatalogue.h"
#include "server/storage/ObjectStore.h"
#include "server/storage/ResumableUploads.h"
#include "server/storage/UploadSignature.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix::server {
struct ServiceContext;
}
namespace ombrix::server::http {
class Router;
}

// The service's object storage: the folder of objects, the resumable uploads into it,
// the signer of upload targets, and the addresses the outside world reaches them by.
// With the service's database, stored files are made durable in the background (see
// ObjectCatalogue), and those a crash of the machine damaged are removed as it starts.
namespace ombrix::server::storage {

// Buffers of received pieces, kept for the next chunks (a few of them).
class PieceShelf {
public:
    std::vector<char> take(std::size_t size);
    void give(std::vector<char> piece);

private:
    std::mutex m_mutex;
    std::vector<std::vector<char>> m_pieces;
};

class Storage {
public:
    // Checks what a crash may have left (blocking: called as the service starts).
    explicit Storage(ServiceContext &context);

    ServiceContext &context() { return m_context; }
    const ObjectStore &objects() const { return m_objects; }
    ResumableUploads &resumable() { return m_resumable; }
    const UploadSigner &signer() const { return m_signer; }
    PieceShelf &pieces() { return m_pieces; }

    // Where anyone reads a published object: <web origin>/storage/v1/object/public/…
    std::string publicUrl(std::string_view key) const;
    // The signed single-request upload URL of a grant, on the web origin.
    std::string signedUrl(const UploadGrant &grant) const;

    // The most a single object may hold (the largest video a share may have).
    std::uint64_t maxObjectBytes() const;

    // The keys of the files found lost or damaged as the service started, once.
    std::vector<std::string> takeDamagedAtStart() { return std::move(m_damagedAtStart); }

private:
    ServiceContext &m_context;
    // Declared before the store: it outlives every use the store makes of it.
    std::unique_ptr<ObjectCatalogue> m_catalogue;
    ObjectStore m_objects;
    ResumableUploads m_resumable;
    UploadSigner m_signer;
    std::vector<std::string> m_damagedAtStart;
    PieceShelf m_pieces;
};

// The storage routes: the signed single-request PUT (one "file" part, stored
// without its envelope), the resumable protocol under
// "/storage/v1/upload/resumable" and GET of published objects.
std::shared_ptr<Storage> registerStorageRoutes(http::Router &router, ServiceContext &context);

} // namespace ombrix::server::storage
