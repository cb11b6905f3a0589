#pragma once

#include "services/KovaTheme.h"

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractSlider;

namespace ombrix::editor::panels {

// The colours of the side panels, by the names the panels give them.
enum class Tone {
    surface, // the panels' flat fill
    sheetBackground,
    inputBackground,
    textStrong,
    textPrimary,
    textSecondary,
    textTertiary,
    textInverse,
    divider,
    border,
    accent,
    success,
    red,
};
QColor toneColor(Tone tone);

// --- Number texts: total for every double (not a number and negatives read as 0, huge
// values saturate) ---------------------------------------------------------------------

// `value` truncated toward zero, within 0 and the largest 64-bit integer.
qint64 wholeNumber(double value);
// The fraction as a whole percentage: 0.1499999 reads "14%".
QString percentText(double fraction);
// "12px" for 12.9.
QString pixelText(double value);
// A ramp's time, whole seconds as "m:ss" without hours: 3,600 s read "60:00".
QString rampTimeText(double seconds);
// A caption's time as "mm:ss.s", rounded to tenths first: 59.96 reads "01:00.0".
QString captionTimeText(double seconds);

// --- Widgets ---------------------------------------------------------------------------------

// A label in one of the panel tones at an opacity, re-coloured when the appearance
// changes.
class PanelLabel final : public QLabel {
    Q_OBJECT
public:
    PanelLabel(const QString &text, qreal points, QFont::Weight weight, Tone tone, qreal opacity = 1.0,
        QWidget *parent = nullptr);
    void setTone(Tone tone, qreal opacity = 1.0);

private:
    void applyTone();
    Tone m_tone;
    qreal m_opacity;
};

// A one-point rule in the divider tone (`opacity` of it).
class PanelDivider final : public QWidget {
    Q_OBJECT
public:
    explicit PanelDivider(QWidget *parent = nullptr, qreal opacity = 1.0);
    QSize sizeHint() const override { return { 10, 1 }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_opacity;
};

// A symbol in a tone, `points` square, centred in its box.
class PanelSymbol final : public QWidget {
    Q_OBJECT
public:
    PanelSymbol(const QString &name, qreal points, Tone tone, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    qreal m_points;
    Tone m_tone;
};

// A text button on the glass surface (corner 7, stroke 0.4), its text in a tone.
class GlassTextButton final : public QAbstractButton {
    Q_OBJECT
public:
    GlassTextButton(const QString &text, Tone tone, QMargins padding, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Tone m_tone;
    QMargins m_padding;
};

// A plain symbol button (the trash of a row): the symbol in a tone, centred in `box`;
// the tooltip is its accessible name.
class SymbolButton final : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(const QString &symbol, qreal points, Tone tone, QSize box, QWidget *parent = nullptr);
    QSize sizeHint() const override { return m_box; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_points;
    Tone m_tone;
    QSize m_box;
};

// A horizontal slider in the accent tone; integer steps only.
void styleAccentSlider(QAbstractSlider &slider);

// Gives `panel` the theme's widget palette of the current appearance (menus, fields and
// scroll bars inside it), again whenever the appearance changes.
void usePanelPalette(QWidget &panel);

// Repaints `widget` whenever the appearance changes.
void followAppearance(QWidget &widget);

} // namespace ombrix::editor::panels
