#pragma once

#include "capture/RecordingSource.h"
#include "capture/ScreenRecorder.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace ombrix::mainwindow {

// The status word of a capture: "Starting", "Recording", "Finalizing", else empty.
QString recordingStatusTitle(capture::ScreenRecorder::State::Kind state);
// The running time: "mm:ss" below an hour, "h:mm:ss" from then on (whole seconds,
// truncated).
QString formatElapsed(double seconds);
// What is being captured: the display's name, the window's title (its application's
// name when untitled), the application's name; empty without a source.
QString recordingSourceTitle(const std::optional<recording::RecordingSource> &source);

// The detail column while a capture is set up, runs or is finished: a red halo round a
// dot, the status word in capitals, the running time, what is captured, a hint and a
// red Stop button that is enabled only while recording. It owns no state: it follows
// the recorder and asks the window for the run's source. GUI thread.
class RecordingPane final : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        capture::ScreenRecorder *recorder = nullptr;
        // The source of the run in progress (none: no title line).
        std::function<std::optional<recording::RecordingSource>()> source;
        // The Stop button's action; it returns at once, the stop runs on its own.
        std::function<void()> stop;
    };

    static inline const QString kHint
        = QStringLiteral("Use the floating control to stop, or press the Stop button below.");

    explicit RecordingPane(Environment environment, QWidget *parent = nullptr);

    QPushButton *stopButton() const { return m_stop; }
    QString statusText() const;
    QString elapsedText() const;
    QString sourceText() const;
    // Re-reads the recorder and the source.
    void refresh();
    // Shows a capture in `state` after `elapsed` seconds of `source`.
    void render(capture::ScreenRecorder::State::Kind state, double elapsed, const QString &source);

private:
    Environment m_env;
    QLabel *m_status = nullptr;
    QLabel *m_elapsed = nullptr;
    QLabel *m_source = nullptr;
    QPushButton *m_stop = nullptr;
    bool m_stopRequested = false;
};

} // namespace ombrix::mainwindow
