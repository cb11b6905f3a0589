#pragma once

#include "editor/preview/OverlayOverride.h"
#include "editor/preview/OverlaySync.h"
#include "editor/preview/OverlayVideoDecoder.h"
#include "editor/preview/PreviewFaceFraming.h"
#include "model/VideoOverlayClip.h"
#include "render/OverlayFrame.h"

#include <QObject>
#include <QSize>
#include <QUuid>

#include <map>
#include <memory>
#include <vector>

namespace ombrix::editor {

// The overlay pictures the preview canvas composes at a time, in the export's lane
// order, for the export's compositor to draw.
// - A muted decoder per overlay video that is visible or starts within a second,
//   its pictures fitted to the size it is drawn at; closed once the overlay leaves.
//   OverlaySync keeps it in step with the playhead. When the overlay or the canvas
//   is resized by more than a quarter either way, a decoder at the new size takes
//   over, the old one's picture shown until the new one has its first.
// - Stills are decoded once, animated images once, on a worker; an animated image
//   shows the frame at the overlay's local time, playing or paused.
// - A face-framed camera is drawn with the crop the export eases over the faces it
//   finds (PreviewFaceFraming, over the export's timeline); until a frame's crop is
//   worked out, the one shown last stays (the stored crop at first).
// - Media that cannot be read is not drawn, as in exports; nor is media whose first
//   picture is not ready yet. picturesChanged() tells when one is.
// GUI thread only; frames() never waits for a picture.
class PreviewOverlayPictures : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Empty: the FFmpeg decoder.
        OverlayDecoderFactory decoders;
        // Seconds before an overlay's start at which its decoder opens.
        double lookAhead = 1.0;
        // Pictures are never decoded larger than this.
        QSize limit { 1920, 1080 };
        // Empty: the export's own face detector.
        PreviewFaceFraming::FaceDetectorFactory faceDetector;
    };

    explicit PreviewOverlayPictures(QObject *parent = nullptr);
    explicit PreviewOverlayPictures(Options options, QObject *parent = nullptr);
    ~PreviewOverlayPictures() override;

    // The take's overlays in lane order (the render snapshot's), as stored.
    void setOverlays(std::vector<model::VideoOverlayClip> overlays);
    // The canvas's size in pixels as composed (on-screen size times the pixel ratio).
    void setCanvasSize(QSize pixels);
    // The export's trim, speed ramps and frame rate, which decide a face-framed
    // camera's crops. Until set: no trim, no ramps, 30 fps.
    void setExportTimeline(PreviewExportTimeline timeline);

    // The pictures of the overlays visible at timeline time `t`, with the canvas's
    // overrides applied (a live frame, full size).
    render::OverlayFrames frames(double t, bool isPlaying, const OverlayOverrides &overrides = {});

    // Decoders and image loads open now (tests).
    int openSources() const { return int(m_sources.size()); }

Q_SIGNALS:
    void picturesChanged();

private:
    struct Still;
    struct Relay;
    struct VideoFit;
    struct Source {
        model::VideoOverlayClip clip; // as last opened
        OverlaySync sync;
        std::unique_ptr<OverlayVideoDecoder> decoder;
        std::shared_ptr<VideoFit> videoFit; // the decoder's natural size and fit, once open
        std::unique_ptr<OverlayVideoDecoder> previousDecoder; // shown while a refitted one starts
        std::shared_ptr<Still> still;
        std::shared_ptr<Still> previousStill; // shown while a resized one loads
        QSize fit;
        std::unique_ptr<PreviewFaceFraming> framing;
        std::optional<std::optional<QRectF>> shownCrop; // the face-framed crop shown last
    };
    std::optional<QRectF> cropFor(Source &source, const model::VideoOverlayClip &clip, double t);
    void open(Source &source, const model::VideoOverlayClip &clip);
    void loadStill(Source &source);
    bool videoNeedsRefit(const Source &source, const model::VideoOverlayClip &clip) const;
    QSize imageFit(const model::VideoOverlayClip &clip) const;
    render::DecodedFramePtr stillPicture(const std::shared_ptr<Still> &still, double local);

    Options m_options;
    std::shared_ptr<Relay> m_relay;
    std::vector<model::VideoOverlayClip> m_overlays;
    QSize m_canvas { 1920, 1080 };
    PreviewExportTimeline m_timeline { render::ExportTimeMap(0, 1e7, {}), 30 };
    std::map<QUuid, Source> m_sources;
};

} // namespace ombrix::editor
