/*
 * Produces multipart/form-data bodies in two ways that share the same head and delimiter helpers,
 * so both yield the same bytes. The first writes a temporary file: the constructor opens it,
 * fields and files are appended in order, and finish() closes it. There m_file doubles as the
 * state: once it is null, appends and finish() do nothing. The second, stream(), holds no such
 * object and only lists text segments and file ranges to send. build() and stream() do their file
 * work in a job on a worker and look at the stop between parts.
 */
#include "share/transport/MultipartFileBody.h"

#include "foundation/Async.h"
#include "render/ExportError.h"
#include "share/transport/ShareTemporaryFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace ombrix::share {

namespace {

constexpr size_t kKernelCopyBytes = 16 * 1024 * 1024; // between two looks at the stop

const QByteArray kCRLF = QByteArrayLiteral("\r\n");

// Nothing searches the parts for the boundary; the random UUID is what keeps it from turning up
// inside a file. With the prefix "KovaBoundary" it is 12 + 1 + 36 = 49 characters long; only the
// UUID is upper-cased.
QString newBoundary(const QString &prefix)
{
    return prefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Both texts go in with one arg() call, so a "%2" inside a file name is not taken for a
// placeholder.
ShareFileError unreadableSource(const QString &fileName, const QString &reason)
{
    return ShareFileError(QStringLiteral("Could not read \"%1\" for the upload (%2).").arg(fileName, reason));
}

} // namespace

// m_file is made from m_path, so m_path must stay declared before it. NewOnly makes the open fail
// when the path already exists, so no other file is overwritten.
MultipartFileBody::MultipartFileBody(const QString &boundaryPrefix)
    : m_boundary(newBoundary(boundaryPrefix))
    , m_path(newShareTemporaryPath(QStringLiteral("ombrix-multipart-"), QStringLiteral(".body")))
    , m_file(std::make_unique<QFile>(m_path))
{
    // Unbuffered: a failed write (a full disk) is reported by the call that made it.
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // Copied before the reset, which destroys the QFile that holds the text.
        const QString reason = m_file->errorString();
        m_file.reset();
        throw ShareFileError(QStringLiteral("Could not prepare the upload (%1).").arg(reason));
    }
}

MultipartFileBody::~MultipartFileBody() = default; // QFile closes itself; the file stays

QByteArray MultipartFileBody::contentTypeHeader() const
{
    return QByteArrayLiteral("multipart/form-data; boundary=") + m_boundary.toUtf8();
}

QByteArray MultipartFileBody::encodedName(const QString &name)
{
    QByteArray bytes = name.toUtf8();
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return bytes;
}

// The first CRLF at the end closes the header line, the second is the empty line before the value.
QByteArray MultipartFileBody::fieldHead(const QString &boundary, const QString &name)
{
    return QByteArrayLiteral("--") + boundary.toUtf8() + kCRLF
        + QByteArrayLiteral("Content-Disposition: form-data; name=\"") + encodedName(name) + "\"" + kCRLF + kCRLF;
}

QByteArray MultipartFileBody::fileHead(
    const QString &boundary, const QString &name, const QString &fileName, const QString &contentType)
{
    return QByteArrayLiteral("--") + boundary.toUtf8() + kCRLF
        + QByteArrayLiteral("Content-Disposition: form-data; name=\"") + encodedName(name) + "\"; filename=\""
        + encodedName(fileName) + "\"" + kCRLF + QByteArrayLiteral("Content-Type: ") + contentType.toUtf8() + kCRLF
        + kCRLF;
}

// Has no CRLF in front: it relies on the one that ends the part before it.
QByteArray MultipartFileBody::closingDelimiter(const QString &boundary)
{
    return QByteArrayLiteral("--") + boundary.toUtf8() + QByteArrayLiteral("--") + kCRLF;
}

void MultipartFileBody::write(const QByteArray &bytes)
{
    if (!m_file || bytes.isEmpty())
        return;
    if (m_file->write(bytes) != bytes.size())
        throw ShareFileError(QStringLiteral("Could not write the upload body (%1).").arg(m_file->errorString()));
}

void MultipartFileBody::appendField(const QString &name, const QString &value)
{
    write(fieldHead(m_boundary, name) + value.toUtf8() + kCRLF);
}

