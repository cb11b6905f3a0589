// Records a window of this process with the capture engine — with system sound, the
// harness's microphone and the pointer track — until it is killed, as a forced quit,
// a crash or a power cut ends a take. Arguments: the library's Recordings folder, and
// "still" (a window that never changes) or "moving" (one that changes every frame).
// The window lies at 1740, 400, 170 x 300, in the strip along the right edge that the
// other integration suites leave free. Prints the take's folder on its first line of
// output once the take records.
#include "capture/ScreenRecorder.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingLibrary.h"
#include "recording/SourceCatalog.h"
#include "services/ToastCenter.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <cstdio>
#include <optional>

using namespace ombrix;

namespace {

// A window whose picture changes every frame (so that every grab is a new frame), or
// never.
class TakeWindow final : public QRasterWindow {
public:
    explicit TakeWindow(bool moving)
        : m_moving(moving)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (!m_moving) {
            painter.fillRect(QRect(QPoint(0, 0), size()), QColor(40, 120, 200));
            return;
        }
        ++m_frame;
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor::fromHsv(m_frame * 7 % 360, 200, 200));
        painter.fillRect(QRect(m_frame * 9 % width(), 40, 40, 40), Qt::white);
    }

private:
    bool m_moving;
    int m_frame = 0;
};

QCoro::Task<int> record(const QString &root, const TakeWindow &window)
{
    library::RecordingLibrary::Options options;
    options.root = root;
    app::ToastCenter toasts;
    options.toasts = &toasts;
    library::RecordingLibrary library(options);
    capture::ScreenRecorder::Environment environment;
    environment.toasts = &toasts;
    capture::ScreenRecorder recorder(environment);
    // The harness's microphone, which carries a 440 Hz tone.
    UserDefaults::standard().setString(
        capture::ScreenRecorder::kDefaultMicrophoneIDKey, qEnvironmentVariable("OMBRIX_TEST_MIC_SOURCE"));

    // The window, once the window manager has it on screen.
    std::optional<recording::RecordingSource> source;
    for (int attempt = 0; attempt < 100 && !source; ++attempt) {
        auto loading = recording::SourceCatalog::load(true);
        const recording::SourceCatalog::Snapshot snapshot = co_await std::move(loading);
        for (const auto &w : snapshot.windows) {
            if (w.id == quint32(window.winId()))
                source = recording::RecordingSource(w);
        }
        if (!source)
            co_await sleepFor(Clock::system(), Milliseconds(50));
    }
    if (!source) {
        std::fprintf(stderr, "the window to record is not listed\n");
        co_return 1;
    }
    recording::RecordingOptions take;
    take.includeSystemAudio = true;
    take.includeMicrophone = true;
    take.includeWindowChrome = true;
    take.showSystemCursor = false;
    take.activateSource = false;
    auto starting = recorder.start(library, *source, take, 60);
    co_await std::move(starting);
    if (recorder.state().kind != capture::ScreenRecorder::State::Kind::recording) {
        std::fprintf(stderr, "the take did not start: %s\n", qPrintable(recorder.state().message));
        co_return 1;
    }
    const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::printf("%s\n", qPrintable(root + QLatin1Char('/') + folders.value(0)));
    std::fflush(stdout);
    for (;;)
        co_await sleepFor(Clock::system(), Milliseconds(1000));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 3 || (qstrcmp(argv[2], "still") != 0 && qstrcmp(argv[2], "moving") != 0)) {
        std::fprintf(stderr, "usage: %s <Recordings folder> still|moving\n", argv[0]);
        return 2;
    }
    TakeWindow window(qstrcmp(argv[2], "moving") == 0);
    window.setGeometry(1740, 400, 170, 300);
    window.show();
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, &window, [&] { window.update(); });
    repaint.start(16);
    return ombrix::waitFor(record(QString::fromLocal8Bit(argv[1]), window));
}
