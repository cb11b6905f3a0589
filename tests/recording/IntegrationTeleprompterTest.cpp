// The teleprompter's window on the harness's desktop: above another program's window
// without taking its focus, left out of a display capture, and typing reaches the
// editor while the script is edited.
#include "../capture/X11TestDesktop.h"
#include "TempHome.h"

#include "foundation/UserDefaults.h"
#include "platform/ScreenCapture.h"
#include "recording/ui/TeleprompterOverlayView.h"

#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::recording;
using namespace ombrix::test;

namespace {

constexpr QRgb kGreen = 0xff20b040;

QString output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

quint32 focusedWindow()
{
    return output(QStringLiteral("xdotool"), { QStringLiteral("getwindowfocus") }).toUInt();
}

} // namespace

TEST(IntegrationTeleprompter, ThePanelFloatsUnseenByCapturesAndTakesTypingOnlyWhileEditing)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("DISPLAY")) << "run under scripts/test-session";
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.conf")));
    const QRect under(300, 200, 1000, 500);
    TestWindowProcess backing("ombrix-backing", "OmbrixBacking", "Backing", kGreen, under);
    ASSERT_TRUE(backing.isRunning());
    auto capture = platform::ScreenCapture::createX11();
    ASSERT_TRUE(waitForWindow(*capture, backing.window()));
    QProcess::execute(QStringLiteral("xdotool"), { "windowactivate", "--sync", QString::number(backing.window()) });
    ASSERT_TRUE(waitUntil([&] { return focusedWindow() == backing.window(); }));

    defaults.setString(QString::fromLatin1(kTeleprompterFrameKey), QStringLiteral("{{400, 300}, {820, 300}}"));
    TeleprompterEnvironment env;
    env.defaults = &defaults;
    env.makePanel = makeTeleprompterPanel;
    TeleprompterController controller(std::move(env));
    controller.setScript(QStringLiteral("Welcome to the walkthrough."));
    controller.show();
    auto *panel = static_cast<TeleprompterPanelWindow *>(controller.panel());
    ASSERT_NE(panel, nullptr);
    const quint32 panelId = quint32(panel->winId());
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && waitForWindow(*capture, panelId).has_value(); }));
    EXPECT_EQ(panel->geometry(), QRect(400, 300, 820, 300));
    // Above the other window once the window manager has it, and the other window keeps its focus.
    const QString panelHex = QStringLiteral("0x%1").arg(panelId, 0, 16);
    QString stack;
    ASSERT_TRUE(waitUntil([&] {
        stack = output(QStringLiteral("xprop"), { "-root", "_NET_CLIENT_LIST_STACKING" });
        return stack.contains(panelHex);
    })) << stack.toStdString();
    EXPECT_GT(stack.indexOf(panelHex), stack.indexOf(QStringLiteral("0x%1").arg(backing.window(), 0, 16)))
        << stack.toStdString();
    EXPECT_EQ(focusedWindow(), backing.window());

    // A display capture shows the window below where the panel is.
    auto display = capture->createDisplayGrabber(rootDisplay(), {});
    const QRect panelRect(400, 300, 820, 300);
    const QList<QPoint> probes { panelRect.center(), panelRect.topLeft() + QPoint(30, 30),
        panelRect.topLeft() + QPoint(60, 90), panelRect.bottomRight() - QPoint(4, 4) };
    platform::VideoFrame frame;
    EXPECT_TRUE(waitForFrame(
        *display,
        [&](const auto &f) {
            for (QPoint p : probes) {
                if (pixelAt(f, p) != kGreen)
                    return false;
            }
            return true;
        },
        &frame))
        << "under the panel the capture shows " << std::hex << pixelAt(frame, panelRect.center());

    // Editing takes the focus, and typing reaches the editor.
    controller.toggleEditing();
    QPlainTextEdit *editor = panel->view()->editor();
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return focusedWindow() == panelId && editor->hasFocus();
    })) << "focus is on "
        << focusedWindow();
    editor->moveCursor(QTextCursor::End);
    QProcess::execute(QStringLiteral("xdotool"), { "type", "--delay", "20", " Hello" });
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return controller.script() == QStringLiteral("Welcome to the walkthrough. Hello");
    })) << controller.script().toStdString();
    controller.toggleEditing();
    controller.hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->isVisible());
}
