#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QVariantAnimation>

#include <functional>
#include <optional>

namespace ombrix::library {
class RecordingThumbnailCache;
}

namespace ombrix::mainwindow {

// A card of the home screen: a painted button whose whole rectangle is the hit area
// (a click runs on release inside it), focusable, pressed with Space or Return, named
// for assistive tools by its title. The pointer over it drives one ease-out animation
// between the resting look (progress 0) and the hovered one (progress 1); every value
// that differs between the two is interpolated along it. A card keeps its hover when
// it is given new inputs.
class HomeCard : public QAbstractButton {
    Q_OBJECT
public:
    // The hover flag: set when the pointer enters, cleared when it leaves.
    bool isHovered() const { return m_hover; }
    void setHover(bool hover);
    // 0 at rest, 1 hovered, in between while the animation runs.
    qreal hoverProgress() const { return m_progress; }
    QVariantAnimation *hoverAnimation() { return &m_animation; }

protected:
    HomeCard(int durationMs, QWidget *parent);

    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    // A card taken off the screen (its take no longer shown) comes back at rest.
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    virtual void paintCard(QPainter &painter, qreal progress) = 0;
    // The flag changed (its animation has started).
    virtual void hoverChanged(bool) { }
    // Starts `animation` from its present value towards `target` over `durationMs`.
    static void animateTo(QVariantAnimation &animation, qreal target, int durationMs);
    // The keyboard focus ring round `shape` (only while focused from the keyboard).
    void paintFocus(QPainter &painter, const QRectF &shape, qreal radius) const;
    // What is drawn changed: the resting look is drawn anew.
    void refreshLook();
    // Whether the card shows its resting look (drawn once and kept).
    virtual bool isAtRest() const { return m_progress <= 0; }

private:
    QPixmap m_restLook;
    bool m_hover = false;
    qreal m_progress = 0;
    int m_duration;
    QVariantAnimation m_animation;
    bool m_keyboardFocus = false;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};

// A full-width action row: the symbol, the title, and a short hint at the trailing
// edge (none when empty). An accented row tints its symbol orange, and only while
// hovered its border.
class QuickActionRow final : public HomeCard {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 120;

    QuickActionRow(QString symbol, QString title, QString shortcut, bool accent, std::function<void()> action,
        QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    bool accent() const { return m_accent; }
    QString shortcut() const { return m_shortcut; }
    // The colours drawn at the present hover progress.
    QColor symbolColor() const;
    QColor borderColor() const;
    qreal borderWidth() const;
    QColor fillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintCard(QPainter &painter, qreal progress) override;

private:
    QRectF titleRect(qreal width) const;

    QString m_symbol;
    QString m_shortcut;
    bool m_accent;
    mutable int m_hfwWidth = -1;
    mutable int m_hfwHeight = 0;
};

// A take as a compact list row: its poster (or, without a video, its source symbol on
// a rounded tile), the title on one line, the subtitle below (wrapping), and while
// hovered an arrow at the trailing edge.
class RecentRecordingCard final : public HomeCard {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 120;
    static constexpr QSize kImageSize { 44, 28 };

    RecentRecordingCard(std::optional<QString> videoPath, QString symbol, QString title, QString subtitle,
        std::function<void()> action, library::RecordingThumbnailCache *thumbnails = nullptr,
        QWidget *parent = nullptr);

    // New inputs for the same take: the hover flag and the poster stay.
    void setInputs(std::optional<QString> videoPath, QString symbol, QString title, QString subtitle,
        std::function<void()> action);

    const std::optional<QString> &videoPath() const { return m_videoPath; }
    QString subtitle() const { return m_subtitle; }
    // The arrow's opacity at the present hover progress (0: not drawn).
    qreal arrowOpacity() const { return hoverProgress(); }
    // Whether the rounded symbol tile stands in for the poster.
    bool showsSymbol() const { return !m_videoPath.has_value(); }
    // The title as drawn in the present width (elided to one line).
    QString shownTitle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void showEvent(QShowEvent *event) override;
    void paintCard(QPainter &painter, qreal progress) override;

private:
    qreal textWidth(qreal width) const;
    int measureHeight(int width) const;
    void requestPoster();

