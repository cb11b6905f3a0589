/*
 * Checks multipart form bodies made in two ways: written into a temporary file that finish()
 * closes, or described as segments that read the source files in place. The first tests compare
 * the written file with exact expected text, and the last one uses a built file as the reference
 * for the streamed form. A body object does not delete its file when it goes away, so the tests
 * remove what they made. The checks for leftover bodies depend on that, since they expect an empty
 * list after successes, failures and stops alike.
 */
#include "share/transport/MultipartFileBody.h"

#include "foundation/Async.h"
#include "render/ExportError.h"
#include "share/transport/ShareTemporaryFiles.h"

#include "ShareTestSupport.h"
#include "TempHome.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::share;
using ombrix::test::leftoverBodies;
using ombrix::test::patternBytes;
using ombrix::test::readFile;
using ombrix::test::writeFile;

namespace {

class MultipartFileBodyTest : public ::testing::Test {
protected:
    // The name matters as much as the bytes: it is what the tests expect in the filename of the
    // part's header.
    QString source(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    // The golden text with {B} standing for the boundary.
    static QByteArray golden(const char *text, const QString &boundary)
    {
        // The boundary differs from body to body, so expected text can only be completed once the
        // body exists.
        return QByteArray(text).replace("{B}", boundary.toUtf8());
    }

    test::TempHome home;
    QTemporaryDir files;
};

} // namespace

TEST_F(MultipartFileBodyTest, OneFieldAndOneFileByteForByte)
{
    MultipartFileBody body;
    body.appendField(QStringLiteral("title"), QStringLiteral("Demo"));
    body.appendFile(QStringLiteral("file"), source(QStringLiteral("clip.mp4"), "ABC"), QStringLiteral("video/mp4"));
    // Must come before the file is read, because the closing boundary line is part of the expected
    // text.
    body.finish();
    EXPECT_TRUE(body.isFinished());

    // Lines end in CR LF, a blank line parts headers from content, and the CR LF after the content
    // comes before the next boundary. The last boundary has two more hyphens at its end.
    EXPECT_EQ(readFile(body.filePath()),
        golden("--{B}\r\n"
               "Content-Disposition: form-data; name=\"title\"\r\n"
               "\r\n"
               "Demo\r\n"
               "--{B}\r\n"
               "Content-Disposition: form-data; name=\"file\"; filename=\"clip.mp4\"\r\n"
               "Content-Type: video/mp4\r\n"
               "\r\n"
               "ABC\r\n"
               "--{B}--\r\n",
            body.boundary()));
    // The header gives the boundary without the two hyphens that lead it in the body.
    EXPECT_EQ(body.contentTypeHeader(), "multipart/form-data; boundary=" + body.boundary().toUtf8());
    body.removeFile();
}

TEST_F(MultipartFileBodyTest, BoundariesFilesAndPermissions)
{
    MultipartFileBody first;
    MultipartFileBody second;
    // A fixed prefix and an upper-case UUID. The pattern is anchored at both ends, so nothing may
    // follow the UUID.
    const QRegularExpression boundaryForm(
        QStringLiteral("^KovaBoundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(boundaryForm.match(first.boundary()).hasMatch()) << first.boundary().toStdString();
    EXPECT_NE(first.boundary(), second.boundary());
    EXPECT_NE(first.filePath(), second.filePath());

    const QFileInfo file(first.filePath());
    EXPECT_EQ(file.absolutePath(), shareTemporaryFolder());
    EXPECT_TRUE(file.fileName().startsWith(QStringLiteral("ombrix-multipart-")));
    EXPECT_TRUE(file.fileName().endsWith(QStringLiteral(".body")));
    // The prefix "ombrix-multipart-" is 17 characters long and a UUID with its hyphens is 36. The
    // search ignores case because the boundary's UUID is in capitals.
    const QString fileUuid = file.fileName().mid(17, 36);
    EXPECT_FALSE(first.boundary().contains(fileUuid, Qt::CaseInsensitive)) << "the file takes a UUID of its own";
    // Read and write for the owner alone. Qt reports the current user's rights in flags of their
    // own beside the owner's, so an exact comparison has to list both.
    EXPECT_EQ(file.permissions(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // The folder also needs the execute right, without which its owner could not open files inside
    // it.
    EXPECT_EQ(QFileInfo(shareTemporaryFolder()).permissions(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
            | QFileDevice::WriteUser | QFileDevice::ExeUser);
    EXPECT_FALSE(shareTemporaryFolder().startsWith(home.runtimeDir())) << "never the runtime folder";
    first.removeFile();
    second.removeFile();
}

TEST_F(MultipartFileBodyTest, FilesAroundTheCopyPieceSizeArriveWhole)
{
    // Sizes where a copy loop can go wrong: nothing at all, a single byte, exactly one piece, one
    // byte into a second piece, and two full pieces followed by one that is 7 bytes short.
    for (const qint64 size : { qint64(0), qint64(1), MultipartFileBody::kCopyPieceBytes,
             MultipartFileBody::kCopyPieceBytes + 1, 3 * MultipartFileBody::kCopyPieceBytes - 7 }) {
        const QByteArray bytes = patternBytes(size, int(size));
        MultipartFileBody body;
        body.appendFile(QStringLiteral("file"), source(QStringLiteral("part.bin"), bytes),
            QStringLiteral("application/octet-stream"));
        body.finish();
        const QByteArray expected = golden("--{B}\r\n"
                                           "Content-Disposition: form-data; name=\"file\"; filename=\"part.bin\"\r\n"
                                           "Content-Type: application/octet-stream\r\n"
                                           "\r\n",
                                        body.boundary())
            + bytes + golden("\r\n--{B}--\r\n", body.boundary());
        // Compared inside EXPECT_TRUE, so a mismatch prints the size and not the whole contents.
        EXPECT_TRUE(readFile(body.filePath()) == expected) << size << " bytes";
        body.removeFile();
    }
}

TEST_F(MultipartFileBodyTest, NamesCannotEndTheirHeaderLineValuesStayAsGiven)
{
    // The source is really created under this name, so the test needs a file system that allows
    // quotes and line breaks in names.
    const QString awkward = QStringLiteral("a\"b\r\n.mp4");
    const QString path = source(awkward, "x");
    const QString unicode = source(QStringLiteral("vidéo ✓ 'one'.mp4"), "y");
    MultipartFileBody body;
    body.appendField(QStringLiteral("na\"me\n"), QStringLiteral("line one\r\n\"quoted\""));
    body.appendFile(QStringLiteral("file"), path, QStringLiteral("video/mp4"));
    body.appendFile(QStringLiteral("asset"), unicode, QStringLiteral("video/mp4"));
    body.finish();
    const QByteArray text = readFile(body.filePath());
    // In a name the quote becomes %22 and the line feed %0A, so neither can close the quoted text
    // or start a new header. The value keeps its quotes and line break, since it ends at the next
    // boundary and not at a quote.
    EXPECT_TRUE(text.contains("Content-Disposition: form-data; name=\"na%22me%0A\"\r\n\r\nline one\r\n\"quoted\"\r\n"));
    EXPECT_TRUE(text.contains("name=\"file\"; filename=\"a%22b%0D%0A.mp4\"\r\n"));
    // Spaces, apostrophes and letters outside ASCII are not escaped; the name goes out as plain
    // UTF-8.
    EXPECT_TRUE(text.contains("name=\"asset\"; filename=\"" + QStringLiteral("vidéo ✓ 'one'.mp4").toUtf8() + "\"\r\n"));
    body.removeFile();
}

TEST_F(MultipartFileBodyTest, FinishTwiceAppendAfterFinishReleaseAndRemove)
{
    QString kept;
    {
        MultipartFileBody body;
        body.appendField(QStringLiteral("a"), QStringLiteral("1"));
        body.finish();
        // Taken after the first finish, so a second closing line from the repeated call would show
        // as a difference.
        const QByteArray finished = readFile(body.filePath());
        body.finish();
        // Appending to a finished body is ignored without an exception, and so is appending a file
        // that exists and could be read.
        body.appendField(QStringLiteral("b"), QStringLiteral("2"));
        body.appendFile(QStringLiteral("c"), source(QStringLiteral("c.bin"), "zzz"), QStringLiteral("x/y"));
        EXPECT_EQ(readFile(body.filePath()), finished) << "nothing is written after finish";
        kept = body.filePath();
    }
    EXPECT_TRUE(QFile::exists(kept)) << "releasing a body keeps its file";
    {
        // This body is never finished: removing must work while it is still being written, and
        // filePath() must still give the path afterwards.
        MultipartFileBody open;
        open.appendField(QStringLiteral("a"), QStringLiteral("1"));
        open.removeFile();
        EXPECT_FALSE(QFile::exists(open.filePath()));
        open.removeFile(); // already gone: silently
    }
    QFile::remove(kept);
}

TEST_F(MultipartFileBodyTest, BuildOnAWorkerRemovesItsFileOnEveryFailure)
{
    const QString video = source(QStringLiteral("video.mp4"), patternBytes(3 * 1024 * 1024));
    const auto body = ombrix::waitFor(
        MultipartFileBody::build({ MultipartFileBody::Part::field(QStringLiteral("title"), QStringLiteral("Demo")),
            MultipartFileBody::Part::file(QStringLiteral("file"), video, QStringLiteral("video/mp4")) }));
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->isFinished());
    EXPECT_TRUE(readFile(body->filePath()).endsWith("--" + body->boundary().toUtf8() + "--\r\n"));
    body->removeFile();
    // Also the starting point for the failures below: the list is empty here, so a file found
    // later was left by a failed build.
    EXPECT_TRUE(leftoverBodies().isEmpty());

    // A source that cannot be read.
    try {
        ombrix::waitFor(MultipartFileBody::build({ MultipartFileBody::Part::file(
            QStringLiteral("file"), files.filePath(QStringLiteral("missing.mp4")), QStringLiteral("video/mp4")) }));
        ADD_FAILURE() << "a missing source must fail";
    } catch (const ShareFileError &error) {
        // The sentence names the file so the user can tell which one failed.
        EXPECT_TRUE(error.userMessage().contains(QStringLiteral("missing.mp4"))) << error.what();
        EXPECT_FALSE(error.userMessage().contains(files.path())) << "no folder of the user's in the sentence";
    }
    EXPECT_TRUE(leftoverBodies().isEmpty());

    // A stop.
    std::stop_source stop;
    // Requested before the build starts, so the result does not depend on timing. The source is
    // readable, which leaves the stop as the reason for the failure.
    stop.request_stop();
    try {
        ombrix::waitFor(MultipartFileBody::build(
            { MultipartFileBody::Part::file(QStringLiteral("file"), video, QStringLiteral("video/mp4")) },
            stop.get_token()));
        ADD_FAILURE() << "a stopped build must end cancelled";
    } catch (const exporting::ExportError &error) {
        EXPECT_TRUE(error.isCancelled());
    }
    EXPECT_TRUE(leftoverBodies().isEmpty());
}

namespace {

// The bytes a streamed body sends, read from its parts.
QByteArray streamedBytes(const api::HttpBody &body)
{
    QByteArray bytes;
    // The order of the segments is the order on the wire. A segment is either bytes held in memory
    // or a range of a file.
    for (const api::HttpBody::Segment &segment : body.segments()) {
        if (!segment.isFile()) {
            bytes += segment.data;
            continue;
        }
        QFile file(segment.path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.seek(segment.offset));
        // A negative length means everything from the offset to the end of the file; otherwise
        // exactly that many bytes are read.
        bytes += segment.length < 0 ? file.readAll() : file.read(segment.length);
    }
    return bytes;
}

} // namespace

TEST_F(MultipartFileBodyTest, AStreamedFormSendsTheBuiltBytesWithoutACopy)
{
    using Part = MultipartFileBody::Part;
    const QString empty = source(QStringLiteral("empty.mp4"), QByteArray());
    // One byte more than a copy piece, so the built body that serves as reference needs a second,
    // tiny piece.
    const QString large = source(QStringLiteral("large.mp4"), patternBytes(MultipartFileBody::kCopyPieceBytes + 1));
    const QString odd = source(QStringLiteral("a\"b\r\n.mp4"), "odd");
    // The first case has no parts at all and must still match what build() writes. The last mixes
    // names that need escaping with files between fields, so the joins between memory and file
    // segments are covered.
    const struct {
        const char *what;
        QList<Part> parts;
    } cases[] = {
        { "nothing", {} },
        { "fields only",
            { Part::field(QStringLiteral("title"), QStringLiteral("Démo")),
                Part::field(QStringLiteral("width"), QStringLiteral("1920")) } },
        { "an empty file", { Part::file(QStringLiteral("file"), empty, QStringLiteral("video/mp4")) } },
        { "fields around files",
            { Part::field(QStringLiteral("title"), QStringLiteral("Demo")),
                Part::file(QStringLiteral("file"), large, QStringLiteral("video/mp4")),
                Part::file(QStringLiteral("assets"), odd, QStringLiteral("video/mp4")),
                Part::field(QStringLiteral("a\"b"), QStringLiteral("x\r\ny")) } },
    };
    for (const auto &c : cases) {
        const auto built = ombrix::waitFor(MultipartFileBody::build(c.parts));
        const MultipartFileBody::Streamed streamed = ombrix::waitFor(MultipartFileBody::stream(c.parts));
        QByteArray expected = readFile(built->filePath());
        built->removeFile();
        // The two bodies have boundaries of their own. Putting the streamed one into the built
        // bytes leaves the rest of the form to be compared.
        expected.replace(built->boundary().toUtf8(), streamed.boundary.toUtf8());
        EXPECT_TRUE(streamedBytes(streamed.body) == expected) << c.what;
        // The announced size must equal the bytes really sent, headers and closing line included.
        EXPECT_EQ(streamed.size, expected.size()) << c.what;
        EXPECT_EQ(streamed.contentTypeHeader, "multipart/form-data; boundary=" + streamed.boundary.toUtf8());
        EXPECT_TRUE(streamed.boundary.startsWith(QStringLiteral("KovaBoundary-"))) << c.what;
    }
    // The built files were removed inside the loop, so a file found here would have been written
    // by stream().
    EXPECT_TRUE(leftoverBodies().isEmpty());

    // A source that cannot be read fails before anything is sent; so does a stop.
    EXPECT_THROW(ombrix::waitFor(MultipartFileBody::stream({ Part::file(QStringLiteral("file"),
                     files.filePath(QStringLiteral("missing.mp4")), QStringLiteral("video/mp4")) })),
        ShareFileError);
    // As with build(), the stop is set beforehand and the source is readable, so the cancellation
    // is the expected cause.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ombrix::waitFor(MultipartFileBody::stream(
                     { Part::file(QStringLiteral("file"), large, QStringLiteral("video/mp4")) }, stop.get_token())),
        exporting::ExportError);
}
