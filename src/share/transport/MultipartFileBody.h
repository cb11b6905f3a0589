#pragma once

#include "api/HttpTransfer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <stop_token>

class QFile;

namespace ombrix::share {

// A multipart/form-data request body built in a temporary file and sent streamed from
// disk, so that videos of hundreds of megabytes are never held in memory.
//
// Use: create, append fields and files in the order the server expects, finish, send
// filePath() with contentTypeHeader(), then removeFile() on every path (the body
// never deletes its file itself; destroying it only closes the handle). Building
// copies whole files, so it belongs on a worker: build() does it there.
//
// The bytes are exact: "--" boundary CRLF, the part's Content-Disposition (and
// Content-Type for a file) lines, an empty line, the value or the file's bytes, CRLF;
// finish() writes "--" boundary "--" CRLF. Field values are written unchanged; in part
// and file names a double quote, CR and LF are written %22, %0D and %0A (the form
// encoding of browsers), so a name cannot end its header line early; every other
// name is written byte for byte.
//
// stream() gives the same bytes without the temporary file: the body's parts are sent
// in order, each file read straight from where it lies. That is what the application
// sends; the built file remains for a body that must outlive its sources.
//
// One thread at a time; no Qt object outlives finish().
class MultipartFileBody {
public:
    // "KovaBoundary": the prefix of every body the application sends.
    static constexpr const char *kBoundaryPrefix = "KovaBoundary";
    // The size of the pieces a file is copied in.
    static constexpr qint64 kCopyPieceBytes = 1'048'576;

    // Creates the empty body file "ombrix-multipart-" + UUID + ".body" (0600) in the share
    // temporary folder and opens it. The boundary is the prefix, "-" and an upper-case
    // UUID of its own. Throws ShareFileError.
    explicit MultipartFileBody(const QString &boundaryPrefix = QString::fromLatin1(kBoundaryPrefix));
    ~MultipartFileBody();
    MultipartFileBody(const MultipartFileBody &) = delete;
    MultipartFileBody &operator=(const MultipartFileBody &) = delete;

    QString boundary() const { return m_boundary; }
    QString filePath() const { return m_path; }
    // "multipart/form-data; boundary=" + boundary().
    QByteArray contentTypeHeader() const;
    bool isFinished() const { return !m_file; }

    // Appends one text part. Throws ShareFileError when the write fails (the parts
    // written so far stay).
    void appendField(const QString &name, const QString &value);
    // Appends one file part named after the file's last path component, copying the
    // file in 1 MiB pieces. Throws ShareFileError when the source cannot be read or the
    // body cannot be written, and ExportError(cancelled) when `stop` is asked between
    // pieces; the part's header lines are then already in the body.
    void appendFile(
        const QString &name, const QString &sourcePath, const QString &contentType, const std::stop_token &stop = {});
    // Appends the closing delimiter and closes the file. A second call writes nothing
    // and succeeds; appends after it write nothing. Throws ShareFileError.
    void finish();
    // Deletes the body file. Never fails, also when it is already gone.
    void removeFile() noexcept;

    // One part of build()'s list: a text field, or a file when `filePath` is set.
    struct Part {
        QString name;
        QString value;
        QString filePath;
        QString contentType;

        static Part field(QString name, QString value) { return { std::move(name), std::move(value), {}, {} }; }
        static Part file(QString name, QString path, QString contentType)
        {
            return { std::move(name), {}, std::move(path), std::move(contentType) };
        }
    };
    // Builds and finishes a body of `parts` on a worker. On any failure or a stop the
    // body file is removed before the error (ShareFileError, or ExportError(cancelled))
    // reaches the caller, who otherwise owns the file.
    static QCoro::Task<std::shared_ptr<MultipartFileBody>> build(
        QList<Part> parts, std::stop_token stop = {}, QString boundaryPrefix = QString::fromLatin1(kBoundaryPrefix));

    // The body of `parts` as stream() gives it: the request's Content-Type, and the
    // parts to send (the fields' bytes and the files' ranges), `size` bytes in all.
    struct Streamed {
        QString boundary;
        QByteArray contentTypeHeader;
        api::HttpBody body;
        qint64 size = 0;
    };
    // Describes the body of `parts` on a worker, byte for byte what build() writes,
    // with each file's size fixed as it is now; nothing is copied and no file is made.
    // Throws ShareFileError when a source cannot be read, ExportError(cancelled) on a
    // stop asked before it returns.
    static QCoro::Task<Streamed> stream(
        QList<Part> parts, std::stop_token stop = {}, QString boundaryPrefix = QString::fromLatin1(kBoundaryPrefix));

    // A part or file name as it is written between the quotes of its header line.
    static QByteArray encodedName(const QString &name);
    // What precedes a field's value and a file's bytes, and what ends the body.
    static QByteArray fieldHead(const QString &boundary, const QString &name);
    static QByteArray fileHead(
        const QString &boundary, const QString &name, const QString &fileName, const QString &contentType);
    static QByteArray closingDelimiter(const QString &boundary);

private:
    void write(const QByteArray &bytes);

    QString m_boundary;
    QString m_path;
    std::unique_ptr<QFile> m_file;
};

} // namespace ombrix::share
