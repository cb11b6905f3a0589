/*
 * Turns a video file into an animated GIF by decoding it twice: the first pass runs the frames
 * into palettegen for one palette, the second draws the same scaled frames with it and sends them
 * to the encoder and muxer. Both passes share one decode loop, which hands its frames to a
 * callback and returns the time the stream ends, used to close the graph's input. Graphs, encoder
 * and muxer are made when the first frame reaches them, because their settings come from that
 * frame. Errors and stop requests travel as MediaError, and the output is removed before they are
 * passed on.
 */
#include "media/GifConversion.h"

#include "media/Decoder.h"
#include "media/Demuxer.h"
#include "media/Encoder.h"
#include "media/FilterGraph.h"
#include "media/Libav_p.h"
#include "media/MediaError.h"
#include "media/Muxer.h"

#include <QFile>

extern "C" {
#include <libavfilter/avfilter.h>
}

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace ombrix::media {

namespace {

// Shared by both passes and by the program's filter text, so they pick the same frames at the same
// size. A rate of 60 with a width of 0 gives "fps=50,scale=1:-1:flags=lanczos".
QString scaleChain(int fps, int width)
{
    return QStringLiteral("fps=%1,scale=%2:-1:flags=lanczos").arg(gifFrameRate(fps)).arg(std::max(width, 1));
}

void throwIfStopped(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("GIF conversion cancelled"));
}

// Decodes the main video stream of `path` from the start and hands every frame to
// `use`. Returns where the stream ends (its time base): the last frame's time plus
// its duration.
qint64 decodeAll(const QString &path, const std::stop_token &stop, const std::function<void(const Frame &)> &use)
{
    Demuxer demuxer(path);
    const int index = demuxer.bestStream(MediaKind::Video);
    if (index < 0)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("%1 has no video").arg(path));
    demuxer.selectOnly({ index });
    Decoder decoder(demuxer, index);
    const StreamInfo &info = demuxer.stream(index);
    // Without a duration of its own, a frame lasts one frame of the stream's rate.
    qint64 frameTicks = 1;
    // At 25 frames per second and a time base of 1/12800, a frame lasts 512 ticks. The floor of 1
    // matters when the time base is coarser than the rate: 1/60 second in a 1/25 base rounds to 0.
    if (info.averageFrameRate.isValid() && info.averageFrameRate.num > 0 && info.timeBase.isValid())
        frameTicks
            = std::max<qint64>(1, av_rescale_q(1, av::toAv(info.averageFrameRate.inverted()), av::toAv(info.timeBase)));
    qint64 end = 0;
    const auto take = [&](const Frame &frame) {
        const qint64 duration = frame.av()->pkt_duration > 0 ? frame.av()->pkt_duration : frameTicks;
        // Overwritten by each frame, so the last one received decides the result; it stays 0 when
        // no frame comes out.
        end = frame.pts() + duration;
        use(frame);
    };
    Packet packet;
    Frame frame;
    while (demuxer.read(packet)) {
        throwIfStopped(stop);
        if (packet.streamIndex() != index)
            continue;
        decoder.send(packet);
        // A packet can yield no frame or several, so the decoder is emptied before the next packet
        // goes in.
        while (decoder.receive(frame))
            take(frame);
    }
    // Frames the decoder still holds back, for reordering for example, come out only once the end
    // is signalled.
    decoder.sendEndOfStream();
    while (decoder.receive(frame))
        take(frame);
    return end;
}

// The palette of the whole clip: pass 1.
Frame clipPalette(const QString &inputPath, int fps, int width, const std::stop_token &stop)
{
    std::unique_ptr<FilterGraph> graph;
    Frame palette;
    // palettegen gives its picture when its input ends, so the drain after pushEnd() is the one
    // that normally fills the palette. Should several come out, the last one wins.
    const auto drain = [&] {
        Frame out;
        while (graph->pull(0, out))
            palette = std::move(out);
    };
    const qint64 end = decodeAll(inputPath, stop, [&](const Frame &frame) {
        if (!graph) {
            graph = std::make_unique<FilterGraph>(scaleChain(fps, width) + QStringLiteral(",palettegen"),
                std::vector<FilterGraph::Input> { FilterGraph::Input::like(frame) },
                std::vector<FilterGraph::Output> { FilterGraph::Output {} });
        }
        graph->push(0, frame);
        drain();
    });
    if (!graph)
        throw MediaError(MediaError::Kind::Decode, QStringLiteral("%1 has no pictures").arg(inputPath));
    // The end time goes along with the end of input, so that the length of the last frame counts
    // too.
    graph->pushEnd(0, end);
    drain();
    if (palette.isEmpty())
        throw MediaError(MediaError::Kind::Other, QStringLiteral("no palette came out of the clip"));
    return palette;
}

} // namespace

