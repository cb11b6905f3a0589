/*
 * Reads, writes, moves and copies whole files with a mix of Qt and POSIX calls. Failures come back
 * as a false or empty result, with the reason in an optional string, and no state is kept between
 * calls. Both ways of writing fill a temporary file first and rename it over the target, so the
 * target's old content stays until the new content is complete. The two readers check type and
 * size before reading, and check the size again because a file can grow meanwhile. Copying starts
 * in the kernel and finishes through a buffer from the offset reached there.
 */
#include "foundation/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::files {

namespace {

bool writeReplacing(const QString &path, const QByteArray &data, QFileDevice::Permissions permissions, QString *error)
{
    // The temporary file sits beside the target because rename() cannot cross file systems, and
    // the fresh UUID keeps two writers of one path from sharing it.
    const QString temporary
        = QStringLiteral("%1.partial-%2").arg(path, QUuid::createUuid().toString(QUuid::WithoutBraces));
    QFile file(temporary);
    // The reason is stored before close(), and the half-written temporary file is removed so that
    // none is left beside the target.
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        file.close();
        QFile::remove(temporary);
        return false;
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(file.errorString());
    // Permissions are set before the first byte is written, so the content is not on disk under a
    // wider mode even briefly. flush() hands Qt's buffer to the system here, so that a full disk
    // is reported before the rename rather than lost in close().
    if (!file.setPermissions(permissions) || file.write(data) != data.size() || !file.flush())
        return fail(file.errorString());
    file.close();
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

} // namespace

bool writeAtomically(
    const QString &path, const QByteArray &data, QFileDevice::Permissions permissions, QString *error, Sync sync)
{
    if (sync == Sync::none)
        return writeReplacing(path, data, permissions, error);
    // QSaveFile collects the content in a temporary file of its own. Only commit() puts it at
    // `path`, so each return before that leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.setPermissions(permissions);
    if (file.write(data) != data.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<QByteArray> readRegularFile(const QString &path, QString *error, qint64 maxBytes)
{
    // The type is checked before opening, since opening a pipe for reading would wait for a
    // writer. Links are followed, so a link whose target is gone is reported as "no such file".
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = QFileInfo::exists(path) ? QStringLiteral("not a regular file") : QStringLiteral("no such file");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    if (file.size() > maxBytes) {
        if (error)
            *error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return std::nullopt;
    }
    QByteArray data = file.readAll();
    // readAll() returns whatever it got before a failure, so a short result looks like a good one
    // until error() is asked.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    if (data.size() > maxBytes) { // it grew while it was read
        if (error)
            *error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return std::nullopt;
    }
    return data;
}

std::optional<QByteArray> readOwnFile(const QString &path, qint64 maxBytes, QString *error, ReadFailure *failure)
{
    const auto fail = [&](ReadFailure kind, const QString &reason) -> std::optional<QByteArray> {
        if (failure)
            *failure = kind;
        if (error)
            *error = reason;
        return std::nullopt;
    };
    // O_NOFOLLOW makes a link as the last component fail with ELOOP; links among the parent
    // folders are still followed. O_NONBLOCK lets the open of a pipe return at once, so that the
    // type check below can refuse it, and O_NOCTTY keeps a terminal from becoming the process's
    // controlling one.
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // errno is copied at once because later calls may overwrite it.
        const int cause = errno;
        if (cause == ENOENT)
            return fail(ReadFailure::missing, QStringLiteral("no such file"));
        if (cause == ELOOP)
            return fail(ReadFailure::link, QStringLiteral("a symbolic link"));
        return fail(ReadFailure::unreadable, QString::fromLocal8Bit(std::strerror(cause)));
    }
    // Closes the descriptor on each return from here on, the failures included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return fail(ReadFailure::unreadable, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return fail(ReadFailure::notRegular, QStringLiteral("not a regular file"));
    const auto tooLarge
        = [&] { return fail(ReadFailure::tooLarge, QStringLiteral("larger than %1 bytes").arg(maxBytes)); };
    if (st.st_size > maxBytes)
        return tooLarge();
    QByteArray data;
    // The size is only a hint for the allocation; the loop ends when read() returns 0, wherever
    // the end is by then.
    data.reserve(qsizetype(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before any byte came, so it is simply tried again.
            if (errno == EINTR)
                continue;
            return fail(ReadFailure::unreadable, QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (got == 0)
            break;
        // Checked before appending, so `data` never exceeds the bound. With a bound of 100000, a
        // first read of 65536 bytes passes and a second of 40000 makes 105536, which is refused;
        // exactly 100000 would pass.
        if (qint64(data.size()) + got > maxBytes) // it grew past the bound while it was read
            return tooLarge();
        data.append(buffer, qsizetype(got));
    }
    return data;
}

EntryKind entryKind(const QString &path)
{
    struct stat st { };
    // Any lstat() failure counts as nothing there, a folder that may not be searched included.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return EntryKind::none;
    if (S_ISLNK(st.st_mode))
        return EntryKind::link;
    return S_ISREG(st.st_mode) ? EntryKind::regularFile : EntryKind::other;
}

namespace {

// "<trash>/files/<name>" of a Trash folder: "Trash" (the home's), ".Trash-<uid>" or
// ".Trash/<uid>" (a volume's).
bool isInTrash(const QString &trashed)
{
    const QFileInfo file(trashed);
    // absoluteDir() would resolve a relative name against the working directory and judge it by
    // that folder.
    if (!file.isAbsolute())
        return false;
    const QDir files = file.absoluteDir();
    if (files.dirName() != QLatin1String("files"))
        return false;
    QDir trash = files;
    if (!trash.cdUp())
        return false;
    const QString name = trash.dirName();
    if (name == QLatin1String("Trash") || name.startsWith(QLatin1String(".Trash-")))
        return true;
    // For "/mnt/.Trash/1000/files/a.png" the first step up gives "1000" and this second one
    // ".Trash", which is accepted. "/work/files/a.png" gives "work" and then the root, and is
    // refused.
    return trash.cdUp() && trash.dirName() == QLatin1String(".Trash");
}

} // namespace

bool moveToTrash(const QString &path, QString *error)
{
    // Where no Trash can be made, Qt falls back on "files" and "info" folders of the
    // working directory, made before it tries the move: they go again when they were
    // not there before and stay empty.
    const QDir working = QDir::current();
    QStringList madeHere;
    for (const QString &name : { QStringLiteral("files"), QStringLiteral("info") }) {
        if (!QFileInfo::exists(working.filePath(name)))
            madeHere << working.filePath(name);
    }
    const auto tidy = [&madeHere] {
        for (const QString &folder : madeHere)
            QDir().rmdir(folder); // only when empty
    };
    QFile file(path);
    if (!file.moveToTrash()) {
        tidy();
        if (error)
            *error = file.errorString().isEmpty() ? QStringLiteral("The file could not be moved to the Trash.")
                                                  : file.errorString();
        return false;
    }
    const QString trashed = file.fileName(); // where the move put it
    if (isInTrash(trashed))
        return true;
    // Not a Trash: put the file back, and take away the record Qt wrote beside it.
    const QFileInfo stray(trashed);
    const bool putBack
        = std::rename(QFile::encodeName(stray.absoluteFilePath()).constData(), QFile::encodeName(path).constData())
        == 0;
    // The record lies in the "info" folder next to "files", under the name the file had there:
    // "files/a.png" has "info/a.png.trashinfo".
    QDir info = stray.absoluteDir();
    if (info.cdUp() && info.cd(QStringLiteral("info")))
        QFile::remove(info.filePath(stray.fileName() + QStringLiteral(".trashinfo")));
    // This comes after the file and its record are gone from the two folders, because rmdir()
    // refuses a folder that still holds something.
    tidy();
    if (error)
        *error = putBack ? QStringLiteral("There is no usable Trash for this file.")
                         : QStringLiteral("There is no usable Trash for this file; it was left at %1.")
                               .arg(stray.absoluteFilePath());
    return false;
}

bool replaceFile(const QString &from, const QString &to, QString *error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool copyFileContents(const QString &from, const QString &to, QString *error)
{
    QFile in(from);
    QFile out(to);
    auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        if (out.isOpen())
            out.close();
        QFile::remove(to);
        return false;
    };
    // Both files are unbuffered because the kernel copy works on the raw descriptors, whose
    // offsets a Qt buffer would not follow.
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("%1: %2").arg(from, in.errorString()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return fail(QStringLiteral("%1: %2").arg(to, out.errorString()));
    constexpr size_t kKernelCopyBytes = size_t(1) << 30;
    qint64 copied = 0;
    for (;;) {
        // With null offsets the kernel advances both descriptors itself, so each call continues
        // where the last one stopped. One call moves at most 1 GiB and may move less.
        const ssize_t moved = ::copy_file_range(in.handle(), nullptr, out.handle(), nullptr, kKernelCopyBytes, 0);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0) {
            // These four codes mean that the kernel cannot copy between these two files, so the
            // buffer loop takes over. Any other code, such as a full disk, ends the copy. A result
            // of 0 is the end of the input, which the buffer loop then confirms with its first
            // read.
            if (moved < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return fail(QStringLiteral("%1: %2").arg(to, QString::fromLocal8Bit(std::strerror(errno))));
            break;
        }
        // QFile does not notice that its descriptor moved, so this count is what the seeks below
        // use to bring both files to the same place.
        copied += moved;
    }
    // What the kernel could not copy goes through a buffer from where it stopped.
    if (!in.seek(copied) || !out.seek(copied))
        return fail(QStringLiteral("%1: %2").arg(to, out.errorString()));
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(piece.data(), piece.size());
        if (got < 0)
            return fail(QStringLiteral("%1: %2").arg(from, in.errorString()));
        if (got == 0)
            break;
        // A short write counts as a failure, and without a buffer it shows here rather than at
        // close.
        if (out.write(piece.constData(), got) != got)
            return fail(QStringLiteral("%1: %2").arg(to, out.errorString()));
    }
    return true;
}

} // namespace ombrix::files
