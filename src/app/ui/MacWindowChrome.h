#pragma once

#include "model/MacWindowChromeStyle.h"

#include <QWidget>

namespace ombrix::app {

// The title bar that frames a single-window recording in the editor's preview. It
// takes the full width and the bar's height for the canvas (34 points at least,
// else 3.5 % of the canvas height) and draws through the exported frames' routine,
// so preview and export show the same bar. `automatic` follows the appearance.
class MacWindowChrome final : public QWidget {
    Q_OBJECT
public:
    MacWindowChrome(QString title, double cornerRadius, model::MacWindowChromeStyle style, double canvasHeight,
        QWidget *parent = nullptr);

    static double barHeight(double canvasHeight);
    // `automatic` becomes dark in a dark appearance and light otherwise.
    static model::MacWindowChromeStyle resolvedStyle(model::MacWindowChromeStyle style, bool darkAppearance);

    void setTitle(const QString &title);
    void setStyle(model::MacWindowChromeStyle style);
    void setCanvasHeight(double canvasHeight);
    double cornerRadius() const { return m_cornerRadius; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    double m_cornerRadius;
    model::MacWindowChromeStyle m_style;
    double m_canvasHeight;
};

} // namespace ombrix::app
