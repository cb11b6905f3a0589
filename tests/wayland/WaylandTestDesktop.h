#pragma once

// Fixtures of the tests on the Wayland test desktop (scripts/test-session --wayland):
// headless Sway with one 1920x1080 output in a known colour, the desktop portal with
// its wlroots backend (which shares that output without asking) and PipeWire.

#include "TempHome.h"

#include "foundation/Async.h"
#include "platform/DesktopSourceChooser.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace ombrix::test::wayland {

// What the user shares, asked of `chooser` and waited for. Not through ombrix::waitFor:
// its `result.emplace(co_await …)` is a temporary that GCC 12 destroys twice, which
// breaks the counts of the choice's shared strings (the share keeps a copy).
inline platform::DesktopChoice chooseAndWait(platform::DesktopSourceChooser &chooser, platform::DesktopSourceKind kind)
{
    std::optional<platform::DesktopChoice> chosen;
    auto asking = [&]() -> QCoro::Task<void> {
        auto choosing = chooser.choose(kind, QString());
        platform::DesktopChoice got = co_await std::move(choosing);
        chosen = std::move(got);
    };
    ombrix::waitFor(asking());
    return chosen.value_or(platform::DesktopChoice {});
}

// Why the desktop is not there, or nothing when it is.
inline std::optional<QString> missingDesktop()
{
    if (!qEnvironmentVariableIsEmpty("OMBRIX_TEST_WAYLAND_DISPLAY"))
        return std::nullopt;
    if (!qEnvironmentVariableIsEmpty("OMBRIX_TEST_WAYLAND_PROBLEM"))
        return qEnvironmentVariable("OMBRIX_TEST_WAYLAND_PROBLEM");
    return QStringLiteral("no Wayland test desktop: run under scripts/test-session --wayland");
}

// A test that needs the desktop fails where it was asked for and could not start,
// and is skipped where it was not asked for.
#define OMBRIX_REQUIRE_WAYLAND_DESKTOP()                                                                               \
    do {                                                                                                               \
        if (const auto problem = ::ombrix::test::wayland::missingDesktop()) {                                          \
            if (qEnvironmentVariableIsSet("OMBRIX_TEST_WAYLAND_REQUESTED"))                                            \
                FAIL() << problem->toStdString();                                                                      \
            else                                                                                                       \
                GTEST_SKIP() << problem->toStdString();                                                                \
        }                                                                                                              \
    } while (false)

inline QColor background()
{
    return QColor(qEnvironmentVariable("OMBRIX_TEST_WAYLAND_BACKGROUND", QStringLiteral("#c81e32")));
}

// The output's size.
inline QSize outputSize()
{
    return QSize(1920, 1080);
}

// swaymsg's answer, or nothing when it failed.
inline std::optional<QByteArray> swaymsg(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SWAYSOCK"), qEnvironmentVariable("OMBRIX_TEST_SWAYSOCK"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("swaymsg"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// Runs pw-cli against the desktop's PipeWire; its exit code.
inline int pwCli(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
        QStringLiteral("PIPEWIRE_RUNTIME_DIR"), qEnvironmentVariable("OMBRIX_TEST_PIPEWIRE_RUNTIME_DIR"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("pw-cli"), arguments);
    if (!process.waitForFinished(10000))
        return -1;
    return process.exitCode();
}

// The rectangle of the first window with `appId` in Sway's tree.
inline std::optional<QRect> windowRect(const QString &appId)
{
    const auto tree = swaymsg({ QStringLiteral("-t"), QStringLiteral("get_tree") });
    if (!tree)
        return std::nullopt;
    std::function<std::optional<QRect>(const QJsonObject &)> find
        = [&](const QJsonObject &node) -> std::optional<QRect> {
        if (node.value(QStringLiteral("app_id")).toString() == appId) {
            const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
            return QRect(r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt());
        }
        for (const QString &key : { QStringLiteral("nodes"), QStringLiteral("floating_nodes") }) {
            for (const QJsonValue child : node.value(key).toArray()) {
                if (auto found = find(child.toObject()))
                    return found;
            }
        }
        return std::nullopt;
    };
    return find(QJsonDocument::fromJson(*tree).object());
}

// A native Wayland window of its own process (ombrix_test_wayland_window), floated by
// Sway to `geometry`: filled with `colour`, a white square in its middle.
class WaylandWindow {
public:
    WaylandWindow(const QString &appId, QRgb colour, QRect geometry)
        : m_appId(appId)
    {
        // Floated where it belongs from its first frame (a rule for its app id), so it is
        // never tiled over the whole output first.
        swaymsg({ QStringLiteral(
            "for_window [app_id=\"%1\"] \"floating enable, resize set %2 %3, move absolute position %4 %5\"")
                      .arg(appId)
                      .arg(geometry.width())
                      .arg(geometry.height())
                      .arg(geometry.x())
                      .arg(geometry.y()) });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), qEnvironmentVariable("OMBRIX_TEST_WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("DISPLAY"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(OMBRIX_TEST_WAYLAND_WINDOW),
            { QStringLiteral("--app-id"), appId, QStringLiteral("--colour"),
                QString::number(colour & 0xffffff, 16).rightJustified(6, QLatin1Char('0')), QStringLiteral("--size"),
                QStringLiteral("%1x%2").arg(geometry.width()).arg(geometry.height()) });
        if (!m_process.waitForStarted(5000))
            return;
        // Placed once Sway shows it there and the program last drew itself at that size.
        const QByteArray painted
            = QStringLiteral("painted %1x%2\n").arg(geometry.width()).arg(geometry.height()).toUtf8();
        m_placed = waitUntil(
            [&] {
                m_output += m_process.readAllStandardOutput();
                return windowRect(appId) == geometry && m_output.endsWith(painted);
            },
            10000);
    }
    ~WaylandWindow()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
    WaylandWindow(const WaylandWindow &) = delete;
    WaylandWindow &operator=(const WaylandWindow &) = delete;

    // Shown where it was asked to be.
    bool isPlaced() const { return m_placed && m_process.state() == QProcess::Running; }

private:
    QString m_appId;
    QProcess m_process;
    QByteArray m_output;
    bool m_placed = false;
};

// The pixel at `at`, as a colour without alpha.
inline QColor colourAt(const QImage &image, QPoint at)
{
    return QColor(image.pixel(at)).toRgb();
}

// Whether two colours lie within `tolerance` in every channel (an encode moves them).
inline bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Checks that a recorded picture of the output shows the background around a
// WaylandWindow of `colour` placed at `placed`, the picture's top `top` rows left out.
inline void expectBackgroundAndWindow(const QImage &frame, QRect placed, QRgb colour, int top)
{
    const QPoint shift(0, -top);
    for (const QPoint at : { QPoint(60, 400), QPoint(1860, 1000), QPoint(placed.right() + 40, placed.center().y()) })
        EXPECT_TRUE(near(colourAt(frame, at + shift), background()))
            << at.x() << "," << at.y() << " " << colourAt(frame, at + shift).name().toStdString();
    EXPECT_TRUE(near(colourAt(frame, placed.topLeft() + QPoint(20, 20) + shift), QColor(colour)));
    EXPECT_TRUE(near(colourAt(frame, placed.center() + shift), Qt::white));
    EXPECT_TRUE(near(colourAt(frame, placed.bottomRight() - QPoint(20, 20) + shift), QColor(colour)));
}

} // namespace ombrix::test::wayland
