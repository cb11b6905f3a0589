#pragma once

#include "editor/preview/PreviewCoordinator.h"
#include "editor/screen/CanvasGeometry.h"
#include "editor/screen/PreviewComposer.h"
#include "editor/state/EditorSnapshot.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace ombrix::app {
class ManualFocusPicker;
}
namespace ombrix::capture {
class WebcamLivePreview;
}
namespace ombrix::exporting {
struct SnapshotInputs;
}

namespace ombrix::editor {

class EditorScreenState;
class EditorState;
class DraggablePIP;
class PreviewFaceTakeFrame;
class PreviewOverlayPictures;

// The preview canvas: the take at the canvas time drawn by the export's compositor
// (wallpaper, shadow, pane, chrome, crop, zoom camera, pointer, clicks, overlay
// pictures, caption), composed on a worker at the size shown, with the editing layers
// over it: the canvas click that selects the recording frame, its selection border,
// the manual focus picker of a fixed-focus zoom, one overlay view per visible overlay,
// the load-error card and the live face camera while a face take records. Its own
// coordinates are reference units times scale(); every hit is mapped back through it.
//
// It owns the preview's player and coordinator and reports the coordinator to the
// screen state (the scrub bridge and the player time read it).
class PreviewCanvas final : public QWidget {
    Q_OBJECT
public:
    using PlayerFactory = std::function<std::unique_ptr<PreviewPlayer>()>;
    // Makes the content of the layout popover.
    using PanelFactory = std::function<QWidget *(EditorScreenState &screen, QWidget *parent)>;

    // Empty factory: the FFmpeg player with the system's sound output.
    PreviewCanvas(EditorScreenState &screen, PlayerFactory players = {}, PreviewCoordinator::Options options = {},
        QWidget *parent = nullptr);
    ~PreviewCanvas() override;

    EditorScreenState &screen() const { return m_screen; }
    PreviewPlayer &player() const { return *m_player; }
    PreviewCoordinator &coordinator() const { return *m_coordinator; }

    // Reference units to the widget's pixels (the column's fit times the preview zoom).
    double scale() const { return m_scale; }
    void setScale(double scale);
    QSizeF referenceSize() const;
    bool isNone() const;
    QRectF recordingRect() const;
    QPointF toReference(const QPointF &widgetPoint) const { return widgetPoint / m_scale; }
    // The time the canvas draws now.
    double currentCanvasTime() const;

    // The picture on show (device pixels) and whether a newer one is being composed.
    const QImage &picture() const { return m_picture; }
    bool isComposing() const { return m_shown < m_requested; }
    // Asks for a new picture at the canvas time. While the take plays, pictures keep the
    // recording's pace: one for each new picture of the player, and for any other
    // change only when none was asked for within a frame's time; one at a time, the
    // newest change waiting while one composes.
    void requestFrame();
    // The picture composed on the calling thread (tests, screenshots).
    QImage composeNow();

    // The view of each visible overlay, in drawing order.
    QList<DraggablePIP *> overlayViews() const;
    void setLayoutPanelFactory(PanelFactory factory);

    // The layout context menu's five items, on `parent`.
    QMenu *makeLayoutMenu(QWidget *parent);
    // The popover of the layout adjuster while it shows.
    QWidget *layoutPopover() const { return m_layoutPopover; }
    app::ManualFocusPicker *focusPicker() const { return m_focusPicker; }
    capture::WebcamLivePreview *faceCamera() const { return m_faceCamera; }
    // The red outline and "REC" badge over the face camera.
    PreviewFaceTakeFrame *faceTakeFrame() const { return m_faceTakeFrame; }
    // The fixed-focus zoom whose picker shows, if any.
    std::optional<QUuid> focusPickerZoom() const;

Q_SIGNALS:
    // A new picture is on show.
    void pictureShown();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct FrameInputs;
    std::shared_ptr<const exporting::SnapshotInputs> snapshotInputs();
    PreviewFrameRequest frameRequest();
    void inputsChanged();
    void updateLayers();
    void updateOverlayViews();
    void updateLayoutPopover();
    void requestFrameFor(bool newPicture);
    void sendFrameRequest();
    void showComposed(std::uint64_t number, const QImage &picture);
    void paintLoadErrorCard(QPainter &painter, const QString &message) const;

    EditorScreenState &m_screen;
    EditorState &m_state;
    std::unique_ptr<PreviewPlayer> m_player;
    std::unique_ptr<PreviewCoordinator> m_coordinator;
    std::unique_ptr<PreviewComposer> m_composer;
    std::shared_ptr<const exporting::SnapshotInputs> m_inputs;
    double m_scale = 0.5;
    QImage m_picture;
    std::uint64_t m_requested = 0;
    std::uint64_t m_shown = 0;
    QElapsedTimer m_lastFrameRequest;
    bool m_frameWaiting = false;

    app::ManualFocusPicker *m_focusPicker = nullptr;
    std::optional<QUuid> m_pickerZoom;
    std::optional<EditorSnapshot> m_focusDragBefore;
    capture::WebcamLivePreview *m_faceCamera = nullptr;
    PreviewFaceTakeFrame *m_faceTakeFrame = nullptr;
    // The face camera's box in reference units while it shows.
    std::optional<QRectF> m_faceCameraBox;
    std::unique_ptr<PreviewOverlayPictures> m_overlayPictures;
    QList<QPair<QUuid, QPointer<DraggablePIP>>> m_overlayViews;
    PanelFactory m_layoutPanelFactory;
    QPointer<QWidget> m_layoutPopover;
};

// The preview column: the canvas scaled to fit (times the preview zoom) and centred,
// cut at the column's edges, with the preview-zoom menu in the top-trailing corner and
// the floating action bar (the voice polish chip) in the top-leading corner.
class PreviewColumn final : public QWidget {
    Q_OBJECT
public:
    using PanelFactory = PreviewCanvas::PanelFactory;

    PreviewColumn(EditorScreenState &screen, PreviewCanvas::PlayerFactory players = {},
        PreviewCoordinator::Options options = {}, QWidget *parent = nullptr);

    PreviewCanvas &canvas() const { return *m_canvas; }
    QWidget *zoomMenuButton() const { return m_zoomButton; }
    QWidget *polishChip() const { return m_chip; }
    QMenu *zoomMenu() const { return m_zoomMenu; }
    // The content of the polish popover (the enhance-audio panel).
    void setPolishPanelFactory(PanelFactory factory);
    QWidget *polishPopover() const { return m_polishPopover; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutCanvas();
    void updateChip();
    void updatePolishPopover();

    EditorScreenState &m_screen;
    PreviewCanvas *m_canvas = nullptr;
    QWidget *m_zoomButton = nullptr;
    QMenu *m_zoomMenu = nullptr;
    QWidget *m_actionBar = nullptr;
    QWidget *m_chip = nullptr;
    PanelFactory m_polishPanelFactory;
    QPointer<QWidget> m_polishPopover;
};

} // namespace ombrix::editor
