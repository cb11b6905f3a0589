/*
 * Implements the owning wrappers around libav's AVFrame and AVPacket. Each object allocates its
 * structure on construction and keeps it while buffers come and go, so reset() makes it ready for
 * reuse without a new allocation. Accessors read and write the libav fields directly, and
 * timestamps are plain counts that mean something only together with a time base.
 */
#include "media/Frame.h"

#include "media/Libav_p.h"

namespace ombrix::media {

// The header spells the value out itself; this keeps it equal to libav's.
static_assert(Packet::kNoTimestamp == AV_NOPTS_VALUE);

void AvFrameDeleter::operator()(AVFrame *frame) const noexcept
{
    av_frame_free(&frame);
}

void AvPacketDeleter::operator()(AVPacket *packet) const noexcept
{
    av_packet_free(&packet);
}

Frame::Frame()
    : m_frame(av::checkAlloc(av_frame_alloc(), "av_frame_alloc"))
{
}

// Size and format must be set before av_frame_get_buffer(), which computes the planes from them.
// Alignment 0 lets libav choose, so rows may be padded: step by bytesPerLine(), not by width.
Frame Frame::video(QSize size, PixelFormat format)
{
    Frame frame;
    AVFrame *f = frame.av();
    f->width = size.width();
    f->height = size.height();
    f->format = av::toAv(format);
    av::check(av_frame_get_buffer(f, 0), MediaError::Kind::Other, "av_frame_get_buffer");
    return frame;
}

Frame Frame::audio(int samples, AudioFormat format)
{
    Frame frame;
    AVFrame *f = frame.av();
    f->nb_samples = samples;
    f->format = av::toAv(format.sampleFormat);
    f->sample_rate = format.sampleRate;
    av_channel_layout_default(&f->ch_layout, format.channels);
    av::check(av_frame_get_buffer(f, 0), MediaError::Kind::Other, "av_frame_get_buffer");
    return frame;
}

// Properties such as the pts are copied along, so they can then differ between the two frames,
// while the samples or pixels stay shared.
Frame Frame::ref() const
{
    Frame copy;
    av::check(av_frame_ref(copy.av(), m_frame.get()), MediaError::Kind::Other, "av_frame_ref");
    return copy;
}

// Also returns the fields to their defaults, so size, format and pts are gone too.
void Frame::reset()
{
    av_frame_unref(m_frame.get());
}

void Frame::makeWritable()
{
    av::check(av_frame_make_writable(m_frame.get()), MediaError::Kind::Other, "av_frame_make_writable");
}

// Checks three places, since a picture may sit in counted buffers, in bare pointers or in a
// hardware frame pool.
bool Frame::isEmpty() const
{
    return !m_frame->buf[0] && !m_frame->data[0] && !m_frame->hw_frames_ctx;
}

QSize Frame::size() const
{
    return QSize(m_frame->width, m_frame->height);
}

PixelFormat Frame::pixelFormat() const
{
    return av::fromAvPixelFormat(m_frame->format);
}

int Frame::sampleCount() const
{
    return m_frame->nb_samples;
}

AudioFormat Frame::audioFormat() const
{
    return AudioFormat { m_frame->sample_rate, m_frame->ch_layout.nb_channels,
        av::fromAvSampleFormat(m_frame->format) };
}

uchar *Frame::data(int index) const
{
    if (index < 0 || index >= AV_NUM_DATA_POINTERS)
        return nullptr;
    // Audio planes are limited by the channel count; index 0 is let through regardless, for the
    // single plane of interleaved samples.
    if (m_frame->nb_samples > 0)
        return index < m_frame->ch_layout.nb_channels || index == 0 ? m_frame->extended_data[index] : nullptr;
    return m_frame->data[index];
}

// For audio libav fills only entry 0, which holds for every plane.
int Frame::bytesPerLine(int index) const
{
    return index >= 0 && index < AV_NUM_DATA_POINTERS ? m_frame->linesize[index] : 0;
}

qint64 Frame::pts() const
{
    return m_frame->pts;
}

void Frame::setPts(qint64 pts)
{
    m_frame->pts = pts;
}

Rational Frame::timeBase() const
{
    return av::fromAv(m_frame->time_base);
}

// Only relabels the units; the pts is not converted.
void Frame::setTimeBase(Rational timeBase)
{
    m_frame->time_base = av::toAv(timeBase);
}

// A pts of 180000 in 1/90000 units gives 2.0.
std::optional<double> Frame::seconds() const
{
    if (m_frame->pts == AV_NOPTS_VALUE || m_frame->time_base.den <= 0 || m_frame->time_base.num <= 0)
        return std::nullopt;
    return double(m_frame->pts) * av_q2d(m_frame->time_base);
}

Packet::Packet()
    : m_packet(av::checkAlloc(av_packet_alloc(), "av_packet_alloc"))
{
}

void Packet::reset()
{
    av_packet_unref(m_packet.get());
}

bool Packet::isEmpty() const
{
    return m_packet->size == 0 && !m_packet->data;
}

int Packet::streamIndex() const
{
    return m_packet->stream_index;
}

void Packet::setStreamIndex(int index)
{
    m_packet->stream_index = index;
}

qint64 Packet::pts() const
{
    return m_packet->pts;
}

qint64 Packet::dts() const
{
    return m_packet->dts;
}

qint64 Packet::duration() const
{
    return m_packet->duration;
}

bool Packet::isKeyframe() const
{
    return (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
}

int Packet::size() const
{
    return m_packet->size;
}

const uchar *Packet::data() const
{
    return m_packet->data;
}

// The unknown mark is the smallest 64-bit value; adding to it would turn it into a seemingly real
// time.
void Packet::shiftTimestamps(qint64 delta)
{
    if (m_packet->pts != AV_NOPTS_VALUE)
        m_packet->pts += delta;
    if (m_packet->dts != AV_NOPTS_VALUE)
        m_packet->dts += delta;
}

// Unknown timestamps stay unknown. For example, 3000 in 1/90000 units becomes 33 in 1/1000 units.
void Packet::rescale(Rational from, Rational to)
{
    av_packet_rescale_ts(m_packet.get(), av::toAv(from), av::toAv(to));
}

// Clearing the request hands the choice back to the encoder, which matters when a frame is reused
// for the next picture.
void Frame::setKeyframeRequested(bool requested)
{
    m_frame->pict_type = requested ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
}

} // namespace ombrix::media
