// Records the display with the capture engine while a window of this process keeps
// changing, and kills itself mid-take, as a forced quit does. Argument: the library's
// Recordings folder. Prints the take's folder on its first line of output.
#include "capture/ScreenRecorder.h"
#include "foundation/Async.h"
#include "library/RecordingLibrary.h"
#include "recording/SourceCatalog.h"
#include "services/ToastCenter.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <csignal>
#include <cstdio>

using namespace ombrix;

namespace {

// A window whose picture changes every frame, so that every grab is a new frame.
class ChangingWindow final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        ++m_frame;
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor::fromHsv(m_frame * 7 % 360, 200, 200));
        painter.fillRect(QRect(m_frame * 9 % width(), 40, 40, 40), Qt::white);
    }

private:
    int m_frame = 0;
};

QCoro::Task<int> recordThenDie(const QString &root)
{
    library::RecordingLibrary::Options options;
    options.root = root;
    library::RecordingLibrary library(options);
    capture::ScreenRecorder recorder;

    // This program's own window is part of what is recorded.
    auto loading = recording::SourceCatalog::load(true);
    const recording::SourceCatalog::Snapshot snapshot = co_await std::move(loading);
    if (snapshot.displays.isEmpty()) {
        std::fprintf(stderr, "no display to record\n");
        co_return 1;
    }
    recording::RecordingOptions take;
    take.includeSystemAudio = true;
    take.includeWindowChrome = true;
    auto starting = recorder.start(library, recording::RecordingSource(snapshot.displays.front()), take, 60);
    co_await std::move(starting);
    if (recorder.state().kind != capture::ScreenRecorder::State::Kind::recording) {
        std::fprintf(stderr, "the take did not start: %s\n", qPrintable(recorder.state().message));
        co_return 1;
    }
    const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::printf("%s\n", qPrintable(root + QLatin1Char('/') + folders.value(0)));
    std::fflush(stdout);

    // Past the first fragment of the file (two seconds of frames), then die.
    QTimer poll;
    bool enough = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        enough = recorder.captureStatistics().intake.framesAppended >= 200 && recorder.elapsed() >= 3.5;
        if (enough)
            std::raise(SIGKILL);
    });
    poll.start(50);
    for (;;)
        co_await sleepFor(Clock::system(), Milliseconds(1000));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <Recordings folder>\n", argv[0]);
        return 2;
    }
    ChangingWindow window;
    // In the strip along the right edge that the other integration suites leave free.
    window.setGeometry(1740, 400, 170, 300);
    window.show();
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, &window, [&] { window.update(); });
    repaint.start(16);
    return ombrix::waitFor(recordThenDie(QString::fromLocal8Bit(argv[1])));
}
