/*
 * Writes a GIF picture by picture: an image is scaled into a BGRA frame, made opaque, given a
 * palette by the filter graph, then encoded and muxed. The constructor opens the whole chain and
 * writes the header, so the settings are fixed from then on. Graph and encoder are drained after
 * each push, and packets go to the muxer as soon as they are ready. The caller must end with
 * finish(), which flushes both and completes the file; the destructor does not call it.
 */
#include "media/GifWriter.h"

#include "media/Encoder.h"
#include "media/FilterGraph.h"
#include "media/Libav_p.h"
#include "media/Muxer.h"
#include "media/Scaler.h"

namespace ombrix::media {

struct GifWriter::Private {
    Settings settings;
    std::unique_ptr<Encoder> encoder;
    std::unique_ptr<Muxer> muxer;
    std::unique_ptr<FilterGraph> graph;
    Scaler scaler;
    int stream = -1;
    int frames = 0;
    bool finished = false;

    void drainGraph()
    {
        Frame paletted;
        while (graph->pull(0, paletted)) {
            // The graph may answer in a time base other than the encoder's, so the time is
            // converted before sending.
            paletted.setPts(av_rescale_q(paletted.pts(), paletted.av()->time_base, av::toAv(encoder->timeBase())));
            encoder->send(paletted);
            drainEncoder();
        }
    }
    void drainEncoder()
    {
        Packet packet;
        while (encoder->receive(packet)) {
            // A packet without a length gets one tick, which is one frame in the time base
            // requested below: a tenth of a second at 10 frames per second.
            if (packet.duration() <= 0)
                packet.av()->duration = 1;
            muxer->write(packet, stream, encoder->timeBase());
        }
    }
};

GifWriter::GifWriter(Settings settings)
    : d(std::make_unique<Private>())
{
    // Checked before the encoder and muxer are made, so refused settings do not touch the path.
    if (settings.size.isEmpty() || !settings.frameRate.isValid())
        throw MediaError(MediaError::Kind::Other, QStringLiteral("GifWriter: invalid settings"));
    d->settings = settings;
    VideoEncoderSettings encoderSettings;
    encoderSettings.codec = VideoCodec::Gif;
    encoderSettings.size = settings.size;
    encoderSettings.frameRate = settings.frameRate;
    // The inverted rate is the length of one frame, 10/1 becoming 1/10, so a frame's number serves
    // as its timestamp.
    encoderSettings.timeBase = settings.frameRate.inverted();
    encoderSettings.globalHeader = false;
    d->encoder = Encoder::openVideo(QStringLiteral("gif"), encoderSettings);

    Muxer::Options muxOptions;
    muxOptions.format = ContainerFormat::Gif;
    muxOptions.gifLoop = settings.loop;
    d->muxer = std::make_unique<Muxer>(settings.path, muxOptions);
    // The header describes the streams, so the stream is added first, and the header is written
    // before a packet can arrive.
    d->stream = d->muxer->addStream(*d->encoder);
    d->muxer->writeHeader();

    FilterGraph::Input input;
    input.kind = MediaKind::Video;
    input.size = settings.size;
    input.pixelFormat = PixelFormat::Bgra;
    input.timeBase = settings.frameRate.inverted();
    FilterGraph::Output output;
    output.pixelFormat = PixelFormat::Pal8;
    // stats_mode=single and new=1 belong together: the first makes a palette for each frame, the
    // second makes paletteuse take up each new one. reserve_transparent=0 frees the entry
    // otherwise kept for transparency, which opaque frames do not need.
    d->graph = std::make_unique<FilterGraph>(
        QStringLiteral("[in]split[a][b];[a]palettegen=stats_mode=single:reserve_transparent=0[p];"
                       "[b][p]paletteuse=new=1:dither=bayer:bayer_scale=3[out]"),
        std::vector<FilterGraph::Input> { input }, std::vector<FilterGraph::Output> { output });
}

GifWriter::~GifWriter() = default;

void GifWriter::addFrame(const QImage &image)
{
    if (d->finished)
        throw MediaError(MediaError::Kind::Other, QStringLiteral("GifWriter: already finished"));
    QImage source = image;
    // These three formats are handed to the scaler as they are; others are converted first.
    // Premultiplied pixels made opaque below look as if drawn over black.
    if (source.format() != QImage::Format_ARGB32 && source.format() != QImage::Format_RGB32
        && source.format() != QImage::Format_ARGB32_Premultiplied)
        source = source.convertToFormat(QImage::Format_RGB32);
    Frame frame = Frame::video(d->settings.size, PixelFormat::Bgra);
    d->scaler.convert(source.constBits(), int(source.bytesPerLine()), source.size(), PixelFormat::Bgra, frame);
    // GIF has no partial transparency here: every pixel is drawn opaque.
    AVFrame *f = frame.av();
    for (int y = 0; y < f->height; ++y) {
        uint8_t *row = f->data[0] + y * f->linesize[0];
        for (int x = 0; x < f->width; ++x)
            row[x * 4 + 3] = 255;
    }
    frame.setPts(d->frames);
    frame.setTimeBase(d->settings.frameRate.inverted());
    d->graph->push(0, frame);
    // Counted after the push, so a frame whose push throws does not use up a number.
    ++d->frames;
    d->drainGraph();
}

int GifWriter::frameCount() const
{
    return d->frames;
}

void GifWriter::finish()
{
    if (d->finished)
        return;
    // Thrown before the writer is marked finished, so frames can still be added afterwards.
    if (d->frames == 0)
        throw MediaError(MediaError::Kind::Other, QStringLiteral("GifWriter: no frames"));
    // Set before flushing: if a step below throws, a second call returns at once and addFrame()
    // refuses more pictures.
    d->finished = true;
    // The graph is flushed before the encoder, because its last frames still have to be encoded.
    d->graph->pushEnd(0);
    d->drainGraph();
    d->encoder->sendEndOfStream();
    d->drainEncoder();
    d->muxer->finish();
}

} // namespace ombrix::media
