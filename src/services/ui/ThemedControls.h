#pragma once

#include <QAbstractButton>
#include <QLabel>

namespace ombrix::app {

// A switch-style toggle without a visible label, in the theme's colours.
class SwitchToggle final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchToggle(QWidget *parent = nullptr);
    QSize sizeHint() const override { return { 38, 22 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A key's text ("Super+Shift+6") on the key-cap fill.
class KeyCap final : public QLabel {
    Q_OBJECT
public:
    explicit KeyCap(const QString &keys, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace ombrix::app
