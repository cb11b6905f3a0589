/*
 * Answers the calls that make, revise, read and remove shares, with ShareService doing the work on
 * the blocking pool. A share or revision arrives in one of two ways: as a JSON call that returns
 * upload targets and a second that completes the upload, or as one multipart form that postForm()
 * streams through FormSink into pending objects before publishing. Calls on a revision link work
 * with or without a sign-in, and plainErrors() shapes their refusals. The handlers keep the
 * service and its storage alive, while the pool must outlive the routes.
 */
#include "server/shares/ShareRoutes.h"

#include "foundation/Json.h"
#include "server/crypto/Crypto.h"
#include "server/http/AccessLog.h"
#include "server/http/BlockingPool.h"
#include "server/http/HttpError.h"
#include "server/http/JsonBody.h"
#include "server/http/Router.h"
#include "server/ServiceContext.h"
#include "server/ServiceFaults.h"
#include "server/shares/ShareService.h"
#include "server/storage/MultipartReader.h"
#include "server/storage/ObjectKeys.h"
#include "server/storage/PieceWrites.h"
#include "server/storage/Storage.h"

#include <QJsonDocument>
#include <QUuid>

#include <exception>
#include <set>

namespace ombrix::server::shares {

namespace {

using http::HttpError;
using http::qs;
using http::Reply;
using http::Request;

// What a form's text fields may hold, each and together.
constexpr std::size_t kMaxFieldBytes = 64 * 1024;
// Sixteen fields at the 64 KiB limit fill it exactly; the sum runs over the whole form and does
// not start again with each part.
constexpr std::size_t kMaxFieldsBytes = 1024 * 1024;
// What a form's boundaries and part headers may add to its files.
constexpr std::uint64_t kFormEnvelopeBytes = 16 * 1024 * 1024;

// Runs blocking work of the service on the pool: a database that does not answer is
// 503 (a fault that passes), a full disk 507.
[[noreturn]] void storageFailed(const storage::StorageFault &fault)
{
    qCWarning(lcServer).noquote() << "storage:" << fault.what();
    if (fault.diskFull())
        throw HttpError(507, "The service has no room left to store the share.");
    throw HttpError(500, "The service could not store the share.");
}

// Turns a storage fault into its HTTP error and lets other exceptions pass. The callers' lambdas
// capture locals by reference, which holds because the awaiting coroutine keeps its frame until
// the work has ended.
template <typename Work> auto blocking(http::BlockingPool &pool, Work work) -> asio::awaitable<decltype(work())>
{
    try {
        co_return co_await runBlocking(pool, std::move(work));
    } catch (const storage::StorageFault &fault) {
        storageFailed(fault);
    }
}

// The caller of a call that works with and without a sign-in: empty without an
// Authorization header; 401 for one that does not sign anyone in.
asio::awaitable<QString> optionalCaller(const http::Router &router, Request &request)
{
    if (!request.headers.has("Authorization"))
        co_return QString();
    const auto token = request.bearerToken();
    // A header that is not a bearer token is refused like a bad token, and not taken as a call
    // without a sign-in.
    if (!token || !router.authenticator())
        throw HttpError(401, "Not signed in, or the sign-in has expired.");
    const auto user = co_await router.authenticator()(*token);
    if (!user)
        throw HttpError(401, "Not signed in, or the sign-in has expired.");
    request.userId = *user;
    co_return QString::fromStdString(*user);
}

Reply jsonReply(const QJsonValue &value)
{
    return Reply::json(value);
}

// Calls made without a sign-in read their error as plain text: the sentence alone.
asio::awaitable<Reply> plainErrors(asio::awaitable<Reply> call, bool plain)
{
    std::optional<HttpError> refused;
    try {
        co_return co_await std::move(call);
    } catch (const HttpError &error) {
        // Callers who sent a sign-in get the exception passed on unchanged. Exceptions of other
        // types are not caught here in either case.
        if (!plain)
            throw;
        refused = error;
    }
    co_return Reply::text(refused->status(), refused->sentence());
}

// A form's parts: the text fields in memory, the files written to pending objects as
// they arrive (assets hashed on the way).
class FormSink final : public storage::PartSink {
public:
    FormSink(ShareService &service, http::BlockingPool &pool, QString formId)
        : m_service(service)
        , m_pool(pool)
        , m_formId(std::move(formId))
    {
    }

