/*
 * Encodes a run of pictures into an H.264 stream, muxes it into a file, and draws the text that
 * such pictures may carry. The frame count, the even size and the encoder settings are worked out
 * first. The frame loop then takes one picture per tick, converts it into a single reused YUV
 * frame, sends that to the encoder and moves the finished packets to the muxer. Each stage turns
 * media failures into an error kind of its own, and an outer handler releases everything and
 * deletes the partial file. The text helpers share no state with the writer.
 */
#include "agent/StillFrameVideoWriter.h"

#include "media/MediaError.h"
#include "media/Muxer.h"
#include "media/Yuv420Conversion.h"

#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>
#include <optional>

namespace ombrix::agent {

namespace {

QString writerMessage(StillFrameVideoWriterErrorKind kind)
{
    switch (kind) {
    case StillFrameVideoWriterErrorKind::cancelled:
        return QStringLiteral("Writing the virtual video was cancelled.");
    case StillFrameVideoWriterErrorKind::cannotAddInput:
        return QStringLiteral("Could not prepare the virtual video writer.");
    case StillFrameVideoWriterErrorKind::cannotMakeFrame:
        return QStringLiteral("Could not prepare the virtual video frame.");
    case StillFrameVideoWriterErrorKind::cannotStart:
        return QStringLiteral("Could not start the virtual video.");
    case StillFrameVideoWriterErrorKind::cannotAppend:
        return QStringLiteral("Could not write a frame of the virtual video.");
    case StillFrameVideoWriterErrorKind::cannotFinish:
        return QStringLiteral("Could not finish the virtual video.");
    }
    return {};
}

// The message of the media error under way, for the kinds that carry it.
[[noreturn]] void rethrowAs(StillFrameVideoWriterErrorKind kind)
{
    // Rethrows the exception being handled in order to sort it by type, so this may be called only
    // from inside a catch block; with no exception under way, a bare throw ends the program.
    try {
        throw;
    } catch (const StillFrameVideoWriterError &) {
        // An error that already has a writer kind keeps it, whatever kind the caller asked for.
        throw;
    } catch (const Error &failure) {
        const QString message = failure.userMessage();
        throw StillFrameVideoWriterError(kind, message.isEmpty() ? writerMessage(kind) : message);
    } catch (const std::bad_alloc &) {
        // Running out of memory is reported as a frame that could not be made, at whichever stage
        // it happened.
        throw StillFrameVideoWriterError::of(StillFrameVideoWriterErrorKind::cannotMakeFrame);
    }
}

bool convertsAsItIs(const QImage &image, QSize size)
{
    // Opaque or premultiplied B, G, R, A bytes: the alpha byte is ignored, which for a
    // premultiplied picture is the same as drawing it over black.
    return image.size() == size
        && (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied);
}

} // namespace

StillFrameVideoWriterError::StillFrameVideoWriterError(Kind kind, QString message)
    : KindedError(kind, std::move(message))
{
}

StillFrameVideoWriterError StillFrameVideoWriterError::of(Kind kind)
{
    return StillFrameVideoWriterError(kind, writerMessage(kind));
}

namespace StillFrameVideoWriter {

qint64 frameCount(double duration, int fps)
{
    const double seconds = std::isfinite(duration) ? duration : 0.0;
    const double frames = std::ceil(seconds * double(std::max(fps, 1)));
    // The extra frame puts the last pts on the end of the duration: 1.5 s at 30 fps gives 45 + 1 =
    // 46 frames, with pts 0 to 45. A duration of zero or less gives 1, which is raised to 2.
    return std::max<qint64>(2, frames > 0 ? qint64(frames) + 1 : 1);
}

QSize outputSize(QSize firstFrame)
{
    // 4:2:0 video stores one chroma sample per 2 × 2 pixels, so both sides must be even: 1281
    // becomes 1280, and a side of 1 becomes 0 and is then raised to 2.
    const int width = std::max(2, firstFrame.width() - firstFrame.width() % 2);
    const int height = std::max(2, firstFrame.height() - firstFrame.height() % 2);
    return { width, height };
}

media::VideoEncoderSettings encoderSettings(QSize size, int fps)
{
    media::VideoEncoderSettings settings;
    settings.codec = media::VideoCodec::H264;
    settings.size = size;
    // Frame rate and time base are reciprocals, so a frame's index serves directly as its pts.
    // Both need a positive fps, which writeFrames checks before it calls this.
    settings.frameRate = { fps, 1 };
    settings.timeBase = { 1, fps };
    settings.bitRate = kBitRate;
    settings.profile = QStringLiteral("high");
    // Drawn screens change little from frame to frame: the faster search keeps the High
    // profile's tools and writes a still take about a third faster.
    settings.preset = QStringLiteral("superfast");
    return settings;
}

void writeFrames(const QImage &firstFrame, double duration, int fps, const QString &outputPath,
    const FrameProvider &frameProvider, const StillFrameWriteOptions &options)
{
    using Kind = StillFrameVideoWriterErrorKind;
    // Checked before the removals below, so a call refused here leaves an existing output file as
    // it was.
    if (firstFrame.isNull() || fps <= 0)
        throw StillFrameVideoWriterError::of(Kind::cannotMakeFrame);
    const QString partial = outputPath + QStringLiteral(".partial");
    QFile::remove(outputPath);
    QFile::remove(partial);
    const QSize size = outputSize(firstFrame.size());
    const qint64 count = frameCount(duration, fps);
    const media::VideoEncoderSettings settings = encoderSettings(size, fps);

    std::unique_ptr<media::Encoder> encoder;
    std::optional<media::Muxer> muxer;
    const auto abandon = [&] {
        // The muxer is released before the file is removed, because some platforms refuse to
        // delete a file that is still open.
        muxer.reset();
        encoder.reset();
        QFile::remove(partial);
    };
    try {
        try {
            encoder = options.openEncoder ? options.openEncoder(settings)
                                          : media::Encoder::openVideo(QStringLiteral("libx264"), settings);
        } catch (const media::MediaError &) {
            throw StillFrameVideoWriterError::of(Kind::cannotAddInput);
        }
        // The conversion in the loop produces only Yuv420p, so an injected encoder that is null or
        // expects another layout is turned down before the file is opened.
        if (!encoder || encoder->inputPixelFormat() != media::PixelFormat::Yuv420p)
            throw StillFrameVideoWriterError::of(Kind::cannotAddInput);

        int stream = 0;
        try {
            muxer.emplace(partial, media::Muxer::Options {});
            stream = muxer->addStream(*encoder);
            muxer->writeHeader();
        } catch (...) {
            rethrowAs(Kind::cannotStart);
        }

        media::Frame yuv;
        QImage canvas;
        try {
            yuv = media::Frame::video(size, media::PixelFormat::Yuv420p);
        } catch (...) {
            rethrowAs(Kind::cannotMakeFrame);
        }
        if (yuv.isEmpty())
            throw StillFrameVideoWriterError::of(Kind::cannotMakeFrame);
        yuv.setTimeBase(settings.timeBase);

        media::Packet packet;
        const auto drain = [&] {
            // An encoder may hold frames back and then give several packets at once, so one sent
            // frame can yield none or many; all that are ready are taken.
            while (encoder->receive(packet))
                muxer->write(packet, stream, encoder->timeBase());
        };
        // The picture last converted: a provider that gives the same picture again (a
        // still take) is not converted again.
        qint64 convertedKey = 0;
        for (qint64 i = 0; i < count; ++i) {
            if (options.stop.stop_requested())
                throw StillFrameVideoWriterError::of(Kind::cancelled);
            QImage picture = frameProvider ? frameProvider(double(i) / double(fps)) : QImage();
            if (picture.isNull())
                picture = firstFrame;
            // Copies of a QImage share its cache key and changed pixels get a new one. With a
            // provider that returns nothing, firstFrame is converted at frame 0 and the same YUV
            // data is sent again for the rest. An equal picture built anew has a new key and is
            // converted again.
            if (convertedKey == 0 || picture.cacheKey() != convertedKey) {
                const QImage *source = &picture;
                if (!convertsAsItIs(picture, size)) {
                    if (canvas.isNull()) {
                        canvas = QImage(size, QImage::Format_RGB32);
                        if (canvas.isNull())
                            throw StillFrameVideoWriterError::of(Kind::cannotMakeFrame);
                    }
                    // The canvas is reused between pictures, so without this fill the transparent
                    // parts of one would show the picture before it.
                    canvas.fill(Qt::black);
                    QPainter painter(&canvas);
                    painter.setRenderHint(QPainter::SmoothPixmapTransform);
                    painter.drawImage(QRectF(0, 0, size.width(), size.height()), picture);
                    painter.end();
                    source = &canvas;
                }
                try {
                    // The encoder may still refer to the buffers of frames sent earlier, so the
                    // frame needs buffers of its own before its pixels are overwritten.
                    yuv.makeWritable();
                } catch (...) {
                    rethrowAs(Kind::cannotMakeFrame);
                }
                media::convertBgraToYuv420p(source->constBits(), int(source->bytesPerLine()), size, yuv);
                // The key kept is the provider's picture's, not the canvas's, since that is what
                // the next pass compares.
                convertedKey = picture.cacheKey();
            }
            // Set on every pass, also when the pixels are reused, because the encoder needs a
            // growing pts.
            yuv.setPts(i);
            try {
                encoder->send(yuv);
                drain();
            } catch (...) {
                rethrowAs(Kind::cannotAppend);
            }
        }
        // Catches a stop that arrived during the last frame. From here on the token is not looked
        // at again.
        if (options.stop.stop_requested())
            throw StillFrameVideoWriterError::of(Kind::cancelled);
        try {
            // End of stream makes the encoder give up the frames it held back. They have to be
            // drained before the muxer finishes the file, or the end of the video would be
            // missing.
            encoder->sendEndOfStream();
            drain();
            muxer->finish();
        } catch (...) {
            rethrowAs(Kind::cannotFinish);
        }
        muxer.reset();
        encoder.reset();
        // QFile::rename does not overwrite, so if something has appeared at the output path since
        // the start, it is removed and the rename is tried once more.
        if (!QFile::rename(partial, outputPath)) {
            QFile::remove(outputPath);
            if (!QFile::rename(partial, outputPath))
                throw StillFrameVideoWriterError(
                    Kind::cannotFinish, QStringLiteral("The virtual video could not be moved into place."));
        }
    } catch (...) {
        abandon();
        throw;
    }
}

QFont textFont(qreal size, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    // Qt wants a whole pixel size above zero: 12.5 rounds to 13, and 0.3 rounds to 0 and is raised
    // to 1.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    return font;
}

void drawText(QPainter &painter, const QString &text, const QRectF &rect, qreal size, QFont::Weight weight,
    const QColor &colour, Qt::Alignment alignment)
{
    const QFont font = textFont(size, weight);
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    // Only the horizontal part of the alignment is used; text is placed at the top whatever
    // vertical flag is passed.
    const Qt::Alignment horizontal = alignment & Qt::AlignHorizontal_Mask;
    if (rect.height() >= 2 * metrics.height()) {
        painter.setClipRect(rect, Qt::IntersectClip);
        painter.drawText(rect, int(horizontal | Qt::AlignTop | Qt::TextWordWrap), text);
    } else {
        const QString line = metrics.elidedText(text, Qt::ElideRight, rect.width());
        // The height grows to at least one line, because drawText clips to its rectangle: a 10
        // pixel high box with a 17 pixel line is drawn as 17.
        painter.drawText(QRectF(rect.x(), rect.y(), rect.width(), std::max(rect.height(), metrics.height())),
            int(horizontal | Qt::AlignTop | Qt::TextSingleLine), line);
    }
    painter.restore();
}

} // namespace StillFrameVideoWriter

} // namespace ombrix::agent
