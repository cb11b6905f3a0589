#include "share/transport/MultipartFileBody.h"

#include "foundation/Async.h"
#include "render/ExportError.h"
#include "share/transport/ShareTemporaryFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace ombrix::share {

namespace {

const QByteArray kCRLF = QByteArrayLiteral("\r\n");

} // namespace

MultipartFileBody::MultipartFileBody(const QString &boundaryPrefix)
    : m_boundary(boundaryPrefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , m_path(newShareTemporaryPath(QStringLiteral("ombrix-multipart-"), QStringLiteral(".body")))
    , m_file(std::make_unique<QFile>(m_path))
{
    // Unbuffered: a failed write (a full disk) is reported by the call that made it.
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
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

void MultipartFileBody::write(const QByteArray &bytes)
{
    if (!m_file || bytes.isEmpty())
        return;
    if (m_file->write(bytes) != bytes.size())
        throw ShareFileError(QStringLiteral("Could not write the upload body (%1).").arg(m_file->errorString()));
}

void MultipartFileBody::appendField(const QString &name, const QString &value)
{
    write(QByteArrayLiteral("--") + m_boundary.toUtf8() + kCRLF);
    write(QByteArrayLiteral("Content-Disposition: form-data; name=\"") + encodedName(name) + "\"" + kCRLF + kCRLF);
    write(value.toUtf8() + kCRLF);
}

void MultipartFileBody::appendFile(
    const QString &name, const QString &sourcePath, const QString &contentType, const std::stop_token &stop)
{
    if (!m_file)
        return;
    write(QByteArrayLiteral("--") + m_boundary.toUtf8() + kCRLF);
    write(QByteArrayLiteral("Content-Disposition: form-data; name=\"") + encodedName(name) + "\"; filename=\""
        + encodedName(QFileInfo(sourcePath).fileName()) + "\"" + kCRLF);
    write(QByteArrayLiteral("Content-Type: ") + contentType.toUtf8() + kCRLF + kCRLF);

    QFile source(sourcePath);
    const QString fileName = QFileInfo(sourcePath).fileName();
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw ShareFileError(
            QStringLiteral("Could not read \"%1\" for the upload (%2).").arg(fileName, source.errorString()));
    QByteArray piece(kCopyPieceBytes, Qt::Uninitialized);
    for (;;) {
        exporting::throwIfCancelled(stop);
        const qint64 got = source.read(piece.data(), piece.size());
        if (got < 0)
            throw ShareFileError(
                QStringLiteral("Could not read \"%1\" for the upload (%2).").arg(fileName, source.errorString()));
        if (got == 0)
            break;
        if (m_file->write(piece.constData(), got) != got)
            throw ShareFileError(QStringLiteral("Could not write the upload body (%1).").arg(m_file->errorString()));
    }
    source.close();
    write(kCRLF);
}

void MultipartFileBody::finish()
{
    if (!m_file)
        return;
    write(QByteArrayLiteral("--") + m_boundary.toUtf8() + QByteArrayLiteral("--") + kCRLF);
    if (!m_file->flush())
        throw ShareFileError(QStringLiteral("Could not write the upload body (%1).").arg(m_file->errorString()));
    m_file->close();
    if (m_file->error() != QFileDevice::NoError)
        throw ShareFileError(QStringLiteral("Could not write the upload body (%1).").arg(m_file->errorString()));
    m_file.reset();
}

void MultipartFileBody::removeFile() noexcept
{
    m_file.reset();
    QFile::remove(m_path);
}

QCoro::Task<std::shared_ptr<MultipartFileBody>> MultipartFileBody::build(
    QList<Part> parts, std::stop_token stop, QString boundaryPrefix)
{
    auto job = [parts = std::move(parts), stop, prefix = std::move(boundaryPrefix)] {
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

} // namespace ombrix::share