    // Starts a part; data() and end() follow for the same one. A part with a file name is a file,
    // and one without is a text field, for which m_writer is null: end() moved it out after the
    // last file.
    asio::awaitable<void> begin(const storage::PartHead &head) override
    {
        m_field.clear();
        m_name = qs(head.name);
        if (!head.fileName) {
            m_role.clear();
            co_return;
        }
        static const std::map<std::string, QString> kRoles {
            { "file", QStringLiteral("video") },
            { "sidecar", QStringLiteral("sidecar") },
            { "thumbnail", QStringLiteral("poster") },
            { "assets", QStringLiteral("asset") },
        };
        const auto role = kRoles.find(head.name);
        if (role == kRoles.end())
            throw HttpError(400, "The form has a file part that is not file, sidecar, thumbnail or assets.");
        m_role = role->second;
        m_fileName = qs(*head.fileName).trimmed();
        // An empty or overlong name gives way to the role, so an asset without a name is called
        // asset; a second one like it is then refused as a duplicate.
        if (m_fileName.isEmpty() || m_fileName.size() > 255)
            m_fileName = m_role;
        // Video, sidecar and poster may come once each. Assets are told apart by file name, so
        // asset/a.png and asset/b.png both pass, and a second asset/a.png is 400.
        const QString seen = m_role == QLatin1String("asset") ? m_role + QLatin1Char('/') + m_fileName : m_role;
        if (m_seen.contains(seen))
            throw HttpError(400, "The form holds the same file twice.");
        m_seen.insert(seen);
        const storage::ObjectStore &objects = m_service.storage().objects();
        m_writer = co_await blocking(m_pool, [&objects] { return objects.create(); });
        m_partBytes = 0;
        // end() leaves the last asset's hash in place. Without this reset, a video after an asset
        // would be fed to a hash already finished.
        m_hash.reset();
        if (m_role == QLatin1String("asset"))
            m_hash = std::make_unique<crypto::Sha256Stream>();
    }

    asio::awaitable<void> data(std::string_view bytes) override
    {
        if (!m_writer) {
            // Both limits are tested before the bytes are kept, so the piece that would pass them
            // is never added.
            if (m_field.size() + bytes.size() > kMaxFieldBytes || m_fieldBytes + bytes.size() > kMaxFieldsBytes)
                throw HttpError(413, "Payload too large: a text field of the form is too long.");
            m_field.append(bytes);
            m_fieldBytes += bytes.size();
            co_return;
        }
        const ShareLimits &limits = m_service.limits();
        if (m_role == QLatin1String("video") && m_partBytes + bytes.size() > limits.maxVideoBytes)
            throw HttpError(413, "Payload too large: the video is larger than the service's limit.");
        if (m_total + bytes.size() > limits.maxShareBytes)
            throw HttpError(413, "Payload too large: the share's files are larger than the service's limit.");
        m_total += bytes.size();
        m_partBytes += bytes.size();
        try {
            co_await m_writes.write(bytes);
        } catch (const storage::StorageFault &fault) {
            storageFailed(fault);
        }
    }

    asio::awaitable<void> end() override
    {
        if (!m_writer) {
            // A field that comes twice keeps its last value, since insert() replaces.
            m_fields.insert(m_name, QString::fromUtf8(m_field.data(), qsizetype(m_field.size())));
            co_return;
        }
        try {
            // Waits for the pieces still being written: the size, the hash and the commit below
            // are right only once the last one is in.
            co_await m_writes.finish();
        } catch (const storage::StorageFault &fault) {
            storageFailed(fault);
        }
        // The position counts files and not text fields, so the first file gets 0 and the third
        // gets 2, whatever fields stand between them.
        const std::string key = ShareService::pendingKey(m_formId, m_position++, m_fileName);
        ReceivedFile file { m_role, m_fileName, key, false, qint64(m_writer->size()), {} };
        if (m_hash)
            file.sha256 = m_hash->finishHex();
        // Moved out before the commit, so m_writer is null again and a text field that follows is
        // not taken for file data. The writer is also destroyed on the pool, by the reset() after
        // the commit.
        std::unique_ptr<storage::ObjectStore::Writer> writer = std::move(m_writer);
        co_await blocking(m_pool, [&writer, &key] {
            writer->commit(key);
            writer.reset();
        });
        m_files.push_back(std::move(file));
    }

    // The objects written so far, and the one being written.
    asio::awaitable<void> discard()
    {
        // The piece in flight uses m_writer on the pool, so it has to end before the writer is
        // taken away and destroyed.
        co_await m_writes.settle();
        std::unique_ptr<storage::ObjectStore::Writer> writer = std::move(m_writer);
        const storage::ObjectStore &objects = m_service.storage().objects();
        const std::string folder = "p/" + m_formId.toStdString();
        // The open writer goes first, then the form's folder with its committed objects.
        // postForm() comes here after a success as well as after a failure.
        co_await m_pool.run([&objects, &writer, &folder] {
            writer.reset();
            objects.removeFolder(folder);
        });
    }

