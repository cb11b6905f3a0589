/*
 * Tests the upload of local files to signed storage targets against a peer that can be told to
 * refuse, cut, stall or delay requests. A file below the chunk size goes out as one multipart PUT;
 * from that size on a tus upload is created by POST and filled by PATCH chunks, with HEAD asking
 * for the offset after a failure. When the resumable way fails, uploadSignedItem falls back to the
 * PUT, except after a stop or with an unusable address. uploadSignedItems runs several such
 * uploads side by side. Retry waits go by a virtual clock that the fixture moves on, and arrived
 * content is compared by SHA-256.
 */
#include "share/transport/ResumableUpload.h"
#include "share/transport/SignedUploads.h"

#include "api/RemoteAPIError.h"
#include "api/TransportError.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "render/ExportError.h"

#include "ShareTestSupport.h"
#include "StoragePeer.h"
#include "TempHome.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ombrix;
using namespace ombrix::share;
using namespace std::chrono_literals;
using api::RemoteAPIError;
using exporting::ExportError;
using test::StoragePeer;

namespace {

// File sizes and offsets below are written relative to this, so the tests on either side of the
// limit move with it.
constexpr qint64 kChunk = kResumableChunkBytes;

// Tests prepare a file with file(), describe its destination with target() and drive the upload
// through run() or upload().
class StorageUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running against a peer that is not there.
        ASSERT_TRUE(peer.isListening());
        // Retry waits then cost virtual time, which run() advances, instead of real seconds.
        options.clock = &clock;
    }

    // A local file of `size` pattern bytes and its SHA-256 (hex).
    QString file(const QString &name, qint64 size)
    {
        const QString path = files.filePath(name);
        // The seed makes files of different size differ from the first byte on: 10000 bytes give
        // seed 9 and 10001 give 10. Files of equal size have equal content, so their hashes cannot
        // tell them apart.
        const QByteArray bytes = test::patternBytes(size, int(size % 97));
        EXPECT_TRUE(test::writeFile(path, bytes));
        // Keyed by the local path. Writing the same name again replaces the entry, which tests
        // with several cases under one file name rely on.
        hashes.insert(path, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        return path;
    }
    // The peer's signed target for the object `path`.
    HostedSignedUploadTarget target(const QString &path, const QString &contentType = QStringLiteral("video/mp4"))
    {
        // The signed URL serves the PUT with its query. The separate token, tok-123, is what the
        // resumable creation sends as x-signature.
        return HostedSignedUploadTarget { QStringLiteral("video"), path,
            peer.url(QStringLiteral("/storage/v1/object/upload/sign/kova-exports/") + path
                    + QStringLiteral("?token=signed.jwt"))
                .toString(),
            QStringLiteral("tok-123"), contentType };
    }
    // The peer files a PUT under its URL path without the query, but a resumable upload under the
    // object name. Looking an object up by this key therefore also proves that it came by PUT.
    static QString putKey(const QString &path)
    {
        return QStringLiteral("/storage/v1/object/upload/sign/kova-exports/") + path;
    }

    // Runs `task` while moving the virtual clock on whenever something waits on it;
    // gives up after 60 s of real time.
    template <typename T> T run(QCoro::Task<T> task)
    {
        // Measured in real time, so an upload that hangs without waiting on the virtual clock is
        // caught as well.
        QDeadlineTimer deadline(60000);
        return driveUntilDone(std::move(task), [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            // Time moves only while something waits on the clock, so an upload without a failure
            // ends with nowMs() at 0. Steps of one second make the sum of whole-second waits
            // exact.
            if (clock.pendingCount() > 0)
                clock.advance(1s);
            // The tests do not catch this type, so a hanging upload shows up as a failed test
            // instead of blocking the run.
            if (deadline.hasExpired())
                throw std::runtime_error("the upload did not end");
        });
    }
    void upload(const QString &path, const HostedSignedUploadTarget &to, std::stop_token stop = {})
    {
        // Blocks until the upload ends and passes its exception on to the test.
        run(uploadSignedItem(network, QUrl::fromLocalFile(path), to, options, stop));
    }
    QList<qint64> patchOffsets() const
    {
        QList<qint64> offsets;
        for (const StoragePeer::Request &request : peer.requests("PATCH"))
            offsets.append(request.header("upload-offset").toLongLong());
        return offsets;
    }

    // Declared first, so it is built before the other members and destroyed after them.
    test::TempHome home;
    QTemporaryDir files;
    StoragePeer peer;
    QNetworkAccessManager network;
    // Has to outlive the uploads, because options holds a plain pointer to it.
    VirtualClock clock;
    StorageUploadOptions options;
    // Local path to the hex SHA-256 of what file() wrote there.
    QHash<QString, QByteArray> hashes;
};

} // namespace

