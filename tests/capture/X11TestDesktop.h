#pragma once

// Fixtures of the X11 integration tests: windows of other programs (the
// ombrix_test_window helper, one process each), RandR virtual monitors, and frame
// pixel probes.

#include "platform/CaptureTypes.h"
#include "platform/ScreenCapture.h"
#include "TempHome.h"

#include <QColor>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QStringList>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>
#include <optional>

namespace ombrix::test {

// One window in its own process, painted by the server in one colour.
class TestWindowProcess {
public:
    // `extra`: further arguments of the helper ("--log-input", "1").
    TestWindowProcess(const QString &instance, const QString &wmClass, const QString &title, QRgb colour,
        QRect geometry, const QStringList &extra = {})
    {
        m_process.setProgram(QStringLiteral(OMBRIX_TEST_WINDOW));
        m_process.setArguments(QStringList { "--instance", instance, "--class", wmClass, "--title", title, "--colour",
                                   QString::number(colour & 0xffffff, 16).rightJustified(6, '0'), "--geometry",
                                   QStringLiteral("%1x%2+%3+%4")
                                       .arg(geometry.width())
                                       .arg(geometry.height())
                                       .arg(geometry.x())
                                       .arg(geometry.y()) }
            + extra);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return;
        QByteArray line;
        while (!line.contains('\n') && m_process.waitForReadyRead(5000))
            line += m_process.readAllStandardOutput();
        const qsizetype end = line.indexOf('\n');
        m_window = line.left(end).trimmed().toUInt();
        m_output = line.mid(end + 1);
    }
    ~TestWindowProcess() { quit(); }
    TestWindowProcess(const TestWindowProcess &) = delete;
    TestWindowProcess &operator=(const TestWindowProcess &) = delete;

    bool isRunning() const { return m_window != 0 && m_process.state() == QProcess::Running; }
    quint32 window() const { return m_window; }
    qint32 pid() const { return qint32(m_process.processId()); }
    void send(const QByteArray &command)
    {
        m_process.write(command + '\n');
        m_process.waitForBytesWritten(1000);
    }
    // The lines the helper printed after the window id (its input log), so far.
    QStringList output()
    {
        m_process.waitForReadyRead(0);
        m_output += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void quit()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }

private:
    QProcess m_process;
    quint32 m_window = 0;
    QByteArray m_output;
};

// A window of this process filled with one colour (a panel, or our own window).
class SolidWindow : public QRasterWindow {
public:
    explicit SolidWindow(QColor colour)
        : m_colour(colour)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), m_colour);
    }

private:
    QColor m_colour;
};

// RandR 1.5 monitors made with xrandr for the life of the object.
class VirtualMonitors {
public:
    explicit VirtualMonitors(const QList<std::pair<QString, QRect>> &monitors)
    {
        for (const auto &[name, rect] : monitors) {
            // 0.264 mm per pixel, about 96 dots per inch.
            const QString geometry = QStringLiteral("%1/%2x%3/%4+%5+%6")
                                         .arg(rect.width())
                                         .arg(qRound(rect.width() * 0.2646))
                                         .arg(rect.height())
                                         .arg(qRound(rect.height() * 0.2646))
                                         .arg(rect.x())
                                         .arg(rect.y());
            if (QProcess::execute(QStringLiteral("xrandr"), { "--setmonitor", name, geometry, "none" }) == 0)
                m_names << name;
            else
                ADD_FAILURE() << "xrandr --setmonitor " << name.toStdString() << " failed";
        }
    }
    ~VirtualMonitors()
    {
        for (const QString &name : m_names)
            QProcess::execute(QStringLiteral("xrandr"), { "--delmonitor", name });
    }
    VirtualMonitors(const VirtualMonitors &) = delete;
    VirtualMonitors &operator=(const VirtualMonitors &) = delete;

private:
    QStringList m_names;
};

// What a program prints on its standard output, trimmed (empty when it fails).
inline QString programOutput(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The window that has the keyboard focus, as xdotool reads it (0 when none).
inline quint32 focusedWindow()
{
    return programOutput(QStringLiteral("xdotool"), { QStringLiteral("getwindowfocus") }).toUInt();
}

inline quint32 internAtom(const char *name)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    auto *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const quint32 atom = r ? r->atom : 0;
    free(r);
    xcb_disconnect(c);
    return atom;
}

inline QRgb pixelAt(const platform::VideoFrame &frame, QPoint p)
{
    if (frame.isNull() || !QRect(QPoint(0, 0), frame.size).contains(p))
        return 0;
    return reinterpret_cast<const QRgb *>(frame.data + p.y() * frame.stride)[p.x()];
}

inline std::optional<platform::CaptureWindow> findWindow(const platform::ShareableContent &content, quint32 id)
{
    for (const auto &w : content.windows) {
        if (w.id == id)
            return w;
    }
    return std::nullopt;
}

// Waits until the window manager shows the window and the listing has it.
inline std::optional<platform::CaptureWindow> waitForWindow(platform::ScreenCapture &capture, quint32 id)
{
    std::optional<platform::CaptureWindow> found;
    waitUntil([&] {
        found = findWindow(capture.shareableContent({}), id);
        return found.has_value();
    });
    return found;
}

// The whole root window as one display, for grabs that must not depend on monitors
// that other tests add.
inline platform::CaptureDisplay rootDisplay()
{
    platform::CaptureDisplay d;
    d.id = 1;
    d.monitorName = QStringLiteral("root");
    d.nativeGeometry = QRect(0, 0, 1920, 1080);
    return d;
}

// Grabs until `accept` holds for a frame (the server repaints after a mapping).
template <typename Accept>
bool waitForFrame(platform::FrameGrabber &grabber, Accept accept, platform::VideoFrame *last = nullptr)
{
    platform::VideoFrame frame;
    const bool ok = waitUntil([&] {
        auto result = grabber.grab();
        if (result.status != platform::GrabResult::Status::Frame)
            return false;
        frame = result.frame;
        return accept(frame);
    });
    if (last)
        *last = frame;
    return ok;
}

} // namespace ombrix::test