// The bounds hold for senseless input as well: 0 or -5 gives 1, and 60 gives 50.
int gifFrameRate(int fps)
{
    return std::clamp(fps, 1, kGifMaxFrameRate);
}

// The scaled frames are split in two: one copy builds the palette, the other is drawn with it.
QString gifFilterText(int fps, int width)
{
    return scaleChain(fps, width) + QStringLiteral(",split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse");
}

// With -y the program overwrites an existing output instead of asking.
QStringList gifProgramArguments(const QString &inputPath, const QString &outputPath, int fps, int width)
{
    return { QStringLiteral("-y"), QStringLiteral("-i"), inputPath, QStringLiteral("-vf"), gifFilterText(fps, width),
        outputPath };
}

// A libavfilter build can leave filters out. buffer and buffersink are looked up too, because an
// in-process graph takes frames in and gives them out through them.
bool gifConversionFiltersAvailable()
{
    for (const char *name : { "fps", "scale", "palettegen", "paletteuse", "buffer", "buffersink" })
        if (!avfilter_get_by_name(name))
            return false;
    return true;
}

void convertVideoToGif(const QString &inputPath, const QString &outputPath, int fps, int width, std::stop_token stop)
{
    const int rate = gifFrameRate(fps);
    // Declared outside the try block so that the handler can still reach it through discard().
    std::unique_ptr<Muxer> muxer;
    const auto discard = [&] {
        // The muxer goes before the file does, so that it cannot write to the path after the
        // removal.
        muxer.reset();
        QFile::remove(outputPath);
    };
    try {
        throwIfStopped(stop);
        Frame palette = clipPalette(inputPath, fps, width, stop);
        // Whatever time the first pass gave the palette, it enters the second graph at 0.
        palette.setPts(0);

        // Pass 2: the same chain into paletteuse with the one palette, encoded as it comes.
        std::unique_ptr<FilterGraph> graph;
        std::unique_ptr<Encoder> encoder;
        int stream = -1;
        const auto drainEncoder = [&] {
            Packet packet;
            while (encoder->receive(packet))
                muxer->write(packet, stream, encoder->timeBase());
        };
        const auto drainGraph = [&] {
            Frame out;
            while (graph->pull(0, out)) {
                // One decoded frame can come out many times when fps fills a gap with repeats, so
                // a stop is looked for here as well as between packets.
                throwIfStopped(stop);
                // The height is known only after the scale filter has worked it out, so the first
                // filtered frame sets the encoder's size.
                if (!encoder) {
                    VideoEncoderSettings settings;
                    settings.codec = VideoCodec::Gif;
                    settings.size = out.size();
                    settings.frameRate = { rate, 1 };
                    settings.timeBase = { 1, rate };
                    settings.globalHeader = false;
                    encoder = Encoder::openVideo(QStringLiteral("gif"), settings);
                    Muxer::Options options;
                    options.format = ContainerFormat::Gif;
                    options.gifLoop = 0;
                    muxer = std::make_unique<Muxer>(outputPath, options);
                    stream = muxer->addStream(*encoder);
                    muxer->writeHeader();
                }
                // The old time base is read here, so this must come before setTimeBase(). At 25
                // frames per second, 80000 in microseconds becomes tick 2.
                out.setPts(av_rescale_q(out.pts(), out.av()->time_base, av::toAv(encoder->timeBase())));
                out.setTimeBase(encoder->timeBase());
                encoder->send(out);
                drainEncoder();
            }
        };
        const qint64 end = decodeAll(inputPath, stop, [&](const Frame &frame) {
            if (!graph) {
                graph = std::make_unique<FilterGraph>(
                    QStringLiteral("[in]%1[x];[x][pal]paletteuse[out]").arg(scaleChain(fps, width)),
                    std::vector<FilterGraph::Input> {
                        FilterGraph::Input::like(frame), FilterGraph::Input::like(palette, QStringLiteral("pal")) },
                    std::vector<FilterGraph::Output> { FilterGraph::Output {} });
                // The palette goes in before the first picture. Closing its input right away tells
                // the graph that no other will follow, so this one serves the whole clip.
                graph->push(1, palette);
                graph->pushEnd(1);
            }
            graph->push(0, frame);
            drainGraph();
        });
        if (!graph)
            throw MediaError(MediaError::Kind::Decode, QStringLiteral("%1 has no pictures").arg(inputPath));
        graph->pushEnd(0, end);
        drainGraph();
        if (!encoder)
            throw MediaError(MediaError::Kind::Other, QStringLiteral("no GIF frame came out of the clip"));
        // The last point at which a stop still cancels; after it the file is completed.
        throwIfStopped(stop);
        encoder->sendEndOfStream();
        drainEncoder();
        muxer->finish();
    } catch (...) {
        discard();
        throw;
    }
}

} // namespace ombrix::media
