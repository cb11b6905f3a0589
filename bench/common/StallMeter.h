#pragma once

// The benchmarks' GUI-thread stall meter: the application object, timing every event
// it delivers from its event loop (the outermost only), so that longestMs is the
// longest time the GUI thread was busy in one go since it was last reset.

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>

namespace ombrix::bench {

class StallMeter final : public QApplication {
public:
    StallMeter(int &argc, char **argv)
        : QApplication(argc, argv)
    {
        s_instance = this;
    }
    static StallMeter &instance() { return *s_instance; }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const bool handled = QApplication::notify(receiver, event);
        longestMs = std::max(longestMs, double(timer.nsecsElapsed()) / 1e6);
        --m_depth;
        return handled;
    }

    double longestMs = 0;

private:
    int m_depth = 0;
    static inline StallMeter *s_instance = nullptr;
};

} // namespace ombrix::bench
