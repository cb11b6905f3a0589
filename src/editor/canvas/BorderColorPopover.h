#pragma once

#include <QColor>
#include <QColorDialog>
#include <QPointer>
#include <QWidget>

class QPushButton;

namespace ombrix::editor {

// The pop-over in which the user picks an overlay's custom border colour: the title
// "Border color", a swatch that opens the colour dialog (alpha allowed), "Apply"
// (the default button) and "Cancel". A popup: Escape or a click outside cancels.
// Exactly one of applied() and cancelled() is emitted per showing; the colour
// dialog opened from the swatch does not count as leaving.
class BorderColorPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;

    explicit BorderColorPopover(QWidget *parent, const QColor &color);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    // Shows the pop-over with its top edge centred at `globalTopCentre`.
    void showAt(const QPoint &globalTopCentre);
    // The swatch's dialog while it is open (tests).
    QColorDialog *colorDialog() const { return m_dialog; }

    // The title, swatch, "Apply" and "Cancel" (tests).
    QPushButton *swatch() const { return m_swatch; }
    QPushButton *applyButton() const { return m_apply; }
    QPushButton *cancelButton() const { return m_cancel; }

Q_SIGNALS:
    void applied(const QColor &color);
    void cancelled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void openDialog();
    void finish(bool apply);
    void updateSwatch();

    QColor m_color;
    QPushButton *m_swatch = nullptr;
    QPushButton *m_apply = nullptr;
    QPushButton *m_cancel = nullptr;
    QPointer<QColorDialog> m_dialog;
    QPoint m_anchor;
    bool m_open = false; // between showAt() and applied()/cancelled()
};

} // namespace ombrix::editor
