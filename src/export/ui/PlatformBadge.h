#pragma once

#include "export/ExportEntry.h"

#include <QRectF>
#include <QWidget>

class QPainter;

namespace ombrix::exporting {

// The small square mark of a social platform beside its name in the share lists: a
// rounded square (corner 0.22 of the side) filled with the platform's diagonal
// gradient, a faint white edge, and its glyph centred (white, black on Notion's light
// square). Messages, which goes to the desktop's mail composer here, carries an
// envelope. Scales with its side.
class PlatformBadge final : public QWidget {
    Q_OBJECT
public:
    PlatformBadge(SocialPlatform platform, qreal side, QWidget *parent = nullptr);

    SocialPlatform platform() const { return m_platform; }
    QSize sizeHint() const override;

    static void paint(QPainter &painter, const QRectF &box, SocialPlatform platform, qreal devicePixelRatio = 1.0);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SocialPlatform m_platform;
    qreal m_side;
};

} // namespace ombrix::exporting
