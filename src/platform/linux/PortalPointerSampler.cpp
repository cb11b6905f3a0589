// The pointer on a Wayland session: where it is comes from the recording stream's
// cursor metadata (no program may ask the compositor); the left button from the
// kernel's input devices, where this user may read them.
#include "platform/PointerSampler.h"

#include "platform/linux/PortalScreenCapture.h"
#include "platform/linux/ScreenCastLog.h"
#include "platform/ScreenCapture.h"

#include <QDir>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

namespace ombrix::platform {

namespace {

bool hasLeftButton(int fd)
{
    // One bit per key code, rounded up to whole longs: with 64-bit longs and KEY_MAX 767 that is
    // 768 / 64 + 1 = 13. BTN_LEFT (272) is then bit 16 of element 4.
    unsigned long keys[(KEY_MAX + 1) / (8 * sizeof(unsigned long)) + 1] = {};
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof(keys)), keys) < 0)
        return false;
    const size_t bits = 8 * sizeof(unsigned long);
    return (keys[BTN_LEFT / bits] >> (BTN_LEFT % bits)) & 1;
}

// The input devices with a left button that this user may read, opened.
std::vector<int> openButtonDevices()
{
    std::vector<int> fds;
    // QDir::System is needed because device nodes are not regular files; with QDir::Files alone
    // the list would miss them.
    const QStringList names
        = QDir(QStringLiteral("/dev/input")).entryList({ QStringLiteral("event*") }, QDir::System | QDir::Files);
    for (const QString &name : names) {
        const QByteArray path = QStringLiteral("/dev/input/%1").arg(name).toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Only descriptors with a left button are handed out, and the caller must close them; the
        // others are closed here.
        if (hasLeftButton(fd))
            fds.push_back(fd);
        else
            ::close(fd);
    }
    return fds;
}

// The left button of every pointing device this user may read, watched on a thread.
class EvdevLeftButton {
public:
    // A std::thread destroyed while joinable terminates the program, so the watcher is joined
    // first.
    ~EvdevLeftButton() { stop(); }

    bool start()
    {
        stop();
        // The descriptors are in place before the thread starts, so run() reads them without the
        // lock.
        m_fds = openButtonDevices();
        if (m_fds.empty())
            return false;
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        // The order matters: the write makes the eventfd readable, which ends run(); only after
        // the join are the descriptors closed, so the thread never polls a closed or reused
        // number. A second call finds nothing left to do.
        if (m_thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof(one));
            m_thread.join();
        }
        for (const int fd : m_fds)
            ::close(fd);
        m_fds.clear();
        if (m_wake >= 0)
            ::close(m_wake);
        m_wake = -1;
    }

    bool takeLeftDown()
    {
        std::lock_guard lock(m_mutex);
        // A click shorter than the sampling interval is still seen: pressed and released between
        // two calls, m_down is false but m_pressedSince gives true once, and the next call gives
        // false. While the button is held, each call gives true.
        const bool result = m_down || m_pressedSince;
        m_pressedSince = false;
        return result;
    }

private:
    void run()
    {
        std::vector<pollfd> watched;
        // The wake descriptor takes index 0 and the devices follow from 1, which the checks below
        // rely on.
        watched.push_back({ m_wake, POLLIN, 0 });
        for (const int fd : m_fds)
            watched.push_back({ fd, POLLIN, 0 });
        for (;;) {
            if (poll(watched.data(), watched.size(), -1) < 0) {
                // A signal may interrupt poll(); that is no reason to stop watching.
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[0].revents)
                return;
            for (size_t i = 1; i < watched.size(); ++i) {
                if (!(watched[i].revents & POLLIN))
                    continue;
                input_event events[32];
                const ssize_t got = ::read(watched[i].fd, events, sizeof(events));
                // A failed read gives -1, and -1 divided by the event size is 0 in signed
                // arithmetic, so the loop is skipped. An unsigned size would turn it into a huge
                // count.
                for (ssize_t e = 0; e < got / ssize_t(sizeof(input_event)); ++e) {
                    if (events[e].type != EV_KEY || events[e].code != BTN_LEFT)
                        continue;
                    std::lock_guard lock(m_mutex);
                    m_down = events[e].value != 0;
                    if (m_down)
                        m_pressedSince = true;
                }
            }
        }
    }

    // Changed only while no thread runs; the mutex guards just the two button flags.
    std::vector<int> m_fds;
    int m_wake = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    bool m_down = false;
    bool m_pressedSince = false;
};

class PortalPointerSampler final : public PointerSampler {
public:
    bool startClickMonitor() override
    {
        // Without a readable device only the clicks are missing: sample() does not depend on this
        // monitor.
        const bool started = m_buttons.start();
        if (!started)
            qCInfo(lcScreenCast) << "no input device is readable: the pointer track has no clicks";
        return started;
    }
    void stopClickMonitor() override { m_buttons.stop(); }
    bool leftButtonDown() override { return m_buttons.takeLeftDown(); }

    std::optional<Sample> sample() override
    {
        // The copy holds a strong reference, so the stream cannot go away during this call. With
        // no recording there is no sample.
        const portal::RecordingStream recording = portal::recordingStream();
        if (!recording.stream)
            return std::nullopt;
        const pipewire::StreamCursor cursor = recording.stream->cursor();
        if (!cursor.known)
            return std::nullopt;
        // Off the shared screen the pointer stays where it left it.
        if (cursor.onStream)
            m_last = cursor.position;
        else if (!m_last)
            return std::nullopt;
        Sample sample;
        // Stream pixels are moved by the origin of the recorded source: an origin of (1920, 0) and
        // a pointer at (100, 50) give (2020, 50).
        sample.position = QPointF(recording.origin + *m_last);
        sample.timestampNs = monotonicNowNs();
        return sample;
    }

private:
    EvdevLeftButton m_buttons;
    // Empty until the pointer has first been seen on the stream; until then sample() returns
    // nothing.
    std::optional<QPoint> m_last;
};

} // namespace

bool PointerSampler::inputDevicesReadable()
{
    const std::vector<int> fds = openButtonDevices();
    for (const int fd : fds)
        ::close(fd);
    // The descriptors are closed by now, but the vector still holds their numbers, so it tells
    // whether a device was found.
    return !fds.empty();
}

std::unique_ptr<PointerSampler> PointerSampler::createPortal()
{
    return std::make_unique<PortalPointerSampler>();
}

std::unique_ptr<PointerSampler> PointerSampler::createForSession()
{
    return ScreenCapture::sessionIsWayland() ? createPortal() : createX11();
}

} // namespace ombrix::platform
