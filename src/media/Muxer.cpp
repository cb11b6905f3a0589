/*
 * Writes encoded packets, or packets copied from a demuxer, into a container file through
 * libavformat. The constructor opens the file; then streams and their display transforms are
 * added, writeHeader() settles the options and time bases, write() takes packets, and finish()
 * writes the trailer and closes the file. The flags in Private guard this order: streams are
 * refused after the header, packets before it or after finish(). For fragmented MP4,
 * flushFragment() pushes what has been written so far out to the file.
 */
#include "media/Muxer.h"

#include "media/Demuxer.h"
#include "media/Encoder.h"
#include "media/Libav_p.h"

namespace ombrix::media {

namespace {

// Gives libavformat's short name of the muxer; "ipod" is its name for the M4A flavour of MP4.
const char *formatName(ContainerFormat format)
{
    switch (format) {
    case ContainerFormat::Mp4:
        return "mp4";
    case ContainerFormat::M4a:
        return "ipod";
    case ContainerFormat::Mov:
        return "mov";
    case ContainerFormat::Gif:
        return "gif";
    case ContainerFormat::Wav:
        return "wav";
    }
    // Reached for a value that has no case above.
    return "mp4";
}

// These formats share libavformat's MP4 muxer, so "movflags", the "hvc1" tag and fragment flushing
// apply to them alone.
bool isMovFamily(ContainerFormat format)
{
    return format == ContainerFormat::Mp4 || format == ContainerFormat::M4a || format == ContainerFormat::Mov;
}

} // namespace

struct Muxer::Private {
    QString path;
    Options options;
    AVFormatContext *context = nullptr;
    bool headerWritten = false;
    bool fragmentFlushed = false;
    bool finished = false;

