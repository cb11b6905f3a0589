#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace ombrix::editor {

// One chip of the editor's toolbar: a symbol and a one-line title side by side,
// centred with 5 points between them, 9 points in from the sides and 5 from the top
// and bottom, on the tinted card surface (corner radius 7). The plain chip draws in
// the secondary text colour on the raised fill; a tinted chip (the remove buttons)
// draws in its tint on the surface highlighted with it; a highlighted chip (the
// active cursor menu) draws in its foreground on the highlighted surface. The glass
// chip (the Clicks toggle) lies on the glass surface, corner radius 9, 10 points in
// from the sides, with the accent behind it at 12 % while on.
class ToolbarChip : public QAbstractButton {
    Q_OBJECT
public:
    enum class Surface { card, glass };

    ToolbarChip(const QString &symbol, const QString &title, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // The symbol's height in points (10 unless set).
    void setSymbolSize(qreal points);
    // A tint draws the chip in that colour on the surface highlighted with it.
    void setTint(const std::optional<QColor> &tint);
    // Highlighted: the surface takes its tint (red by default) and the content is
    // drawn in the foreground colour.
    void setHighlighted(bool highlighted, const std::optional<QColor> &foreground = std::nullopt);
    bool isHighlighted() const { return m_highlighted; }
    void setSurface(Surface surface);
    // The symbol in its own colour instead of the title's.
    void setSymbolColor(const std::optional<QColor> &color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QColor foreground() const;
    int sideMargin() const { return m_surface == Surface::glass ? 10 : 9; }

    QString m_symbol;
    qreal m_symbolSize = 10;
    std::optional<QColor> m_tint;
    std::optional<QColor> m_foreground;
    std::optional<QColor> m_symbolColor;
    bool m_highlighted = false;
    Surface m_surface = Surface::card;
};

} // namespace ombrix::editor
