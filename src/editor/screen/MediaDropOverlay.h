#pragma once

#include <QWidget>

namespace ombrix::editor {

// The editor screen's drop highlight while media hover over it: a dashed blue
// outline 16 points in from the edges (corner radius 14; 8 on, 6 off, 2 wide, 70 %)
// and, centred, a glass badge with the folder symbol and "Drop media to import" in
// blue. It takes no pointer events: the drop and the views below keep them.
class MediaDropOverlay final : public QWidget {
public:
    explicit MediaDropOverlay(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace ombrix::editor