    // Closes the file if finish() has not, before freeing the context, which does not close `pb`
    // itself. No trailer is written here.
    ~Private()
    {
        if (!context)
            return;
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

// `d` is complete before the body runs, so when a call here throws, ~Private still frees the
// context and closes the file.
Muxer::Muxer(const QString &path, Options options)
    : d(std::make_unique<Private>())
{
    av::installLogging();
    d->path = path;
    d->options = options;
    const QByteArray url = av::fileUrl(path);
    av::check(avformat_alloc_output_context2(&d->context, nullptr, formatName(options.format), url.constData()),
        MediaError::Kind::Mux, "avformat_alloc_output_context2");
    av::Options ioOptions;
    ioOptions.set("protocol_whitelist", "file");
    av::check(avio_open2(&d->context->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, ioOptions.ptr()),
        MediaError::Kind::Io, "avio_open2");
}

Muxer::~Muxer() = default;

const QString &Muxer::path() const
{
    return d->path;
}

// Copies the encoder's parameters as they are at this moment. The returned index is the one that
// write(), setDisplayTransform() and streamTimeBase() expect.
int Muxer::addStream(const Encoder &encoder)
{
    if (d->headerWritten)
        throw MediaError(MediaError::Kind::Mux, QStringLiteral("Muxer: stream added after the header"));
    AVStream *st = av::checkAlloc(avformat_new_stream(d->context, nullptr), "avformat_new_stream");
    const AVCodecContext *c = encoder.av();
    av::check(
        avcodec_parameters_from_context(st->codecpar, c), MediaError::Kind::Mux, "avcodec_parameters_from_context");
    // A wish only: the muxer may pick another time base when the header is written.
    st->time_base = c->time_base;
    if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
        st->avg_frame_rate = c->framerate;
        st->sample_aspect_ratio = c->sample_aspect_ratio;
        // HEVC as "hvc1" (parameter sets in the sample description), the form that
        // every player accepts, rather than libavformat's default "hev1".
        if (c->codec_id == AV_CODEC_ID_HEVC && isMovFamily(d->options.format))
            st->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    }
    return st->index;
}

// Sets up a stream for packets passed on without re-encoding. `streamIndex` must be a valid index
// in the demuxer; the returned index is this file's own and may differ from it.
int Muxer::addStream(const Demuxer &demuxer, int streamIndex)
{
    if (d->headerWritten)
        throw MediaError(MediaError::Kind::Mux, QStringLiteral("Muxer: stream added after the header"));
    const AVStream *source = demuxer.av()->streams[streamIndex];
    AVStream *st = av::checkAlloc(avformat_new_stream(d->context, nullptr), "avformat_new_stream");
    av::check(
        avcodec_parameters_copy(st->codecpar, source->codecpar), MediaError::Kind::Mux, "avcodec_parameters_copy");
    // Let this container pick its own tag for the codec.
    st->codecpar->codec_tag = 0;
    st->time_base = source->time_base;
    st->avg_frame_rate = source->avg_frame_rate;
    st->sample_aspect_ratio = source->sample_aspect_ratio;
    return st->index;
}

// Call it between addStream() and writeHeader(), so that the matrix is in place when the muxer
// describes the track. Identity adds no side data. The nine values are allocated as part of the
// stream, which frees them.
void Muxer::setDisplayTransform(int stream, DisplayTransform transform)
{
    if (transform.isIdentity())
        return;
    AVStream *st = d->context->streams[stream];
    auto *matrix = reinterpret_cast<int32_t *>(av::checkAlloc(
        av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9), "av_stream_new_side_data"));
    av::displayMatrixFromTransform(transform, matrix);
}

void Muxer::writeHeader()
{
    av::Options options;
    const Options &o = d->options;
    if (isMovFamily(o.format)) {
        if (o.fragmented) {
            bool hasVideo = false;
            for (unsigned i = 0; i < d->context->nb_streams; ++i)
                hasVideo = hasVideo || d->context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            // The movie box goes out with the first fragment ("delay_moov"), so that it
            // carries the edit lists that skip the audio encoder's priming samples and
            // keep every track starting at its true time.
            if (hasVideo) {
                // With video, fragments begin at key frames and `fragmentMilliseconds` has no part
                // in it.
                options.set("movflags", "frag_keyframe+delay_moov+default_base_moof");
            } else {
                options.set("movflags", "delay_moov+default_base_moof");
                // Sound alone is cut by time instead. The option is in microseconds: 500 ms
                // becomes 500000, and 0 or less is raised to 1 ms, or 1000.
                options.set("frag_duration", qint64(std::max(1, o.fragmentMilliseconds)) * 1000);
            }
            // Each finished fragment goes to the file at once, not into an I/O buffer.
            d->context->flush_packets = 1;
        } else if (o.faststart) {
            // The movie box is moved to the front when the trailer is written, so that playback
            // can start before the whole file has arrived.
            options.set("movflags", "+faststart");
        }
    } else if (o.format == ContainerFormat::Gif) {
        options.set("loop", qint64(o.gifLoop));
    }
    av::check(avformat_write_header(d->context, options.ptr()), MediaError::Kind::Mux, "avformat_write_header");
    d->headerWritten = true;
}

// Ask after writeHeader() for the final value, as the header may change what addStream() set.
Rational Muxer::streamTimeBase(int stream) const
{
    return av::fromAv(d->context->streams[stream]->time_base);
}

// `timeBase` is the unit of the packet's timestamps, which are converted in place: pts 30 at 1/30
// becomes 15360 in a stream at 1/15360. The muxer then takes over the packet's data, so the caller
// gets it back blank.
void Muxer::write(Packet &packet, int stream, Rational timeBase)
{
    if (!d->headerWritten || d->finished)
        throw MediaError(MediaError::Kind::Mux, QStringLiteral("Muxer: write outside header and trailer"));
    AVPacket *p = packet.av();
    p->stream_index = stream;
    av_packet_rescale_ts(p, av::toAv(timeBase), d->context->streams[stream]->time_base);
    av::check(av_interleaved_write_frame(d->context, p), MediaError::Kind::Mux, "av_interleaved_write_frame");
}

void Muxer::flushFragment()
{
    // Does nothing where fragments do not apply or the file is not open for packets, unlike
    // write(), which throws.
    if (!d->headerWritten || d->finished || !d->options.fragmented || !isMovFamily(d->options.format))
        return;
    AVFormatContext *context = d->context;
    // Empties the interleaving queue first; packets still waiting there would otherwise miss this
    // fragment.
    av::check(av_interleaved_write_frame(context, nullptr), MediaError::Kind::Mux, "av_interleaved_write_frame");
    // A null packet asks the MP4 muxer to close its fragment. While no movie box is
    // written (it waits for the first fragment), that first request writes the box
    // alone and a second one the fragment; with nothing pending a request writes
    // nothing.
    av::check(av_write_frame(context, nullptr), MediaError::Kind::Mux, "av_write_frame");
    if (!d->fragmentFlushed)
        av::check(av_write_frame(context, nullptr), MediaError::Kind::Mux, "av_write_frame");
    // Set only after both requests succeeded, so a call that threw is followed by one that makes
    // both again.
    d->fragmentFlushed = true;
    avio_flush(context->pb);
    // avio_flush returns nothing; a failed write shows up only in the context's error field.
    if (context->pb->error < 0)
        av::check(context->pb->error, MediaError::Kind::Io, "avio_flush");
}

void Muxer::finish()
{
    if (d->finished)
        return;
    // The trailer needs a header before it, so a file that received no packets gets one here.
    if (!d->headerWritten)
        writeHeader();
    // Set before the trailer is attempted: if that throws, a second call returns at once instead
    // of writing it again, and ~Private closes the file.
    d->finished = true;
    av::check(av_write_trailer(d->context), MediaError::Kind::Mux, "av_write_trailer");
    // Closing writes out the last buffered bytes, so its result is checked too. It also nulls
    // `pb`, which keeps ~Private from closing it twice.
    av::check(avio_closep(&d->context->pb), MediaError::Kind::Io, "avio_closep");
}

bool Muxer::isFinished() const
{
    return d->finished;
}

AVFormatContext *Muxer::av() const
{
    return d->context;
}

} // namespace ombrix::media
