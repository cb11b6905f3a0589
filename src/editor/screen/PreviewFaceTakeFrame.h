#pragma once

#include <QWidget>

namespace ombrix::editor {

// What the canvas draws over the live face camera while a face take records: the
// camera's rounded outline stroked 2 units in the recording red and, in its top-leading
// corner, the "REC" badge (a red dot and the word on a dark capsule). Sized to the
// camera's box, in reference units times `scale`; the badge keeps a legible size when
// the canvas is shown small. Takes no clicks.
class PreviewFaceTakeFrame final : public QWidget {
    Q_OBJECT
public:
    // The camera's box and corner in reference units.
    static constexpr double kWidth = 220;
    static constexpr double kHeight = 165;
    static constexpr double kCorner = 16;
    // The smallest scale the badge is drawn at.
    static constexpr double kSmallestBadgeScale = 0.75;

    explicit PreviewFaceTakeFrame(QWidget *parent = nullptr);

    void setScale(double scale);
    double scale() const { return m_scale; }
    // The badge's rectangle in the widget (tests).
    QRectF badgeRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_scale = 1;
};

} // namespace ombrix::editor
