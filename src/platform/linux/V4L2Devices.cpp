// Camera discovery through Video4Linux2: every /dev/video<N> node is asked for its
// capabilities (VIDIOC_QUERYCAP) and kept when it can capture video. Nodes that this
// user may not open are reported apart, so that a camera without access is not taken
// for no camera at all.
#include "platform/VideoDevices.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ombrix::platform {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int queryCap(int fd, v4l2_capability &cap)
{
    int result = 0;
    do {
        result = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
    } while (result < 0 && errno == EINTR);
    return result;
}

QString fixedText(const __u8 *text, size_t size)
{
    const auto *chars = reinterpret_cast<const char *>(text);
    return QString::fromUtf8(chars, qsizetype(strnlen(chars, size))).trimmed();
}

int openNode(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking so that a node busy in another program does not hold us up; asking
    // for capabilities does not take the device from anyone.
    return ::open(native.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

std::optional<VideoDeviceInfo> probe(const QString &path)
{
    FileDescriptor fd(openNode(path));
    if (fd.get() < 0)
        return std::nullopt;
    v4l2_capability cap {};
    if (queryCap(fd.get(), cap) < 0)
        return std::nullopt;
    // The capabilities of this node, not of the whole physical device (a camera's
    // metadata node shares the device's capabilities but captures no pictures).
    const __u32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)))
        return std::nullopt;
    VideoDeviceInfo info;
    info.path = path;
    info.name = fixedText(cap.card, sizeof cap.card);
    info.busInfo = fixedText(cap.bus_info, sizeof cap.bus_info);
    return info;
}

bool accessDenied(const QString &path)
{
    FileDescriptor fd(openNode(path));
    return fd.get() < 0 && (errno == EACCES || errno == EPERM);
}

// The "video<N>" nodes of `folder`, in device-number order.
QStringList videoNodes(const QString &folder)
{
    static const QRegularExpression nodeName(QStringLiteral("^video(\\d+)$"));
    QList<std::pair<int, QString>> nodes;
    const QStringList entries = QDir(folder).entryList({ QStringLiteral("video*") }, QDir::System | QDir::Files);
    for (const QString &entry : entries) {
        const auto match = nodeName.match(entry);
        if (match.hasMatch())
            nodes.append({ match.captured(1).toInt(), QDir(folder).filePath(entry) });
    }
    std::sort(nodes.begin(), nodes.end());
    QStringList paths;
    for (const auto &node : nodes)
        paths.append(node.second);
    return paths;
}

class V4L2Devices final : public VideoDevices {
public:
    QList<VideoDeviceInfo> cameras() override { return scanVideoDevices(QStringLiteral("/dev")); }
    QStringList accessDeniedNodes() override { return scanAccessDeniedVideoNodes(QStringLiteral("/dev")); }
};

} // namespace

QList<VideoDeviceInfo> scanVideoDevices(const QString &folder)
{
    QList<VideoDeviceInfo> result;
    for (const QString &path : videoNodes(folder)) {
        if (auto info = probe(path))
            result.append(*info);
    }
    return result;
}

QStringList scanAccessDeniedVideoNodes(const QString &folder)
{
    QStringList result;
    for (const QString &path : videoNodes(folder)) {
        if (accessDenied(path))
            result.append(path);
    }
    return result;
}

VideoDevices &VideoDevices::system()
{
    static V4L2Devices devices;
    return devices;
}

} // namespace ombrix::platform
