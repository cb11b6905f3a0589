/*
 * Paints a push button by hand, surface and label both, and sizes it from the label's font metrics
 * plus a padding the caller picks.
 */
#pragma once

#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>

namespace ombrix::recording {

// A text button on the theme's glass surface.
class GlassButton : public QPushButton {
public:
    GlassButton(const QString &text, int horizontalPadding, QWidget *parent)
        : QPushButton(text, parent)
        , m_padding(horizontalPadding)
    {
        setFont(app::kovaFont(13, QFont::DemiBold));
        setCursor(Qt::PointingHandCursor);
        setAutoDefault(false);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // With a padding of 18, a label 60 wide asks for 60 + 2 * 18 = 96; the extra height of 18
        // does not depend on the padding.
        return QSize(metrics.horizontalAdvance(text()) + 2 * m_padding, metrics.height() + 18);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Set before the first drawing call, so the surface and the label fade together.
        if (!isEnabled())
            painter.setOpacity(0.5);
        app::KovaGlassSurface::paint(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), { 10, 0.44, false });
        painter.setFont(font());
        painter.setPen(app::KovaTheme::color(app::KovaTheme::Color::textPrimary));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    int m_padding;
};

} // namespace ombrix::recording
