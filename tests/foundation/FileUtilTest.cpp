/*
 * Checks copyFileContents on real files in a temporary directory: sources of several sizes replace
 * a longer destination, and a missing source gives an error and leaves no destination.
 */
#include "foundation/FileUtil.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

using namespace ombrix;

namespace {

// Gives empty bytes both for an empty file and for one that cannot be opened, so absence needs its
// own exists check.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(FileContentsCopy, CopiesEveryByteOverWhatWasThereAndFailsWithoutASource)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString from = dir.filePath(QStringLiteral("from"));
    const QString to = dir.filePath(QStringLiteral("to"));
    QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, out of step with power-of-two blocks, so a block lost
    // or written twice would show.
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 131 % 251);
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = { { "empty", {} }, { "small", "a few bytes" }, { "larger than a buffer", large } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile source(from);
        ASSERT_TRUE(source.open(QIODevice::WriteOnly | QIODevice::Truncate));
        source.write(c.bytes);
        // Closing flushes buffered bytes to disk before the copy reads them.
        source.close();
        // A longer file at the destination is replaced, not overwritten in part.
        QFile old(to);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write(QByteArray(c.bytes.size() + 4096, 'x'));
        old.close();
        QString error;
        ASSERT_TRUE(files::copyFileContents(from, to, &error)) << error.toStdString();
        EXPECT_EQ(readAll(to), c.bytes);
    }

    QString error;
    // The destination still holds the large copy from the last case, so a failed copy must remove
    // that too.
    EXPECT_FALSE(files::copyFileContents(dir.filePath(QStringLiteral("missing")), to, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(readAll(to).isEmpty());
    EXPECT_FALSE(QFile::exists(to)) << "no partial copy is left";
}
