#pragma once

// Shared by the benchmark programs: screen-like test pictures and timing the ffmpeg
// program on the same work.

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <optional>

namespace ombrix::bench {

// A 1920x1080 desktop with windows of text; frame i scrolls one window, types into
// another and moves the pointer, as a screen recording of someone at work does.
inline QImage screenFrame(int i, bool withPointer = true)
{
    const QSize size(1920, 1080);
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(40, 70, 120));
    sky.setColorAt(1, QColor(120, 60, 90));
    p.fillRect(image.rect(), sky);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(15);
    p.setFont(font);
    const QRect windows[] = { { 80, 60, 900, 700 }, { 1020, 120, 820, 520 }, { 600, 680, 1000, 360 } };
    for (int w = 0; w < 3; ++w) {
        const QRect r = windows[w];
        p.fillRect(r, QColor(250, 250, 250));
        p.fillRect(QRect(r.left(), r.top(), r.width(), 28), QColor(225, 225, 230));
        p.setPen(QColor(30, 30, 30));
        p.setClipRect(r.adjusted(8, 32, -8, -8));
        const int scroll = w == 0 ? (i * 3) % 18 : 0;
        for (int line = 0; line < 60; ++line) {
            const int y = r.top() + 48 + line * 18 - scroll;
            QString text = QStringLiteral("%1  const auto value%2 = compute(frame, %3); // line %4")
                               .arg(line + (w == 0 ? i / 6 : 0), 4)
                               .arg(line)
                               .arg(line * 7 + w)
                               .arg(line + 1);
            if (w == 1 && line == 5)
                text = QStringLiteral("typing: ") + QString(i % 40 + 1, QLatin1Char('x'));
            p.drawText(r.left() + 12, y, text);
        }
        p.setClipping(false);
    }
    if (withPointer) {
        const QPointF pointer(300 + i * 17 % 1200, 200 + i * 11 % 700);
        p.setBrush(Qt::white);
        p.setPen(Qt::black);
        p.drawPolygon(
            QPolygonF({ pointer, pointer + QPointF(0, 22), pointer + QPointF(6, 17), pointer + QPointF(15, 15) }));
    }
    return image;
}

inline QString ffmpegProgram()
{
    static const QString path = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    return path;
}

// The program's own real and processor times (user + system, all its threads), in
// seconds, from its -benchmark line.
struct FfmpegTimes {
    double real = 0;
    double cpu = 0;
};

// The seconds that follow `key` in the program's -benchmark line ("utime=0.52s"). Read
// by hand rather than with a regular expression: the benchmarks that measure their own
// peak memory run this after a repetition's peak, and a regular expression's engine
// paged in there would count in every later repetition's peak but not the first's.
inline std::optional<double> benchmarkSeconds(const QByteArray &text, const char *key)
{
    const qsizetype at = text.indexOf(key);
    if (at < 0)
        return std::nullopt;
    const qsizetype from = at + qsizetype(std::strlen(key));
    const qsizetype unit = text.indexOf('s', from);
    if (unit < 0)
        return std::nullopt;
    bool ok = false;
    const double seconds = text.mid(from, unit - from).toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

// Runs the program with -benchmark and returns its times (its own measures, without
// its start-up and the opening of its input); nothing when it is not installed or
// fails.
inline std::optional<FfmpegTimes> ffmpegTimes(const QStringList &arguments)
{
    if (ffmpegProgram().isEmpty())
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(ffmpegProgram(),
        QStringList { QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-benchmark"),
            QStringLiteral("-y") }
            + arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAll().constData());
        return std::nullopt;
    }
    const QByteArray text = process.readAll();
    const std::optional<double> user = benchmarkSeconds(text, "utime=");
    const std::optional<double> system = benchmarkSeconds(text, "stime=");
    const std::optional<double> real = benchmarkSeconds(text, "rtime=");
    if (!user || !system || !real)
        return std::nullopt;
    return FfmpegTimes { *real, *user + *system };
}

// Its real time alone.
inline std::optional<double> ffmpegSeconds(const QStringList &arguments)
{
    const std::optional<FfmpegTimes> times = ffmpegTimes(arguments);
    return times ? std::optional<double>(times->real) : std::nullopt;
}

} // namespace ombrix::bench