    const QMap<QString, QString> &fields() const { return m_fields; }
    std::vector<ReceivedFile> &files() { return m_files; }

private:
    ShareService &m_service;
    http::BlockingPool &m_pool;
    QString m_formId;
    QMap<QString, QString> m_fields;
    std::vector<ReceivedFile> m_files;
    std::set<QString> m_seen;
    QString m_name;
    QString m_role;
    QString m_fileName;
    std::string m_field;
    std::size_t m_fieldBytes = 0;
    std::uint64_t m_total = 0;
    int m_position = 0;
    std::uint64_t m_partBytes = 0; // of the file part being read
    // Set by begin() for a file part and taken away by end(). Null tells data() and end() that the
    // part is a text field.
    std::unique_ptr<storage::ObjectStore::Writer> m_writer;
    std::unique_ptr<crypto::Sha256Stream> m_hash;
    // The file part's pieces, each written while the next is read (only between a
    // part's head and its end, when the writer and the hash stay as they are).
    storage::PieceWrites m_writes { m_pool, [this](const char *data, std::size_t size) {
                                       // Works on the pool, giving the file and the hash the same
                                       // bytes. m_writes is the last member, so it is destroyed
                                       // first, before the writer and the hash used here.
                                       m_writer->write(data, size);
                                       if (m_hash)
                                           m_hash->update(data, size);
                                   } };
};

// GCC 12 takes the coroutine frame's own operator delete for a mismatch here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Reply> postForm(
    ShareService &service, http::BlockingPool &pool, Request &request, QString userId, QString token)
{
    // Asked before the body is read, so a revision that is not allowed is refused before its files
    // are received. An empty token means a new share.
    if (!token.isEmpty())
        co_await blocking(pool, [&] { service.checkRevisionAllowed(userId, token); });
    FormSink sink(service, pool, QUuid::createUuid().toString(QUuid::WithoutBraces));
    std::optional<records::HostedShareResponse> made;
    // Kept for later because a catch block cannot co_await, and discard() has to be awaited on
    // failure as well.
    std::exception_ptr failure;
    try {
        co_await storage::readMultipart(request, sink);
        const ShareDetails details = ShareDetails::fromFields(sink.fields());
        made = co_await blocking(pool, [&] { return service.publishForm(userId, token, details, sink.files()); });
    } catch (...) {
        failure = std::current_exception();
    }
    // What the share did not take (all of it, when the form failed) goes.
    co_await sink.discard();
    if (failure)
        std::rethrow_exception(failure);
    co_return jsonReply(json::JsonCodec<records::HostedShareResponse>::encode(*made));
}
#pragma GCC diagnostic pop

asio::awaitable<Reply> startShareCall(ShareService &service, http::BlockingPool &pool, Request &request)
{
    const QJsonObject body = http::readJsonObject(request);
    const QString user = QString::fromStdString(request.userId);
    const auto targets = co_await blocking(pool, [&] { return service.startShare(user, body); });
    co_return jsonReply(json::JsonCodec<records::HostedDirectUploadResponse>::encode(targets));
}

asio::awaitable<Reply> completeShareCall(ShareService &service, http::BlockingPool &pool, Request &request)
{
    const QString user = QString::fromStdString(request.userId);
    const QString upload = qs(request.parameter("upload"));
    // The empty third argument stands for a new share; completeRevisionCall() passes the share's
    // token there.
    const auto share = co_await blocking(pool, [&] { return service.complete(user, upload, QString()); });
    co_return jsonReply(json::JsonCodec<records::HostedShareResponse>::encode(share));
}

asio::awaitable<Reply> startRevisionCall(
    ShareService &service, http::BlockingPool &pool, const http::Router &router, Request &request)
{
    // The route does not demand a sign-in, so the caller is worked out here. An empty user is
    // passed on to the service with the link's token.
    const QString user = co_await optionalCaller(router, request);
    const QJsonObject body = http::readJsonObject(request);
    const QString token = qs(request.parameter("token"));
    const auto targets = co_await blocking(pool, [&] { return service.startRevision(user, token, body); });
    co_return jsonReply(json::JsonCodec<records::HostedDirectUploadResponse>::encode(targets));
}

asio::awaitable<Reply> completeRevisionCall(
    ShareService &service, http::BlockingPool &pool, const http::Router &router, Request &request)
{
    const QString user = co_await optionalCaller(router, request);
    const QString token = qs(request.parameter("token"));
    const QString upload = qs(request.parameter("upload"));
    const auto share = co_await blocking(pool, [&] { return service.complete(user, upload, token); });
    co_return jsonReply(json::JsonCodec<records::HostedShareResponse>::encode(share));
}

asio::awaitable<Reply> linkRevisionFormCall(
    ShareService &service, http::BlockingPool &pool, const http::Router &router, Request &request)
{
    // Settled before postForm() reads the body, so a bad sign-in is refused before the upload.
    const QString user = co_await optionalCaller(router, request);
    co_return co_await postForm(service, pool, request, user, qs(request.parameter("token")));
}

asio::awaitable<Reply> mediaDocumentCall(ShareService &service, http::BlockingPool &pool, Request &request)
{
    const QString token = qs(request.parameter("token"));
    const auto document = co_await blocking(pool, [&] { return service.mediaDocument(token); });
    if (!document)
        throw HttpError(404, "There is no such share.");
    co_return jsonReply(document->toJson());
}

asio::awaitable<Reply> unshareCall(ShareService &service, http::BlockingPool &pool, Request &request)
{
    const QString user = QString::fromStdString(request.userId);
    const QString token = qs(request.parameter("token"));
    co_await blocking(pool, [&] { service.unshare(user, token); });
    co_return Reply::empty(204);
}

// Looks for the header and not at its worth, so a caller with an expired sign-in still gets the
// 401 in the form signed-in callers get.
bool withoutSignIn(const Request &request)
{
    return !request.headers.has("Authorization");
}

} // namespace

