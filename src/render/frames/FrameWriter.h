#pragma once

#include "media/EncoderFactory.h"
#include "media/HardwareDecoding.h"
#include "render/compose/FrameCompositor.h"
#include "render/ExportPresets.h"
#include "render/ExportStages.h"
#include "render/frames/ClipFrameProvider.h"
#include "render/frames/OverlayFrameSources.h"
#include "render/frames/VideoSink.h"

#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace ombrix::render {

struct SceneRenderSnapshot;

// libx264's speed preset for exports.
inline constexpr char kExportX264Preset[] = "veryfast";

struct FrameWriterOptions {
    // Compositing workers; 0: exportCompositingWorkers() of the cores this process may
    // run on (its affinity).
    int workers = 0;
    // Encoder threads; 0: the encoder's choice from the cores.
    int encoderThreads = 0;
    // The recording decoder's threads; 0: exportDecodeThreads().
    int decoderThreads = 0;
    // A closed-group keyframe (IDR) at every frame whose index is a multiple of this,
    // so the file can be cut there by packet copy; 0: the encoder's own choice.
    int keyframeEvery = 0;
    // The encoders to try; unset: the machine's.
    std::optional<media::EncoderFactory> encoders;
    // Replaces the encoder and muxer (tests); gets the temporary path and the settings.
    std::function<std::unique_ptr<VideoSink>(const QString &, const media::VideoEncoderSettings &)> sink;
    CompositorLayers layers;
    // The timeline time of frame i; empty: the export's time map of the snapshot.
    ClipFrameProvider::FrameTime frameTime;
    std::optional<bool> unifiedLayerModel;
    media::HardwareDecoding hardwareDecoding;
    // The face detector of auto-framed overlays; empty: the cascade detector.
    OverlayFrameSources::FaceDetectorFactory faceDetector;
    // Where the encoder and the last decoded picture (which holds its decoder's
    // pictures) go once the file is written; null: freed before the call returns.
    BackgroundRelease *release = nullptr;
};

// One attempt at the frames lower ..< upper of a snapshot as a video-only MP4 at
// `outputPath`: H.264 High at the profile's average bit rate, keyframes at most 2 x
// fps apart, presentation times 0, 1/fps, ... whatever `lower` is.
//
// A pipeline with the output of a serial loop: a decode stage asks the clip frame
// provider in frame order; compositing workers composite several frames at once and
// convert each to the encoder's YUV; the encoder and muxer, on the calling thread,
// take them strictly in index order. What is in flight is bounded (a frame per
// worker and two more), so memory stays flat whatever the length.
//
// `progress(i)` is called on the calling thread for each frame as it is appended, in
// order. The file is written under a temporary name beside `outputPath` and renamed
// on success; a cancellation (through `stop`) or any failure removes it and leaves
// nothing at `outputPath`, every thread joined. Throws ExportError(emptyTimeline) for
// an empty range, ExportError(cancelled) when stopped, and the first failure of any
// stage otherwise (the encoder's or decoder's own error unchanged).
void renderVideoFramesAttempt(const SceneRenderSnapshot &snapshot, const exporting::ExportProfile &profile,
    const QString &outputPath, qint64 lower, qint64 upper, bool hardwareAccelerated,
    const std::function<void(qint64)> &progress, std::stop_token stop, const FrameWriterOptions &options = {});

// The pictures an export's encoder lets wait ahead of its lookahead thread: two, where
// libx264 would keep four (its B-frames and one). Each picture waiting there is 6 MB
// at 1080p; the frames in flight through the compositing workers already keep the
// encoder fed, but with one the frame loop's hand-over waits in step with the
// lookahead thread (a tenth slower on two cores); the bits do not change.
inline constexpr int kExportLookaheadBuffer = 2;
// The encoder settings of an export's frames: H.264 High at the profile's even size,
// rate and average bit rate, keyframes at most 2 x fps apart, time base 1/fps, and
// `kExportLookaheadBuffer` pictures waiting for the lookahead.
media::VideoEncoderSettings exportEncoderSettings(const exporting::ExportProfile &profile);

