/*
 * Makes, stores and reads back the secret that marks a message as the tool's. create() draws
 * random bytes, writes them as hexadecimal to a file and keeps the same text in memory;
 * readToolToken() fetches it from that file, and matches() compares a presented value with the
 * copy in memory. The destructor uses both to decide whether the file is still its own.
 */
#include "agent/ToolChannel.h"

#include "api/Configuration.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::agent {

namespace {

constexpr qsizetype kTokenBytes = 32;
constexpr qsizetype kTokenHexLength = 2 * kTokenBytes;

bool isHexToken(QByteArrayView text)
{
    if (text.size() != kTokenHexLength)
        return false;
    for (char c : text) {
        // Upper-case digits are refused; toHex() in create() writes lower case.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Loops because write() may take only part of the bytes. An interrupted call is repeated from the
// same offset; any other failure, or a count of zero, gives up.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

} // namespace

QString channelFileName()
{
    QString channel = api::buildChannel();
    // A channel named "beta/2" becomes "beta_2", so the name cannot add a folder level to the
    // paths built from it.
    channel.replace(QRegularExpression(QStringLiteral("[^a-z0-9_-]")), QStringLiteral("_"));
    return channel;
}

QString toolTokenPath()
{
    return QDir(Paths::privateTemporaryFolder()).filePath(QStringLiteral("agent-%1.token").arg(channelFileName()));
}

QString agentFolder()
{
    return QDir(Paths::privateTemporaryFolder()).filePath(QStringLiteral("agent-%1").arg(channelFileName()));
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the whole length; volatile keeps the compiler from cutting the
    // loop short.
    volatile unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

ToolChannelToken::ToolChannelToken(QString path, QByteArray token)
    : m_path(std::move(path))
    , m_token(std::move(token))
{
}

std::unique_ptr<ToolChannelToken> ToolChannelToken::create(const QString &path, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return nullptr;
    };
    QByteArray random(kTokenBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    const QByteArray token = random.toHex();

    // Written beside its final name and renamed over it, so a reader never sees half a token.
    const QByteArray target = QFile::encodeName(path);
    const QByteArray partial = target + ".partial";
    ::unlink(partial.constData());
    // O_EXCL makes this fail if the name exists again after the unlink, and O_NOFOLLOW refuses a
    // symbolic link.
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // The umask can narrow the mode given to open(), so fchmod() sets 0600 outright.
    const bool written = writeAll(fd, token + '\n') && ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!written || ::rename(partial.constData(), target.constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(partial.constData());
        return fail(why);
    }
    // The agent folder is the token's name without its suffix.
    if (path.endsWith(QLatin1String(".token")))
        Paths::ensurePrivateFolder(path.chopped(int(qstrlen(".token"))));
    return std::unique_ptr<ToolChannelToken>(new ToolChannelToken(path, token));
}

ToolChannelToken::~ToolChannelToken()
{
    // A later instance may have replaced the file (this one lost its socket): leave that one.
    if (const std::optional<QByteArray> stored = readToolToken(m_path); stored && matches(*stored))
        QFile::remove(m_path);
}

bool ToolChannelToken::matches(QByteArrayView candidate) const
{
    return constantTimeEquals(candidate, m_token);
}

std::optional<QByteArray> readToolToken(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info { };
    // One byte more than the 65 that create() writes, so a longer run of digits is seen and fails
    // the length test.
    QByteArray bytes(kTokenHexLength + 2, Qt::Uninitialized);
    ssize_t length = -1;
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        length = ::read(fd, bytes.data(), size_t(bytes.size()));
    ::close(fd);
    if (length < 0)
        return std::nullopt;
    bytes.truncate(length);
    const QByteArray token = bytes.trimmed();
    if (!isHexToken(token))
        return std::nullopt;
    return token;
}

} // namespace ombrix::agent