void MultipartFileBody::appendFile(
    const QString &name, const QString &sourcePath, const QString &contentType, const std::stop_token &stop)
{
    // Needed besides the check in write(): the code below uses m_file directly.
    if (!m_file)
        return;
    const QString fileName = QFileInfo(sourcePath).fileName();
    // Goes in before the source is opened, so an unreadable source leaves these lines in the body;
    // build() then removes the whole file.
    write(fileHead(m_boundary, name, fileName, contentType));

    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw unreadableSource(fileName, source.errorString());
    // In the kernel first: no trip of the bytes through this process (and a shared
    // extent where the file system can). A file system that cannot takes the copy
    // below from where this one stopped.
    const qint64 bodyStart = m_file->pos();
    qint64 copied = 0;
    for (;;) {
        exporting::throwIfCancelled(stop);
        // The null offsets make the kernel read and advance both descriptors' own positions, which
        // the QFile objects do not notice.
        const ssize_t moved
            = ::copy_file_range(source.handle(), nullptr, m_file->handle(), nullptr, kKernelCopyBytes, 0);
        // Zero means nothing more was copied, usually the end of the source. The four listed
        // errors mean the call cannot serve these files, so the loop below takes over; others,
        // such as a full disk, end the append.
        if (moved <= 0) {
            if (moved < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                throw ShareFileError(QStringLiteral("Could not write the upload body (%1).")
                                         .arg(QString::fromLocal8Bit(std::strerror(errno))));
            break;
        }
        copied += moved;
    }
    // Brings both QFile positions in line with what the kernel copied. With a head ending at 200
    // and 16777216 bytes copied, the body goes on at 16777416 and the source at 16777216. Without
    // this the rest would land in the wrong place.
    if (copied > 0 && (!m_file->seek(bodyStart + copied) || !source.seek(copied)))
        throw ShareFileError(QStringLiteral("Could not write the upload body (%1).").arg(m_file->errorString()));
    QByteArray piece(kCopyPieceBytes, Qt::Uninitialized);
    for (;;) {
        exporting::throwIfCancelled(stop);
        const qint64 got = source.read(piece.data(), piece.size());
        if (got < 0)
            throw unreadableSource(fileName, source.errorString());
        // Reached at once when the kernel copied everything or the source is empty.
        if (got == 0)
            break;
        if (m_file->write(piece.constData(), got) != got)
            throw ShareFileError(QStringLiteral("Could not write the upload body (%1).").arg(m_file->errorString()));
    }
    source.close();
    write(kCRLF);
}

// m_file is dropped only after all steps succeed, so isFinished() stays false when one throws.
void MultipartFileBody::finish()
{
    if (!m_file)
        return;
    write(closingDelimiter(m_boundary));
    if (!m_file->flush())
        throw ShareFileError(QStringLiteral("Could not write the upload body (%1).").arg(m_file->errorString()));
    m_file->close();
    // close() returns nothing; a failure shows only in error().
    if (m_file->error() != QFileDevice::NoError)
        throw ShareFileError(QStringLiteral("Could not write the upload body (%1).").arg(m_file->errorString()));
    m_file.reset();
}

void MultipartFileBody::removeFile() noexcept
{
    // Closes the handle first; afterwards isFinished() is true, even for a body that was never
    // completed.
    m_file.reset();
    QFile::remove(m_path);
}

QCoro::Task<std::shared_ptr<MultipartFileBody>> MultipartFileBody::build(
    QList<Part> parts, std::stop_token stop, QString boundaryPrefix)
{
    auto job = [parts = std::move(parts), stop, prefix = std::move(boundaryPrefix)] {
        // Stands outside the try: if the constructor throws, there is no body to clean up.
        auto body = std::make_shared<MultipartFileBody>(prefix);
        try {
            for (const Part &part : parts) {
                exporting::throwIfCancelled(stop);
                if (part.filePath.isEmpty())
                    body->appendField(part.name, part.value);
                else
                    body->appendFile(part.name, part.filePath, part.contentType, stop);
            }
            body->finish();
        } catch (...) {
            body->removeFile();
            throw;
        }
        return body;
    };
    auto building = runOnWorker(std::move(job));
    co_return co_await std::move(building);
}

// Text gathers in one buffer until a file comes, then goes out as a segment ahead of that file's
// range. A field, a 1000-byte file and another field give three segments: field and file head, the
// range, then CRLF, field and closing delimiter.
QCoro::Task<MultipartFileBody::Streamed> MultipartFileBody::stream(
    QList<Part> parts, std::stop_token stop, QString boundaryPrefix)
{
    auto job = [parts = std::move(parts), stop, prefix = std::move(boundaryPrefix)] {
        Streamed streamed;
        streamed.boundary = newBoundary(prefix);
        streamed.contentTypeHeader = QByteArrayLiteral("multipart/form-data; boundary=") + streamed.boundary.toUtf8();
        QList<api::HttpBody::Segment> segments;
        QByteArray text; // bytes of the body up to the next file
        for (const Part &part : parts) {
            exporting::throwIfCancelled(stop);
            if (part.filePath.isEmpty()) {
                text += fieldHead(streamed.boundary, part.name) + part.value.toUtf8() + kCRLF;
                continue;
            }
            const QString fileName = QFileInfo(part.filePath).fileName();
            // Opened just to find an unreadable source early and to take its size; the range names
            // the path, not this handle.
            QFile source(part.filePath);
            if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                throw unreadableSource(fileName, source.errorString());
            const qint64 size = source.size();
            text += fileHead(streamed.boundary, part.name, fileName, part.contentType);
            // Hands over the gathered text and starts the next one with the CRLF that ends this
            // file's part.
            segments.append(api::HttpBody::Segment::bytes(std::exchange(text, kCRLF)));
            streamed.size += segments.last().data.size() + size;
            // An empty file gets no range, but its head and closing CRLF still go out, as in
            // build().
            if (size > 0)
                segments.append(api::HttpBody::Segment::fileRange(part.filePath, 0, size));
        }
        exporting::throwIfCancelled(stop);
        text += closingDelimiter(streamed.boundary);
        // Counted before the move empties the text. With 300 bytes of head, a 1000-byte file and a
        // 49-character boundary, the tail is 2 + 55 bytes and the size 1357.
        streamed.size += text.size();
        segments.append(api::HttpBody::Segment::bytes(std::move(text)));
        streamed.body = api::HttpBody::parts(std::move(segments));
        return streamed;
    };
    auto describing = runOnWorker(std::move(job));
    co_return co_await std::move(describing);
}

} // namespace ombrix::share
