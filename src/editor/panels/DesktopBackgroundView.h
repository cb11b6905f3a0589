#pragma once

#include "model/BackgroundStyle.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace ombrix::editor {

// The canvas background of a take behind the recording in the editor: nothing, a
// wallpaper, or the user's image, painted from the same renderer as the export, at
// the widget's size and pixel ratio.
//
// Renders run on a worker (the image file is never read on the GUI thread); until
// a new render is ready the view keeps showing its last image, stretched to the
// current size. Only the newest request's result is taken.
class DesktopBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit DesktopBackgroundView(QWidget *parent = nullptr);
    ~DesktopBackgroundView() override;

    model::BackgroundStyle style() const { return m_style; }
    void setStyle(model::BackgroundStyle style);
    std::optional<QUrl> customImageURL() const { return m_customImageURL; }
    void setCustomImageURL(const std::optional<QUrl> &url);
    bool showsGrain() const { return m_showsGrain; }
    void setShowsGrain(bool shows);
    // Keeps each finished render in a cache shared by every view that caches, by style,
    // image, grain, size and pixel ratio; a view that finds its picture there shows it
    // at once and renders nothing.
    void setCachesImages(bool caches) { m_cachesImages = caches; }

    // The image shown now (null while nothing is shown) and whether a newer one is
    // being rendered.
    QImage image() const { return m_image; }
    bool isRendering() const { return m_pending != 0; }

Q_SIGNALS:
    // A render finished and is on screen.
    void imageReady();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void requestRender();
    QString cacheKey(double width, double height, qreal ratio) const;

    model::BackgroundStyle m_style = model::BackgroundStyle::bone;
    std::optional<QUrl> m_customImageURL;
    bool m_showsGrain = true;
    bool m_cachesImages = false;
    QImage m_image;
    quint64 m_generation = 0;
    quint64 m_pending = 0; // generation being rendered, 0 when none
};

// The picker's tile of a style: the style's background without grain, or for
// "none" an empty tile with a dashed outline and a dashed-rectangle symbol, clipped
// to a rounded rectangle of `cornerRadius` (square at 0). Its renders are cached, so
// a tile made again shows at once.
class BackgroundThumbnail : public DesktopBackgroundView {
    Q_OBJECT
public:
    explicit BackgroundThumbnail(model::BackgroundStyle style, const std::optional<QUrl> &customImageURL = std::nullopt,
        QWidget *parent = nullptr, qreal cornerRadius = 0);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_cornerRadius = 0;
};

} // namespace ombrix::editor