// Covers the pure rules of the resumable upload, with no peer involved.
TEST(ResumableUploadRules, EndpointMetadataAndOffsets)
{
    const QString project = QStringLiteral(".supabase.co");
    const QString storage = QStringLiteral(".storage.supabase.co");
    // The path and the query are replaced as a whole, while scheme and port stay. A project host
    // gains the storage label, a host that has it already is left alone, and other hosts are kept.
    // The leading dot of the suffix is what keeps notsupabase.co from being taken for a project
    // host.
    const struct {
        const char *signed_;
        const char *endpoint;
    } endpoints[] = {
        { "https://abc.supabase.co/storage/v1/object/upload/sign/kova-exports/a.mp4?token=x",
            "https://abc.storage.supabase.co/storage/v1/upload/resumable" },
        { "https://abc.storage.supabase.co/storage/v1/object/upload/sign/b/a.mp4?token=x",
            "https://abc.storage.supabase.co/storage/v1/upload/resumable" },
        { "https://files.example.com:8443/upload/x?token=y",
            "https://files.example.com:8443/storage/v1/upload/resumable" },
        { "http://127.0.0.1:9000/any/path", "http://127.0.0.1:9000/storage/v1/upload/resumable" },
        { "https://notsupabase.co/x", "https://notsupabase.co/storage/v1/upload/resumable" },
    };
    for (const auto &c : endpoints)
        EXPECT_EQ(resumableUploadEndpoint(QUrl(QString::fromUtf8(c.signed_)), project, storage).toString(),
            QString::fromUtf8(c.endpoint))
            << c.signed_;
    // A URL without a host has nothing to derive an endpoint from and comes back unchanged.
    EXPECT_EQ(resumableUploadEndpoint(QUrl(QStringLiteral("relative/path"))), QUrl(QStringLiteral("relative/path")));
    EXPECT_EQ(resumableUploadEndpoint(QUrl(QStringLiteral("https://x.supabase.co/a?b=c"))).host(),
        QStringLiteral("x.storage.supabase.co"))
        << "the built-in suffixes are the public hosting domains";

    // Each entry is a key, a blank and the value in base64. The pairs go in with objectName first
    // and come out in key order.
    EXPECT_EQ(resumableUploadMetadata({ { QStringLiteral("objectName"), QStringLiteral("a/b.mp4") },
                  { QStringLiteral("contentType"), QStringLiteral("video/mp4") } }),
        (QStringList { QStringLiteral("contentType dmlkZW8vbXA0"), QStringLiteral("objectName YS9iLm1wNA==") }));

    // The whole text must be one signed 64-bit number. A sign is allowed, so -1 is parsed and not
    // refused at this point; one above the maximum, blanks, trailing letters and fractions give no
    // value.
    const struct {
        const char *text;
        std::optional<std::int64_t> value;
    } offsets[] = {
        { "0", 0 },
        { "6291456", 6291456 },
        { "+5", 5 },
        { "-1", -1 },
        { "9223372036854775807", std::numeric_limits<std::int64_t>::max() },
        { "-9223372036854775808", std::numeric_limits<std::int64_t>::min() },
        { "9223372036854775808", std::nullopt },
        { "", std::nullopt },
        { "+", std::nullopt },
        { "12a", std::nullopt },
        { " 12", std::nullopt },
        { "1.5", std::nullopt },
    };
    for (const auto &c : offsets)
        EXPECT_EQ(parseUploadOffset(c.text), c.value) << '"' << c.text << '"';
}

