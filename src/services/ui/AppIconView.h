#pragma once

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace ombrix::app {

// The application's icon in a size × size square, optionally clipped to rounded
// corners. The image is loaded once per process and shared by every instance.
class AppIconView final : public QWidget {
    Q_OBJECT
public:
    explicit AppIconView(qreal size, std::optional<qreal> cornerRadius = std::nullopt, QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // The shared image: the first that yields one of the icon files (the installed
    // icon theme's and the build tree's), the window icon, the "app.fill" symbol, an
    // empty image.
    static const QImage &icon();
    static QImage loadIcon(const QStringList &iconFiles);
    static QStringList standardIconFiles();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_size;
    std::optional<qreal> m_cornerRadius;
};

} // namespace ombrix::app
