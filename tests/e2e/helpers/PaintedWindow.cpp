// The window the user road records: a program of its own with a painted, known
// picture (a checkerboard of 40-pixel squares under a title strip that shows what was
// typed into it and how often it was clicked), so that a recording of it can be read
// back: a zoom shows larger squares. Takes the arguments of the capture tests' plain
// test window (--instance, --class, --title, --colour, --geometry, --log-input), prints
// its window id once it is shown, then one line per press ("press <button> <x> <y>")
// and per typed text ("text <characters>") when --log-input is given; stdin "quit" or
// its end stops it.
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

class PaintedWindow : public QRasterWindow {
public:
    PaintedWindow(QColor colour, bool logInput)
        : m_colour(colour)
        , m_logInput(logInput)
    {
    }

protected:
    void exposeEvent(QExposeEvent *event) override
    {
        QRasterWindow::exposeEvent(event);
        if (isExposed() && !m_announced) {
            m_announced = true;
            std::printf("%llu\n", static_cast<unsigned long long>(winId()));
            std::fflush(stdout);
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
        const int cell = 40;
        for (int y = strip; y < height(); y += cell) {
            for (int x = 0; x < width(); x += cell) {
                if (((x / cell) + ((y - strip) / cell)) % 2 == 0)
                    painter.fillRect(QRect(x, y, cell, cell), m_colour);
            }
        }
        painter.fillRect(QRect(0, 0, width(), strip), QColor(0x20, 0x20, 0x20));
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(20);
        painter.setFont(font);
        painter.drawText(QRect(12, 0, width() - 24, strip), Qt::AlignVCenter | Qt::AlignLeft,
            QStringLiteral("Clicks: %1   Typed: %2").arg(m_clicks).arg(m_typed));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        ++m_clicks;
        log(QStringLiteral("press %1 %2 %3")
                .arg(event->button() == Qt::LeftButton ? 1 : 3)
                .arg(qRound(event->position().x()))
                .arg(qRound(event->position().y())));
        update();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->text().isEmpty() || !event->text().at(0).isPrint())
            return;
        m_typed += event->text();
        log(QStringLiteral("text ") + event->text());
        update();
    }

private:
    void log(const QString &line)
    {
        if (!m_logInput)
            return;
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }

    static constexpr int strip = 40;
    QColor m_colour;
    bool m_logInput;
    bool m_announced = false;
    int m_clicks = 0;
    QString m_typed;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QString title = QStringLiteral("Painted window");
    QString wmClass = QStringLiteral("OmbrixPainted");
    QString instance = QStringLiteral("ombrix-painted");
    QColor colour(0x33, 0x66, 0xcc);
    QRect geometry(100, 100, 640, 400);
    bool logInput = false;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString &key = arguments[i];
        const QString &value = arguments[i + 1];
        if (key == QLatin1String("--title"))
            title = value;
        else if (key == QLatin1String("--class"))
            wmClass = value;
        else if (key == QLatin1String("--instance"))
            instance = value;
        else if (key == QLatin1String("--colour"))
            colour = QColor(QLatin1Char('#') + value);
        else if (key == QLatin1String("--log-input"))
            logInput = value != QLatin1String("0");
        else if (key == QLatin1String("--geometry")) {
            // WxH+X+Y
            const QStringList size = value.section(QLatin1Char('+'), 0, 0).split(QLatin1Char('x'));
            if (size.size() == 2)
                geometry = QRect(value.section(QLatin1Char('+'), 1, 1).toInt(),
                    value.section(QLatin1Char('+'), 2, 2).toInt(), size[0].toInt(), size[1].toInt());
        }
    }
    // WM_CLASS is (instance, class): Qt takes the instance from the program's name.
    qputenv("RESOURCE_NAME", instance.toUtf8());
    QGuiApplication::setApplicationName(wmClass);
    PaintedWindow window(colour, logInput);
    window.setTitle(title);
    window.setGeometry(geometry);
    window.show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (n <= 0) {
            app.quit();
            return;
        }
        buffer[n] = 0;
        if (QByteArray(buffer).contains("quit"))
            app.quit();
        if (QByteArray(buffer).contains("raise"))
            window.raise();
    });
    return app.exec();
}
