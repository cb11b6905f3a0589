// A window of a native Wayland program for the Wayland test desktop: filled with one
// colour and a white square in its middle, under the app id given. Prints "painted WxH"
// each time it has drawn itself and quits when its standard input closes.
//   ombrix_test_wayland_window --app-id ID --colour RRGGBB --size WxH
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

class Window : public QRasterWindow {
public:
    explicit Window(QColor colour)
        : m_colour(colour)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), m_colour);
        const int side = std::min(width(), height()) / 4;
        painter.fillRect(QRect(width() / 2 - side / 2, height() / 2 - side / 2, side, side), Qt::white);
        std::printf("painted %dx%d\n", width(), height());
        std::fflush(stdout);
    }

private:
    QColor m_colour;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "wayland");
    qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    QGuiApplication app(argc, argv);
    QString appId = QStringLiteral("ombrix-wayland-window");
    QColor colour(0x20, 0x60, 0xd0);
    QSize size(640, 400);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--app-id"))
            appId = args[i + 1];
        else if (args[i] == QLatin1String("--colour"))
            colour = QColor(QLatin1Char('#') + args[i + 1]);
        else if (args[i] == QLatin1String("--size")) {
            const QStringList wh = args[i + 1].split(QLatin1Char('x'));
            size = QSize(wh.value(0).toInt(), wh.value(1).toInt());
        }
    }
    QGuiApplication::setDesktopFileName(appId);
    Window window(colour);
    window.resize(size);
    window.show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0)
            app.quit();
    });
    return app.exec();
}