// One byte under the limit is the largest file that still goes by a single request.
TEST_F(StorageUploadTest, JustBelowTheChunkSizeGoesByOneMultipartPut)
{
    const QString path = file(QStringLiteral("clip.mp4"), kChunk - 1);
    upload(path, target(QStringLiteral("u1/clip.mp4")));

    // Exactly one request: no resumable creation is tried first.
    ASSERT_EQ(peer.requests().size(), 1);
    const StoragePeer::Request &put = peer.requests().first();
    EXPECT_EQ(put.method, "PUT");
    // Unlike the resumable endpoint, the PUT keeps the signed query.
    EXPECT_EQ(put.target, QByteArray("/storage/v1/object/upload/sign/kova-exports/u1/clip.mp4?token=signed.jwt"));
    EXPECT_EQ(put.header("accept"), "application/json");
    EXPECT_TRUE(put.header("content-type").startsWith("multipart/form-data; boundary=KovaBoundary-"));
    const auto part = StoragePeer::filePart(put.body, put.header("content-type"));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->contentDisposition, "form-data; name=\"file\"; filename=\"clip.mp4\"");
    EXPECT_EQ(part->contentType, "video/mp4");
    EXPECT_EQ(peer.object(putKey(QStringLiteral("u1/clip.mp4")))->sha256, hashes[path]);
    // The multipart body is built in a temporary file, which must be gone once the upload has
    // ended.
    EXPECT_TRUE(test::leftoverBodies().isEmpty());
}

