#pragma once

#include "share/transport/ShareTemporaryFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace ombrix::test {

// Bytes that differ from position to position, so that a shifted or repeated piece shows.
inline QByteArray patternBytes(qint64 size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251 + seed) & 0xff);
    return bytes;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The request bodies the share transports left in their temporary folder.
inline QStringList leftoverBodies()
{
    return QDir(share::shareTemporaryFolder()).entryList({ QStringLiteral("ombrix-multipart-*") }, QDir::Files);
}

} // namespace ombrix::test
