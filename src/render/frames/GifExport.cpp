/*
 * Makes a GIF by one of two routes: converting an already rendered video through the media layer,
 * or compositing a snapshot's frames straight into a GIF writer. In the second, a loop on the
 * calling thread turns each frame index into a timeline time, fetches the recording and overlay
 * pictures for it, draws them onto a shared canvas and hands that to the writer before the next
 * frame starts. Failures there end in one clean-up that removes the partial file.
 */
#include "render/frames/GifExport.h"

#include "media/GifConversion.h"
#include "media/GifWriter.h"
#include "media/MediaError.h"
#include "render/compose/ExportLayers.h"
#include "render/compose/FrameCompositor.h"
#include "render/ExportError.h"
#include "render/ExportTimeMap.h"
#include "render/frames/ClipFrameProvider.h"
#include "render/frames/OverlayFrameSources.h"
#include "render/SceneRenderSnapshot.h"

#include <QFile>

#include <chrono>
#include <optional>

namespace ombrix::render {

using exporting::ExportError;

void convertToGifInProcess(const GifConversion &conversion)
{
    exporting::throwIfCancelled(conversion.stop);
    try {
        media::convertVideoToGif(conversion.videoOnlyPath, conversion.gifPath, conversion.profile.fps,
            int(conversion.profile.size.width()), conversion.stop);
    } catch (const media::MediaError &error) {
        // Only the cancelled kind becomes an export error; the bare rethrow below keeps any other
        // media error's type and details.
        if (error.kind() == media::MediaError::Kind::Cancelled)
            throw ExportError(ExportError::Kind::cancelled);
        throw;
    }
}

void renderNativeGif(const GifRender &render)
{
    const SceneRenderSnapshot &snapshot = render.snapshot;
    // Done before the try block, so an older GIF is gone even if the time map throws, where the
    // clean-up below does not run.
    QFile::remove(render.gifPath);
    const int fps = media::gifFrameRate(render.profile.fps);
    const QSizeF even = exporting::ExportProfile::evenPixelSize(render.profile.size);
    const QSize size(int(even.width()), int(even.height()));
    const ExportTimeMap timeMap(snapshot);
    const int count = timeMap.frameCount(fps);

    std::optional<media::GifWriter> writer;
    // The writer is destroyed before its file is removed. After a failed setup the optional is
    // empty and the reset does nothing.
    const auto discard = [&] {
        writer.reset();
        QFile::remove(render.gifPath);
    };
    try {
        try {
            writer.emplace(media::GifWriter::Settings { render.gifPath, size, { fps, 1 }, 0 });
        } catch (const media::MediaError &) {
            throw ExportError(ExportError::Kind::writerSetup);
        }
        ClipFrameProvider::Options options;
        options.stop = render.stop;
        // The larger value is taken per dimension: a 480x270 GIF of a 1920x1080 video asks for
        // 1920x1080.
        const QSize decodeSize(std::max(size.width(), int(snapshot.videoSize.width())),
            std::max(size.height(), int(snapshot.videoSize.height())));
        ClipFrameProvider provider(snapshot, decodeSize, fps, 0, count, {}, options);
        const CompositorLayers layers = exportLayers(snapshot, size);
        const FrameCompositor compositor(snapshot, size, fps, 0, count, layers);
        std::optional<OverlayFrameSources> overlays;
        if (layers.overlays && !snapshot.videoOverlays.isEmpty()) {
            OverlayFrameSources::Options overlayOptions;
            overlayOptions.maxSize = size;
            overlayOptions.stop = render.stop;
            // The callback refers to the local time map, which outlives the overlay sources, and
            // yields the same times as the loop below.
            overlays.emplace(
                snapshot, size, fps, 0, count, [&](std::int64_t frame) { return timeMap.frameTime(frame, fps); },
                overlayOptions);
        }
        QImage canvas(size, QImage::Format_RGB32);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            exporting::throwIfCancelled(render.stop);
            const double t = timeMap.frameTime(i, fps);
            const DecodedFramePtr source = provider.frame(t);
            const OverlayFrames shown = overlays ? overlays->frames(i, t) : OverlayFrames();
            compositor.render(canvas, source.get(), t, &shown);
            writer->addFrame(canvas);
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (const auto report = frameProgressReport(i, fps, count, elapsed); report && render.progress)
                render.progress(report->message, report->fraction);
        }
        // Catches a stop that arrived during the last frame, after that frame's own check.
        exporting::throwIfCancelled(render.stop);
        try {
            writer->finish();
        } catch (const media::MediaError &) {
            throw ExportError(ExportError::Kind::writerSetup);
        }
    } catch (...) {
        discard();
        throw;
    }
}

} // namespace ombrix::render
