#pragma once

#include "capture/RecordingSource.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace ombrix::app {
class BusySpinner;
}

namespace ombrix::capture {

class SourceThumbnailLoader;

// A small still picture of a capture source: the stored picture at once (replaced by
// the new one the loader takes), else a spinner while the loader takes one, else the
// kind's placeholder symbol. Asks the loader when it is first shown, so only cards in
// view take pictures.
class SourceThumbnailView : public QWidget {
    Q_OBJECT
public:
    SourceThumbnailView(
        recording::RecordingSource source, qreal maxWidth, SourceThumbnailLoader &loader, QWidget *parent = nullptr);

    const recording::RecordingSource &source() const { return m_source; }
    bool hasImage() const { return !m_image.isNull(); }
    const QImage &image() const { return m_image; }
    bool isLoading() const { return m_loading; }
    // "display", "macwindow" or "app.dashed".
    static QString placeholderSymbol(const recording::RecordingSource &source);
    // Takes a new picture when this view has asked for one before (the sheet's refresh).
    void reload();

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void load();
    void setLoading(bool loading);

    recording::RecordingSource m_source;
    qreal m_maxWidth;
    SourceThumbnailLoader &m_loader;
    QImage m_image;
    bool m_loading = false;
    bool m_asked = false;
    app::BusySpinner *m_spinner = nullptr;
};

} // namespace ombrix::capture
