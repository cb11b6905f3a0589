/*
 * Supplies simple versions of the export stages that draw a numbered counter picture for each
 * frame instead of the real scene. Frames still pass through the real encoder, recording writer
 * and GIF writer, so the files have the proper size, rate and timing. The encoder settings come
 * from one helper, used both for rendering and for reporting the coding. The soundtrack stage adds
 * no sound and hands on the video-only file with its companion.
 */
#include "media/Encoder.h"
#include "media/EncoderFactory.h"
#include "media/GifConversion.h"
#include "media/GifWriter.h"
#include "media/RecordingWriter.h"
#include "render/ExportError.h"
#include "render/ExportSidecarWriter.h"
#include "render/ExportStages.h"
#include "render/ExportTimeMap.h"
#include "render/frames/GifExport.h"

#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>

namespace ombrix::render {

namespace {

// The box moves 7 pixels per frame and wraps at `travel`. At 640x360 the side is 60 and the travel
// 580, so frame 100 puts it at x = 700 % 580 = 120. The lower bound of 1 keeps the remainder from
// dividing by zero when the picture is no wider than the box.
QImage counterPicture(QSize size, int index, double timelineTime)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(58, 62, 70));
    QPainter painter(&image);
    const int side = std::max(8, size.height() / 6);
    const int travel = std::max(1, size.width() - side);
    painter.fillRect(QRect((index * 7) % travel, size.height() - side - 4, side, side), QColor(240, 140, 40));
    QFont font = painter.font();
    font.setPixelSize(std::max(8, size.height() / 8));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(
        QRect(QPoint(0, 0), size), Qt::AlignCenter, QStringLiteral("%1\n%2 s").arg(index).arg(timelineTime, 0, 'f', 3));
    return image;
}

media::VideoEncoderSettings encoderSettings(const exporting::ExportProfile &profile)
{
    media::VideoEncoderSettings settings;
    settings.codec = media::VideoCodec::H264;
    settings.size = QSize(int(profile.size.width()), int(profile.size.height()));
    settings.frameRate = media::Rational { std::max(profile.fps, 1), 1 };
    settings.bitRate = profile.bitrate;
    settings.profile = QStringLiteral("high");
    return settings;
}

// Kept apart from encoderSettings so that the coding query uses the same settings without a thread
// count. A negative count becomes 0.
media::VideoEncoderSettings threaded(media::VideoEncoderSettings settings, int threads)
{
    settings.threads = std::max(threads, 0);
    return settings;
}

} // namespace

void renderCounterFrames(const FramesAttempt &attempt)
{
    exporting::throwIfCancelled(attempt.stop);
    const ExportTimeMap map(attempt.snapshot);
    // The same lower bound as in encoderSettings, so the time map and the encoder work at one
    // rate.
    const int fps = std::max(attempt.profile.fps, 1);
    QFile::remove(attempt.outputPath);

    media::RecordingWriterSettings settings;
    settings.path = attempt.outputPath;
    settings.fragmented = false;
    settings.faststart = true;
    settings.video
        = media::RecordingWriterSettings::Video { threaded(encoderSettings(attempt.profile), attempt.threads), {} };
    settings.encoderFactory = std::make_shared<const media::EncoderFactory>(attempt.encoders);
    settings.sessionStart = media::MediaTime::fromMicroseconds(0);
    media::RecordingWriter writer(settings);
    const QSize size = settings.video->encoder.size;
    // The range is half open, and `i` counts frames of the whole export.
    for (int i = attempt.frames.start; i < attempt.frames.end; ++i) {
        exporting::throwIfCancelled(attempt.stop);
        const QImage picture = counterPicture(size, i, map.frameTime(i, fps));
        // Timestamps start at zero in each file while the picture shows the timeline's time: in a
        // range starting at 120 at 60 fps, frame 150 is stamped 30/60 = 0.5 s.
        const auto pts = media::MediaTime::ofFrame(i - attempt.frames.start, settings.video->encoder.frameRate);
        if (writer.pushVideo(picture, pts) != media::RecordingWriter::PushResult::Accepted)
            throw exporting::ExportError(exporting::ExportError::Kind::pixelBuffer);
        if (attempt.frameWritten)
            attempt.frameWritten(i);
    }
    // A stop that came during the last frame is noticed before finish() completes the file.
    exporting::throwIfCancelled(attempt.stop);
    writer.finish();
}

media::VideoCoding counterFramesCoding(const exporting::ExportProfile &profile, const media::EncoderFactory &encoders)
{
    // Opens an encoder just to read its coding; no frame is encoded.
    return media::videoCoding(*encoders.openVideo(encoderSettings(profile)));
}

ExportStages ExportStages::standIns()
{
    ExportStages stages;
    stages.framesAttempt = renderCounterFrames;
    stages.encoderCoding = counterFramesCoding;
    // Renders all frames as one range straight into the output, with no segments, cache or
    // joining.
    stages.segmentedRender = [](const SegmentedRender &render) {
        render.renderRange(render.outputPath, FrameRange { 0, render.frameCount }, {}, RangeOptions { render.stop });
    };
    stages.soundtrack = [](const SoundtrackRequest &request) {
        // Stands outside the try block, so the handler below cannot swallow this cancellation.
        exporting::throwIfCancelled(request.stop);
        try {
            writeSidecarBesideExport(request.snapshot, request.videoOnlyPath, request.kind);
        } catch (const std::exception &) {
            // The export goes on without a companion.
        }
        return request.storeFinished(request.videoOnlyPath);
    };
    stages.renderGif = [](const GifRender &render) {
        const ExportTimeMap map(render.snapshot);
        const int fps = std::max(render.profile.fps, 1);
        const int frames = map.frameCount(fps);
        const QSize size(int(render.profile.size.width()), int(render.profile.size.height()));
        media::GifWriter writer(media::GifWriter::Settings { render.gifPath, size, { fps, 1 }, 0 });
        for (int i = 0; i < frames; ++i) {
            exporting::throwIfCancelled(render.stop);
            writer.addFrame(counterPicture(size, i, map.frameTime(i, fps)));
        }
        writer.finish();
    };
    stages.convertToGif = convertToGifInProcess;
    stages.gifFiltersAvailable = media::gifConversionFiltersAvailable;
    // Finds no program whatever the name, so nothing depends on what is installed.
    stages.locateTool = [](const QString &) -> std::optional<QString> { return std::nullopt; };
    return stages;
}

} // namespace ombrix::render
