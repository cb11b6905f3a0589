#pragma once

#include "services/KovaTheme.h"

#include <QMargins>
#include <QPushButton>

#include <optional>

namespace ombrix::app {

// A plain button whose look is all its own: a fill, a corner radius (a capsule when
// negative), an optional outline and shadow, text in a colour. With `pill` it is a
// prominent filled button (PillButtonSurface): the fill, text and shadow of the look
// are then the pill's.
class SurfaceButton final : public QPushButton {
    Q_OBJECT
public:
    struct Look {
        KovaTheme::Color fill = KovaTheme::Color::glassFill;
        KovaTheme::Color text = KovaTheme::Color::textSecondary;
        qreal radius = 8; // negative: a capsule
        int pixelSize = 12;
        QFont::Weight weight = QFont::Medium;
        QMargins padding { 14, 7, 14, 7 };
        std::optional<KovaTheme::Color> outline; // 1 point at 55 %
        std::optional<KovaTheme::Color> shadow; // at `shadowOpacity`, 2 points down
        qreal shadowOpacity = 0.12;
        bool whiteText = false;
        bool pill = false;
    };
    SurfaceButton(const QString &text, Look look, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    const Look &look() const { return m_look; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
};

} // namespace ombrix::app
