#pragma once

#include "HostedAPIPeer.h"

#include <QFile>

namespace ombrix::test {

// The bytes of a file on disk.
inline QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `bytes` answered as a web server sends a video: byte ranges honoured (206 with
// Content-Range), the whole file otherwise.
inline PeerReply servedVideo(
    const PeerRequest &request, const QByteArray &bytes, const QByteArray &contentType = "video/mp4")
{
    const QByteArray range = request.header("Range");
    PeerReply reply;
    reply.headers = { { "Content-Type", contentType }, { "Accept-Ranges", "bytes" } };
    if (range.startsWith("bytes=")) {
        const QList<QByteArray> ends = range.mid(6).split('-');
        const qint64 start = ends.value(0).toLongLong();
        qint64 end = ends.value(1).isEmpty() ? bytes.size() - 1 : ends.value(1).toLongLong();
        end = std::min<qint64>(end, bytes.size() - 1);
        if (start >= bytes.size())
            return PeerReply::empty(416);
        reply.status = 206;
        reply.body = bytes.mid(start, end - start + 1);
        reply.headers.append({ "Content-Range",
            QByteArray("bytes ") + QByteArray::number(start) + '-' + QByteArray::number(end) + '/'
                + QByteArray::number(bytes.size()) });
        return reply;
    }
    reply.body = bytes;
    return reply;
}

} // namespace ombrix::test
