#pragma once

#include "recording/TeleprompterController.h"
#include "services/ui/FloatingPanel.h"

#include <QAbstractButton>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QTextLayout>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QPlainTextEdit;
class QSlider;
class QLabel;
class QStackedLayout;

namespace ombrix::platform {
class WindowActivation;
}

namespace ombrix::recording {

// The script block as the teleprompter draws it: white semibold text with three soft
// black shadows, 18 points of padding (and 0.72 of the area's height below), on a
// plate of the chosen opacity with rounded corners. Laid out once per change of text,
// size, width, area height or opacity, and drawn from cached strips that are rendered
// (shadows blurred) once, so scrolling only moves pictures.
class TeleprompterScriptRenderer {
public:
    static constexpr double kPadding = 18;
    static constexpr double kBottomShare = 0.72;
    static constexpr int kStripHeight = 512;

    // True when anything changed (the cached strips are then dropped).
    bool setContent(const QString &displayText, double fontSize, QSizeF area, double opacity, qreal devicePixelRatio);
    // The block's full height: the text, its paddings and the extra bottom padding.
    double contentHeight() const { return m_contentHeight; }
    double textHeight() const { return m_textHeight; }
    // Draws the part of the block shifted up by `offset` that falls into the area at
    // `origin`.
    void paint(QPainter &painter, QPointF origin, double offset);
    int cachedStrips() const { return int(m_strips.size()); }
    // The laid-out lines' texts (for checking where lines break).
    QStringList lineTexts() const;
    static QFont scriptFont(double fontSize);

private:
    struct Line {
        int layout;
        int line;
        double top;
        double height;
    };
    void relayout();
    const QImage &strip(int index);
    void drawLines(QPainter &painter, double top, double bottom, QPointF shift) const;

    QString m_text;
    double m_fontSize = 0;
    QSizeF m_area;
    double m_opacity = -1;
    qreal m_dpr = 1;
    std::vector<std::unique_ptr<QTextLayout>> m_layouts;
    std::vector<Line> m_lines;
    double m_textHeight = 0;
    double m_contentHeight = 0;
    QHash<int, QImage> m_strips;
    QList<int> m_stripOrder;
};

// The scrolling script: the block shifted up by the controller's offset, kept within
// 0…maxOffset; a drag of 2 points or more takes the scroll over from the auto-scroll.
class TeleprompterScrollingScript final : public QWidget {
    Q_OBJECT
public:
    explicit TeleprompterScrollingScript(TeleprompterController &controller, QWidget *parent = nullptr);
    double contentHeight() const { return m_contentHeight; }
    double maxOffset() const;
    // The offset the script is drawn at.
    double shownOffset() const;
    TeleprompterScriptRenderer &renderer() { return m_renderer; }
    QSize minimumSizeHint() const override { return { 0, 96 }; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void remeasure();

    TeleprompterController &m_controller;
    TeleprompterScriptRenderer m_renderer;
    double m_contentHeight = 0;
    std::optional<QPointF> m_pressPos;
    std::optional<double> m_dragStartOffset;
};

// A 26 × 26 symbol button on a dark rounded square; never takes the focus.
class TeleprompterIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit TeleprompterIconButton(const QString &symbol, const QString &tooltip, QWidget *parent = nullptr);
    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return { 26, 26 }; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
};

// A symbol and a continuous slider on a dark rounded plate.
class TeleprompterSliderControl final : public QWidget {
    Q_OBJECT
public:
    TeleprompterSliderControl(const QString &symbol, const QString &tooltip, double minimum, double maximum,
        int sliderWidth, QWidget *parent = nullptr);
    void setValue(double value);
    double value() const;
    QSlider *slider() const { return m_slider; }

Q_SIGNALS:
    void valueEdited(double value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSlider *m_slider;
    double m_minimum;
    double m_maximum;
};

// The panel's content: the header with the title and the reading controls (wide when
// it fits, else compact), and the script area, which shows the scrolling script or
// the editor.
class TeleprompterOverlayView final : public QWidget {
    Q_OBJECT
public:
    explicit TeleprompterOverlayView(TeleprompterController &controller, QWidget *parent = nullptr);

    bool isCompact() const { return m_compact; }
    QWidget *header() const;
    QPlainTextEdit *editor() const { return m_editor; }
    TeleprompterScrollingScript *script() const { return m_script; }
    // The controls of the header in use, by tooltip.
    TeleprompterIconButton *button(const QString &tooltip) const;
    TeleprompterSliderControl *slider(const QString &tooltip) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Controls {
        QWidget *row = nullptr;
        TeleprompterIconButton *play = nullptr;
        TeleprompterIconButton *edit = nullptr;
        QList<TeleprompterIconButton *> buttons;
        QList<TeleprompterSliderControl *> sliders;
    };
    Controls makeControls(bool withHide);
    QWidget *makeTitle();
    void chooseHeader();
    void syncFromController();

    TeleprompterController &m_controller;
    QWidget *m_wide = nullptr;
    QWidget *m_compactHeader = nullptr;
    Controls m_wideControls;
    Controls m_compactControls;
    TeleprompterIconButton *m_compactHide = nullptr;
    QStackedLayout *m_area = nullptr;
    TeleprompterScrollingScript *m_script = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    bool m_compact = false;
    bool m_syncing = false;
};

// The teleprompter's window: a frameless, translucent tool window above other
// windows that shows without activating, stays on every workspace and is left out of
// every capture. The header's background moves it, its edges resize it (never below
// 420 × 180). It takes the focus only while the script is edited, and gives it back to
// the window that had it when editing ends.
class TeleprompterPanelWindow final : public app::FloatingPanel, public TeleprompterPanel {
    Q_OBJECT
public:
    // `activation` reads and moves the keyboard focus (the system's when null).
    TeleprompterPanelWindow(
        TeleprompterController &controller, const QRectF &frame, platform::WindowActivation *activation = nullptr);
    ~TeleprompterPanelWindow() override;

    void orderFront() override;
    void orderOut() override;
    QRectF frame() const override;
    TeleprompterOverlayView *view() const { return m_view; }

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Qt::Edges edgesAt(QPointF pos) const;
    void followEditing();
    void takeFocusForEditing();
    void giveFocusBack();

    TeleprompterController &m_controller;
    TeleprompterOverlayView *m_view;
    platform::WindowActivation *m_activation;
    // The window that had the keyboard focus when editing began (0: none known), and
    // a count that makes a late answer of an earlier focus query void.
    quint32 m_focusBeforeEditing = 0;
    quint64 m_focusRound = 0;
};

// The factory the application hands the controller.
std::unique_ptr<TeleprompterPanel> makeTeleprompterPanel(TeleprompterController &controller, const QRectF &frame);

} // namespace ombrix::recording
