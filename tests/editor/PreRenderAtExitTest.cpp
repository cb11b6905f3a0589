// A pre-render still running when the program ends without a quit (a test program, a
// tool) is stopped and waited for before the application object goes: it never runs on
// into the static destruction of the pools and caches it renders with.
#include "editor/state/BackgroundPreRender.h"
#include "foundation/Clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace ombrix::editor {
namespace {

constexpr const char *kMarkerVariable = "OMBRIX_TEST_PRERENDER_MARKER";

TEST(PreRenderAtExit, ARunningRenderIsStoppedBeforeTheProgramEnds)
{
    const QString marker = qEnvironmentVariable(kMarkerVariable);
    if (!marker.isEmpty()) {
        // The program under test: a render that runs until it is told to stop, left
        // running when the test returns and the program ends.
        static VirtualClock clock;
        BackgroundPreRenderer::shared().schedule(clock, Milliseconds(0), [marker](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any stopped;
            std::unique_lock lock(mutex);
            stopped.wait(lock, stop, [] { return false; });
            QFile file(marker);
            if (file.open(QIODevice::WriteOnly))
                file.write("stopped");
        });
        clock.advance(Milliseconds(1));
        EXPECT_EQ(BackgroundPreRenderer::shared().runningCount(), 1);
        return;
    }
    QTemporaryDir dir;
    const QString written = dir.filePath(QStringLiteral("marker"));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kMarkerVariable), written);
    program.setProcessEnvironment(environment);
    program.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=PreRenderAtExit.ARunningRenderIsStoppedBeforeTheProgramEnds") });
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardOutput().toStdString();
    EXPECT_TRUE(QFile::exists(written)) << "the render was stopped, and ended, before the program did";
}

} // namespace
} // namespace ombrix::editor
