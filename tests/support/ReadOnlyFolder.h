#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::test {

// Makes a folder refuse new, renamed and removed entries for the life of the object:
// mode 0500 for an ordinary user, the immutable flag for the superuser (whom modes do
// not stop). isActive() is false where neither works (a file system without the flag),
// and tests skip their case then.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        if (::geteuid() != 0) {
            struct stat st { };
            if (::stat(m_path.constData(), &st) == 0 && ::chmod(m_path.constData(), 0500) == 0) {
                m_mode = st.st_mode & 07777;
                m_active = Kind::mode;
            }
            return;
        }
        if (setImmutable(true))
            m_active = Kind::immutable;
    }
    ~ReadOnlyFolder()
    {
        if (m_active == Kind::mode)
            ::chmod(m_path.constData(), m_mode);
        else if (m_active == Kind::immutable)
            setImmutable(false);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool isActive() const { return m_active != Kind::none; }

private:
    enum class Kind { none, mode, immutable };
    bool setImmutable(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QByteArray m_path;
    Kind m_active = Kind::none;
    mode_t m_mode = 0700;
};

} // namespace ombrix::test
