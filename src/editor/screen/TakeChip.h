#pragma once

#include <QAbstractButton>
#include <QString>

namespace ombrix::editor {

// The chip of a take recorded from the editor's toolbar (the voice take and the face
// take share its look): a record indicator and a one-line title, 9 points in from the
// sides and 5 from the top and bottom, on the tinted card surface (corner radius 7),
// highlighted in red while the take runs.
//
// The voice take's indicator is a 9-point red dot, at 70 % while idle and opaque with
// a 2-point ring of red at 40 % (1.6 times the dot) while running; the face take's is
// a 10-point symbol ("video.fill", then "stop.fill"). The title is 12-point medium in
// the secondary text colour while idle and red while running. A disabled chip (a
// start or stop still under way) is drawn at 55 %. Its accessible name is its title.
class TakeChip final : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QString idleTitle;
        QString runningTitle;
        // Empty: the record dot.
        QString idleSymbol;
        QString runningSymbol;
    };
    static constexpr qreal kDotSize = 9;
    static constexpr qreal kRingScale = 1.6;
    static constexpr qreal kSymbolSize = 10;
    static constexpr qreal kDisabledOpacity = 0.55;

    explicit TakeChip(Look look, QWidget *parent = nullptr);

    bool isRunning() const { return m_running; }
    void setRunning(bool running);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    qreal indicatorWidth() const;

    Look m_look;
    bool m_running = false;
};

} // namespace ombrix::editor