std::shared_ptr<ShareService> registerShareRoutes(
    http::Router &router, ServiceContext &context, std::shared_ptr<storage::Storage> storage)
{
    if (!context.database)
        throw std::logic_error("the share routes need the database");
    ShareLimits limits;
    limits.maxVideoBytes = static_cast<std::uint64_t>(context.config.maxVideoBytes);
    limits.maxShareBytes = static_cast<std::uint64_t>(context.config.maxShareBytes);
    auto service = std::make_shared<ShareService>(*context.database, *storage, limits);
    // Done before the first route is added, so requests do not reach the shares in question before
    // they are forgotten.
    service->forgetSharesOf(storage->takeDamagedAtStart());
    // Plain pointers: the context and the router have to outlive the handlers.
    http::BlockingPool *pool = &context.blocking;
    const http::Router *routes = &router;

    http::RouteOptions signedIn;
    signedIn.needsBearer = true;
    http::RouteOptions signedInForm;
    signedInForm.needsBearer = true;
    signedInForm.body = http::BodyMode::Streamed;
    // The limit on the raw body is looser than the one on files. With 1024 MiB for a share it is
    // 1040 MiB, which leaves room for text fields and boundaries; FormSink holds the files to the
    // exact 1024.
    signedInForm.bodyLimit = limits.maxShareBytes + kFormEnvelopeBytes;
    // Copied after the streaming and the limit are set, so it differs in the sign-in alone.
    http::RouteOptions openForm = signedInForm;
    openForm.needsBearer = false;

    // Each handler holds the service and its storage for as long as the routes live.
    router.post(
        "/videos/hosted-share/direct-upload",
        [service, storage, pool](Request &request) { return startShareCall(*service, *pool, request); }, signedIn);
    router.post(
        "/videos/hosted-share/direct-upload/{upload}/complete",
        [service, storage, pool](Request &request) { return completeShareCall(*service, *pool, request); }, signedIn);
    router.post(
        "/videos/hosted-share",
        [service, storage, pool](Request &request) {
            return postForm(*service, *pool, request, QString::fromStdString(request.userId), QString());
        },
        signedInForm);
    router.post("/shares/{token}/revision/direct-upload", [service, storage, pool, routes](Request &request) {
        return plainErrors(startRevisionCall(*service, *pool, *routes, request), withoutSignIn(request));
    });
    router.post(
        "/shares/{token}/revision/direct-upload/{upload}/complete", [service, storage, pool, routes](Request &request) {
            return plainErrors(completeRevisionCall(*service, *pool, *routes, request), withoutSignIn(request));
        });
    // The route demands the sign-in, so the user id is already on the request and errors need no
    // plainErrors().
    router.post(
        "/shares/{token}/revision/owner",
        [service, storage, pool](Request &request) {
            return postForm(
                *service, *pool, request, QString::fromStdString(request.userId), qs(request.parameter("token")));
        },
        signedInForm);
    // The same form for a caller who may hold only the link: linkRevisionFormCall() finds out who
    // calls, if anyone.
    router.post(
        "/shares/{token}/revision",
        [service, storage, pool, routes](Request &request) {
            return plainErrors(linkRevisionFormCall(*service, *pool, *routes, request), withoutSignIn(request));
        },
        openForm);
    router.get("/shares/{token}",
        [service, storage, pool](Request &request) { return mediaDocumentCall(*service, *pool, request); });
    router.add(
        http::Method::Delete, "/shares/{token}",
        [service, storage, pool](Request &request) { return unshareCall(*service, *pool, request); }, signedIn);
    return service;
}

} // namespace ombrix::server::shares
