#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

namespace ombrix::app {
class BusySpinner;
}

namespace ombrix::voice {

// The painted controls of the voiceover panel. Colours are read from the theme at
// every paint, so they follow the appearance.

// A button or menu button with a leading symbol (or a spinner while busy), a title
// and, for menus, a trailing chevron, on one of the panel's chromes.
class VoiceChromeButton : public QToolButton {
    Q_OBJECT
public:
    enum class Chrome {
        field, // the field chrome: glass fill, a half-opacity border, corner 7
        glass, // the glass surface, corner 8 (menu labels)
        ink, // the generate button: ink, corner 7, the label in white (pane colour in dark)
        accentCircle, // the play button: a blue circle with a white glyph
        plain, // text only (the key's save button)
    };

    explicit VoiceChromeButton(Chrome chrome, QWidget *parent = nullptr);

    void setSymbol(const QString &name, qreal points);
    void setTitle(const QString &title);
    QString title() const { return m_title; }
    void setTitleFont(qreal points, QFont::Weight weight);
    // A small caption above the title (the option menus).
    void setCaption(const QString &caption);
    void setChevron(bool chevron)
    {
        m_chevron = chevron;
        updateGeometry();
    }
    void setPadding(int horizontal, int vertical);
    void setSpacing(int spacing)
    {
        m_spacing = spacing;
        updateGeometry();
    }
    void setFixedContentWidth(int width);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // Drawn at 55 % when disabled (the generate button), else at 50 %.
    void setDisabledOpacity(qreal opacity) { m_disabledOpacity = opacity; }
    // The colour of the title: a theme colour by index (KovaTheme::Color), or none for
    // the chrome's own.
    void setTitleColor(int themeColor) { m_titleColor = themeColor; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QColor labelColor() const;
    void placeSpinner();

    Chrome m_chrome;
    QString m_symbol;
    qreal m_symbolPoints = 11;
    QString m_title;
    QString m_caption;
    QFont m_titleFont;
    bool m_chevron = false;
    int m_padX = 10;
    int m_padY = 7;
    int m_spacing = 6;
    int m_contentWidth = 0;
    bool m_busy = false;
    qreal m_disabledOpacity = 0.5;
    int m_titleColor = -1;
    app::BusySpinner *m_spinner = nullptr;
};

// The error capsule of the header: the message on one line (elided, the whole text
// as its tooltip) in red on a faint red capsule.
class VoiceErrorBadge : public QWidget {
    Q_OBJECT
public:
    explicit VoiceErrorBadge(QWidget *parent = nullptr);
    void setMessage(const QString &message);
    QString message() const { return m_message; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_message;
};

// A single-line field on the glass surface, monospaced.
class VoiceGlassField : public QLineEdit {
    Q_OBJECT
public:
    explicit VoiceGlassField(QWidget *parent = nullptr);
    void applyTheme();

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Paints the field chrome behind its child (the script editor), corner 8.
class VoiceFieldFrame : public QWidget {
    Q_OBJECT
public:
    explicit VoiceFieldFrame(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace ombrix::voice
