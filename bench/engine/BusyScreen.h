#pragma once

// What the engine benchmarks share: the busy full-screen window a take records, the
// process's processor time, and waiting with the event loop turning.

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QPainter>
#include <QRasterWindow>

#include <sys/resource.h>

namespace ombrix::bench {

// A full-screen window that draws a new picture for every frame. `Whole`: moving bars
// over a shifting colour, every pixel new (a fast scroll, the worst case). `Part`: a
// page that stays, with a moving block and a counter (typing, a pointer, a small
// animation: what most of a walkthrough is).
class BusyScreen final : public QRasterWindow {
public:
    enum class Change { Part, Whole };
    explicit BusyScreen(Change change)
        : m_change(change)
    {
    }
    // Pictures drawn so far.
    int painted() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const int w = width(), h = height();
        if (m_change == Change::Whole) {
            painter.fillRect(QRect(0, 0, w, h), QColor::fromHsv(m_frame % 360, 60, 230));
            for (int i = 0; i < 24; ++i) {
                const int y = (i * 53 + m_frame * 6) % h;
                painter.fillRect(QRect(40 + (i * 37) % 300, y, w - 400, 18), QColor::fromHsv((i * 29) % 360, 160, 120));
            }
        } else {
            painter.fillRect(QRect(0, 0, w, h), QColor(235, 235, 228));
            for (int i = 0; i < 30; ++i)
                painter.fillRect(QRect(160, 180 + i * 28, 900 - (i * 97) % 400, 12), QColor(90, 90, 96));
            painter.fillRect(QRect(1200 + (m_frame * 7) % 500, 300 + (m_frame * 3) % 400, 160, 120),
                QColor::fromHsv(m_frame % 360, 180, 200));
        }
        painter.setPen(Qt::black);
        painter.setFont(QFont(QStringLiteral("Sans"), 48));
        painter.drawText(QRect(0, 0, w, 120), Qt::AlignCenter, QString::number(m_frame));
        ++m_frame;
    }

private:
    Change m_change;
    int m_frame = 0;
};

inline double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline void spin(qint64 ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace ombrix::bench
