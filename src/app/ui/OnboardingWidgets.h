#pragma once

#include "services/KovaTheme.h"
#include "services/ui/SurfaceButton.h"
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