TEST_F(StorageUploadTest, FromTheChunkSizeOnAResumableUploadIsCreatedAndPatched)
{
    // A file of exactly one chunk already takes the resumable way with one PATCH at 0. One byte
    // more needs a second PATCH at kChunk that carries that single byte.
    const struct {
        qint64 size;
        QList<qint64> offsets;
    } cases[] = {
        { kChunk, { 0 } },
        { kChunk + 1, { 0, kChunk } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // A peer of its own for each case starts with an empty request list and numbers its first
        // upload 1, as the PATCH target below expects.
        StoragePeer fresh;
        const QString path = file(QStringLiteral("big.mp4"), c.size);
        // The object name a/b.mp4 stays; the URL is replaced next because target() points at the
        // fixture's peer.
        HostedSignedUploadTarget to = target(QStringLiteral("a/b.mp4"));
        to.signedUrl
            = fresh.url(QStringLiteral("/storage/v1/object/upload/sign/kova-exports/a/b.mp4?token=t")).toString();
        run(uploadSignedItem(network, QUrl::fromLocalFile(path), to, options));

        const QList<StoragePeer::Request> posts = fresh.requests("POST");
        ASSERT_EQ(posts.size(), 1);
        const StoragePeer::Request &creation = posts.first();
        EXPECT_EQ(creation.target, "/storage/v1/upload/resumable") << "the signed query stays behind";
        EXPECT_EQ(creation.header("tus-resumable"), "1.0.0");
        EXPECT_EQ(creation.header("upload-length"), QByteArray::number(c.size));
        EXPECT_EQ(creation.header("x-signature"), "tok-123");
        // The keys are in order, and the values for contentType and objectName are the same base64
        // texts as in the rules test above.
        EXPECT_EQ(creation.header("upload-metadata"),
            "bucketName a292YS1leHBvcnRz,cacheControl MzYwMA==,contentType dmlkZW8vbXA0,objectName YS9iLm1wNA==");
        // The creation only announces the length; the file's bytes follow in the PATCH requests.
        EXPECT_EQ(creation.receivedBytes, 0);

        const QList<StoragePeer::Request> patches = fresh.requests("PATCH");
        ASSERT_EQ(patches.size(), c.offsets.size());
        for (qsizetype i = 0; i < patches.size(); ++i) {
            EXPECT_EQ(patches[i].target, "/storage/v1/upload/resumable/1") << "the relative Location, resolved";
            EXPECT_EQ(patches[i].header("upload-offset"), QByteArray::number(c.offsets[i]));
            EXPECT_EQ(patches[i].header("tus-resumable"), "1.0.0");
            EXPECT_EQ(patches[i].header("content-type"), "application/offset+octet-stream");
            // For kChunk + 1 bytes this gives kChunk at offset 0, then min(kChunk, 1) = 1 at
            // offset kChunk.
            EXPECT_EQ(patches[i].receivedBytes, std::min(kChunk, c.size - c.offsets[i]));
        }
        EXPECT_TRUE(fresh.requests("PUT").isEmpty());
        // Found under the object name, not under putKey(), so it arrived by the resumable way.
        ASSERT_TRUE(fresh.object(QStringLiteral("a/b.mp4")));
        EXPECT_EQ(fresh.object(QStringLiteral("a/b.mp4"))->sha256, hashes[path]);
        EXPECT_EQ(clock.nowMs(), 0) << "no wait without a failure";
    }
}

// A creation that gives no usable Location cannot be continued, yet the file must still arrive.
TEST_F(StorageUploadTest, RefusedOrUnusableCreationsFallBackToOnePut)
{
    // Above the limit, so the resumable way is the first one tried.
    const QString path = file(QStringLiteral("big.mp4"), kChunk + 10);
    // 201 without a Location: the http case with status 201.
    peer.addFault({ .method = "POST", .withoutLocation = true });
    try {
        // Calls the resumable upload directly, without the fallback around it, so that its own
        // error becomes visible.
        run(uploadFileResumable(network, QUrl::fromLocalFile(path), QUrl(target(QStringLiteral("v.mp4")).signedUrl),
            target(QStringLiteral("v.mp4")), options));
        ADD_FAILURE() << "a creation without Location must fail";
    } catch (const RemoteAPIError &error) {
        EXPECT_EQ(error.kind(), RemoteAPIError::Kind::Http);
        EXPECT_EQ(error.status(), 201);
    }
    EXPECT_TRUE(peer.requests("PATCH").isEmpty());

    // The same and a refused creation, through the direct upload: the file still arrives.
    for (const StoragePeer::Fault &fault : { StoragePeer::Fault { .method = "POST", .withoutLocation = true },
             StoragePeer::Fault { .method = "POST", .reply = StoragePeer::Reply { 403, {}, "no" } },
             StoragePeer::Fault {
                 .method = "POST",
                 .reply = StoragePeer::Reply { 201, { { "Location", "http://example.com/elsewhere" } }, {} } } }) {
        peer.addFault(fault);
        // The peer is shared by the three faults, so each round checks for one PUT more than
        // before.
        const qsizetype before = peer.requests("PUT").size();
        upload(path, target(QStringLiteral("v.mp4")));
        EXPECT_EQ(peer.requests("PUT").size(), before + 1);
        EXPECT_EQ(peer.object(putKey(QStringLiteral("v.mp4")))->sha256, hashes[path]);
    }
    EXPECT_TRUE(peer.requests("PATCH").isEmpty()) << "a Location to plain http elsewhere is never used";
    EXPECT_TRUE(test::leftoverBodies().isEmpty());
}

// Qt sends a request again once by itself when its connection drops before any reply;
// the peer refuses such a copy (409, another offset than it holds), so what counts are
// the chunks it accepted.
TEST_F(StorageUploadTest, ACutConnectionResumesAtTheOffsetThePeerHolds)
{
    // Small enough to fall inside the first chunk, so the peer is left holding part of it.
    constexpr qint64 kCut = 2 * 1024 * 1024;
    // After a cut at kCut the peer holds that many bytes; the next chunk starts there and the one
    // after it at kCut + kChunk. If the whole chunk arrived and just its answer was lost, one more
    // PATCH at kChunk finishes the file.
    const struct {
        const char *name;
        qint64 dropAfter;
        bool offsetAnswerWithoutValue;
        QList<qint64> accepted;
    } cases[] = {
        { "cut 2 MiB into the first chunk", kCut, false, { kCut, kChunk + kCut } },
        { "cut after the whole chunk: its bytes are not sent again", kChunk, false, { kChunk } },
        { "an offset answer without Upload-Offset starts again at 0", kCut, true, { kCut, kChunk + kCut } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StoragePeer fresh;
        // Cuts one PATCH; the later ones get through, so the upload can finish on the resumable
        // way.
        fresh.addFault({ .method = "PATCH", .dropAfterBodyBytes = c.dropAfter });
        // One answer without the offset makes the upload try again at 0. The peer refuses that,
        // and the next query gives the real offset, so the accepted chunks are the same as in the
        // first case.
        if (c.offsetAnswerWithoutValue)
            fresh.addFault({ .method = "HEAD", .reply = StoragePeer::Reply { 200, {}, {} } });
        // Two chunks when nothing is cut, the second 1000 bytes short of full.
        const QString path = file(QStringLiteral("big.mp4"), 2 * kChunk - 1000);
        HostedSignedUploadTarget to = target(QStringLiteral("cut.mp4"));
        to.signedUrl = fresh.url(QStringLiteral("/upload/sign/cut.mp4?token=t")).toString();
        run(uploadSignedItem(network, QUrl::fromLocalFile(path), to, options));

        QList<qint64> accepted;
        // The first and the third case accept the same offsets. What tells them apart is a PATCH
        // at 0 after a HEAD, so that is tracked separately.
        bool zeroAfterOffsetQuery = false;
        bool queried = false;
        for (const StoragePeer::Request &request : fresh.requests()) {
            queried = queried || request.method == "HEAD";
            if (request.method != "PATCH")
                continue;
            const qint64 offset = request.header("upload-offset").toLongLong();
            // Requests at 0 before the first HEAD do not count: the original one and a copy that
            // Qt may send by itself both start there.
            zeroAfterOffsetQuery = zeroAfterOffsetQuery || (queried && offset == 0);
            // 204 marks a chunk the peer took; refused copies carry another status.
            if (request.status == 204)
                accepted.append(offset);
        }
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(zeroAfterOffsetQuery, c.offsetAnswerWithoutValue);
        EXPECT_TRUE(fresh.requests("PUT").isEmpty());
        ASSERT_TRUE(fresh.object(QStringLiteral("cut.mp4")));
        EXPECT_EQ(fresh.object(QStringLiteral("cut.mp4"))->sha256, hashes[path]);
    }
}

// Pins down the number of attempts for one chunk and the waits between them.
TEST_F(StorageUploadTest, SixFailedChunksWait38SecondsThenOnePutCarriesTheFile)
{
    // As many failures as there are attempts; a seventh PATCH would have been accepted and the PUT
    // would not be needed.
    peer.addFault({ .method = "PATCH", .times = 6, .reply = StoragePeer::Reply { 500, {}, "busy" } });
    // One chunk: none is written ahead of an answer, so every PATCH the peer sees is one
    // the upload waited for.
    const QString path = file(QStringLiteral("big.mp4"), kChunk);
    upload(path, target(QStringLiteral("six.mp4")));

    EXPECT_EQ(peer.requests("PATCH").size(), 6);
    // An offset query comes before each of the attempts two to six. After the sixth failure there
    // is none, since the upload gives up on this way.
    EXPECT_EQ(peer.requests("HEAD").size(), 5);
    // Five waits lie between six attempts, the first of them 0: 3 + 5 + 10 + 20 = 38 s.
    EXPECT_EQ(clock.nowMs(), 38000) << "0 + 3 + 5 + 10 + 20 s";
    ASSERT_EQ(peer.requests("PUT").size(), 1);
    EXPECT_EQ(peer.object(putKey(QStringLiteral("six.mp4")))->sha256, hashes[path]);
    EXPECT_TRUE(test::leftoverBodies().isEmpty());
}

// An answer that reports success without a higher offset has to count as a failed attempt, or the
// upload would send the same chunk forever.
TEST_F(StorageUploadTest, APeerThatNeverAdvancesEnds)
{
    // Every chunk "succeeds" at the offset it started from.
    peer.addFault({ .method = "PATCH", .times = -1, .uploadOffset = 0, .discardBody = true });
    const QString path = file(QStringLiteral("big.mp4"), kChunk); // one chunk, as above
    upload(path, target(QStringLiteral("stuck.mp4")));
    // The same limit as for refused chunks, after which the PUT carries the file.
    EXPECT_EQ(peer.requests("PATCH").size(), 6);
    EXPECT_EQ(peer.requests("PUT").size(), 1);
    EXPECT_EQ(peer.object(putKey(QStringLiteral("stuck.mp4")))->sha256, hashes[path]);
}

// A refused PUT is final: the error holds the status, and its message is made from the reply's
// body.
TEST_F(StorageUploadTest, RejectedPutsCarryTheStatusAndTheReplyText)
{
    const QString path = file(QStringLiteral("clip.mp4"), 4096);
    // Readable text is passed on with the service's name replaced by "backend". A body that is not
    // valid UTF-8 gives a fixed sentence, and an empty one leaves the message empty after the
    // colon.
    const struct {
        QByteArray body;
        QString message;
    } cases[] = {
        { "{\"error\":\"Supabase signature invalid\"}",
            QStringLiteral("API error (403): {\"error\":\"backend signature invalid\"}") },
        { "\xff\xfe not text", QStringLiteral("API error (403): Direct storage upload failed.") },
        { {}, QStringLiteral("API error (403): ") },
    };
    for (const auto &c : cases) {
        // Added inside the loop, so that each upload meets its own reply.
        peer.addFault({ .method = "PUT", .reply = StoragePeer::Reply { 403, {}, c.body } });
        try {
            upload(path, target(QStringLiteral("denied.mp4")));
            ADD_FAILURE() << "a 403 must fail";
        } catch (const RemoteAPIError &error) {
            EXPECT_EQ(error.kind(), RemoteAPIError::Kind::Http);
            EXPECT_EQ(error.status(), 403);
            EXPECT_EQ(error.userMessage(), c.message);
        }
    }
    EXPECT_TRUE(test::leftoverBodies().isEmpty());
}

// The address is checked before anything goes out, and a bad one is not answered by the fallback
// either.
TEST_F(StorageUploadTest, UnusableSignedURLsSendNothing)
{
    const QString path = file(QStringLiteral("clip.mp4"), 4096);
    const QString large = file(QStringLiteral("large.mp4"), kChunk);
    for (const char *url : { "http://example.com/upload?token=x", "ftp://127.0.0.1/upload", "not a url at all",
             "/storage/v1/object/relative", "" }) {
        // One file for each way of uploading, because both have to refuse the address with the
        // same kind of error.
        for (const QString &source : { path, large }) {
            HostedSignedUploadTarget to = target(QStringLiteral("x.mp4"));
            to.signedUrl = QString::fromUtf8(url);
            try {
                upload(source, to);
                ADD_FAILURE() << url;
            } catch (const RemoteAPIError &error) {
                EXPECT_EQ(error.kind(), RemoteAPIError::Kind::InvalidURL) << url;
            }
        }
    }
    EXPECT_TRUE(peer.requests().isEmpty());
    // Stronger than the empty request list: not even a connection was attempted.
    EXPECT_EQ(peer.connectionsOpened(), 0);
    EXPECT_TRUE(test::leftoverBodies().isEmpty());
}

// Checks the limit on parallel uploads together with the two progress callbacks.
TEST_F(StorageUploadTest, ListsRunThreeAtATimeAndCountFinishedFiles)
{
    // Holds each reply back long enough for the uploads to overlap; with instant answers the peer
    // might not see three at once.
    peer.answerDelayMs = 150;
    QList<HostedSignedUploadItem> items;
    for (int i = 0; i < 5; ++i)
        items.append({ QUrl::fromLocalFile(file(QStringLiteral("f%1.bin").arg(i), 10000 + i)),
            target(QStringLiteral("item%1.bin").arg(i)) });
    QList<std::pair<int, int>> calls;
    QList<std::pair<qint64, qint64>> bytes;
    run(uploadSignedItems(
        network, items,
        [&](int finished, int total) {
            calls.append({ finished, total });
        },
        [&](qint64 sent, qint64 total) {
            bytes.append({ sent, total });
        },
        {}, options));

    // The first number counts finished files, not list positions, so it climbs by one whatever
    // file ends first.
    EXPECT_EQ(calls, (QList<std::pair<int, int>> { { 1, 5 }, { 2, 5 }, { 3, 5 }, { 4, 5 }, { 5, 5 } }));
    EXPECT_EQ(peer.maxInFlight(), 3);
    // The first three start at once, in list order; the others only after one ends.
    const QList<StoragePeer::Request> puts = peer.requests("PUT");
    ASSERT_EQ(puts.size(), 5);
    QStringList firstThree;
    for (int i = 0; i < 3; ++i)
        firstThree.append(puts[i].path.section(QLatin1Char('/'), -1));
    // Three connections opened together may reach the peer in a different order, so just the set
    // is compared.
    firstThree.sort();
    EXPECT_EQ(firstThree,
        (QStringList { QStringLiteral("item0.bin"), QStringLiteral("item1.bin"), QStringLiteral("item2.bin") }));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(
            peer.object(putKey(QStringLiteral("item%1.bin").arg(i)))->sha256, hashes[items[i].fileURL.toLocalFile()]);
    // The sizes are 10000 to 10004, and 0 + 1 + 2 + 3 + 4 = 10. The total is that of the files
    // themselves, without the multipart text around them.
    const qint64 allBytes = 5 * 10000 + 10;
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(bytes.first(), (std::pair<qint64, qint64> { 0, allBytes }));
    EXPECT_EQ(bytes.last(), (std::pair<qint64, qint64> { allBytes, allBytes }));

    // An empty list.
    calls.clear();
    // With nothing to upload the callback is still called once, with 0 of 0, so a caller sees an
    // end.
    run(uploadSignedItems(network, {}, [&](int finished, int total) { calls.append({ finished, total }); }));
    EXPECT_EQ(calls, (QList<std::pair<int, int>> { { 0, 0 } }));
}

// One failure must end the uploads in flight, keep the waiting one from starting and reach the
// caller unchanged.
TEST_F(StorageUploadTest, TheFirstFailureOfAListStopsTheOthersAndIsThrown)
{
    // The first and the third are held for 5 s, far beyond the 100 ms after which the second
    // fails, so both are still open when they have to be stopped.
    peer.addFault({ .method = "PUT", .pathContains = QStringLiteral("first"), .delayMs = 5000 });
    peer.addFault({ .method = "PUT", .pathContains = QStringLiteral("third"), .delayMs = 5000 });
    peer.addFault({ .method = "PUT",
        .pathContains = QStringLiteral("second"),
        .reply = StoragePeer::Reply { 500, {}, "broken" },
        .delayMs = 100 });
    QList<HostedSignedUploadItem> items;
    for (const char *name : { "first", "second", "third", "fourth" })
        items.append({ QUrl::fromLocalFile(file(QString::fromLatin1(name), 2000)), target(QString::fromLatin1(name)) });
    QList<std::pair<int, int>> calls;
    try {
        run(uploadSignedItems(
            network, items,
            [&](int finished, int total) {
                calls.append({ finished, total });
            },
            {}, {}, options));
        ADD_FAILURE() << "the list must fail";
    } catch (const RemoteAPIError &error) {
        EXPECT_EQ(error.status(), 500);
        EXPECT_EQ(error.detail(), QStringLiteral("broken"));
    }
    // The failed file and the stopped ones do not count as finished.
    EXPECT_TRUE(calls.isEmpty());
    // The peer notices the closed connections a little later, so this waits for the two of them
    // instead of checking once.
    EXPECT_TRUE(peer.waitUntil([&] { return peer.connectionsClosedByClient() >= 2; }));
    EXPECT_EQ(peer.requests("PUT").size(), 3) << "the fourth never starts";
    EXPECT_FALSE(peer.object(putKey(QStringLiteral("fourth"))));
    EXPECT_TRUE(test::leftoverBodies().isEmpty());
}

// A stop has to end as a cancelled ExportError on both ways of uploading, not as a network
// failure.
TEST_F(StorageUploadTest, AStopMidUploadEndsCancelledAndClosesTheConnection)
{
    // The sizes choose the way: the first file fits one PUT, the second is one byte over a chunk
    // and is stopped in its first PATCH.
    const struct {
        const char *name;
        qint64 size;
        QByteArray stalledMethod;
    } cases[] = {
        { "single request", 5 * 1024 * 1024, "PUT" },
        { "resumable chunk", kChunk + 1, "PATCH" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StoragePeer fresh;
        // The peer reads 256 KiB and then falls silent, which keeps the request open until the
        // stop.
        fresh.addFault({ .method = c.stalledMethod, .stallAfterBodyBytes = 256 * 1024 });
        const QString path = file(QStringLiteral("stop.mp4"), c.size);
        HostedSignedUploadTarget to = target(QStringLiteral("stop.mp4"));
        to.signedUrl = fresh.url(QStringLiteral("/upload/sign/stop.mp4?token=t")).toString();
        std::stop_source stop;
        QTimer watch;
        // The upload runs on this thread, so the stop comes from a timer in the same event loop.
        // It waits until the peer has the 256 KiB, which makes sure the body is under way; asking
        // again on later ticks has no effect.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const auto requests = fresh.requests(c.stalledMethod);
            if (!requests.isEmpty() && requests.last().receivedBytes >= 256 * 1024)
                stop.request_stop();
        });
        watch.start(5);
        try {
            run(uploadSignedItems(network, { { QUrl::fromLocalFile(path), to } }, {}, {}, stop.get_token(), options));
            ADD_FAILURE() << "a stopped upload must end cancelled";
        } catch (const ExportError &error) {
            EXPECT_TRUE(error.isCancelled());
        }
        EXPECT_TRUE(fresh.waitUntil([&] { return fresh.connectionsClosedByClient() >= 1; }));
        // In the first case the stalled PUT itself is allowed; in the second no PUT may appear.
        EXPECT_TRUE(fresh.requests("PUT").size() <= (c.stalledMethod == "PUT" ? 1 : 0))
            << "a stop is no reason to fall back";
        EXPECT_TRUE(test::leftoverBodies().isEmpty());
    }
}

// A timeout must reach the caller as the TransportError it is, not turned into an API error with a
// status.
TEST_F(StorageUploadTest, ATransportFailureOfThePutPassesThroughAndLeavesNoBody)
{
    // With 0 the peer stalls before it takes any of the body, so no reply ever comes and the
    // timeout has to end the request.
    peer.addFault({ .method = "PUT", .stallAfterBodyBytes = 0 });
    // Set before the upload starts, and short so that the test does not wait for the usual limit.
    options.requestTimeout = 300ms;
    const QString path = file(QStringLiteral("clip.mp4"), 100000);
    try {
        upload(path, target(QStringLiteral("slow.mp4")));
        ADD_FAILURE() << "a stalled peer must time out";
    } catch (const api::TransportError &error) {
        EXPECT_EQ(error.kind(), api::TransportErrorKind::TimedOut);
    }
    // The temporary body must be removed on this way out too, where no reply was received.
    EXPECT_TRUE(test::leftoverBodies().isEmpty());
}
