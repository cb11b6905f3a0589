#pragma once

#include "services/KovaTheme.h"
#include "services/ui/ThemedControls.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace ombrix::app {

// The pieces both opt-in sheets are built of, painted in the theme's colours and
// repainted when the appearance changes.

// A label in one of the theme's text colours, at a pixel size and weight.
QLabel *themedLabel(const QString &text, KovaTheme::Color color, int pixelSize, QFont::Weight weight, QWidget *parent,
    bool wrap = false);

// A plain button whose look is all its own: a fill, a corner radius (a capsule when
// negative), an optional outline and shadow, text in a colour.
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
    };
    SurfaceButton(const QString &text, Look look, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look m_look;
};

// One shortcut: title and key cap over a description, and its switch; on the raised
// surface at `opacity`, corner radius 10.
class ShortcutRow final : public QWidget {
    Q_OBJECT
public:
    ShortcutRow(const QString &title, const QString &keys, const QString &description, qreal opacity, int padding,
        QWidget *parent = nullptr);
    SwitchToggle *toggle() const { return m_toggle; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_opacity;
    SwitchToggle *m_toggle;
};

// Paints a rounded rectangle in a theme colour at an opacity (the sheets' panels).
void fillRounded(QPainter &p, const QRectF &rect, qreal radius, KovaTheme::Color color, qreal opacity = 1.0);

} // namespace ombrix::app