    library::RecordingThumbnailCache &m_thumbnails;
    std::optional<QString> m_videoPath;
    QString m_symbol;
    QString m_subtitle;
    std::function<void()> m_action;
    mutable int m_hfwWidth = -1;
    mutable int m_hfwHeight = 0;
    QImage m_poster;
    QPixmap m_scaledPoster;
};

// A take as a square artwork tile with its title and subtitle under it, one line each
// in a column exactly `cardSize` wide; hovered, the whole card grows by 2 % about its
// centre (drawn inside a margin, so its place in the layout stays) and its outline and
// shadow deepen.
class RecordingArtworkCard final : public HomeCard {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 180;
    static constexpr qreal kHoverScale = 1.02;
    // Room round the card for the grown card and the shadow.
    static constexpr int kMargin = 4;

    RecordingArtworkCard(QString videoPath, QString title, QString subtitle, std::function<void()> action,
        qreal cardSize = 124, library::RecordingThumbnailCache *thumbnails = nullptr, QWidget *parent = nullptr);

    void setInputs(QString videoPath, QString title, QString subtitle, std::function<void()> action);

    QString videoPath() const { return m_videoPath; }
    qreal cardSize() const { return m_cardSize; }
    qreal scale() const;
    // The text column in widget coordinates before the hover scale: exactly
    // `cardSize` wide, whatever the hover.
    QRectF textColumn() const;
    QString shownTitle() const;
    QString shownSubtitle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void showEvent(QShowEvent *event) override;
    void paintCard(QPainter &painter, qreal progress) override;

private:
    QRectF artwork() const;
    void requestPoster();

    library::RecordingThumbnailCache &m_thumbnails;
    QString m_videoPath;
    QString m_subtitle;
    std::function<void()> m_action;
    qreal m_cardSize;
    QImage m_poster;
    QPixmap m_scaledPoster;
};

// A wide picture card: the picture fills the card (cut at the edges) under a dark
// shade, the eyebrow in capitals, the title and a subtitle of at most two lines at its
// bottom-leading corner, and while hovered an arrow chip at the top-trailing corner.
// Hovered, the picture zooms by 5 % inside the unchanged outline over 0.35 s.
class SuggestedHeroCard final : public HomeCard {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 180;
    static constexpr int kZoomDurationMs = 350;
    static constexpr qreal kZoom = 1.05;
    static constexpr int kHeight = 150;
    static constexpr int kMargin = 10;

    SuggestedHeroCard(QString imageName, QString eyebrow, QString title, QString subtitle, std::function<void()> action,
        QWidget *parent = nullptr);

    // Replaces the picture named by `imageName` (any aspect ratio).
    void setPicture(const QImage &picture);
    QString imageName() const { return m_imageName; }
    QString eyebrowText() const { return m_eyebrow.toUpper(); }
    QString subtitle() const { return m_subtitle; }
    QVariantAnimation *zoomAnimation() { return &m_zoomAnimation; }
    qreal zoom() const { return 1.0 + (kZoom - 1.0) * m_zoomProgress; }
    // The card's outline in widget coordinates (inside the shadow margin).
    QRectF cardRect() const;
    // Where the picture is drawn before the zoom: it covers cardRect(), keeping its
    // aspect ratio.
    QRectF pictureRect() const;
    QString shownTitle() const;
    // The subtitle's lines as drawn (at most two, the second elided).
    QStringList subtitleLines() const;
    // Renders the picture named `imageName` from the application's resources at `size`
    // device pixels, filling it (an empty image for an unknown name).
    static QImage bundledPicture(const QString &imageName, QSize size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintCard(QPainter &painter, qreal progress) override;
    void hoverChanged(bool hover) override;
    bool isAtRest() const override { return hoverProgress() <= 0 && m_zoomProgress <= 0; }

private:
    const QPixmap &filledPicture();

    QString m_imageName;
    QString m_eyebrow;
    QString m_subtitle;
    QImage m_picture;
    // The picture filled into the card at its last sizes, the newest first.
    QList<QPixmap> m_filled;
    qreal m_zoomProgress = 0;
    QVariantAnimation m_zoomAnimation;
};

// The soft drop shadow of a rounded rectangle, blurred once per size, corner, radius
// and pixel ratio and kept; drawn with an opacity and an offset. GUI thread.
namespace CardShadow {
void paint(QPainter &painter, const QRectF &rect, qreal corner, qreal radius, qreal opacity, qreal offsetY);
}

} // namespace ombrix::mainwindow