// Where an export's frames wait between their conversion and the encoder's frame
// threads, for pictures of `size` and `workers` compositing workers.
struct ExportHandOver {
    // Pictures the encoder lets wait ahead of its lookahead thread.
    int lookaheadBuffer = kExportLookaheadBuffer;
    // Converted pictures, shared out among the workers; 0: one per frame in flight.
    int convertedPictures = 0;
};
// With one worker (two cores or fewer) and pictures up to 1080p, libx264's own four
// pictures wait for the lookahead and the worker converts into one picture of its own.
// There the lookahead thread takes about a third of the encoder's processor time, and
// the frame threads and the frame loop stand idle whenever it has fallen behind: with
// four pictures it runs further ahead, while a converted picture more than one only
// let the worker run ahead of an encoder that was waiting anyway (the two-core export's
// wall some 5 % lower, run beside the earlier build on another pair, for some 8 MB more
// at its peak: two 6 MB pictures in the encoder for two 3 MB ones fewer in flight).
// Otherwise `kExportLookaheadBuffer` and one converted picture per frame in flight. The
// bits are the same either way.
inline constexpr int kExportLoneWorkerLookaheadBuffer = 4;
ExportHandOver exportHandOver(QSize size, int workers);

// The encoder threads an export asks for when its options leave them open, for
// pictures of `size` on `cores` cores: libx264 keeps a few pictures per frame thread
// (about 15 MB at 1080p), so the threads together get at most
// `kExportEncoderThreadPictures` 1080p pictures' worth of pixels, at least two
// threads, never more than libx264's own choice (1.5 per core). 0 (the encoder's own
// choice) where that budget does not bind.
inline constexpr int kExportEncoderThreadPictures = 6;
int exportEncoderThreads(QSize size, int cores);
// The encoder threads of a range rendered on `cores` cores (a segmented render's run
// on its share of the cores): one per core, and three on two. On two cores a third
// frame thread keeps both cores busy while the others wait on each other's rows (the
// export's wall some 8 % lower, run beside the two-thread build on another pair) for
// one picture more in the encoder (some 20 MB at 1080p). The encoded bits follow the
// count, so it depends on nothing but the cores.
int exportRangeEncoderThreads(int cores);
// The threads of the recording's decoder, and of its pictures' conversion to RGB, an
// export asks for on `cores` cores: one each on any number of cores, the decode
// stage's own thread. A 1080p picture takes about a tenth of a frame's processor time
// to decode and bring up to date there (converting only where it changed), so that
// thread keeps ahead of the compositing workers and the encoder; a decoder's frame
// threads and the conversion's slice threads would only add hand-offs, pictures in
// flight and processor time (a third more for the decoding on many cores) on cores the
// other stages need.
int exportDecodeThreads(int cores);
// The compositing workers an export runs when its options leave them open: one per
// core up to `kExportCompositingWorkers`, and one on two cores. Each worker's canvas
// redraws what changed since its own last frame, so more workers redraw more of each
// frame (the changes of as many frames as there are workers) and hold a canvas and
// pictures each, while four already composite a zooming 1080p frame faster than the
// encoder takes it. On two cores a second worker only shared the cores the decode
// stage and the encoder keep busy, and held a 1080p canvas, a frame in flight and its
// pictures more (some 18 MB of a two-core 1080p export's peak, 27 MB at 60 fps).
inline constexpr int kExportCompositingWorkers = 4;
int exportCompositingWorkers(int cores);
// The coding that encoder has once opened through `encoders` (nothing is encoded).
media::VideoCoding exportEncoderCoding(const exporting::ExportProfile &profile, const media::EncoderFactory &encoders);

// The writer as the export job's frames stage: the attempt's encoders as given (the
// job has already chosen hardware or software candidates).
void renderFramesAttempt(const FramesAttempt &attempt);

} // namespace ombrix::render
