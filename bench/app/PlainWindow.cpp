// The reference of the launch benchmarks: a plain Qt Widgets program. It prints
// "first frame" when its one window first paints; with --exit it ends right after the
// application object exists (the cost of starting any Qt program on this display).
#include <QApplication>
#include <QLabel>
#include <QPaintEvent>

#include <cstdio>

namespace {

class Window final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QLabel::paintEvent(event);
        if (!m_painted) {
            m_painted = true;
            std::fprintf(stderr, "first frame\n");
            std::fflush(stderr);
        }
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (QApplication::arguments().contains(QStringLiteral("--exit")))
        return 0;
    Window window(QStringLiteral("Welcome"));
    window.setMinimumSize(920, 600);
    window.show();
    return app.exec();
}
