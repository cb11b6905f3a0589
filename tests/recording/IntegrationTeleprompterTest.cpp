// The teleprompter's window on the harness's desktop: above another program's window
// without taking its focus, left out of a display capture, typing reaches the editor
// while the script is edited, and the focus goes back when the edit ends.
#include "../capture/X11TestDesktop.h"
#include "TempHome.h"

#include "foundation/UserDefaults.h"
#include "foundation/WorkerPool.h"
#include "platform/ScreenCapture.h"
#include "platform/WindowActivation.h"
#include "recording/ui/TeleprompterOverlayView.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <atomic>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::recording;
using namespace ombrix::test;

namespace {

constexpr QRgb kGreen = 0xff20b040;

// The system's focus reading and moving, with the focus requests counted.
class CountedActivation final : public platform::WindowActivation {
public:
    bool activateApplication(qint32 processID) override { return system().activateApplication(processID); }
    quint32 focusedWindow() override { return system().focusedWindow(); }
    bool focusWindow(quint32 window) override
    {
        ++focusRequests;
        return system().focusWindow(window);
    }
    std::atomic<int> focusRequests = 0;
};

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
    CountedActivation activation;
    TeleprompterEnvironment env;
    env.defaults = &defaults;
    env.makePanel = [&activation](TeleprompterController &controller, const QRectF &frame) {
        return std::make_unique<TeleprompterPanelWindow>(controller, frame, &activation);
    };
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
        stack = programOutput(QStringLiteral("xprop"), { "-root", "_NET_CLIENT_LIST_STACKING" });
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

    // Ending the edit gives the focus back to the window that had it.
    controller.toggleEditing();
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return focusedWindow() == backing.window();
    })) << "focus is on "
        << focusedWindow();
    EXPECT_EQ(activation.focusRequests.load(), 1);

    // A window the user picks while editing keeps the focus when the edit ends.
    TestWindowProcess other("ombrix-other", "OmbrixOther", "Other", 0xff3050c0, QRect(40, 40, 240, 140));
    ASSERT_TRUE(other.isRunning());
    ASSERT_TRUE(waitForWindow(*capture, other.window()));
    controller.toggleEditing();
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return focusedWindow() == panelId && editor->hasFocus();
    }));
    QProcess::execute(QStringLiteral("xdotool"), { "windowactivate", "--sync", QString::number(other.window()) });
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return focusedWindow() == other.window() && QGuiApplication::focusWindow() != panel->windowHandle();
    }));
    controller.toggleEditing();
    ombrix::workerPool()->waitForDone();
    EXPECT_EQ(activation.focusRequests.load(), 1);
    EXPECT_EQ(focusedWindow(), other.window());

    controller.hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->isVisible());
}
